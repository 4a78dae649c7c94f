// fuzz-needs: chem
// The small-molecule readers on every input: one MOL record, the records of an
// SDF text and one MOL2 record. Every record they return must keep its
// invariants (one metadata entry per atom and bond, bonds inside the atom
// table), convert into a structure that passes validation (aromaticity
// perception included) and back into a molecule; a MOL/SDF record the writer
// accepts must read back with the same graph and metadata.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "chem/formats/mol2.hpp"
#include "chem/formats/mol_parse.hpp"
#include "chem/formats/mol_write.hpp"
#include "chem/formats/molecule_structure.hpp"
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
        require(back.molecule.atoms[i].element == record.molecule.atoms[i].element, "an element changed through writing");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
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
