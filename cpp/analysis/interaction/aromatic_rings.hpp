#pragma once
// Aromatic rings: a basis of the smallest cycles (at most 8 atoms) of the
// bond graph restricted to atoms annotated "aromatic", each with its
// least-squares plane and the residue of its lowest atom.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/structure/structure.hpp"
#include "geom/eigen/symmetric_eigen.hpp"

namespace korvalin::analysis {

struct AromaticRing {
    std::vector<std::uint32_t> atoms;  // ascending, 3 to 8
    std::array<double, 3> centroid{};
    std::array<double, 3> normal{};  // unit length, sign undefined
    std::uint32_t residue = 0;       // residue of atoms.front()
};

// The rings ordered by their atom lists. Missing bonds or annotations give
// none; a ring with an atom without residue is skipped; the first failing
// plane fit fails the call. A ring with an atom without a position is
// skipped, unless `unplaced` is given: then the call looks at every ring's
// atoms before any plane fit and, when some atom has no finite position,
// stores the lowest such atom there and returns no rings.
std::expected<std::vector<AromaticRing>, geom::EigenError> aromatic_rings(
    const core::Structure& structure, double relative_tolerance, std::uint64_t maximum_sweeps,
    std::optional<std::uint32_t>* unplaced = nullptr);

}  // namespace korvalin::analysis
