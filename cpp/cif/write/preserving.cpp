/*
 * Writes a parsed CIF document back as text, keeping each value's quote style where the text
 * allows it. write_preserving goes through blocks and categories in order and checks every text of
 * a category through RenderedValue::faithful before rendering it with append_to. Both rely on
 * text_form, so the check judges the same form that is later written. The result is built in one
 * string, and a failure returns the error in place of the text.
 */
#include "cif/write/preserving.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "cif/write/quoting.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::cif::write {
namespace {

// The line end belongs to the delimiter, since a semicolon opens or closes a text field only at
// the start of a line.
constexpr std::string_view kTextField = "\n;";
constexpr std::size_t kTagPadding = 30;

// True when `text` between two `q` reads back whole: no q inside is followed
// by white space (that q would close the value early).
bool fits_between(std::string_view text, char q) noexcept {
    // With a single quote as q, 5'-end fits because a hyphen follows the quote, while dogs' tail
    // does not because a blank does. A q as the last character passes, as no white space follows
    // it inside the text.
    for (std::size_t i = text.find(q); i != std::string_view::npos; i = text.find(q, i + 1)) {
        if (i + 1 < text.size() && is_cif_whitespace(static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
    }
    return true;
}

struct TextForm {
    QuotedForm form;
    bool faithful = true;
};

// Tries the requested quote style first. Single and double quotes that do not fit fall through to
// the form quoted_form picks, as bare values do; a text field keeps its form and only reports
// whether it is faithful.
TextForm text_form(std::string_view text, QuoteStyle quote) noexcept {
    switch (quote) {
        case QuoteStyle::Single:
            if (fits_between(text, '\'')) return {{"'", text, "'"}, true};
            break;
        case QuoteStyle::Double:
            if (fits_between(text, '"')) return {{"\"", text, "\""}, true};
            break;
        case QuoteStyle::TextField: {
            const bool drops_start = !text.empty() && (text.front() == '\n' || text.front() == '\r');
            // A line end followed by a semicolon inside the text would close the field early: a,
            // line end, ;b would read back as just a.
            return {{kTextField, text, kTextField}, !drops_start && text.find(kTextField) == std::string_view::npos};
        }
        case QuoteStyle::Bare: break;
    }
    QuotedForm form = quoted_form(text);
    if (form.open.empty() && CifValueRef::parse(text, QuoteStyle::Bare).kind() != ValueKind::Text) {
        // A bare "12" would read back as a number.
        form = {"'", text, "'"};
    }
    return {form, has_faithful_form(text)};
}

void append_integer(std::string& out, std::int64_t v) {
    std::array<char, 24> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    out.append(buf.data(), r.ptr);
}

void append_tag(std::string& out, const std::string& category, const std::string& item) {
    out += '_';
    out += category;
    out += '.';
    out += item;
}

}  // namespace

std::string_view PreservingWriteError::message() const noexcept {
    return "text value cannot be written so that it reads back unchanged";
}

core::Diagnostic PreservingWriteError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(4105))
        .with_message(message())
        .with_category(category)
        .with_field(item)
        .with_row(row)
        .with_context("block", block)
        .with_context("reason", "a text field cannot start with a line end or hold a line starting with \";\"");
}

// Values that are not text have no quoting to get wrong, so they count as faithful.
bool RenderedValue::faithful() const noexcept {
    auto text = value.text();
    return !text || text_form(*text, quote).faithful;
}

// The kind picks the accessor, so each dereferenced optional is the one that kind fills. The quote
// style matters for text alone.
void RenderedValue::append_to(std::string& out) const {
    switch (value.kind()) {
        case ValueKind::Inapplicable: out += '.'; return;
        case ValueKind::Unknown: out += '?'; return;
        case ValueKind::Integer: append_integer(out, *value.integer()); return;
        case ValueKind::Float: core::append_float(out, *value.floating()); return;
        case ValueKind::Text: {
            const QuotedForm form = text_form(*value.text(), quote).form;
            out.append(form.open).append(form.value).append(form.close);
            return;
        }
    }
}

std::expected<std::string, PreservingWriteError> write_preserving(const Document& document) {
    std::string out;
    for (const DataBlock& block : document.blocks) {
        out += "data_";
        out += block.name();
        out += '\n';
        for (const Category& category : block.categories()) {
            const std::size_t rows = category.row_count();
            if (rows == 0) continue;  // no CIF form holds a category without values
            // Every text is checked before the category's first byte is written.
            for (std::size_t c = 0; c < category.column_count(); ++c) {
                const Column& column = category.column_at(c);
                // Runs over the column's own length, which may be less than the category's row
                // count; the missing cells hold no text to check.
                for (std::size_t r = 0; r < column.size(); ++r) {
                    if (!RenderedValue{column.values[r], column.quote(r)}.faithful()) {
                        return std::unexpected(
                            PreservingWriteError{block.name(), category.name(), category.item_name(c), r});
                    }
                }
            }
            // A single row is written as tag and value pairs, two or more as a loop.
            if (rows == 1) {
                for (std::size_t c = 0; c < category.column_count(); ++c) {
                    const Column& column = category.column_at(c);
                    if (column.size() == 0) continue;
                    const std::string& item = category.item_name(c);
                    append_tag(out, category.name(), item);
                    // Padding counts the item name alone, which still lines up the values because
                    // the category prefix is the same on each line. A name of 10 characters gets
                    // 20 blanks plus the separator; one of 30 or more gets only the separator.
                    if (item.size() < kTagPadding) out.append(kTagPadding - item.size(), ' ');
                    out += ' ';
                    RenderedValue{column.values[0], column.quote(0)}.append_to(out);
                    out += '\n';
                }
            } else {
                out += "loop_\n";
                for (std::size_t c = 0; c < category.column_count(); ++c) {
                    append_tag(out, category.name(), category.item_name(c));
                    out += '\n';
                }
                for (std::size_t r = 0; r < rows; ++r) {
                    for (std::size_t c = 0; c < category.column_count(); ++c) {
                        if (c != 0) out += ' ';
                        const Column& column = category.column_at(c);
                        // Loop values are assigned to tags by position, so a short column is
                        // filled with ? to keep later cells under their own tags. With 3 rows and
                        // a column of 2 values, the third row gets the marker.
                        if (r < column.size()) {
                            RenderedValue{column.values[r], column.quote(r)}.append_to(out);
                        } else {
                            out += '?';
                        }
                    }
                    out += '\n';
                }
            }
            out += "#\n";
        }
    }
    return out;
}

}  // namespace korvalin::cif::write
