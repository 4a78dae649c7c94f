#pragma once
// The steps of distance-based bond perception (see bond_perception.hpp): the
// per-atom facts gathered before the search, the grid payload, and the
// per-cell search. Exposed for the perception code and its tests.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "chem/grid/cell_grid.hpp"
#include "chem/radii/bond_reach.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::chem::bonds {

// Squared distance limits and constants of the search.
inline constexpr float kPeptideLinkSquared = 3.0625f;       // 1.75 Å
inline constexpr float kPhosphodiesterLinkSquared = 3.61f;  // 1.9 Å
inline constexpr float kMinimumSquared = 0.16f;             // 0.4 Å
inline constexpr float kReachDivisor = 1.95f;
inline constexpr std::uint32_t kAtomsPerPreparationBlock = 16384;
inline constexpr std::size_t kCellsPerSearchBlock = 4096;
inline constexpr std::size_t kParallelSearchAtoms = 32768;
inline constexpr std::uint64_t kBytesPerSearchAtom = 128;
// Reaches up to this one cut the grid's cells; larger ones are searched apart.
inline constexpr float kNarrowReachLimit = 2.05f;

// What the search needs of one atom, gathered once before it. Trivially
// constructible, so that large arrays of facts are first written by the
// workers that fill them.
struct AtomFacts {
  enum Flag : std::uint8_t { kHasReach = 1, kHasResidue = 2, kHydrogen = 4, kHasPosition = 8 };

  float reach;                // valid with kHasReach
  std::uint32_t residue;      // valid with kHasResidue
  core::SymbolId name;        // the atom name, NO_SYMBOL when none
  core::SymbolId component;   // the atom's component, else its residue's name
  std::uint32_t alt;          // alternate location, 0 for none
  std::uint8_t flags;         // kHasPosition: the position is marked present
  std::uint8_t standard_role; // `multiple_bond_role` of the name in the component

  // Nothing known: no reach, residue, name or component, no alternate location.
  static constexpr AtomFacts unknown() noexcept { return {0.0f, 0, core::NO_SYMBOL, core::NO_SYMBOL, 0, 0, 0}; }

  bool has(Flag flag) const noexcept { return (flags & flag) != 0; }
};

// The payload of one grid entry (trivially constructible, like AtomFacts).
struct GridAtom {
  std::uint32_t index;
  float x, y, z;
  float reach;
};

// Fills out[k] with the facts of atom first + k, for every k < out.size().
void prepare_atoms(const core::StructureData& data, const BondReach& reach, std::uint32_t first,
                   std::span<AtomFacts> out) noexcept;

// Atoms that coincide: the same position, reach, hydrogen flag and
// alternate location. No two of one group are bonded (they lie 0 Å apart),
// and any two groups are bonded member for member or not at all, so a grid of
// crowded cells holds one entry per group (its index the group's number) and
// the search meets each pair of groups once rather than each pair of atoms.
struct AtomGroups {
  std::vector<std::uint32_t> start;    // group g holds members[start[g], start[g + 1])
  std::vector<std::uint32_t> members;  // atom indices, ascending within a group
};

// The reaches the grid was cut for. Its cells are a little longer than the
// bonding limit of two atoms of `narrow_reach`, so that such atoms find their
// partners in the 26 cells around their own; an atom of larger reach (a
// metal, in the built-in table) is "wide" and looks `wide_cells` cells far on
// each axis instead. `largest_reach` is at least the reach of every atom.
struct GridReach {
  float narrow_reach = 0.0f;
  float largest_reach = 0.0f;
  double edge = 0.0;
  const AtomGroups* groups = nullptr;  // the grid's entries are groups of atoms

  bool wide(const GridAtom& atom) const noexcept { return atom.reach > narrow_reach; }
  // The cells on each side of a wide atom's own that may hold its partners.
  std::int32_t wide_cells(const GridAtom& atom) const noexcept;
};

// A wide atom and the key of its cell.
struct WideAtom {
  CellKey key;
  GridAtom atom;
};

// E1901 "a worker thread panicked during bond perception".
core::Diagnostic worker_panicked();

// Searches every cell of the grid in blocks on the context's share of the pool
// and appends the bonds to `out` in block order, then those of the wide atoms;
// serially on the calling thread when the memory budget admits no window. In
// a dense grid each pair of neighbour cells is visited once; in a sparse one
// each pair is kept from the cell of its lower atom index.
std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data,
                                                     std::span<const AtomFacts> facts,
                                                     const CellGrid<GridAtom>& grid, const GridReach& reach,
                                                     std::span<const WideAtom> wide,
                                                     const core::ExecutionContext& context,
                                                     std::vector<core::BondRecord>& out);

}  // namespace korvalin::chem::bonds
