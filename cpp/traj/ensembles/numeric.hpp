#pragma once
// Small numeric helpers shared by the ensemble analyses: exact count
// conversion, the IEEE total order, and the parameter tests they all apply.

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

namespace korvalin::traj::numeric {

// The count as a 64-bit float when it converts exactly.
inline std::optional<double> exact_double(std::uint64_t n) noexcept {
    const double d = static_cast<double>(n);
    if (!(d < 18446744073709551616.0) || static_cast<std::uint64_t>(d) != n) return std::nullopt;
    return d;
}

// A key whose unsigned order is the IEEE total order of the value
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
inline std::uint64_t total_order_key(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Finite and greater than zero; positive subnormals pass.
inline bool finite_positive(double value) noexcept { return std::isfinite(value) && value > 0.0; }

// Finite and not below zero; both zeros pass.
inline bool finite_non_negative(double value) noexcept { return std::isfinite(value) && value >= 0.0; }

}  // namespace korvalin::traj::numeric
