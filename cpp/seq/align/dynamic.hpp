#pragma once
// Full-matrix affine-gap alignment in local or semi-global mode: two rows of
// scores and one byte of predecessor codes per cell, traced back from the
// best end cell.
//
// Ties resolve to the earliest candidate: local alignment ends in the first
// cell in row-major order that reaches the maximum; semi-global alignment
// tries the last column from the top down, then the last row from the left.
// Within a cell and among predecessors D (pair) comes before V (gap in the
// second sequence) before H (gap in the first), and opening a gap before
// extending one.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "seq/align/types.hpp"

namespace korvalin::core {
class ExecutionContext;
}

namespace korvalin::seq::dynamic {

enum class Mode : std::uint8_t { Local, SemiGlobal };

// The predecessor codes of every cell: bits 0-1 for D (0 D, 1 V, 2 H, 3
// start), 2-3 for V (0 D, 1 V, 3 none), 4-5 for H (0 D, 2 H, 3 none). Row 0
// and column 0 hold 63: no predecessor in any state.
struct Trace {
    static constexpr std::uint8_t kEdge = 63;

    // Storage for `count` cells in rows of `width` (columns + 1). Only row 0
    // is written here: the fill writes every later row, its column 0
    // included, when it reaches it, so that no pass over the whole matrix
    // (hundreds of megabytes for long sequences) comes before the first row
    // and its poll of the cancellation token.
    Trace(std::size_t count, std::size_t width)
        : width(width), cells(new std::uint8_t[count]) {  // uninitialised on purpose
        std::fill_n(cells.get(), width, kEdge);
    }

    std::uint8_t* row(std::size_t i) noexcept { return cells.get() + i * width; }
    std::uint8_t at(std::size_t i, std::size_t j) const noexcept { return cells[i * width + j]; }

    std::size_t width;
    std::unique_ptr<std::uint8_t[]> cells;
};

// State codes of the trace.
inline constexpr std::uint8_t kD = 0, kV = 1, kH = 2, kNone = 3;

// a and b are byte sequences; `scorer.score(x, y)` scores x of a against y
// of b. Gap scores are not checked for sign. With a context, the trace is
// reserved against its memory budget first (TraceOverBudget when it does not
// fit) and its cancellation token is polled once per row (Cancelled).
template <class Scorer>
std::expected<Alignment, AlignError> run(std::string_view a, std::string_view b, const Scorer& scorer,
                                         std::int32_t gap_open, std::int32_t gap_extend, Mode mode,
                                         const core::ExecutionContext* context = nullptr);

// The columns from the start of the path to the end cell (i, j) entered in
// `state`, first column first.
std::vector<Column> trace_back(const Trace& trace, Mode mode, std::size_t i, std::size_t j, std::uint8_t state);

}  // namespace korvalin::seq::dynamic
