#pragma once
// The AMBER text coordinate formats: the ASCII trajectory (a title, then
// coordinates in 8-character fields, the atom count and box flag given by
// the caller) and the restart or coordinate file (a title, an atom count
// with an optional time, then 12-character fields of coordinates and
// optional velocities and box).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct AmberError {
    enum class Kind : std::uint8_t { MissingAtomCount = 0, InvalidNumber = 1, CountMismatch = 2, AmbiguousLayout = 3 };

    Kind kind = Kind::InvalidNumber;
    std::uint64_t expected = 0;  // CountMismatch
    std::uint64_t found = 0;     // CountMismatch

    static AmberError missing_atom_count() { return {Kind::MissingAtomCount}; }
    static AmberError invalid_number() { return {Kind::InvalidNumber}; }
    static AmberError count_mismatch(std::uint64_t expected, std::uint64_t found) {
        return {Kind::CountMismatch, expected, found};
    }
    static AmberError ambiguous_layout() { return {Kind::AmbiguousLayout}; }

    // "AMBER atom count is absent or invalid", "AMBER value count mismatch:
    // expected 6, found 1", ...
    std::string message() const;

    friend bool operator==(const AmberError&, const AmberError&) = default;
};

// What follows the coordinates of a restart file.
enum class AmberRestartLayout : std::uint8_t {
    Auto = 0,  // decided from the value count; never returned
    Positions = 1,
    PositionsBox3 = 2,
    PositionsBox6 = 3,
    PositionsVelocities = 4,
    PositionsVelocitiesBox3 = 5,
    PositionsVelocitiesBox6 = 6,
};

// The factor from AMBER's internal velocity unit (angstrom per 1/20.455 ps)
// to angstrom per picosecond.
inline constexpr float kAmberVelocityFactor = 20.455F;

struct AmberRestartRecord {
    Timestep timestep;                                          // time from the count line, cell from the box, step 0
    std::string title;                                          // the first line as written
    AmberRestartLayout layout = AmberRestartLayout::Positions;  // as resolved

    friend bool operator==(const AmberRestartRecord&, const AmberRestartRecord&) = default;
};

// Every remaining number of `lines` from `first`, cut in fields of `width`
// bytes (blank fields skipped), as 32-bit floats in file order. When
// `line_ends` is given, it receives the count of values read by the end of
// each line.
std::expected<std::vector<float>, AmberError> amber_fixed_values(const std::vector<std::string_view>& lines,
                                                                 std::size_t first, std::size_t width,
                                                                 std::vector<std::uint64_t>* line_ends = nullptr);

// The frames of an ASCII trajectory: `atom_count` atoms per frame, each
// frame followed by a, b, c when `has_box`. The title line is skipped.
// With `stop`, a file that ends inside a frame gives its complete frames,
// when each of them ends with its line, and `stop` tells where the file
// ends or where a failure lies.
std::expected<std::vector<Timestep>, AmberError> parse_amber_ascii_trajectory(
    std::string_view text, std::uint64_t atom_count, bool has_box, text::TextStop* stop = nullptr,
    std::vector<Timestep>* before_failure = nullptr);
// Whether the frames of an ASCII trajectory of `atom_count` atoms end with
// a box line: the line after the first frame's coordinate lines holds three
// values where the next frame would start with more (a one-atom trajectory,
// whose lines hold three values either way, is taken to have none).
bool amber_ascii_has_box(std::string_view text, std::uint64_t atom_count);

// A restart file read with the given layout. Auto decides from the count N
// of the count line, the values R after it and whether the count line holds
// a time: 3N values are positions; without a time, 3N + 3 or 3N + 6 are
// positions and a box, 6N positions and velocities and 6N + 3 or 6N + 6 all
// three, unless two of these fit the count (N = 1 and N = 2); with a time, 6N, 6N + 3 and 6N + 6 are positions and
// velocities (6N for N = 2 could be a box of six) and otherwise 3N + 3 and
// 3N + 6 are positions and a box, the layout of a minimisation or of tleap
// (N = 1: 3N + 6 is read as velocities and a box of three).
// `box`, when the caller knows whether the values end with a box, settles an
// Auto layout from the count and that alone (3N + 6 then a box for N = 1).
std::expected<AmberRestartRecord, AmberError> parse_amber_restart_record(std::string_view text,
                                                                         AmberRestartLayout layout,
                                                                         std::optional<bool> box = std::nullopt);

}  // namespace korvalin::traj
