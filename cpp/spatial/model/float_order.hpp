#pragma once
// The IEEE-754 total order of 32-bit floats as a signed integer key.

#include <cstdint>
#include <cstring>

namespace korvalin::spatial {

// key(a) < key(b) exactly when a precedes b in the total order (-0 before
// +0, NaNs at the ends by sign).
inline std::int32_t total_order_key(float v) noexcept {
    std::int32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace korvalin::spatial
