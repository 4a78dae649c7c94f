#pragma once
// The numeric columns of ATOM and HETATM lines, decoded ahead of the ordered
// line dispatch in windows that run on the shared worker pool.

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Residue number of columns 23-26 (hybrid-36); decoded here too because
    // the line dispatch needs it for every atom.
    std::optional<std::int64_t> residue_number;

    friend bool operator==(const AtomNumbers&, const AtomNumbers&) = default;
};

inline constexpr std::size_t kBlockLines = 32768;
inline constexpr std::size_t kWindowLines = 2048;
// Fewer windows than this are decoded on the calling thread: waking the pool
// costs more than a typical entry of a few thousand lines takes to decode.
inline constexpr std::size_t kParallelWindows = 8;

// The atom serial of columns 7-11: 0 when absent, unreadable, negative or
// not below 2^32.
std::uint32_t serial_of(std::string_view line) noexcept;

// The residue number of columns 23-26 (hybrid-36, width 4).
std::optional<std::int64_t> residue_number_of(std::string_view line) noexcept;

// The numbers of one line; none unless its record name is exactly ATOM or HETATM.
std::optional<AtomNumbers> decode_line(std::string_view line) noexcept;

// The numbers of lines [first, end) of a block; empty when the range is
// reversed or reaches past the block.
std::vector<std::optional<AtomNumbers>> decode_window(std::span<const std::string_view> lines,
                                                      std::size_t first, std::size_t end);

// Fills `out` with one entry per line of the block, decoded in windows of
// 2048 lines on the context's share of the pool (on the calling thread below
// kParallelWindows windows). False when the pool delivers
// no result (the lines are then read from their text). `out` keeps its
// capacity from block to block.
bool decode_block(std::span<const std::string_view> lines, const core::ExecutionContext& context,
                  std::vector<std::optional<AtomNumbers>>& out);

// Decodes the next block on the pool while the caller applies the previous
// one. Without two usable workers, below kParallelWindows windows, or on a
// pool worker, `start` decodes on the calling thread. The lines and the output must stay untouched until `wait`.
class BackgroundDecode {
public:
    explicit BackgroundDecode(const core::ExecutionContext& context);
    ~BackgroundDecode();
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    void start(std::span<const std::string_view> lines, std::vector<std::optional<AtomNumbers>>& out);
    // Whether every window was decoded.
    bool wait();

private:
    struct Running;
    const core::ExecutionContext& context_;
    std::unique_ptr<Running> running_;
    bool done_ = true;
};

}  // namespace korvalin::pdb::reader
