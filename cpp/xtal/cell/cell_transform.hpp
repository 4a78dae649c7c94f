#pragma once
// The matrices that carry fractional coordinates of a unit cell to Cartesian
// ones and back: a along x, b in the xy plane, c completing a right-handed
// set.

#include <array>
#include <expected>
#include <optional>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/unit_cell.hpp"

namespace korvalin::xtal {

using Matrix3 = std::array<std::array<double, 3>, 3>;  // row-major
using Vector3 = std::array<double, 3>;

class CellTransform {
public:
    Matrix3 orthogonalization{};  // Cartesian = M . fractional, upper triangular
    Matrix3 fractionalization{};  // fractional = M^-1 . Cartesian, upper triangular

    // Fails with E5004 and one of the messages
    //   "unit cell is degenerate and cannot define fractional coordinates"
    //     (a length or angle not finite, a length <= 0, an angle outside [0, 180))
    //   "unit cell has zero or imaginary volume"
    //   "unit cell conversion matrix is singular"
    static std::expected<CellTransform, core::Diagnostic> make(const core::UnitCell& cell);

    Vector3 to_cartesian(const Vector3& fractional) const noexcept;
    Vector3 to_fractional(const Vector3& cartesian) const noexcept;
};

// Whether a, b, c, alpha, beta, gamma (angstrom, degrees) are a cell that
// files may state: finite lengths above 0, finite angles in [0, 180).
bool valid_cell_parameters(const std::array<double, 6>& cell) noexcept;

// The inverse of an upper triangular matrix; nothing when a diagonal entry
// is zero (a NaN passes).
std::optional<Matrix3> inverse_upper_triangular(const Matrix3& matrix) noexcept;

}  // namespace korvalin::xtal
