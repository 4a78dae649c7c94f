/*
 * Turns XYZ text into frames in one forward pass. parse_xyz owns the frame list and the line
 * cursor, and read_xyz_frames appends a frame only once all its atom lines have parsed, so after a
 * failure the list holds whole frames and nothing of the broken one. The cursor stays where
 * reading stopped, which gives parse_xyz the place and the remaining text to pass on.
 */
#include "traj/formats/xyz/xyz.hpp"

#include "core/element/element.hpp"

namespace korvalin::traj {

namespace {

// The frames of `lines` into `frames`; false at the first malformed line.
bool read_xyz_frames(text::LineCursor& lines, std::vector<XyzFrame>& frames) {
    std::string_view line;
    // The last symbol looked up and its element: files repeat symbols.
    std::string_view last_symbol;
    std::uint8_t last_element = 0;
    while (true) {
        // The only successful end: the text runs out between frames. Blank lines are skipped here
        // and nowhere else.
        if (!text::next_nonblank(lines, line)) return true;
        const auto count = text::parse_unsigned<std::uint64_t>(text::trim(line));
        if (!count) return false;
        XyzFrame frame;
        // A blank comment line still counts as the comment; skipping it would take the first atom
        // line in its place.
        if (!lines.next(line)) return false;
        frame.comment = std::string(line);
        // An atom line takes at least 8 bytes with its line feed.
        frame.atoms.reserve(text::reservable(*count, lines.rest().size(), 8));
        for (std::uint64_t a = 0; a < *count; ++a) {
            if (!lines.next(line)) return false;
            text::TokenCursor tokens(line);
            std::string_view symbol;
            if (!tokens.next(symbol)) return false;
            XyzAtom atom;
            // Only three numbers are read after the symbol, so further columns on the line are
            // ignored.
            for (float& v : atom.position) {
                std::string_view word;
                if (!tokens.next(word)) return false;
                const auto value = text::parse_f32(word);
                if (!value) return false;
                v = *value;
            }
            // Atoms O, H, H cost two lookups, not three. An unknown symbol is remembered too, as
            // element 0.
            if (symbol != last_symbol) {
                const auto element = core::Element::from_symbol(symbol);
                last_element = element ? element->atomic_number() : 0;
                last_symbol = symbol;
            }
            atom.element = last_element;
            frame.atoms.push_back(atom);
        }
        frames.push_back(std::move(frame));
    }
}

}  // namespace

std::optional<std::vector<XyzFrame>> parse_xyz(std::string_view text, text::TextStop* stop,
                                               std::vector<XyzFrame>* before_failure) {
    std::vector<XyzFrame> frames;
    text::LineCursor lines(text);
    // ended_early runs only after a failed read, when the cursor marks the place of the failure.
    if (read_xyz_frames(lines, frames) || text::ended_early(stop, {frames.size(), lines.line()}, lines.rest())) {
        return frames;
    }
    if (before_failure != nullptr) *before_failure = std::move(frames);
    return std::nullopt;
}

}  // namespace korvalin::traj
