#pragma once
// NAMD binary coordinate snapshots: an atom count, then x, y, z of every atom
// as 64-bit reals in angstrom, in either byte order (told by the count and
// the file length), nothing else.

#include <cstdint>
#include <expected>
#include <span>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The one failure of the format; reported as "invalid NAMD binary
// coordinate snapshot".
struct NamdError {
    friend bool operator==(NamdError, NamdError) = default;
};

struct NamdSnapshot {
    Timestep frame;        // positions only, step 0
    bool swapped = false;  // the file is in the opposite byte order from the host's
};

// Reads a whole snapshot: exactly 4 + 24 n bytes for a count n > 0 in the
// host's order (preferred) or the opposite one, every coordinate finite as a
// 64-bit and as a 32-bit float.
std::expected<NamdSnapshot, NamdError> parse_namd_binary(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
