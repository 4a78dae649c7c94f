/*
 * Does the parser work that needs no sink type: cuts tags in two and turns lexer errors and
 * refused bytes into findings, the latter before `parse_with` reads any token.
 */
#include "cif/syntax/parser.hpp"

#include "core/span/text_fault.hpp"

namespace korvalin::cif {

std::pair<std::string_view, std::string_view> split_tag(std::string_view tag) noexcept {
    if (!tag.empty() && tag.front() == '_') tag.remove_prefix(1);
    const std::size_t dot = tag.find('.');
    if (dot == std::string_view::npos) return {tag, tag};
    // Later dots stay in the item: "_a.b.c" gives "a" and "b.c". Both parts are views into the
    // caller's text.
    return {tag.substr(0, dot), tag.substr(dot + 1)};
}

core::Diagnostic lex_finding(const LexError& error) {
    // A lexer error has no end offset, so the span is empty, starting and ending at `error.start`.
    const core::ByteSpan span{core::Position{error.start, error.line, error.column}, error.start};
    switch (error.kind) {
        case LexErrorKind::UnterminatedQuote: return core::Diagnostic(core::Code::error(1101)).at(span);
        case LexErrorKind::UnterminatedTextField: return core::Diagnostic(core::Code::error(1102)).at(span);
        // Leaves the switch for the return below, which ignores the error's own position.
        case LexErrorKind::InvalidText: break;
    }
    return core::Diagnostic(core::Code::error(1201))
        .with_message("input is not valid text")
        .at(core::ByteSpan{core::Position{0, 1, 1}, 0});
}

std::optional<core::Diagnostic> text_finding(std::string_view bytes) {
    switch (core::find_text_fault(bytes)) {
        case core::TextFault::None: return std::nullopt;
        case core::TextFault::InvalidUtf8: return lex_finding(LexError::invalid_text());
        case core::TextFault::Nul: return core::nul_byte_finding(bytes);
    }
    return std::nullopt;
}

}  // namespace korvalin::cif
