#pragma once
// A small, non-validating XML pull reader for PDBML.
//
// It reads the document as it is and nothing else: a document type
// declaration (with any internal subset) is skipped unread, so entity
// declarations are never processed, nothing is fetched from disk or the
// network, and no entity is ever expanded. Only the five predefined entities
// and character references are decoded in attribute values; in text, every
// reference arrives as its own event for the caller to resolve.
//
// Events: start tag, empty-element tag, end tag (checked against the open
// start tag), text (untrimmed, unchecked bytes), CDATA section, reference,
// and the skipped forms (comment, declaration, processing instruction,
// document type). A leading UTF-8 byte-order mark is skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::cif::pdbml {

// A failure: its message (which may quote names of the input as they are
// written) and the byte of the input where the markup or reference it was
// found in starts (for decode_attribute, the byte of the raw value).
struct XmlError {
    std::string message;
    std::uint64_t offset = 0;
};

struct XmlAttribute {
    std::string_view name;       // qualified name as written
    std::string_view raw_value;  // between the quotes, undecoded
};

enum class XmlEventKind : std::uint8_t {
    Start,
    Empty,
    End,
    Text,
    CData,
    Reference,  // text = the name between "&" and ";"
    Comment,
    Declaration,
    ProcessingInstruction,
    DocType,
    Eof,
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Eof;
    std::uint64_t offset = 0;  // where the event starts in the input
    std::string_view name;     // qualified name of a start, empty or end tag
    std::string_view text;     // text, CDATA content or reference name
    std::vector<XmlAttribute> attributes;
};

// The part of a qualified name after its last colon.
std::string_view local_name(std::string_view qualified) noexcept;

// The character a reference stands for (the name between "&" and ";"):
// the five predefined entities, "#x" then hexadecimal digits, or "#" then
// decimal digits (an optional "+" before the digits; the number must fit 32
// bits and be a Unicode scalar value). Nothing for anything else.
std::optional<char32_t> resolve_reference(std::string_view name) noexcept;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The attribute value with references decoded and white space normalised
// (tab, line feed, carriage return and CR LF each become one space).
std::expected<std::string, XmlError> decode_attribute(std::string_view raw);

class XmlReader {
public:
    explicit XmlReader(std::string_view bytes) noexcept;

    // The next event; Eof at the end (again on every later call). Open
    // elements left at the end are not an error.
    std::expected<void, XmlError> next(XmlEvent& event);

private:
    std::expected<void, XmlError> read_markup(XmlEvent& event);
    std::expected<void, XmlError> read_tag(XmlEvent& event);
    std::expected<void, XmlError> read_end_tag(XmlEvent& event);
    std::expected<void, XmlError> skip_doctype();
    XmlError fail(std::string message) const { return XmlError{std::move(message), pos_}; }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
};

}  // namespace korvalin::cif::pdbml
