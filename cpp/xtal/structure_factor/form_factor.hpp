#pragma once
// Neutral-atom X-ray form factors: f(s) = sum_i a_i exp(-b_i s^2) + c with
// s = sin(theta) / lambda, four Gaussians per element (International
// Tables for Crystallography, Volume C, Table 6.1.1.4).

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace korvalin::xtal {

// a1, a2, a3, a4, b1, b2, b3, b4, c.
using FormFactor = std::array<double, 9>;

// Rows for atomic numbers 1 to 98; row z - 1 holds atomic number z.
extern const std::array<FormFactor, 98> kFormFactors;

// The coefficients of an atomic number; none for 0 and above 98.
inline const FormFactor* form_factor(std::uint32_t atomic_number) noexcept {
    if (atomic_number == 0 || atomic_number > kFormFactors.size()) return nullptr;
    return &kFormFactors[atomic_number - 1];
}

// f at s^2.
inline double form_factor_at(const FormFactor& f, double s2) noexcept {
    return f[0] * std::exp(-f[4] * s2) + f[1] * std::exp(-f[5] * s2) + f[2] * std::exp(-f[6] * s2) +
           f[3] * std::exp(-f[7] * s2) + f[8];
}

}  // namespace korvalin::xtal
