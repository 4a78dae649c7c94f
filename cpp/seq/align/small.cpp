/*
 * Solves one piece exactly with a full table and walks it back into columns. The fill goes row by
 * row, so the cells above, to the left and on the diagonal are ready when read, and stores beside
 * each score the state it came from. The walk then starts at the last cell in the segment's end
 * state and follows those codes to (0, 0). The start state is the only one seeded there, so a
 * finished path honours both ends of the segment.
 */
#include "seq/align/small.hpp"

#include <algorithm>

#include "seq/align/score_sum.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq::small {
namespace {

using detail::add;
using detail::NEG_INF;
using linear::kD;
using linear::kH;
using linear::kV;

// Marks a state with no predecessor, as D has along row 0 and column 0.
constexpr std::uint8_t kNone = 255;

// Scores and predecessor codes of the three states, row by row with `width` cells a row. A cell
// takes 27 bytes, three 8-byte scores and three 1-byte codes, so pieces should stay thin.
struct Workspace {
    std::size_t width;
    std::vector<std::int64_t> d, v, h;
    std::vector<std::uint8_t> d_code, v_code, h_code;

    Workspace(std::size_t cells, std::size_t w)
        : width(w),
          d(cells, NEG_INF),
          v(cells, NEG_INF),
          h(cells, NEG_INF),
          d_code(cells, kNone),
          v_code(cells, kNone),
          h_code(cells, kNone) {}

    std::int64_t& state(std::uint8_t s, std::size_t cell) { return s == kD ? d[cell] : s == kV ? v[cell] : h[cell]; }
    std::uint8_t code(std::uint8_t s, std::size_t cell) const {
        return s == kD ? d_code[cell] : s == kV ? v_code[cell] : h_code[cell];
    }
};

}  // namespace

template <class Scorer>
std::expected<std::optional<std::vector<Column>>, AlignError> solve(std::string_view r, std::string_view c,
                                                                    const Scorer& scorer, std::int32_t gap_open,
                                                                    std::int32_t gap_extend,
                                                                    const linear::Segment& segment) {
    const std::size_t n = r.size(), m = c.size();
    std::size_t cells = 0;
    if (!detail::cell_count(n, m, cells)) return std::unexpected(AlignError::OutOfRange);
    const std::size_t w = m + 1;
    Workspace t(cells, w);
    t.state(segment.start, 0) = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = 0; j <= m; ++j) {
            if (i == 0 && j == 0) continue;
            const std::size_t cell = i * w + j;
            if (i >= 1 && j >= 1) {
                const std::size_t p = cell - w - 1;
                std::int64_t best = t.d[p];
                // The code names the state in the diagonal cell, not in this one. Ties go to D,
                // then V, then H; below, a tie between opening and extending goes to opening.
                std::uint8_t code = kD;
                if (t.v[p] > best) best = t.v[p], code = kV;
                if (t.h[p] > best) best = t.h[p], code = kH;
                t.d[cell] =
                    add(best, scorer.score(static_cast<unsigned char>(r[i - 1]), static_cast<unsigned char>(c[j - 1])));
                t.d_code[cell] = code;
            }
            if (i >= 1) {
                const std::int64_t open = add(t.d[cell - w], gap_open), extend = add(t.v[cell - w], gap_extend);
                t.v[cell] = std::max(open, extend);
                t.v_code[cell] = extend > open ? kV : kD;
            }
            if (j >= 1) {
                const std::int64_t open = add(t.d[cell - 1], gap_open), extend = add(t.h[cell - 1], gap_extend);
                t.h[cell] = std::max(open, extend);
                t.h_code[cell] = extend > open ? kH : kD;
            }
        }
    }

    std::size_t i = n, j = m;
    std::uint8_t state = segment.end;
    // An empty piece has only cell 0, so it passes only when start and end states agree, and then
    // gives an empty list of columns rather than none.
    if (!detail::reachable(t.state(state, n * w + m))) return std::optional<std::vector<Column>>{};
    std::vector<Column> columns;
    while (i != 0 || j != 0) {
        const std::uint8_t code = t.code(state, i * w + j);
        // Stops before the unsigned i or j could step below zero.
        if (code == kNone) return std::optional<std::vector<Column>>{};
        if (state == kD) {
            // Cell i ends at symbol i - 1: with a row offset of 40, i = 3 gives position 42.
            columns.push_back({segment.row_offset + i - 1, segment.column_offset + j - 1});
            --i;
            --j;
        } else if (state == kH) {
            columns.push_back({std::nullopt, segment.column_offset + j - 1});
            --j;
        } else {
            columns.push_back({segment.row_offset + i - 1, std::nullopt});
            --i;
        }
        state = code;
    }
    std::reverse(columns.begin(), columns.end());
    return std::optional<std::vector<Column>>(std::move(columns));
}

// The four scorer types `linear::divide` calls with: each scorer as it is and reversed.
#define KORVALIN_SEQ_SMALL(S)                                                     \
    template std::expected<std::optional<std::vector<Column>>, AlignError> solve( \
        std::string_view, std::string_view, const S&, std::int32_t, std::int32_t, const linear::Segment&);
KORVALIN_SEQ_SMALL(Scoring)
KORVALIN_SEQ_SMALL(SubstitutionMatrix)
KORVALIN_SEQ_SMALL(linear::ReversedScore<Scoring>)
KORVALIN_SEQ_SMALL(linear::ReversedScore<SubstitutionMatrix>)
#undef KORVALIN_SEQ_SMALL

}  // namespace korvalin::seq::small
