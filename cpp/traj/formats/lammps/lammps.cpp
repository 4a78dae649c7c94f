/*
 * Reads the text of a LAMMPS dump into one timestep per frame, with positions, the cell and, where
 * their columns exist, velocities and forces. parse_lammps_dump puts a DumpLines cursor on the
 * text and read_dump_frames walks it in a single pass: optional units and time records, then
 * timestep, atom count, box bounds and atoms in that fixed order. The box has to come before the
 * rows because scaled coordinates are converted with it. The atom count must stay the same from
 * frame to frame, and the time unit carries over between frames. The first error ends the pass,
 * and the frames completed before it can still reach the caller.
 */
#include "traj/formats/lammps/lammps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

#include "traj/cell/cell.hpp"
#include "traj/formats/container/vectors.hpp"
#include "traj/formats/text/text.hpp"

namespace korvalin::traj {

std::string LammpsError::message() const {
    switch (kind) {
        case Kind::MissingRecord: return "expected LAMMPS record " + name;
        case Kind::InvalidNumber: return "invalid LAMMPS numeric field " + name;
        case Kind::MissingCoordinates: return "LAMMPS atom columns do not contain x/y/z, xu/yu/zu or xs/ys/zs";
        case Kind::ShortRow: return "LAMMPS atom row is shorter than the declared column list";
        case Kind::DuplicateId: return "duplicate LAMMPS atom id " + std::to_string(id);
        case Kind::AtomCountChanged:
            return "LAMMPS frame atom count changed from " + std::to_string(previous) + " to " + std::to_string(found);
        // Here `previous` holds the frame index, counted from 0, and `found` the line number, not
        // the two atom counts of the case above.
        case Kind::MissingTilt:
            return "LAMMPS triclinic box bound lacks its tilt factor in frame " + std::to_string(previous) +
                   " at line " + std::to_string(found);
    }
    return "invalid LAMMPS numeric field " + name;
}

namespace {

using text::LineCursor;

constexpr std::string_view kTimestep = "ITEM: TIMESTEP";
// This is also a prefix of kTimestep, so a line that starts with it is a time record only if it
// does not start with the longer one.
constexpr std::string_view kTime = "ITEM: TIME";
constexpr std::string_view kUnits = "ITEM: UNITS";
constexpr std::string_view kNumberOfAtoms = "ITEM: NUMBER OF ATOMS";
constexpr std::string_view kBoxBounds = "ITEM: BOX BOUNDS";
constexpr std::string_view kAtoms = "ITEM: ATOMS";

// The non-blank lines of the dump, untrimmed.
class DumpLines {
public:
    explicit DumpLines(std::string_view text) : lines_(text) {}
    bool next(std::string_view& line) {
        while (lines_.next(line)) {
            ++line_;
            if (!text::is_blank(line)) return true;
        }
        return false;
    }
    // The 1-based number of the line last read.
    std::uint64_t line() const { return line_; }
    // `record` only names the error for a text that has ended; whether the line is the expected
    // heading is left to the caller to test.
    std::expected<std::string_view, LammpsError> expect(std::string_view record) {
        std::string_view line;
        if (!next(line)) return std::unexpected(LammpsError::missing_record(record));
        return line;
    }
    std::size_t remaining_bytes() const { return lines_.rest().size(); }
    std::string_view rest() const { return lines_.rest(); }

private:
    LineCursor lines_;
    std::uint64_t line_ = 0;
};

// One atom while its frame is being read. Velocity and force stay zero when the dump lacks their
// columns, and the frame then does not take them over.
struct Row {
    std::int64_t id = 0;
    Vec3f position{};
    Vec3f velocity{};
    Vec3f force{};
};

// Indexes count from the first column name, which lines up with the first token of an atom row. A
// row must have at least `count` tokens, and that keeps the indexes within it.
struct LammpsColumns {
    std::array<std::size_t, 3> coordinates{};
    bool scaled = false;
    std::optional<std::size_t> id;
    std::optional<std::array<std::size_t, 3>> velocity;
    std::optional<std::array<std::size_t, 3>> force;
    std::size_t count = 0;
};

std::optional<std::size_t> find_column(const std::vector<std::string_view>& names, std::string_view name) {
    // If a name is repeated, the first column with it is used.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

std::optional<std::array<std::size_t, 3>> find_set(const std::vector<std::string_view>& names, std::string_view a,
                                                   std::string_view b, std::string_view c) {
    const auto i = find_column(names, a);
    const auto j = find_column(names, b);
    const auto k = find_column(names, c);
    // A set counts only when complete: vx and vy without vz are treated as no velocity at all.
    if (!i || !j || !k) return std::nullopt;
    return std::array<std::size_t, 3>{*i, *j, *k};
}

std::expected<LammpsColumns, LammpsError> choose_columns(std::string_view heading) {
    std::vector<std::string_view> words = text::tokens(heading);
    // The two leading words belong to the record's name. In "ITEM: ATOMS id type x y z" the names
    // start at id, so x, y and z are columns 2, 3 and 4.
    std::vector<std::string_view> names(words.begin() + std::min<std::size_t>(2, words.size()), words.end());
    if (names.empty()) return std::unexpected(LammpsError::missing_coordinates());
    LammpsColumns columns;
    columns.count = names.size();
    // The order of the tests is the order of preference: unwrapped, plain, then scaled. A dump
    // with both x y z and xs ys zs is read from the plain ones and needs no conversion through the
    // box.
    if (auto set = find_set(names, "xu", "yu", "zu")) {
        columns.coordinates = *set;
    } else if (auto plain = find_set(names, "x", "y", "z")) {
        columns.coordinates = *plain;
    } else if (auto scaled = find_set(names, "xs", "ys", "zs")) {
        columns.coordinates = *scaled;
        columns.scaled = true;
    } else {
        return std::unexpected(LammpsError::missing_coordinates());
    }
    columns.id = find_column(names, "id");
    columns.velocity = find_set(names, "vx", "vy", "vz");
    columns.force = find_set(names, "fx", "fy", "fz");
    return columns;
}

// Three tokens of a row as 64-bit floats.
std::expected<std::array<double, 3>, LammpsError> values(const std::vector<std::string_view>& row,
                                                         const std::array<std::size_t, 3>& at, std::string_view field) {
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        // The index is not checked here; the caller has already refused rows shorter than the
        // column list.
        const auto value = text::parse_f64(row[at[k]]);
        if (!value) return std::unexpected(LammpsError::invalid_number(std::string(field)));
        out[k] = *value;
    }
    return out;
}

// NaN and the infinities as written; a finite value beyond the float range
// refused (every value, when the triple is computed from `written` finite
// values).
std::expected<Vec3f, LammpsError> as_written_triple(const std::array<double, 3>& v, std::string_view field,
                                                    bool written = false) {
    Vec3f out{};
    for (std::size_t k = 0; k < 3; ++k) {
        // 1e39 is finite as a double but above the float maximum of about 3.4e38, so it is
        // refused, while an infinity in the file is kept. With `written` set, a result that is not
        // finite must come from the box or from overflow and is refused too.
        const auto narrow =
            written && !std::isfinite(static_cast<float>(v[k])) ? std::nullopt : container::as_written_float(v[k]);
        if (!narrow) return std::unexpected(LammpsError::invalid_number(std::string(field)));
        out[k] = *narrow;
    }
    return out;
}

// The lower corner, edge lengths and tilts of the cell itself, not of the enclosing box whose
// bounds the dump prints.
struct Box {
    double xlo = 0, ylo = 0, zlo = 0;
    double lx = 0, ly = 0, lz = 0;
    double xy = 0, xz = 0, yz = 0;
};

// Picoseconds per time unit of a LAMMPS unit style; none for reduced units.
std::optional<double> lammps_time_factor(std::string_view style) {
    // These styles count time in femtoseconds, the ones below in picoseconds, nanoseconds,
    // microseconds and seconds.
    if (style == "real" || style == "electron") return 1e-3;
    if (style == "metal") return 1.0;
    if (style == "nano") return 1e3;
    if (style == "micro") return 1e6;
    if (style == "si" || style == "cgs") return 1e12;
    return std::nullopt;
}

// Reads the three lines for x, y and z after the heading. Each has a low and a high bound and, in
// a triclinic box, a tilt, in the order xy, xz, yz. `frame` is used only in the error.
std::expected<Box, LammpsError> read_box(DumpLines& records, std::string_view heading, std::uint64_t frame) {
    bool triclinic = false;
    for (std::string_view word : text::tokens(heading)) triclinic = triclinic || word == "xy";
    std::array<std::array<double, 3>, 3> lines{};
    std::vector<std::string_view> words;
    for (std::size_t k = 0; k < 3; ++k) {
        auto line = records.expect("box bound");
        if (!line) return std::unexpected(line.error());
        text::tokens(*line, words);
        // The index counts from 0, so an unreadable x bound is reported as "box bound 0".
        const auto bad = [k] { return std::unexpected(LammpsError::invalid_number("box bound " + std::to_string(k))); };
        if (words.size() < 2) return bad();
        // A triclinic bound without its tilt factor is refused, not read as
        // an orthogonal one.
        if (triclinic && words.size() < 3) return std::unexpected(LammpsError::missing_tilt(frame, records.line()));
        // Words after the third must be numbers as well, although their values are not kept.
        for (std::size_t t = 0; t < words.size(); ++t) {
            const auto value = text::parse_f64(words[t]);
            if (!value) return bad();
            if (t < 3) lines[k][t] = *value;
        }
    }
    Box box;
    if (triclinic) {
        box.xy = lines[0][2];
        box.xz = lines[1][2];
        box.yz = lines[2][2];
    }
    // fmin and fmax skip a value that is not a number.
    const double low_x = std::fmin(std::fmin(0.0, box.xy), std::fmin(box.xz, box.xy + box.xz));
    const double high_x = std::fmax(std::fmax(0.0, box.xy), std::fmax(box.xz, box.xy + box.xz));
    // The printed bounds enclose the tilted cell, so the reach of the tilts is taken off. With
    // bounds -1 and 12, xy = 2 and xz = -1, low_x is min(0, 2, -1, 1) = -1 and high_x is 2, which
    // gives xlo = 0, xhi = 10 and lx = 10.
    box.xlo = lines[0][0] - low_x;
    const double xhi = lines[0][1] - high_x;
    // Along y only yz moves the corners, and no tilt has a z part, so the z bounds are used as
    // printed.
    box.ylo = lines[1][0] - std::fmin(0.0, box.yz);
    const double yhi = lines[1][1] - std::fmax(0.0, box.yz);
    box.zlo = lines[2][0];
    const double zhi = lines[2][1];
    box.lx = xhi - box.xlo;
    box.ly = yhi - box.ylo;
    box.lz = zhi - box.zlo;
    return box;
}

// The frames of `records` into `frames`, up to the first failure; `whole`
// tells a failure of a frame read to its end (a repeated id) from one of
// its last line.
std::expected<void, LammpsError> read_dump_frames(DumpLines& records, std::vector<Timestep>& frames, bool& whole) {
    std::optional<std::uint64_t> previous_count;
    std::vector<std::string_view> row;
    std::vector<Row> rows;
    std::string_view line;
    // The time of `dump_modify time yes`, in the unit of the `units yes`
    // block (written once, before the first frame); picoseconds for the
    // unit styles whose time unit is known.
    std::optional<double> time_to_ps;
    // Only here, between frames, may the text end without an error; an empty dump gives no frames
    // and succeeds.
    while (records.next(line)) {
        std::string_view value;
        // Reset for each frame, unlike time_to_ps, which stays in force until another units
        // record.
        std::optional<double> time;
        // Units and time records are taken in either order. Each pass consumes the value line and
        // moves `line` to the next heading, so after the loop it has to be the timestep heading.
        while (line.starts_with(kUnits) || (line.starts_with(kTime) && !line.starts_with(kTimestep))) {
            const bool units = line.starts_with(kUnits);
            if (!records.next(value)) return std::unexpected(LammpsError::missing_record(units ? "units" : "time"));
            if (units) {
                // A style without a known time unit clears the factor, and times read after it
                // stay unconverted.
                time_to_ps = lammps_time_factor(text::trim(value));
            } else {
                time = text::parse_f64(text::trim(value));
                if (!time) return std::unexpected(LammpsError::invalid_number("time"));
            }
            if (!records.next(line)) return std::unexpected(LammpsError::missing_record(kTimestep));
        }
        if (!line.starts_with(kTimestep)) return std::unexpected(LammpsError::missing_record(kTimestep));
        // A text that ends here and a number that cannot be read give the same error.
        const auto timestep = records.next(value) ? text::parse_signed<std::int64_t>(text::trim(value)) : std::nullopt;
        if (!timestep) return std::unexpected(LammpsError::invalid_number("timestep"));

        auto heading = records.expect(kNumberOfAtoms);
        if (!heading) return std::unexpected(heading.error());
        if (!heading->starts_with(kNumberOfAtoms)) return std::unexpected(LammpsError::missing_record(kNumberOfAtoms));
        const auto count = records.next(value) ? text::parse_unsigned<std::uint64_t>(text::trim(value)) : std::nullopt;
        if (!count) return std::unexpected(LammpsError::invalid_number("atom count"));
        if (previous_count && *previous_count != *count) {
            return std::unexpected(LammpsError::atom_count_changed(*previous_count, *count));
        }
        previous_count = *count;

        heading = records.expect(kBoxBounds);
        if (!heading) return std::unexpected(heading.error());
        if (!heading->starts_with(kBoxBounds)) return std::unexpected(LammpsError::missing_record(kBoxBounds));
        auto box = read_box(records, *heading, frames.size());
        if (!box) return std::unexpected(box.error());

        heading = records.expect(kAtoms);
        if (!heading) return std::unexpected(heading.error());
        if (!heading->starts_with(kAtoms)) return std::unexpected(LammpsError::missing_record(kAtoms));
        auto columns = choose_columns(*heading);
        if (!columns) return std::unexpected(columns.error());

        // Every row is a non-blank line of at least two bytes, the last one
        // excepted: a count beyond that ends in an error, never in a huge
        // reservation.
        rows.clear();
        rows.reserve(text::reservable(*count, records.remaining_bytes(), 2));
        for (std::uint64_t r = 0; r < *count; ++r) {
            auto atom_line = records.expect("atom row");
            if (!atom_line) return std::unexpected(atom_line.error());
            text::tokens(*atom_line, row);
            // Longer rows are accepted and their extra tokens ignored; a shorter one could be
            // indexed past its end.
            if (row.size() < columns->count) return std::unexpected(LammpsError::short_row());
            Row out;
            if (columns->id) {
                const auto id = text::parse_signed<std::int64_t>(row[*columns->id]);
                if (!id) return std::unexpected(LammpsError::invalid_number("id"));
                out.id = *id;
            } else {
                // The row's index stands in for a missing id column; the sort and the search for
                // repeats below are then skipped.
                out.id = static_cast<std::int64_t>(r);
            }
            auto xyz = values(row, columns->coordinates, "coordinates");
            if (!xyz) return std::unexpected(xyz.error());
            if (columns->scaled) {
                const auto& [s1, s2, s3] = *xyz;
                const Box& b = *box;
                // Each fraction runs along its own cell vector, so the tilts add to x and y. With
                // fractions of 0.5, lx = 10, xlo = 0, xy = 2 and xz = -1, x is 5 + 0 + 1 - 0.5 =
                // 5.5.
                const std::array<double, 3> cartesian{((s1 * b.lx + b.xlo) + s2 * b.xy) + s3 * b.xz,
                                                      (s2 * b.ly + b.ylo) + s3 * b.yz, s3 * b.lz + b.zlo};
                const bool written = std::isfinite(s1) && std::isfinite(s2) && std::isfinite(s3);
                auto position = as_written_triple(cartesian, "scaled coordinates", written);
                if (!position) return std::unexpected(position.error());
                out.position = *position;
            } else {
                auto position = as_written_triple(*xyz, "coordinates");
                if (!position) return std::unexpected(position.error());
                out.position = *position;
            }
            // Velocity and force go through the same steps, so the loop runs over pointers to the
            // column set, the name for errors and the field to fill. An absent set is skipped.
            for (auto [at, field, target] : {std::tuple{&columns->velocity, "velocity", &out.velocity},
                                             std::tuple{&columns->force, "force", &out.force}}) {
                if (!*at) continue;
                auto read = values(row, **at, field);
                if (!read) return std::unexpected(read.error());
                auto finite = as_written_triple(*read, field);
                if (!finite) return std::unexpected(finite.error());
                *target = *finite;
            }
            rows.push_back(out);
        }

        if (columns->id) {
            const auto by_id = [](const Row& a, const Row& b) { return a.id < b.id; };
            // Rows may be listed in a different order in each frame; sorted by id, the same atom
            // has the same index in frames with the same ids. Rows already in order are left
            // alone.
            if (!std::is_sorted(rows.begin(), rows.end(), by_id)) std::stable_sort(rows.begin(), rows.end(), by_id);
            const auto repeat =
                std::adjacent_find(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id == b.id; });
            if (repeat != rows.end()) {
                // All rows have been read by now, so this error is not one of a text that breaks
                // off inside a frame.
                whole = true;
                return std::unexpected(LammpsError::duplicate_id(repeat->id));
            }
        }

        Timestep frame;
        const Box& b = *box;
        // The first vector lies along x, the second in the xy plane. They hold no origin, which is
        // why the lower corner is stored as a scalar below.
        frame.cell = cell_from_vectors({b.lx, 0.0, 0.0}, {b.xy, b.ly, 0.0}, {b.xz, b.yz, b.lz});
        frame.positions.reserve(rows.size());
        for (const Row& r : rows) frame.positions.push_back(r.position);
        // True for a frame without atoms, which gets empty velocities and forces rather than none,
        // whatever its columns are.
        const bool all_rows = rows.empty();
        if (columns->velocity || all_rows) {
            frame.velocities.emplace();
            frame.velocities->reserve(rows.size());
            for (const Row& r : rows) frame.velocities->push_back(r.velocity);
        }
        if (columns->force || all_rows) {
            frame.forces.emplace();
            frame.forces->reserve(rows.size());
            for (const Row& r : rows) frame.forces->push_back(r.force);
        }
        // The step is the frame's index in this dump, and the file's own number goes into a
        // scalar: frames at timesteps 0 and 1000 have steps 0 and 1.
        frame.step = static_cast<std::int64_t>(frames.size());
        frame.scalars["lammps.step"] = *timestep;
        if (time) {
            // The number is kept as written even when its unit is unknown; frame.time is set only
            // with a factor. A time of 500 in the real style becomes 500 * 0.001 = 0.5 ps.
            frame.scalars["lammps.time"] = *time;
            if (time_to_ps) frame.time = *time * *time_to_ps;
        }
        // Positions are not shifted by this corner, so code that wraps them into the cell has to
        // take it into account.
        frame.scalars["lammps.origin"] = std::vector<double>{b.xlo, b.ylo, b.zlo};
        frames.push_back(std::move(frame));
    }
    return {};
}

}  // namespace

std::expected<std::vector<Timestep>, LammpsError> parse_lammps_dump(std::string_view text, text::TextStop* stop,
                                                                    std::vector<Timestep>* before_failure) {
    DumpLines records(text);
    std::vector<Timestep> frames;
    bool whole = false;
    auto read = read_dump_frames(records, frames, whole);
    // After a failure, ended_early decides whether the frames so far are returned as the result.
    // It receives their number, the last line read, the unread rest and whether the failing frame
    // was incomplete.
    if (read || text::ended_early(stop, {frames.size(), records.line()}, records.rest(), !whole)) return frames;
    // The completed frames are handed over beside the error only if the caller gave a place for
    // them.
    if (before_failure != nullptr) *before_failure = std::move(frames);
    return std::unexpected(read.error());
}

}  // namespace korvalin::traj
