#pragma once
// Byte sums of the ModelCIF memory account: they saturate at the largest
// unsigned 64-bit value instead of wrapping.

#include <cstdint>
#include <limits>

namespace korvalin::modelcif {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

}  // namespace korvalin::modelcif
