#pragma once
// The residue contact map: every pair of residues with two atoms within a
// cutoff, with the closest atom distance of the pair. Residues of one chain
// count only when more than `minimum_separation` residue rows apart;
// residues of different chains always count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Column-wise, ascending by (first_residue, second_residue), each pair once,
// first_residue < second_residue.
struct ResidueContactTable {
    std::vector<std::uint32_t> first_residue;
    std::vector<std::uint32_t> second_residue;
    std::vector<float> min_distance;

    std::size_t size() const noexcept { return first_residue.size(); }
};

struct ContactMap {
    ResidueContactTable contacts;
    // Residue rows of the structure, whether in contact or not.
    std::uint64_t residue_count = 0;
};

// Searches every atom of the structure (its current positions; minimum-image
// distances when `box` is given). Atoms that no chain's residue holds take
// no part; two atoms of one residue never make a contact. The pair search's
// errors pass through unchanged: "cutoff must be finite and non-negative"
// first, then the workspace's and the search's (a structure without usable
// positions fails with the first atom outside the coordinate array).
spatial::SpatialResult<ContactMap> residue_contact_map_periodic(const core::Structure& structure,
                                                                std::uint32_t minimum_separation,
                                                                spatial::SpatialBackend backend,
                                                                const spatial::PeriodicBox* box,
                                                                const core::ExecutionContext& context, float cutoff);

}  // namespace korvalin::analysis
