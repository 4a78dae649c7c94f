/*
 * Carries an absent category, item or row through as null or an empty optional, so callers can ask
 * for a value without testing each step first. Texts, identifiers and integers asked for by
 * category find the column and hand it to the column form of the same reading; the 32-bit readings
 * narrow the 64-bit ones. Beside them stand two text helpers, for comparing without case and for
 * trimming.
 */
#include "cif/lower/readings.hpp"

#include <limits>

namespace korvalin::cif::lower {

const CifValue* value_at(const Category* category, std::string_view item, std::size_t row) noexcept {
    return category ? category->value(item, row) : nullptr;
}

std::optional<std::string_view> text_at(const Category* category, std::string_view item, std::size_t row) noexcept {
    return text_in(column_of(category, item), row);
}

std::optional<std::string_view> identifier_at(const Category* category, std::string_view item, std::size_t row,
                                              std::string& scratch) {
    return identifier_in(column_of(category, item), row, scratch);
}

std::optional<double> number_at(const Category* category, std::string_view item, std::size_t row) noexcept {
    const CifValue* v = value_at(category, item, row);
    return v ? v->as_float() : std::nullopt;
}

std::optional<std::int64_t> integer_at(const Category* category, std::string_view item, std::size_t row) noexcept {
    return integer_in(column_of(category, item), row);
}

namespace {

// Drops a number outside the 32-bit range instead of wrapping it: 2147483647 passes, 2147483648
// gives nothing, and the caller cannot tell that from an absent value.
std::optional<std::int32_t> narrowed(std::optional<std::int64_t> v) noexcept {
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

}  // namespace

std::optional<std::int32_t> int32_at(const Category* category, std::string_view item, std::size_t row) noexcept {
    return narrowed(integer_at(category, item, row));
}

std::optional<std::string_view> text_in(const Column* column, std::size_t row) noexcept {
    const CifValue* v = value_in(column, row);
    return v ? v->text() : std::nullopt;
}

// The result may point into `scratch`, so keep it only until the next reading with the same
// buffer; holding two identifiers at once takes two buffers or a copy.
std::optional<std::string_view> identifier_in(const Column* column, std::size_t row, std::string& scratch) {
    const CifValue* v = value_in(column, row);
    return v ? v->as_identifier(scratch) : std::nullopt;
}

std::optional<std::int64_t> integer_in(const Column* column, std::size_t row) noexcept {
    const CifValue* v = value_in(column, row);
    return v ? v->as_integer() : std::nullopt;
}

std::optional<std::int32_t> int32_in(const Column* column, std::size_t row) noexcept {
    return narrowed(integer_in(column, row));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    // Settling the lengths first keeps `b[i]` in range below. Only A to Z are folded; other bytes
    // must match exactly.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The result is a view into the same text, empty when that holds only blanks.
std::string_view trim_blanks(std::string_view text) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace korvalin::cif::lower
