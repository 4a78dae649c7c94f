#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "core/coords/coordinate_block.hpp"

namespace korvalin::core {

// Two position sets over the same atoms and a fraction between them; reads
// positions linearly interpolated from first (fraction 0) to second (1).
struct CoordinateSample {
    std::span<const Vec3f> first;
    std::span<const Vec3f> second;
    float fraction = 0.0f;

    // Nothing when i is beyond either view or any of the six coordinates is not
    // finite.
    std::optional<Vec3f> position(std::size_t i) const noexcept;
};

}  // namespace korvalin::core
