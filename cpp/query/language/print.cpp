/*
 * Turns a syntax tree into its canonical text. write_expr walks the tree with its own stack of
 * steps rather than by recursion, so depth costs heap memory and not call stack. Each step is
 * either a node, which a visitor prints, or a piece of text due after an operand. Values and
 * quoted strings go through helpers that add the escapes which the lexer and parser take off
 * again, so a change to quoting here has to match the reading side.
 */
#include "query/language/print.hpp"

#include <vector>

#include "core/util/float_format.hpp"

namespace korvalin::query {
namespace {

// A value prints in double quotes when the lexer would cut it or read part
// of it as an operator, a parenthesis, a quote or an escape.
bool needs_quotes(std::string_view value) noexcept {
    // Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
    // match no case and ask for no quotes.
    for (char c : value) {
        switch (c) {
            case '\t':
            case '\n':
            case '\f':
            case '\r':
            case ' ':
            case '!':
            case '"':
            case '\'':
            case '(':
            case ')':
            case '<':
            case '=':
            case '>':
            case '\\': return true;
            default: break;
        }
    }
    return false;
}

// Writes the separating space itself, so a list of values needs no other separator. The tests run
// in order: empty, then the operator words, then the characters that need quotes, then plain.
void write_value(std::string& out, std::string_view value) {
    out += ' ';
    // Without the quotes an empty value would leave just a space and vanish from the list when
    // read back.
    if (value.empty()) {
        out += "\"\"";
    } else if (equals_ascii_folded(value, "and") || equals_ascii_folded(value, "or")) {
        // The backslash keeps the word from being read as an operator, and the parser strips it
        // again. Letter case is kept: AND prints as \AND.
        out += '\\';
        out += value;
    } else if (needs_quotes(value)) {
        out += '"';
        // The parser strips one leading backslash from a value; put it back.
        if (value.front() == '\\') out += "\\\\";
        // For the value \a the line above has written two backslashes and this call writes two
        // more before the a, four in all. Unescaping halves them to two and the parser strips one,
        // which leaves \a.
        escape_into(out, value);
        out += '"';
    } else {
        out += value;
    }
}

void write_quoted(std::string& out, std::string_view text) {
    out += '"';
    escape_into(out, text);
    out += '"';
}

// One step of the printer: a node to print, or (node null) a text to append.
struct Step {
    const Expr* node;
    // Views string literals in write_expr, so it stays valid however long the step waits on the
    // stack.
    std::string_view text;
};

}  // namespace

void escape_into(std::string& out, std::string_view text) {
    for (char c : text) {
        // The backslash has to be escaped as well as the quote, or a text ending in one would
        // escape the closing quote.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

void write_expr(std::string& out, const Expr& tree) {
    std::vector<Step> stack{{&tree, {}}};
    // Pushes the operand and the text after it, so that the operand prints
    // first (the stack is last in, first out).
    auto then = [&stack](const ExprPtr& operand, std::string_view after) {
        // The text is pushed even when the operand is null, so parentheses stay balanced: a not
        // without an operand prints as "not ()".
        stack.push_back({nullptr, after});
        if (operand) stack.push_back({operand.get(), {}});
    };
    while (!stack.empty()) {
        // Copied, not referenced: pop_back ends the element's life, and the pushes made while
        // visiting may move the stack's storage.
        const Step step = stack.back();
        stack.pop_back();
        if (!step.node) {
            out += step.text;
            continue;
        }
        // The branches have no final else, so a node type without a branch of its own compiles and
        // prints nothing. Add a branch here with each new node type.
        std::visit(
            [&](const auto& n) {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, node::All>) {
                    out += "all";
                } else if constexpr (std::is_same_v<T, node::Nothing>) {
                    out += "none";
                } else if constexpr (std::is_same_v<T, node::And> || std::is_same_v<T, node::Or>) {
                    out += '(';
                    // The right operand is pushed before the left because the last push prints
                    // first. The steps then pop as left, ") and (", right, ")", which gives
                    // "(protein) and (water)" for those two macros.
                    then(n.right, ")");
                    then(n.left, std::is_same_v<T, node::And> ? ") and (" : ") or (");
                } else if constexpr (std::is_same_v<T, node::Not>) {
                    out += "not (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, node::Global>) {
                    out += "global (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, node::ByResidue>) {
                    out += "byres (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, node::Same>) {
                    out += "same ";
                    out += same_key_keyword(n.key);
                    out += " as (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, node::Bonded>) {
                    out += "bonded ";
                    out += std::to_string(n.count);
                    out += " (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, GeometricExpr>) {
                    out += geometric_keyword(n.kind);
                    for (float v : n.values()) {
                        out += ' ';
                        core::append_float(out, v);
                    }
                    // The point form ends after its numbers. The return leaves the visitor, not
                    // write_expr, so the loop goes on with the steps still stacked.
                    if (n.kind == GeometricKind::Point) return;
                    out += (n.kind == GeometricKind::Within || n.kind == GeometricKind::Beyond) ? " of (" : " (";
                    then(n.operand, ")");
                } else if constexpr (std::is_same_v<T, node::Compare>) {
                    // The absolute form needs the "prop" keyword in front, as in "prop abs x < "
                    // and the number; a plain comparison starts with the column.
                    if (n.abs) out += "prop abs ";
                    out += column_keyword(n.column);
                    out += ' ';
                    out += compare_op_text(n.op);
                    out += ' ';
                    core::append_float(out, n.value);
                } else if constexpr (std::is_same_v<T, node::Values>) {
                    out += column_keyword(n.column);
                    for (const std::string& v : n.values) write_value(out, v);
                } else if constexpr (std::is_same_v<T, node::Reference>) {
                    // The short form holds just names that are plain identifiers: site_1 prints as
                    // $site_1, while "my site" has a space and prints as group "my site".
                    if (is_query_name(n.name)) {
                        out += '$';
                        out += n.name;
                    } else {
                        out += "group ";
                        write_quoted(out, n.name);
                    }
                } else if constexpr (std::is_same_v<T, node::Atom>) {
                    out += "atom ";
                    write_quoted(out, n.segment);
                    out += ' ';
                    out += std::to_string(n.residue);
                    out += ' ';
                    write_quoted(out, n.name);
                } else if constexpr (std::is_same_v<T, node::Macro>) {
                    out += macro_keyword(n.macro);
                } else if constexpr (std::is_same_v<T, node::Chirality>) {
                    out += "chirality ";
                    write_quoted(out, n.value);
                } else if constexpr (std::is_same_v<T, node::Smarts>) {
                    out += "smarts ";
                    write_quoted(out, n.source);
                }
            },
            step.node->node());
    }
}

// The added pair is unconditional: an and node, which has parentheses around each operand, comes
// out as "((a) and (b))".
void group(std::string& out, const Expr& tree) {
    out += '(';
    write_expr(out, tree);
    out += ')';
}

std::string to_text(const Expr& tree) {
    std::string out;
    write_expr(out, tree);
    return out;
}

}  // namespace korvalin::query
