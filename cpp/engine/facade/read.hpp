#pragma once
// The library's read entry: an opened input turned into a finished structure.
// A file is read by `core::InputBuffer::open`, then `read_buffer`.
//
// Three stages: the format dispatch (dispatch.hpp), the enrichment of the
// structure (enrich.hpp, once per model of a ragged ensemble), and the final
// verdict over all findings under the parse mode. The input's name and, on
// request, the SHA-256 of the parsed bytes are recorded on the structure.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::engine::facade {

// The findings of a read judged under its parse mode: collected with a
// ceiling of 10000 (one W1901 stands for those past it), sorted most severe
// first; a failure when the most severe of all, the suppressed ones counted,
// reaches the mode's threshold ("strict": Strict, "permissive":
// Invalidating, "recover": Breaking).
std::expected<std::vector<core::Diagnostic>, core::Findings> judge(std::vector<core::Diagnostic> findings,
                                                                   core::ParseMode mode);

// Reads the input within the caller's context: the mmCIF and PDB-family
// readers and the enrichment run under it (its workers, memory budget and
// cancellation). With `coordinates_only` or without `perceive` the
// dispatch's structure and findings are returned as they are, without
// enrichment or a second verdict. Fails with the dispatch's findings, with
// the one finding of an enrichment stopped by the budget or cancellation
// (E1902, E7001, E1904), or with every finding when the verdict fails. The
// input name is `name` (none without one, whatever the file names) and the
// digest is present only with `digest_input`.
std::expected<core::ReadOutcome, core::Findings> read_buffer_in(const core::InputBuffer& input,
                                                                std::optional<std::string_view> name,
                                                                const core::ReadOptions& options,
                                                                const core::ExecutionContext& context);

// `read_buffer_in` under a default context made for this read: the automatic
// memory budget, a fresh cancellation token and every worker of the pool.
std::expected<core::ReadOutcome, core::Findings> read_buffer(const core::InputBuffer& input,
                                                             std::optional<std::string_view> name,
                                                             const core::ReadOptions& options);

}  // namespace korvalin::engine::facade
