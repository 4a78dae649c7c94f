#pragma once
// A compiled atom-selection query: the source text, the syntax tree and the
// warnings found while compiling it. Immutable once built; it depends on no
// structure, and any number of threads may read one at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "query/execution/eval.hpp"
#include "query/execution/plan.hpp"
#include "query/language/ast.hpp"

namespace korvalin::query {

// The limits a query is held to when it is compiled, resolved or evaluated.
struct QueryOptions {
    // The deepest nesting of operators a query may have (see
    // query/language/depth.hpp; a chain of "and" or "or" clauses is one
    // level). Evaluation takes a level of stack per level of nesting, and no
    // real selection comes near this.
    std::size_t max_depth = 256;
};

class Query {
public:
    // Lexes, parses and checks a whole selection. Fails with exactly one
    // error: a lexing or parse error, "selection is empty" at the end of a
    // text without tokens, or "unexpected token after selection" at the first
    // token left over. The warnings are the float-equality warnings (W4002)
    // in text order, then W4001 when "and" and "or" both occur outside
    // parentheses; they are not sorted. A tree nesting deeper than the
    // options allow fails with nesting_error, spanning the whole text.
    static std::expected<Query, core::Findings> compile(std::string_view text, const QueryOptions& options = {});

    // A query from its parts, as the combinators, the column builder and the
    // alias store make them.
    Query(std::string text, Expr tree, std::vector<core::Diagnostic> warnings);

    const std::string& text() const noexcept { return text_; }
    const Expr& tree() const noexcept { return tree_; }
    const std::vector<core::Diagnostic>& warnings() const noexcept { return warnings_; }

    // The names of the named queries the tree refers to, distinct, in
    // ascending byte order, borrowed from the tree.
    std::vector<std::string_view> references() const;

    // The tree lowered against a structure and the policy's identifier
    // namespace, with the compile and lowering warnings sorted by code.
    PhysicalQuery plan(const core::Structure& structure, const core::contract::AnalysisPolicy& policy) const;

    // Plans and evaluates within the scope. Without a resolver every
    // geometric form fails (E4003, required = "spatial resolver"). A tree
    // nesting deeper than the options allow (one combined from compiled
    // queries, say) fails with nesting_error before anything is evaluated.
    std::expected<Evaluation, core::Findings> evaluate_in(const core::Structure& structure,
                                                          const core::AtomSelection& scope,
                                                          const core::contract::AnalysisPolicy& policy,
                                                          const NamedGroups& groups,
                                                          const spatial::SpatialResolver* resolver,
                                                          const QueryOptions& options = {}) const;

    // "within R of (TEXT)": the tree under a Within form, warnings kept.
    Query within(float radius) &&;
    // "byres (TEXT)": the tree under a ByResidue node, warnings kept.
    Query by_residue() &&;

    // The 64-bit FNV-1a hash of the tree, independent of spelling.
    std::uint64_t fingerprint() const;
    // "query-fnv1a64:" and the fingerprint in 16 lower-case hexadecimal digits.
    std::string fingerprint_text() const;

    // Conjunction "(a) and (b)", disjunction "(a) or (b)" and negation
    // "not (a)" of compiled queries, without parsing again: the texts are
    // inserted as they were typed, the trees become the children, and the
    // warnings are merged (merged_warnings); negation keeps them as they are.
    friend Query operator&(Query a, Query b);
    friend Query operator|(Query a, Query b);
    friend Query operator!(Query a);

private:
    std::string text_;
    Expr tree_;
    std::vector<core::Diagnostic> warnings_;
};

// E4001 for a tree that nests deeper than the options allow: the message
// names its depth and the limit, and so do the context items "depth" and
// "limit"; no span. Nothing for a tree within the limit.
std::optional<core::Diagnostic> nesting_error(const Expr& tree, const QueryOptions& options);

// Sorts findings stably by code: errors before warnings, then ascending
// number; equal codes keep their order.
void sort_by_code(std::vector<core::Diagnostic>& findings);

// The second list appended to the first, then sorted by code. Nothing is
// removed, so a warning of both lists occurs twice.
std::vector<core::Diagnostic> merged_warnings(std::vector<core::Diagnostic> first,
                                              std::vector<core::Diagnostic> second);

}  // namespace korvalin::query
