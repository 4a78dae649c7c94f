#pragma once
// TRZ trajectories: little-endian Fortran-style records (a 4-byte length
// before and after every payload) holding a title, a force flag, then frames
// of step, time, box, pressure, energies, positions, velocities and, when the
// flag says so, forces. Read whole; lengths nm -> angstrom, forces x0.1.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct TrzError {
    enum class Kind : std::uint8_t { InvalidHeader = 0, InvalidFrame = 1 };

    Kind kind = Kind::InvalidHeader;
    std::uint64_t offset = 0;  // InvalidFrame

    static TrzError invalid_header() { return TrzError{Kind::InvalidHeader, 0}; }
    static TrzError invalid_frame(std::uint64_t offset) { return TrzError{Kind::InvalidFrame, offset}; }

    // "invalid TRZ header", "invalid TRZ frame at byte N".
    std::string message() const;

    friend bool operator==(const TrzError&, const TrzError&) = default;
};

struct TrzTrajectory {
    std::vector<Timestep> frames;
    std::string title;
    bool has_forces = false;
};

// Reads a whole TRZ file held in memory. Each frame carries the named values
// "trajectory_step", "pressure", "pressure_tensor", "total_energy",
// "potential_energy", "kinetic_energy" and "temperature".
std::expected<TrzTrajectory, TrzError> parse_trz(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
