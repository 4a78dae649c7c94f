#pragma once
// Three periodic box vectors to the six-number unit cell of a frame.

#include <array>
#include <optional>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// One box vector, in angstrom.
using BoxVector = std::array<double, 3>;

// The lengths |a|, |b|, |c| and the angles alpha (b, c), beta (a, c) and
// gamma (a, b) in degrees; none when |a|, |b| or |c| is at most 2^-52, or
// when a length or an angle is not finite (vectors too long for 64-bit
// arithmetic, or not finite themselves).
std::optional<Cell> cell_from_vectors(const BoxVector& a, const BoxVector& b, const BoxVector& c) noexcept;
// Whether every component of three box vectors is zero: the box of a system
// written without one.
inline bool all_zero(const std::array<BoxVector, 3>& rows) noexcept {
    for (const BoxVector& row : rows) {
        for (double v : row) {
            if (v != 0.0) return false;
        }
    }
    return true;
}

}  // namespace korvalin::traj
