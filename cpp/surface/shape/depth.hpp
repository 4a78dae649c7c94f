#pragma once
// Atom depth: for every atom the distance to the nearest of a set of
// surface points, found by hashing the points into cubic cells and
// searching outward from the atom's cell shell by shell until no unvisited
// cell can hold a nearer point. Exact whatever the cell size, which only
// sets the cost. Runs on the calling thread and reads the context's
// cancellation token before each atom and every 4,096 cells visited.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::surface {

struct AtomDepthError {
    enum class Kind : std::uint8_t { InvalidCellSize, Cancelled, NonFiniteCoordinate };
    Kind kind = Kind::InvalidCellSize;
    // NonFiniteCoordinate: the point, with "atoms" or "surface" for its array.
    spatial::SpatialError coordinate{};

    // "atom-depth cell size must be finite and greater than zero",
    // "execution cancelled", or "atom 3 has a non-finite coordinate".
    std::string message() const;
    // E5101, or E1904 for a cancelled search; the text as explicit message
    // (a refused coordinate also names its point and array).
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const AtomDepthError&, const AtomDepthError&) = default;
};

// One 32-bit depth per atom, +infinity when there is no surface point. The
// cell size must be finite and above zero (InvalidCellSize); then every atom,
// and every surface point, must have finite coordinates (NonFiniteCoordinate
// naming the first).
std::expected<std::vector<float>, AtomDepthError> atom_depths(spatial::Positions atoms, spatial::Positions surface,
                                                              double cell_size, const core::ExecutionContext& context);

}  // namespace korvalin::surface
