// Query and Selection: compiled atom-selection queries and the atoms one
// selected on one structure snapshot; the message rendering of query findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "python/common/smarts_rules.hpp"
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

    static nanobind::object from_native(core::Structure snapshot, core::AtomSelection atoms, core::Structure evaluated,
                                        std::uint64_t generation);
};

namespace query_messages {
// Every finding in its long form with `source` as the excerpt, joined by a
// blank line; empty for no findings.
std::string render(std::span<const core::Diagnostic> findings, std::string_view source);
}  // namespace query_messages

namespace selection {
// The rules of the query language a user trips on, shared by the docstrings
// of Structure.select, Query and Query.select; the SMARTS rules follow it
// (`language_doc`).
inline constexpr const char* k_language_rules =
    "The language: column clauses (`name CA CB`, `resname ALA`, `chain A`,\n"
    "`resid 10-20`, `element C`), comparisons (`bfactor > 30`, `x <= 5`), macros\n"
    "(`protein`, `water`, `ligand`, `backbone`, `hydrogen`, `helix`, ...),\n"
    "`within 5 of ...`, `same residue as ...`, `byres ...`, `bonded ...` and\n"
    "`smarts PATTERN`, joined by `and`, `or`, `not` and parentheses; `and` binds\n"
    "tighter than `or`. Keywords ignore case, values keep it.\n"
    "\n"
    "`and`, `or` and `not` are the only connectives: `&&`, `||`, `&`, `|` and `!`\n"
    "are not operators. After a column name every word up to the next `and` or\n"
    "`or` is a value, keywords included, so `name CA && resname GLY` selects the\n"
    "atoms named CA, `&&`, `resname` or `GLY`, which is every CA, without an\n"
    "error; elsewhere such words are left over and fail with \"unexpected token\n"
    "after selection\". A value spelled `and` or `or` takes a leading backslash\n"
    "(`name \\and`): quoting does not turn a keyword into a value. Quotes are for\n"
    "values with blanks, parentheses or operators (`name \"C A\"`).\n"
    "\n"
    "`smarts PATTERN` selects the atoms of every match of a SMARTS pattern over the\n"
    "structure's bonds, as `chemistry.smarts` matches it.";

inline constexpr const char* k_model_rules =
    "On an ensemble a query reads every atom value (positions, `bfactor`,\n"
    "`occupancy`) from the first model, unless the policy names another model by\n"
    "position (`AnalysisPolicy(model=\"index:2\")`): the query is then evaluated on\n"
    "that model alone, with its own positions, B-factors and occupancies, where\n"
    "`model` matches that model's number and `modelindex` is 0. A policy of every\n"
    "model (\"all\", \"ensemble\") reads the first model's values. A model position\n"
    "the structure does not have raises the missing-model error.";

// The language's rules, then the SMARTS ones.
inline const std::string& language_doc() {
    static const std::string doc = std::string(k_language_rules) + "\n\n" + k_smarts_rules + "\n\n" + k_model_rules;
    return doc;
}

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
// Issues each finding as a QueryWarning at the caller's line, rendered against
// the query text; a raising warnings filter stops at the first.
void issue_warnings(std::span<const core::Diagnostic> findings, std::string_view source);
// Evaluates a compiled query on a resolved structure on a worker thread:
// the atoms and the findings to warn of, or raises the failure; `context` is
// None or an ExecutionContext.
std::pair<core::AtomSelection, std::vector<core::Diagnostic>> evaluate_compiled_in(const core::Structure& resolved,
                                                                                   const query::Query& query,
                                                                                   const core::AnalysisPolicy& policy,
                                                                                   nanobind::handle context);
// Evaluates a compiled query on the structure on a worker thread, issues its
// warnings and returns the Selection; `context` is None or an ExecutionContext.
nanobind::object select_compiled_in(const PyStructure& structure, const query::Query& query,
                                    const core::AnalysisPolicy& policy, nanobind::handle context);
}  // namespace selection

}  // namespace korvalin::python
