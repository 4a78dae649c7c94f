#pragma once
// The plain scorer of pairwise alignment: equal bytes score `match_score`,
// unequal ones `mismatch_score`, and a gap of length k scores
// gap_open + (k - 1) * gap_extend.

#include <algorithm>
#include <cstdint>

namespace korvalin::seq {

struct Scoring {
    std::int32_t match_score = 1;
    std::int32_t mismatch_score = -1;
    std::int32_t gap_open = -2;
    std::int32_t gap_extend = -1;

    // Byte equality: "A" and "a" are unequal.
    std::int32_t score(unsigned char x, unsigned char y) const noexcept {
        return x == y ? match_score : mismatch_score;
    }

    // The largest magnitude of the pair scores.
    std::int64_t largest_magnitude() const noexcept {
        const std::int64_t m = match_score, x = mismatch_score;
        return std::max(m < 0 ? -m : m, x < 0 ? -x : x);
    }

    friend bool operator==(const Scoring&, const Scoring&) = default;
};

}  // namespace korvalin::seq
