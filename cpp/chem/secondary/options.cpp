/*
 * Checks the settings group by group and stops at the first one out of range.
 */
#include "chem/secondary/options.hpp"

#include <cmath>

namespace korvalin::chem::secondary {

bool valid_options(const DsspOptions& options) noexcept {
    // Written as !(x > 0) so that a NaN would fail this half too.
    if (!std::isfinite(options.coupling_constant) || !(options.coupling_constant > 0.0)) return false;
    if (!std::isfinite(options.energy_cutoff)) return false;
    if (!std::isfinite(options.nh_length) || !(options.nh_length > 0.0f)) return false;
    const std::size_t separation = options.min_separation;
    // The defaults pass with 1 against 4, 3 and 5; a separation of 3 fails on three_ten_stride.
    if (separation < 1 || separation >= options.alpha_stride || separation >= options.three_ten_stride ||
        separation >= options.pi_stride) {
        return false;
    }
    if (!(separation < options.turn_strides.start && options.turn_strides.start <= options.turn_strides.end)) {
        return false;
    }
    // -0 passes, NaN fails.
    return options.bend_angle >= 0.0f && options.bend_angle <= 180.0f;
}

}  // namespace korvalin::chem::secondary
