/*
 * Splits the variation of the run outcomes into shares per varied field and per pair of fields,
 * using pairwise distances alone. A single pass over the run pairs adds each squared distance to
 * the cells that hold both runs and gathers the mean and maximum inputs. The shares then follow
 * from how much variation is left within the cells. The distances must arrive in run-pair order,
 * because a running index is all that ties them to their runs.
 */
#include "audit/outcomes/decomposition.hpp"

#include <algorithm>

#include "audit/design/design.hpp"
#include "core/util/assert.hpp"

namespace korvalin::audit {
namespace {

// Sum over the cells of (sum of squared distances / runs in the cell).
double within(const Groups& g) {
    double w = 0.0;
    for (std::size_t c = 0; c < g.sums.size(); ++c) {
        // An empty cell has sum 0; dividing by 1 keeps it at 0 where 0 / 0 would give NaN.
        w += g.sums[c] / static_cast<double>(g.counts[c] == 0 ? 1 : g.counts[c]);
    }
    return w;
}

}  // namespace

Decomposition decompose(const RunPlan& plan, std::span<const double> distances) {
    Coordinates coords = plan.coordinates;
    std::size_t n = coords.size();
    std::size_t k = plan.fields.size();
    KORVALIN_ASSERT(distances.size() == n * (n - (n > 0 ? 1 : 0)) / 2, "one distance per run pair");
    for (const auto& c : coords) KORVALIN_ASSERT(c.size() == k, "one coordinate per varied field");

    std::vector<std::size_t> levels(k, 1);
    for (std::size_t d = 0; d < k; ++d) {
        std::size_t top = 0;
        for (const auto& c : coords) top = std::max(top, c[d]);
        // Sized by the largest index seen, so every run has a cell: indices 0 and 2 give three
        // levels, with cell 1 empty.
        if (n != 0) levels[d] = top + 1;
    }
    std::vector<Groups> singles = single_groups(levels, coords);
    auto pairs = pair_groups(levels, coords);

    // The pair design's entries in order, addressed by their two fields.
    std::vector<std::size_t> pair_index(k * k, 0);
    for (std::size_t e = 0; e < pairs.size(); ++e) {
        auto [a, b] = pairs[e].first;
        // Only slots with a < b are filled. The lookup in the pass below stays within them because
        // agreeing lists its fields in ascending order.
        pair_index[a * k + b] = e;
    }

    std::vector<double> change(k, 0.0);
    std::vector<std::uint64_t> compared(k, 0);
    std::vector<std::size_t> agreeing;
    agreeing.reserve(k);
    double sum_squares = 0.0;
    double sum = 0.0;
    double largest = 0.0;
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j, ++p) {
            double d = distances[p];
            double squared = d * d;
            sum_squares += squared;
            sum += d;
            if (d > largest) largest = d;
            agreeing.clear();
            std::size_t only = 0;
            for (std::size_t f = 0; f < k; ++f) {
                if (coords[i][f] == coords[j][f]) {
                    agreeing.push_back(f);
                    singles[f].sums[coords[i][f]] += squared;
                } else {
                    only = f;
                }
            }
            // Exactly one field differs, so only names it; otherwise its value is ignored. With
            // three fields, runs (0, 1, 2) and (0, 1, 0) count towards field 2.
            if (agreeing.size() + 1 == k) {
                change[only] += d;
                ++compared[only];
            }
            // Every pair of fields on which the two runs agree; each cell still
            // receives its pairs in run-pair order.
            for (std::size_t x = 0; x < agreeing.size(); ++x) {
                std::size_t a = agreeing[x];
                for (std::size_t y = x + 1; y < agreeing.size(); ++y) {
                    std::size_t b = agreeing[y];
                    pairs[pair_index[a * k + b]].second.sums[coords[i][a] * levels[b] + coords[i][b]] += squared;
                }
            }
        }
    }

    Decomposition out;
    // For plain numbers this equals the squared deviation from the mean: outcomes 1 and 3 give 4 /
    // 2 = 2, the same as 1 + 1.
    double total = sum_squares / static_cast<double>(n == 0 ? 1 : n);
    bool positive = total > 0.0;
    out.total_variation = total;

    std::vector<double> explained(k);
    double effect_shares = 0.0;
    double interaction_shares = 0.0;
    out.effects.reserve(k);
    for (std::size_t f = 0; f < k; ++f) {
        // Outcomes 0, 0, 2, 2 have total 16 / 4 = 4. A field that separates the 0s from the 2s
        // leaves 0 within its cells and explains all 4.
        explained[f] = total - within(singles[f]);
        Effect e;
        e.field = plan.fields[f];
        e.comparisons = compared[f];
        e.mean_change = compared[f] == 0 ? 0.0 : change[f] / static_cast<double>(compared[f]);
        e.share = positive ? explained[f] / total : 0.0;
        effect_shares += e.share;
        out.effects.push_back(e);
    }
    out.interactions.reserve(pairs.size());
    for (const auto& [fields, groups] : pairs) {
        auto [a, b] = fields;
        Interaction x;
        x.first = plan.fields[a];
        x.second = plan.fields[b];
        // Can be negative when fields vary together: two differing runs at (0, 0) and (1, 1) let
        // each field explain the whole total, which gives a share of -1.
        x.share = positive ? (total - within(groups) - explained[a] - explained[b]) / total : 0.0;
        interaction_shares += x.share;
        out.interactions.push_back(x);
    }

    if (positive) {
        out.higher_order = 1.0 - (effect_shares + interaction_shares);
        // The work doubles with each field, so a plan above this count leaves both Shapley lists
        // empty.
        if (k <= core::contract::kPolicyFieldCount) {
            ShapleyShares s = shapley_shares(plan.fields, coords, distances, total);
            out.shapley = std::move(s.fields);
            out.by_class = std::move(s.classes);
        }
    }

    std::size_t pair_count = n * (n - (n > 0 ? 1 : 0)) / 2;
    out.mean_distance = pair_count == 0 ? 0.0 : sum / static_cast<double>(pair_count);
    out.max_distance = largest;

    std::size_t product = 1;
    bool overflow = false;
    for (std::size_t l : levels) overflow = overflow || __builtin_mul_overflow(product, l, &product);
    // Levels 2 and 3 need exactly 6 runs as well as the plan's own flag. A wrapped product could
    // equal n by chance, hence the overflow check.
    out.balanced = !overflow && product == n && plan.balanced;
    return out;
}

}  // namespace korvalin::audit
