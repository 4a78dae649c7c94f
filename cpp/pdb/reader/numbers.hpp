#pragma once
// The numeric columns of ATOM and HETATM lines, decoded ahead of the ordered
// line dispatch in windows that run on the shared worker pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/element/element.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::pdb::reader {

// The decoded numeric columns of one coordinate line.
struct AtomNumbers {
    std::optional<double> x;          // 31-38
    std::optional<double> y;          // 39-46
    std::optional<double> z;          // 47-54
    std::optional<double> occupancy;  // 55-60
    std::optional<double> b_factor;   // 61-66
    std::uint32_t serial = 0;         // 7-11, hybrid-36; 0 when unreadable
    std::optional<core::Element> element;  // 77-78
    std::optional<std::int8_t> charge;     // 79-80

    friend bool operator==(const AtomNumbers&, const AtomNumbers&) = default;
};

inline constexpr std::size_t kBlockLines = 32768;
inline constexpr std::size_t kWindowLines = 2048;

// The atom serial of columns 7-11: 0 when absent, unreadable, negative or
// not below 2^32.
std::uint32_t serial_of(std::string_view line) noexcept;

// The numbers of one line; none unless its record name is exactly ATOM or HETATM.
std::optional<AtomNumbers> decode_line(std::string_view line) noexcept;

// The numbers of lines [first, end) of a block; empty when the range is
// reversed or reaches past the block.
std::vector<std::optional<AtomNumbers>> decode_window(std::span<const std::string_view> lines,
                                                      std::size_t first, std::size_t end);

// One entry per line of the block, decoded in windows of 2048 lines on the
// context's share of the pool; none when the pool delivers no result (the
// lines are then read from their text).
std::optional<std::vector<std::optional<AtomNumbers>>> decode_block(
    std::span<const std::string_view> lines, const core::ExecutionContext& context);

}  // namespace korvalin::pdb::reader
