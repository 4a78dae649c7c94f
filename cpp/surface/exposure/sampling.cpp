/*
 * Supplies the geometry shared by sphere sampling: unit directions, an order to visit them in, and
 * a search cutoff that never falls below its finite target except for vanishingly small values.
 * The visiting order is a permutation of indices, so the directions themselves stay in spiral
 * order.
 */
#include "surface/exposure/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin::surface {

std::vector<Direction> fibonacci_sphere(std::uint16_t m) {
    constexpr double kGoldenAngle = 2.399963229728653;
    std::vector<Direction> out;
    out.reserve(m);
    const double count = static_cast<double>(m);
    for (std::uint16_t k = 0; k < m; ++k) {
        const double kk = static_cast<double>(k);
        const double angle = kk * kGoldenAngle;
        // Heights are the midpoints of m equal slices: m = 4 gives 0.75, 0.25, -0.25, -0.75, so
        // neither pole is sampled.
        const double y = 1.0 - ((kk + kk + 1.0) / count);
        const double rho = std::sqrt(std::max(1.0 - y * y, 0.0));
        out.push_back({std::cos(angle) * rho, y, std::sin(angle) * rho});
    }
    return out;
}

std::vector<std::uint16_t> locality_order(std::span<const Direction> directions) {
    const std::size_t m = directions.size();
    // At least one band, which keeps the divisions below defined. Ten directions give three bands:
    // [0, 3), [3, 6) and [6, 10).
    const std::size_t bands = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(m))));
    std::vector<std::uint16_t> order;
    order.reserve(m);
    for (std::size_t b = 0; b < bands; ++b) {
        const std::size_t first = b * m / bands, last = (b + 1) * m / bands;
        const std::size_t begin = order.size();
        for (std::size_t k = first; k < last; ++k) order.push_back(static_cast<std::uint16_t>(k));
        const bool forwards = b % 2 == 0;
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(begin), order.end(),
                  [&](std::uint16_t a, std::uint16_t c) {
                      const double pa = std::atan2(directions[a][2], directions[a][0]);
                      const double pc = std::atan2(directions[c][2], directions[c][0]);
                      // Equal azimuths fall back to the index in both sweep directions, so the
                      // order is fully determined.
                      return forwards ? (pa != pc ? pa < pc : a < c) : (pa != pc ? pa > pc : a < c);
                  });
    }
    return order;
}

float doubled_cutoff(double largest) noexcept {
    const double target = 2.0 * largest;
    constexpr double kLargest = static_cast<double>(std::numeric_limits<float>::max());
    if (target > kLargest) {
        // Values that round down to the largest float still fall short of it.
        return std::numeric_limits<float>::infinity();
    }
    float nearest = static_cast<float>(target);
    constexpr double kTiny = 7.006492321624085e-46;  // 2^-150
    // The cast rounds to nearest and may land low: 16777217 becomes 16777216, and one step up
    // gives 16777218.
    if (std::isfinite(nearest) && static_cast<double>(nearest) < target && target > kTiny) {
        nearest = std::nextafter(nearest, std::numeric_limits<float>::infinity());
    }
    return nearest;
}

}  // namespace korvalin::surface
