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
class ExecutionContext;
class Structure;
class TextOutput;
}  // namespace korvalin::core

namespace korvalin::pdb::writer {

// PDB text and the warnings about what it leaves out.
struct Written {
    std::string text;
    std::vector<core::Diagnostic> warnings;
};

// The whole PDB text, or the findings that refuse it. Workers of `context`
// format the atom records of a large model (see write_atom_records); the text
// and findings are those of the calling thread alone.
std::expected<Written, std::vector<core::Diagnostic>> write(const core::Structure& structure, const PdbOptions& options,
                                                            const core::ExecutionContext* context = nullptr);

// The bytes the PDB text of a structure takes, about: what `write` reserves.
std::size_t estimated_text_bytes(const core::Structure& structure);

// Renders the structure into `out`: checks first, then header records,
// HELIX/SHEET, LINK/SSBOND, the models, CONECT and END. Findings made before
// the first record leave `out` untouched. A write failure of `out` is kept by
// it for the caller to report. `warnings`, when given, receives
// `pdb_warnings` once the checks have passed. Workers of `context`, when
// given, help with the atom records of large models.
std::expected<void, std::vector<core::Diagnostic>> render_selected(core::TextOutput& out,
                                                                   const core::Structure& structure,
                                                                   const PdbOptions& options,
                                                                   std::vector<core::Diagnostic>* warnings = nullptr,
                                                                   const core::ExecutionContext* context = nullptr);

// W4101 for what a written file leaves out: HELIX and SHEET records no reader
// could place, and the secondary structure and connections in which later
// models of a ragged ensemble differ from the first.
std::vector<core::Diagnostic> pdb_warnings(const core::Structure& structure, const PdbOptions& options);

// The ATOM, HETATM, ANISOU and TER records of one model. `coordinates`
// replaces the atoms' own positions (for atoms that have one) and `values`,
// when given, the atoms' occupancies and B-factors (a frame's own); `serials`,
// when given, receives the serial of every atom written.
std::expected<void, core::Diagnostic> write_model(core::TextOutput& out, const core::Structure& structure,
                                                  std::optional<std::span<const core::Vec3f>> coordinates,
                                                  const core::ModelAtomValues* values, const PdbOptions& options,
                                                  SerialMap* serials, const core::ExecutionContext* context = nullptr);

}  // namespace korvalin::pdb::writer
