#pragma once
// Linear-space global alignment with affine gaps: score rows forward and
// backward, a split of the problem at its middle row through the best
// crossing cell, and recursion on the two halves down to pieces small enough
// for a full table (align/small). The longer sequence goes on the rows, so
// score rows never exceed the shorter length plus one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/execution/cancellation.hpp"
#include "seq/align/types.hpp"

namespace korvalin::seq::linear {

// A scorer with its two arguments exchanged, for when the second sequence is
// put on the rows.
template <class Scorer>
struct ReversedScore {
    const Scorer& inner;
    std::int32_t score(unsigned char x, unsigned char y) const noexcept { return inner.score(y, x); }
    std::int64_t largest_magnitude() const noexcept { return inner.largest_magnitude(); }
};

// States of a path at a cell.
inline constexpr std::uint8_t kD = 0, kV = 1, kH = 2;

// One row of scores per state, width columns + 1.
template <class T>
struct BasicRowScores {
    std::vector<T> d, h, v;
};
using RowScores = BasicRowScores<std::int64_t>;

// Where a piece lies in the whole problem and the states in which the path
// stands at its first and reaches its last cell.
struct Segment {
    std::size_t row_offset = 0;
    std::size_t column_offset = 0;
    std::uint8_t start = kD;
    std::uint8_t end = kD;
};

// Global alignment of a (first) against b (second); a given token is polled
// once per row of every pass (Cancelled).
template <class Scorer>
std::expected<Alignment, AlignError> align(std::string_view a, std::string_view b, const Scorer& scorer,
                                           std::int32_t gap_open, std::int32_t gap_extend,
                                           const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::seq::linear
