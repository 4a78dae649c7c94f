#pragma once
// What the enrichment steps read of every atom of a structure, gathered once:
// the element's bond reach, the parent residue, the atom name, the component,
// the alternate location and whether the atom is a hydrogen and has its
// position. Bond perception searches with these; the standard-component
// annotation and the backbone gathering of secondary structure read the
// names and flags from here rather than decoding the columns again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "chem/radii/bond_reach.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::chem::bonds {

inline constexpr std::uint32_t kAtomsPerPreparationBlock = 16384;
// Reaches up to this one cut the grid's cells; larger ones are searched apart.
inline constexpr float kNarrowReachLimit = 2.05f;

// What the search needs of one atom, gathered once before it. Trivially
// constructible, so that large arrays of facts are first written by the
// workers that fill them.
struct AtomFacts {
    enum Flag : std::uint8_t { kHasReach = 1, kHasResidue = 2, kHydrogen = 4, kHasPosition = 8 };

    float reach;                 // valid with kHasReach
    std::uint32_t residue;       // valid with kHasResidue
    core::SymbolId name;         // the atom name, NO_SYMBOL when none
    core::SymbolId component;    // the atom's component, else its residue's name
    std::uint32_t alt;           // alternate location, 0 for none
    std::uint8_t flags;          // kHasPosition: the position is marked present
    std::uint8_t standard_role;  // `multiple_bond_role` of the name in the component

    // Nothing known: no reach, residue, name or component, no alternate location.
    static constexpr AtomFacts unknown() noexcept { return {0.0f, 0, core::NO_SYMBOL, core::NO_SYMBOL, 0, 0, 0}; }

    bool has(Flag flag) const noexcept { return (flags & flag) != 0; }
};

// Atoms cut into blocks of kAtomsPerPreparationBlock.
struct AtomBlocks {
    std::uint32_t atoms;

    std::size_t count() const noexcept {
        return (std::size_t{atoms} + kAtomsPerPreparationBlock - 1) / kAtomsPerPreparationBlock;
    }
    // The first atom of block b and its atom count.
    std::pair<std::size_t, std::size_t> block(std::size_t b) const noexcept {
        const std::size_t first = b * kAtomsPerPreparationBlock;
        return {first, std::min<std::size_t>(kAtomsPerPreparationBlock, atoms - first)};
    }
};

// Fills out[k] with the facts of atom first + k, for every k < out.size();
// no atom has a reach when `reach` is null. Returns whether every atom name
// was decoded with its column's whole-range decoding (none read row by row).
bool prepare_atoms(const core::StructureData& data, const BondReach* reach, std::uint32_t first,
                   std::span<AtomFacts> out) noexcept;

// The facts of every atom in atom order, the largest reaches among them and
// whether the atom names were decoded whole.
struct AtomFactSheet {
    std::unique_ptr<AtomFacts[]> storage;
    std::span<const AtomFacts> facts;
    float largest_reach = 0.0f;  // over the atoms with a reach, NaN ignored; 0 when none
    float narrow_reach = 0.0f;   // the same over the reaches up to kNarrowReachLimit
    bool names_decoded = true;
};

// The facts of a structure's atoms, gathered in blocks of 16384 atoms on the
// context's share of the pool; no reaches when `reach` is null. Fails with
// E1901 "a worker thread panicked during bond perception".
std::expected<AtomFactSheet, core::Diagnostic> gather_atom_facts(const core::StructureData& data,
                                                                 const BondReach* reach,
                                                                 const core::ExecutionContext& context);

}  // namespace korvalin::chem::bonds
