/*
 * Coordinates are summed in one serial pass, since regrouping floating-point additions could
 * change the last bits; an empty span gives zeros.
 */
#include "geom/measure/sum.hpp"

namespace korvalin::geom {

Vec3 sum_positions(std::span<const Position> positions) noexcept {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    for (const Position& p : positions) {
        x += static_cast<double>(p[0]);
        y += static_cast<double>(p[1]);
        z += static_cast<double>(p[2]);
    }
    return {x, y, z};
}

}  // namespace korvalin::geom
