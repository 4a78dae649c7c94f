// Dataset splitting.
#include "interop/dataset/splitting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "core/util/disjoint_set.hpp"
#include "core/util/float_format.hpp"
#include "seq/align/api.hpp"

namespace korvalin::interop::dataset {
namespace {

using Kind = SplitStrategy::Kind;

// The entry's identifier travels in `text` and the absent field's name in `field`.
DatasetError missing_field(const ManifestEntry& entry, std::string field) {
    DatasetError e = DatasetError::make(DatasetError::Kind::MissingSplitField, entry.id);
    e.field = std::move(field);
    return e;
}

// round half away from zero, clamped into [0, 2^64 - 1]; NaN gives 0.
std::uint64_t rounded_count(double value) {
    // The negated test also catches NaN, which a plain `value <= 0.0` would let through to the
    // cast.
    if (!(value > 0.0)) return 0;
    const double r = std::round(value);
    // The limit is 2^64 as a double. Converting a double that large to a 64-bit integer is
    // undefined, so it has to be caught before the cast.
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// Advances the caller's state and returns a mixed copy of it. The unsigned arithmetic wraps by
// definition, so a seed gives the same sequence on every platform; changing a constant or shift
// would change the seeded splits.
std::uint64_t splitmix(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Groups by linkage: if A matches B and B matches C, all three share a group even when A and C
// fall below the threshold. The groups hold entry indices, not positions in the selection.
std::expected<std::vector<std::vector<std::uint64_t>>, DatasetError> identity_groups(const Dataset& dataset,
                                                                                     double threshold) {
    if (!std::isfinite(threshold) || threshold < 0.0 || threshold > 1.0) {
        return std::unexpected(DatasetError::make(DatasetError::Kind::InvalidIdentityThreshold));
    }
    const std::size_t n = dataset.size();
    std::vector<const std::string*> sequences(n);
    for (std::size_t p = 0; p < n; ++p) {
        const ManifestEntry& entry = dataset.at(p);
        if (!entry.sequence) return std::unexpected(missing_field(entry, "sequence"));
        // Points into the dataset's shared entries, so no sequence is copied; the pointers stay
        // valid while `dataset` lives.
        sequences[p] = &*entry.sequence;
    }
    core::DisjointSet sets(n);
    std::map<std::string_view, std::size_t> first_of;
    for (std::size_t p = 0; p < n; ++p) {
        // Byte-equal sequences are joined without an alignment. This also groups empty sequences
        // with each other, although global_identity gives 0 when there are no columns.
        auto [it, inserted] = first_of.emplace(*sequences[p], p);
        if (!inserted) sets.join(it->second, p);
    }
    const seq::Scoring scoring{1, -1, -2, -1};
    for (std::size_t h = 0; h + 1 < n; ++h) {
        for (std::size_t i = h + 1; i < n; ++i) {
            // A pair already linked through others cannot change the groups, so its costly
            // alignment is skipped. For such a pair an alignment failure is not reported either.
            if (sets.find(h) == sets.find(i)) continue;
            auto alignment = seq::global(*sequences[h], *sequences[i], scoring);
            if (!alignment) return std::unexpected(DatasetError::alignment_failed(alignment.error()));
            const double identity = global_identity(*sequences[h], *sequences[i], alignment->columns);
            if (identity >= threshold) sets.join(h, i);
        }
    }
    std::vector<std::vector<std::uint64_t>> by_root(n);
    // Positions become entry indices here. Members keep selection order within their group, and
    // slots that are not a set's root stay empty and are dropped below, as assign_groups reads the
    // front of each group.
    for (std::size_t p = 0; p < n; ++p) by_root[sets.find(p)].push_back(dataset.selection()[p]);
    std::vector<std::vector<std::uint64_t>> groups;
    for (auto& group : by_root) {
        if (!group.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

// A parameter the strategy does not use is refused rather than ignored: "random" with seed 7 is
// accepted, but with seed 7 and a threshold of 0.3 it is an error that names the expected form.
std::expected<SplitStrategy, core::contract::PolicyParseError> SplitStrategy::from_parts(
    std::string_view word, std::optional<double> threshold, std::optional<std::uint64_t> seed) {
    const std::string canonical = core::contract::canonical(word);
    auto refuse = [&](std::string_view expected) {
        return std::unexpected(core::contract::PolicyParseError("strategy", word, expected));
    };
    if (canonical == "sequence-identity") {
        if (!threshold || seed) return refuse("sequence-identity with a threshold and no seed");
        return SplitStrategy{Kind::SequenceIdentity, *threshold, 0};
    }
    if (canonical == "structural-cluster") {
        if (threshold || seed) return refuse("structural-cluster, which takes no threshold or seed");
        return SplitStrategy{Kind::StructuralCluster};
    }
    if (canonical == "temporal") {
        if (threshold || seed) return refuse("temporal, which takes no threshold or seed");
        return SplitStrategy{Kind::Temporal};
    }
    if (canonical == "random") {
        if (!seed || threshold) return refuse("random with a seed and no threshold");
        return SplitStrategy{Kind::Random, 0.0, *seed};
    }
    return refuse("sequence-identity, structural-cluster, temporal, random");
}

std::string_view random_warning_text() noexcept {
    return "a random split makes no redundancy guarantee: related structures may land in different partitions";
}

// The positions in `columns` must lie inside the two strings, as they are used unchecked. "ACDE"
// against "acd" with three pairs and one gap gives 3 / 4 = 0.75.
double global_identity(std::string_view first, std::string_view second, std::span<const seq::Column> columns) {
    if (columns.empty()) return 0.0;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    std::uint64_t matches = 0;
    for (const seq::Column& column : columns) {
        if (!column.first || !column.second) continue;
        if (lower(static_cast<unsigned char>(first[*column.first])) ==
            lower(static_cast<unsigned char>(second[*column.second]))) {
            ++matches;
        }
    }
    return static_cast<double>(matches) / static_cast<double>(columns.size());
}

std::optional<SplitWarning> ratio_warning(const Partitions& parts, const std::array<double, 3>& ratios) {
    const std::size_t total = parts[0].size() + parts[1].size() + parts[2].size();
    if (total == 0) return std::nullopt;
    const double n = static_cast<double>(total);
    bool missed = false;
    for (std::size_t k = 0; k < 3; ++k) {
        // With 10 entries and ratios 0.8, 0.1 and 0.1, sizes of 6, 4 and 0 miss the train share of
        // 8 by 2 and raise the warning. Rounding a share to whole entries stays below the limit of
        // 1.
        if (std::abs(static_cast<double>(parts[k].size()) - ratios[k] * n) >= 1.0) missed = true;
    }
    if (!missed) return std::nullopt;
    auto list = [](auto value_of) {
        std::string out;
        for (std::size_t k = 0; k < 3; ++k) {
            if (k > 0) out += k == 2 ? " and " : ", ";
            out += value_of(k);
        }
        return out;
    };
    std::string text = "related entries are kept together, so the partitions hold " +
                       list([&](std::size_t k) { return std::to_string(parts[k].size()); }) + " of " +
                       std::to_string(total) + " entries (fractions " + list([&](std::size_t k) {
                           const double share = static_cast<double>(parts[k].size()) / n;
                           // Shares are shown to three decimals, so 2 of 3 entries reads as 0.667.
                           return core::format_float(std::round(share * 1000.0) / 1000.0);
                       }) +
                       ") where the ratios ask for " +
                       list([&](std::size_t k) { return core::format_float(ratios[k]); });
    return SplitWarning{SplitWarning::Kind::RatiosNotMet, std::move(text)};
}

// Greedy placement: with groups of 5, 3 and 2 and ratios 0.5, 0.3 and 0.2, the first goes to
// train, the second to validation and the third to test, since a filled partition stands at 1 and
// an untouched one at 0. Groups must not be empty.
Partitions assign_groups(std::vector<std::vector<std::uint64_t>> groups, const std::array<double, 3>& ratios) {
    std::stable_sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return x.size() > y.size();
        // Equal sizes are ordered by first entry index, so the result does not hang on the order
        // in which the caller built the groups.
        return x.front() < y.front();
    });
    double total = 0.0;
    for (const auto& g : groups) total += static_cast<double>(g.size());
    Partitions out;
    for (const auto& group : groups) {
        std::size_t chosen = 0;
        // With neither a train nor a validation ratio above zero, everything goes to test, or to
        // train if the test ratio is not positive either, so no entry is lost.
        if (!(ratios[0] > 0.0) && !(ratios[1] > 0.0)) {
            chosen = ratios[2] > 0.0 ? 2 : 0;
        } else {
            double lowest = std::numeric_limits<double>::infinity();
            bool any = false;
            for (std::size_t k = 0; k < 3; ++k) {
                // A partition whose ratio is zero, negative or NaN receives nothing, which also
                // keeps the division below from having a zero ratio.
                if (!(ratios[k] > 0.0)) continue;
                const double fill = static_cast<double>(out[k].size()) / (ratios[k] * total);
                // The strict comparison gives ties to the earlier partition, train before
                // validation before test.
                if (!any || fill < lowest) {
                    lowest = fill;
                    chosen = k;
                    any = true;
                }
            }
        }
        out[chosen].insert(out[chosen].end(), group.begin(), group.end());
    }
    // Restores ascending entry order, which placing groups by size has mixed up.
    for (auto& partition : out) std::sort(partition.begin(), partition.end());
    return out;
}

// The train and validation counts are rounded separately and test takes the remainder: six entries
// at 0.25 and 0.25 give 1.5 rounded to 2 twice, hence 2, 2 and 2.
Partitions slice_by_ratios(const std::vector<std::uint64_t>& order, double train, double validation) {
    const std::uint64_t n = order.size();
    const double count = static_cast<double>(n);
    const std::uint64_t a = std::min(n, rounded_count(train * count));
    const std::uint64_t extra = rounded_count(validation * count);
    // Comparing with n - a first avoids a wrapping a + extra, as rounded_count can return 2^64 -
    // 1.
    const std::uint64_t b = std::min(n, extra > n - a ? n : a + extra);
    Partitions out;
    out[0].assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(a));
    out[1].assign(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(b));
    out[2].assign(order.begin() + static_cast<std::ptrdiff_t>(b), order.end());
    return out;
}

// Each strategy fills `parts` with entry indices taken from the dataset's selection, which is what
// subset expects, so splitting an already filtered dataset stays within its selection.
std::expected<DatasetSplit, DatasetError> split(const Dataset& dataset, const SplitOptions& options) {
    const auto& ratios = options.ratios;
    const std::size_t n = dataset.size();
    Partitions parts;
    std::vector<SplitWarning> warnings;
    switch (options.strategy.kind) {
        case Kind::SequenceIdentity: {
            auto groups = identity_groups(dataset, options.strategy.threshold);
            if (!groups) return std::unexpected(groups.error());
            parts = assign_groups(std::move(*groups), ratios);
            if (auto warning = ratio_warning(parts, ratios)) warnings.push_back(std::move(*warning));
            break;
        }
        case Kind::StructuralCluster: {
            // The ordered map gives one group per distinct label, in an order that does not depend
            // on hashing.
            std::map<std::string, std::vector<std::uint64_t>> by_label;
            for (std::size_t p = 0; p < n; ++p) {
                const ManifestEntry& entry = dataset.at(p);
                if (!entry.structure_cluster) return std::unexpected(missing_field(entry, "structure_cluster"));
                by_label[*entry.structure_cluster].push_back(dataset.selection()[p]);
            }
            std::vector<std::vector<std::uint64_t>> groups;
            for (auto& [label, group] : by_label) groups.push_back(std::move(group));
            parts = assign_groups(std::move(groups), ratios);
            if (auto warning = ratio_warning(parts, ratios)) warnings.push_back(std::move(*warning));
            break;
        }
        case Kind::Temporal: {
            std::vector<std::pair<std::string_view, std::uint64_t>> dated;
            for (std::size_t p = 0; p < n; ++p) {
                const ManifestEntry& entry = dataset.at(p);
                if (!entry.deposition_date) return std::unexpected(missing_field(entry, "deposition_date"));
                dated.emplace_back(*entry.deposition_date, dataset.selection()[p]);
            }
            // Text order is date order for "YYYY-MM-DD". Entries of the same day are ordered by
            // entry index, so a cut can fall within one day; the oldest entries go to train and
            // the newest to test.
            std::sort(dated.begin(), dated.end());
            std::vector<std::uint64_t> order;
            for (const auto& [date, index] : dated) order.push_back(index);
            parts = slice_by_ratios(order, ratios[0], ratios[1]);
            break;
        }
        case Kind::Random: {
            std::vector<std::uint64_t> v = dataset.selection();
            std::uint64_t state = options.strategy.seed;
            // A Fisher-Yates shuffle from the back: position k - 1 is swapped with one in [0, k -
            // 1]. It starts from the selection's order, so the same seed repeats a split only for
            // the same selection. Selections of zero or one entry skip the loop.
            for (std::size_t k = v.size(); k >= 2; --k) {
                const std::uint64_t j = splitmix(state) % k;
                std::swap(v[k - 1], v[j]);
            }
            parts = slice_by_ratios(v, ratios[0], ratios[1]);
            warnings.push_back(
                SplitWarning{SplitWarning::Kind::RandomWithoutRedundancyGuarantee, std::string(random_warning_text())});
            break;
        }
    }
    return DatasetSplit{std::move(warnings), dataset.subset(std::move(parts[0])), dataset.subset(std::move(parts[1])),
                        dataset.subset(std::move(parts[2]))};
}

}  // namespace korvalin::interop::dataset
