/*
 * Derives the matrices between fractional and Cartesian coordinates from six cell parameters. The
 * factory checks the parameters, fills an upper triangular matrix with a along x and b in the xy
 * plane, and inverts it; the two conversion methods then multiply by one matrix or the other. A
 * cell that cannot span a volume ends in a diagnostic instead of a transform.
 */
#include "xtal/cell/cell_transform.hpp"

#include <cmath>
#include <limits>

#include "core/diagnostic/render.hpp"

namespace korvalin::xtal {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

core::Diagnostic refused(const char* message) {
    return core::Diagnostic(core::Code::error(5004))
        .with_message(message)
        .with_context(core::kRemedyLabel,
                      "give three finite lengths above 0 and three angles between 0 and 180 degrees that close a cell: "
                      "each angle below the sum of the other two, and the three below 360 together");
}

Vector3 times(const Matrix3& m, const Vector3& v) noexcept {
    Vector3 out{};
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
}

}  // namespace

// Tests each parameter on its own, in degrees. Angles that pass one at a time may still not close
// a cell, such as 10, 10 and 170, which CellTransform::make refuses by its volume test.
bool valid_cell_parameters(const std::array<double, 6>& cell) noexcept {
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(cell[k]) || !(cell[k] > 0.0)) return false;
        if (!std::isfinite(cell[k + 3]) || !(cell[k + 3] >= 0.0 && cell[k + 3] < 180.0)) return false;
    }
    return true;
}

std::optional<Matrix3> inverse_upper_triangular(const Matrix3& u) noexcept {
    double u11 = u[0][0], u12 = u[0][1], u13 = u[0][2], u22 = u[1][1], u23 = u[1][2], u33 = u[2][2];
    // The determinant of a triangular matrix is the product of its diagonal, so a single zero
    // there means there is no inverse.
    if (u11 == 0.0 || u22 == 0.0 || u33 == 0.0) return std::nullopt;
    Matrix3 inverse{};
    inverse[0] = {1.0 / u11, -u12 / (u11 * u22), (u12 * u23 - u13 * u22) / (u11 * u22 * u33)};
    inverse[1] = {0.0, 1.0 / u22, -u23 / (u22 * u33)};
    inverse[2] = {0.0, 0.0, 1.0 / u33};
    return inverse;
}

std::expected<CellTransform, core::Diagnostic> CellTransform::make(const core::UnitCell& cell) {
    const double lengths[3] = {cell.a, cell.b, cell.c};
    const double angles[3] = {cell.alpha * kRadiansPerDegree, cell.beta * kRadiansPerDegree,
                              cell.gamma * kRadiansPerDegree};
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(lengths[k]) || !std::isfinite(angles[k]) || !(lengths[k] > 0.0) ||
            !(angles[k] >= 0.0 && angles[k] < kPi)) {
            return std::unexpected(refused("unit cell is degenerate and cannot define fractional coordinates"));
        }
    }
    const double c = cell.c;
    const double cos_alpha = std::cos(angles[0]);
    const double cos_beta = std::cos(angles[1]);
    const double cos_gamma = std::cos(angles[2]);
    const double sin_gamma = std::sin(angles[2]);
    const double m23 = (cos_alpha - cos_beta * cos_gamma) * c / sin_gamma;
    const double c_cos_beta = c * cos_beta;
    // What is left of c squared after its x and y parts is the squared z part: about 100 for c =
    // 10 and three right angles, negative when the angles cannot meet.
    const double v = std::fma(c, c, -(c_cos_beta * c_cos_beta) - m23 * m23);
    // The sine was already a divisor above. If it is zero, v can be NaN, which v <= 0.0 would let
    // through, so the sine needs its own test.
    if (std::fabs(sin_gamma) <= std::numeric_limits<double>::epsilon() || v <= 0.0) {
        return std::unexpected(refused("unit cell has zero or imaginary volume"));
    }
    CellTransform transform;
    transform.orthogonalization[0] = {cell.a, cell.b * cos_gamma, c_cos_beta};
    // With b = 10 and gamma = 120 degrees, the second column becomes about (-5, 8.66, 0).
    transform.orthogonalization[1] = {0.0, cell.b * sin_gamma, m23};
    transform.orthogonalization[2] = {0.0, 0.0, std::sqrt(v)};
    auto inverse = inverse_upper_triangular(transform.orthogonalization);
    if (!inverse) return std::unexpected(refused("unit cell conversion matrix is singular"));
    transform.fractionalization = *inverse;
    return transform;
}

Vector3 CellTransform::to_cartesian(const Vector3& fractional) const noexcept {
    return times(orthogonalization, fractional);
}

Vector3 CellTransform::to_fractional(const Vector3& cartesian) const noexcept {
    return times(fractionalization, cartesian);
}

}  // namespace korvalin::xtal
