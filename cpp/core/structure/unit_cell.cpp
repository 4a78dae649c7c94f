/*
 * Recognises the default cell by comparing all six parameters with their default values.
 */
#include "core/structure/unit_cell.hpp"

#include <cmath>

namespace korvalin::core {

bool UnitCell::is_placeholder() const noexcept {
    constexpr double tolerance = 1e-6;
    // Comparisons with NaN are false, which fails the chain below.
    auto near = [](double value, double target) { return std::fabs(value - target) < tolerance; };
    return near(a, 1.0) && near(b, 1.0) && near(c, 1.0) && near(alpha, 90.0) && near(beta, 90.0) && near(gamma, 90.0);
}

}  // namespace korvalin::core
