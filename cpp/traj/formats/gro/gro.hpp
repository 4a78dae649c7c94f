#pragma once
// GROMACS GRO coordinate files, one or more frames of a title, an atom
// count, fixed-column atom lines (with or without velocities) and a box
// line. Lengths nm -> angstrom, velocities nm/ps -> angstrom/ps.
//
// The coordinate fields are as wide as GROMACS wrote them: `-ndec n` gives
// fields of n + 5 characters (8 for the usual three decimals, 14 for the
// nine of ParmEd). As GROMACS reads them, the width of a frame's fields is
// the distance between the first two decimal points of its first atom line
// from column 20 on; velocities take the same width.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/formats/text/text.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The one failure of the format: "malformed GRO record".
struct GroError {
    std::string_view message() const noexcept { return "malformed GRO record"; }
    friend bool operator==(GroError, GroError) = default;
};

struct GroAtom {
    std::int32_t residue_number = 0;  // negative in files numbered from a PDB file
    std::string residue_name;
    std::string atom_name;
    std::uint32_t atom_number = 0;
    Vec3f position{};               // angstrom
    std::optional<Vec3f> velocity;  // angstrom per picosecond

    friend bool operator==(const GroAtom&, const GroAtom&) = default;
};

struct GroFrame {
    std::vector<GroAtom> atoms;
    // The box line x 10: the diagonal (3 values), or the diagonal then the
    // off-diagonal v1y v1z v2x v2z v3x v3y (9 values).
    std::vector<double> box;
    std::string title;  // as written
    // From a title that records them as `gmx trjconv` writes it (" t=   2.00000
    // step= 1000"): picoseconds and the step.
    std::optional<double> time;
    std::optional<std::int64_t> step;

    friend bool operator==(const GroFrame&, const GroFrame&) = default;
};

// Every frame of a GRO text. With `stop`, a text that ends inside a frame
// after complete frames gives those, and `stop` tells where it ends or
// where a failure lies; on a failure `before_failure`, when given, takes
// the complete frames before it.
std::expected<std::vector<GroFrame>, GroError> parse_gro_records(std::string_view text, text::TextStop* stop = nullptr,
                                                                 std::vector<GroFrame>* before_failure = nullptr);

// The coordinate field width of the frame whose first atom line is `line`:
// the distance between its first two decimal points from column 20 on, or 8
// when the line has no two such points (6 to 32 are taken: one to 27
// decimals).
std::size_t gro_field_width(std::string_view line) noexcept;

// One atom line of fields `width` wide: 20 + 3 x width bytes (no velocity)
// or at least 20 + 6 x width (velocity).
std::expected<GroAtom, GroError> parse_gro_atom(std::string_view line, std::size_t width = 8);

// The time ("t=") and the step ("step=") a title records, each when present.
void read_gro_title(std::string_view title, std::optional<double>& time, std::optional<std::int64_t>& step);

}  // namespace korvalin::traj
