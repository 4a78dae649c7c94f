#include "traj/formats/txyz/txyz.hpp"

#include <algorithm>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

namespace {

// A periodic box line: six numbers where the first atom would be (an atom
// line's second word is a name, not a number).
std::optional<std::array<double, 6>> box_line(const std::vector<std::string_view>& words) {
    if (words.size() != 6) return std::nullopt;
    std::array<double, 6> box{};
    for (std::size_t k = 0; k < 6; ++k) {
        const auto value = text::parse_f64(words[k]);
        if (!value) return std::nullopt;
        box[k] = *value;
    }
    return box;
}

// The frames of `lines` into `frames`, up to the first failure; `whole`
// tells a failure of a frame read to its end (a repeated index, a
// connection to no atom) from one of its last line.
std::expected<void, TxyzError> read_txyz_frames(text::LineCursor& lines, std::vector<TxyzFrame>& frames, bool& whole) {
    std::string_view line;
    std::vector<std::string_view> words;
    std::vector<std::uint32_t> indices;
    while (true) {
        if (!text::next_nonblank(lines, line)) return {};
        // The count runs to the first white space; the title is the rest.
        const std::string_view header = text::trim(line);
        std::size_t split = 0;
        while (split < header.size() && text::space_at(header.substr(split)) == 0) ++split;
        const auto count = text::parse_unsigned<std::uint64_t>(header.substr(0, split));
        if (!count) return std::unexpected(TxyzError{});
        TxyzFrame frame;
        frame.title = std::string(text::trim(header.substr(split)));
        // An atom line takes at least 12 bytes with its line feed.
        frame.atoms.reserve(text::reservable(*count, lines.rest().size(), 12));
        indices.clear();
        for (std::uint64_t a = 0; a < *count; ++a) {
            if (!lines.next(line)) return std::unexpected(TxyzError{});
            text::tokens(line, words);
            if (a == 0) {
                if (auto box = box_line(words)) {
                    frame.box = *box;
                    if (!lines.next(line)) return std::unexpected(TxyzError{});
                    text::tokens(line, words);
                }
            }
            if (words.size() < 6) return std::unexpected(TxyzError{});
            TxyzAtom atom;
            const auto index = text::parse_unsigned<std::uint32_t>(words[0]);
            if (!index || *index == 0) return std::unexpected(TxyzError{});
            atom.index = *index;
            atom.atom_name = std::string(words[1]);
            for (std::size_t c = 0; c < 3; ++c) {
                const auto value = text::parse_f32(words[2 + c]);
                if (!value) return std::unexpected(TxyzError{});
                atom.position[c] = *value;
            }
            atom.atom_type = std::string(words[5]);
            atom.connections.reserve(words.size() - 6);
            for (std::size_t w = 6; w < words.size(); ++w) {
                const auto link = text::parse_unsigned<std::uint32_t>(words[w]);
                if (!link) return std::unexpected(TxyzError{});
                atom.connections.push_back(*link);
            }
            indices.push_back(atom.index);
            frame.atoms.push_back(std::move(atom));
        }
        // Unique indices, and every connection to one of them.
        whole = true;
        std::sort(indices.begin(), indices.end());
        if (std::adjacent_find(indices.begin(), indices.end()) != indices.end()) return std::unexpected(TxyzError{});
        for (const TxyzAtom& atom : frame.atoms) {
            for (std::uint32_t link : atom.connections) {
                if (!std::binary_search(indices.begin(), indices.end(), link)) return std::unexpected(TxyzError{});
            }
        }
        whole = false;
        frames.push_back(std::move(frame));
    }
}

}  // namespace

std::expected<std::vector<TxyzFrame>, TxyzError> parse_txyz_records(std::string_view text, text::TextStop* stop,
                                                                    std::vector<TxyzFrame>* before_failure) {
    std::vector<TxyzFrame> frames;
    text::LineCursor lines(text);
    bool whole = false;
    auto read = read_txyz_frames(lines, frames, whole);
    if (read || text::ended_early(stop, {frames.size(), lines.line()}, lines.rest(), !whole)) return frames;
    if (before_failure != nullptr) *before_failure = std::move(frames);
    return std::unexpected(read.error());
}

}  // namespace korvalin::traj
