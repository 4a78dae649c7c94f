/*
 * Reads GRO text into frames, with one line cursor moving through title, atom count, atom lines
 * and box line. read_gro_frames takes the field width from the first atom line of each frame and
 * gives it to parse_gro_atom for the rest of that frame. A frame joins the list only after its box
 * line has been read, so a failure leaves complete frames behind. parse_gro_records then decides
 * whether those frames are the result, go to `before_failure` or are dropped.
 */
#include "traj/formats/gro/gro.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

namespace {

std::optional<std::uint32_t> index_field(std::string_view line, std::size_t start, std::size_t end) {
    return text::parse_unsigned<std::uint32_t>(text::trim(line.substr(start, end - start)));
}

// Three fields of `width` bytes from `start`, x 10.
std::optional<Vec3f> triple(std::string_view line, std::size_t start, std::size_t width) {
    // The caller must have checked the line length, since substr throws when a field starts past
    // the end. From 20 with width 8 the fields start at 20, 28 and 36.
    Vec3f out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto value = text::parse_f32(text::trim(line.substr(start + width * k, width)));
        if (!value) return std::nullopt;
        out[k] = *value * 10.0F;
    }
    return out;
}

// The number after `key` in `title` (blanks between), as the text up to the
// next blank.
std::optional<std::string_view> value_after(std::string_view title, std::string_view key) {
    // Searches from the end, so the last match that starts a word wins over the same letters
    // earlier in a free-form title.
    std::size_t at = title.rfind(key);
    // "t=" must start a word: not the end of "step=" or "at=".
    while (at != std::string_view::npos && at > 0 && text::space_at(title.substr(at - 1)) == 0) {
        // `at` is above 0 here, so at - 1 can't wrap. In "t= 1.0 dt=0.5" the match inside "dt=" is
        // refused and the search moves left to the one at 0.
        at = title.rfind(key, at - 1);
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = title.substr(at + key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
    // A key with nothing behind it counts as absent.
    if (end == 0) return std::nullopt;
    return rest.substr(0, end);
}

// The box values of a line written without blanks between them (values
// too wide for their columns run together, "40000.0000040000.0000040000.00000"):
// 3 or 9 fields of one width, each holding one decimal point.
std::optional<std::vector<double>> joined_box(std::string_view line) {
    // Trimming comes first because the length must divide evenly into fields. The 33 characters of
    // the example above give three fields of 11, each 40000.
    const std::string_view packed = text::trim(line);
    for (std::size_t n : {std::size_t{3}, std::size_t{9}}) {
        if (packed.empty() || packed.size() % n != 0) continue;
        const std::size_t width = packed.size() / n;
        std::vector<double> values;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string_view field = packed.substr(k * width, width);
            const auto value =
                std::count(field.begin(), field.end(), '.') == 1 ? text::parse_f64(text::trim(field)) : std::nullopt;
            // One point per field tells the two layouts apart. Nine values of 11 characters make
            // 99, which also divides by 3, but those fields of 33 hold three points each, so n = 3
            // fails and n = 9 is tried.
            if (!value) break;
            values.push_back(*value);
        }
        if (values.size() == n) return values;
    }
    return std::nullopt;
}

}  // namespace

std::size_t gro_field_width(std::string_view line) noexcept {
    constexpr std::size_t kStandard = 8;
    if (line.size() <= 20) return kStandard;
    const std::size_t first = line.find('.', 20);
    if (first == std::string_view::npos) return kStandard;
    const std::size_t second = line.find('.', first + 1);
    if (second == std::string_view::npos) return kStandard;
    // Equal fields with equal decimals put their points one width apart: points at columns 24 and
    // 32 give 8. A distance outside the range below falls back to the standard width.
    const std::size_t width = second - first;
    return width >= 6 && width <= 32 ? width : kStandard;
}

void read_gro_title(std::string_view title, std::optional<double>& time, std::optional<std::int64_t>& step) {
    // Both are cleared first, so a title without them doesn't leave the values of an earlier call
    // in place.
    time.reset();
    step.reset();
    if (const auto t = value_after(title, "t=")) {
        // A time that isn't a finite number is left unset; it doesn't fail the frame.
        if (const auto value = text::parse_f64(*t); value && std::isfinite(*value)) time = *value;
    }
    if (const auto s = value_after(title, "step=")) step = text::parse_signed<std::int64_t>(*s);
}

std::expected<GroAtom, GroError> parse_gro_atom(std::string_view line, std::size_t width) {
    const std::size_t n = line.size();
    const std::size_t positions_end = 20 + 3 * width;
    const std::size_t velocities_end = 20 + 6 * width;
    // The line either ends exactly after the positions or reaches at least the end of the
    // velocities. With width 8 that means 44 bytes, or 68 and more; 45 to 67 are refused.
    if (n < positions_end || (n > positions_end && n < velocities_end)) return std::unexpected(GroError{});
    for (std::size_t boundary : {std::size_t{5}, std::size_t{10}, std::size_t{15}, std::size_t{20}}) {
        // The columns are cut by bytes, so a cut inside a multi-byte character would leave part of
        // it in a name.
        if (text::splits_character(line, boundary)) return std::unexpected(GroError{});
    }
    // After the length check only these two cases remain, and the loop below tests the end of each
    // field that will be read.
    const std::size_t fields = n >= velocities_end ? 6 : 3;
    for (std::size_t k = 1; k <= fields; ++k) {
        if (text::splits_character(line, 20 + k * width)) return std::unexpected(GroError{});
    }
    GroAtom atom;
    // A residue number may be negative (files numbered from a PDB file).
    const auto residue = text::parse_signed<std::int32_t>(text::trim(line.substr(0, 5)));
    const auto number = index_field(line, 15, 20);
    const auto position = triple(line, 20, width);
    if (!residue || !number || !position) return std::unexpected(GroError{});
    atom.residue_number = *residue;
    atom.residue_name = std::string(text::trim(line.substr(5, 5)));
    atom.atom_name = std::string(text::trim(line.substr(10, 5)));
    atom.atom_number = *number;
    atom.position = *position;
    if (fields == 6) {
        // Velocities start where the positions end, and the same factor of 10 takes nm/ps to
        // angstrom/ps. One that doesn't parse fails the atom and isn't dropped silently.
        atom.velocity = triple(line, positions_end, width);
        if (!atom.velocity) return std::unexpected(GroError{});
    }
    return atom;
}

namespace {

// The frames of `lines` into `frames`, up to the first failure.
std::expected<void, GroError> read_gro_frames(text::LineCursor& lines, std::vector<GroFrame>& frames) {
    std::string_view title;
    std::vector<std::string_view> words;
    while (lines.next(title)) {
        // Trailing empty lines end the file.
        if (title.empty() && text::is_blank(lines.rest())) break;
        std::string_view line;
        // Once a title has been read, the count, atom and box lines must follow; running out of
        // lines from here on is an error.
        if (!lines.next(line)) return std::unexpected(GroError{});
        const auto count = text::parse_unsigned<std::uint64_t>(text::trim(line));
        if (!count) return std::unexpected(GroError{});
        GroFrame frame;
        frame.title = std::string(title);
        read_gro_title(title, frame.time, frame.step);
        // An atom line takes at least 39 bytes with its line feed (fields of
        // six, one decimal): the reservation stays within what the rest of
        // the text can hold.
        frame.atoms.reserve(text::reservable(*count, lines.rest().size(), 39));
        // Replaced at the first atom of the frame; a frame of 0 atoms never uses it.
        std::size_t width = 8;
        for (std::uint64_t a = 0; a < *count; ++a) {
            if (!lines.next(line)) return std::unexpected(GroError{});
            if (a == 0) width = gro_field_width(line);
            auto atom = parse_gro_atom(line, width);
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
        // A size mismatch means a word didn't parse. Values run together are one such word, so the
        // line gets a second chance as fixed-width fields before the frame fails.
        if (box.size() != words.size() || (box.size() != 3 && box.size() != 9)) {
            auto joined = joined_box(line);
            if (!joined) return std::unexpected(GroError{});
            box = std::move(*joined);
        }
        frame.box.reserve(box.size());
        for (double value : box) frame.box.push_back(value * 10.0);
        frames.push_back(std::move(frame));
    }
    return {};
}

}  // namespace

std::expected<std::vector<GroFrame>, GroError> parse_gro_records(std::string_view text, text::TextStop* stop,
                                                                 std::vector<GroFrame>* before_failure) {
    std::vector<GroFrame> frames;
    text::LineCursor lines(text);
    auto read = read_gro_frames(lines, frames);
    // ended_early is asked only after a failure. When it accepts the end of the text, the complete
    // frames are returned as a success.
    if (read || text::ended_early(stop, {frames.size(), lines.line()}, lines.rest())) return frames;
    // Moving the frames out leaves `read` untouched, so its error can still be returned below.
    if (before_failure != nullptr) *before_failure = std::move(frames);
    return std::unexpected(read.error());
}

}  // namespace korvalin::traj
