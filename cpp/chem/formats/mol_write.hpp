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

// Appends the data items of a record (checked beforehand).
void write_properties(std::string& out, const MolRecord& record);

}  // namespace korvalin::chem::formats
