// Query and Selection: compiled atom-selection queries and the atoms one
// selected on one structure snapshot; the message rendering of query findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "query/execution/query.hpp"

namespace korvalin::python {

struct PyStructure;

struct PyQuery {
    query::Query query;
};

// The atoms of a selection below the evaluated structure's atom count, the
// evaluated structure with its coordinate generation at evaluation time, and
// the snapshot the Python Selection belongs to.
struct PySelection {
    std::vector<std::uint32_t> indices;
    core::AtomSelection atoms;
    core::Structure evaluated;
    std::uint64_t generation = 0;
    core::Structure snapshot;

    static nanobind::object from_native(core::Structure snapshot, core::AtomSelection atoms,
                                        core::Structure evaluated, std::uint64_t generation);
};

namespace query_messages {
// Every finding in its long form with `source` as the excerpt, joined by a
// blank line; empty for no findings.
std::string render(std::span<const core::Diagnostic> findings, std::string_view source);
}  // namespace query_messages

namespace selection {
// A new Python Query holding `query`.
nanobind::object wrap_query(query::Query query);
// The compiled query behind a Query object; TypeError naming `argument` otherwise.
const query::Query& query_argument(nanobind::handle value, const char* argument);
// The class of a failed compilation or evaluation by its first finding:
// MemoryBudgetError for 1902 and 7001, Cancelled for 1904, else QueryError.
std::string_view query_failure_class(std::span<const core::Diagnostic> findings);
// The error for query findings, rendered against the query text.
nanobind::python_error query_failure(std::span<const core::Diagnostic> findings, std::string_view source);
// Compiles a query text or raises the failure.
query::Query compile(const std::string& source);
// Issues each finding as a QueryWarning (stack level 2), rendered against
// the query text; a raising warnings filter stops at the first.
void issue_warnings(std::span<const core::Diagnostic> findings, std::string_view source);
// Evaluates a compiled query on the structure on a worker thread, issues its
// warnings and returns the Selection; `context` is None or an ExecutionContext.
nanobind::object select_compiled_in(const PyStructure& structure, const query::Query& query,
                                    const core::AnalysisPolicy& policy, nanobind::handle context);
}  // namespace selection

}  // namespace korvalin::python
