/*
 * Builds a one-column query directly as a tree, together with source text that spells the same
 * selection. The tree takes the raw value while the text takes an escaped one, so quotes or
 * control characters in a value can't end the quoted string early. For example, the chain builder
 * with value A gives the text chain "A".
 */
#include "query/api/column_builder.hpp"

#include "query/language/utf8.hpp"

namespace korvalin::query {
namespace {

// Control characters and the line and paragraph separators print escaped.
bool printable(char32_t cp) noexcept {
    // The second range covers DEL and the control characters 0x80 to 0x9F.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    return cp != 0x2028 && cp != 0x2029;
}

void write_escaped(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const CodePoint unit = decode_utf8(value, i);
        const char32_t cp = unit.value;
        const std::size_t length = unit.length;
        if (!unit.valid) {
            // An undecodable byte is copied as it stands, not escaped.
            out += value[i];
        } else if (cp == '\\' || cp == '"') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == 0) {
            out += "\\0";
        } else if (!printable(cp)) {
            out += "\\u{";
            bool started = false;
            for (int shift = 20; shift >= 0; shift -= 4) {
                const unsigned digit = (cp >> shift) & 0xF;
                if (digit != 0 || started || shift == 0) {
                    out += kHex[digit];
                    started = true;
                }
            }
            out += '}';
        } else {
            out.append(value.substr(i, length));
        }
        i += length;
    }
    out += '"';
}

}  // namespace

std::pair<Expr, std::string> ColumnBuilder::eq(std::string_view value) const {
    std::string text(name);
    text += ' ';
    write_escaped(text, value);
    return {Expr(node::Values{column, {std::string(value)}}), std::move(text)};
}

Query ColumnBuilder::query(std::string_view value) const {
    auto [tree, text] = eq(value);
    return Query(std::move(text), std::move(tree), {});
}

}  // namespace korvalin::query
