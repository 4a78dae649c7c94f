#pragma once
// The smallest rings of a molecular graph as Daylight and RDKit count them
// for SMARTS `R<n>`: every ring that is not the sum (symmetric difference of
// bond sets) of shorter rings. These are the rings of every smallest set of
// smallest rings together, so that symmetric molecules keep their symmetry:
// cubane has six four-membered rings, adamantane four six-membered ones,
// where a single smallest set would drop one at random.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvalin::chem::pattern {

// For each of `atoms` atoms, the number of such rings it belongs to, over the
// ring bonds `edges` (pairs of atoms; each pair once, no atom bonded to
// itself).
std::vector<std::uint32_t> smallest_ring_counts(std::size_t atoms,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& edges);

}  // namespace korvalin::chem::pattern
