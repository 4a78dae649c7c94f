#pragma once
// The BinaryCIF structure writer: one structure becomes one file of one data
// block holding the metadata categories, "_atom_site" (built, written and
// released one column at a time), "_struct_conn" and the caller's extra
// categories. Every failure is one diagnostic, and nothing reaches the target
// before the file map is written: projection, workspace check, metadata and
// connections all come first.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "bcif/container/document.hpp"
#include "bcif/messagepack/writer.hpp"
#include "cif/write/options.hpp"
#include "cif/write/projection.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/output_sink.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::bcif::writer::structure {

inline constexpr std::string_view kVersion = "0.3.0";
inline constexpr std::string_view kEncoder = "korvalin 0.6.4";
// Estimated bytes of atom-column workspace per atom_site row.
inline constexpr std::uint64_t kWorkspaceBytesPerRow = 40;
inline constexpr std::uint64_t kDefaultWorkspaceLimit = 100'000'000;

// The "_atom_site" category of a projection with `row_count` rows.
struct AtomCategory {
    const cif::write::CanonicalProjection* projection = nullptr;
    std::uint64_t row_count = 0;

    // Writes the category; a failing column ends it with the writer error
    // that renders the column's diagnostic.
    messagepack::WriteResult serialize(messagepack::Writer& writer) const;
};

// The rows the canonical walk visits over all models, or the projection
// diagnostic of the walk's failure.
std::expected<std::uint64_t, core::Diagnostic> atom_rows(const core::Structure& structure);

// The workspace check: rows x 40 bytes (saturating) against the limit; a
// limit of 0 always fails.
std::expected<void, core::Diagnostic> check_workspace(std::uint64_t rows, std::uint64_t limit);

using WriteOutcome = std::expected<void, core::Diagnostic>;

// Appends the file to `out` (callers pass an empty vector and discard it
// after a failure).
WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::vector<container::EncodedCategory> extra, std::uint64_t workspace_limit,
                              std::vector<std::uint8_t>& out);

// Streams the file into `sink` piece by piece, `extra` last. The sink is
// neither flushed nor finished.
WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::vector<container::EncodedCategory> extra, std::uint64_t workspace_limit,
                              core::ByteWriter& sink);
// The same without extra categories.
WriteOutcome write_with_extra(const core::Structure& structure, const cif::write::CifWriteOptions& options,
                              std::uint64_t workspace_limit, core::ByteWriter& sink);

}  // namespace korvalin::bcif::writer::structure
