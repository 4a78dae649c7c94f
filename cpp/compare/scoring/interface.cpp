/*
 * Walks the chains, residues and atoms of a structure to pick out chains by identifier and to
 * classify atoms for the interface scores. chain_atoms gives atom indices and atom_infos a table
 * indexed by the same numbers, so the two fit together when taken from one structure. Atom names
 * decide the classes, with the element column able to veto a name.
 */
#include "compare/scoring/interface.hpp"

#include <algorithm>
#include <optional>

#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::compare {

namespace {

// The element column's number; none when the row cannot be read.
std::optional<std::uint8_t> column_element(const core::AtomRef& atom) {
    const auto e = atom.element();
    return e ? std::optional<std::uint8_t>(e->atomic_number()) : std::nullopt;
}

// The column is absent, says no element, or says `number`.
bool element_allows(std::optional<std::uint8_t> column, std::uint8_t number) {
    // Keeps a calcium atom named CA, with element number 20, from passing as an alpha carbon,
    // while files without element data still match by name.
    return !column || *column == 0 || *column == number;
}

}  // namespace

std::expected<std::vector<std::size_t>, CompareError> chain_atoms(const core::Structure& structure,
                                                                  std::string_view name, core::contract::Namespace ns) {
    std::vector<std::size_t> out;
    for (const core::ChainRef chain : core::chain_refs(structure.data())) {
        if (ns != core::contract::Namespace::Label && ns != core::contract::Namespace::Auth) {
            return std::unexpected(CompareError::of(CompareError::Kind::AmbiguousNamespace));
        }
        const auto id = ns == core::contract::Namespace::Label ? chain.label() : chain.auth_label();
        if (!id || *id != name) continue;
        for (const core::ResidueRef residue : chain.residues()) {
            const core::ChildRange atoms = residue.atom_range();
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) out.push_back(a);
        }
    }
    // Chains may list their atoms in another order than the atom index, so the promised ascending
    // order is made here.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<AtomInfo> atom_infos(const core::Structure& structure) {
    // Atoms that no residue covers keep the default entry, which is neither heavy nor backbone.
    std::vector<AtomInfo> out(structure->atom_count());
    std::uint64_t ordinal = 0;
    for (const core::ChainRef chain : core::chain_refs(structure.data())) {
        for (const core::ResidueRef residue : chain.residues()) {
            const bool glycine = residue.name() == std::optional<std::string_view>("GLY");
            std::optional<std::size_t> cb, ca;
            const core::ChildRange atoms = residue.atom_range();
            for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
                const core::AtomRef atom(structure.data(), core::AtomIndex(a));
                const std::string_view name = atom.name().value_or(std::string_view{});
                const auto column = column_element(atom);
                // The first match is kept if a name repeats within the residue.
                if (name == "CB" && !cb && element_allows(column, 6)) cb = a;
                if (name == "CA" && !ca && element_allows(column, 6)) ca = a;
                if (a >= out.size()) continue;
                // The name is consulted only when the column is absent or zero. Whatever does not
                // come out as element 1 counts as heavy.
                const std::uint8_t effective =
                    column && *column != 0 ? *column : core::Element::infer_from_name(name).atomic_number();
                AtomInfo& info = out[a];
                info.residue = ordinal;
                info.heavy = effective != 1;
                info.backbone = ((name == "CA" || name == "C") && element_allows(column, 6)) ||
                                (name == "N" && element_allows(column, 7)) ||
                                (name == "O" && element_allows(column, 8));
                info.representative = false;
            }
            // Decided after the whole residue is read, since a CB may follow the CA. A residue
            // other than glycine without a CB gets no representative.
            if (cb && *cb < out.size()) {
                out[*cb].representative = true;
            } else if (!cb && glycine && ca && *ca < out.size()) {
                out[*ca].representative = true;
            }
            // Advances for residues without atoms too and is not reset between chains, so no two
            // residues share a number.
            ++ordinal;
        }
    }
    return out;
}

}  // namespace korvalin::compare
