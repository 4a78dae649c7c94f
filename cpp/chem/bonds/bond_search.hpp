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

namespace korvalin::chem {
struct StandardResidue;
}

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

  // Nothing known: no reach, residue, name or component, no alternate location.
  static constexpr AtomFacts unknown() noexcept { return {0.0f, 0, core::NO_SYMBOL, core::NO_SYMBOL, 0, 0}; }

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

// The last component resolved by a search, so that the atoms of one residue
// look their component up once.
struct ComponentCache {
  core::SymbolId component = core::NO_SYMBOL;
  bool resolved = false;
  const StandardResidue* residue = nullptr;
};

// Appends the bonds of the home cell's atoms i to the atoms j of the
// neighbour ranges, each pair examined once (index(j) > index(i)).
// `largest_reach` is at least the reach of every grid atom.
void search_cell(const core::StructureData& data, std::span<const AtomFacts> facts, std::span<const GridAtom> atoms,
                 EntryRange home, std::span<const EntryRange> neighbours, float largest_reach,
                 std::vector<core::BondRecord>& out, ComponentCache& cache);

// E1901 "a worker thread panicked during bond perception".
core::Diagnostic worker_panicked();

// Searches every cell of the grid in blocks on the context's share of the pool
// and appends the bonds to `out` in block order; serially on the calling
// thread when the memory budget admits no window.
std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data,
                                                     std::span<const AtomFacts> facts,
                                                     const CellGrid<GridAtom>& grid,
                                                     const core::ExecutionContext& context,
                                                     std::vector<core::BondRecord>& out);

}  // namespace korvalin::chem::bonds
