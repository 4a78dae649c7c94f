#pragma once
// Writing a structure: whole into memory (PDB text, mmCIF text with the CIF
// family's warnings) and, through `write_stream`, into an output sink in a
// named format. Every road completes the caller's options from the
// structure's extensions first.
//
// `write_stream` is the one entry for files. Its caller creates the sink,
// calls it, and finishes the sink after a success; after a failure the caller
// drops the sink, which discards its temporary file and leaves the
// destination as it was. `write_stream` never finishes or removes the sink.
// Everything runs on the calling thread, except that the PDB, PQR and PDBQT
// writers format the atom records of a large structure on the workers of the
// context given to them (the text is the same without).

#include <cstdint>
#include <memory>
#include <expected>
#include <string>
#include <vector>

#include "chem/provider/component_provider.hpp"
#include "cif/write/options.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/format.hpp"
#include "core/io/output_sink.hpp"
#include "core/structure/structure.hpp"
#include "pdb/writer/options.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::engine::facade {

// The caller's write options, read only.
struct WriteOptions {
    // Used by BinaryCIF only.
    std::uint64_t memory_limit = 100'000'000;
    cif::write::CifWriteOptions cif;  // mmCIF, BinaryCIF
    pdb::writer::PdbOptions pdb;      // PDB, PQR, PDBQT
};

// Text (or bytes) and the warnings of the format about what it rewrote or
// could not carry.
struct WrittenText {
    std::string text;
    std::vector<core::Diagnostic> findings;
};

// The component definitions a molecule written from the structure takes bond
// orders from: its embedded definitions and the profile's dictionary (the
// embedded ones alone when the profile's dictionary cannot be looked up;
// null when there are none).
std::shared_ptr<const chem::ComponentProvider> molecule_components(const core::Structure& structure);

// The PDB writer over the completed options; its text with the warnings
// about what PDB leaves out, or its findings.
std::expected<WrittenText, core::Findings> write_pdb(const core::Structure& structure,
                                                     const pdb::writer::PdbOptions& options,
                                                     const core::ExecutionContext* context = nullptr);

// Canonical mmCIF over the completed options, then the ModelCIF categories
// the structure carries, with the CIF family's warnings; a failure is the
// one diagnostic of `cif_write_findings`.
std::expected<WrittenText, core::Findings> write_mmcif_with_findings(const core::Structure& structure,
                                                                     const cif::write::CifWriteOptions& options);

// BinaryCIF bytes over the completed options (workspace limit 100,000,000
// bytes), the ModelCIF tables as extra categories, with the CIF family's
// warnings; a failure is the writer's one diagnostic.
std::expected<WrittenText, core::Findings> write_bcif_with_findings(const core::Structure& structure,
                                                                    const cif::write::CifWriteOptions& options);

// Writes the structure into `sink` from its current position:
//   mmCIF       canonical writer over the completed CIF options, then the
//               ModelCIF categories; failures as `cif_write_findings`
//   PDB         the PDB renderer over the completed PDB options; a kept
//               output error after a good render is E7901 ("reason")
//   PQR, PDBQT  the variant writer with the options as given
//   MOL/SDF     one SDF record of the whole structure (V2000, or V3000 when
//               V2000 cannot hold it): its conversion's E3001, E1102 "the
//               molecule cannot be written as SDF" or "the SDF could not be
//               written" with ("cause", text); atoms without a formal charge
//               are written neutral (W4101) and bonds without an order
//               single (W4101), findings `warnings` receives when given
// After a successful write `warnings`, when given, also receives the
// format's own warnings (write_warnings).
//   BinaryCIF   the streamed BinaryCIF writer over the completed CIF options
//               and `memory_limit`, the ModelCIF tables last; its one
//               diagnostic on failure
//   others      E1001 "this format has no bounded incremental writer"
std::expected<void, core::Findings> write_stream(core::OutputSink& sink, const core::Structure& structure,
                                                 core::Format format, const WriteOptions& options,
                                                 const core::ExecutionContext* context = nullptr,
                                                 std::vector<core::Diagnostic>* warnings = nullptr);

// The warnings a successful write of the structure in `format` reports
// about what the format rewrote or could not carry: the CIF family's
// (cif_family_findings), PDB's (pdb::writer::pdb_warnings over the completed
// options), MMTF's one cell, and the cell, file bonds and segment
// identifiers that MMTF, PQR, PDBQT and SDF have no place for; none for the
// other formats.
std::vector<core::Diagnostic> write_warnings(const core::Structure& structure, core::Format format,
                                             const WriteOptions& options);

}  // namespace korvalin::engine::facade
