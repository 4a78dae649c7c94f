/*
 * Implements fraction arithmetic in which intermediates are computed wide, checked against the
 * 32-bit field limits and only then reduced. The functions that build or combine fractions end in
 * reduce, which relies on its callers for a nonzero denominator and values in range. Failures come
 * back as diagnostics, except in modulo_one, which returns an empty optional.
 */
#include "xtal/symmetry/rational.hpp"

#include <limits>
#include <numeric>

#include "xtal/symmetry/diagnostics.hpp"

namespace korvalin::xtal {

namespace {

constexpr std::int64_t kRationalMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kRationalMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::uint64_t magnitude(std::int64_t n) noexcept {
    // Negating after the conversion to unsigned is defined even for the minimum 64-bit value,
    // whose magnitude has no signed counterpart.
    return n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

// Reduces a pair already known to fit (n in i32, d in u32, d > 0).
Rational reduce(std::int64_t n, std::uint64_t d) noexcept {
    if (n == 0) return Rational{0, 1};
    std::uint64_t g = std::gcd(magnitude(n), d);
    // The divisor is made signed first; otherwise a negative n would be converted to unsigned and
    // divide wrongly. For -6 over 4 the divisor is 2 and the result -3/2.
    return Rational{static_cast<std::int32_t>(n / static_cast<std::int64_t>(g)), static_cast<std::uint32_t>(d / g)};
}

}  // namespace

core::Diagnostic zero_denominator() { return symmetry_error("zero rational denominator"); }

std::expected<Rational, core::Diagnostic> Rational::make(std::int32_t n, std::uint32_t d) {
    if (d == 0) return std::unexpected(zero_denominator());
    return reduce(n, d);
}

std::expected<Rational, core::Diagnostic> Rational::from_wide(std::int64_t n, std::uint64_t d) {
    if (d == 0) return std::unexpected(zero_denominator());
    if (n < kRationalMin32 || n > kRationalMax32 || d > kMaxU32) return std::unexpected(symmetry_capacity());
    return reduce(n, d);
}

std::string Rational::to_string() const {
    std::string text = std::to_string(numerator);
    if (denominator != 1) {
        text += '/';
        text += std::to_string(denominator);
    }
    return text;
}

std::expected<Rational, core::Diagnostic> checked_add(Rational a, Rational b) {
    if (a.denominator == 0 || b.denominator == 0) return std::unexpected(zero_denominator());
    // |a.n * b.d| < 2^63 and the sum of two such terms fits in 128 bits.
    __int128 n =
        static_cast<__int128>(a.numerator) * b.denominator + static_cast<__int128>(b.numerator) * a.denominator;
    // Two 32-bit factors cannot overflow 64 bits. For 1/4 + 1/4 the sum is 8 over 16, reduced to
    // 1/2.
    std::uint64_t d = static_cast<std::uint64_t>(a.denominator) * b.denominator;
    if (n < kRationalMin32 || n > kRationalMax32 || d > kMaxU32) return std::unexpected(symmetry_capacity());
    return reduce(static_cast<std::int64_t>(n), d);
}

std::expected<Rational, core::Diagnostic> checked_sub(Rational a, Rational b) {
    // The minimum value has no positive 32-bit opposite, so the negation below would overflow.
    if (b.numerator == std::numeric_limits<std::int32_t>::min()) return std::unexpected(symmetry_capacity());
    auto negated = Rational::make(-b.numerator, b.denominator);
    if (!negated) return negated;
    return checked_add(a, *negated);
}

std::expected<Rational, core::Diagnostic> checked_mul(Rational a, std::int32_t factor) {
    if (a.denominator == 0) return std::unexpected(zero_denominator());
    std::int64_t n = static_cast<std::int64_t>(a.numerator) * factor;
    if (n < kRationalMin32 || n > kRationalMax32) return std::unexpected(symmetry_capacity());
    return reduce(n, a.denominator);
}

std::optional<Rational> modulo_one(Rational value) noexcept {
    if (value.denominator == 0) return std::nullopt;
    // A signed 64-bit divisor keeps the remainder signed; with the unsigned field a negative
    // numerator would be converted first. For -1/4 the remainder -1 becomes 3, giving 3/4.
    std::int64_t d = value.denominator;
    std::int64_t r = value.numerator % d;
    if (r < 0) r += d;
    if (r > kRationalMax32) return std::nullopt;
    return reduce(r, value.denominator);
}

}  // namespace korvalin::xtal
