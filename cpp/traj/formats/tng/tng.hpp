#pragma once
// TNG trajectories: frames that hold positions, in frame-number order, with
// velocities, forces and box shapes where the frame sets carry them; lengths
// from 10^e m to angstrom, times from seconds to picoseconds. Blocks stored
// uncompressed (codec 0) or as zlib/gzip streams (codec 3) are decoded.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/container/container_errors.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

struct TngCompression {
    enum class Kind : std::uint8_t { Uncompressed = 0, Gzip = 1, Tng = 2 };
    Kind kind = Kind::Uncompressed;
    double factor = 0;  // Tng: the block's compression multiplier

    friend bool operator==(const TngCompression&, const TngCompression&) = default;
};

struct TngTrajectory {
    TngCompression compression;
    std::vector<Timestep> frames;
    std::vector<std::int64_t> frame_numbers;
    std::int64_t distance_unit_exponent = -9;
    double compression_precision = 1000.0;
};

std::expected<TngTrajectory, TngError> parse_tng(const std::string& path);
std::expected<TngTrajectory, TngError> parse_tng_bytes(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
