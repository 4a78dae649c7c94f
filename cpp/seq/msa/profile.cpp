/*
 * Aligns two gapped profiles into one by a dynamic programme with three states: a column pair, a
 * gap in the first profile and a gap in the second. Rows are first condensed into residue counts
 * per column, and from those come the column-pair scores and the weighted gap scores. A fill keeps
 * two score rows and writes a half-byte trace cell per column pair; the traceback then reads those
 * cells from the far corner and projects the rows of both inputs onto the merged columns. Three
 * fills exist, in 32-bit, plain 64-bit and checked 64-bit sums, and a bound on the path sums
 * decides which one runs. The memory estimate is compared with the limit before the statistics or
 * the trace are allocated, and errors raised through `fail` reach callers as `std::expected`.
 */
#include "seq/msa/profile.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "seq/msa/checked.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::seq {

using msa_detail::bytes_add;
using msa_detail::bytes_mul;
using msa_detail::fail;
using msa_detail::score_add;
using msa_detail::score_mul;

namespace {

constexpr char kProfileGap = '-';
// Column counts and entry offsets are stored in 32 bits, so statistics above this value are
// refused, not truncated.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The width is read from the first row alone, so all rows of a profile must have the same length.
// A profile without rows has width 0.
std::uint64_t columns_of(std::span<const ProfileRow> rows) noexcept {
    return rows.empty() ? 0 : rows.front().bytes.size();
}

// One byte per cell plus 32 bytes per slot. It charges `slots`, not the number of rows, so a
// merged profile can count more slots than it has rows.
std::uint64_t checked_size(const Profile& profile) {
    return bytes_add(bytes_mul(profile.rows.size(), profile.columns()), bytes_mul(32, profile.slots));
}

// Adds up what one alignment holds at its largest: both inputs, the trace, two score rows, the
// statistics, the gap scores, two column maps and the merged profile. For two single rows of 3
// residues with one slot each that is 70 + 5 + 192 + 86 + 96 + 192 + 76 = 717 bytes.
std::uint64_t peak_bytes(const Profile& a, const Profile& b) {
    const std::uint64_t na = a.rows.size(), nb = b.rows.size();
    const std::uint64_t ma = a.columns(), mb = b.columns();
    const std::uint64_t cells = bytes_mul(ma, mb);
    // A cell count at the 64-bit maximum is treated as overflow, which also keeps the `cells + 1`
    // of the trace term from wrapping to 0.
    if (cells == std::numeric_limits<std::uint64_t>::max()) fail(MsaError::dimension_overflow());
    const std::uint64_t columns = bytes_add(ma, mb);
    // Below 2^59 columns the largest factor applied to the column count, 32, still gives a product
    // under 2^64.
    if (columns >= (std::uint64_t{1} << 59)) fail(MsaError::dimension_overflow());
    const std::uint64_t rows = bytes_add(na, nb);
    std::uint64_t total = bytes_add(checked_size(a), checked_size(b));
    total = bytes_add(total, (cells + 1) / 2);
    // Two rows of mB + 1 entries, each with three 8-byte scores: 2 x 24 = 48 bytes per entry.
    total = bytes_add(total, bytes_mul(48, bytes_add(mb, 1)));
    // A column has at most one entry per row, at 1 byte for the symbol and 4 for the count, hence
    // 5 x rows x columns. Its offset and occupancy take 4 bytes each, and the offsets have one
    // extra element of 4 bytes.
    total = bytes_add(total, bytes_add(bytes_add(bytes_mul(bytes_mul(5, na), ma), bytes_mul(8, ma)), 4));
    total = bytes_add(total, bytes_add(bytes_add(bytes_mul(bytes_mul(5, nb), mb), bytes_mul(8, mb)), 4));
    // The open and extend scores, 8 bytes each, for the columns of both profiles.
    total = bytes_add(total, bytes_mul(16, columns));
    // Both column maps, each with up to mA + mB optional 64-bit indices of 16 bytes.
    total = bytes_add(total, bytes_mul(32, columns));
    // The merged profile: its row bytes at the greatest possible width, reached when no columns
    // are paired, and 32 bytes per row.
    total = bytes_add(total, bytes_add(bytes_mul(rows, columns), bytes_mul(32, rows)));
    return total;
}

// Walks from (mA, mB) back to (0, 0). `state` names the kind of column that ends at the current
// (i, j), so each step emits that column, looks up the state before it and then moves. A step that
// would leave the matrix is reported as a score overflow.
Profile traceback_or_fail(std::span<const ProfileRow> first, std::span<const ProfileRow> second,
                          const TraceStore& trace, int state) {
    std::uint64_t i = columns_of(first), j = columns_of(second);
    ColumnMap map_first, map_second;
    // Each step consumes at least one source column, so i + j entries are enough and the maps do
    // not reallocate.
    map_first.reserve(i + j);
    map_second.reserve(i + j);
    while (i > 0 || j > 0) {
        if (state == 0) {
            if (i == 0 || j == 0) fail(MsaError::score_overflow());
            map_first.emplace_back(i - 1);
            map_second.emplace_back(j - 1);
            // The cell must be read before i and j move, because the low two bits at (i, j) hold
            // the state at (i - 1, j - 1) that the pair was reached from.
            state = trace.get(i, j) & 3;
            --i;
            --j;
        } else if (state == 1) {
            if (j == 0) fail(MsaError::score_overflow());
            map_first.emplace_back(std::nullopt);
            map_second.emplace_back(j - 1);
            // Trace cells exist for i >= 1 and j >= 1 only. In row 0 the way back is known without
            // one: the gap continues to the left until j is 1, whose predecessor is the origin in
            // state 0.
            if (i >= 1) {
                state = (trace.get(i, j) & 4) != 0 ? 1 : 0;
            } else {
                state = j == 1 ? 0 : 1;
            }
            --j;
        } else {
            if (i == 0) fail(MsaError::score_overflow());
            map_first.emplace_back(i - 1);
            map_second.emplace_back(std::nullopt);
            // The mirror case on column 0: without a cell to read, the gap continues upwards until
            // i is 1 and then meets the origin.
            if (j >= 1) {
                state = (trace.get(i, j) & 8) != 0 ? 2 : 0;
            } else {
                state = i == 1 ? 0 : 2;
            }
            --i;
        }
    }
    // The walk collected columns from last to first, and `project` needs them from left to right.
    std::reverse(map_first.begin(), map_first.end());
    std::reverse(map_second.begin(), map_second.end());
    Profile result;
    const std::uint64_t na = first.size(), nb = second.size();
    // At least 4 slots, otherwise the larger of twice the first profile's rows and the combined
    // row count. With 3 and 1 rows that is max(6, 4, 4) = 6, which `checked_size` later charges at
    // 32 bytes each.
    result.slots = std::max({2 * na, na + nb, std::uint64_t{4}});
    // Rows of the first profile come before those of the second, each group in its own order, so
    // the argument order decides the row order of the result.
    result.rows = project(first, map_first);
    result.rows.reserve(na + nb);
    for (ProfileRow& row : project(second, map_second)) result.rows.push_back(std::move(row));
    return result;
}

// Everything one fill reads: the statistics and gap scores of both profiles
// and the pair-score parameters.
struct FillInput {
    // The four references are borrowed: the statistics and gap scores must outlive the fill that
    // reads them.
    const ColumnStats& a;
    const ColumnStats& b;
    const GapScores& gaps_a;
    const GapScores& gaps_b;
    std::uint64_t rows_a;
    std::uint64_t rows_b;
    // Lets a column pair be scored from two totals: identical x gain + pairs x mismatch. With
    // match 2 and mismatch -1 the gain is 3; columns A, A, C against A, C have 3 identical pairs
    // out of 6, so 3 x 3 - 6 = 3, the same as 3 x 2 - 3 x 1.
    std::int64_t gain;  // match - mismatch
    std::int64_t mismatch;
    const core::CancellationToken* cancellation;  // polled once per row
};

// Whether every path sum of the programme stays below 2^bits in magnitude:
// every step of a path moves the score by at most `step` (a column pair has
// at most rows_a x rows_b residue pairs, a gap column as many residues times
// rows), and a path has at most mA + mB steps.
bool path_sums_below(const FillInput& in, const Scoring& scoring, std::uint64_t ma, std::uint64_t mb,
                     unsigned bits) noexcept {
    auto magnitude = [](std::int64_t x) { return static_cast<std::uint64_t>(x < 0 ? -x : x); };
    std::uint64_t pairs, per_pair, step, path, total;
    per_pair =
        magnitude(in.gain) + magnitude(in.mismatch) + magnitude(scoring.gap_open) + magnitude(scoring.gap_extend);
    // An overflow anywhere in the bound counts as "not below", which sends the caller on to a
    // wider or checked fill. For 10 x 10 rows, 300 columns each, gain 3, mismatch -1, gap open -10
    // and extend -1, a step is 100 x 15 = 1500 and the total 602 x 1500 = 903000, well under 2^28.
    return !__builtin_mul_overflow(in.rows_a, in.rows_b, &pairs) && !__builtin_mul_overflow(pairs, per_pair, &step) &&
           !__builtin_add_overflow(ma, mb + 2, &path) && !__builtin_mul_overflow(path, step, &total) &&
           total < (std::uint64_t{1} << bits);
}

// Whether no sum of the programme can leave 64 bits or fall to the floor:
// with every path sum within 2^59, reachable scores stay within 2^59 and
// unreachable ones, starting at -2^61, below -2^60, so plain sums decide
// every comparison on a traced path as the checked sums with the floor do.
bool plain_sums_fit(const FillInput& in, const Scoring& scoring, std::uint64_t ma, std::uint64_t mb) noexcept {
    return path_sums_below(in, scoring, ma, mb, 59);
}

// The column-pair scores of column i of the first profile against every
// column of the second, summed exactly with overflow checks.
void checked_pair_row(const FillInput& in, const std::array<std::uint32_t, 256>& dense, std::size_t i,
                      std::vector<std::int64_t>& out) {
    // `dense` must already hold the residue counts of this same column i, indexed by byte value,
    // with 0 for absent symbols.
    const std::uint64_t occupancy_a = in.a.occupancy[i];
    for (std::size_t j = 0; j < out.size(); ++j) {
        std::uint64_t identical = 0;
        for (std::uint32_t e = in.b.offsets[j]; e < in.b.offsets[j + 1]; ++e) {
            // Both counts are below 2^32, so the product fits 64 unsigned bits.
            const std::uint64_t product = std::uint64_t{dense[in.b.symbols[e]]} * in.b.counts[e];
            // Although one product fits, the sum over a column's symbols may not, so the addition
            // is checked.
            if (__builtin_add_overflow(identical, product, &identical)) [[unlikely]]
                fail(MsaError::score_overflow());
        }
        // Two 32-bit factors cannot overflow an unsigned 64-bit product, but the result can exceed
        // the signed range, so it is compared with the signed maximum before the cast.
        const std::uint64_t pairs = occupancy_a * in.b.occupancy[j];
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (identical > kMax || pairs > kMax) [[unlikely]]
            fail(MsaError::score_overflow());
        out[j] = score_add(score_mul(static_cast<std::int64_t>(identical), in.gain),
                           score_mul(static_cast<std::int64_t>(pairs), in.mismatch));
    }
}

// The second profile's counts as one row of mB entries per distinct
// symbol, so a column of the first profile scores against every column of
// the second in a few passes along contiguous rows.
struct DenseCounts {
    std::array<std::uint16_t, 256> row_of{};  // 0xFFFF: the symbol is absent
    std::vector<std::uint32_t> counts;
    std::size_t columns = 0;

    // Gives each symbol a row number in order of first appearance, then scatters the sparse counts
    // into a zeroed table. Columns {A:1} and {A:1, C:2} become the row 1 1 for A and 0 2 for C. At
    // most 256 rows exist, so no row number can equal the 0xFFFF marker.
    DenseCounts(const ColumnStats& stats, std::size_t columns_b) : columns(columns_b) {
        row_of.fill(0xFFFF);
        std::uint16_t rows = 0;
        for (const std::uint8_t symbol : stats.symbols) {
            if (row_of[symbol] == 0xFFFF) row_of[symbol] = rows++;
        }
        counts.assign(std::size_t{rows} * columns, 0);
        for (std::size_t j = 0; j < columns; ++j) {
            for (std::uint32_t e = stats.offsets[j]; e < stats.offsets[j + 1]; ++e) {
                counts[row_of[stats.symbols[e]] * columns + j] = stats.counts[e];
            }
        }
    }
};

// The same scores in plain arithmetic, once `plain_sums_fit` holds: by the
// second profile's entries per cell, or along the dense rows when the first
// profile's column has fewer entries than that would cost.
void plain_pair_row(const FillInput& in, const std::array<std::uint32_t, 256>& dense, const DenseCounts* table,
                    std::size_t i, std::vector<std::int64_t>& identical, std::vector<std::int64_t>& out) {
    const std::size_t mb = out.size();
    const std::uint32_t begin = in.a.offsets[i], end = in.a.offsets[i + 1];
    // The dense way touches mB counts per entry of this column, while the sparse way looks up each
    // entry of the second profile once; the factor 3 weighs one against the other. With 3 entries,
    // mB = 100 and 150 entries in the second profile, 300 < 450 takes the dense rows. Both ways
    // produce the same totals.
    if (table != nullptr && std::uint64_t{end - begin} * mb < 3 * std::uint64_t{in.b.symbols.size()}) {
        // The dense way accumulates over several passes, so the totals of the previous row must be
        // cleared. The sparse way assigns each total and needs no reset.
        std::fill(identical.begin(), identical.end(), 0);
        for (std::uint32_t e = begin; e < end; ++e) {
            const std::uint16_t row = table->row_of[in.a.symbols[e]];
            // A symbol that the second profile lacks has no identical pairs, and there is no table
            // row to index for it.
            if (row == 0xFFFF) continue;
            const std::int64_t count = in.a.counts[e];
            const std::uint32_t* counts = table->counts.data() + std::size_t{row} * mb;
            std::int64_t* sum = identical.data();
            for (std::size_t j = 0; j < mb; ++j) sum[j] += count * static_cast<std::int64_t>(counts[j]);
        }
    } else {
        for (std::size_t j = 0; j < mb; ++j) {
            std::int64_t sum = 0;
            for (std::uint32_t e = in.b.offsets[j]; e < in.b.offsets[j + 1]; ++e) {
                sum += static_cast<std::int64_t>(dense[in.b.symbols[e]]) * in.b.counts[e];
            }
            identical[j] = sum;
        }
    }
    const std::int64_t occupancy_a = in.a.occupancy[i];
    for (std::size_t j = 0; j < mb; ++j) {
        // The occupancy product counts residue pairs, identical ones included; the gain on the
        // identical ones turns their mismatch score into the match score.
        out[j] = identical[j] * in.gain + occupancy_a * static_cast<std::int64_t>(in.b.occupancy[j]) * in.mismatch;
    }
}

// x + c, plain or checked with the floor kept (the pairwise engines' sums).
template <bool Plain>
inline std::int64_t step(std::int64_t x, std::int64_t c) {
    return detail::sum<Plain>(x, c);
}

// The three states of one column of a programme row, side by side.
struct States {
    // The two columns are paired. This member is state 0, `gap_first` state 1 and `gap_second`
    // state 2 in the trace and in `pick_state`.
    std::int64_t match;
    std::int64_t gap_first;   // a column of the second profile against a gap
    std::int64_t gap_second;  // a column of the first profile against a gap
};

// `open` is the whole score of a gap's first column, not an addition to `extend`. Keeping the two
// together lets the row loop read both from one place.
struct GapPair {
    std::int64_t open;
    std::int64_t extend;
};

// Row i of the programme from row i - 1, columns 1 to mB, its trace cells
// written from trace position `first_cell` on.
template <bool Plain>
void fill_row(const States* __restrict previous, States* __restrict current, const std::int64_t* __restrict pair,
              const GapPair* __restrict gaps_b, GapPair gap_a, std::uint8_t* __restrict trace, std::uint64_t first_cell,
              std::uint64_t mb) {
    // Column 0 is not computed here; the caller must have set it in `current`, since the gap
    // running along the row starts from it.
    std::int64_t m_left = current[0].match, g1_left = current[0].gap_first;
    for (std::uint64_t j = 1; j <= mb; ++j) {
        const States diagonal = previous[j - 1];
        // pick_state without branches: the state it picks always holds the
        // largest of the three scores.
        const unsigned one = static_cast<unsigned>(diagonal.gap_first > diagonal.match) &
                             static_cast<unsigned>(diagonal.gap_first > diagonal.gap_second);
        // A gap state wins only when strictly better. Scores 7, 7, 3 pick the match, and 5, 7, 7
        // pick state 2, because `one` needs `gap_first` to beat both others.
        const unsigned two = (one ^ 1u) & static_cast<unsigned>(diagonal.match < diagonal.gap_second);
        const std::int64_t best = std::max(std::max(diagonal.match, diagonal.gap_first), diagonal.gap_second);
        const std::int64_t m = step<Plain>(best, pair[j - 1]);

        // This gap consumes a column of the second profile, so it takes that column's scores. It
        // opens from the match state alone: a gap in one profile cannot directly follow a gap in
        // the other.
        const std::int64_t extend_1 = step<Plain>(g1_left, gaps_b[j - 1].extend);
        const std::int64_t open_1 = step<Plain>(m_left, gaps_b[j - 1].open);
        const std::int64_t g1 = extend_1 > open_1 ? extend_1 : open_1;

        const States above = previous[j];
        // Here a column of the first profile is consumed, so the source is the same column j one
        // row up, and one gap score serves the whole row.
        const std::int64_t extend_2 = step<Plain>(above.gap_second, gap_a.extend);
        const std::int64_t open_2 = step<Plain>(above.match, gap_a.open);
        const std::int64_t g2 = extend_2 > open_2 ? extend_2 : open_2;

        current[j] = {m, g1, g2};
        m_left = m;
        g1_left = g1;
        // Cell layout: bits 0 and 1 hold the state the match came from, bit 2 is set if the gap in
        // the first profile was continued, and bit 3 the same for the second. On a tie the gap
        // counts as opened and its bit stays clear, as `traceback_or_fail` expects.
        const unsigned cell = one | (two << 1) | (static_cast<unsigned>(extend_1 > open_1) << 2) |
                              (static_cast<unsigned>(extend_2 > open_2) << 3);
        const std::uint64_t at = first_cell + (j - 1);
        // Even positions take the low half of a byte, odd ones the high half. The cell is or-ed
        // in, so the trace must start zeroed and each cell be written once. With mB = 3, row 2
        // starts at position 3 and shares byte 1 with the last cell of row 1.
        trace[at >> 1] = static_cast<std::uint8_t>(trace[at >> 1] | (cell << ((at & 1) * 4)));
    }
}

// The three-state programme over mA x mB column pairs; returns the end
// state, the trace filled.
template <bool Plain>
int fill(const FillInput& in, std::uint64_t ma, std::uint64_t mb, TraceStore& trace) {
    constexpr States kUnreachable{kMsaUnreachable, kMsaUnreachable, kMsaUnreachable};
    // Two rows are enough because a row reads only the one above it. Entry 0 is the border before
    // the first column of the second profile.
    std::vector<States> previous(mb + 1, kUnreachable), current(mb + 1, kUnreachable);
    std::vector<GapPair> gaps_b(mb);
    for (std::uint64_t j = 0; j < mb; ++j) gaps_b[j] = {in.gaps_b.open[j], in.gaps_b.extend[j]};
    // The origin counts as a match with score 0, so a gap starting there pays the open score.
    previous[0].match = 0;
    std::int64_t r = 0;
    for (std::uint64_t j = 1; j <= mb; ++j) {
        // Along row 0 the one reachable state is a single gap in the first profile: the open score
        // of column 1, then extends. With no columns in the second profile the loop does not run
        // and `open[0]` is not read.
        r = step<Plain>(r, j == 1 ? in.gaps_b.open[0] : in.gaps_b.extend[j - 1]);
        previous[j].gap_first = r;
    }
    std::optional<DenseCounts> table;
    if constexpr (Plain) {
        // Only where the dense rows cost no more than the sparse statistics of
        // the second profile the memory estimate already counts.
        std::array<bool, 256> seen{};
        std::uint64_t distinct = 0;
        // `std::exchange` returns the old flag, so each symbol is counted at its first appearance
        // only.
        for (const std::uint8_t symbol : in.b.symbols) distinct += std::exchange(seen[symbol], true) ? 0 : 1;
        // Per column the table takes 4 bytes per distinct symbol, against the 5 x rows + 8 bytes
        // of the statistics. With 20 symbols, 80 <= 5 x rows + 8 first holds at 15 rows; below
        // that the sparse path is used.
        if (mb != 0 && 4 * distinct <= 5 * in.rows_b + 8) table.emplace(in.b, mb);
    }
    std::vector<std::int64_t> pair(mb), identical(Plain ? mb : 0);
    std::array<std::uint32_t, 256> dense{};
    std::int64_t c = 0;
    for (std::uint64_t i = 1; i <= ma; ++i) {
        // Polled before the row's work starts, so a cancelled token is noticed after at most one
        // more row.
        detail::poll(in.cancellation);
        // Column 0 of a row: only the gap in the second profile is reachable;
        // every other entry is written by the row's fill.
        c = step<Plain>(c, i == 1 ? in.gaps_a.open[0] : in.gaps_a.extend[i - 1]);
        current[0] = {kMsaUnreachable, kMsaUnreachable, c};
        // Only the symbols present in this column are set, and the same ones are zeroed after
        // scoring. A count left behind would be taken as a residue of the next column.
        for (std::uint32_t e = in.a.offsets[i - 1]; e < in.a.offsets[i]; ++e) dense[in.a.symbols[e]] = in.a.counts[e];
        if constexpr (Plain) {
            plain_pair_row(in, dense, table ? &*table : nullptr, i - 1, identical, pair);
        } else {
            checked_pair_row(in, dense, i - 1, pair);
        }
        for (std::uint32_t e = in.a.offsets[i - 1]; e < in.a.offsets[i]; ++e) dense[in.a.symbols[e]] = 0;
        fill_row<Plain>(previous.data(), current.data(), pair.data(), gaps_b.data(),
                        {in.gaps_a.open[i - 1], in.gaps_a.extend[i - 1]}, trace.bytes(), (i - 1) * mb, mb);
        // The finished row becomes `previous`, and the old one is overwritten next time. After the
        // loop the last row is therefore in `previous`, and with mA = 0 that is still row 0.
        std::swap(previous, current);
    }
    // The far corner, where both profiles are used up. Its best state is where the traceback
    // begins.
    const States& end = previous[mb];
    return pick_state(end.match, end.gap_first, end.gap_second);
}

// Whether the same programme runs in 32-bit sums: every path sum within
// 2^28, so with the floor at -2^30 reachable scores stay above -2^28 and
// unreachable ones between -2^31 and -2^29. Every score is then the 64-bit
// plain score moved by the same amount when unreachable (floor to floor), so
// every comparison, and with it every trace cell, comes out the same.
bool narrow_sums_fit(const FillInput& in, const Scoring& scoring, std::uint64_t ma, std::uint64_t mb) noexcept {
    return path_sums_below(in, scoring, ma, mb, 28);
}

inline constexpr std::int32_t kNarrowUnreachable = -(std::int32_t{1} << 30);

// One programme row in 32-bit sums, the states in separate columns.
struct NarrowRow {
    // Separate arrays let four neighbouring columns of one state load as a single vector. As in
    // `fill`, entry 0 is the border column.
    std::vector<std::int32_t> match, gap_first, gap_second;
    explicit NarrowRow(std::size_t length)
        : match(length, kNarrowUnreachable),
          gap_first(length, kNarrowUnreachable),
          gap_second(length, kNarrowUnreachable) {}
};

#if defined(__SSE2__)
// SSE2 has no maximum for signed 32-bit lanes, so the comparison mask selects a where it is
// greater and b elsewhere.
inline __m128i max32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}
#endif

// Row i from row i - 1 in two sweeps: the match state and the gap in the
// second profile read only the row above, four columns at a time; the gap
// in the first profile runs along the row.
void fill_row_narrow(const NarrowRow& previous, NarrowRow& current, const std::int32_t* __restrict pair,
                     const std::int32_t* __restrict open_b, const std::int32_t* __restrict extend_b,
                     std::int32_t open_a, std::int32_t extend_a, std::uint8_t* __restrict bits,
                     std::uint8_t* __restrict trace, std::uint64_t first_cell, std::uint64_t mb) {
    const std::int32_t* pm = previous.match.data();
    const std::int32_t* pg1 = previous.gap_first.data();
    const std::int32_t* pg2 = previous.gap_second.data();
    std::int32_t* cm = current.match.data();
    std::int32_t* cg1 = current.gap_first.data();
    std::int32_t* cg2 = current.gap_second.data();
    // j carries over from the vector loop to the scalar one, which finishes the remaining columns.
    // For mB = 10 the vectors cover 1 to 4 and 5 to 8 and the scalar loop does 9 and 10; without
    // SSE2 it does them all.
    std::uint64_t j = 1;
#if defined(__SSE2__)
    const __m128i va_open = _mm_set1_epi32(open_a);
    const __m128i va_extend = _mm_set1_epi32(extend_a);
    const __m128i one_bit = _mm_set1_epi32(1);
    const __m128i two_bit = _mm_set1_epi32(2);
    const __m128i eight_bit = _mm_set1_epi32(8);
    for (; j + 3 <= mb; j += 4) {
        auto load = [](const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i dm = load(pm + j - 1), dg1 = load(pg1 + j - 1), dg2 = load(pg2 + j - 1);
        // The strict comparisons follow the tie rule of `fill_row`, so both fills pick the same
        // predecessor when scores are equal.
        const __m128i one = _mm_and_si128(_mm_cmpgt_epi32(dg1, dm), _mm_cmpgt_epi32(dg1, dg2));
        const __m128i two = _mm_andnot_si128(one, _mm_cmpgt_epi32(dg2, dm));
        const __m128i m = _mm_add_epi32(max32(max32(dm, dg1), dg2), load(pair + j - 1));
        // These loads use index j, not j - 1: this gap comes from the same column in the row
        // above.
        const __m128i extend_2 = _mm_add_epi32(load(pg2 + j), va_extend);
        const __m128i open_2 = _mm_add_epi32(load(pm + j), va_open);
        const __m128i continued = _mm_cmpgt_epi32(extend_2, open_2);
        const __m128i g2 = _mm_or_si128(_mm_and_si128(continued, extend_2), _mm_andnot_si128(continued, open_2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cm + j), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cg2 + j), g2);
        const __m128i cell = _mm_or_si128(_mm_or_si128(_mm_and_si128(one, one_bit), _mm_and_si128(two, two_bit)),
                                          _mm_and_si128(continued, eight_bit));
        // Narrows the four lanes to four bytes in column order. The cell values are at most 10, so
        // the saturating packs leave them unchanged.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(cell, cell), _mm_setzero_si128());
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        // Assigned, not or-ed: this wipes what the previous row left in `bits`. The second sweep
        // adds bit 2 and must therefore come after it.
        std::memcpy(bits + j - 1, &word, 4);
    }
#endif
    for (; j <= mb; ++j) {
        const std::int32_t dm = pm[j - 1], dg1 = pg1[j - 1], dg2 = pg2[j - 1];
        const unsigned one = static_cast<unsigned>(dg1 > dm) & static_cast<unsigned>(dg1 > dg2);
        const unsigned two = (one ^ 1u) & static_cast<unsigned>(dm < dg2);
        cm[j] = std::max(std::max(dm, dg1), dg2) + pair[j - 1];
        const std::int32_t extend_2 = pg2[j] + extend_a, open_2 = pm[j] + open_a;
        cg2[j] = extend_2 > open_2 ? extend_2 : open_2;
        bits[j - 1] = static_cast<std::uint8_t>(one | (two << 1) | (static_cast<unsigned>(extend_2 > open_2) << 3));
    }
    // The second sweep needs `cm` complete, since opening this gap at column j reads the match
    // score of column j - 1 in the same row.
    std::int32_t g1_left = cg1[0];
    j = 1;
#if defined(__SSE2__)
    // g1[j] = max(g1[j - 1] + e[j], o[j]) four columns at a time: with E the
    // running sum of e over the four, g1 = E + max(g1 before them, the running
    // maximum of o - E). Exact in integers, so the same values as one by one.
    const __m128i low_one = _mm_setr_epi32(std::numeric_limits<std::int32_t>::min(), 0, 0, 0);
    const __m128i low_two =
        _mm_setr_epi32(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(), 0, 0);
    const __m128i four_bit = _mm_set1_epi32(4);
    for (; j + 3 <= mb; j += 4) {
        auto load = [](const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const __m128i e = load(extend_b + j - 1);
        const __m128i o = _mm_add_epi32(load(cm + j - 1), load(open_b + j - 1));
        // Two shift-and-add steps form the running sums: extends of -1, -2, -3, -4 become -1, -3,
        // -5, -7 and then -1, -3, -6, -10.
        __m128i sum = _mm_add_epi32(e, _mm_slli_si128(e, 4));
        sum = _mm_add_epi32(sum, _mm_slli_si128(sum, 8));
        // Example with extends of -1, o = -10, -3, -10, -10 and -5 before them: o - E is -9, -1,
        // -7, -6, the running maximum with -5 is -5, -1, -1, -1, and adding E = -1, -2, -3, -4
        // gives -6, -3, -4, -5. Stepping through the columns gives the same.
        __m128i best = _mm_sub_epi32(o, sum);
        best = max32(best, _mm_or_si128(_mm_slli_si128(best, 4), low_one));
        best = max32(best, _mm_or_si128(_mm_slli_si128(best, 8), low_two));
        best = max32(best, _mm_set1_epi32(g1_left));
        const __m128i g1 = _mm_add_epi32(sum, best);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cg1 + j), g1);
        // Shifts the new scores by one lane and puts the carried score in front, so each lane
        // holds the gap score of the column to its left. The continue bit can then be found by the
        // same strict comparison as in the scalar loop.
        const __m128i before = _mm_or_si128(_mm_slli_si128(g1, 4), _mm_cvtsi32_si128(g1_left));
        const __m128i continued = _mm_and_si128(_mm_cmpgt_epi32(_mm_add_epi32(before, e), o), four_bit);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(continued, continued), _mm_setzero_si128());
        std::uint32_t word;
        // Reads back the four cells of the first sweep so that bit 2 joins bits 0, 1 and 3 instead
        // of replacing them.
        std::memcpy(&word, bits + j - 1, 4);
        word |= static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(bits + j - 1, &word, 4);
        // Copies the highest lane into the lowest: the score of the last column is the carry for
        // the next four columns or for the scalar loop.
        g1_left = _mm_cvtsi128_si32(_mm_shuffle_epi32(g1, 0xFF));
    }
#endif
    for (; j <= mb; ++j) {
        const std::int32_t extend_1 = g1_left + extend_b[j - 1];
        const std::int32_t open_1 = cm[j - 1] + open_b[j - 1];
        const bool continued = extend_1 > open_1;
        g1_left = continued ? extend_1 : open_1;
        cg1[j] = g1_left;
        bits[j - 1] = static_cast<std::uint8_t>(bits[j - 1] | (static_cast<unsigned>(continued) << 2));
    }
    // The row's cells into the packed trace, two a byte.
    std::uint64_t k = 0;
    std::uint8_t* out = trace + (first_cell >> 1);
    // An odd start means the first cell shares a byte with the last cell of the row above, so it
    // is or-ed into the high half. A plain store would erase that neighbour.
    if ((first_cell & 1) != 0 && mb != 0) {
        *out++ |= static_cast<std::uint8_t>(bits[0] << 4);
        k = 1;
    }
    for (; k + 1 < mb; k += 2) *out++ = static_cast<std::uint8_t>(bits[k] | (bits[k + 1] << 4));
    // A last unpaired cell goes into the low half, leaving the high half for the first cell of the
    // next row. With mB = 3, row 1 ends in the low half of byte 1 and row 2 starts in its high
    // half.
    if (k < mb) *out |= bits[k];
}

// The programme in 32-bit sums, once `narrow_sums_fit` holds.
int fill_narrow(const FillInput& in, std::uint64_t ma, std::uint64_t mb, TraceStore& trace) {
    NarrowRow previous(mb + 1), current(mb + 1);
    std::vector<std::int32_t> open_b(mb), extend_b(mb);
    for (std::uint64_t j = 0; j < mb; ++j) {
        // The casts lose nothing: a gap score is at most one step of the bound in magnitude, and
        // that bound is below 2^28.
        open_b[j] = static_cast<std::int32_t>(in.gaps_b.open[j]);
        extend_b[j] = static_cast<std::int32_t>(in.gaps_b.extend[j]);
    }
    previous.match[0] = 0;
    std::int32_t r = 0;
    for (std::uint64_t j = 1; j <= mb; ++j) {
        r += j == 1 ? open_b[0] : extend_b[j - 1];
        previous.gap_first[j] = r;
    }
    std::optional<DenseCounts> table;
    {
        std::array<bool, 256> seen{};
        std::uint64_t distinct = 0;
        for (const std::uint8_t symbol : in.b.symbols) distinct += std::exchange(seen[symbol], true) ? 0 : 1;
        // The same size test as in `fill`, so the table stays within what the statistics were
        // charged for.
        if (mb != 0 && 4 * distinct <= 5 * in.rows_b + 8) table.emplace(in.b, mb);
    }
    const auto gain = static_cast<std::int32_t>(in.gain), mismatch = static_cast<std::int32_t>(in.mismatch);
    std::vector<std::int32_t> pair(mb), identical(mb);
    std::vector<std::uint8_t> bits(mb + 3);
    // Entry 256 stays 0: the slot of a column without a residue.
    std::array<std::uint32_t, 257> dense{};
    const bool single_b = in.rows_b == 1;
    // Sixteen bits per entry, because 256 has to be told apart from the 256 byte values. The
    // vector stays empty when the second profile has several rows, and then the loop below does
    // nothing.
    std::vector<std::uint16_t> residue_b(single_b ? mb : 0, 256);
    for (std::size_t j = 0; j < residue_b.size(); ++j) {
        // Two equal offsets mean the column is a gap; otherwise its single entry is the residue.
        if (in.b.offsets[j + 1] != in.b.offsets[j]) residue_b[j] = in.b.symbols[in.b.offsets[j]];
    }
    std::int32_t c = 0;
    for (std::uint64_t i = 1; i <= ma; ++i) {
        detail::poll(in.cancellation);
        c += static_cast<std::int32_t>(i == 1 ? in.gaps_a.open[0] : in.gaps_a.extend[i - 1]);
        // The two rows swap roles, so column 0 still holds border values from two rows earlier and
        // must be set again each time.
        current.match[0] = kNarrowUnreachable;
        current.gap_first[0] = kNarrowUnreachable;
        current.gap_second[0] = c;
        const std::uint32_t begin = in.a.offsets[i - 1], end = in.a.offsets[i];
        // The same cost rule as in `plain_pair_row`. `dense` is filled and cleared only in the
        // branches that read it.
        if (table && std::uint64_t{end - begin} * mb < 3 * std::uint64_t{in.b.symbols.size()}) {
            std::fill(identical.begin(), identical.end(), 0);
            for (std::uint32_t e = begin; e < end; ++e) {
                const std::uint16_t row = table->row_of[in.a.symbols[e]];
                if (row == 0xFFFF) continue;
                const auto count = static_cast<std::int32_t>(in.a.counts[e]);
                const std::uint32_t* counts = table->counts.data() + std::size_t{row} * mb;
                std::int32_t* sum = identical.data();
                for (std::size_t j = 0; j < mb; ++j) sum[j] += count * static_cast<std::int32_t>(counts[j]);
            }
        } else if (single_b) {
            // One row: each column of the second profile is one residue or none.
            for (std::uint32_t e = begin; e < end; ++e) dense[in.a.symbols[e]] = in.a.counts[e];
            // The residue's count in the second profile is 1, so the number of identical pairs is
            // simply its count in the first profile's column.
            for (std::size_t j = 0; j < mb; ++j) identical[j] = static_cast<std::int32_t>(dense[residue_b[j]]);
            for (std::uint32_t e = begin; e < end; ++e) dense[in.a.symbols[e]] = 0;
        } else {
            for (std::uint32_t e = begin; e < end; ++e) dense[in.a.symbols[e]] = in.a.counts[e];
            for (std::size_t j = 0; j < mb; ++j) {
                std::int32_t sum = 0;
                for (std::uint32_t e = in.b.offsets[j]; e < in.b.offsets[j + 1]; ++e) {
                    sum +=
                        static_cast<std::int32_t>(dense[in.b.symbols[e]]) * static_cast<std::int32_t>(in.b.counts[e]);
                }
                identical[j] = sum;
            }
            for (std::uint32_t e = begin; e < end; ++e) dense[in.a.symbols[e]] = 0;
        }
        const auto occupancy_a = static_cast<std::int32_t>(in.a.occupancy[i - 1]);
        for (std::size_t j = 0; j < mb; ++j) {
            // Identical pairs are at most all residue pairs, so both products and their sum stay
            // within the step bound that `narrow_sums_fit` checked.
            pair[j] = identical[j] * gain + occupancy_a * static_cast<std::int32_t>(in.b.occupancy[j]) * mismatch;
        }
        fill_row_narrow(previous, current, pair.data(), open_b.data(), extend_b.data(),
                        static_cast<std::int32_t>(in.gaps_a.open[i - 1]),
                        static_cast<std::int32_t>(in.gaps_a.extend[i - 1]), bits.data(), trace.bytes(), (i - 1) * mb,
                        mb);
        std::swap(previous, current);
    }
    return pick_state(previous.match[mb], previous.gap_first[mb], previous.gap_second[mb]);
}

// Does the whole alignment in a fixed order: estimate, limit check, statistics, gap scores, fill,
// traceback. Failures leave through `fail`, to be turned into a result by the guarded callers.
Profile align_or_fail(const Profile& a, const Profile& b, const Scoring& scoring, std::uint64_t limit,
                      const core::CancellationToken* cancellation) {
    const std::uint64_t estimate = peak_bytes(a, b);
    // Checked before the large allocations, so a run over the limit fails without reserving its
    // memory. An estimate equal to the limit is accepted.
    if (limit < estimate) fail(MsaError::memory_limit_exceeded(estimate, limit));
    try {
        // Unpacks an expected value by moving it out, or passes its error on to `fail`.
        auto unwrap = [](auto&& value) {
            if (!value) fail(value.error());
            return std::move(*value);
        };
        const ColumnStats stats_a = unwrap(ColumnStats::build(a.rows));
        const ColumnStats stats_b = unwrap(ColumnStats::build(b.rows));
        // A gap opposite a column of one profile covers all rows of the other, so each profile's
        // occupancy is combined with the other's row count.
        const GapScores gaps_a =
            unwrap(GapScores::build(stats_a.occupancy, b.rows.size(), scoring.gap_open, scoring.gap_extend));
        const GapScores gaps_b =
            unwrap(GapScores::build(stats_b.occupancy, a.rows.size(), scoring.gap_open, scoring.gap_extend));
        const std::uint64_t ma = a.columns(), mb = b.columns();
        std::uint64_t cells;
        // The trace constructor computes the same product plus 1 without checks, so both an
        // overflow and the maximum value have to be refused first.
        if (__builtin_mul_overflow(ma, mb, &cells) || cells == std::numeric_limits<std::uint64_t>::max()) {
            fail(MsaError::dimension_overflow());
        }
        const FillInput input{stats_a,
                              stats_b,
                              gaps_a,
                              gaps_b,
                              a.rows.size(),
                              b.rows.size(),
                              score_add(scoring.match_score, -std::int64_t{scoring.mismatch_score}),
                              scoring.mismatch_score,
                              cancellation};
        TraceStore trace(ma, mb);
        // The narrowest fill whose bound holds is taken, and the checked one is the fallback. The
        // order matters for speed, because inputs that fit 32-bit sums also pass the 64-bit test.
        const int end_state = narrow_sums_fit(input, scoring, ma, mb)  ? fill_narrow(input, ma, mb, trace)
                              : plain_sums_fit(input, scoring, ma, mb) ? fill<true>(input, ma, mb, trace)
                                                                       : fill<false>(input, ma, mb, trace);
        return traceback_or_fail(a.rows, b.rows, trace, end_state);
    } catch (const std::bad_alloc&) {
        fail(MsaError::memory_limit_exceeded(estimate, limit));
    } catch (const std::length_error&) {
        // A vector or string asked for more than its maximum size throws this instead of
        // `std::bad_alloc`; both are reported as the memory limit, with the estimate.
        fail(MsaError::memory_limit_exceeded(estimate, limit));
    }
}

}  // namespace

// Wraps one sequence as a profile with a single row and slot. `index` stays with the row through
// later merges and tells which sequence it is.
Profile Profile::singleton(std::uint64_t index, std::string_view bytes) {
    Profile profile;
    profile.rows.push_back({index, std::string(bytes)});
    profile.slots = 1;
    return profile;
}

std::expected<std::uint64_t, MsaError> Profile::size() const {
    return msa_detail::msa_guarded<std::uint64_t>([&] { return checked_size(*this); });
}

// Builds sparse columns: the entries of column c lie in `symbols` and `counts` from `offsets[c]`
// up to `offsets[c + 1]`. Rows A-C and AG- give offsets 0, 1, 2, 3, symbols A, G, C, counts 2, 1,
// 1 and occupancy 2, 1, 1. The rows must be equally long, as every row is read up to the width of
// the first.
std::expected<ColumnStats, MsaError> ColumnStats::build(std::span<const ProfileRow> rows) {
    const std::uint64_t columns = columns_of(rows);
    ColumnStats stats;
    stats.offsets.reserve(columns + 1);
    stats.occupancy.reserve(columns);
    // The leading 0 is the start of column 0, so there is one offset more than columns, even for
    // an empty profile.
    stats.offsets.push_back(0);

    // The residue bytes of the profile, in ascending order.
    std::array<std::uint16_t, 256> slot;
    slot.fill(0xFFFF);
    std::array<bool, 256> present{};
    for (const ProfileRow& row : rows) {
        for (const char byte : row.bytes) present[static_cast<std::uint8_t>(byte)] = true;
    }
    // The gap is removed after the scan, so its slot keeps the 0xFFFF marker and it does not
    // become a symbol.
    present[static_cast<std::uint8_t>(kProfileGap)] = false;
    std::vector<std::uint8_t> alphabet;
    for (unsigned b = 0; b < 256; ++b) {
        if (present[b]) {
            slot[b] = static_cast<std::uint16_t>(alphabet.size());
            alphabet.push_back(static_cast<std::uint8_t>(b));
        }
    }
    const std::size_t sigma = alphabet.size();

    // Ends a column by storing the running entry total and its occupancy. It returns false, with
    // nothing stored, when either exceeds 32 bits.
    auto close_column = [&](std::uint64_t occupancy, std::uint64_t entries) -> bool {
        if (occupancy > kU32Max || entries > kU32Max) return false;
        stats.offsets.push_back(static_cast<std::uint32_t>(entries));
        stats.occupancy.push_back(static_cast<std::uint32_t>(occupancy));
        return true;
    };

    // The row limit keeps a 32-bit table cell from wrapping, as a row adds at most 1 to it. The
    // second test weighs 4-byte cells against the statistics: with 4 symbols, 16 <= 5 x 2 + 8
    // holds from two rows on.
    if (rows.size() <= kU32Max && 4 * sigma <= 5 * rows.size() + 8) {
        // Counted row by row into a column x symbol table (no larger than the
        // statistics themselves may be), then read off column by column.
        // One more slot per column takes the gaps, so the count needs no branch.
        const std::size_t width = sigma + 1;
        std::array<std::uint16_t, 256> counted;
        for (unsigned b = 0; b < 256; ++b) counted[b] = slot[b] == 0xFFFF ? static_cast<std::uint16_t>(sigma) : slot[b];
        std::vector<std::uint32_t> table(columns * width, 0);
        for (const ProfileRow& row : rows) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
            std::uint32_t* cell = table.data();
            // Walks one row through all columns, moving `cell` on by one table line per column.
            for (std::uint64_t c = 0; c < columns; ++c, cell += width) ++cell[counted[bytes[c]]];
        }
        std::uint64_t entries = 0;
        for (std::uint64_t c = 0; c < columns; ++c) {
            const std::uint32_t* cell = table.data() + c * width;
            std::uint64_t occupancy = 0;
            // Stops before slot `sigma`, where the gaps were counted, so they enter neither the
            // entries nor the occupancy.
            for (std::size_t k = 0; k < sigma; ++k) {
                if (cell[k] == 0) continue;
                stats.symbols.push_back(alphabet[k]);
                stats.counts.push_back(cell[k]);
                occupancy += cell[k];
                ++entries;
            }
            if (!close_column(occupancy, entries)) return std::unexpected(MsaError::dimension_overflow());
        }
        return stats;
    }

    // Few rows over many symbols: one column at a time.
    std::vector<std::uint64_t> histogram(sigma, 0);
    std::uint64_t entries = 0;
    for (std::uint64_t c = 0; c < columns; ++c) {
        std::uint64_t occupancy = 0;
        for (const ProfileRow& row : rows) {
            const std::uint16_t k = slot[static_cast<std::uint8_t>(row.bytes[c])];
            if (k == 0xFFFF) continue;
            ++histogram[k];
            ++occupancy;
        }
        // A column of gaps alone is skipped, as its histogram is already all zero.
        for (std::size_t k = 0; k < sigma && occupancy != 0; ++k) {
            if (histogram[k] == 0) continue;
            if (histogram[k] > kU32Max) return std::unexpected(MsaError::dimension_overflow());
            stats.symbols.push_back(alphabet[k]);
            stats.counts.push_back(static_cast<std::uint32_t>(histogram[k]));
            // Cleared as it is read, which leaves the histogram at zero for the next column
            // without a separate pass.
            histogram[k] = 0;
            ++entries;
        }
        if (!close_column(occupancy, entries)) return std::unexpected(MsaError::dimension_overflow());
    }
    return stats;
}

// Scores a gap opposite each column by the residues it faces: occupancy x rows of the other
// profile. With 3 residues, 2 other rows, open -10 and extend -1, the column has weight 6 and
// scores -60 and -6. A column without residues scores 0 for both.
std::expected<GapScores, MsaError> GapScores::build(std::span<const std::uint32_t> occupancy, std::uint64_t other_rows,
                                                    std::int32_t gap_open, std::int32_t gap_extend) {
    return msa_detail::msa_guarded<GapScores>([&] {
        // The row count is about to become signed, and a value above the signed maximum would
        // change in the cast.
        if (other_rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            fail(MsaError::score_overflow());
        }
        const auto others = static_cast<std::int64_t>(other_rows);
        GapScores gaps;
        gaps.open.reserve(occupancy.size());
        gaps.extend.reserve(occupancy.size());
        for (const std::uint32_t occupied : occupancy) {
            const std::int64_t weight = score_mul(occupied, others);
            gaps.open.push_back(score_mul(weight, gap_open));
            gaps.extend.push_back(score_mul(weight, gap_extend));
        }
        return gaps;
    });
}

// All three states start unreachable; the caller must set the entries a path can start from.
ScoreRows::ScoreRows(std::size_t length)
    : state{std::vector<std::int64_t>(length, kMsaUnreachable), std::vector<std::int64_t>(length, kMsaUnreachable),
            std::vector<std::int64_t>(length, kMsaUnreachable)} {}

// Returns the winning state together with its score, by the same `pick_state` that the fills use
// for the end state. `column` must be below the length the rows were built with.
std::pair<int, std::int64_t> best_state(const ScoreRows& rows, std::size_t column) noexcept {
    const int state = pick_state(rows.state[0][column], rows.state[1][column], rows.state[2][column]);
    return {state, rows.state[state][column]};
}

// Half a byte per cell, rounded up: 3 x 3 cells take 5 bytes. The zero fill is needed because
// cells are or-ed in. The product is not checked here, so callers must rule out overflow first.
TraceStore::TraceStore(std::uint64_t first_columns, std::uint64_t second_columns)
    : bytes_((first_columns * second_columns + 1) / 2, 0), second_columns_(second_columns) {}

// The same figure that `align` compares with its limit, so a caller can learn the needed memory
// beforehand.
std::expected<std::uint64_t, MsaError> alignment_peak_bytes(const Profile& first, const Profile& second) {
    return msa_detail::msa_guarded<std::uint64_t>([&] { return peak_bytes(first, second); });
}

// Spreads each row over the output columns: with the map 0, none, 1 the row AC becomes A-C. Every
// index in the map must lie within the rows' width. Gaps already in a row are copied like
// residues.
std::vector<ProfileRow> project(std::span<const ProfileRow> rows, const ColumnMap& map) {
    // The source column of each output column; a gap column reads nothing.
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // The optional entries are flattened once, so the loop over each row tests a plain number.
    std::vector<std::uint64_t> source(map.size());
    for (std::size_t k = 0; k < map.size(); ++k) source[k] = map[k] ? *map[k] : kNone;
    std::vector<ProfileRow> projected;
    projected.reserve(rows.size());
    for (const ProfileRow& row : rows) {
        // The row starts as gaps throughout, and only columns with a source are overwritten.
        std::string bytes(map.size(), kProfileGap);
        const char* from = row.bytes.data();
        for (std::size_t k = 0; k < source.size(); ++k) {
            if (source[k] != kNone) bytes[k] = from[source[k]];
        }
        projected.push_back({row.index, std::move(bytes)});
    }
    return projected;
}

// `trace` and `end_state` must come from a fill of these same two row sets in this order, because
// the cell positions depend on both widths.
std::expected<Profile, MsaError> traceback(std::span<const ProfileRow> first, std::span<const ProfileRow> second,
                                           const TraceStore& trace, int end_state) {
    return msa_detail::msa_guarded<Profile>([&] { return traceback_or_fail(first, second, trace, end_state); });
}

// Any failure on the way, from the limit check to the traceback, comes back as the error value;
// both input profiles are left unchanged.
std::expected<Profile, MsaError> align(const Profile& first, const Profile& second, const Scoring& scoring,
                                       std::uint64_t memory_limit, const core::CancellationToken* cancellation) {
    return msa_detail::msa_guarded<Profile>(
        [&] { return align_or_fail(first, second, scoring, memory_limit, cancellation); });
}

}  // namespace korvalin::seq
