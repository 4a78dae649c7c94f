#pragma once
// Eigen decomposition of a small real symmetric matrix by the cyclic Jacobi
// method, deterministic down to the signs of the eigenvectors. Instantiated
// for N = 3 (gyration tensors, principal axes, planes) and N = 4 (the
// quaternion fallback of superposition). Pure; allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::geom {

struct EigenOptions {
    // Converged when the squared off-diagonal sum is at most tolerance^2 times
    // the squared Frobenius norm. Valid when 0 < value < 1.
    double relative_tolerance = 1e-14;
    // Valid when at least 1.
    std::uint32_t maximum_sweeps = 24;
};

// Values in descending order; column k of `vectors` (row-major) is the unit
// eigenvector of values[k].
template <std::size_t N>
struct SymmetricEigen {
    std::array<double, N> values{};
    std::array<double, N * N> vectors{};
};

enum class EigenError : std::uint8_t {
    InvalidOptions,  // "the tolerance or sweep ceiling was invalid" (E5101)
    NonFinite,       // "a matrix entry was NaN or infinite" (E5101)
    NotConverged,    // "the requested convergence was not reached" (E5104)
    TooLarge,        // "the input is too large to count exactly" (E1903); raised by callers
};

std::string_view message(EigenError error) noexcept;
// The variant's name as error texts quote it: "InvalidOptions",
// "NonFiniteMatrix", "DidNotConverge", "InputTooLarge".
std::string_view variant_name(EigenError error) noexcept;
core::Code code(EigenError error) noexcept;
// The code above with the text as the message, no context items.
core::Diagnostic to_diagnostic(EigenError error);

// Decomposes the symmetric matrix whose upper triangle (diagonal included) is
// read from `matrix` (row-major); the lower triangle is ignored. Checks the
// options first, then that the upper triangle is finite.
template <std::size_t N>
std::expected<SymmetricEigen<N>, EigenError> symmetric_with_options(const std::array<double, N * N>& matrix,
                                                                    const EigenOptions& options) noexcept;

extern template std::expected<SymmetricEigen<3>, EigenError> symmetric_with_options<3>(const std::array<double, 9>&,
                                                                                       const EigenOptions&) noexcept;
extern template std::expected<SymmetricEigen<4>, EigenError> symmetric_with_options<4>(const std::array<double, 16>&,
                                                                                       const EigenOptions&) noexcept;

}  // namespace korvalin::geom
