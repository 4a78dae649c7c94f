#pragma once
// Niggli reduction of a primitive cell: the epsilon-tolerant Krivy-Gruber
// algorithm (Grosse-Kunstleve, Sauter and Adams, Acta Cryst. A60, 2004),
// reporting the integer change of basis that reaches the reduced cell.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace korvalin::xtal {

// The reduced cell and how it was reached.
struct ReducedCell {
    std::array<double, 3> lengths{};  // a, b, c
    std::array<double, 3> angles{};   // alpha, beta, gamma in degrees
    std::size_t iterations = 0;       // passes performed
    // P, row-major: the reduced basis vectors are the columns of P in the
    // input basis, (a', b', c') = (a, b, c) . P.
    std::array<std::array<std::int32_t, 3>, 3> change_of_basis{};
    bool converged = false;  // finished inside the iteration limit
};

enum class NiggliErrorKind : std::uint8_t { InvalidCell, InvalidTolerance };

struct NiggliError {
    NiggliErrorKind kind;

    // "the unit cell does not describe a lattice" or
    // "the reduction tolerance must be finite and non-negative".
    std::string_view message() const noexcept;
    friend bool operator==(const NiggliError&, const NiggliError&) = default;
};

// Reduces the cell (a, b, c, alpha, beta, gamma; angles in degrees) with an
// absolute tolerance on the squared lengths and at most `iteration_limit`
// passes; a pass that reaches the limit stops before its N5 to N8 steps, so
// a cell needing k passes converges only under a limit above k. Fails only
// on a bad tolerance (checked first) or a cell that is not a lattice.
std::expected<ReducedCell, NiggliError> niggli_reduce(const std::array<double, 6>& cell, std::size_t iteration_limit,
                                                      double tolerance);

}  // namespace korvalin::xtal
