#include "seq/align/dynamic.hpp"

#include <algorithm>

#include "seq/align/score_sum.hpp"
#include "seq/matrix/table.hpp"
#include "seq/scoring/model.hpp"

namespace korvalin::seq::dynamic {
namespace {

using detail::NEG_INF;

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
Best best_of(std::int64_t d, std::int64_t v, std::int64_t h) noexcept {
  Best best{d, kD};
  if (v > best.score) best = {v, kV};
  if (h > best.score) best = {h, kH};
  return best;
}

template <bool Fast, class Scorer>
std::expected<Alignment, AlignError> fill(std::string_view a, std::string_view b, const Scorer& scorer,
                                          std::int64_t open, std::int64_t extend, Mode mode) {
  const std::size_t n = a.size(), m = b.size();
  std::size_t count = 0;
  if (!detail::cell_count(n, m, count)) return std::unexpected(AlignError::OutOfRange);
  Trace trace{m + 1, std::vector<std::uint8_t>(count, 63)};
  Line prev(m + 1), cur(m + 1);
  std::fill(prev.d.begin(), prev.d.end(), 0);
  std::fill(prev.h.begin(), prev.h.end(), 0);
  prev.v[0] = 0;

  const bool local = mode == Mode::Local;
  std::int64_t best = 0;
  std::size_t end_i = 0, end_j = m;
  std::uint8_t end_state = kD;
  bool found = !local;

  const auto* bytes_b = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t i = 1; i <= n; ++i) {
    cur.reset();
    cur.d[0] = 0;
    cur.v[0] = 0;
    const auto x = static_cast<unsigned char>(a[i - 1]);
    std::uint8_t* codes = trace.cells.data() + i * (m + 1);
    for (std::size_t j = 1; j <= m; ++j) {
      const Best p = best_of(prev.d[j - 1], prev.v[j - 1], prev.h[j - 1]);
      const std::int64_t w = detail::sum<Fast>(p.score, scorer.score(x, bytes_b[j - 1]));
      std::int64_t d = w;
      std::uint8_t d_code = p.state;
      if (local && w < 0) {
        d = 0;
        d_code = kNone;
      }
      const std::int64_t v_open = detail::sum<Fast>(prev.d[j], open), v_ext = detail::sum<Fast>(prev.v[j], extend);
      const std::int64_t h_open = detail::sum<Fast>(cur.d[j - 1], open), h_ext = detail::sum<Fast>(cur.h[j - 1], extend);
      const std::uint8_t v_code = v_ext > v_open ? kV : kD;
      const std::uint8_t h_code = h_ext > h_open ? kH : kD;
      cur.d[j] = d;
      cur.v[j] = std::max(v_open, v_ext);
      cur.h[j] = std::max(h_open, h_ext);
      codes[j] = static_cast<std::uint8_t>(d_code | (v_code << 2) | (h_code << 4));
      if (local && d > best) {
        best = d;
        end_i = i;
        end_j = j;
        end_state = kD;
        found = true;
      }
    }
    if (!local) {
      const Best last = best_of(cur.d[m], cur.v[m], cur.h[m]);
      if (last.score > best) {
        best = last.score;
        end_i = i;
        end_j = m;
        end_state = last.state;
      }
    }
    std::swap(prev, cur);
  }
  if (!local) {
    // `prev` now holds row n (row 0 when n is 0).
    for (std::size_t j = 0; j <= m; ++j) {
      const Best cell = best_of(prev.d[j], prev.v[j], prev.h[j]);
      if (cell.score > best) {
        best = cell.score;
        end_i = n;
        end_j = j;
        end_state = cell.state;
      }
    }
  }
  if (!found) return Alignment{};
  const auto score = detail::final_score(best);
  if (!score) return std::unexpected(score.error());
  return Alignment{trace_back(trace, mode, end_i, end_j, end_state), *score};
}

}  // namespace

std::vector<Column> trace_back(const Trace& trace, Mode mode, std::size_t i, std::size_t j, std::uint8_t state) {
  std::vector<Column> columns;
  const bool semi = mode == Mode::SemiGlobal;
  for (;;) {
    if (state == kD) {
      if (i == 0 || j == 0) break;
      const std::uint8_t code = trace.at(i, j) & 3;
      if (code == kNone) break;
      columns.push_back({i - 1, j - 1});
      --i;
      --j;
      state = code;
    } else if (state == kV) {
      if (i == 0) break;
      columns.push_back({i - 1, std::nullopt});
      state = (trace.at(i, j) >> 2) & 3;
      --i;
    } else {
      if (j == 0) break;
      columns.push_back({std::nullopt, j - 1});
      state = (trace.at(i, j) >> 4) & 3;
      --j;
    }
    if (state == kNone || (i == 0 && j == 0) || (semi && (i == 0 || j == 0))) break;
  }
  std::reverse(columns.begin(), columns.end());
  return columns;
}

template <class Scorer>
std::expected<Alignment, AlignError> run(std::string_view a, std::string_view b, const Scorer& scorer,
                                         std::int32_t gap_open, std::int32_t gap_extend, Mode mode) {
  return detail::guarded([&] {
    if (detail::Sums::for_problem(a.size(), b.size(), detail::largest_score(scorer, gap_open, gap_extend)).fast) {
      return fill<true>(a, b, scorer, gap_open, gap_extend, mode);
    }
    return fill<false>(a, b, scorer, gap_open, gap_extend, mode);
  });
}

template std::expected<Alignment, AlignError> run(std::string_view, std::string_view, const Scoring&, std::int32_t,
                                                  std::int32_t, Mode);
template std::expected<Alignment, AlignError> run(std::string_view, std::string_view, const SubstitutionMatrix&,
                                                  std::int32_t, std::int32_t, Mode);

}  // namespace korvalin::seq::dynamic
