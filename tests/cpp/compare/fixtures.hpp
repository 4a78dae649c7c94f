#pragma once
// Small point sets for the comparison tests: a chain-like walk, a rigid
// motion of it and a perturbed copy.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom/types.hpp"

namespace korvalin::compare::testing {

using Points = std::vector<geom::Position>;

// A compact walk of n points about 3.8 apart, deterministic.
inline Points chain(std::size_t n, std::uint32_t seed = 1) {
    Points out;
    double x = 0, y = 0, z = 0;
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        const double theta = 2.0 * 3.141592653589793 * next();
        const double u = 2.0 * next() - 1.0;
        const double s = std::sqrt(1.0 - u * u);
        x += 3.8 * s * std::cos(theta) - 0.02 * x;
        y += 3.8 * s * std::sin(theta) - 0.02 * y;
        z += 3.8 * u - 0.02 * z;
    }
    return out;
}

// Rotated by `angle` radians about z and shifted by (dx, 0, 0).
inline Points moved(const Points& points, double angle, double dx) {
    Points out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const auto& p : points) {
        out.push_back({static_cast<float>(c * p[0] - s * p[1] + dx), static_cast<float>(s * p[0] + c * p[1]), p[2]});
    }
    return out;
}

// Every point shifted by a deterministic offset of up to `amount` per axis.
inline Points perturbed(const Points& points, double amount, std::uint32_t seed = 7) {
    Points out;
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    for (const auto& p : points) {
        out.push_back({static_cast<float>(p[0] + amount * next()), static_cast<float>(p[1] + amount * next()),
                       static_cast<float>(p[2] + amount * next())});
    }
    return out;
}

}  // namespace korvalin::compare::testing
