#pragma once
// Distance-based bond perception: completes the bond table of a structure read
// from a coordinate file.
//
// The result keeps every bond the structure carries, adds the links between
// consecutive residues of each chain (peptide C-N within 1.75 Å, nucleic O3'-P
// within 1.9 Å; order 5) and every pair of atoms within bonding reach of each
// other by the bond reach table: at least 0.4 Å and at most
// (reach_a + reach_b) / 1.95 apart, never two hydrogens, never two different
// alternate locations. A pair inside one standard residue gets its order from
// the standard residue vocabulary, any other pair order 0. The heavy-atom
// bonds of each standard residue's template (see `template_bonds`) are added
// at any length, between atoms of one residue and component whose element is
// the one their names give (old names such as O1P and O5* count), never two
// different alternate locations. Added bonds have no kind and provenance 2
// (inferred). Distances are compared
// squared, in single precision; a NaN or infinite coordinate bonds nothing.
//
// Runs on the caller's execution context: atom facts are gathered in blocks of
// 16384 atoms on its share of the worker pool, the search in ordered windows
// of blocks of columns, each block charged to its memory budget (128 bytes
// per expected atom); when the budget cannot admit one window, the search runs
// serially on the calling thread instead. Cancellation is checked before each
// window and each merge. Structures of fewer than 32768 atoms are searched on
// the calling thread alone. The result is the same for every worker count.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "chem/bonds/atom_facts.hpp"
#include "chem/radii/bond_reach.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::chem {

// A copy of the structure whose bond table is completed as above, sorted by
// atom pair with each pair once; a pair the input already holds keeps its
// record, and a peptide or phosphodiester pair keeps order 5. The input is
// unchanged. Fails with E6008 "default bond perception requires one dense
// coordinate column" for a ragged ensemble or a position count other than the
// atom count, E1904 "bond perception was cancelled", or E1901 "a worker thread
// panicked during bond perception".
std::expected<core::Structure, core::Diagnostic> perceive_bonds_in(const core::Structure& structure,
                                                                   const BondReach& reach,
                                                                   const core::ExecutionContext& context);

// The bond table of that copy, for callers that build the structure's payload
// themselves.
std::expected<core::BondTable, core::Diagnostic> perceived_bond_table(const core::StructureData& data,
                                                                      const BondReach& reach,
                                                                      const core::ExecutionContext& context);

// Whether perception takes the structure's positions: a store that is not
// ragged whose current block holds one position per atom. Perception refuses
// any other with E6008.
bool perception_takes_positions(const core::StructureData& data) noexcept;

// The table `perceived_bond_table` gives for `snapshot`, left pending (see
// core::BondTable::deferred): the perception runs at the table's first
// access, on the thread that asks, serially under a default context of one
// worker of its own, so it cannot be cancelled and charges no caller's
// budget. Should it fail there (a worker panic, memory exhausted), the table
// is the snapshot's own bonds and nothing is reported. The snapshot is the
// payload as it stands before the table is attached (a copy sharing its
// columns, which other pending work may hold too), so the work never holds
// the table it makes.
core::BondTable deferred_bond_table(std::shared_ptr<const core::StructureData> snapshot,
                                    std::shared_ptr<const BondReach> reach);

// Whether two atoms may bond at all: not when both are hydrogens, nor when
// both have an alternate location and the two differ. The atoms may belong to
// two structures; an atom that cannot be read passes.
bool pair_compatible(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                     std::uint32_t atom_b) noexcept;

// The single-pair bonding rule, for atoms of possibly different structures at
// squared distance `distance_squared`: both have an element with a reach in
// the table, neither is a metal, 0.16 <= d² <= ((reach_a + reach_b) / 1.95)²
// in single precision, and `pair_compatible` holds.
bool covalent_pair(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                   std::uint32_t atom_b, const BondReach& reach, float distance_squared) noexcept;

}  // namespace korvalin::chem
