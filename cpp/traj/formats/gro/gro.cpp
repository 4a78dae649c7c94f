#include "traj/formats/gro/gro.hpp"

#include <algorithm>
#include <optional>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

namespace {

std::optional<std::uint32_t> index_field(std::string_view line, std::size_t start, std::size_t end) {
    return text::parse_unsigned<std::uint32_t>(text::trim(line.substr(start, end - start)));
}

// Three 8-byte fields from `start`, x 10.
std::optional<Vec3f> triple(std::string_view line, std::size_t start) {
    Vec3f out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto value = text::parse_f32(text::trim(line.substr(start + 8 * k, 8)));
        if (!value) return std::nullopt;
        out[k] = *value * 10.0F;
    }
    return out;
}

// The box values of a line written without blanks between them (values
// too wide for their columns run together, "40000.0000040000.0000040000.00000"):
// 3 or 9 fields of one width, each holding one decimal point.
std::optional<std::vector<double>> joined_box(std::string_view line) {
    const std::string_view packed = text::trim(line);
    for (std::size_t n : {std::size_t{3}, std::size_t{9}}) {
        if (packed.empty() || packed.size() % n != 0) continue;
        const std::size_t width = packed.size() / n;
        std::vector<double> values;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string_view field = packed.substr(k * width, width);
            const auto value =
                std::count(field.begin(), field.end(), '.') == 1 ? text::parse_f64(text::trim(field)) : std::nullopt;
            if (!value) break;
            values.push_back(*value);
        }
        if (values.size() == n) return values;
    }
    return std::nullopt;
}

}  // namespace

std::expected<GroAtom, GroError> parse_gro_atom(std::string_view line) {
    const std::size_t n = line.size();
    if (n < 44 || (n > 44 && n < 68)) return std::unexpected(GroError{});
    for (std::size_t boundary : {5, 10, 15, 20, 28, 36, 44}) {
        if (text::splits_character(line, boundary)) return std::unexpected(GroError{});
    }
    if (n >= 68 &&
        (text::splits_character(line, 52) || text::splits_character(line, 60) || text::splits_character(line, 68))) {
        return std::unexpected(GroError{});
    }
    GroAtom atom;
    const auto residue = index_field(line, 0, 5);
    const auto number = index_field(line, 15, 20);
    const auto position = triple(line, 20);
    if (!residue || !number || !position) return std::unexpected(GroError{});
    atom.residue_number = *residue;
    atom.residue_name = std::string(text::trim(line.substr(5, 5)));
    atom.atom_name = std::string(text::trim(line.substr(10, 5)));
    atom.atom_number = *number;
    atom.position = *position;
    if (n >= 68) {
        atom.velocity = triple(line, 44);
        if (!atom.velocity) return std::unexpected(GroError{});
    }
    return atom;
}

std::expected<std::vector<GroFrame>, GroError> parse_gro_records(std::string_view text) {
    std::vector<GroFrame> frames;
    text::LineCursor lines(text);
    std::string_view title;
    std::vector<std::string_view> words;
    while (lines.next(title)) {
        // Trailing empty lines end the file.
        if (title.empty() && text::is_blank(lines.rest())) break;
        std::string_view line;
        if (!lines.next(line)) return std::unexpected(GroError{});
        const auto count = text::parse_unsigned<std::uint64_t>(text::trim(line));
        if (!count) return std::unexpected(GroError{});
        GroFrame frame;
        frame.title = std::string(title);
        // An atom line takes at least 45 bytes with its line feed: a count
        // beyond what the rest of the text can hold is malformed at once.
        if (*count > lines.rest().size() / 45 + 1) return std::unexpected(GroError{});
        frame.atoms.reserve(static_cast<std::size_t>(*count));
        for (std::uint64_t a = 0; a < *count; ++a) {
            if (!lines.next(line)) return std::unexpected(GroError{});
            auto atom = parse_gro_atom(line);
            if (!atom) return std::unexpected(atom.error());
            frame.atoms.push_back(std::move(*atom));
        }
        if (!lines.next(line)) return std::unexpected(GroError{});
        text::tokens(line, words);
        std::vector<double> box;
        for (std::string_view word : words) {
            const auto value = text::parse_f64(word);
            if (!value) break;
            box.push_back(*value);
        }
        if (box.size() != words.size() || (box.size() != 3 && box.size() != 9)) {
            auto joined = joined_box(line);
            if (!joined) return std::unexpected(GroError{});
            box = std::move(*joined);
        }
        frame.box.reserve(box.size());
        for (double value : box) frame.box.push_back(value * 10.0);
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace korvalin::traj
