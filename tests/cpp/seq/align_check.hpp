/*
 * Replays an alignment column by column, tracking the last position used in each sequence and
 * which side the current gap is on, and rebuilds the score as it goes. The first broken rule ends
 * the walk with a message; otherwise the rebuilt score must equal the reported one.
 */
#pragma once
// Checks every returned alignment against the invariants of pairwise
// alignment results and re-scores it from its columns.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "seq/align/types.hpp"

namespace korvalin::seq::testing {

// Pass `global` as true when both sequences must be covered end to end; false leaves unaligned
// ends unchecked.
template <class Scorer>
::testing::AssertionResult well_formed(const Alignment& alignment, std::string_view a, std::string_view b,
                                       const Scorer& scorer, std::int32_t gap_open, std::int32_t gap_extend,
                                       bool global) {
    // Summed in 64 bits, so the check itself does not wrap where the reported score is 32-bit.
    std::int64_t score = 0;
    // A gap column leaves the other sequence's position untouched, so positions must continue by
    // exactly one even across a gap.
    std::optional<std::size_t> last_first, last_second;
    int run_side = 0;  // 0 none, 1 gap in the second sequence, 2 gap in the first
    for (std::size_t k = 0; k < alignment.columns.size(); ++k) {
        const Column& c = alignment.columns[k];
        if (!c.first && !c.second) return ::testing::AssertionFailure() << "column " << k << " has no position";
        if (c.first) {
            if (*c.first >= a.size()) return ::testing::AssertionFailure() << "column " << k << " past the first";
            if (last_first && *c.first != *last_first + 1) return ::testing::AssertionFailure() << "skip at " << k;
            if (global && !last_first && *c.first != 0) return ::testing::AssertionFailure() << "first not from 0";
            last_first = c.first;
        }
        if (c.second) {
            if (*c.second >= b.size()) return ::testing::AssertionFailure() << "column " << k << " past the second";
            if (last_second && *c.second != *last_second + 1) return ::testing::AssertionFailure() << "skip at " << k;
            if (global && !last_second && *c.second != 0) return ::testing::AssertionFailure() << "second not from 0";
            last_second = c.second;
        }
        const int side = c.first && c.second ? 0 : c.second ? 2 : 1;
        if (side == 0) {
            score += scorer.score(static_cast<unsigned char>(a[*c.first]), static_cast<unsigned char>(b[*c.second]));
        } else if (side == run_side) {
            // A gap's first column costs gap_open and each further one gap_extend: with -2 and -1,
            // three columns cost -4.
            score += gap_extend;
        } else {
            if (run_side != 0) return ::testing::AssertionFailure() << "gap right after a gap at " << k;
            score += gap_open;
        }
        run_side = side;
    }
    if (global) {
        // With no position seen, the covered length is 0, which passes only for an empty sequence.
        const std::size_t covered_first = last_first ? *last_first + 1 : 0;
        const std::size_t covered_second = last_second ? *last_second + 1 : 0;
        if (covered_first != a.size() || covered_second != b.size()) {
            return ::testing::AssertionFailure() << "global alignment does not cover both sequences";
        }
    }
    if (score != alignment.score) {
        return ::testing::AssertionFailure() << "columns score " << score << ", alignment says " << alignment.score;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace korvalin::seq::testing
