#pragma once
// The middle step of a structure read: the format is chosen, the one reader
// that handles it runs, and the extensions the file carries are attached.
//
// The mmCIF and PDB-family readers run under the caller's execution context:
// its workers bound their parallel work (the mmCIF bulk scan, the PDB column
// decoding) and its cancellation stops them. Without one they run under a
// default context with the automatic memory budget.

#include <expected>
#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::engine::facade {

// Reads the whole input. The format is the options' when not auto, else the
// content's, else the name's (E1001 "format could not be determined" with
// "tried" and "name" when neither says). Roads:
//   mmCIF          with `coordinates_only`, the plain reader; otherwise the
//                  direct reader keeping the categories of the extensions
//                  beside the metadata, the extensions attached, then the
//                  read options' verdict (E1201 alone for text that is not
//                  UTF-8; E1106 when the text holds no data block)
//   PDBML          the XML parsed (E1102 "PDBML/XML could not be decoded"
//                  with "decoder" when it cannot be) and lowered, the
//                  extensions attached, then the verdict
//   PDB            the PDB reader, then symmetry, assemblies and NCS lowered
//                  from its records (their findings appended)
//   PQR, PDBQT     the PDB reader in that dialect, nothing attached
//   MOL/SDF, MOL2, small-molecule CIF
//                  the small-molecule roads
//   BinaryCIF, MMTF
//                  E1001 for a format this build has no reader for
// The result is the structure with its findings, or the findings of the
// first step that failed.
std::expected<core::ReadOutcome, core::Findings> dispatch_read(const core::InputBuffer& input,
                                                               std::optional<std::string_view> name,
                                                               const core::ReadOptions& options,
                                                               const core::ExecutionContext& context);
// The same under a default context.
std::expected<core::ReadOutcome, core::Findings> dispatch_read(const core::InputBuffer& input,
                                                               std::optional<std::string_view> name,
                                                               const core::ReadOptions& options);
// The same for an input whose format was detected already (`format` is
// what core::detect_format gave for it and these options; not Auto).
std::expected<core::ReadOutcome, core::Findings> dispatch_read_as(const core::InputBuffer& input, core::Format format,
                                                                  const core::ReadOptions& options,
                                                                  const core::ExecutionContext& context);

}  // namespace korvalin::engine::facade
