#pragma once
// Crystal-packing neighbours: every symmetry image of a model atom (one
// operation of the structure's symmetry set and one lattice translation)
// within a cutoff of a model atom, each contact reported once. Images are
// generated lazily into bounded, budgeted batches and each batch is searched
// against the model with the pair-visit engine on the calling thread.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "spatial/model/types.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace korvalin::xtal {

struct CrystalNeighbor {
    std::uint64_t operation = 0;                // index into the symmetry set's operations
    double distance_squared = 0.0;              // as measured in 32-bit, widened
    std::uint32_t atom = 0;                     // the model atom
    std::uint32_t image_atom = 0;               // the atom whose image is near
    std::array<std::int32_t, 3> translation{};  // applied after the operation

    friend bool operator==(const CrystalNeighbor&, const CrystalNeighbor&) = default;
};
static_assert(sizeof(CrystalNeighbor) == 40);

struct CrystalSearchOptions {
    std::uint64_t limit = 0;  // largest number of source-image candidates
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
};

// Images at most this many per batch.
inline constexpr std::uint64_t kImageBatchLimit = 4096;

// The contacts in discovery order (operation, source, translation a, b, c
// by batch; the engine's order within a batch). Of the two descriptions of a
// contact, (atom, operation, translation) against the inverse image seen
// from the other atom, the lexicographically smaller is kept; an atom
// meeting its own image at zero distance is not recorded.
//   failures of prepare_images
//   E1902 ("reason"): the budget cannot pay for a batch, points or results
//   E1904 ("reason" = "execution cancelled"); spatial failures
//   E6017 ("limit"): more candidates than options.limit; E6017 for counter
//         or batch overflow
//   E6015 ("value"): an operation without integer inverse, or one whose
//         inverse the set lacks (at its first contact)
//   E1901 ("limit" = "symmetry expression arithmetic"): exact overflow
std::expected<std::vector<CrystalNeighbor>, core::Diagnostic> collect_crystal_neighbors(
    const core::Structure& structure, const SymmetrySet& symmetry, std::uint32_t model,
    const CrystalSearchOptions& options, const core::ExecutionContext& context, double cutoff);

}  // namespace korvalin::xtal
