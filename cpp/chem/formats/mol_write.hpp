#pragma once
// Writing MolRecord values as MOL text (in the record's own dialect) and as
// SDF text. Every value is checked against what the dialect holds before any
// text is produced; a refused record produces no text.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chem/formats/mol_model.hpp"

namespace korvalin::chem::formats {

// Header, connection table, "M  END" and the data items.
std::expected<std::string, MolError> write_mol(const MolRecord& record);

// Each record's MOL text followed by "$$$$\n"; the first refused record
// refuses the whole list.
std::expected<std::string, MolError> write_sdf(std::span<const MolRecord> records);

// The dialect a record is written in by the fitting writers: V3000 for a
// V2000 record that V2000 cannot hold (more than 999 atoms or bonds, an
// isotope above 9999, a coordinate wider than its ten columns, a dative
// bond), else the record's own. Bond types are 1 to 4, and 9 (dative) in
// V3000; a query bond or atom refuses the record, naming it.
MolVersion fitting_version(const MolRecord& record);

// As write_mol and write_sdf, each record in its fitting dialect.
std::expected<std::string, MolError> write_mol_fitting(const MolRecord& record);
std::expected<std::string, MolError> write_sdf_fitting(std::span<const MolRecord> records);

// Appends the data items of a record (checked beforehand).
void write_properties(std::string& out, const MolRecord& record);

// The atoms (0-based) whose formal charge is unknown: MOL text has no way to
// say so, and the writers write them neutral.
std::vector<std::size_t> unknown_charge_atoms(const MolRecord& record);

// W4101 for atoms of unknown formal charge written as neutral, naming the
// count and the atoms (each label, such as "4 O2", as the caller names the
// atom; the first ten in the message, every one in the "atoms" context);
// none when `labels` is empty.
std::optional<core::Diagnostic> unknown_charges_written(std::span<const std::string> labels);

// The same for a record's atoms, labelled by their 1-based number and
// element symbol ("4 O").
std::optional<core::Diagnostic> unknown_charges_written(const MolRecord& record);

}  // namespace korvalin::chem::formats
