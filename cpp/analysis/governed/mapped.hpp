#pragma once
// The pieces of a mapped kernel's frame step: inputs given in input-atom
// rows (atom selections, per-atom weights or radii) carried over to the
// analysed atoms through the run's atom origin, the frame's positions, and
// the periodic box of the kernels that measure under minimum-image
// periodicity only. Everything here is rebuilt for every frame.
//
//   auto weights = aligned(std::span<const double>(input_weights), atom_origin);
//   if (!weights) return std::unexpected(PhysicalFailure::SideInputTooShort);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "analysis/governed/physical.hpp"
#include "core/contract/policy.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis::governed {

// One value per analysed atom, in analysed order: analysed atom k takes the
// value at its input row atom_origin[k] (copies of one input atom repeat
// its value). None when a row is not below values.size().
template <class T>
std::optional<std::vector<T>> aligned(std::span<const T> values, std::span<const std::uint64_t> atom_origin) {
    std::vector<T> out;
    out.reserve(atom_origin.size());
    for (const std::uint64_t row : atom_origin) {
        if (row >= values.size()) return std::nullopt;
        out.push_back(values[row]);
    }
    return out;
}

// The analysed atoms whose input row `selection` holds, in analysed order:
// every copy of a selected input atom is selected; a row or an analysed
// index past 32 bits never is.
core::AtomSelection mapped_selection(const core::AtomSelection& selection, std::span<const std::uint64_t> atom_origin);

// The frame's positions in analysed order; empty when the frame has no
// position block or its block is shorter than its atom count.
spatial::Positions frame_positions(const core::Structure& frame);

// The box of the kernels that measure under minimum-image periodicity only:
// none under "none"; the box of the frame's unit cell under
// "minimum-image" (MissingUnitCell without a usable cell); always
// AllImagePeriodicity under "pbc", whatever the cell.
std::expected<std::optional<spatial::PeriodicBox>, PhysicalFailure> minimum_image_box(
    const core::Structure& frame, core::contract::PeriodicPolicy periodic);

}  // namespace korvalin::analysis::governed
