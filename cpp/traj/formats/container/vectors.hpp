#pragma once
// Shared pieces of the trajectory readers: flat 64-bit values cut into
// 32-bit triples with the rule every reader applies to the values it reads:
// NaN and the infinities as the file writes them, a finite value beyond the
// 32-bit range (or beyond it once scaled) refused.

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj::container {

// A value a file writes, times `factor`, as a float: NaN and the infinities
// as written (a simulation that blew up writes them; the read names the
// first such position with a warning and every analysis refuses it); none
// for a finite value that is not finite once scaled and rounded.
inline std::optional<float> as_written_float(double value, double factor = 1.0) noexcept {
    const float narrow = static_cast<float>(value * factor);
    if (std::isfinite(value) && !std::isfinite(narrow)) return std::nullopt;
    return narrow;
}

// `count` triples from `offset` (already checked to fit), each component
// as written (as_written_float); none at the first component refused.
inline std::optional<std::vector<Vec3f>> triples(std::span<const double> values, std::size_t offset,
                                                 std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / 3) return std::nullopt;
    if (offset > values.size() || values.size() - offset < count * 3) return std::nullopt;
    std::vector<Vec3f> out(count);
    const double* source = values.data() + offset;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto narrow = as_written_float(source[i * 3 + k]);
            if (!narrow) return std::nullopt;
            out[i][k] = *narrow;
        }
    }
    return out;
}

}  // namespace korvalin::traj::container
