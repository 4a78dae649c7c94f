/*
 * Fills the alignment matrix row by row, then recovers the path from the stored codes. run sizes
 * the trace, reserves it when there is a context, and picks a 32-bit fill or one of two 64-bit
 * fills by how large the scores can grow. Each fill writes its codes while EndCell collects the
 * best end, and finish turns both into an Alignment through trace_back. The fills must agree on
 * codes, tie-breaks and the order in which end cells are offered, or the alignment chosen for an
 * input would depend on which fill ran.
 */
#include "seq/align/dynamic.hpp"

#include <algorithm>
#include <array>

#include "core/execution/context.hpp"
#include "seq/align/score_sum.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq::dynamic {
namespace {

using detail::NEG_INF;

// One row of scores, column 0 included. An entry is the best score of a path that ends in that
// cell in that state; NEG_INF marks a state that no path reaches.
struct Line {
    std::vector<std::int64_t> d, v, h;
    explicit Line(std::size_t width) : d(width, NEG_INF), v(width, NEG_INF), h(width, NEG_INF) {}
    void reset() {
        std::fill(d.begin(), d.end(), NEG_INF);
        std::fill(v.begin(), v.end(), NEG_INF);
        std::fill(h.begin(), h.end(), NEG_INF);
    }
};

// The best state of a cell, D before V before H on ties.
struct Best {
    std::int64_t score;
    std::uint8_t state;
};
// The strict tests keep the earlier state: scores (4, 4, 3) give D, and (3, 4, 4) give V.
Best best_of(std::int64_t d, std::int64_t v, std::int64_t h) noexcept {
    Best best{d, kD};
    if (v > best.score) best = {v, kV};
    if (h > best.score) best = {h, kH};
    return best;
}

// The end cell chosen so far: a candidate replaces it only when strictly
// better. Local alignment starts with none; semi-global with (0, m) in D.
struct EndCell {
    std::int64_t score = 0;
    std::size_t i = 0, j = 0;
    std::uint8_t state = kD;
    bool found = false;

    void offer(std::int64_t candidate, std::size_t at_i, std::size_t at_j, std::uint8_t at_state) noexcept {
        // Because equal scores are refused, the order of the calls is the tie-break between cells.
        // In local mode a best score of exactly 0 leaves found false.
        if (candidate > score) *this = {candidate, at_i, at_j, at_state, true};
    }
};

// The traced alignment ending at the chosen cell.
std::expected<Alignment, AlignError> finish(const Trace& trace, Mode mode, const EndCell& end) {
    // Only local mode can get here without an end cell, as semi-global starts with found set.
    if (!end.found) return Alignment{};
    const auto score = detail::final_score(end.score);
    if (!score) return std::unexpected(score.error());
    // The end state must be passed along: the trace holds the predecessor of each state, not which
    // state won the cell.
    return Alignment{trace_back(trace, mode, end.i, end.j, end.state), *score};
}

template <bool Fast, class Scorer>
std::expected<Alignment, AlignError> fill(std::string_view a, std::string_view b, const Scorer& scorer,
                                          std::int64_t open, std::int64_t extend, Mode mode, std::size_t count,
                                          const core::CancellationToken* cancellation) {
    const std::size_t n = a.size(), m = b.size();
    Trace trace(count, m + 1);
    Line prev(m + 1), cur(m + 1);
    // A path may start at any column of row 0 for free. D and H tie at 0 there and D wins; V stays
    // unreachable beyond column 0, so a V gap leaving row 0 pays the open score.
    std::fill(prev.d.begin(), prev.d.end(), 0);
    std::fill(prev.h.begin(), prev.h.end(), 0);
    prev.v[0] = 0;

    const bool local = mode == Mode::Local;
    EndCell end{0, 0, m, kD, !local};

    // Symbols are scored as values 0 to 255, whether or not plain char is signed.
    const auto* bytes_b = reinterpret_cast<const unsigned char*>(b.data());
    for (std::size_t i = 1; i <= n; ++i) {
        detail::poll(cancellation);
        // After a swap, cur still holds an older row. Row 0 leaves 0 in h[0], so without the
        // reset, open -10 and extend -1 would let row 2 begin a gap at -1 instead of -10.
        cur.reset();
        cur.d[0] = 0;
        cur.v[0] = 0;
        const auto x = static_cast<unsigned char>(a[i - 1]);
        std::uint8_t* codes = trace.row(i);
        codes[0] = Trace::kEdge;
        for (std::size_t j = 1; j <= m; ++j) {
            // A pair may follow any state of the diagonal cell, so the code records which one won
            // there.
            const Best p = best_of(prev.d[j - 1], prev.v[j - 1], prev.h[j - 1]);
            const std::int64_t w = detail::sum<Fast>(p.score, scorer.score(x, bytes_b[j - 1]));
            std::int64_t d = w;
            std::uint8_t d_code = p.state;
            // Local paths restart rather than go negative: a best predecessor of 3 and a pair
            // score of -5 give -2, stored as 0 with no predecessor. A sum of exactly 0 keeps its
            // predecessor, so the path runs on through it.
            if (local && w < 0) {
                d = 0;
                d_code = kNone;
            }
            // The open score covers the first gap symbol and extend each further one: with -10 and
            // -1, a gap of three costs -12. V and H open only from D, so one kind of gap never
            // directly follows the other.
            const std::int64_t v_open = detail::sum<Fast>(prev.d[j], open),
                               v_ext = detail::sum<Fast>(prev.v[j], extend);
            const std::int64_t h_open = detail::sum<Fast>(cur.d[j - 1], open),
                               h_ext = detail::sum<Fast>(cur.h[j - 1], extend);
            const std::uint8_t v_code = v_ext > v_open ? kV : kD;
            const std::uint8_t h_code = h_ext > h_open ? kH : kD;
            cur.d[j] = d;
            cur.v[j] = std::max(v_open, v_ext);
            cur.h[j] = std::max(h_open, h_ext);
            // For example, D from V (1), V from D (0) and H from H (2) pack to 1 + 0 + 32 = 33.
            codes[j] = static_cast<std::uint8_t>(d_code | (v_code << 2) | (h_code << 4));
            if (local) end.offer(d, i, j, kD);
        }
        if (!local) {
            // In the last column the path may end in any state, since the rest of a is a free end
            // gap.
            const Best last = best_of(cur.d[m], cur.v[m], cur.h[m]);
            end.offer(last.score, i, m, last.state);
        }
        std::swap(prev, cur);
    }
    if (!local) {
        // `prev` now holds row n (row 0 when n is 0).
        for (std::size_t j = 0; j <= m; ++j) {
            const Best cell = best_of(prev.d[j], prev.v[j], prev.h[j]);
            end.offer(cell.score, n, j, cell.state);
        }
    }
    return finish(trace, mode, end);
}

// Pair scores of one row symbol against every symbol of b, kept per
// distinct row byte.
template <class Scorer>
class Profiles {
public:
    // Keeps a reference and a view, so the scorer and the bytes of b must outlive the object.
    Profiles(const Scorer& scorer, std::string_view b) : scorer_(scorer), b_(b) {}

    // Scores a row byte on its first use and reuses the result afterwards. A filled vector is
    // never resized, so returned pointers stay valid. With an empty b there is nothing to read
    // through the pointer.
    const std::int32_t* row(unsigned char x) {
        std::vector<std::int32_t>& scores = rows_[x];
        if (scores.empty() && !b_.empty()) {
            scores.resize(b_.size());
            for (std::size_t j = 0; j < b_.size(); ++j) scores[j] = scorer_.score(x, static_cast<unsigned char>(b_[j]));
        }
        return scores.data();
    }

private:
    const Scorer& scorer_;
    std::string_view b_;
    std::array<std::vector<std::int32_t>, 256> rows_;
};

// The fill in 32-bit scores, for problems whose every path score stays
// within 2^28 in magnitude: unreachable states start at -2^30 and stay below
// -2^29, so they never meet a reachable score and no sum overflows. Each row
// is filled in two passes: D and V, which read only the previous row, then
// the left-to-right chain of H. Codes and tie-breaks are those of `fill`.
template <class Scorer>
std::expected<Alignment, AlignError> fill_narrow(std::string_view a, std::string_view b, const Scorer& scorer,
                                                 std::int32_t open, std::int32_t extend, Mode mode, std::size_t count,
                                                 const core::CancellationToken* cancellation) {
    constexpr std::int32_t kFloor = -(std::int32_t{1} << 30);
    const std::size_t n = a.size(), m = b.size();
    Trace trace(count, m + 1);
    std::vector<std::int32_t> pd(m + 1, 0), pv(m + 1, kFloor), ph(m + 1, 0);
    // These rows need no reset between iterations: column 0 is set explicitly for each row, and
    // the two passes overwrite columns 1 to m.
    std::vector<std::int32_t> cd(m + 1), cv(m + 1), ch(m + 1);
    pv[0] = 0;
    Profiles<Scorer> profiles(scorer, b);

    const bool local = mode == Mode::Local;
    EndCell end{0, 0, m, kD, !local};

    for (std::size_t i = 1; i <= n; ++i) {
        detail::poll(cancellation);
        const std::int32_t* s = profiles.row(static_cast<unsigned char>(a[i - 1]));
        std::uint8_t* codes = trace.row(i);
        codes[0] = Trace::kEdge;
        cd[0] = 0;
        cv[0] = 0;
        ch[0] = kFloor;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::int32_t d0 = pd[j - 1], v0 = pv[j - 1], h0 = ph[j - 1];
            const std::int32_t dv = std::max(d0, v0);
            // Same order as best_of: d0 = 2, v0 = 5, h0 = 5 gives V, because H must beat both
            // others strictly.
            const std::uint8_t from = h0 > dv ? kH : (v0 > d0 ? kV : kD);
            const std::int32_t w = std::max(dv, h0) + s[j - 1];
            const bool reset = local && w < 0;
            const std::int32_t v_open = pd[j] + open, v_ext = pv[j] + extend;
            cd[j] = reset ? 0 : w;
            cv[j] = std::max(v_open, v_ext);
            // Plain assignment, because the trace memory starts uninitialised. It also leaves bits
            // 4-5 zero for the H pass to OR into, so this pass must come first.
            codes[j] = static_cast<std::uint8_t>((reset ? kNone : from) | ((v_ext > v_open ? kV : kD) << 2));
        }
        // h carries the H score of the column to the left. The floor makes column 1 open its gap
        // from D rather than extend one.
        std::int32_t h = kFloor;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::int32_t h_open = cd[j - 1] + open, h_ext = h + extend;
            h = std::max(h_open, h_ext);
            ch[j] = h;
            codes[j] = static_cast<std::uint8_t>(codes[j] | ((h_ext > h_open ? kH : kD) << 4));
        }
        if (local) {
            // Only D is offered, so a local alignment ends in a pair, not in a gap.
            for (std::size_t j = 1; j <= m; ++j) {
                end.offer(cd[j], i, j, kD);
            }
        } else {
            const Best last = best_of(cd[m], cv[m], ch[m]);
            end.offer(last.score, i, m, last.state);
        }
        std::swap(pd, cd);
        std::swap(pv, cv);
        std::swap(ph, ch);
    }
    if (!local) {
        // After the last swap pd, pv and ph hold row n. Cell (n, m) was already offered as part of
        // the last column when n > 0, and its equal score changes nothing now.
        for (std::size_t j = 0; j <= m; ++j) {
            const Best cell = best_of(pd[j], pv[j], ph[j]);
            end.offer(cell.score, n, j, cell.state);
        }
    }
    return finish(trace, mode, end);
}

}  // namespace

// Follows the codes backwards, then reverses the columns. Say (3, 3) in D has predecessor V, (2,
// 2) in V has D, and (1, 2) in D has D: the walk emits {2, 2}, {1, none}, {0, 1} and stops in row
// 0.
std::vector<Column> trace_back(const Trace& trace, Mode mode, std::size_t i, std::size_t j, std::uint8_t state) {
    std::vector<Column> columns;
    const bool semi = mode == Mode::SemiGlobal;
    for (;;) {
        if (state == kD) {
            if (i == 0 || j == 0) break;
            const std::uint8_t code = trace.at(i, j) & 3;
            // A restarted local cell is where the path begins but is not part of it, so no column
            // is added.
            if (code == kNone) break;
            columns.push_back({i - 1, j - 1});
            --i;
            --j;
            state = code;
        } else if (state == kV) {
            if (i == 0) break;
            columns.push_back({i - 1, std::nullopt});
            // The code belongs to the cell being left, so it is read before i moves.
            state = (trace.at(i, j) >> 2) & 3;
            --i;
        } else {
            if (j == 0) break;
            columns.push_back({std::nullopt, j - 1});
            state = (trace.at(i, j) >> 4) & 3;
            --j;
        }
        // Semi-global stops at either edge, because what remains is a free leading gap that gets
        // no columns.
        if (state == kNone || (i == 0 && j == 0) || (semi && (i == 0 || j == 0))) break;
    }
    std::reverse(columns.begin(), columns.end());
    return columns;
}

template <class Scorer>
std::expected<Alignment, AlignError> run(std::string_view a, std::string_view b, const Scorer& scorer,
                                         std::int32_t gap_open, std::int32_t gap_extend, Mode mode,
                                         const core::ExecutionContext* context) {
    std::size_t count = 0;
    // The trace needs a byte for each of a.size() + 1 rows of b.size() + 1 cells; a size that
    // cannot be counted is refused before anything is reserved.
    if (!detail::cell_count(a.size(), b.size(), count)) return std::unexpected(AlignError::OutOfRange);
    // The trace dominates what the fill holds: one byte per cell, held until
    // the traceback is done.
    core::MemoryReservation trace_share;
    const core::CancellationToken* cancellation = nullptr;
    if (context != nullptr) {
        // Reserved before the fill allocates its trace. trace_share lives outside the lambda, so
        // the share is given back only after the trace is freed.
        auto reserved = context->try_reserve(count);
        if (!reserved) return std::unexpected(AlignError::trace_over_budget(count, reserved.error().available));
        trace_share = std::move(*reserved);
        cancellation = &context->cancellation();
    }
    return detail::guarded([&] {
        const std::int64_t largest = detail::largest_score(scorer, gap_open, gap_extend);
        // The 32-bit fill is tried first, and fill<false> takes whatever passes neither test.
        if (detail::narrow_fits(a.size(), b.size(), largest)) {
            return fill_narrow(a, b, scorer, gap_open, gap_extend, mode, count, cancellation);
        }
        if (detail::plain_fits(a.size(), b.size(), largest)) {
            return fill<true>(a, b, scorer, gap_open, gap_extend, mode, count, cancellation);
        }
        return fill<false>(a, b, scorer, gap_open, gap_extend, mode, count, cancellation);
    });
}

// The body of run is visible only here, so each scorer type used elsewhere needs its own
// instantiation, or the program will not link.
template std::expected<Alignment, AlignError> run(std::string_view, std::string_view, const Scoring&, std::int32_t,
                                                  std::int32_t, Mode, const core::ExecutionContext*);
template std::expected<Alignment, AlignError> run(std::string_view, std::string_view, const SubstitutionMatrix&,
                                                  std::int32_t, std::int32_t, Mode, const core::ExecutionContext*);

}  // namespace korvalin::seq::dynamic
