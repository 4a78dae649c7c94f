#pragma once
// The plain scorer of pairwise alignment: equal bytes score `match_score`,
// unequal ones `mismatch_score`, and a gap of length k scores
// gap_open + (k - 1) * gap_extend.

#include <cstdint>

namespace korvalin::seq {

struct Scoring {
  std::int32_t match_score = 1;
  std::int32_t mismatch_score = -1;
  std::int32_t gap_open = -2;
  std::int32_t gap_extend = -1;

  // Byte equality: "A" and "a" are unequal.
  std::int32_t score(unsigned char x, unsigned char y) const noexcept { return x == y ? match_score : mismatch_score; }

  friend bool operator==(const Scoring&, const Scoring&) = default;
};

}  // namespace korvalin::seq
