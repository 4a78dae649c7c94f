/*
 * Turns a borrowed diagnostic into multi-line text by appending to the caller's string. write_to
 * emits the header, hands over to write_where for the location, excerpt and labelled lines, then
 * closes with the help line; to_string runs write_to on a fresh string. With colour off the escape
 * sequences become empty views, so both modes go through the same appends.
 */
#include "core/diagnostic/render.hpp"

#include <algorithm>

#include "core/diagnostic/registry.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::core {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";

std::string_view severity_colour(Severity severity) {
    switch (severity) {
        case Severity::Info: return kBlue;
        case Severity::Loose:
        case Severity::Strict: return kYellow;
        case Severity::Invalidating:
        case Severity::Breaking: return kRed;
    }
    // Reached for a value that no case lists, which is then shown like the most serious
    // severities.
    return kRed;
}

}  // namespace

void Rendered::write_to(std::string& out) const {
    const Diagnostic& d = diagnostic;
    const std::string_view sev = colour ? severity_colour(d.severity) : std::string_view();
    const std::string_view bold = colour ? kBold : std::string_view();
    const std::string_view blue = colour ? kBlue : std::string_view();
    const std::string_view reset = colour ? kReset : std::string_view();

    out += sev;
    out += bold;
    out += severity_label(d.severity);
    out += '[';
    out += core::to_string(d.code);
    out += ']';
    out += reset;
    out += ": ";
    out += bold;
    out += d.message();
    out += reset;
    // Later lines each start with their own line feed, so a diagnostic without location or labels
    // leaves no blank line before the help.
    write_where(out);
    out += "\n  ";
    out += blue;
    out += '=';
    out += reset;
    out += " help: ";
    const std::optional<std::string_view> own = d.context_value(kRemedyLabel);
    out += own ? *own : code_hint(d.code);
}

void Rendered::write_where(std::string& out) const {
    const Diagnostic& d = diagnostic;
    const std::string_view sev = colour ? severity_colour(d.severity) : std::string_view();
    const std::string_view blue = colour ? kBlue : std::string_view();
    const std::string_view reset = colour ? kReset : std::string_view();

    // Without a path the location is just line and column, as in 3:7; without a span it is the
    // path alone.
    if (d.span || path) {
        out += "\n  ";
        out += blue;
        out += "┌─";
        out += reset;
        out += ' ';
        if (path) out += *path;
        if (d.span) {
            if (path) out += ':';
            out += std::to_string(d.span->start.line);
            out += ':';
            out += std::to_string(d.span->start.column);
        }
    }

    // A start equal to the source size is accepted, so a diagnostic at the end of input still gets
    // an excerpt.
    if (d.span && source && d.span->start.byte_offset <= source->size()) {
        const std::string_view text = *source;
        const std::size_t offset = static_cast<std::size_t>(d.span->start.byte_offset);
        // The search starts one byte before the offset, so a diagnostic on a line feed belongs to
        // the line which that feed ends: in "ab\ncd", offset 2 gives "ab" and offset 4 gives "cd".
        // Offset 0 is handled apart because offset - 1 would wrap around and search the whole
        // text.
        const std::size_t last_feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
        const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
        const std::size_t feed = text.find('\n', line_start);
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        const std::string_view line = text.substr(line_start, line_end - line_start);
        // A line that is not valid UTF-8 drops the whole excerpt; the location and labelled lines
        // still appear.
        if (is_valid_utf8(line)) {
            const std::string number = std::to_string(d.span->start.line);
            // One blank per digit of the line number keeps the three bars aligned.
            const std::string gutter(number.size(), ' ');
            // A line of the excerpt: the gutter text, then the bar.
            auto bar = [&](std::string_view gutter_text) {
                out += "\n ";
                out += gutter_text;
                out += ' ';
                out += blue;
                out += "│";
                out += reset;
            };
            bar(gutter);
            bar(number);
            out += ' ';
            out += trim_end_unicode_whitespace(line);

            const std::size_t c = offset - line_start;
            const std::size_t length = line.size();
            std::size_t carets = 1;
            if (d.span->end > d.span->start.byte_offset) {
                const std::uint64_t spanned = d.span->end - d.span->start.byte_offset;
                // Carets stop at the end of the line, but at least one is drawn. In a 15-byte line
                // with c = 6, a 4-byte span gets 4 carets and a 40-byte span gets the remaining 9.
                const std::size_t room = std::max<std::size_t>(length > c ? length - c : 0, 1);
                carets = static_cast<std::size_t>(std::min<std::uint64_t>(spanned, room));
            }
            bar(gutter);
            out += ' ';
            out.append(c, ' ');
            out += sev;
            out.append(carets, '^');
            out += reset;
        }
    }

    auto labelled = [&](std::string_view label, std::string_view value) {
        out += "\n  ";
        out += blue;
        out += '=';
        out += reset;
        out += ' ';
        out += label;
        out += ": ";
        out += value;
    };
    if (d.category) labelled("category", *d.category);
    if (d.field) labelled("item", *d.field);
    // Presence has its own flag, so row 0 is printed too.
    if (d.row_present) labelled("row", std::to_string(d.row));
    for (const auto& item : d.context) {
        if (item.label != kRemedyLabel) labelled(item.label, item.value);
    }
}

std::string Rendered::to_string() const {
    std::string out;
    write_to(out);
    return out;
}

}  // namespace korvalin::core
