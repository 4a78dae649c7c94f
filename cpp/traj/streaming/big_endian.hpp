#pragma once
// Bulk decoding of big-endian 32-bit floats (XDR), scaled on the way, in
// SIMD where the machine has it.

#include <cstddef>
#include <cstdint>

namespace korvalin::traj {

// out[i] = (big-endian float at in + 4 i) * scale for i < n, each product in
// 32-bit arithmetic; false when the product of a finite value is not finite
// (a value beyond the range once scaled). NaN and the infinities pass as
// the file writes them. `in` may be the bytes of `out` itself.
bool decode_be_floats(const std::uint8_t* in, float* out, std::size_t n, float scale) noexcept;

}  // namespace korvalin::traj
