#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace korvalin::core {

// A parent row's children: rows [first, end).
struct ChildRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    constexpr std::uint32_t size() const noexcept { return end - first; }
    constexpr bool empty() const noexcept { return first == end; }
    constexpr bool contains(std::uint32_t x) const noexcept { return first <= x && x < end; }
    friend constexpr bool operator==(ChildRange, ChildRange) noexcept = default;
};

// The row whose range [first[r], first[r] + count[r]) holds child `x`, found by
// binary search over the non-decreasing `first` column; none for a child
// before the first range, in a gap, past the last range, or when the columns
// disagree in length.
inline std::optional<std::uint32_t> find_containing(std::span<const std::uint32_t> first,
                                                    std::span<const std::uint32_t> count, std::uint32_t x) noexcept {
    const auto p = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), x) - first.begin());
    if (p == 0) return std::nullopt;
    const std::size_t r = p - 1;
    if (r >= count.size()) return std::nullopt;
    const std::uint64_t end = std::uint64_t{first[r]} + count[r];
    if (end > 0xFFFF'FFFFu) return std::nullopt;
    if (x < first[r] || x >= end) return std::nullopt;
    return static_cast<std::uint32_t>(r);
}

// Child range of row `r`, or none when a column is too short or the range
// overflows 32 bits.
inline std::optional<ChildRange> child_range_of(std::span<const std::uint32_t> first,
                                                std::span<const std::uint32_t> count, std::size_t r) noexcept {
    if (r >= first.size() || r >= count.size()) return std::nullopt;
    const std::uint64_t end = std::uint64_t{first[r]} + count[r];
    if (end > 0xFFFF'FFFFu) return std::nullopt;
    return ChildRange{first[r], static_cast<std::uint32_t>(end)};
}

// Largest number of rows a hierarchy table holds.
inline constexpr std::uint64_t MAX_TABLE_ROWS = std::uint64_t{1} << 32;

}  // namespace korvalin::core
