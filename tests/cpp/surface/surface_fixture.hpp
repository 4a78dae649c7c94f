#pragma once
// Shared helpers of the surface tests: contexts with a chosen worker count
// and budget (those of the spatial tests), and small sphere sets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "spatial/model/types.hpp"
#include "spatial/spatial_fixture.hpp"

namespace korvalin::surface::testing {

using spatial::Position;
using spatial::testing::context_with;
using spatial::testing::kInf;
using spatial::testing::kNaN;
inline constexpr double kPi = 3.141592653589793;

// A protein-like cloud: n atoms with radii 1.5 to 2.0 in a box sized for
// about one atom per 12 cubic angstroms, from a fixed seed.
struct Spheres {
    std::vector<Position> positions;
    std::vector<float> radii;
};
inline Spheres packed_spheres(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const float side = static_cast<float>(std::cbrt(12.0 * static_cast<double>(n)));
    std::uniform_real_distribution<float> coordinate(0.0f, side);
    std::uniform_real_distribution<float> radius(1.5f, 2.0f);
    Spheres out;
    for (std::size_t i = 0; i < n; ++i) {
        out.positions.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
        out.radii.push_back(radius(rng));
    }
    return out;
}

// An error diagnostic with this code and message and no context items but,
// where its cause has one, the help of its own.
inline void expect_diagnostic(const core::Diagnostic& d, std::uint16_t code, std::string_view message) {
    EXPECT_EQ(d.code, core::Code::error(code));
    EXPECT_EQ(d.message(), message);
    EXPECT_LE(d.context.size(), 1u);
    for (const core::ContextItem& item : d.context) EXPECT_EQ(item.label, "remedy");
}

}  // namespace korvalin::surface::testing
