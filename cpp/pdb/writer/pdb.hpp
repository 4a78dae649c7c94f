#pragma once
// The PDB writer: renders a Structure as fixed-column PDB text after checking
// that every value fits its columns. Nothing is written when a check fails.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "pdb/writer/connections.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class Structure;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// PDB text and the warnings about what it leaves out.
struct Written {
    std::string text;
    std::vector<core::Diagnostic> warnings;
};

// The whole PDB text, or the findings that refuse it.
std::expected<Written, std::vector<core::Diagnostic>> write(const core::Structure& structure,
                                                            const PdbOptions& options);

// Renders the structure into `out`: checks first, then header records,
// HELIX/SHEET, LINK/SSBOND, the models, CONECT and END. Findings made before
// the first record leave `out` untouched. A write failure of `out` is kept by
// it for the caller to report. `warnings`, when given, receives
// `pdb_warnings` once the checks have passed.
std::expected<void, std::vector<core::Diagnostic>> render_selected(core::TextOutput& out,
                                                                   const core::Structure& structure,
                                                                   const PdbOptions& options,
                                                                   std::vector<core::Diagnostic>* warnings = nullptr);

// W4101 for what a written file leaves out: HELIX and SHEET records no reader
// could place, and the secondary structure and connections in which later
// models of a ragged ensemble differ from the first.
std::vector<core::Diagnostic> pdb_warnings(const core::Structure& structure, const PdbOptions& options);

// The ATOM, HETATM, ANISOU and TER records of one model. `coordinates`
// replaces the atoms' own positions (for atoms that have one); `serials`, when
// given, receives the serial of every atom written.
std::expected<void, core::Diagnostic> write_model(core::TextOutput& out, const core::Structure& structure,
                                                  std::optional<std::span<const core::Vec3f>> coordinates,
                                                  const PdbOptions& options, SerialMap* serials);

// The record prefix shared with PQR and PDBQT: columns 1 to 54 of an ATOM or
// HETATM record (record name through z).
struct AtomPrefix {
    bool hetero = false;
    std::int64_t serial = 0;
    std::string_view name;
    std::string_view element;  // the element column, used to align the name
    std::string_view alt_loc;
    std::string_view component;
    std::string_view chain;
    std::int32_t residue_number = 0;
    std::string_view insertion_code;
    core::Vec3f position{};
};
void append_atom_prefix(std::string& line, const AtomPrefix& prefix, const PdbOptions& options);

}  // namespace korvalin::pdb::writer
