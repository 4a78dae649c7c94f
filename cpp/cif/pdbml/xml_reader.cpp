/*
 * Turns XML bytes into events with one position that only moves forward. Names, texts and raw
 * attribute values are views into the input, so the input has to outlive them. `next` tells text,
 * references and markup apart and passes markup on to the tag, end-tag and skipping steps. Each
 * step moves the position only once its construct is complete, so a failure carries the start of
 * that construct and a repeated call fails the same way. Start tags go on a stack that end tags
 * are checked against.
 */
#include "cif/pdbml/xml_reader.hpp"

#include <charconv>

namespace korvalin::cif::pdbml {

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_byte(char c) noexcept {
    return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' && c != '&';
}

// Reads an unsigned 32-bit number in `base`: an optional "+", then at least
// one digit, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) noexcept {
    // from_chars would stop at a plus, so one is removed: "+65" reads as 65, while "++65" fails.
    // The check of `end` below refuses a tail, as in "12z".
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view local_name(std::string_view qualified) noexcept {
    const std::size_t colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::optional<char32_t> resolve_reference(std::string_view name) noexcept {
    if (name == "lt") return U'<';
    if (name == "gt") return U'>';
    if (name == "amp") return U'&';
    if (name == "apos") return U'\'';
    if (name == "quot") return U'"';
    if (name.empty() || name.front() != '#') return std::nullopt;
    name.remove_prefix(1);
    std::optional<std::uint32_t> code;
    // Only a lower-case "x" selects hexadecimal: "#x41" and "#65" both give 65, the letter A,
    // while "#X41" goes to the decimal branch and is refused.
    if (!name.empty() && name.front() == 'x') {
        name.remove_prefix(1);
        // from_chars accepts no "0x" prefix and no sign of its own.
        code = parse_u32(name, 16);
    } else {
        code = parse_u32(name, 10);
    }
    // Surrogates and numbers above the Unicode range stop here, because `append_utf8` would encode
    // them without complaint into bytes that are not valid UTF-8.
    if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*code);
}

// The branch follows from how many bytes the value needs; each byte after the first carries six
// bits. U+20AC takes the three-byte branch and gives E2 82 AC. The range is not checked here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::expected<std::string, XmlError> decode_attribute(std::string_view raw) {
    std::string out;
    // Enough for the whole result: a reference is longer than the UTF-8 bytes it stands for, and
    // the other cases write at most one byte per byte read.
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '&') {
            const std::size_t semi = raw.find(';', i + 1);
            if (semi == std::string_view::npos) {
                return std::unexpected(XmlError{"unterminated reference in an attribute value", i});
            }
            const std::string_view name = raw.substr(i + 1, semi - i - 1);
            auto resolved = resolve_reference(name);
            if (!resolved) {
                return std::unexpected(
                    XmlError{"unknown reference &" + std::string(name) + "; in an attribute value", i});
            }
            // The decoded character goes straight to the output and is not looked at again:
            // "&amp;lt;" becomes "&lt;", and "&#10;" stays a line feed where a literal one becomes
            // a space.
            append_utf8(out, *resolved);
            i = semi;
        } else if (c == '<') {
            return std::unexpected(XmlError{"'<' in an attribute value", i});
        } else if (c == '\r') {
            out.push_back(' ');
            // Takes the line feed of a CR LF pair along, otherwise the pair would give two spaces.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\n' || c == '\t') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

XmlReader::XmlReader(std::string_view bytes) noexcept : text_(bytes) {
    // Only the position moves, so offsets still count from the first byte of the input, the mark
    // included.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::expected<void, XmlError> XmlReader::next(XmlEvent& event) {
    event.attributes.clear();
    event.name = {};
    event.text = {};
    event.offset = pos_;
    if (pos_ >= text_.size()) {
        event.kind = XmlEventKind::Eof;
        return {};
    }
    const char c = text_[pos_];
    if (c == '<') return read_markup(event);
    if (c == '&') {
        const std::size_t semi = text_.find(';', pos_ + 1);
        if (semi == std::string_view::npos) return std::unexpected(fail("unterminated reference"));
        event.kind = XmlEventKind::Reference;
        event.text = text_.substr(pos_ + 1, semi - pos_ - 1);
        pos_ = semi + 1;
        return {};
    }
    // The byte at the position is neither of the two, so the run holds at least one byte and
    // reading advances. "a&lt;b" arrives as three events: text, reference, text.
    std::size_t end = text_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = text_.size();
    event.kind = XmlEventKind::Text;
    event.text = text_.substr(pos_, end - pos_);
    pos_ = end;
    return {};
}

std::expected<void, XmlError> XmlReader::read_markup(XmlEvent& event) {
    const std::string_view rest = text_.substr(pos_);
    // The search starts behind the opening mark, so the dashes of "<!-->" cannot close the comment
    // they open.
    auto skip_to = [&](std::string_view terminator, XmlEventKind kind, std::size_t open_len,
                       const char* what) -> std::expected<void, XmlError> {
        const std::size_t end = text_.find(terminator, pos_ + open_len);
        if (end == std::string_view::npos) return std::unexpected(fail(std::string("unterminated ") + what));
        event.kind = kind;
        event.text = text_.substr(pos_ + open_len, end - pos_ - open_len);
        pos_ = end + terminator.size();
        return {};
    };
    if (rest.starts_with("<!--")) return skip_to("-->", XmlEventKind::Comment, 4, "comment");
    if (rest.starts_with("<![CDATA[")) return skip_to("]]>", XmlEventKind::CData, 9, "CDATA section");
    // Tested before the general "<!" form, which would end at the first ">" and so inside an
    // internal subset that has declarations of its own.
    if (rest.starts_with("<!DOCTYPE")) {
        event.kind = XmlEventKind::DocType;
        return skip_doctype();
    }
    if (rest.starts_with("<!")) return skip_to(">", XmlEventKind::Declaration, 2, "declaration");
    if (rest.starts_with("<?")) {
        auto done = skip_to("?>", XmlEventKind::ProcessingInstruction, 2, "processing instruction");
        // The text is set only on success, hence the test of `done` first. "xml-stylesheet" fails
        // both comparisons and stays a processing instruction.
        if (done && (event.text.starts_with("xml ") || event.text == "xml")) event.kind = XmlEventKind::Declaration;
        return done;
    }
    if (rest.starts_with("</")) return read_end_tag(event);
    return read_tag(event);
}

std::expected<void, XmlError> XmlReader::skip_doctype() {
    // Skips to the closing ">", passing over an internal subset in brackets,
    // quoted literals and comments; nothing inside is interpreted.
    std::size_t i = pos_ + 9;
    // Counts open brackets: the ">" of an entity declaration inside the subset is met at depth 1
    // and passed over, the one after the closing bracket is met at depth 0 and ends the skip.
    int depth = 0;
    while (i < text_.size()) {
        const char c = text_[i];
        // A literal is jumped over whole, because a bracket or ">" within it is not structure;
        // comments are jumped over below so that an apostrophe in one opens no literal.
        if (c == '"' || c == '\'') {
            const std::size_t close = text_.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;
            continue;
        }
        if (text_.substr(i).starts_with("<!--")) {
            const std::size_t close = text_.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        if (c == '[') ++depth;
        // A stray "]" must not take the depth below zero, or the closing ">" would no longer be
        // met at zero.
        if (c == ']' && depth > 0) --depth;
        if (c == '>' && depth == 0) {
            pos_ = i + 1;
            return {};
        }
        ++i;
    }
    return std::unexpected(fail("unterminated document type declaration"));
}

std::expected<void, XmlError> XmlReader::read_tag(XmlEvent& event) {
    std::size_t i = pos_ + 1;
    const std::size_t name_start = i;
    while (i < text_.size() && is_name_byte(text_[i])) ++i;
    if (i == name_start) return std::unexpected(fail("a tag without a name"));
    event.name = text_.substr(name_start, i - name_start);
    for (;;) {
        while (i < text_.size() && is_space(text_[i])) ++i;
        if (i >= text_.size()) return std::unexpected(fail("unexpected end of input inside a tag"));
        if (text_[i] == '>') {
            event.kind = XmlEventKind::Start;
            // Only this branch pushes; an empty-element tag leaves the stack alone, since no end
            // tag follows it.
            open_.push_back(event.name);
            pos_ = i + 1;
            return {};
        }
        if (text_[i] == '/') {
            if (i + 1 >= text_.size() || text_[i + 1] != '>') return std::unexpected(fail("'/' inside a tag"));
            event.kind = XmlEventKind::Empty;
            pos_ = i + 2;
            return {};
        }
        const std::size_t attr_start = i;
        while (i < text_.size() && is_name_byte(text_[i])) ++i;
        if (i == attr_start)
            return std::unexpected(fail("malformed attribute in tag <" + std::string(event.name) + ">"));
        const std::string_view attr_name = text_.substr(attr_start, i - attr_start);
        while (i < text_.size() && is_space(text_[i])) ++i;
        if (i >= text_.size() || text_[i] != '=') {
            return std::unexpected(fail("attribute " + std::string(attr_name) + " has no value"));
        }
        ++i;
        while (i < text_.size() && is_space(text_[i])) ++i;
        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) {
            return std::unexpected(fail("attribute " + std::string(attr_name) + " has an unquoted value"));
        }
        const char quote = text_[i];
        const std::size_t close = text_.find(quote, i + 1);
        if (close == std::string_view::npos) return std::unexpected(fail("unterminated attribute value"));
        event.attributes.push_back(XmlAttribute{attr_name, text_.substr(i + 1, close - i - 1)});
        i = close + 1;
        // Refuses a="1"b="2". At the end of the input the test is passed over, and the top of the
        // loop reports the unfinished tag.
        if (i < text_.size() && !is_space(text_[i]) && text_[i] != '>' && text_[i] != '/') {
            return std::unexpected(fail("attributes must be separated by white space"));
        }
    }
}

std::expected<void, XmlError> XmlReader::read_end_tag(XmlEvent& event) {
    std::size_t i = pos_ + 2;
    const std::size_t name_start = i;
    while (i < text_.size() && is_name_byte(text_[i])) ++i;
    const std::string_view name = text_.substr(name_start, i - name_start);
    while (i < text_.size() && is_space(text_[i])) ++i;
    if (i >= text_.size() || text_[i] != '>') return std::unexpected(fail("malformed end tag"));
    // Checked before `back`, which needs a non-empty stack. An end tag with an empty name fails
    // here or at the comparison, as `read_tag` never pushes an empty name.
    if (open_.empty()) return std::unexpected(fail("end tag </" + std::string(name) + "> without a start tag"));
    // Compares qualified names byte for byte, prefix and case included: "b" does not close "x:b".
    if (open_.back() != name) {
        return std::unexpected(fail("end tag </" + std::string(name) + "> does not match the open tag <" +
                                    std::string(open_.back()) + ">"));
    }
    open_.pop_back();
    event.kind = XmlEventKind::End;
    event.name = name;
    pos_ = i + 1;
    return {};
}

}  // namespace korvalin::cif::pdbml
