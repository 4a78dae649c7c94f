#include "traj/formats/amber/amber.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string AmberError::message() const {
    switch (kind) {
        case Kind::MissingAtomCount: return "AMBER atom count is absent or invalid";
        case Kind::InvalidNumber: return "invalid AMBER numeric field";
        case Kind::CountMismatch:
            return "AMBER value count mismatch: expected " + std::to_string(expected) + ", found " +
                   std::to_string(found);
        case Kind::AmbiguousLayout: return "AMBER restart layout is ambiguous; select it explicitly";
    }
    return "invalid AMBER numeric field";
}

namespace {

// The values of `lines` from `first` into `values`, up to the first field
// that is no number; `line_ends` as for amber_fixed_values.
std::expected<void, AmberError> read_fixed_values(const std::vector<std::string_view>& lines, std::size_t first,
                                                  std::size_t width, std::vector<float>& values,
                                                  std::vector<std::uint64_t>* line_ends) {
    std::size_t bytes = 0;
    for (std::size_t i = first; i < lines.size(); ++i) bytes += lines[i].size();
    values.reserve(bytes / width + 1);
    // A line whose columns do not cut into numbers may still hold numbers
    // apart by blanks (MDTraj writes the box line "%8.3f %8.3f %8.3f"): each
    // with its decimal point, as the format writes every value.
    const auto by_blanks = [&values](std::string_view line, std::size_t start) {
        values.resize(start);
        text::TokenCursor tokens(line);
        std::string_view word;
        while (tokens.next(word)) {
            const auto value = word.find('.') == std::string_view::npos ? std::nullopt : text::parse_f32(word);
            if (!value) return false;
            values.push_back(*value);
        }
        return true;
    };
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t start = values.size();
        for (std::size_t at = 0; at < line.size(); at += width) {
            const std::size_t end = at + width < line.size() ? at + width : line.size();
            const std::string_view field = text::trim(line.substr(at, end - at));
            if (field.empty() && !text::splits_character(line, at) && !text::splits_character(line, end)) continue;
            const auto value = text::splits_character(line, at) || text::splits_character(line, end)
                                   ? std::nullopt
                                   : text::parse_f32(field);
            if (!value) {
                if (!by_blanks(line, start)) return std::unexpected(AmberError::invalid_number());
                break;
            }
            values.push_back(*value);
        }
        if (line_ends) line_ends->push_back(values.size());
    }
    return {};
}

}  // namespace

std::expected<std::vector<float>, AmberError> amber_fixed_values(const std::vector<std::string_view>& lines,
                                                                 std::size_t first, std::size_t width,
                                                                 std::vector<std::uint64_t>* line_ends) {
    std::vector<float> values;
    auto read = read_fixed_values(lines, first, width, values, line_ends);
    if (!read) return std::unexpected(read.error());
    return values;
}

namespace {

Cell box_cell(const float* box, std::size_t count) {
    if (count == 3) return {box[0], box[1], box[2], 90.0, 90.0, 90.0};
    return {box[0], box[1], box[2], box[3], box[4], box[5]};
}

// a * b + c without wrapping; none on overflow.
std::optional<std::uint64_t> checked(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out) || __builtin_add_overflow(out, c, &out)) return std::nullopt;
    return out;
}

bool has_velocities(AmberRestartLayout layout) { return layout >= AmberRestartLayout::PositionsVelocities; }

std::size_t box_values(AmberRestartLayout layout) {
    switch (layout) {
        case AmberRestartLayout::PositionsBox3:
        case AmberRestartLayout::PositionsVelocitiesBox3: return 3;
        case AmberRestartLayout::PositionsBox6:
        case AmberRestartLayout::PositionsVelocitiesBox6: return 6;
        default: return 0;
    }
}

std::expected<AmberRestartLayout, AmberError> resolve(std::uint64_t n, std::uint64_t three_n, std::uint64_t values,
                                                      bool timed) {
    using Layout = AmberRestartLayout;
    if (values < three_n) return std::unexpected(AmberError::count_mismatch(three_n, values));
    const std::uint64_t m = values - three_n;
    if (m == 0) return Layout::Positions;
    if (!timed) {
        // ptraj and cpptraj write restarts whose count line holds no time:
        // the count alone decides, and a count two layouts fit (N = 1 or 2)
        // stays open.
        std::optional<Layout> found;
        int fits = 0;
        const auto fit = [&](bool matches, Layout layout) {
            if (!matches) return;
            found = layout;
            ++fits;
        };
        fit(m == 3, Layout::PositionsBox3);
        fit(m == 6, Layout::PositionsBox6);
        fit(m == three_n, Layout::PositionsVelocities);
        fit(m == three_n + 3, Layout::PositionsVelocitiesBox3);
        fit(m == three_n + 6, Layout::PositionsVelocitiesBox6);
        if (fits == 1) return *found;
        return std::unexpected(AmberError::ambiguous_layout());
    }
    // Two atoms with a time and twelve values: velocities, or a box of six.
    if (m == three_n) {
        if (n == 2) return std::unexpected(AmberError::ambiguous_layout());
        return Layout::PositionsVelocities;
    }
    if (m == three_n + 3) return Layout::PositionsVelocitiesBox3;
    if (m == three_n + 6) return Layout::PositionsVelocitiesBox6;
    // Velocities take 3N values of their own: fewer can only be a box.
    if (m == 6) return Layout::PositionsBox6;
    if (m == 3) return Layout::PositionsBox3;
    return std::unexpected(AmberError::ambiguous_layout());
}

// The layout when the caller says whether a box follows: the rest of the
// values are velocities or nothing, the box three or six values (six first).
std::expected<AmberRestartLayout, AmberError> resolve_boxed(std::uint64_t three_n, std::uint64_t values, bool box) {
    using Layout = AmberRestartLayout;
    const std::uint64_t m = values >= three_n ? values - three_n : 0;
    if (values >= three_n && !box) {
        if (m == 0) return Layout::Positions;
        if (m == three_n) return Layout::PositionsVelocities;
    }
    if (values >= three_n && box) {
        if (m == 6) return Layout::PositionsBox6;
        if (m == 3) return Layout::PositionsBox3;
        if (m == three_n + 6) return Layout::PositionsVelocitiesBox6;
        if (m == three_n + 3) return Layout::PositionsVelocitiesBox3;
    }
    return std::unexpected(AmberError::count_mismatch(three_n + (box ? 6 : 0), values));
}

}  // namespace

std::expected<std::vector<Timestep>, AmberError> parse_amber_ascii_trajectory(std::string_view text,
                                                                              std::uint64_t atom_count, bool has_box,
                                                                              text::TextStop* stop,
                                                                              std::vector<Timestep>* before_failure) {
    if (atom_count == 0) return std::unexpected(AmberError::missing_atom_count());
    if (text.empty()) return std::unexpected(AmberError::invalid_number());
    // A count whose frame size does not fit the size type is refused.
    const auto per_frame = checked(atom_count, 3, has_box ? 3 : 0);
    if (!per_frame) return std::unexpected(AmberError::missing_atom_count());
    std::vector<std::string_view> lines = text::split_lines(text);
    // A file that ends without its line feed, inside a field (fields are 8
    // columns wide), was cut there: the cut number is not read, and the file
    // ends inside the frame it belongs to.
    bool cut_field = false;
    if (stop && lines.size() > 1 && !text.ends_with('\n') && lines.back().size() % 8 != 0 &&
        !text::is_blank(lines.back())) {
        lines.back() = lines.back().substr(0, lines.back().size() - lines.back().size() % 8);
        cut_field = true;
    }
    std::vector<std::uint64_t> line_ends;
    std::vector<float> values;
    auto read = read_fixed_values(lines, 1, 8, values, &line_ends);
    // The 1-based line of the field that is no number, and whether only
    // blank lines follow it (a number cut by the file's end).
    const std::uint64_t bad_line = line_ends.size() + 2;
    bool cut_line = !read;
    for (std::size_t i = bad_line; cut_line && i < lines.size(); ++i) cut_line = text::is_blank(lines[i]);
    const std::uint64_t count = read ? values.size() : (line_ends.empty() ? 0 : line_ends.back());
    values.resize(count);
    const std::uint64_t frames = count / *per_frame;
    // The 1-based line where the values of frame k end, when a line ends
    // there; none when the frame ends inside a line.
    const auto frame_end_line = [&](std::uint64_t k) -> std::optional<std::uint64_t> {
        const auto end = std::lower_bound(line_ends.begin(), line_ends.end(), (k + 1) * *per_frame);
        if (end == line_ends.end() || *end != (k + 1) * *per_frame) return std::nullopt;
        return static_cast<std::uint64_t>(end - line_ends.begin()) + 2;
    };
    // Where the values of frame k end (its line, or the file's last).
    const auto line_of_end = [&](std::uint64_t k) -> std::uint64_t {
        const auto end = std::lower_bound(line_ends.begin(), line_ends.end(), (k + 1) * *per_frame);
        return end == line_ends.end() ? lines.size() : static_cast<std::uint64_t>(end - line_ends.begin()) + 2;
    };
    const std::size_t positions = static_cast<std::size_t>(atom_count);
    // The first `n` frames of the values read.
    const auto frames_of = [&](std::uint64_t n) {
        std::vector<Timestep> out;
        out.reserve(n);
        const float* at = values.data();
        for (std::uint64_t k = 0; k < n; ++k) {
            Timestep frame;
            frame.step = static_cast<std::int64_t>(k);
            frame.positions.resize(positions);
            for (std::size_t a = 0; a < positions; ++a, at += 3) frame.positions[a] = {at[0], at[1], at[2]};
            if (has_box) {
                frame.cell = box_cell(at, 3);
                at += 3;
            }
            out.push_back(std::move(frame));
        }
        return out;
    };
    // A failure in frame `k`: the frames before it go to `before_failure`.
    const auto failed = [&](std::uint64_t k, std::uint64_t line, AmberError error) {
        if (stop) stop->failed = text::FrameLine{k, line};
        if (before_failure != nullptr) *before_failure = frames_of(k);
        return std::unexpected(error);
    };
    if (!read && !cut_line) return failed(frames, bad_line, read.error());
    if (!read || count % *per_frame != 0 || cut_field) {
        // A file cut inside its last frame: the frames before it are read
        // when each ends with its line, as most writers end them, or when
        // the values run on as one stream of full lines of ten, frames
        // beginning inside lines (as older ptraj files do); otherwise the
        // count or the box setting does not fit the file, first seen at the
        // frame that ends inside a line.
        const AmberError error = !read                     ? read.error()
                                 : count % *per_frame != 0 ? AmberError::count_mismatch(*per_frame, count % *per_frame)
                                                           : AmberError::invalid_number();
        const std::size_t full = read && !line_ends.empty() ? line_ends.size() - 1 : line_ends.size();
        bool stream = true;
        for (std::size_t j = 0; stream && j < full; ++j) stream = line_ends[j] - (j == 0 ? 0 : line_ends[j - 1]) == 10;
        for (std::uint64_t k = 0; k < frames && !stream; ++k) {
            if (!frame_end_line(k)) return failed(k, line_of_end(k), error);
        }
        if (!text::ended_early(stop, {frames, lines.size()}, {})) return failed(frames, lines.size(), error);
    }
    return frames_of(frames);
}

bool amber_ascii_has_box(std::string_view text, std::uint64_t atom_count) {
    if (atom_count == 0 || atom_count > std::numeric_limits<std::uint64_t>::max() / 3) return false;
    const std::uint64_t values = 3 * atom_count;
    const std::uint64_t lines_per_frame = (values + 9) / 10;
    const std::vector<std::string_view> lines = text::split_lines(text);
    if (lines.size() <= 1 + lines_per_frame) return false;
    const std::vector<std::string_view> after(lines.begin() + static_cast<std::ptrdiff_t>(1 + lines_per_frame),
                                              lines.begin() + static_cast<std::ptrdiff_t>(2 + lines_per_frame));
    auto box = amber_fixed_values(after, 0, 8);
    return box && box->size() == 3 && std::min<std::uint64_t>(values, 10) != 3;
}

std::expected<AmberRestartRecord, AmberError> parse_amber_restart_record(std::string_view text,
                                                                         AmberRestartLayout layout,
                                                                         std::optional<bool> box) {
    const std::vector<std::string_view> lines = text::split_lines(text);
    if (lines.size() < 2) return std::unexpected(AmberError::missing_atom_count());
    AmberRestartRecord out;
    out.title = std::string(lines[0]);
    text::TokenCursor count_line(lines[1]);
    const auto count_token = count_line.next();
    const auto n = count_token ? text::parse_unsigned<std::uint64_t>(*count_token) : std::nullopt;
    if (!n || *n == 0) return std::unexpected(AmberError::missing_atom_count());
    if (const auto time_token = count_line.next()) out.timestep.time = text::parse_f64(*time_token);
    const auto three_n = checked(*n, 3);
    const auto six_n = checked(*n, 6, 6);
    if (!three_n || !six_n) return std::unexpected(AmberError::missing_atom_count());

    auto values = amber_fixed_values(lines, 2, 12);
    if (!values) return std::unexpected(values.error());
    if (layout == AmberRestartLayout::Auto) {
        auto resolved = box ? resolve_boxed(*three_n, values->size(), *box)
                            : resolve(*n, *three_n, values->size(), out.timestep.time.has_value());
        if (!resolved) return std::unexpected(resolved.error());
        layout = *resolved;
    }
    const bool moving = has_velocities(layout);
    const std::size_t box_count = box_values(layout);
    const std::uint64_t expected = *three_n * (moving ? 2 : 1) + box_count;
    if (values->size() != expected) return std::unexpected(AmberError::count_mismatch(expected, values->size()));

    const std::size_t atoms = static_cast<std::size_t>(*n);
    const float* at = values->data();
    out.timestep.positions.resize(atoms);
    for (std::size_t a = 0; a < atoms; ++a, at += 3) out.timestep.positions[a] = {at[0], at[1], at[2]};
    if (moving) {
        auto& velocities = out.timestep.velocities.emplace(atoms);
        for (std::size_t a = 0; a < atoms; ++a, at += 3) {
            velocities[a] = {at[0] * kAmberVelocityFactor, at[1] * kAmberVelocityFactor, at[2] * kAmberVelocityFactor};
        }
    }
    if (box_count > 0) out.timestep.cell = box_cell(at, box_count);
    out.layout = layout;
    return out;
}

}  // namespace korvalin::traj
