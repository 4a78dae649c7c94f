#pragma once
// GROMOS11 coordinate trajectories (.trc): named text blocks closed by
// "END": TITLE, then frames of TIMESTEP, POSITIONRED and an optional GENBOX;
// blocks of other names are kept as text on the frame being built. Lengths
// nm -> angstrom; times in picoseconds.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct GromosError {
    enum class Kind : std::uint8_t { Unterminated = 0, Missing = 1, Invalid = 2, AtomCountChanged = 3 };

    Kind kind = Kind::Invalid;
    std::string name;         // Unterminated, Missing, Invalid: the block
    std::uint64_t first = 0;  // AtomCountChanged
    std::uint64_t found = 0;  // AtomCountChanged

    static GromosError unterminated(std::string name) { return {Kind::Unterminated, std::move(name), 0, 0}; }
    static GromosError missing(std::string name) { return {Kind::Missing, std::move(name), 0, 0}; }
    static GromosError invalid(std::string name) { return {Kind::Invalid, std::move(name), 0, 0}; }
    static GromosError atom_count_changed(std::uint64_t first, std::uint64_t found) {
        return {Kind::AtomCountChanged, std::string(), first, found};
    }

    // "unterminated GROMOS11 block: X", "GROMOS11 trajectory is missing X",
    // "invalid GROMOS11 X block", "GROMOS11 atom count changed from A to B".
    std::string message() const;

    friend bool operator==(const GromosError&, const GromosError&) = default;
};

// The boundary kind of a GENBOX block (NTB 0, 1, 2, -1).
enum class GromosBoundary : std::uint8_t { Vacuum = 0, Rectangular = 1, Triclinic = 2, TruncatedOctahedron = 3 };

struct GromosTrajectory {
    std::vector<Timestep> frames;
    // Per frame: its GENBOX boundary kind, none without GENBOX.
    std::vector<std::optional<GromosBoundary>> boundaries;
    std::string title;
};

// Reads a whole GROMOS11 trajectory held as text.
std::expected<GromosTrajectory, GromosError> parse_gromos11_trc(std::string_view text);

// Three floats on one line, else Invalid with `block`.
std::expected<std::array<double, 3>, GromosError> parse_gromos_three(std::string_view line, std::string_view block);

}  // namespace korvalin::traj
