#pragma once
// Residue contacts: the smallest atom-atom distance of every pair of
// residues that come within a cutoff of each other.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/execution/context.hpp"
#include "core/hashing/identity_hasher.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

// Per atom: whether it belongs to a residue (1) or not (0), its residue and
// its chain.
struct ResidueEntry {
  std::uint32_t present = 0;
  std::uint32_t residue = 0;
  std::uint32_t chain = 0;
};

// (lower residue, higher residue), packed lower-first into 64 bits, to the
// smallest squared atom-atom distance seen.
using ResiduePairMap = std::unordered_map<std::uint64_t, float, core::IdentityHasher>;

inline std::uint64_t residue_pair_key(std::uint32_t lower, std::uint32_t higher) noexcept {
  return (static_cast<std::uint64_t>(lower) << 32) | higher;
}

// Stores d2 for a new pair; otherwise keeps the smaller value (a NaN never
// replaces).
void keep_closest(ResiduePairMap& map, std::uint32_t lower, std::uint32_t higher, float d2);

// The contact-map fold. Skips atoms past the table or outside a residue and
// pairs inside one residue; within one chain only residues more than
// `minimum_separation` apart (by residue index) count.
struct ResidueContactFold {
  std::span<const ResidueEntry> atoms;
  std::uint32_t minimum_separation = 0;
  void operator()(ResiduePairMap& map, std::uint32_t i, std::uint32_t j, float d2) const;
};

// The blocks' maps united in block order, a pair present in several keeping
// the smaller value.
ResiduePairMap unite_closest(std::vector<ResiduePairMap>&& blocks);

struct ResidueContact {
  std::uint32_t first = 0;   // lower residue
  std::uint32_t second = 0;  // higher residue
  float distance = 0.0f;     // the 32-bit square root of the kept value
  friend bool operator==(const ResidueContact&, const ResidueContact&) = default;
};

// Every residue pair of `atoms` (one entry per position) with two atoms of
// the selection within `cutoff`, sorted by (first, second).
spatial::SpatialResult<std::vector<ResidueContact>> residue_contacts(
    spatial::Positions positions, const spatial::PeriodicBox* box, const core::AtomSelection& selection,
    std::span<const ResidueEntry> atoms, std::uint32_t minimum_separation, float cutoff,
    spatial::SpatialBackend backend, const core::ExecutionContext& context);

}  // namespace korvalin::analysis
