#pragma once
// The value types every geometry kernel shares: 32-bit positions as callers
// store them, and the 64-bit vectors and 3 x 3 matrices the kernels compute in.

#include <array>
#include <cstdint>

namespace korvalin::geom {

// One position: x, y, z in angstrom (the same type as core::Vec3f).
using Position = std::array<float, 3>;
// A 64-bit vector.
using Vec3 = std::array<double, 3>;
// A 3 x 3 matrix of 64-bit floats, row-major.
using Mat3 = std::array<double, 9>;

// The largest count a 64-bit float holds exactly; kernels that divide by a
// count refuse larger ones.
inline constexpr std::uint64_t kMaxExactCount = std::uint64_t{1} << 53;

constexpr Vec3 widen(const Position& p) noexcept {
    return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}

// a - b with both widened first.
constexpr Vec3 widened_difference(const Position& a, const Position& b) noexcept {
    return {static_cast<double>(a[0]) - static_cast<double>(b[0]),
            static_cast<double>(a[1]) - static_cast<double>(b[1]),
            static_cast<double>(a[2]) - static_cast<double>(b[2])};
}

constexpr Vec3 operator-(const Vec3& a, const Vec3& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
constexpr Vec3 operator+(const Vec3& a, const Vec3& b) noexcept { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
constexpr Vec3 operator*(double s, const Vec3& v) noexcept { return {s * v[0], s * v[1], s * v[2]}; }

// Summed left to right: x, then y, then z.
constexpr double dot(const Vec3& a, const Vec3& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

constexpr Vec3 cross(const Vec3& a, const Vec3& b) noexcept {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace korvalin::geom
