#pragma once
// One trajectory frame as every reader fills it, and the named per-frame
// values it may carry. Units: angstrom, picoseconds, angstrom per
// picosecond, kilojoule per mole per angstrom.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/util/numeric_buffer.hpp"

namespace korvalin::traj {

// One position, velocity or force: x, y, z.
using Vec3f = std::array<float, 3>;

// A unit cell: lengths a, b, c in angstrom, then alpha, beta, gamma in degrees.
using Cell = std::array<double, 6>;

// The value of one named per-frame scalar: Float, Integer, Text or Floats.
using FrameValue = std::variant<double, std::int64_t, std::string, std::vector<double>>;

// Named per-frame values in ascending byte order of their names; setting a
// name again replaces its value.
using FrameScalars = std::map<std::string, FrameValue, std::less<>>;

// One frame. A default-constructed Timestep is the empty frame every scratch
// frame starts from. Readers fill a caller-owned Timestep in place and keep
// its list storage from frame to frame; a reader that has no velocities,
// forces or scalars for a frame clears them. When present, `velocities` and
// `forces` have as many entries as `positions`.
struct Timestep {
    std::optional<double> time;  // picoseconds
    std::optional<double> dt;    // picoseconds since the previous frame
    std::optional<Cell> cell;
    std::vector<Vec3f> positions;
    std::optional<std::vector<Vec3f>> velocities;
    std::optional<std::vector<Vec3f>> forces;
    // The reader's step number of the frame: the streamed readers set the
    // frame's 0-based position in its file.
    std::int64_t step = 0;
    FrameScalars scalars;

    friend bool operator==(const Timestep&, const Timestep&) = default;
};

// Whether a whole-file read keeps each frame's velocities and forces, or
// only checks them: a caller that wants the positions, times and cells
// alone says Check, and a reader that can leave them out of its frames then
// does (reading and checking them as it would keep them, so that a file
// fails alike either way).
enum class VelocitiesAndForces : std::uint8_t { Keep, Check };

// Where a position that is not finite lies among frames: the frame's place
// among them (not its source ordinal) and the atom's in the frame.
struct NonFinitePosition {
    std::uint64_t frame = 0;
    std::uint64_t atom = 0;
    friend bool operator==(const NonFinitePosition&, const NonFinitePosition&) = default;
};

// The positions of every frame back to back, frame after frame, x, y, z of
// each atom: what a whole-file read can fill instead of each frame's own
// list, so that they are written once, where they stay.
struct PackedPositions {
    std::uint64_t atoms = 0;     // per frame
    core::Buffer<float> values;  // frames x atoms x 3

    friend bool operator==(const PackedPositions&, const PackedPositions&) = default;
};

// Fills the dt of frames held in memory: frame i (i >= 1) gets time[i] -
// time[i-1] when both have a time and keeps its dt otherwise; frame 0 then
// takes frame 1's dt, present or absent. Fewer than two frames: unchanged.
void backfill_dt(std::span<Timestep> frames) noexcept;

}  // namespace korvalin::traj
