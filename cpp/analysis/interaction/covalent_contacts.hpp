#pragma once
// The distance pass of the heavy-atom hydrogen-bond analysis's covalent
// graph: pairs of heavy atoms within a covalent distance, unless they sit in
// different alternate locations.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

using AtomPair = std::pair<std::uint32_t, std::uint32_t>;

// Every atom's raw alternate-location value, read once chunk by chunk;
// empty when no chunk carries any.
std::vector<std::uint32_t> alternate_locations(const core::Structure& structure);

// Appends (first, second) unless both atoms carry an alternate location
// (non-zero in `alternate`, none past its end) and the two differ (d2
// unused).
struct CovalentContactFold {
    std::span<const std::uint32_t> alternate;
    void operator()(std::vector<AtomPair>& out, std::uint32_t first, std::uint32_t second, float d2) const;
};

// Every atom below the atom count except those whose element is known to be
// hydrogen (unknown elements stay), ascending.
core::AtomSelection heavy_atom_selection(const core::Structure& structure);

// The kept pairs of heavy atoms no farther apart than `covalent_distance`
// (the structure's current positions, no periodic images), ascending by
// (first, second), each once. The engine's errors: AtomOutOfBounds naming
// the first heavy atom the positions do not reach, the cutoff, option and
// budget errors.
spatial::SpatialResult<std::vector<AtomPair>> covalent_contacts(const core::Structure& structure,
                                                                float covalent_distance,
                                                                spatial::SpatialBackend backend,
                                                                const core::ExecutionContext& context);

}  // namespace korvalin::analysis
