#pragma once
// HOOMD-schema GSD trajectories (file layer v1.0 and v2.x): per frame the
// step, the positions and the box, positions and box taken from frame 0 when
// a later frame leaves them out. Lengths are multiplied by the caller's
// conversion (angstrom per file length unit).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/container/container_errors.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct GsdTrajectory {
    std::vector<Timestep> frames;
    std::vector<std::uint64_t> steps;  // "configuration/step" of each frame
};

// Reads the file at `path`; the conversion is checked before the file is
// opened.
std::expected<GsdTrajectory, GsdError> parse_gsd(const std::string& path, double length_scale);

// The same over the file's bytes held in memory.
std::expected<GsdTrajectory, GsdError> parse_gsd_bytes(std::span<const std::uint8_t> bytes, double length_scale);

}  // namespace korvalin::traj
