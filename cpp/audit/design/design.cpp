#include "audit/design/design.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "core/util/assert.hpp"

namespace korvalin::audit {
namespace {

// Rust-style clamp: a NaN stays NaN.
double clamp_unit(double v) {
    if (v < 0.0) return 0.0;
    if (v > 1.0) return 1.0;
    return v;
}

std::vector<double> factorials(std::size_t k) {
    std::vector<double> out(k + 1);
    out[0] = 1.0;
    for (std::size_t i = 1; i <= k; ++i) out[i] = out[i - 1] * static_cast<double>(i);
    return out;
}

// The Shapley share of every player of a game of `players` players whose
// coalition values are `value` (indexed by mask).
std::vector<double> shapley_of(std::size_t players, std::span<const double> value) {
    std::vector<double> fact = factorials(players);
    std::vector<double> shares(players, 0.0);
    std::uint32_t all = (std::uint32_t{1} << players) - 1;
    for (std::size_t m = 0; m < players; ++m) {
        std::uint32_t bit = std::uint32_t{1} << m;
        double share = 0.0;
        for (std::uint32_t s = 0; s <= all; ++s) {
            if (s & bit) continue;
            auto size = static_cast<std::size_t>(std::popcount(s));
            double weight = fact[size] * fact[players - size - 1] / fact[players];
            share += weight * (value[s | bit] - value[s]);
        }
        shares[m] = share;
    }
    return shares;
}

// For every run u and coalition S, the number of runs that agree with u on
// every dimension of S (u included), stored at [u << k | S].
//
// Each coalition's grouping refines the grouping of the coalition without its
// highest dimension: a run's group under S is keyed by its group under that
// smaller coalition and its value index in the added dimension.
std::vector<std::uint32_t> cell_sizes(std::size_t k, Coordinates runs) {
    std::size_t n = runs.size();
    std::size_t coalitions = std::size_t{1} << k;
    // Group numbers first, turned into group sizes at the end.
    std::vector<std::uint32_t> table(n * coalitions, 0);
    std::vector<std::uint32_t> groups(coalitions, 0);
    groups[0] = n == 0 ? 0 : 1;

    // Value indices ranked densely per dimension, so keys stay below n * n.
    std::vector<std::vector<std::uint32_t>> rank(k, std::vector<std::uint32_t>(n));
    std::vector<std::uint32_t> distinct(k, 0);
    for (std::size_t d = 0; d < k; ++d) {
        std::unordered_map<std::size_t, std::uint32_t> seen;
        for (std::size_t u = 0; u < n; ++u) {
            auto [it, inserted] = seen.try_emplace(runs[u][d], static_cast<std::uint32_t>(seen.size()));
            rank[d][u] = it->second;
        }
        distinct[d] = static_cast<std::uint32_t>(seen.size());
    }

    std::unordered_map<std::uint64_t, std::uint32_t> keys;
    std::vector<std::uint32_t> dense;
    for (std::size_t s = 1; s < coalitions; ++s) {
        std::size_t d = static_cast<std::size_t>(std::bit_width(s)) - 1;
        std::size_t smaller = s & ~(std::size_t{1} << d);
        std::uint64_t range = std::uint64_t{groups[smaller]} * distinct[d];
        std::uint32_t next = 0;
        if (range <= 4 * std::uint64_t{n} + 64) {
            dense.assign(range, std::numeric_limits<std::uint32_t>::max());
            for (std::size_t u = 0; u < n; ++u) {
                std::uint64_t key = std::uint64_t{table[(u << k) | smaller]} * distinct[d] + rank[d][u];
                std::uint32_t& slot = dense[key];
                if (slot == std::numeric_limits<std::uint32_t>::max()) slot = next++;
                table[(u << k) | s] = slot;
            }
        } else {
            keys.clear();
            for (std::size_t u = 0; u < n; ++u) {
                std::uint64_t key = std::uint64_t{table[(u << k) | smaller]} * distinct[d] + rank[d][u];
                auto [it, inserted] = keys.try_emplace(key, next);
                if (inserted) ++next;
                table[(u << k) | s] = it->second;
            }
        }
        groups[s] = next;
    }

    std::vector<std::uint32_t> members;
    for (std::size_t s = 0; s < coalitions; ++s) {
        members.assign(groups[s], 0);
        for (std::size_t u = 0; u < n; ++u) ++members[table[(u << k) | s]];
        for (std::size_t u = 0; u < n; ++u) table[(u << k) | s] = members[table[(u << k) | s]];
    }
    return table;
}

// Cells of one design keyed by a cell number per run; runs for which `cell`
// gives none are in no cell.
template <typename CellOf>
Groups fill_groups(std::size_t cells, Coordinates runs, CellOf cell) {
    Groups g;
    g.sums.assign(cells, 0.0);
    g.counts.assign(cells, 0);
    for (const auto& coords : runs) {
        if (auto c = cell(coords); c < cells) ++g.counts[c];
    }
    return g;
}

constexpr std::size_t kNoCell = std::numeric_limits<std::size_t>::max();

}  // namespace

std::vector<Groups> single_groups(std::span<const std::size_t> levels, Coordinates runs) {
    std::vector<Groups> out;
    out.reserve(levels.size());
    for (std::size_t d = 0; d < levels.size(); ++d) {
        out.push_back(fill_groups(levels[d], runs,
                                  [d](const std::vector<std::size_t>& c) { return c.size() > d ? c[d] : kNoCell; }));
    }
    return out;
}

std::vector<std::pair<std::pair<std::size_t, std::size_t>, Groups>> pair_groups(std::span<const std::size_t> levels,
                                                                                Coordinates runs) {
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, Groups>> out;
    std::size_t k = levels.size();
    if (k < 2) return out;
    out.reserve(k * (k - 1) / 2);
    for (std::size_t i = 0; i + 1 < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j) {
            std::size_t cells = levels[i] * levels[j];
            std::size_t lj = levels[j];
            out.emplace_back(std::pair{i, j}, fill_groups(cells, runs, [i, j, lj](const std::vector<std::size_t>& c) {
                                 if (c.size() <= i || c.size() <= j || c[j] >= lj) return kNoCell;
                                 return c[i] * lj + c[j];
                             }));
        }
    }
    return out;
}

ShapleyShares shapley_shares(std::span<const PolicyField> fields, Coordinates runs, std::span<const double> distances,
                             double total) {
    std::size_t k = fields.size();
    std::size_t n = runs.size();
    KORVALIN_ASSERT(k <= core::contract::kPolicyFieldCount, "shapley attribution over too many fields");
    KORVALIN_ASSERT(distances.size() >= n * (n - (n > 0 ? 1 : 0)) / 2, "missing run-pair distances");
    KORVALIN_ASSERT(n < std::numeric_limits<std::uint32_t>::max(), "too many runs");
    for (const auto& c : runs) KORVALIN_ASSERT(c.size() >= k, "a run lacks a coordinate");

    ShapleyShares out;
    std::size_t coalitions = std::size_t{1} << k;
    std::vector<std::uint32_t> size = cell_sizes(k, runs);

    // W(S): within-cell dispersion of the grouping by S. Each pair adds to the
    // coalitions inside its agreement mask, pairs taken in distance order.
    std::vector<double> within(coalitions, 0.0);
    std::size_t p = 0;
    for (std::size_t u = 0; u < n; ++u) {
        const std::uint32_t* row = size.data() + (u << k);
        for (std::size_t w = u + 1; w < n; ++w, ++p) {
            double d = distances[p];
            double squared = d * d;
            std::size_t agree = 0;
            for (std::size_t dim = 0; dim < k; ++dim) {
                if (runs[u][dim] == runs[w][dim]) agree |= std::size_t{1} << dim;
            }
            std::size_t s = agree;
            while (true) {
                within[s] += squared / static_cast<double>(row[s]);
                if (s == 0) break;
                s = (s - 1) & agree;
            }
        }
    }

    std::vector<double> value(coalitions);
    for (std::size_t s = 0; s < coalitions; ++s) value[s] = clamp_unit((total - within[s]) / total);

    std::vector<double> field_shares = shapley_of(k, value);
    out.fields.reserve(k);
    for (std::size_t m = 0; m < k; ++m) out.fields.emplace_back(field_shares[m], fields[m]);

    // Classes as players: a class coalition is worth the value of the
    // dimensions whose class it holds.
    std::array<bool, kUncertaintyClassCount> present{};
    for (PolicyField f : fields) present[static_cast<std::size_t>(uncertainty_class(f))] = true;
    std::vector<UncertaintyClass> classes;
    for (std::size_t c = 0; c < kUncertaintyClassCount; ++c) {
        if (present[c]) classes.push_back(static_cast<UncertaintyClass>(c));
    }
    std::size_t players = classes.size();
    std::vector<double> class_value(std::size_t{1} << players);
    for (std::size_t t = 0; t < class_value.size(); ++t) {
        std::size_t dims = 0;
        for (std::size_t m = 0; m < k; ++m) {
            auto pos = std::find(classes.begin(), classes.end(), uncertainty_class(fields[m])) - classes.begin();
            if (t & (std::size_t{1} << pos)) dims |= std::size_t{1} << m;
        }
        class_value[t] = value[dims];
    }
    std::vector<double> class_shares = shapley_of(players, class_value);
    for (std::size_t y = 0; y < players; ++y) out.classes.emplace_back(class_shares[y], classes[y]);
    return out;
}

}  // namespace korvalin::audit
