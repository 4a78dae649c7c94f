/*
 * Reads whole table texts and their element, charge and spin fields; a field reader returns either
 * the value or an error made from the row it was given.
 */
#include "chem/radii/table_rows.hpp"

namespace korvalin::chem {

std::expected<TableIdentity, TableTextError> read_rows(std::string_view label, std::string_view bytes,
                                                       TableLines& rows) {
    // The bytes are checked before any line is read, so `rows` receives nothing from a text that
    // fails here.
    const std::expected<std::string_view, TableTextError> text = text_of(label, bytes);
    if (!text) return std::unexpected(text.error());
    return read_table(*text, label, rows);
}

std::expected<core::Element, TableTextError> read_element(const Row& row, std::string_view text) {
    if (const std::optional<core::Element> element = core::Element::from_symbol(text)) return *element;
    return std::unexpected(row.error(concat({"`", text, "` is not an element symbol"})));
}

std::string_view spin_word(Spin spin) noexcept {
    switch (spin) {
        case Spin::High: return "HS";
        case Spin::Low: return "LS";
        case Spin::None: break;
    }
    // A value outside the enumeration also ends here.
    return "-";
}

std::expected<std::int8_t, TableTextError> read_charge(const Row& row, std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int magnitude = 0;
    // An empty field or a bare sign leaves no digits, and the loop alone would not notice.
    bool valid = !digits.empty();
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Stopping above 128 keeps long digit strings from overflowing the int; 128 itself must
        // pass for "-128".
        if (magnitude > 128) {
            valid = false;
            break;
        }
    }
    const int value = negative ? -magnitude : magnitude;
    // The sign settles the edge: "-128" fits, while "+128" gives 128 and fails.
    if (!valid || value > 127) return std::unexpected(row.error(concat({"`", text, "` is not a charge"})));
    return static_cast<std::int8_t>(value);
}

std::expected<Spin, TableTextError> read_spin(const Row& row, std::string_view text) {
    if (text == "-") return Spin::None;
    if (text == "HS") return Spin::High;
    if (text == "LS") return Spin::Low;
    return std::unexpected(row.error(concat({"spin `", text, "` must be `-`, `HS` or `LS`"})));
}

}  // namespace korvalin::chem
