#pragma once
// The per-residue stage of component chemistry: every residue of a work unit
// matched against the definition its component identifier names, giving the
// chemistry of its atoms, the definition's bonds between them, and tallies of
// the residues that do not fit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chem/annotate/atom_chemistry.hpp"
#include "chem/annotate/resolver.hpp"
#include "chem/annotate/tally.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::chem::annotate {

// Heavy atoms a residue lacks against its definition.
struct AbsentHeavy {
    std::uint32_t residue = 0;  // row
    std::uint32_t count = 0;
    std::string atoms;  // their names, blank-separated; empty when not known

    friend bool operator==(const AbsentHeavy&, const AbsentHeavy&) = default;
};

// What one work unit produced.
struct UnitOutput {
    // (atom row, chemistry) in the order the atoms were annotated.
    std::vector<std::pair<std::size_t, AtomChemistry>> chemistry;
    // The definitions' bonds: first atom named atom_id_1, second atom_id_2
    // (not sorted), no kind, the definition's order, provenance 1.
    std::vector<core::BondRecord> bonds;
    // Residues with heavy atoms the definition lacks, counting those atoms
    // (alternate locations once) and naming them in the samples.
    Tally unmatched;
    Tally incomplete;  // residues lacking non-leaving atoms of the definition
    // The residues lacking heavy atoms of their definition beyond those their
    // unmatched heavy atoms may stand for.
    std::vector<AbsentHeavy> absent_heavy;
    // ComponentKind code -> variants annotated with a definition of that kind.
    std::map<std::uint8_t, std::uint64_t> kinds;
    std::uint64_t rna_residues = 0;  // nucleotide variants whose definition has O2'
    std::uint64_t dna_residues = 0;  // nucleotide variants with C2' but no O2'
    std::set<std::string, std::less<>> unknown_components;
};

// Matches one variant (the atoms of residue `residue` that carry component
// identifier `id`, in row order) against its definition and adds what it
// finds to `out`. Fails only with the provider's finding for `id`.
std::expected<void, core::Diagnostic> annotate_variant(Worker& worker, const Resolver& resolver, std::string_view id,
                                                       std::span<const VariantAtom> atoms, core::ResidueIndex residue,
                                                       UnitOutput& out);

// Appends the definition bonds between the variant's atoms: for each
// definition bond, every pair of an atom named atom_id_1 and one named
// atom_id_2 (both in row order), except pairs of two different alternate
// locations. `positions` holds each atom's definition position (none for an
// atom without a name or one the definition lacks); `worker` lends scratch.
void add_component_bonds(Worker& worker, const Resolved& resolved, std::span<const VariantAtom> atoms,
                         std::span<const std::optional<std::uint32_t>> positions, std::vector<core::BondRecord>& out);

// The per-unit function: every residue of `unit` cut into variants by the
// component identifiers of its atoms (one variant when all agree, else one
// per identifier in bytewise order) and matched. The first provider failure
// ends the unit.
std::expected<UnitOutput, core::Diagnostic> annotate_unit(Worker& worker, const Resolver& resolver,
                                                          std::span<const core::ResidueRef> unit);

}  // namespace korvalin::chem::annotate
