/*
 * Turns selection text into a Query, combines queries and runs them against a structure. Compiling
 * goes from lexer to parser to nesting check, stops at the first failure, and yields a text, a
 * tree and a list of warnings. The combinators derive all three parts from existing queries
 * without going back to the parser, so text and tree have to be extended in step. Evaluation
 * checks the nesting again, lowers the tree to a plan for the given structure and hands that plan
 * to the free evaluate_in.
 */
#include "query/execution/query.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/diagnostic/render.hpp"
#include "core/util/float_format.hpp"
#include "query/api/aliases.hpp"
#include "query/execution/fingerprint.hpp"
#include "query/language/depth.hpp"
#include "query/language/lexer.hpp"
#include "query/language/parser.hpp"

namespace korvalin::query {
namespace {

// Whether "and" and "or" both occur as words outside parentheses. Only
// whole word texts count: a quoted and counts, a bare \and does not.
bool mixes_and_or(const std::vector<Token>& tokens) noexcept {
    std::size_t depth = 0;
    bool saw_and = false;
    bool saw_or = false;
    for (const Token& token : tokens) {
        switch (token.kind) {
            case TokenKind::Open: ++depth; break;
            case TokenKind::Close:
                // An unmatched closing parenthesis leaves the depth at zero. An unsigned decrement
                // would wrap, and later words would no longer count as outside.
                if (depth > 0) --depth;
                break;
            case TokenKind::Word:
                if (depth == 0) {
                    saw_and = saw_and || equals_ascii_folded(token.text, "and");
                    saw_or = saw_or || equals_ascii_folded(token.text, "or");
                }
                break;
            case TokenKind::Operator: break;
        }
    }
    return saw_and && saw_or;
}

}  // namespace

Query::Query(std::string text, Expr tree, std::vector<core::Diagnostic> warnings)
    : text_(std::move(text)), tree_(std::move(tree)), warnings_(std::move(warnings)) {}

std::optional<core::Diagnostic> nesting_error(const Expr& tree, const QueryOptions& options) {
    const std::size_t depth = nesting_depth(tree);
    // The limit itself is allowed: with the default of 256, depth 256 passes and 257 is an error.
    if (depth <= options.max_depth) return std::nullopt;
    const std::string levels = std::to_string(depth);
    const std::string limit = std::to_string(options.max_depth);
    return core::Diagnostic(core::Code::error(4001))
        .with_message("the selection nests " + levels + " levels deep, past the limit of " + limit)
        .with_context("depth", levels)
        .with_context("limit", limit)
        .with_context(core::kRemedyLabel, "nest fewer operators; clauses joined by one operator count as one level");
}

std::expected<Query, core::Findings> Query::compile(std::string_view text, const QueryOptions& options) {
    auto tokens = lex(text);
    if (!tokens) return std::unexpected(core::Findings(std::move(tokens.error())));
    const core::ByteSpan end = end_position(text);
    if (tokens->empty()) return std::unexpected(core::Findings(syntax(end, "selection is empty")));
    // Has to run before the parser takes the tokens, since the move below gives the list away.
    const bool mixed = mixes_and_or(*tokens);

    Parser parser(std::move(*tokens), end);
    auto tree = parser.parse_or();
    if (!tree) return std::unexpected(core::Findings(std::move(tree.error())));
    // The parser can stop early without failing, so a token still waiting here means that only a
    // prefix of the text was parsed.
    if (const Token* left = parser.current()) {
        return std::unexpected(core::Findings(syntax(left->span, "unexpected token after selection")));
    }
    if (auto deep = nesting_error(*tree, options)) {
        const core::ByteSpan whole{core::Position{0, 1, 1}, text.size()};
        return std::unexpected(core::Findings(std::move(deep->at(whole))));
    }
    std::vector<core::Diagnostic> warnings = std::move(parser).take_warnings();
    if (mixed) warnings.emplace_back(core::Code::warning(4001));
    return Query(std::string(text), std::move(*tree), std::move(warnings));
}

std::vector<std::string_view> Query::references() const {
    // The views point into the tree's strings. A short name in the root node can live inside the
    // Query object itself, so even moving the query may invalidate them.
    std::set<std::string_view> names;
    collect_references(tree_, names);
    return {names.begin(), names.end()};
}

PhysicalQuery Query::plan(const core::Structure& structure, const core::contract::AnalysisPolicy& policy) const {
    PhysicalQuery out;
    // Compile warnings go in first and the sort is stable, so among equal codes they stay ahead of
    // those that lowering adds.
    out.warnings = warnings_;
    out.root = lower(tree_, structure.data(), policy.identifiers, out.warnings);
    sort_by_code(out.warnings);
    return out;
}

std::expected<Evaluation, core::Findings> Query::evaluate_in(
    const core::Structure& structure, const core::AtomSelection& scope, const core::contract::AnalysisPolicy& policy,
    const NamedGroups& groups, const spatial::SpatialResolver* resolver, const QueryOptions& options) const {
    // The combinators and the public constructor check no depth: negating a query that sits at the
    // limit can take it past.
    if (auto deep = nesting_error(tree_, options)) return std::unexpected(core::Findings(std::move(*deep)));
    return query::evaluate_in(plan(structure, policy), structure, scope, policy, groups, resolver);
}

Query Query::within(float radius) && {
    std::string text = "within " + core::format_float(radius) + " of (" + text_ + ")";
    // The form's constructor copies the number, so this array need not outlive the call; the three
    // unused parameters stay zero.
    const float values[1] = {radius};
    Expr tree(GeometricExpr(GeometricKind::Within, values, box(std::move(tree_))));
    return Query(std::move(text), std::move(tree), std::move(warnings_));
}

Query Query::by_residue() && {
    std::string text = "byres (" + text_ + ")";
    Expr tree(node::ByResidue{box(std::move(tree_))});
    return Query(std::move(text), std::move(tree), std::move(warnings_));
}

std::uint64_t Query::fingerprint() const { return fingerprint_of(tree_); }

std::string Query::fingerprint_text() const { return fingerprint_label(fingerprint()); }

void sort_by_code(std::vector<core::Diagnostic>& findings) {
    // Stability keeps equal codes in text order: W4002 (first), W4002 (second), W4001 becomes
    // W4001, W4002 (first), W4002 (second).
    std::stable_sort(findings.begin(), findings.end(),
                     [](const core::Diagnostic& a, const core::Diagnostic& b) { return a.code < b.code; });
}

std::vector<core::Diagnostic> merged_warnings(std::vector<core::Diagnostic> first,
                                              std::vector<core::Diagnostic> second) {
    first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    sort_by_code(first);
    return first;
}

// Operands come by value, so a named query is deep copied and stays usable, while a moved one
// gives up its tree without a copy.
Query operator&(Query a, Query b) {
    // The parentheses make the text group as the tree does: "a or b" combined with "c" gives "(a
    // or b) and (c)".
    std::string text = "(" + a.text_ + ") and (" + b.text_ + ")";
    // The arguments may be evaluated in any order, which is fine because each one moves different
    // members.
    return Query(std::move(text), make_and(std::move(a.tree_), std::move(b.tree_)),
                 merged_warnings(std::move(a.warnings_), std::move(b.warnings_)));
}

Query operator|(Query a, Query b) {
    std::string text = "(" + a.text_ + ") or (" + b.text_ + ")";
    return Query(std::move(text), make_or(std::move(a.tree_), std::move(b.tree_)),
                 merged_warnings(std::move(a.warnings_), std::move(b.warnings_)));
}

Query operator!(Query a) {
    std::string text = "not (" + a.text_ + ")";
    return Query(std::move(text), make_not(std::move(a.tree_)), std::move(a.warnings_));
}

}  // namespace korvalin::query
