/*
 * Builds small structures step by step and supplies the chemical components that go with them.
 * `Complex` keeps at most one chain and one residue open, and starting the next one, or finishing,
 * closes what was open and records its range. `component` turns short bond strings into a
 * component, `amino_acids` gathers a fixed set of them, and `provider` wraps that set for the code
 * under test.
 */
#pragma once
// Small complexes and dictionary components for the correspondence and
// interface tests.
//
//   Complex c;
//   c.chain("A").residue("ALA", 1).atom("CA", "C", {0, 0, 0});
//   core::Structure s = c.finish();
//
// The components are the dictionary's ALA, ASP, GLY, PHE, TYR and VAL with
// their heavy atoms only and without OXT.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "chem/provider/memory_provider.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::compare::testing {

// Calls go in the order chain, residue, atom. A chain or residue enters the topology only when it
// is closed, because only then is the end of its range known. `finish` moves the contents out, so
// an object builds one structure.
class Complex {
public:
    core::SymbolId sym(std::string_view text) { return *data_.symbols.intern(text); }

    // Starts a chain with a label and an author identifier (none when empty).
    Complex& chain(std::string_view label, std::string_view auth = {}) {
        // The previous chain must be closed before the labels are overwritten, and before the
        // residue count is taken as the start of the new chain.
        close_chain();
        chain_open_ = true;
        chain_label_ = std::string(label);
        chain_auth_ = std::string(auth);
        chain_first_residue_ = static_cast<std::uint32_t>(data_.topology.residues.size());
        return *this;
    }

    // Starts a residue; the author number defaults to the label number.
    Complex& residue(std::string_view name, std::int32_t number = core::NO_SEQUENCE_NUMBER, std::string_view ins = {},
                     std::optional<std::int32_t> auth_number = std::nullopt) {
        // Closing comes first because it stores `record_` and the atom range of the previous
        // residue, both of which are replaced below.
        close_residue();
        residue_open_ = true;
        // A fresh record keeps values such as an insertion code from carrying over to the next
        // residue.
        record_ = core::ResidueRecord{};
        record_.name = sym(name);
        record_.auth_name = record_.name;
        record_.number = number;
        record_.auth_number = auth_number.value_or(number);
        record_.insertion_code = ins.empty() ? core::NO_SYMBOL : sym(ins);
        residue_first_atom_ = next_atom_;
        return *this;
    }

    // An atom of the open residue; `element` empty for the unknown element.
    Complex& atom(std::string_view name, std::string_view element, std::optional<core::Vec3f> xyz) {
        core::AtomRecord r;
        r.position = xyz;
        r.name = sym(name);
        // The open residue is not in the table yet, so the table's size is the index it will get:
        // with two residues closed, the atoms of the third get index 2. A residue must therefore
        // be open when atoms are added.
        r.residue = core::ResidueIndex(static_cast<std::uint32_t>(data_.topology.residues.size()));
        // Identifiers count from 1, while atom indices count from 0.
        r.atom_site_id = next_atom_ + 1;
        // A symbol that is not recognised also ends up as the unknown element.
        r.element = element.empty() ? core::Element::unknown()
                                    : core::Element::from_symbol(element).value_or(core::Element::unknown());
        chunks_.push(r);
        ++next_atom_;
        return *this;
    }

    // Heavy atoms named and placed by the list; the element is the name's
    // first letter.
    Complex& atoms(std::initializer_list<std::pair<std::string_view, core::Vec3f>> list) {
        // By the first letter, "CA" is carbon; for a two-letter element call `atom` with the
        // symbol.
        for (const auto& [name, xyz] : list) atom(name, name.substr(0, 1), xyz);
        return *this;
    }

    core::Structure finish() {
        // The last chain and residue have no successor to close them, so it is done here, before
        // the model takes its chain count.
        close_chain();
        close_residue();
        (void)data_.topology.models.push(1, 0, chains_);
        core::BuiltChunks built = std::move(chunks_).finish();
        data_.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
        data_.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
        return core::Structure(std::move(data_));
    }

private:
    void close_residue() {
        // May be called when nothing is open, which lets `chain`, `residue` and `finish` call it
        // without checking. The stored range runs from the first atom up to, not including,
        // `next_atom_`; a residue without atoms gets an empty range.
        if (!residue_open_) return;
        residue_open_ = false;
        (void)data_.topology.residues.push(record_, residue_first_atom_, next_atom_);
    }

    void close_chain() {
        // The last residue must be in the table before its size is used as the end of this chain's
        // range, or the chain would end one residue short.
        close_residue();
        if (!chain_open_) return;
        chain_open_ = false;
        core::ChainRecord record;
        record.label = sym(chain_label_);
        // An empty author identifier is stored as no symbol rather than as an empty string.
        record.auth_label = chain_auth_.empty() ? core::NO_SYMBOL : sym(chain_auth_);
        (void)data_.topology.chains.push(record, chain_first_residue_,
                                         static_cast<std::uint32_t>(data_.topology.residues.size()));
        ++chains_;
    }

    core::StructureData data_ = core::StructureData::empty();
    core::ChunkBuilder chunks_;
    core::ResidueRecord record_;
    std::string chain_label_, chain_auth_;
    bool residue_open_ = false;
    bool chain_open_ = false;
    // Index of the first atom of the open residue; `next_atom_` at closing time gives the end.
    std::uint32_t residue_first_atom_ = 0;
    std::uint32_t chain_first_residue_ = 0;
    std::uint32_t chains_ = 0;
    // Number of atoms added so far, over all chains, and so the index of the next one. It never
    // restarts, as residue ranges refer to the whole structure.
    std::uint32_t next_atom_ = 0;
};

// A component from atom names (element = first letter) and bonds written
// "A-B" (single), "A=B" (double), "A~B" (aromatic single), "A%B" (aromatic
// double).
inline chem::ComponentRef component(std::string id, chem::ComponentKind kind, std::optional<char> code,
                                    std::vector<std::string> atoms, std::vector<std::string> bonds) {
    chem::Component c;
    c.id = id;
    c.kind = kind;
    c.one_letter_code = code;
    std::vector<chem::ComponentAtom> list;
    for (const std::string& a : atoms) {
        chem::ComponentAtom atom;
        atom.atom_id = a;
        // The first letter makes "CA" carbon and "OD1" oxygen, so names that begin with a
        // two-letter element do not fit here.
        atom.element = core::Element::from_symbol(a.substr(0, 1)).value_or(core::Element::unknown());
        list.push_back(atom);
    }
    std::vector<chem::ComponentBond> bond_list;
    for (const std::string& b : bonds) {
        // Each bond string must hold one of the four marks; it splits the names and also gives the
        // kind. "CG%CD1" becomes CG and CD1 with a double, aromatic bond.
        const auto at = b.find_first_of("-=~%");
        chem::ComponentBond bond;
        bond.atom_id_1 = b.substr(0, at);
        bond.atom_id_2 = b.substr(at + 1);
        const char kind_char = b[at];
        // Order and aromaticity are set independently: "%" counts for both, "=" only for the order
        // and "~" only for the aromatic flag.
        bond.order = kind_char == '=' || kind_char == '%' ? chem::BondOrder::Double : chem::BondOrder::Single;
        bond.aromatic = kind_char == '~' || kind_char == '%';
        bond_list.push_back(bond);
    }
    // The lists are complete before they become shared and constant, so nothing can be added
    // afterwards.
    c.atoms = std::make_shared<const std::vector<chem::ComponentAtom>>(std::move(list));
    c.bonds = std::make_shared<const std::vector<chem::ComponentBond>>(std::move(bond_list));
    return std::make_shared<const chem::Component>(std::move(c));
}

inline chem::ComponentMap amino_acids() {
    using K = chem::ComponentKind;
    const std::vector<std::string> backbone_bonds{"N-CA", "CA-C", "C=O"};
    // Returns a copy of the backbone bonds with the side chain bonds added, leaving the shared
    // list unchanged for the next component.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> out = backbone_bonds;
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // Double and single bonds alternate round the ring, so each of the six atoms has exactly one
    // double bond: CG with CD1, CD2 with CE2, and CE1 with CZ.
    const std::vector<std::string> ring{"CB-CG", "CG%CD1", "CG~CD2", "CD1~CE1", "CD2%CE2", "CE1%CZ", "CE2~CZ"};
    std::vector<std::string> phe_bonds = with({"CA-CB"});
    phe_bonds.insert(phe_bonds.end(), ring.begin(), ring.end());
    // Tyrosine is phenylalanine with one more bond to OH, so a change to the ring reaches both.
    std::vector<std::string> tyr_bonds = phe_bonds;
    tyr_bonds.push_back("CZ-OH");
    chem::ComponentMap map;
    map["ALA"] = component("ALA", K::Peptide, 'A', {"N", "CA", "C", "O", "CB"}, with({"CA-CB"}));
    map["GLY"] = component("GLY", K::Peptide, 'G', {"N", "CA", "C", "O"}, with({}));
    map["VAL"] = component("VAL", K::Peptide, 'V', {"N", "CA", "C", "O", "CB", "CG1", "CG2"},
                           with({"CA-CB", "CB-CG1", "CB-CG2"}));
    // The two oxygens differ in bond order, double to OD1 and single to OD2, although the
    // correspondence tests expect them to be interchangeable.
    map["ASP"] = component("ASP", K::Peptide, 'D', {"N", "CA", "C", "O", "CB", "CG", "OD1", "OD2"},
                           with({"CA-CB", "CB-CG", "CG=OD1", "CG-OD2"}));
    map["PHE"] = component("PHE", K::Peptide, 'F', {"N", "CA", "C", "O", "CB", "CG", "CD1", "CD2", "CE1", "CE2", "CZ"},
                           phe_bonds);
    map["TYR"] = component("TYR", K::Peptide, 'Y',
                           {"N", "CA", "C", "O", "CB", "CG", "CD1", "CD2", "CE1", "CE2", "CZ", "OH"}, tyr_bonds);
    // Water has no one-letter code and no bonds, as only its oxygen is listed.
    map["HOH"] = component("HOH", K::Water, std::nullopt, {"O"}, {});
    return map;
}

inline std::shared_ptr<const chem::MemoryProvider> provider(chem::ComponentMap extra = {}) {
    chem::ComponentMap map = amino_acids();
    // An entry in `extra` with a known identifier replaces the standard component, so a test can
    // alter one without touching the others.
    for (auto& [id, c] : extra) map[id] = c;
    return std::make_shared<const chem::MemoryProvider>("test", std::move(map));
}

}  // namespace korvalin::compare::testing
