/*
 * Diagonalises a small symmetric matrix by repeated plane rotations and gives each failure a text,
 * a name and a code. The solver mirrors the upper triangle into a working matrix and sweeps over
 * it until the off-diagonal part is small enough. Each rotation is also applied to a second matrix
 * that starts as the identity and ends with the eigenvectors as its columns. The diagonal is then
 * sorted through an index array, which carries the columns along. The template body lives here, so
 * a further size needs its own explicit instantiation at the end.
 */
#include "geom/eigen/symmetric_eigen.hpp"

#include <bit>
#include <cmath>

namespace korvalin::geom {

std::string_view message(EigenError error) noexcept {
    switch (error) {
        case EigenError::InvalidOptions: return "the tolerance or sweep ceiling was invalid";
        case EigenError::NonFinite: return "a matrix entry was NaN or infinite";
        case EigenError::NotConverged: return "the requested convergence was not reached";
        case EigenError::TooLarge: return "the input is too large to count exactly";
    }
    return "the requested convergence was not reached";
}

std::string_view variant_name(EigenError error) noexcept {
    switch (error) {
        case EigenError::InvalidOptions: return "InvalidOptions";
        case EigenError::NonFinite: return "NonFiniteMatrix";
        case EigenError::NotConverged: return "DidNotConverge";
        case EigenError::TooLarge: return "InputTooLarge";
    }
    return "InvalidOptions";
}

core::Code code(EigenError error) noexcept {
    switch (error) {
        // These two share a code, so only the text and the variant name tell them apart.
        case EigenError::InvalidOptions:
        case EigenError::NonFinite: return core::Code::error(5101);
        case EigenError::NotConverged: return core::Code::error(5104);
        case EigenError::TooLarge: return core::Code::error(1903);
    }
    return core::Code::error(5104);
}

core::Diagnostic to_diagnostic(EigenError error) { return core::Diagnostic(code(error)).with_message(message(error)); }

namespace {

// A key that orders doubles as the IEEE total order does.
std::int64_t total_order_key(double value) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(value);
    // The bits of negative doubles grow with magnitude, so flipping all but the sign bit reverses
    // their order: -2.0 falls below -1.0, and -0.0 gets key -1, just under +0.0 with key 0.
    return bits < 0 ? bits ^ std::int64_t{0x7FFFFFFFFFFFFFFF} : bits;
}

// Counts each symmetric pair once, whereas the Frobenius sum in the solver counts it twice.
template <std::size_t N>
double off_diagonal(const std::array<double, N * N>& a) noexcept {
    double sum = 0.0;
    for (std::size_t p = 0; p < N; ++p) {
        for (std::size_t q = p + 1; q < N; ++q) sum += a[p * N + q] * a[p * N + q];
    }
    return sum;
}

// One pass over the pairs p < q, three for N = 3 and six for N = 4. A later rotation can refill an
// entry zeroed earlier, which is why one sweep may not be enough.
template <std::size_t N>
void sweep(std::array<double, N * N>& a, std::array<double, N * N>& v) noexcept {
    for (std::size_t p = 0; p < N; ++p) {
        for (std::size_t q = p + 1; q < N; ++q) {
            const double m = a[p * N + q];
            // Nothing to rotate away, and theta would divide by zero.
            if (m == 0.0) continue;
            const double theta = (a[q * N + q] - a[p * N + p]) / (2.0 * m);
            const double h = std::hypot(theta, 1.0);
            // The tangent of the smaller rotation angle, so |t| is at most 1. Each branch adds
            // terms of equal sign, which avoids cancellation. With diagonal 2, 2 and m = 1, theta
            // is 0 and t is 1, and the diagonal becomes 1 and 3.
            const double t = theta >= 0.0 ? 1.0 / (theta + h) : -1.0 / (h - theta);
            const double c = 1.0 / std::hypot(t, 1.0);
            const double s = t * c;
            a[p * N + p] -= t * m;
            a[q * N + q] += t * m;
            // Stored as exact zeros instead of computed, so rounding leaves no remainder.
            a[p * N + q] = 0.0;
            a[q * N + p] = 0.0;
            for (std::size_t r = 0; r < N; ++r) {
                if (r == p || r == q) continue;
                // Both old values are read before either is overwritten. Mirroring the results
                // into rows p and q keeps the matrix symmetric for the rotations that follow.
                const double arp = a[r * N + p];
                const double arq = a[r * N + q];
                a[r * N + p] = c * arp - s * arq;
                a[r * N + q] = s * arp + c * arq;
                a[p * N + r] = a[r * N + p];
                a[q * N + r] = a[r * N + q];
            }
            for (std::size_t k = 0; k < N; ++k) {
                const double vkp = v[k * N + p];
                const double vkq = v[k * N + q];
                v[k * N + p] = c * vkp - s * vkq;
                v[k * N + q] = s * vkp + c * vkq;
            }
        }
    }
}

}  // namespace

template <std::size_t N>
std::expected<SymmetricEigen<N>, EigenError> symmetric_with_options(const std::array<double, N * N>& matrix,
                                                                    const EigenOptions& options) noexcept {
    const double tolerance = options.relative_tolerance;
    if (!(std::isfinite(tolerance) && tolerance > 0.0 && tolerance < 1.0) || options.maximum_sweeps < 1) {
        return std::unexpected(EigenError::InvalidOptions);
    }
    std::array<double, N * N> a{};
    std::array<double, N * N> v{};
    for (std::size_t p = 0; p < N; ++p) {
        v[p * N + p] = 1.0;
        for (std::size_t q = p; q < N; ++q) {
            const double value = matrix[p * N + q];
            if (!std::isfinite(value)) return std::unexpected(EigenError::NonFinite);
            a[p * N + q] = value;
            a[q * N + p] = value;
        }
    }
    double frobenius = 0.0;
    for (std::size_t p = 0; p < N; ++p) {
        frobenius += a[p * N + p] * a[p * N + p];
        for (std::size_t q = p + 1; q < N; ++q) frobenius += 2.0 * (a[p * N + q] * a[p * N + q]);
    }
    // Finite entries can still overflow when squared, such as 1e200. An infinite sum would make
    // the limit infinite and let any matrix count as converged.
    if (!std::isfinite(frobenius)) return std::unexpected(EigenError::NonFinite);

    const double limit = tolerance * tolerance * frobenius;
    // A diagonal matrix, the zero matrix included, passes at once and is not swept.
    if (!(limit >= off_diagonal<N>(a))) {
        for (std::uint32_t done = 1;; ++done) {
            sweep<N>(a, v);
            if (limit >= off_diagonal<N>(a)) break;
            // Tested after convergence, so a matrix that converges on the last permitted sweep is
            // still accepted.
            if (done >= options.maximum_sweeps) return std::unexpected(EigenError::NotConverged);
        }
    }

    // Stable insertion sort, descending by total order, columns of v alongside.
    SymmetricEigen<N> out;
    std::array<std::size_t, N> order{};
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t j = i;
        // The strict comparison keeps equal values in their original order. Diagonal values 1, 3,
        // 2 give the order 1, 2, 0.
        while (j > 0 && total_order_key(a[order[j - 1] * N + order[j - 1]]) < total_order_key(a[i * N + i])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    for (std::size_t k = 0; k < N; ++k) {
        const std::size_t source = order[k];
        out.values[k] = a[source * N + source];
        for (std::size_t row = 0; row < N; ++row) out.vectors[row * N + k] = v[row * N + source];
    }
    return out;
}

template std::expected<SymmetricEigen<3>, EigenError> symmetric_with_options<3>(const std::array<double, 9>&,
                                                                                const EigenOptions&) noexcept;
template std::expected<SymmetricEigen<4>, EigenError> symmetric_with_options<4>(const std::array<double, 16>&,
                                                                                const EigenOptions&) noexcept;

}  // namespace korvalin::geom
