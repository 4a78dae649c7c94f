// fuzz-needs: chem
// The small-molecule readers on every input: one MOL record, the records of an
// SDF text and one MOL2 record. Every record they return must keep its
// invariants (one metadata entry per atom and bond, bonds inside the atom
// table), convert into a structure that passes validation (aromaticity
// perception included) and back into a molecule; a MOL/SDF record the writer
// accepts must read back with the same graph and metadata. The first line is
// also parsed as SMARTS (errors point inside it, the fingerprint is stable)
// and a small pattern is matched against the MOL record's structure (every
// match maps each pattern atom to a distinct structure atom, sorted, unique).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chem/formats/mol2.hpp"
#include "chem/formats/mol_parse.hpp"
#include "chem/formats/mol_write.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "chem/pattern/smarts.hpp"
#include "core/structure/structure_data.hpp"
#include "fuzz_support.hpp"
#include "structure_checks.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

void check_graph(const chem::formats::Molecule& molecule, std::size_t atom_meta, std::size_t bond_meta) {
    require(atom_meta == molecule.atoms.size(), "one atom metadata entry per atom");
    require(bond_meta == molecule.bonds.size(), "one bond metadata entry per bond");
    for (const auto& bond : molecule.bonds) {
        require(bond.first < molecule.atoms.size() && bond.second < molecule.atoms.size(), "a bond outside the atoms");
    }
}

void check_converted(const std::expected<core::Structure, core::Diagnostic>& converted) {
    if (!converted) {
        require(converted.error().code == core::Code::error(3001), "a conversion failure that is not E3001");
        return;
    }
    fuzz::check_structure(*converted);
    const auto back = chem::formats::structure_to_molecule(*converted);
    if (back) require(back->atoms.size() == (*converted)->atom_count(), "a molecule of another atom count");
}

void check_mol(const chem::formats::MolRecord& record) {
    check_graph(record.molecule, record.atom_metadata.size(), record.bond_metadata.size());
    require(record.name.find('\n') == std::string::npos, "a header line holding a line feed");
    check_converted(chem::formats::mol_record_to_structure(record));
    const auto text = chem::formats::write_sdf(std::span<const chem::formats::MolRecord>(&record, 1));
    if (!text) return;
    const auto again = chem::formats::parse_sdf_records(*text);
    require(again.has_value() && again->size() == 1, "written SDF does not read back as one record");
    const auto& back = again->front();
    require(back.molecule.bonds == record.molecule.bonds, "bonds changed through writing");
    require(back.properties == record.properties, "data items changed through writing");
    require(back.name == record.name && back.comment == record.comment, "header changed through writing");
    for (std::size_t i = 0; i < record.atom_metadata.size(); ++i) {
        require(back.atom_metadata[i].charge == record.atom_metadata[i].charge, "a charge changed through writing");
        require(back.atom_metadata[i].isotope == record.atom_metadata[i].isotope, "an isotope changed through writing");
        require(back.molecule.atoms[i].element == record.molecule.atoms[i].element,
                "an element changed through writing");
    }
}

// Matching is exponential in the pattern in the worst case: only small
// patterns meet only small structures.
constexpr std::size_t kMatchPatternAtoms = 6;
constexpr std::size_t kMatchStructureAtoms = 48;

void check_smarts(std::string_view line, std::string_view text) {
    const auto pattern = chem::pattern::parse(line);
    if (!pattern) {
        require(pattern.error().position <= line.size(), "a SMARTS error outside its text");
        (void)pattern.error().to_diagnostic();
        return;
    }
    for (const auto& bond : pattern->bonds) {
        require(bond.first < pattern->atoms.size() && bond.second < pattern->atoms.size() && bond.first != bond.second,
                "a SMARTS bond outside its atoms");
    }
    std::string first, second;
    pattern->encode(first);
    chem::pattern::parse(line)->encode(second);
    require(first == second, "a SMARTS fingerprint that changes between parses");
    if (pattern->atoms.size() > kMatchPatternAtoms) return;
    const auto record = chem::formats::parse_mol_record(text);
    if (!record || record->molecule.atoms.size() > kMatchStructureAtoms) return;
    const auto structure = chem::formats::mol_record_to_structure(*record);
    if (!structure) return;
    const auto matches = chem::pattern::find_structure_matches(*pattern, *structure);
    if (!matches) {
        (void)chem::pattern::to_diagnostic(matches.error());
        return;
    }
    for (std::size_t k = 0; k < matches->size(); ++k) {
        const auto& match = (*matches)[k];
        require(match.size() == pattern->atoms.size(), "a SMARTS match of another length");
        std::vector<std::size_t> sorted = match;
        std::sort(sorted.begin(), sorted.end());
        require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(), "a SMARTS match repeating an atom");
        require(sorted.empty() || sorted.back() < (*structure)->atom_count(), "a SMARTS match outside the structure");
        require(k == 0 || (*matches)[k - 1] < match, "SMARTS matches out of order or repeated");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_smarts(text.substr(0, text.find('\n')), text);
    if (const auto record = chem::formats::parse_mol_record(text)) check_mol(*record);
    if (const auto records = chem::formats::parse_sdf_records(text)) {
        for (const auto& record : *records) check_mol(record);
    }
    if (const auto record = chem::formats::parse_mol2_record(text)) {
        check_graph(record->molecule, record->atom_metadata.size(), record->bond_metadata.size());
        check_converted(chem::formats::mol2_record_to_structure(*record));
    }
    return 0;
}
