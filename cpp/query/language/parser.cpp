/*
 * Turns a token list into one selection expression tree, or into the diagnostic of the first thing
 * that does not fit. parse_or drives the work with a stack of frames: prefix operators wait there
 * for their operand, while a group frame collects the and-chain and or-chain of the selection or
 * of a parenthesis. Operands come from primary_word, which hands comparisons, value lists and atom
 * selectors to helpers. They share one cursor that moves forward only. consume keeps the span of
 * the word just taken in previous_, so an error about that word must be built before the next
 * consume; a missing token is reported at next_span instead.
 */
#include "query/language/parser.hpp"

#include <optional>
#include <utility>

#include "core/diagnostic/render.hpp"
#include "query/language/number.hpp"

namespace korvalin::query {
namespace {

using core::Code;
using core::Diagnostic;

Diagnostic coded(std::uint16_t number, std::string_view label, std::string_view value, const core::ByteSpan& where) {
    return Diagnostic(Code::error(number)).with_context(label, value).at(where);
}

// A comparison on a column of names or labels. The message and the context
// name the column by its keyword, the word a user writes, not by the
// variant's name.
Diagnostic not_comparable(Column column, const core::ByteSpan& where) {
    return coded(4002, "column", column_keyword(column), where)
        .with_message(std::string(column_keyword(column)) +
                      " is not a numeric column, so it takes values rather than a comparison; x, y, z, bfactor, "
                      "occupancy, mass, charge, radius and the index columns compare");
}

// A word where a number belongs.
Diagnostic not_a_number(std::string_view word, std::string_view what, const core::ByteSpan& where) {
    return coded(4002, "value", word, where).with_message(std::string(what) + ", not \"" + std::string(word) + "\"");
}

// An operator waiting for its operand, or an open or-expression (the whole
// selection or a parenthesised one).
struct Frame {
    // Prefix: the node, built with an empty operand slot, and that slot.
    ExprPtr node;
    // Points into the heap object owned by `node`, so it stays valid when the frame is moved, for
    // instance when the frame vector grows.
    ExprPtr* slot = nullptr;
    // Group: the or-chain and the and-chain built so far.
    std::optional<Expr> or_chain;
    // Holds the operands joined by "and" since the last "or". It is folded into or_chain when no
    // further "and" follows, which is what makes "and" bind tighter.
    std::optional<Expr> and_chain;
    bool group = false;
    bool parenthesised = false;

    static Frame prefix(ExprPtr node, ExprPtr* slot) {
        Frame f;
        f.node = std::move(node);
        f.slot = slot;
        return f;
    }
    static Frame open(bool parenthesised) {
        Frame f;
        f.group = true;
        f.parenthesised = parenthesised;
        return f;
    }
};

// T is one of the node payloads with an `operand` member. The payload goes into the heap node
// first and the slot address is taken from there; an address taken from the parameter would dangle
// on return.
template <typename T>
Frame prefix_frame(T payload) {
    ExprPtr node = std::make_unique<Expr>(std::move(payload));
    ExprPtr* slot = &node->get_if<T>()->operand;
    return Frame::prefix(std::move(node), slot);
}

}  // namespace

Parser::Parser(std::vector<Token> tokens, core::ByteSpan end) : tokens_(std::move(tokens)), end_(end) {}

bool Parser::is_word() const noexcept { return !at_end() && tokens_[pos_].kind == TokenKind::Word; }

bool Parser::is_keyword(std::string_view keyword) const noexcept {
    return is_word() && equals_ascii_folded(tokens_[pos_].text, keyword);
}

// The place to blame when something is missing: the token that stands there instead, or the end
// span when the input has run out.
const core::ByteSpan& Parser::next_span() const noexcept { return at_end() ? end_ : tokens_[pos_].span; }

// Must not be called at the end, since the index is not checked. The text is moved out of the
// token, which is harmless because the cursor never goes back; anything that needs to look ahead
// has to read the text before this call.
std::string Parser::consume() {
    Token& token = tokens_[pos_++];
    previous_ = token.span;
    return std::move(token.text);
}

// A word of any spelling is accepted, keywords included, so `group and` refers to a group called
// "and".
std::expected<std::string, Diagnostic> Parser::required_value(std::string_view message) {
    if (!is_word()) return std::unexpected(syntax(next_span(), message));
    return consume();
}

std::expected<void, Diagnostic> Parser::require_keyword(std::string_view keyword) {
    if (!is_keyword(keyword)) return std::unexpected(syntax(next_span(), "required selection keyword is missing"));
    consume();
    return {};
}

std::expected<float, Diagnostic> Parser::number() {
    if (!is_word()) return std::unexpected(syntax(next_span(), "number expected"));
    std::string word = consume();
    if (auto value = read_f32(word)) return *value;
    // The word is already consumed here, so previous_ rather than next_span points at it.
    return std::unexpected(not_a_number(word, "a number is expected", previous_));
}

std::expected<CompareOp, Diagnostic> Parser::comparison_operator() {
    // The end test comes first because it guards the index into tokens_.
    if (at_end() || tokens_[pos_].kind != TokenKind::Operator) {
        return std::unexpected(syntax(next_span(), "comparison operator expected"));
    }
    const std::string text = consume();
    if (text == "<") return CompareOp::Lt;
    if (text == "<=") return CompareOp::Le;
    if (text == ">") return CompareOp::Gt;
    if (text == ">=") return CompareOp::Ge;
    if (text == "==") return CompareOp::Eq;
    if (text == "!=") return CompareOp::Ne;
    return std::unexpected(coded(4001, "operator", text, previous_));
}

void Parser::warn_if_equality(CompareOp op) {
    if (op == CompareOp::Eq || op == CompareOp::Ne) warnings_.emplace_back(Code::warning(4002));
}

// Expects the column word to be the token consumed last, because the error for a non-numeric
// column is placed at previous_. The column is checked before the operator is read, so the
// complaint names the column and not what follows it.
Parser::Result Parser::comparison(Column column, bool abs) {
    if (!is_comparable(column)) return std::unexpected(not_comparable(column, previous_));
    auto op = comparison_operator();
    if (!op) return std::unexpected(std::move(op.error()));
    auto value = number();
    if (!value) return std::unexpected(std::move(value.error()));
    // Raised after the number has been read, so a comparison that fails to parse leaves no warning
    // behind.
    warn_if_equality(*op);
    // The number was read as a 32-bit float and is widened here, so 0.1 is stored as about
    // 0.1000000015.
    return node::Compare{static_cast<double>(*value), column, *op, abs};
}

// Handles a comparison whose number comes first and has already been consumed by the caller, such
// as `5 < mass`. The value arrives as a double and is stored unchanged.
Parser::Result Parser::flipped_comparison(double value, bool abs) {
    auto op = comparison_operator();
    if (!op) return std::unexpected(std::move(op.error()));
    if (!is_word()) return std::unexpected(syntax(next_span(), "numeric property expected"));
    const std::string word = consume();
    const auto column = column_from_name(word);
    if (!column) return std::unexpected(coded(4004, "property", word, previous_));
    if (!is_comparable(*column)) {
        return std::unexpected(not_comparable(*column, previous_));
    }
    // The node has no notion of sides and is read as column, operator, value. `5 < mass` therefore
    // has to be stored as `mass > 5`.
    const CompareOp stored = mirrored(*op);
    warn_if_equality(stored);
    return node::Compare{value, *column, stored, abs};
}

// Reads what follows "prop": an optional "abs", then a comparison in either order, as in `prop abs
// x > 5` or `prop abs 5 < x`. This is the one route that can set the abs flag; the other callers
// of the comparison helpers pass false.
Parser::Result Parser::property() {
    bool abs = false;
    if (is_keyword("abs")) {
        consume();
        abs = true;
    }
    if (!is_word()) return std::unexpected(syntax(next_span(), "numeric property expected"));
    const std::string word = consume();
    // A word that reads as a number is taken as the left side before column names are tried.
    if (auto value = read_f64(word)) return flipped_comparison(*value, abs);
    const auto column = column_from_name(word);
    if (!column) return std::unexpected(coded(4004, "property", word, previous_));
    return comparison(*column, abs);
}

Parser::Result Parser::atom_selector() {
    auto segment = required_value("atom selector segment expected");
    if (!segment) return std::unexpected(std::move(segment.error()));
    auto residue_word = required_value("atom selector residue expected");
    if (!residue_word) return std::unexpected(std::move(residue_word.error()));
    // Converted before the name is read, while previous_ still points at the residue word.
    const auto residue = read_i32(*residue_word);
    if (!residue) {
        return std::unexpected(
            not_a_number(*residue_word, "the atom selector's residue number must be a 32-bit whole number", previous_));
    }
    auto name = required_value("atom selector name expected");
    if (!name) return std::unexpected(std::move(name.error()));
    return node::Atom{std::move(*segment), *residue, std::move(*name)};
}

// The column word is already consumed. An operator next makes this a comparison; otherwise the
// words that follow are a list of values.
Parser::Result Parser::column_rest(Column column) {
    if (!at_end() && tokens_[pos_].kind == TokenKind::Operator) return comparison(column, false);

    std::vector<std::string> values;
    // The list ends at "and", "or", a token that is not a word, or the end of input. Other
    // keywords are swallowed as values, "not" among them.
    while (is_word() && !is_keyword("and") && !is_keyword("or")) {
        std::string value = consume();
        // A leading backslash lets a reserved word be a value: `\and` does not compare equal to
        // "and", so the loop goes on, and the value stored is "and". One backslash is removed, so
        // `\\and` becomes `\and`.
        if (!value.empty() && value.front() == '\\') value.erase(0, 1);
        values.push_back(std::move(value));
    }
    if (values.empty()) return std::unexpected(syntax(next_span(), "selection column requires at least one value"));
    if (!splits_namespace_prefix(column)) return node::Values{column, std::move(values)};

    // "label:" and "auth:" (lower case only) move a value to the label or
    // author form of the column.
    std::vector<std::string> plain;
    std::vector<std::string> label;
    std::vector<std::string> auth;
    for (std::string& value : values) {
        if (value.starts_with("label:")) {
            label.push_back(value.substr(6));
        } else if (value.starts_with("auth:")) {
            auth.push_back(value.substr(5));
        } else {
            plain.push_back(std::move(value));
        }
    }
    // The lists become up to three membership nodes joined by Or in the order plain, label,
    // author. The values `A label:B auth:C` give Or(Or(plain A, label B), author C), and `label:B`
    // alone gives a single node without an Or.
    std::optional<Expr> tree;
    auto join = [&tree](Column c, std::vector<std::string>& list) {
        if (list.empty()) return;
        Expr node = node::Values{c, std::move(list)};
        tree = tree ? make_or(std::move(*tree), std::move(node)) : std::move(node);
    };
    join(column, plain);
    join(label_form(column), label);
    join(auth_form(column), auth);
    // The tree is set by now: there is at least one value, and each value went into one of the
    // three lists.
    return std::move(*tree);
}

// The current token must be a word, which parse_or checks before calling. There are three
// outcomes: an error, an empty optional with the cursor untouched so that primary_word can try the
// same word, or a form whose operand is still null.
std::expected<std::optional<GeometricExpr>, Diagnostic> Parser::parse_geometric() {
    const auto kind = geometric_from_name(tokens_[pos_].text);
    if (!kind) return std::nullopt;
    consume();
    // Room for four numbers, so parameter_count must not exceed 4 for any kind.
    std::array<float, 4> numbers{};
    const std::size_t count = parameter_count(*kind);
    for (std::size_t i = 0; i < count; ++i) {
        auto value = number();
        if (!value) return std::unexpected(std::move(value.error()));
        numbers[i] = *value;
    }
    if (*kind == GeometricKind::Within || *kind == GeometricKind::Beyond) {
        if (auto ok = require_keyword("of"); !ok) return std::unexpected(std::move(ok.error()));
    }
    return GeometricExpr(*kind, std::span<const float>(numbers.data(), count), nullptr);
}

// The order of the tests decides what a word means when several could claim it: fixed keywords
// first, then macros, then columns, and a bare number last. A new macro or column that shares its
// name with a keyword tested above would not be reached.
Parser::Result Parser::primary_word() {
    std::string word = consume();
    if (equals_ascii_folded(word, "all")) return node::All{};
    if (equals_ascii_folded(word, "none")) return node::Nothing{};
    if (equals_ascii_folded(word, "group")) {
        auto name = required_value("group name expected");
        if (!name) return std::unexpected(std::move(name.error()));
        return node::Reference{std::move(*name)};
    }
    // The emptiness test guards front(), which is undefined on an empty string.
    if (!word.empty() && word.front() == '$') {
        if (!is_query_name(std::string_view(word).substr(1))) {
            return std::unexpected(syntax(previous_, "a named query reference is `$` followed by a name"));
        }
        word.erase(0, 1);
        // The `$` is dropped, so `$site` and `group site` build the same node.
        return node::Reference{std::move(word)};
    }
    if (equals_ascii_folded(word, "atom")) return atom_selector();
    if (equals_ascii_folded(word, "smarts")) {
        auto pattern = required_value("SMARTS pattern expected");
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        auto compiled = parse_smarts(*pattern);
        if (!compiled) {
            // previous_ spans the pattern word as a whole, so the position inside the pattern is
            // given in the text.
            const std::string at = std::to_string(compiled.error().offset);
            const std::string& reason = compiled.error().message;
            // The keyword is known; the pattern is what is wrong, and the
            // message and remedy say so rather than the code's spelling hint.
            return std::unexpected(
                coded(4004, "smarts", "SMARTS error at byte " + at + ": " + reason, previous_)
                    .with_message("the SMARTS pattern does not parse: " + reason + " at byte " + at + " of the pattern")
                    .with_context(core::kRemedyLabel,
                                  "correct the pattern; the docstring of Structure.select lists the SMARTS "
                                  "supported"));
        }
        return node::Smarts{std::move(*compiled), std::move(*pattern)};
    }
    if (equals_ascii_folded(word, "chirality")) {
        auto value = required_value("chirality expected");
        if (!value) return std::unexpected(std::move(value.error()));
        return node::Chirality{std::move(*value)};
    }
    if (equals_ascii_folded(word, "prop")) return property();
    if (auto macro = macro_from_name(word)) return node::Macro{*macro};
    if (auto column = column_from_name(word)) return column_rest(*column);
    if (auto value = read_f64(word)) return flipped_comparison(*value, false);
    return std::unexpected(coded(4004, "keyword", word, previous_));
}

// Works without recursion: the inner loop pushes frames until it has an operand, and the second
// loop folds that operand into the frames until "and" or "or" asks for another. Tokens that cannot
// continue the expression are left in place, so `all )` returns the node for `all` with the cursor
// on ")". The caller has to check at_end.
std::expected<Expr, Diagnostic> Parser::parse_or() {
    std::vector<Frame> frames;
    // The bottom frame is a group without parenthesis. It is never popped, so frames.back() is
    // valid throughout.
    frames.push_back(Frame::open(false));
    for (;;) {
        // Read one not-expression: prefix operators, then a primary (or an
        // opening parenthesis, which starts a new or-expression).
        std::optional<Expr> operand;
        // False after a modifier, where "not" and "global" are no longer operators. `byres not
        // all` therefore builds no Not, whereas `byres (not all)` does, because the parenthesis
        // sets the flag again.
        bool not_position = true;
        while (!operand) {
            if (not_position && is_keyword("not")) {
                consume();
                frames.push_back(prefix_frame(node::Not{}));
                continue;
            }
            if (not_position && is_keyword("global")) {
                consume();
                frames.push_back(prefix_frame(node::Global{}));
                continue;
            }
            if (is_keyword("same")) {
                consume();
                if (!is_word()) return std::unexpected(syntax(next_span(), "same relation expected"));
                const std::string relation = consume();
                const auto key = same_key_from_name(relation);
                if (!key) return std::unexpected(coded(4004, "same key", relation, previous_));
                if (auto ok = require_keyword("as"); !ok) return std::unexpected(std::move(ok.error()));
                frames.push_back(prefix_frame(node::Same{*key, nullptr}));
                not_position = false;
                continue;
            }
            if (is_keyword("bonded")) {
                consume();
                std::uint32_t count = 1;
                if (is_word()) {
                    // The word is examined before it is consumed, so one that is not a count stays
                    // in place as the start of the operand. A number here is taken as the count
                    // even if an operator follows: in `bonded 3 < mass` the 3 is the count, and
                    // "<" then fails as an operand.
                    if (auto n = read_u32(tokens_[pos_].text)) {
                        consume();
                        count = *n;
                    }
                }
                frames.push_back(prefix_frame(node::Bonded{count, nullptr}));
                not_position = false;
                continue;
            }
            if (is_keyword("byres")) {
                consume();
                frames.push_back(prefix_frame(node::ByResidue{}));
                not_position = false;
                continue;
            }
            if (is_word()) {
                auto shape = parse_geometric();
                if (!shape) return std::unexpected(std::move(shape.error()));
                // A point form takes no operand and is complete as it stands. The other forms wait
                // on the stack like any prefix operator.
                if (*shape && (*shape)->kind == GeometricKind::Point) {
                    operand = Expr(std::move(**shape));
                    break;
                }
                if (*shape) {
                    frames.push_back(prefix_frame(std::move(**shape)));
                    not_position = false;
                    continue;
                }
                auto primary = primary_word();
                if (!primary) return std::unexpected(std::move(primary.error()));
                operand = std::move(*primary);
                break;
            }
            if (!at_end() && tokens_[pos_].kind == TokenKind::Open) {
                consume();
                frames.push_back(Frame::open(true));
                not_position = true;
                continue;
            }
            // Reached at the end of input, as after a trailing "and", and on a stray operator or
            // ")", so `()` is an error too.
            return std::unexpected(syntax(next_span(), "selection expression expected"));
        }

        // Complete the operand upwards: wrap it in the pending prefixes, add
        // it to the and-chain, then see whether the chain goes on.
        Expr done = std::move(*operand);
        for (;;) {
            // The innermost prefix is on top and wraps first: `not byres all` gives
            // ByResidue(all), then Not around that. The loop stops at the nearest group, so a
            // prefix covers one operand and not the chain after it.
            while (!frames.back().group) {
                Frame& f = frames.back();
                *f.slot = box(std::move(done));
                done = std::move(*f.node);
                frames.pop_back();
            }
            Frame& g = frames.back();
            g.and_chain = g.and_chain ? make_and(std::move(*g.and_chain), std::move(done)) : std::move(done);
            // With "and" next, the chain stays in the frame and the outer loop reads another
            // operand. In `all or none and all` this yields Or(all, And(none, all)).
            if (is_keyword("and")) {
                consume();
                break;
            }
            g.or_chain =
                g.or_chain ? make_or(std::move(*g.or_chain), std::move(*g.and_chain)) : std::move(*g.and_chain);
            // An optional that was moved from still holds a value. Without the reset the next
            // operand would be joined by And to an emptied expression.
            g.and_chain.reset();
            if (is_keyword("or")) {
                consume();
                break;
            }
            if (!g.parenthesised) return std::move(*g.or_chain);
            if (at_end() || tokens_[pos_].kind != TokenKind::Close) {
                return std::unexpected(syntax(next_span(), "selection is missing a closing parenthesis"));
            }
            consume();
            // The finished parenthesis becomes an operand of the frame below, and the loop runs
            // again, so a "not" in front of it is applied next. The chain has to be moved out
            // before pop_back destroys the frame that holds it.
            done = std::move(*g.or_chain);
            frames.pop_back();
        }
    }
}

}  // namespace korvalin::query
