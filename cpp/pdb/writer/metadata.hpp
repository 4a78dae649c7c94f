#pragma once
// The header part of a PDB file: the header records kept from a PDB read,
// written back verbatim, or else HEADER, TITLE, EXPDTA, REMARK 2, CRYST1,
// SCALE and the caller's extra records made from the structure's metadata.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/unit_cell.hpp"
#include "pdb/writer/connections.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class Structure;
struct StructureData;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// The title in TITLE lines: words at white space, filled greedily to 70
// characters on the first line and 69 on continuations; a longer word is cut.
std::vector<std::string> title_lines(std::string_view title);

// The fractionalisation matrix of a cell (a along x, b in the xy plane); none
// for a cell without volume or with a non-positive edge.
std::optional<std::array<std::array<double, 3>, 3>> scale_matrix(const core::UnitCell& cell) noexcept;

// The lines of the extra-records text: split at line feeds, a carriage return
// before a line feed removed, no line for the empty piece after a final line
// feed.
std::vector<std::string_view> extra_record_lines(std::string_view text);

// Which of LINK and SSBOND the writer generates: not the kinds whose records
// were kept from the input.
LinkKinds generated_link_kinds(const core::Structure& structure) noexcept;

// Findings for header values that cannot be written as one record of their
// columns: line breaks inside kept or given header text, cell, resolution,
// space-group and SCALE values wider than their fields.
std::vector<core::Diagnostic> header_precheck(const core::Structure& structure, const PdbOptions& options);

// The findings of header_precheck for one cell: values wider than the CRYST1
// and SCALE fields, a space group wider than its field.
std::vector<core::Diagnostic> cell_precheck(const core::UnitCell& cell, const core::StructureData& data,
                                            const PdbOptions& options);

// Writes a CRYST1 record of a cell with the structure's space group (or the
// options', or P 1), and the SCALE records after it when `scale` is set.
void write_cell_records(core::TextOutput& out, const core::UnitCell& cell, const core::StructureData& data,
                        const PdbOptions& options, bool scale);

// Writes the header records. Models whose cells differ write theirs with
// them (write_cell_records), not here.
void write_header_records(core::TextOutput& out, const core::Structure& structure, const PdbOptions& options);

}  // namespace korvalin::pdb::writer
