#include "seq/align/linear.hpp"

#include <algorithm>

#include "seq/align/score_sum.hpp"
#include "seq/align/small.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq::linear {
namespace {

using detail::NEG_INF;

template <class Scorer>
struct Scores {
  const Scorer& scorer;
  std::int64_t open;
  std::int64_t extend;
  detail::Sums sums;
  std::int32_t s(unsigned char x, unsigned char y) const noexcept { return scorer.score(x, y); }
};

std::int64_t max3(std::int64_t a, std::int64_t b, std::int64_t c) noexcept { return std::max(a, std::max(b, c)); }

void fill_neg(RowScores& row) {
  std::fill(row.d.begin(), row.d.end(), NEG_INF);
  std::fill(row.h.begin(), row.h.end(), NEG_INF);
  std::fill(row.v.begin(), row.v.end(), NEG_INF);
}

RowScores make_row(std::size_t width) {
  return RowScores{std::vector<std::int64_t>(width, NEG_INF), std::vector<std::int64_t>(width, NEG_INF),
                   std::vector<std::int64_t>(width, NEG_INF)};
}

std::int64_t& of(RowScores& row, std::uint8_t state, std::size_t j) {
  return state == kD ? row.d[j] : state == kV ? row.v[j] : row.h[j];
}

// Row n of the forward scores of r against c, the path standing in `start`
// at (0, 0).
template <bool Fast, class Scorer>
RowScores forward(std::string_view r, std::string_view c, const Scores<Scorer>& k, std::uint8_t start) {
  const std::size_t n = r.size(), m = c.size();
  RowScores prev = make_row(m + 1), cur = make_row(m + 1);
  of(prev, start, 0) = 0;
  for (std::size_t j = 1; j <= m; ++j) prev.h[j] = std::max(detail::sum<Fast>(prev.d[j - 1], k.open), detail::sum<Fast>(prev.h[j - 1], k.extend));
  const auto* cb = reinterpret_cast<const unsigned char*>(c.data());
  for (std::size_t i = 1; i <= n; ++i) {
    const auto x = static_cast<unsigned char>(r[i - 1]);
    cur.v[0] = std::max(detail::sum<Fast>(prev.d[0], k.open), detail::sum<Fast>(prev.v[0], k.extend));
    cur.d[0] = NEG_INF;
    cur.h[0] = NEG_INF;
    for (std::size_t j = 1; j <= m; ++j) {
      cur.d[j] = detail::sum<Fast>(max3(prev.d[j - 1], prev.v[j - 1], prev.h[j - 1]), k.s(x, cb[j - 1]));
      cur.v[j] = std::max(detail::sum<Fast>(prev.d[j], k.open), detail::sum<Fast>(prev.v[j], k.extend));
      cur.h[j] = std::max(detail::sum<Fast>(cur.d[j - 1], k.open), detail::sum<Fast>(cur.h[j - 1], k.extend));
    }
    std::swap(prev, cur);
  }
  return prev;
}

// Row `mid` of the backward scores: the best rest of the path from (mid, j)
// to (n, m), reaching (n, m) in `end`, given the state at (mid, j).
template <bool Fast, class Scorer>
RowScores backward(std::string_view r, std::string_view c, const Scores<Scorer>& k, std::size_t mid,
                   std::uint8_t end) {
  const std::size_t n = r.size(), m = c.size();
  RowScores next = make_row(m + 1), cur = make_row(m + 1);
  of(next, end, m) = 0;
  for (std::size_t j = m; j >= 1; --j) {
    next.d[j - 1] = detail::sum<Fast>(next.h[j], k.open);
    next.h[j - 1] = detail::sum<Fast>(next.h[j], k.extend);
  }
  const auto* cb = reinterpret_cast<const unsigned char*>(c.data());
  for (std::size_t i = n; i-- > mid;) {
    fill_neg(cur);
    cur.d[m] = detail::sum<Fast>(next.v[m], k.open);
    cur.v[m] = detail::sum<Fast>(next.v[m], k.extend);
    const auto x = static_cast<unsigned char>(r[i]);
    for (std::size_t j = m; j >= 1; --j) {
      const std::int64_t d = detail::sum<Fast>(next.d[j], k.s(x, cb[j - 1]));
      cur.d[j - 1] = max3(detail::sum<Fast>(cur.h[j], k.open), detail::sum<Fast>(next.v[j - 1], k.open), d);
      cur.v[j - 1] = std::max(detail::sum<Fast>(next.v[j - 1], k.extend), d);
      cur.h[j - 1] = std::max(detail::sum<Fast>(cur.h[j], k.extend), d);
    }
    std::swap(next, cur);
  }
  return next;
}

struct Crossing {
  std::size_t column;
  std::uint8_t state;
};

// The best crossing of the middle row: leftmost column, then D, V, H.
template <bool Fast>
Crossing split(const RowScores& f, const RowScores& g, const detail::Sums& sums) {
  std::int64_t best = NEG_INF;
  Crossing at{0, kD};
  bool first = true;
  const auto total = [&sums](std::int64_t x, std::int64_t y) {
    if (!sums.reachable(x) || !sums.reachable(y)) return NEG_INF;
    return detail::sum<Fast>(x, y);
  };
  for (std::size_t k = 0; k < f.d.size(); ++k) {
    const std::int64_t candidates[3] = {total(f.d[k], g.d[k]), total(f.v[k], g.v[k]), total(f.h[k], g.h[k])};
    for (std::uint8_t s = 0; s < 3; ++s) {
      if (first || candidates[s] > best) {
        best = candidates[s];
        at = {k, s};
        first = false;
      }
    }
  }
  if (!sums.reachable(best)) throw detail::NoPath{};
  return at;
}

template <bool Fast, class Scorer>
void divide(std::string_view r, std::string_view c, const Scores<Scorer>& k, const Segment& segment,
            std::vector<Column>& out) {
  const std::size_t n = r.size(), m = c.size();
  if (n < 2 || m < 2) {
    auto piece = small::solve(r, c, k.scorer, static_cast<std::int32_t>(k.open), static_cast<std::int32_t>(k.extend),
                              segment);
    if (!piece) throw detail::ScoreOverflow{};
    if (!*piece) throw detail::NoPath{};
    out.insert(out.end(), (*piece)->begin(), (*piece)->end());
    return;
  }
  const std::size_t mid = n / 2;
  Crossing cross{};
  {
    const RowScores f = forward<Fast>(r.substr(0, mid), c, k, segment.start);
    const RowScores g = backward<Fast>(r, c, k, mid, segment.end);
    cross = split<Fast>(f, g, k.sums);
  }
  std::size_t row_offset, column_offset;
  if (__builtin_add_overflow(segment.row_offset, mid, &row_offset) ||
      __builtin_add_overflow(segment.column_offset, cross.column, &column_offset)) {
    throw detail::ScoreOverflow{};
  }
  divide<Fast>(r.substr(0, mid), c.substr(0, cross.column), k,
         Segment{segment.row_offset, segment.column_offset, segment.start, cross.state}, out);
  divide<Fast>(r.substr(mid), c.substr(cross.column), k, Segment{row_offset, column_offset, cross.state, segment.end}, out);
}

template <bool Fast, class Scorer>
std::expected<Alignment, AlignError> solve(std::string_view r, std::string_view c, const Scores<Scorer>& k) {
  RowScores last = forward<Fast>(r, c, k, kD);
  const std::size_t m = c.size();
  std::int64_t best = last.d[m];
  std::uint8_t end = kD;
  if (last.v[m] > best) best = last.v[m], end = kV;
  if (last.h[m] > best) best = last.h[m], end = kH;
  if (!k.sums.reachable(best)) return std::unexpected(AlignError::NoCompletePath);
  const auto score = detail::final_score(best);
  if (!score) return std::unexpected(score.error());
  last = RowScores{};
  Alignment alignment;
  alignment.columns.reserve(r.size() + c.size());
  divide<Fast>(r, c, k, Segment{0, 0, kD, end}, alignment.columns);
  alignment.score = *score;
  return alignment;
}

template <class Scorer>
std::expected<Alignment, AlignError> oriented(std::string_view r, std::string_view c, const Scorer& scorer,
                                              std::int32_t gap_open, std::int32_t gap_extend) {
  const detail::Sums sums =
      detail::Sums::for_problem(r.size(), c.size(), detail::largest_score(scorer, gap_open, gap_extend));
  const Scores<Scorer> k{scorer, gap_open, gap_extend, sums};
  return sums.fast ? solve<true>(r, c, k) : solve<false>(r, c, k);
}

}  // namespace

template <class Scorer>
std::expected<Alignment, AlignError> align(std::string_view a, std::string_view b, const Scorer& scorer,
                                           std::int32_t gap_open, std::int32_t gap_extend) {
  return detail::guarded([&] {
    if (a.size() >= b.size()) return oriented(a, b, scorer, gap_open, gap_extend);
    auto result = oriented(b, a, ReversedScore<Scorer>{scorer}, gap_open, gap_extend);
    if (result) {
      for (Column& column : result->columns) std::swap(column.first, column.second);
    }
    return result;
  });
}

template std::expected<Alignment, AlignError> align(std::string_view, std::string_view, const Scoring&, std::int32_t,
                                                    std::int32_t);
template std::expected<Alignment, AlignError> align(std::string_view, std::string_view, const SubstitutionMatrix&,
                                                    std::int32_t, std::int32_t);

}  // namespace korvalin::seq::linear
