#pragma once
// Byte arithmetic that stops at the largest unsigned value instead of
// wrapping, for memory estimates that are compared with a limit.

#include <cstdint>
#include <limits>

namespace korvalin::traj {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

template <class... More>
constexpr std::uint64_t sat_sum(std::uint64_t a, std::uint64_t b, More... more) noexcept {
    if constexpr (sizeof...(more) == 0) {
        return sat_add(a, b);
    } else {
        return sat_sum(sat_add(a, b), more...);
    }
}

}  // namespace korvalin::traj
