#pragma once
// Shared pieces of the container readers: flat 64-bit values cut into
// 32-bit triples with the finiteness rule every reader applies.

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "traj/streaming/timestep.hpp"

namespace korvalin::traj::container {

// A double that is finite and stays finite once rounded to a float.
inline std::optional<float> finite_float(double value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    const float narrow = static_cast<float>(value);
    if (!std::isfinite(narrow)) return std::nullopt;
    return narrow;
}

// `count` triples from `offset` (already checked to fit), each component
// finite as a float; none at the first component that is not.
inline std::optional<std::vector<Vec3f>> triples(std::span<const double> values, std::size_t offset,
                                                 std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / 3) return std::nullopt;
    if (offset > values.size() || values.size() - offset < count * 3) return std::nullopt;
    std::vector<Vec3f> out(count);
    const double* source = values.data() + offset;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto narrow = finite_float(source[i * 3 + k]);
            if (!narrow) return std::nullopt;
            out[i][k] = *narrow;
        }
    }
    return out;
}

}  // namespace korvalin::traj::container
