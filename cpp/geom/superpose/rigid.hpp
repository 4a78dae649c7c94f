#pragma once
// A rigid transform x -> rotation x + translation, in 64-bit floats.

#include <span>

#include "geom/types.hpp"

namespace korvalin::geom {

struct Rigid {
    Mat3 rotation{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    Vec3 translation{};

    // rotation p + translation for a widened position.
    Vec3 apply(const Vec3& p) const noexcept;
    // The transform that applies this one first and `next` second.
    Rigid then(const Rigid& next) const noexcept;
    // Replaces each position p by rotation p + translation, computed from the
    // widened coordinates and rounded to the nearest 32-bit float.
    void apply_all(std::span<Position> positions) const noexcept;

    friend bool operator==(const Rigid&, const Rigid&) = default;
};

// a b for row-major 3 x 3 matrices.
Mat3 multiply(const Mat3& a, const Mat3& b) noexcept;
// m v.
Vec3 multiply(const Mat3& m, const Vec3& v) noexcept;

}  // namespace korvalin::geom
