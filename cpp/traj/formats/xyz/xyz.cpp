#include "traj/formats/xyz/xyz.hpp"

#include "core/element/element.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::optional<std::vector<XyzFrame>> parse_xyz(std::string_view text) {
    std::vector<XyzFrame> frames;
    text::LineCursor lines(text);
    std::string_view line;
    // The last symbol looked up and its element: files repeat symbols.
    std::string_view last_symbol;
    std::uint8_t last_element = 0;
    while (true) {
        if (!text::next_nonblank(lines, line)) return frames;
        const auto count = text::parse_unsigned<std::uint64_t>(text::trim(line));
        if (!count) return std::nullopt;
        XyzFrame frame;
        if (!lines.next(line)) return std::nullopt;
        frame.comment = std::string(line);
        // An atom line takes at least 8 bytes with its line feed.
        if (*count > lines.rest().size() / 8 + 1) return std::nullopt;
        frame.atoms.reserve(static_cast<std::size_t>(*count));
        for (std::uint64_t a = 0; a < *count; ++a) {
            if (!lines.next(line)) return std::nullopt;
            text::TokenCursor tokens(line);
            std::string_view symbol;
            if (!tokens.next(symbol)) return std::nullopt;
            XyzAtom atom;
            for (float& v : atom.position) {
                std::string_view word;
                if (!tokens.next(word)) return std::nullopt;
                const auto value = text::parse_f32(word);
                if (!value) return std::nullopt;
                v = *value;
            }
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

}  // namespace korvalin::traj
