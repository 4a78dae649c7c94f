/*
 * Finds one best global alignment while holding score rows instead of a whole table. `align` puts
 * the longer sequence on the rows, `oriented` picks the narrowest arithmetic that stays exact, and
 * `solve` runs one forward pass for the score and the end state. `divide` then recovers the
 * columns: it joins a forward and a backward row at the middle, splits there and hands thin pieces
 * to `small::solve`. One `Scores` object serves all passes. Failures inside the recursion travel
 * as exceptions, which `guarded` turns into error values.
 */
#include "seq/align/linear.hpp"

#include <algorithm>
#include <array>

#include "seq/align/score_sum.hpp"
#include "seq/align/small.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq::linear {
namespace {

using detail::NEG_INF;

// The three forms of score arithmetic (see detail::plain_fits): checked 64-bit
// sums with the exact floor, plain 64-bit sums, and plain 32-bit sums with a
// floor of -2^30 for problems whose path scores stay within 2^28.
struct Checked {
    using T = std::int64_t;
    static constexpr T floor = NEG_INF;
    static T add(T x, T y) { return detail::add(x, y); }
    static bool reachable(T x) noexcept { return x > NEG_INF; }
};
struct Plain {
    using T = std::int64_t;
    static constexpr T floor = NEG_INF;
    static T add(T x, T y) noexcept { return x + y; }
    static bool reachable(T x) noexcept { return x > -(T{1} << 60); }
};
struct Narrow {
    using T = std::int32_t;
    static constexpr T floor = -(T{1} << 30);
    static T add(T x, T y) noexcept { return x + y; }
    // An unreachable value drifts up from -2^30 by less than 2^28, so it stays below -805306368,
    // while a reachable one stays above -268435456; -2^29 = -536870912 parts the two.
    static bool reachable(T x) noexcept { return x > -(T{1} << 29); }
};

// The scorer, the gap scores and the pair scores of every row symbol
// against the whole column sequence, made once per row symbol on first use,
// and the token every row polls.
template <class Scorer>
class Scores {
public:
    Scores(const Scorer& scorer, std::int32_t gap_open, std::int32_t gap_extend, std::string_view columns,
           const core::CancellationToken* cancellation)
        : scorer(scorer), open(gap_open), extend(gap_extend), cancellation(cancellation), columns_(columns) {}

    const Scorer& scorer;
    std::int32_t open;
    std::int32_t extend;
    const core::CancellationToken* cancellation;

    // The scores of x against the columns from `offset` on.
    const std::int32_t* row(unsigned char x, std::size_t offset) const {
        // Filled inside a const method, so one object serves one thread at a time. The size
        // doubles as the filled mark, and a filled vector is not resized again, which keeps
        // returned pointers valid.
        std::vector<std::int32_t>& scores = profiles_[x];
        if (scores.size() != columns_.size()) {
            scores.resize(columns_.size());
            for (std::size_t j = 0; j < columns_.size(); ++j) {
                scores[j] = scorer.score(x, static_cast<unsigned char>(columns_[j]));
            }
        }
        return scores.data() + offset;
    }

private:
    std::string_view columns_;
    mutable std::array<std::vector<std::int32_t>, 256> profiles_;
};

template <class A>
using Row = BasicRowScores<typename A::T>;

template <class A>
Row<A> make_row(std::size_t width) {
    using T = typename A::T;
    return Row<A>{std::vector<T>(width, A::floor), std::vector<T>(width, A::floor), std::vector<T>(width, A::floor)};
}

template <class A>
typename A::T& of(Row<A>& row, std::uint8_t state, std::size_t j) {
    return state == kD ? row.d[j] : state == kV ? row.v[j] : row.h[j];
}

// Row n of the forward scores of r against c, the path standing in `start`
// at (0, 0). Each row is filled in two passes: D and V, which read only the
// previous row, then the left-to-right chain of H.
template <class A, class Scorer>
Row<A> forward(std::string_view r, std::string_view c, std::size_t offset, const Scores<Scorer>& k,
               std::uint8_t start) {
    using T = typename A::T;
    const std::size_t n = r.size(), m = c.size();
    const T open = k.open, extend = k.extend;
    Row<A> prev = make_row<A>(m + 1), cur = make_row<A>(m + 1);
    // A start in V or H means that gap is already open, so going on with it costs `extend` and not
    // `open` again.
    of<A>(prev, start, 0) = 0;
    for (std::size_t j = 1; j <= m; ++j)
        prev.h[j] = std::max(A::add(prev.d[j - 1], open), A::add(prev.h[j - 1], extend));
    for (std::size_t i = 1; i <= n; ++i) {
        detail::poll(k.cancellation);
        const std::int32_t* s = k.row(static_cast<unsigned char>(r[i - 1]), offset);
        cur.v[0] = std::max(A::add(prev.d[0], open), A::add(prev.v[0], extend));
        // After the swap `cur` still holds the row before `prev`. Without these resets the 0 in
        // d[0] of row 0 would come back in row 2 as a second start.
        cur.d[0] = A::floor;
        cur.h[0] = A::floor;
        for (std::size_t j = 1; j <= m; ++j) {
            cur.d[j] = A::add(std::max({prev.d[j - 1], prev.v[j - 1], prev.h[j - 1]}), s[j - 1]);
            cur.v[j] = std::max(A::add(prev.d[j], open), A::add(prev.v[j], extend));
        }
        T h = A::floor;
        for (std::size_t j = 1; j <= m; ++j) {
            // `h` is still the value at column j - 1. A gap of three columns costs open + 2 *
            // extend, so -7 with -5 and -1. V is not read: one gap never turns directly into the
            // other.
            h = std::max(A::add(cur.d[j - 1], open), A::add(h, extend));
            cur.h[j] = h;
        }
        std::swap(prev, cur);
    }
    return prev;
}

// Row `mid` of the backward scores: the best rest of the path from (mid, j)
// to (n, m), reaching (n, m) in `end`, given the state at (mid, j). D and V
// first, then the right-to-left chain of H, which D also takes.
template <class A, class Scorer>
Row<A> backward(std::string_view r, std::string_view c, std::size_t offset, const Scores<Scorer>& k, std::size_t mid,
                std::uint8_t end) {
    using T = typename A::T;
    const std::size_t n = r.size(), m = c.size();
    const T open = k.open, extend = k.extend;
    Row<A> next = make_row<A>(m + 1), cur = make_row<A>(m + 1);
    of<A>(next, end, m) = 0;
    for (std::size_t j = m; j >= 1; --j) {
        next.d[j - 1] = A::add(next.h[j], open);
        next.h[j - 1] = A::add(next.h[j], extend);
    }
    // The last turn has i == mid. A step from row i to i + 1 uses up r[i], hence r[i] here against
    // r[i - 1] in `forward`.
    for (std::size_t i = n; i-- > mid;) {
        detail::poll(k.cancellation);
        const std::int32_t* s = k.row(static_cast<unsigned char>(r[i]), offset);
        cur.d[m] = A::add(next.v[m], open);
        cur.v[m] = A::add(next.v[m], extend);
        cur.h[m] = A::floor;
        for (std::size_t j = m; j >= 1; --j) {
            const T d = A::add(next.d[j], s[j - 1]);
            cur.d[j - 1] = std::max(A::add(next.v[j - 1], open), d);
            cur.v[j - 1] = std::max(A::add(next.v[j - 1], extend), d);
            cur.h[j - 1] = d;
        }
        T h = cur.h[m];
        for (std::size_t j = m; j >= 1; --j) {
            // `h` still belongs to column j: D opens a gap into it before `h` moves to column j -
            // 1, where the path either extends or leaves by the diagonal kept from the first pass.
            cur.d[j - 1] = std::max(cur.d[j - 1], A::add(h, open));
            h = std::max(A::add(h, extend), cur.h[j - 1]);
            cur.h[j - 1] = h;
        }
        std::swap(next, cur);
    }
    return next;
}

// A cell of the middle row, its column from 0 to the piece's width inclusive, with the state that
// ends the first half and starts the second.
struct Crossing {
    std::size_t column;
    std::uint8_t state;
};

// The best crossing of the middle row: leftmost column, then D, V, H.
template <class A>
Crossing split(const Row<A>& f, const Row<A>& g) {
    using T = typename A::T;
    std::int64_t best = NEG_INF;
    Crossing at{0, kD};
    bool first = true;
    // Each half is tested before adding: two 32-bit floors already sum to -2^31, so any drift
    // below that would overflow.
    const auto total = [](T x, T y) -> std::int64_t {
        if (!A::reachable(x) || !A::reachable(y)) return NEG_INF;
        return A::add(x, y);
    };
    for (std::size_t k = 0; k < f.d.size(); ++k) {
        const std::int64_t candidates[3] = {total(f.d[k], g.d[k]), total(f.v[k], g.v[k]), total(f.h[k], g.h[k])};
        for (std::uint8_t s = 0; s < 3; ++s) {
            // Strict > keeps the earliest candidate on ties. Pairing equal states charges a gap
            // across the middle row once: four gap rows cut two and two, with open -5 and extend
            // -1, give -6 forward and -2 backward, -8 in all.
            if (first || candidates[s] > best) {
                best = candidates[s];
                at = {k, s};
                first = false;
            }
        }
    }
    if (best <= NEG_INF) throw detail::NoPath{};
    return at;
}

template <class A, class Scorer>
void divide(std::string_view r, std::string_view c, const Scores<Scorer>& k, const Segment& segment,
            std::vector<Column>& out) {
    const std::size_t n = r.size(), m = c.size();
    // From n = 2 on, both halves get at least one row and fewer than n, so the recursion ends. A
    // crossing at column 0 or m leaves a half without columns, which lands here.
    if (n < 2 || m < 2) {
        auto piece = small::solve(r, c, k.scorer, k.open, k.extend, segment);
        if (!piece) throw detail::ScoreOverflow{};
        if (!*piece) throw detail::NoPath{};
        out.insert(out.end(), (*piece)->begin(), (*piece)->end());
        return;
    }
    const std::size_t mid = n / 2;
    // Declared outside the block so that f and g are freed before the recursion, whose depth then
    // adds no score rows.
    Crossing cross{};
    {
        const Row<A> f = forward<A>(r.substr(0, mid), c, segment.column_offset, k, segment.start);
        const Row<A> g = backward<A>(r, c, segment.column_offset, k, mid, segment.end);
        cross = split<A>(f, g);
    }
    std::size_t row_offset, column_offset;
    if (__builtin_add_overflow(segment.row_offset, mid, &row_offset) ||
        __builtin_add_overflow(segment.column_offset, cross.column, &column_offset)) {
        throw detail::ScoreOverflow{};
    }
    // The first half goes first because pieces append to `out` in path order. A 100 by 80 piece
    // crossed at column 30 leaves 50 * 30 + 50 * 50 = 4000 of its 8000 cells.
    divide<A>(r.substr(0, mid), c.substr(0, cross.column), k,
              Segment{segment.row_offset, segment.column_offset, segment.start, cross.state}, out);
    divide<A>(r.substr(mid), c.substr(cross.column), k, Segment{row_offset, column_offset, cross.state, segment.end},
              out);
}

template <class A, class Scorer>
std::expected<Alignment, AlignError> solve(std::string_view r, std::string_view c, const Scores<Scorer>& k) {
    std::int64_t best = 0;
    std::uint8_t end = kD;
    {
        const Row<A> last = forward<A>(r, c, 0, k, kD);
        const std::size_t m = c.size();
        auto top = last.d[m];
        if (last.v[m] > top) top = last.v[m], end = kV;
        if (last.h[m] > top) top = last.h[m], end = kH;
        // Tested on A's own scale: a Narrow floor near -2^30 fits in 32 bits, and `final_score`,
        // which looks for NEG_INF, would take it for a real score.
        if (!A::reachable(top)) return std::unexpected(AlignError::NoCompletePath);
        best = top;
    }
    const auto score = detail::final_score(best);
    if (!score) return std::unexpected(score.error());
    Alignment alignment;
    alignment.columns.reserve(r.size() + c.size());
    divide<A>(r, c, k, Segment{0, 0, kD, end}, alignment.columns);
    alignment.score = *score;
    return alignment;
}

template <class Scorer>
std::expected<Alignment, AlignError> oriented(std::string_view r, std::string_view c, const Scorer& scorer,
                                              std::int32_t gap_open, std::int32_t gap_extend,
                                              const core::CancellationToken* cancellation) {
    const std::int64_t largest = detail::largest_score(scorer, gap_open, gap_extend);
    const Scores<Scorer> k(scorer, gap_open, gap_extend, c, cancellation);
    // With 1,000,000 symbols a side and scores up to 11, 2,000,002 * 12 = 24,000,024 is below 2^28
    // and 32 bits serve; at 12,000,000 a side 288,000,024 is not, and Plain takes over.
    if (detail::narrow_fits(r.size(), c.size(), largest)) return solve<Narrow>(r, c, k);
    if (detail::plain_fits(r.size(), c.size(), largest)) return solve<Plain>(r, c, k);
    return solve<Checked>(r, c, k);
}

}  // namespace

template <class Scorer>
std::expected<Alignment, AlignError> align(std::string_view a, std::string_view b, const Scorer& scorer,
                                           std::int32_t gap_open, std::int32_t gap_extend,
                                           const core::CancellationToken* cancellation) {
    return detail::guarded([&] {
        if (a.size() >= b.size()) return oriented(a, b, scorer, gap_open, gap_extend, cancellation);
        // The scorer's arguments and the resulting columns are both exchanged: without the first
        // an asymmetric scorer would be read transposed, without the second positions of b would
        // stand in `first`.
        auto result = oriented(b, a, ReversedScore<Scorer>{scorer}, gap_open, gap_extend, cancellation);
        if (result) {
            for (Column& column : result->columns) std::swap(column.first, column.second);
        }
        return result;
    });
}

// The template's body is not in the header, so a scorer type links only if listed here; it also
// needs itself and its ReversedScore listed in small.cpp.
template std::expected<Alignment, AlignError> align(std::string_view, std::string_view, const Scoring&, std::int32_t,
                                                    std::int32_t, const core::CancellationToken*);
template std::expected<Alignment, AlignError> align(std::string_view, std::string_view, const SubstitutionMatrix&,
                                                    std::int32_t, std::int32_t, const core::CancellationToken*);

}  // namespace korvalin::seq::linear
