#pragma once
// Results and errors of pairwise sequence alignment.
//
// A column pairs a position of the first sequence with one of the second;
// an absent position is a gap on that side. Along the columns the present
// positions of each sequence rise by exactly one, and a run of gaps in one
// sequence is never directly followed by a run of gaps in the other.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvalin::seq {

struct Column {
    std::optional<std::size_t> first;
    std::optional<std::size_t> second;

    friend bool operator==(const Column&, const Column&) = default;
};

struct Alignment {
    std::vector<Column> columns;
    std::int32_t score = 0;

    friend bool operator==(const Alignment&, const Alignment&) = default;
};

enum class AlignError : std::uint8_t {
    // A table size, a position or a score beyond the exact ranges.
    OutOfRange,
    // Every path from the start to the end cell is unreachable.
    NoCompletePath,
};

std::string_view message(AlignError error) noexcept;
std::uint16_t code(AlignError error) noexcept;

}  // namespace korvalin::seq
