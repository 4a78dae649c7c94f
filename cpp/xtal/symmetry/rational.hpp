#pragma once
// Exact fractions for crystallographic translations, with checked
// arithmetic: overflow of 32 bits is a finding (E1901), never a wrap.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::xtal {

// A fraction in normal form: numerator and denominator share no factor, the
// sign is on the numerator and zero is 0/1. Every operation below returns
// normal forms, so equal fields mean equal values. The ordering (numerator,
// then denominator) only serves to sort operation keys.
struct Rational {
    std::int32_t numerator = 0;
    std::uint32_t denominator = 1;

    // n/d reduced; d = 0 fails with E6015 "zero rational denominator".
    static std::expected<Rational, core::Diagnostic> make(std::int32_t n, std::uint32_t d);
    // The reduced form of a 64-bit pair: E6015 for d = 0, E1901 when the
    // numerator does not fit 32 signed bits or the denominator 32 unsigned
    // bits (judged before reduction).
    static std::expected<Rational, core::Diagnostic> from_wide(std::int64_t n, std::uint64_t d);
    static constexpr Rational integer(std::int32_t n) noexcept { return Rational{n, 1}; }

    constexpr bool is_zero() const noexcept { return numerator == 0; }
    constexpr bool is_integer() const noexcept { return denominator == 1; }
    // "n/d", or "n" when d is 1.
    std::string to_string() const;

    friend constexpr auto operator<=>(const Rational&, const Rational&) = default;
};

// The E6015 finding of a zero denominator.
core::Diagnostic zero_denominator();

// a + b, exact; E1901 when the unreduced cross products overflow.
std::expected<Rational, core::Diagnostic> checked_add(Rational a, Rational b);
// a - b; E1901 when b's numerator is the minimum 32-bit value.
std::expected<Rational, core::Diagnostic> checked_sub(Rational a, Rational b);
// a times an integer; E1901 when the numerator product overflows.
std::expected<Rational, core::Diagnostic> checked_mul(Rational a, std::int32_t factor);

// The value reduced modulo 1 into [0, 1), in normal form; nothing when the
// remainder does not fit a signed 32-bit numerator (denominators above 2^31).
std::optional<Rational> modulo_one(Rational value) noexcept;

}  // namespace korvalin::xtal
