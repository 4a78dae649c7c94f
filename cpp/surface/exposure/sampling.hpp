#pragma once
// The fixed test directions of sphere sampling, and the constants and
// roundings every accessible-area computation shares.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvalin::surface {

using Direction = std::array<double, 3>;

// 4 pi as every sphere area of the subsystem forms it.
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kTwoPi = 6.283185307179586;

// m unit directions on a golden-angle spiral from near +y (k = 0) to near
// -y: y = 1 - (2k + 1) / m, angle = k * golden angle, radius of the circle
// sqrt(max(1 - y^2, 0)); direction k = (cos(angle) r, y, sin(angle) r).
std::vector<Direction> fibonacci_sphere(std::uint16_t m);

// The indices of `directions` in an order where each direction lies near
// the one before: bands of about sqrt(m) consecutive indices (equal height
// in y), each swept by azimuth, alternately forwards and backwards. The
// spiral order itself jumps by the golden angle from one index to the next.
std::vector<std::uint16_t> locality_order(std::span<const Direction> directions);

// 2 * largest as a 32-bit float rounded upwards: the nearest 32-bit value,
// or the next larger one when that falls short (for values above 2^-150);
// +infinity past the largest finite 32-bit float.
float doubled_cutoff(double largest) noexcept;

}  // namespace korvalin::surface
