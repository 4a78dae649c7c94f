#include "seq/msa/profile.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>

#include "seq/msa/checked.hpp"

namespace korvalin::seq {

using msa_detail::bytes_add;
using msa_detail::bytes_mul;
using msa_detail::fail;
using msa_detail::score_add;
using msa_detail::score_mul;

namespace {

constexpr char kGap = '-';
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint64_t columns_of(std::span<const ProfileRow> rows) noexcept {
  return rows.empty() ? 0 : rows.front().bytes.size();
}

std::uint64_t checked_size(const Profile& profile) {
  return bytes_add(bytes_mul(profile.rows.size(), profile.columns()), bytes_mul(32, profile.slots));
}

std::uint64_t peak_bytes(const Profile& a, const Profile& b) {
  const std::uint64_t na = a.rows.size(), nb = b.rows.size();
  const std::uint64_t ma = a.columns(), mb = b.columns();
  const std::uint64_t cells = bytes_mul(ma, mb);
  if (cells == std::numeric_limits<std::uint64_t>::max()) fail(MsaError::dimension_overflow());
  const std::uint64_t columns = bytes_add(ma, mb);
  if (columns >= (std::uint64_t{1} << 59)) fail(MsaError::dimension_overflow());
  const std::uint64_t rows = bytes_add(na, nb);
  std::uint64_t total = bytes_add(checked_size(a), checked_size(b));
  total = bytes_add(total, (cells + 1) / 2);
  total = bytes_add(total, bytes_mul(48, bytes_add(mb, 1)));
  total = bytes_add(total, bytes_add(bytes_add(bytes_mul(bytes_mul(5, na), ma), bytes_mul(8, ma)), 4));
  total = bytes_add(total, bytes_add(bytes_add(bytes_mul(bytes_mul(5, nb), mb), bytes_mul(8, mb)), 4));
  total = bytes_add(total, bytes_mul(16, columns));
  total = bytes_add(total, bytes_mul(32, columns));
  total = bytes_add(total, bytes_add(bytes_mul(rows, columns), bytes_mul(32, rows)));
  return total;
}

// x + c, where an unreachable x stays unreachable.
inline std::int64_t add(std::int64_t x, std::int64_t c) {
  if (x <= kMsaUnreachable) return kMsaUnreachable;
  return score_add(x, c);
}

// The score of every residue pair between column i of the first profile,
// spread over `dense` (count per byte), and column j of the second.
struct PairScorer {
  const ColumnStats& second;
  std::int64_t match_gain;  // match - mismatch
  std::int64_t mismatch;

  std::int64_t score(const std::array<std::uint32_t, 256>& dense, std::uint32_t first_occupancy,
                     std::size_t j) const {
    std::uint64_t identical = 0;
    for (std::uint32_t e = second.offsets[j]; e < second.offsets[j + 1]; ++e) {
      // Both counts are below 2^32, so the product fits 64 unsigned bits.
      const std::uint64_t product = std::uint64_t{dense[second.symbols[e]]} * second.counts[e];
      if (__builtin_add_overflow(identical, product, &identical)) [[unlikely]]
        fail(MsaError::score_overflow());
    }
    if (identical > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) [[unlikely]]
      fail(MsaError::score_overflow());
    const std::uint64_t pairs = std::uint64_t{first_occupancy} * second.occupancy[j];
    if (pairs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) [[unlikely]]
      fail(MsaError::score_overflow());
    return score_add(score_mul(static_cast<std::int64_t>(identical), match_gain),
                     score_mul(static_cast<std::int64_t>(pairs), mismatch));
  }
};

Profile traceback_or_fail(std::span<const ProfileRow> first, std::span<const ProfileRow> second,
                          const TraceStore& trace, int state) {
  std::uint64_t i = columns_of(first), j = columns_of(second);
  ColumnMap map_first, map_second;
  map_first.reserve(i + j);
  map_second.reserve(i + j);
  while (i > 0 || j > 0) {
    if (state == 0) {
      if (i == 0 || j == 0) fail(MsaError::score_overflow());
      map_first.emplace_back(i - 1);
      map_second.emplace_back(j - 1);
      state = trace.get(i, j) & 3;
      --i;
      --j;
    } else if (state == 1) {
      if (j == 0) fail(MsaError::score_overflow());
      map_first.emplace_back(std::nullopt);
      map_second.emplace_back(j - 1);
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
      if (j >= 1) {
        state = (trace.get(i, j) & 8) != 0 ? 2 : 0;
      } else {
        state = i == 1 ? 0 : 2;
      }
      --i;
    }
  }
  std::reverse(map_first.begin(), map_first.end());
  std::reverse(map_second.begin(), map_second.end());
  Profile result;
  const std::uint64_t na = first.size(), nb = second.size();
  result.slots = std::max({2 * na, na + nb, std::uint64_t{4}});
  result.rows = project(first, map_first);
  result.rows.reserve(na + nb);
  for (ProfileRow& row : project(second, map_second)) result.rows.push_back(std::move(row));
  return result;
}

Profile align_or_fail(const Profile& a, const Profile& b, const Scoring& scoring, std::uint64_t limit) {
  const std::uint64_t estimate = peak_bytes(a, b);
  if (limit < estimate) fail(MsaError::memory_limit_exceeded(estimate, limit));
  try {
    auto unwrap = [](auto&& value) {
      if (!value) fail(value.error());
      return std::move(*value);
    };
    const ColumnStats stats_a = unwrap(ColumnStats::build(a.rows));
    const ColumnStats stats_b = unwrap(ColumnStats::build(b.rows));
    const GapScores gaps_a = unwrap(GapScores::build(stats_a.occupancy, b.rows.size(), scoring.gap_open,
                                                     scoring.gap_extend));
    const GapScores gaps_b = unwrap(GapScores::build(stats_b.occupancy, a.rows.size(), scoring.gap_open,
                                                     scoring.gap_extend));
    const std::uint64_t ma = a.columns(), mb = b.columns();
    std::uint64_t cells;
    if (__builtin_mul_overflow(ma, mb, &cells) || cells == std::numeric_limits<std::uint64_t>::max()) {
      fail(MsaError::dimension_overflow());
    }
    TraceStore trace(ma, mb);
    ScoreRows previous(mb + 1), current(mb + 1);

    previous.state[0][0] = 0;
    std::int64_t r = 0;
    for (std::uint64_t j = 1; j <= mb; ++j) {
      r = add(r, j == 1 ? gaps_b.open[0] : gaps_b.extend[j - 1]);
      previous.state[1][j] = r;
    }

    const PairScorer scorer{stats_b, score_add(scoring.match_score, -std::int64_t{scoring.mismatch_score}),
                            scoring.mismatch_score};
    std::array<std::uint32_t, 256> dense{};
    std::int64_t c = 0;
    for (std::uint64_t i = 1; i <= ma; ++i) {
      for (auto& state : current.state) std::fill(state.begin(), state.end(), kMsaUnreachable);
      c = add(c, i == 1 ? gaps_a.open[0] : gaps_a.extend[i - 1]);
      current.state[2][0] = c;
      for (std::uint32_t e = stats_a.offsets[i - 1]; e < stats_a.offsets[i]; ++e) {
        dense[stats_a.symbols[e]] = stats_a.counts[e];
      }
      const std::uint32_t occupancy_a = stats_a.occupancy[i - 1];
      const std::int64_t open_a = gaps_a.open[i - 1], extend_a = gaps_a.extend[i - 1];
      std::int64_t* const m_cur = current.state[0].data();
      std::int64_t* const g1_cur = current.state[1].data();
      std::int64_t* const g2_cur = current.state[2].data();
      const std::int64_t* const m_prev = previous.state[0].data();
      const std::int64_t* const g1_prev = previous.state[1].data();
      const std::int64_t* const g2_prev = previous.state[2].data();
      for (std::uint64_t j = 1; j <= mb; ++j) {
        // The best predecessor of the match state, by the rule of best_state.
        const int from = pick_state(m_prev[j - 1], g1_prev[j - 1], g2_prev[j - 1]);
        const std::int64_t best = from == 0 ? m_prev[j - 1] : from == 1 ? g1_prev[j - 1] : g2_prev[j - 1];
        std::uint8_t cell = static_cast<std::uint8_t>(from);
        m_cur[j] = add(best, scorer.score(dense, occupancy_a, j - 1));

        const std::int64_t extend_1 = add(g1_cur[j - 1], gaps_b.extend[j - 1]);
        const std::int64_t open_1 = add(m_cur[j - 1], gaps_b.open[j - 1]);
        if (extend_1 > open_1) {
          g1_cur[j] = extend_1;
          cell |= 4;
        } else {
          g1_cur[j] = open_1;
        }
        const std::int64_t extend_2 = add(g2_prev[j], extend_a);
        const std::int64_t open_2 = add(m_prev[j], open_a);
        if (extend_2 > open_2) {
          g2_cur[j] = extend_2;
          cell |= 8;
        } else {
          g2_cur[j] = open_2;
        }
        trace.set(i, j, cell);
      }
      for (std::uint32_t e = stats_a.offsets[i - 1]; e < stats_a.offsets[i]; ++e) dense[stats_a.symbols[e]] = 0;
      std::swap(previous, current);
    }
    return traceback_or_fail(a.rows, b.rows, trace, best_state(previous, mb).first);
  } catch (const std::bad_alloc&) {
    fail(MsaError::memory_limit_exceeded(estimate, limit));
  } catch (const std::length_error&) {
    fail(MsaError::memory_limit_exceeded(estimate, limit));
  }
}

}  // namespace

Profile Profile::singleton(std::uint64_t index, std::string_view bytes) {
  Profile profile;
  profile.rows.push_back({index, std::string(bytes)});
  profile.slots = 1;
  return profile;
}

std::expected<std::uint64_t, MsaError> Profile::size() const {
  return msa_detail::msa_guarded<std::uint64_t>([&] { return checked_size(*this); });
}

std::expected<ColumnStats, MsaError> ColumnStats::build(std::span<const ProfileRow> rows) {
  const std::uint64_t columns = columns_of(rows);
  ColumnStats stats;
  stats.offsets.reserve(columns + 1);
  stats.occupancy.reserve(columns);
  stats.offsets.push_back(0);
  std::array<std::uint64_t, 256> histogram{};
  std::uint64_t entries = 0;
  for (std::uint64_t c = 0; c < columns; ++c) {
    std::uint64_t occupancy = 0;
    for (const ProfileRow& row : rows) {
      const auto byte = static_cast<std::uint8_t>(row.bytes[c]);
      if (byte == kGap) continue;
      ++histogram[byte];
      ++occupancy;
    }
    if (occupancy > kU32Max) return std::unexpected(MsaError::dimension_overflow());
    for (unsigned s = 0; s < 256 && occupancy != 0; ++s) {
      if (histogram[s] == 0) continue;
      stats.symbols.push_back(static_cast<std::uint8_t>(s));
      stats.counts.push_back(static_cast<std::uint32_t>(histogram[s]));
      histogram[s] = 0;
      ++entries;
    }
    if (entries > kU32Max) return std::unexpected(MsaError::dimension_overflow());
    stats.offsets.push_back(static_cast<std::uint32_t>(entries));
    stats.occupancy.push_back(static_cast<std::uint32_t>(occupancy));
  }
  return stats;
}

std::expected<GapScores, MsaError> GapScores::build(std::span<const std::uint32_t> occupancy,
                                                    std::uint64_t other_rows, std::int32_t gap_open,
                                                    std::int32_t gap_extend) {
  return msa_detail::msa_guarded<GapScores>([&] {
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

ScoreRows::ScoreRows(std::size_t length)
    : state{std::vector<std::int64_t>(length, kMsaUnreachable), std::vector<std::int64_t>(length, kMsaUnreachable),
            std::vector<std::int64_t>(length, kMsaUnreachable)} {}

std::pair<int, std::int64_t> best_state(const ScoreRows& rows, std::size_t column) noexcept {
  const int state = pick_state(rows.state[0][column], rows.state[1][column], rows.state[2][column]);
  return {state, rows.state[state][column]};
}

TraceStore::TraceStore(std::uint64_t first_columns, std::uint64_t second_columns)
    : bytes_((first_columns * second_columns + 1) / 2, 0), second_columns_(second_columns) {}

std::expected<std::uint64_t, MsaError> alignment_peak_bytes(const Profile& first, const Profile& second) {
  return msa_detail::msa_guarded<std::uint64_t>([&] { return peak_bytes(first, second); });
}

std::vector<ProfileRow> project(std::span<const ProfileRow> rows, const ColumnMap& map) {
  std::vector<ProfileRow> projected;
  projected.reserve(rows.size());
  for (const ProfileRow& row : rows) {
    std::string bytes(map.size(), kGap);
    for (std::size_t k = 0; k < map.size(); ++k) {
      if (map[k]) bytes[k] = row.bytes[*map[k]];
    }
    projected.push_back({row.index, std::move(bytes)});
  }
  return projected;
}

std::expected<Profile, MsaError> traceback(std::span<const ProfileRow> first, std::span<const ProfileRow> second,
                                           const TraceStore& trace, int end_state) {
  return msa_detail::msa_guarded<Profile>([&] { return traceback_or_fail(first, second, trace, end_state); });
}

std::expected<Profile, MsaError> align(const Profile& first, const Profile& second, const Scoring& scoring,
                                       std::uint64_t memory_limit) {
  return msa_detail::msa_guarded<Profile>([&] { return align_or_fail(first, second, scoring, memory_limit); });
}

}  // namespace korvalin::seq
