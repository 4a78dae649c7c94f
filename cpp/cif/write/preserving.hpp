#pragma once
// Writes a parsed CIF document back as CIF text, keeping its blocks,
// categories and items in their stored order, each value with its stored
// kind, and for text values the quoting they were read with.

#include <cstdint>
#include <expected>
#include <string>

#include "cif/document/document.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::cif::write {

// A text value that no CIF form would read back unchanged: one that must be
// written as a text field but starts with a line end (the reader drops those)
// or holds a line starting with ";" (it would close the field early).
struct PreservingWriteError {
    std::string block;
    std::string category;
    std::string item;
    std::uint64_t row = 0;

    // "text value cannot be written so that it reads back unchanged"
    std::string_view message() const noexcept;
    // E4105 with the message, the category, item and row, and the context
    // items "block" and "reason".
    core::Diagnostic to_diagnostic() const;
};

// One value with the quote style it was read with, in its written form:
//   inapplicable "."; unknown "?"; integers in decimal; floats in the
//   shortest positional text that reads back to the same double;
//   texts between single quotes (style Single), double quotes (Double), as a
//   text field (TextField), or as the common quoting rule chooses (Bare).
// A text whose stored quotes cannot hold it (a quote character followed by
// white space) falls back to the common rule; a bare text that would read
// back as a number is put in quotes.
struct RenderedValue {
    const CifValue& value;
    QuoteStyle quote = QuoteStyle::Bare;

    // False when the written form would not read back as this value.
    bool faithful() const noexcept;
    void append_to(std::string& out) const;
};

// The whole document as CIF text. A category with one row is written as
// tag-value lines (item names padded to 30 characters), any other as a loop;
// each category ends with a "#" line. In a loop, the cells a shorter column
// lacks are written as "?". A category without any value is left out.
std::expected<std::string, PreservingWriteError> write_preserving(const Document& document);

}  // namespace korvalin::cif::write
