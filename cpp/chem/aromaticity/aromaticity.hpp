#pragma once
// Conservative aromaticity perception on a small-molecule graph: an atom or
// bond is marked only when a declared aromatic bond touches it or it lies on a
// simple ring circuit of single and double bonds (3 to 24 atoms) whose atoms
// all pass the electron-counting rules and whose electron total is 4n + 2.
// Unmarked means not proved, not non-aromatic. Each ring system is searched
// on its own, shorter circuits first, examining at most 100,000 adjacency
// entries for every 24 atoms of the system, so the search ends on any graph,
// always with the same marking for the same input, and says where its budget
// ran out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/element/element.hpp"

namespace korvalin::chem::aromaticity {

struct PerceivedBond {
    std::size_t first = 0;
    std::size_t second = 0;
    core::BondOrder order = core::BondOrder::Unknown;
};

struct Perception {
    std::vector<bool> atoms;  // one flag per atom
    std::vector<bool> bonds;  // one flag per bond, in bond order
    // The atoms of ring systems whose step budget ran out, ascending: their
    // circuits were not all examined.
    std::vector<std::size_t> exhausted;
};

inline constexpr std::uint32_t kStepBudget = 100'000;
inline constexpr std::size_t kMaxCircuit = 24;

// `charges` runs parallel to `elements` (absent: unknown). Every bond's atoms
// must lie below the atom count; a bond that does not is left out.
Perception perceive(std::span<const core::Element> elements, std::span<const std::optional<std::int8_t>> charges,
                    std::span<const PerceivedBond> bonds);

}  // namespace korvalin::chem::aromaticity
