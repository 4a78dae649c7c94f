/*
 * Counts reference contacts and how many of them survive in a target. The pair search runs over
 * the reference alone; the fold looks up the two target atoms of each pair it is handed and
 * measures them there, so the target is never searched. The search returns one partial count per
 * block, and these are summed at the end.
 */
#include "analysis/interaction/reference_contacts.hpp"

#include "analysis/interaction/pair_pass.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

// A cutoff of 4.5 and a tolerance of 0.5 give a reach of 5 and a threshold of 25.000025, so a pair
// that rounds slightly past 5 is still kept.
double kept_threshold_squared(float cutoff, float tolerance) noexcept {
    const double reach = static_cast<double>(cutoff) + static_cast<double>(tolerance);
    return reach * reach * 1.000001;
}

void CountKept::operator()(KeptCounts& counts, std::uint32_t i, std::uint32_t j, float) const noexcept {
    // Counted before any lookup, so a pair that cannot be mapped still weighs against the kept
    // share.
    ++counts.reference;
    std::uint32_t ta = i;
    std::uint32_t tb = j;
    if (correspondence) {
        const auto table = *correspondence;
        if (i >= table.size() || j >= table.size() || !table[i] || !table[j]) return;
        ta = *table[i];
        tb = *table[j];
    }
    // Guards both routes: a table entry may point past the target, and without a table the target
    // may hold fewer atoms than the reference.
    if (ta >= target.size() || tb >= target.size()) return;
    const double dx = static_cast<double>(target[tb][0]) - static_cast<double>(target[ta][0]);
    const double dy = static_cast<double>(target[tb][1]) - static_cast<double>(target[ta][1]);
    const double dz = static_cast<double>(target[tb][2]) - static_cast<double>(target[ta][2]);
    if (threshold_squared >= (dy * dy + dx * dx) + dz * dz) ++counts.kept;
}

KeptCounts sum_counts(std::span<const KeptCounts> blocks) noexcept {
    KeptCounts total;
    for (const KeptCounts& block : blocks) {
        total.reference += block.reference;
        total.kept += block.kept;
    }
    return total;
}

spatial::SpatialResult<KeptCounts> count_kept_contacts(
    spatial::Positions reference, spatial::Positions target, const core::AtomSelection& selection,
    std::optional<std::span<const std::optional<std::uint32_t>>> correspondence, float cutoff, float tolerance,
    spatial::SpatialBackend backend, const core::ExecutionContext& context) {
    const spatial::PairRequest request{
        reference, nullptr, selection, selection, context, pass_detail::options_with(backend), cutoff};
    const CountKept fold{target, kept_threshold_squared(cutoff, tolerance), correspondence};
    auto blocks = spatial::reduce_pairs_within_unsorted(request, [] { return KeptCounts{}; }, fold);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    return sum_counts(*blocks);
}

}  // namespace korvalin::analysis
