#include "analysis/governed/mapped.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "analysis/governed/frame_step.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

// Whether every member of `selection` is below `count`, read from its form.
bool within_rows(const core::AtomSelection& selection, std::size_t count) {
    using Form = core::AtomSelection;
    const auto& form = selection.form();
    if (std::holds_alternative<Form::Empty>(form)) return true;
    if (const auto* all = std::get_if<Form::All>(&form)) return all->n <= count;
    if (const auto* range = std::get_if<Form::Range>(&form)) return range->end <= count;
    if (const auto* runs = std::get_if<Form::Runs>(&form)) {
        return std::all_of(runs->runs.begin(), runs->runs.end(),
                           [&](const core::AtomRun& run) { return run.end <= count; });
    }
    if (const auto* sorted = std::get_if<Form::Sorted>(&form)) {
        return sorted->indices.empty() || sorted->indices.back() < count;
    }
    return std::get<Form::Bitmap>(form).bits <= count;  // no bit is set at or past `bits`
}

}  // namespace

core::AtomSelection mapped_selection(const core::AtomSelection& selection, std::span<const std::uint64_t> atom_origin) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    const std::size_t count = std::min<std::uint64_t>(atom_origin.size(), kLimit + 1);
    // Rows that are their own origins (the usual case: nothing dropped or
    // reordered) keep the members below the row count, read in one pass
    // rather than looked up row by row.
    if (rows_are_own_origins(atom_origin, count)) {
        if (within_rows(selection, count)) return selection;
        std::vector<std::uint32_t> rows = selection.to_vector();
        rows.erase(std::lower_bound(rows.begin(), rows.end(), count), rows.end());
        return core::AtomSelection::from_sorted(std::move(rows));
    }
    std::vector<std::uint32_t> rows;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t source = atom_origin[k];
        if (source <= kLimit && selection.contains(static_cast<std::uint32_t>(source))) {
            rows.push_back(static_cast<std::uint32_t>(k));
        }
    }
    return core::AtomSelection::from_sorted(std::move(rows));
}

spatial::Positions frame_positions(const core::Structure& frame) {
    const std::span<const core::Vec3f> positions = frame.positions();
    if (positions.size() < frame->atom_count()) return {};
    return positions.first(frame->atom_count());
}

std::expected<std::optional<spatial::PeriodicBox>, PhysicalFailure> minimum_image_box(
    const core::Structure& frame, core::contract::PeriodicPolicy periodic) {
    using core::contract::PeriodicPolicy;
    if (periodic == PeriodicPolicy::Pbc) return std::unexpected(PhysicalFailure::AllImagePeriodicity);
    // Under minimum-image the cutoff plays no part.
    return periodic_box_within(frame, periodic, 0.0f);
}

}  // namespace korvalin::analysis::governed
