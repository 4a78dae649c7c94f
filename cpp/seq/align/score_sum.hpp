#pragma once
// Score arithmetic shared by the alignment engines: 64-bit sums with an
// overflow check, and a floor that marks unreachable states.

#include <cstdint>
#include <expected>

#include "seq/align/types.hpp"

namespace korvalin::seq::detail {

inline constexpr std::int64_t NEG_INF = -(std::int64_t{1} << 61);

// Thrown inside an engine's inner loops and caught at the engine's edge, so
// the hot loops carry no expected<> plumbing.
struct ScoreOverflow {};

// x + y, where an unreachable x stays unreachable.
inline std::int64_t add(std::int64_t x, std::int64_t y) {
  if (x <= NEG_INF) return NEG_INF;
  std::int64_t sum;
  if (__builtin_add_overflow(x, y, &sum)) [[unlikely]]
    throw ScoreOverflow{};
  return sum;
}

inline bool reachable(std::int64_t x) noexcept { return x > NEG_INF; }

// The final score as a 32-bit value.
inline std::expected<std::int32_t, AlignError> final_score(std::int64_t score) {
  if (!reachable(score)) return std::unexpected(AlignError::NoCompletePath);
  if (score < INT32_MIN || score > INT32_MAX) return std::unexpected(AlignError::OutOfRange);
  return static_cast<std::int32_t>(score);
}

// The cell count (rows + 1) * (columns + 1), or none when it overflows.
inline bool cell_count(std::size_t rows, std::size_t columns, std::size_t& count) noexcept {
  std::size_t r, c;
  if (__builtin_add_overflow(rows, std::size_t{1}, &r) || __builtin_add_overflow(columns, std::size_t{1}, &c)) {
    return false;
  }
  return !__builtin_mul_overflow(r, c, &count);
}

}  // namespace korvalin::seq::detail
