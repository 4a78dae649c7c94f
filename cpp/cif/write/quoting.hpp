#pragma once
// The one rule by which every CIF text writer writes a text value: bare,
// between single quotes, between double quotes, or as a text field. The
// characters of the value are never changed; the rule only adds delimiters.

#include <string>
#include <string_view>

namespace korvalin::core {
class TextOutput;
}

namespace korvalin::cif::write {

// True when the value cannot stand bare: it is empty; holds a Unicode
// White_Space character; is "." or "?"; starts with one of # ' " $ ; [ ] _;
// or (ASCII case folded) is "loop_", "stop_", "global_" or starts with
// "data_" or "save_".
bool needs_quoting(std::string_view value) noexcept;

// The written form of a value as three pieces: the opening delimiter, the
// value itself and the closing delimiter. Written one after the other they
// make the value's CIF text. A text field opens with "\n;" and closes with
// "\n;", so the caller writes whatever separator comes next.
struct QuotedForm {
    std::string_view open;
    std::string_view value;
    std::string_view close;

    std::size_t size() const noexcept { return open.size() + value.size() + close.size(); }
};

// The choice, first match deciding: empty -> ''; holds a line feed, or both
// quote kinds -> text field; needs no quoting -> bare; holds a single quote ->
// double quotes; otherwise single quotes.
QuotedForm quoted_form(std::string_view value) noexcept;

// The written form as a new string.
std::string quote_text(std::string_view value);

// Appends the written form to `out`.
void append_quoted(std::string& out, std::string_view value);

// True when the written form reads back as exactly this text. False only for
// values written as a text field that hold a line starting with ";" (it would
// close the field early) or that start with a carriage return or line feed
// (the reader drops those at the top of a field).
bool has_faithful_form(std::string_view value) noexcept;

// A borrowed text shown in its written form.
struct Quoted {
    std::string_view text;

    QuotedForm form() const noexcept { return quoted_form(text); }
    void append_to(std::string& out) const { append_quoted(out, text); }
    std::string str() const { return quote_text(text); }
};

// Writes the written form in pieces (opening delimiter, value, closing
// delimiter). Nothing is written when the output already holds an error; the
// first failing piece leaves its error in the output and ends the write.
void write_quoted_to(core::TextOutput& out, std::string_view value);

}  // namespace korvalin::cif::write
