#pragma once
// Profile-profile alignment: two blocks of aligned rows aligned column
// against column by a three-state affine-gap programme with exact 64-bit
// scores, both projected onto the new columns.
//
// A column pair scores, over every pair of residues one from each column,
// the match score for equal bytes and the mismatch score otherwise; a column
// against a gap scores its residues times the other profile's rows at the
// gap-open score for the first column of a run and at the gap-extend score
// for each further one. Ties go to the match state, then to a gap in the
// second profile; a gap as good opened as extended is traced as opened.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seq/align/score_sum.hpp"
#include "seq/msa/types.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq {

// One aligned row: the position of its sequence in the caller's input list,
// and its bytes, "-" for a gap.
struct ProfileRow {
    std::uint64_t index = 0;
    std::string bytes;

    friend bool operator==(const ProfileRow&, const ProfileRow&) = default;
};

// Rows of equal length. `slots` is the row-slot count the memory accounts
// charge for the row list: 1 for a singleton, max(2 nA, nA + nB, 4) for an
// alignment of nA and nB rows.
struct Profile {
    std::vector<ProfileRow> rows;
    std::uint64_t slots = 0;

    static Profile singleton(std::uint64_t index, std::string_view bytes);

    // The length of the first row; 0 without rows.
    std::uint64_t columns() const noexcept { return rows.empty() ? 0 : rows.front().bytes.size(); }
    // rows x columns + 32 x slots bytes, or DimensionOverflow.
    std::expected<std::uint64_t, MsaError> size() const;
};

// Per-column residue histograms: the entries of column c are positions
// offsets[c] to offsets[c + 1] - 1 of `symbols` (ascending bytes) and
// `counts`; `occupancy` counts the residues of each column.
struct ColumnStats {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint8_t> symbols;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> occupancy;

    // DimensionOverflow when a count or the number of entries passes 2^32 - 1.
    static std::expected<ColumnStats, MsaError> build(std::span<const ProfileRow> rows);
};

// The score of a gap of the other profile, opened or continued, against each
// column: occupancy x other rows x the gap score.
struct GapScores {
    std::vector<std::int64_t> open;
    std::vector<std::int64_t> extend;

    static std::expected<GapScores, MsaError> build(std::span<const std::uint32_t> occupancy, std::uint64_t other_rows,
                                                    std::int32_t gap_open, std::int32_t gap_extend);
};

// The unreachable floor: a score at or below it counts as minus infinity.
inline constexpr std::int64_t kMsaUnreachable = detail::NEG_INF;

// One row of the programme: the match state, a column of the second profile
// against a gap, and a column of the first profile against a gap.
struct ScoreRows {
    std::vector<std::int64_t> state[3];

    explicit ScoreRows(std::size_t length);
};

// State 1 when it beats both others, else state 2 when it beats state 0,
// else state 0: ties go to the match state, then to state 2.
constexpr int pick_state(std::int64_t match, std::int64_t gap_first, std::int64_t gap_second) noexcept {
    if (gap_first > match && gap_first > gap_second) return 1;
    return match < gap_second ? 2 : 0;
}

// `pick_state` of a column, with its score.
std::pair<int, std::int64_t> best_state(const ScoreRows& rows, std::size_t column) noexcept;

// One entry per output column: a column of the input profile, or a gap.
using ColumnMap = std::vector<std::optional<std::uint64_t>>;

// 4 bits per cell (i, j), 1 <= i <= mA, 1 <= j <= mB, two cells a byte:
// bits 0-1 the state the match state came from, bit 2 set when the gap in
// the first profile continued, bit 3 when the gap in the second did.
class TraceStore {
public:
    TraceStore(std::uint64_t first_columns, std::uint64_t second_columns);
    std::uint8_t get(std::uint64_t i, std::uint64_t j) const noexcept {
        const std::uint64_t p = (i - 1) * second_columns_ + (j - 1);
        return static_cast<std::uint8_t>((bytes_[p / 2] >> (p % 2 * 4)) & 0xF);
    }
    // The packed cells, for a fill that writes them in order.
    std::uint8_t* bytes() noexcept { return bytes_.data(); }
    void set(std::uint64_t i, std::uint64_t j, std::uint8_t cell) noexcept {
        const std::uint64_t p = (i - 1) * second_columns_ + (j - 1);
        bytes_[p / 2] = static_cast<std::uint8_t>(bytes_[p / 2] | (cell << (p % 2 * 4)));
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t second_columns_;
};

// The bytes an alignment of `first` and `second` may hold at its peak: both
// inputs, the trace, the score rows, the column statistics, the gap scores,
// the column maps and the result. DimensionOverflow when it cannot be counted.
std::expected<std::uint64_t, MsaError> alignment_peak_bytes(const Profile& first, const Profile& second);

// The rows of `rows` remapped: output column k holds the mapped byte, or "-".
std::vector<ProfileRow> project(std::span<const ProfileRow> rows, const ColumnMap& map);

// Follows the trace back from (mA, mB) in `end_state`; the profile holds the
// first profile's projected rows, then the second's. ScoreOverflow when the
// path leaves the table (scores fell to the floor).
std::expected<Profile, MsaError> traceback(std::span<const ProfileRow> first, std::span<const ProfileRow> second,
                                           const TraceStore& trace, int end_state);

// The two profiles aligned: MemoryLimitExceeded (estimate, limit) when the
// estimate passes `memory_limit`, before anything is allocated; a given
// token is polled once per row (Cancelled).
std::expected<Profile, MsaError> align(const Profile& first, const Profile& second, const Scoring& scoring,
                                       std::uint64_t memory_limit,
                                       const core::CancellationToken* cancellation = nullptr);

}  // namespace korvalin::seq
