#pragma once
// GROMACS GRO coordinate files, one or more frames of a title, an atom
// count, fixed-column atom lines (with or without velocities) and a box
// line. Lengths nm -> angstrom, velocities nm/ps -> angstrom/ps.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The one failure of the format: "malformed GRO record".
struct GroError {
    std::string_view message() const noexcept { return "malformed GRO record"; }
    friend bool operator==(GroError, GroError) = default;
};

struct GroAtom {
    std::uint32_t residue_number = 0;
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

    friend bool operator==(const GroFrame&, const GroFrame&) = default;
};

std::expected<std::vector<GroFrame>, GroError> parse_gro_records(std::string_view text);

// One atom line: 44 bytes (no velocity) or at least 68 (velocity).
std::expected<GroAtom, GroError> parse_gro_atom(std::string_view line);

}  // namespace korvalin::traj
