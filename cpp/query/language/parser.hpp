#pragma once
// The parser of the selection language: tokens in, one syntax tree or the
// first error out. One token of lookahead, no error recovery.
//
// Grammar, loosest binding first (keywords compared with ASCII letters folded):
//   or-expression   and-expression { "or" and-expression }      left-nested Or
//   and-expression  not-expression { "and" not-expression }     left-nested And
//   not-expression  "not" not-expression | "global" not-expression | modifier
//   modifier        "same" KEY "as" modifier | "bonded" [COUNT] modifier
//                   | "byres" modifier | a geometric form | primary
//   primary         "(" or-expression ")" | a word form
//
// The nesting is unbounded: the parser keeps its pending operators on a heap
// stack instead of recursing, so no input exhausts the call stack.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "query/language/ast.hpp"
#include "query/language/lexer.hpp"

namespace korvalin::query {

class Parser {
public:
    // `end` is the span reported when an expected token is missing at the end.
    Parser(std::vector<Token> tokens, core::ByteSpan end);

    // Parses one or-expression from the current token and stops at the first
    // token that cannot continue it.
    std::expected<Expr, core::Diagnostic> parse_or();

    // Whether every token was consumed; otherwise the first one left.
    bool at_end() const noexcept { return pos_ >= tokens_.size(); }
    const Token* current() const noexcept { return at_end() ? nullptr : &tokens_[pos_]; }

    // The float-equality warnings (W4002) raised so far, in text order.
    std::vector<core::Diagnostic> take_warnings() && { return std::move(warnings_); }

private:
    using Result = std::expected<Expr, core::Diagnostic>;

    bool is_word() const noexcept;
    bool is_keyword(std::string_view keyword) const noexcept;
    const core::ByteSpan& next_span() const noexcept;
    std::string consume();

    std::expected<std::string, core::Diagnostic> required_value(std::string_view message);
    std::expected<void, core::Diagnostic> require_keyword(std::string_view keyword);
    std::expected<float, core::Diagnostic> number();
    std::expected<CompareOp, core::Diagnostic> comparison_operator();

    // A geometric keyword with its numbers (and "of"), the operand still to
    // come; nothing, without consuming, when the current word is none.
    std::expected<std::optional<GeometricExpr>, core::Diagnostic> parse_geometric();
    Result primary_word();
    Result column_rest(Column column);
    Result comparison(Column column, bool abs);
    Result flipped_comparison(double value, bool abs);
    Result property();
    Result atom_selector();
    void warn_if_equality(CompareOp op);

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    core::ByteSpan previous_;
    core::ByteSpan end_;
    std::vector<core::Diagnostic> warnings_;
};

}  // namespace korvalin::query
