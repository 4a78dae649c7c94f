#pragma once
// The direct mmCIF reader: text to structure in one pass, without a
// document of atom_site. The event parser drives a `DirectSink`; when the
// text ends, `finish_direct` lowers the metadata onto each model, assembles
// an ensemble of frames or a ragged ensemble, and applies the read options'
// verdict. Only the first data block is read; the syntax of later blocks
// still counts.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/reader/direct_sink.hpp"
#include "cif/reader/projection.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::core {
class InputBuffer;
}

namespace korvalin::cif::reader {

// A successful read with the kept metadata categories.
struct DirectRead {
    Document document;
    core::Structure structure;
    std::vector<core::Diagnostic> findings;
};

// A lowered read before the read options' verdict: the kept metadata
// categories, the structure and every finding so far (unsorted, with what
// the ceiling dropped still counted).
struct LoweredRead {
    Document document;
    core::Structure structure;
    core::Diagnostics findings;
};

// Parses `text` and lowers it without the read options' verdict, keeping in
// the document the metadata categories and those `extra` accepts. Text that
// is not UTF-8 fails with E1201 alone; a parse that cannot finish (no data
// block, an unterminated quote or text field) fails with its findings. Large
// atom_site loops are scanned on `context`'s share of the worker pool, or
// under a default context of the reader's own when it is null.
std::expected<LoweredRead, core::Findings> read_lowered(std::string_view text, const core::ReadOptions& options,
                                                        CategoryPredicate extra, const core::ExecutionContext* context);
// The same, offering also every value of the "ma_" categories of the first
// data block, typed, to `model`, which the caller finishes.
std::expected<LoweredRead, core::Findings> read_lowered(std::string_view text, const core::ReadOptions& options,
                                                        CategoryPredicate extra, const core::ExecutionContext* context,
                                                        StreamProjection& model);

// Reads `text`, keeping in the returned document the metadata categories and
// those `extra` accepts. Large atom_site loops are scanned on `context`'s
// share of the worker pool, within its memory budget and cancellation.
std::expected<DirectRead, core::Findings> read_with_metadata(std::string_view text, const core::ReadOptions& options,
                                                             CategoryPredicate extra,
                                                             const core::ExecutionContext& context);
std::expected<DirectRead, core::Findings> read_with_metadata(const core::InputBuffer& input,
                                                             const core::ReadOptions& options, CategoryPredicate extra,
                                                             const core::ExecutionContext& context);

// The structure and its findings, without the metadata document.
std::expected<core::ReadOutcome, core::Findings> read(std::string_view text, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context);
std::expected<core::ReadOutcome, core::Findings> read(const core::InputBuffer& input, const core::ReadOptions& options,
                                                      const core::ExecutionContext& context);

// Everything after the end of the text up to the verdict: the sink's output
// and the parse's findings become the structure, or the findings that make
// building it impossible.
std::expected<LoweredRead, core::Findings> lower_direct(DirectOutput output, core::Diagnostics parse_findings,
                                                        const core::ReadOptions& options);

// `lower_direct`, then the read options' verdict: the read's result.
std::expected<DirectRead, core::Findings> finish_direct(DirectOutput output, core::Diagnostics parse_findings,
                                                        const core::ReadOptions& options);

}  // namespace korvalin::cif::reader
