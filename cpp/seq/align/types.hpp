#pragma once
// Results and errors of pairwise sequence alignment.
//
// A column pairs a position of the first sequence with one of the second;
// an absent position is a gap on that side. Along the columns the present
// positions of each sequence rise by exactly one, and a run of gaps in one
// sequence is never directly followed by a run of gaps in the other.

#include <cstdint>
#include <optional>
#include <string>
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

struct AlignError {
    enum class Kind : std::uint8_t {
        // A table size, a position or a score beyond the exact ranges.
        OutOfRange,
        // Every path from the start to the end cell is unreachable.
        NoCompletePath,
        // The call's cancellation token was set while it ran.
        Cancelled,
        // The trace of the full-matrix engine, one byte per cell, does not
        // fit what the memory budget has left.
        TraceOverBudget,
    };
    // The kinds by their own names (`AlignError::OutOfRange`).
    static constexpr Kind OutOfRange = Kind::OutOfRange;
    static constexpr Kind NoCompletePath = Kind::NoCompletePath;
    static constexpr Kind Cancelled = Kind::Cancelled;

    // A kind is an error of that kind.
    constexpr AlignError(Kind k = Kind::OutOfRange) noexcept : kind(k) {}
    static constexpr AlignError trace_over_budget(std::uint64_t requested, std::uint64_t available) noexcept {
        AlignError error(Kind::TraceOverBudget);
        error.requested = requested;
        error.available = available;
        return error;
    }

    Kind kind;
    std::uint64_t requested = 0;  // TraceOverBudget: the trace's bytes
    std::uint64_t available = 0;  // TraceOverBudget: what the budget had left

    friend bool operator==(const AlignError&, const AlignError&) = default;
};

// "alignment dimensions or score exceed the supported exact range",
// "alignment constraints exclude every complete path", "execution cancelled"
// or "the alignment's trace matrix of N bytes (one per cell) does not fit the
// M bytes left of the memory budget".
std::string message(const AlignError& error);
// E1903, E5105, E1904 or E7001.
std::uint16_t code(const AlignError& error) noexcept;

}  // namespace korvalin::seq
