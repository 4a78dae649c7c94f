/*
 * Parses an operator expression in two stages: Parser::run first cuts the text into the contents
 * of its factors, then expands each into identifiers while multiplying up the combination count.
 * Bracket errors are therefore reported before any limit is judged. Inside the parser an engaged
 * optional means failure and an empty one success; parse_with_limit turns that into an expected.
 */
#include "xtal/expression/oper_expression.hpp"

#include <optional>

#include "core/span/utf8.hpp"

namespace korvalin::xtal {

namespace {

bool is_separator(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// One optional "+" and one or more digits, at most 4294967295.
std::optional<std::uint64_t> range_bound(std::string_view text) noexcept {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps value far from 64-bit overflow however long the text is.
        // Leading zeros are accepted: "007" is 7.
        if (value > 4294967295u) return std::nullopt;
    }
    return value;
}

bool is_identifier(std::string_view text) noexcept {
    // Empty text would pass; add_piece rejects it before asking.
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < '!' || c > '~' || c == '"' || c == '\'' || c == '(' || c == ')' || c == ',') return false;
    }
    return true;
}

class Parser {
public:
    Parser(std::string_view text, std::uint64_t limit) : text_(text), limit_(limit) {}

    // Fills the factors and their combination count, or returns the failure.
    std::optional<core::Diagnostic> run(std::vector<ExpressionFactor>& factors, std::uint64_t& count) const {
        std::string_view trimmed = core::trim_unicode_whitespace(text_);
        if (trimmed.empty()) return malformed();
        std::vector<std::string_view> pieces;
        // The first character picks the form. "(1)2" fails in the loop on the stray 2, and "1(2)"
        // fails in the other branch on its bracket.
        if (trimmed.front() == '(') {
            std::size_t i = 0;
            while (i < trimmed.size()) {
                char c = trimmed[i];
                if (is_separator(c)) {
                    ++i;
                    continue;
                }
                if (c != '(' || i + 1 == trimmed.size()) return malformed();
                std::size_t close = trimmed.find(')', i + 1);
                if (close == std::string_view::npos) return malformed();
                std::string_view inner = trimmed.substr(i + 1, close - i - 1);
                // The search above stops at the first ")", so nesting such as "((1))" shows up as
                // a "(" inside the piece.
                if (inner.find('(') != std::string_view::npos) return malformed();
                inner = core::trim_unicode_whitespace(inner);
                if (inner.empty()) return malformed();
                pieces.push_back(inner);
                i = close + 1;
            }
        } else {
            if (trimmed.find_first_of("()") != std::string_view::npos) return malformed();
            pieces.push_back(trimmed);
        }

        count = 1;
        for (std::string_view piece_text : pieces) {
            ExpressionFactor factor;
            if (auto failed = parse_factor(piece_text, factor)) return failed;
            // count <= limit and factor.size() <= limit, so the product fits
            // in 128 bits; judge it there.
            unsigned __int128 product = static_cast<unsigned __int128>(count) * factor.size();
            // Under a limit of 100000, "(1-400)(1-300)" fails here: each factor fits, but the
            // product is 120000.
            if (product > limit_) return too_large(text_, limit_);
            count = static_cast<std::uint64_t>(product);
            factors.push_back(std::move(factor));
        }
        return std::nullopt;
    }

private:
    core::Diagnostic malformed() const {
        // Carries the whole expression as given, not just the piece that failed.
        return core::Diagnostic(core::Code::error(6010)).with_context("expression", text_);
    }

    std::optional<core::Diagnostic> parse_factor(std::string_view text, ExpressionFactor& factor) const {
        std::size_t start = 0;
        while (true) {
            std::size_t comma = text.find(',', start);
            // A doubled or trailing comma yields an empty piece, which add_piece rejects. After a
            // trailing comma start equals text.size(), where substr still returns an empty view.
            std::string_view raw = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
            if (auto failed = add_piece(core::trim_unicode_whitespace(raw), factor)) return failed;
            if (comma == std::string_view::npos) return std::nullopt;
            start = comma + 1;
        }
    }

    std::optional<core::Diagnostic> add_piece(std::string_view piece, ExpressionFactor& factor) const {
        if (piece.empty() || piece.find_first_of("()") != std::string_view::npos) return malformed();
        std::size_t dash = piece.find('-');
        // Only a piece with exactly one "-" and a number on both sides is a range. "A-1", "1-2-3"
        // and "1-4294967296" fall through to the identifier test and are kept whole, while "5-3"
        // is malformed.
        if (dash != std::string_view::npos && piece.find('-', dash + 1) == std::string_view::npos) {
            auto s = range_bound(piece.substr(0, dash));
            auto e = range_bound(piece.substr(dash + 1));
            if (s && e) {
                if (*e < *s) return malformed();
                // Judged before the loop, so under a limit of 100000 "1-4000000000" fails without
                // adding any strings. Both ends count: "3-5" adds 5 - 3 + 1 = 3. The 64-bit v can
                // step past the largest bound, so the loop ends.
                if (factor.size() + (*e - *s + 1) > limit_) return too_large(text_, limit_);
                for (std::uint64_t v = *s; v <= *e; ++v) factor.push_back(std::to_string(v));
                return std::nullopt;
            }
        }
        if (!is_identifier(piece)) return malformed();
        if (factor.size() >= limit_) return too_large(text_, limit_);
        factor.emplace_back(piece);
        return std::nullopt;
    }

    std::string_view text_;
    std::uint64_t limit_;
};

}  // namespace

core::Diagnostic too_large(std::string_view text, std::uint64_t limit) {
    return core::Diagnostic(core::Code::error(6011)).with_context("expression", text).with_context("limit", limit);
}

std::expected<OperExpression, core::Diagnostic> OperExpression::parse_with_limit(std::string_view text,
                                                                                 std::uint64_t limit) {
    std::vector<ExpressionFactor> factors;
    std::uint64_t count = 1;
    // On failure, factors parsed so far are dropped with the local vector, so no partial
    // expression reaches the caller.
    if (auto failed = Parser(text, limit).run(factors, count)) return std::unexpected(std::move(*failed));
    return OperExpression(std::make_shared<const std::vector<ExpressionFactor>>(std::move(factors)), count);
}

}  // namespace korvalin::xtal
