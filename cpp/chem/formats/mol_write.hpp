#pragma once
// Writing MolRecord values as MOL text (in the record's own dialect) and as
// SDF text. Every value is checked against what the dialect holds before any
// text is produced; a refused record produces no text.

#include <expected>
#include <span>
#include <string>

#include "chem/formats/mol_model.hpp"

namespace korvalin::chem::formats {

// Header, connection table, "M  END" and the data items.
std::expected<std::string, MolError> write_mol(const MolRecord& record);

// Each record's MOL text followed by "$$$$\n"; the first refused record
// refuses the whole list.
std::expected<std::string, MolError> write_sdf(std::span<const MolRecord> records);

// The dialect a record is written in by the fitting writers: V3000 for a
// V2000 record that V2000 cannot hold (more than 999 atoms or bonds, an
// isotope above 9999, a coordinate wider than its ten columns), else the
// record's own.
MolVersion fitting_version(const MolRecord& record);

// As write_mol and write_sdf, each record in its fitting dialect.
std::expected<std::string, MolError> write_mol_fitting(const MolRecord& record);
std::expected<std::string, MolError> write_sdf_fitting(std::span<const MolRecord> records);

// Appends the data items of a record (checked beforehand).
void write_properties(std::string& out, const MolRecord& record);

}  // namespace korvalin::chem::formats
