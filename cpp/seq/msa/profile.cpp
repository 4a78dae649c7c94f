#include "seq/msa/profile.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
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

// Everything one fill reads: the statistics and gap scores of both profiles
// and the pair-score parameters.
struct FillInput {
  const ColumnStats& a;
  const ColumnStats& b;
  const GapScores& gaps_a;
  const GapScores& gaps_b;
  std::uint64_t rows_a;
  std::uint64_t rows_b;
  std::int64_t gain;  // match - mismatch
  std::int64_t mismatch;
};

// Whether no sum of the programme can leave 64 bits or fall to the floor:
// every step of a path moves the score by at most `step` (a column pair has
// at most rows_a x rows_b residue pairs, a gap column as many residues times
// rows), and a path has at most mA + mB steps. Then reachable scores stay
// within 2^59 and unreachable ones, starting at -2^61, below -2^60, so
// plain sums decide every comparison on a traced path as the checked sums
// with the floor do.
bool plain_sums_fit(const FillInput& in, const Scoring& scoring, std::uint64_t ma, std::uint64_t mb) noexcept {
  auto magnitude = [](std::int64_t x) { return static_cast<std::uint64_t>(x < 0 ? -x : x); };
  std::uint64_t pairs, per_pair, step, path, total;
  per_pair = magnitude(in.gain) + magnitude(in.mismatch) + magnitude(scoring.gap_open) + magnitude(scoring.gap_extend);
  return !__builtin_mul_overflow(in.rows_a, in.rows_b, &pairs) && !__builtin_mul_overflow(pairs, per_pair, &step) &&
         !__builtin_add_overflow(ma, mb + 2, &path) && !__builtin_mul_overflow(path, step, &total) &&
         total < (std::uint64_t{1} << 59);
}

// The column-pair scores of column i of the first profile against every
// column of the second, summed exactly with overflow checks.
void checked_pair_row(const FillInput& in, const std::array<std::uint32_t, 256>& dense, std::size_t i,
                      std::vector<std::int64_t>& out) {
  const std::uint64_t occupancy_a = in.a.occupancy[i];
  for (std::size_t j = 0; j < out.size(); ++j) {
    std::uint64_t identical = 0;
    for (std::uint32_t e = in.b.offsets[j]; e < in.b.offsets[j + 1]; ++e) {
      // Both counts are below 2^32, so the product fits 64 unsigned bits.
      const std::uint64_t product = std::uint64_t{dense[in.b.symbols[e]]} * in.b.counts[e];
      if (__builtin_add_overflow(identical, product, &identical)) [[unlikely]]
        fail(MsaError::score_overflow());
    }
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
  if (table != nullptr && std::uint64_t{end - begin} * mb < 3 * std::uint64_t{in.b.symbols.size()}) {
    std::fill(identical.begin(), identical.end(), 0);
    for (std::uint32_t e = begin; e < end; ++e) {
      const std::uint16_t row = table->row_of[in.a.symbols[e]];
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
  std::int64_t match;
  std::int64_t gap_first;   // a column of the second profile against a gap
  std::int64_t gap_second;  // a column of the first profile against a gap
};

struct GapPair {
  std::int64_t open;
  std::int64_t extend;
};

// Row i of the programme from row i - 1, columns 1 to mB, its trace cells
// written from trace position `first_cell` on.
template <bool Plain>
void fill_row(const States* __restrict previous, States* __restrict current, const std::int64_t* __restrict pair,
              const GapPair* __restrict gaps_b, GapPair gap_a, std::uint8_t* __restrict trace,
              std::uint64_t first_cell, std::uint64_t mb) {
  std::int64_t m_left = current[0].match, g1_left = current[0].gap_first;
  for (std::uint64_t j = 1; j <= mb; ++j) {
    const States diagonal = previous[j - 1];
    // pick_state without branches: the state it picks always holds the
    // largest of the three scores.
    const unsigned one = static_cast<unsigned>(diagonal.gap_first > diagonal.match) &
                         static_cast<unsigned>(diagonal.gap_first > diagonal.gap_second);
    const unsigned two = (one ^ 1u) & static_cast<unsigned>(diagonal.match < diagonal.gap_second);
    const std::int64_t best = std::max(std::max(diagonal.match, diagonal.gap_first), diagonal.gap_second);
    const std::int64_t m = step<Plain>(best, pair[j - 1]);

    const std::int64_t extend_1 = step<Plain>(g1_left, gaps_b[j - 1].extend);
    const std::int64_t open_1 = step<Plain>(m_left, gaps_b[j - 1].open);
    const std::int64_t g1 = extend_1 > open_1 ? extend_1 : open_1;

    const States above = previous[j];
    const std::int64_t extend_2 = step<Plain>(above.gap_second, gap_a.extend);
    const std::int64_t open_2 = step<Plain>(above.match, gap_a.open);
    const std::int64_t g2 = extend_2 > open_2 ? extend_2 : open_2;

    current[j] = {m, g1, g2};
    m_left = m;
    g1_left = g1;
    const unsigned cell = one | (two << 1) | (static_cast<unsigned>(extend_1 > open_1) << 2) |
                          (static_cast<unsigned>(extend_2 > open_2) << 3);
    const std::uint64_t at = first_cell + (j - 1);
    trace[at >> 1] = static_cast<std::uint8_t>(trace[at >> 1] | (cell << ((at & 1) * 4)));
  }
}

// The three-state programme over mA x mB column pairs; returns the end
// state, the trace filled.
template <bool Plain>
int fill(const FillInput& in, std::uint64_t ma, std::uint64_t mb, TraceStore& trace) {
  constexpr States kUnreachable{kMsaUnreachable, kMsaUnreachable, kMsaUnreachable};
  std::vector<States> previous(mb + 1, kUnreachable), current(mb + 1, kUnreachable);
  std::vector<GapPair> gaps_b(mb);
  for (std::uint64_t j = 0; j < mb; ++j) gaps_b[j] = {in.gaps_b.open[j], in.gaps_b.extend[j]};
  previous[0].match = 0;
  std::int64_t r = 0;
  for (std::uint64_t j = 1; j <= mb; ++j) {
    r = step<Plain>(r, j == 1 ? in.gaps_b.open[0] : in.gaps_b.extend[j - 1]);
    previous[j].gap_first = r;
  }
  std::optional<DenseCounts> table;
  if constexpr (Plain) {
    // Only where the dense rows cost no more than the sparse statistics of
    // the second profile the memory estimate already counts.
    std::array<bool, 256> seen{};
    std::uint64_t distinct = 0;
    for (const std::uint8_t symbol : in.b.symbols) distinct += std::exchange(seen[symbol], true) ? 0 : 1;
    if (mb != 0 && 4 * distinct <= 5 * in.rows_b + 8) table.emplace(in.b, mb);
  }
  std::vector<std::int64_t> pair(mb), identical(Plain ? mb : 0);
  std::array<std::uint32_t, 256> dense{};
  std::int64_t c = 0;
  for (std::uint64_t i = 1; i <= ma; ++i) {
    // Column 0 of a row: only the gap in the second profile is reachable;
    // every other entry is written by the row's fill.
    c = step<Plain>(c, i == 1 ? in.gaps_a.open[0] : in.gaps_a.extend[i - 1]);
    current[0] = {kMsaUnreachable, kMsaUnreachable, c};
    for (std::uint32_t e = in.a.offsets[i - 1]; e < in.a.offsets[i]; ++e) dense[in.a.symbols[e]] = in.a.counts[e];
    if constexpr (Plain) {
      plain_pair_row(in, dense, table ? &*table : nullptr, i - 1, identical, pair);
    } else {
      checked_pair_row(in, dense, i - 1, pair);
    }
    for (std::uint32_t e = in.a.offsets[i - 1]; e < in.a.offsets[i]; ++e) dense[in.a.symbols[e]] = 0;
    fill_row<Plain>(previous.data(), current.data(), pair.data(), gaps_b.data(),
                    {in.gaps_a.open[i - 1], in.gaps_a.extend[i - 1]}, trace.bytes(), (i - 1) * mb, mb);
    std::swap(previous, current);
  }
  const States& end = previous[mb];
  return pick_state(end.match, end.gap_first, end.gap_second);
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
    const FillInput input{stats_a,        stats_b,
                          gaps_a,         gaps_b,
                          a.rows.size(),  b.rows.size(),
                          score_add(scoring.match_score, -std::int64_t{scoring.mismatch_score}),
                          scoring.mismatch_score};
    TraceStore trace(ma, mb);
    const int end_state = plain_sums_fit(input, scoring, ma, mb) ? fill<true>(input, ma, mb, trace)
                                                                 : fill<false>(input, ma, mb, trace);
    return traceback_or_fail(a.rows, b.rows, trace, end_state);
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

  // The residue bytes of the profile, in ascending order.
  std::array<std::uint16_t, 256> slot;
  slot.fill(0xFFFF);
  std::array<bool, 256> present{};
  for (const ProfileRow& row : rows) {
    for (const char byte : row.bytes) present[static_cast<std::uint8_t>(byte)] = true;
  }
  present[static_cast<std::uint8_t>(kGap)] = false;
  std::vector<std::uint8_t> alphabet;
  for (unsigned b = 0; b < 256; ++b) {
    if (present[b]) {
      slot[b] = static_cast<std::uint16_t>(alphabet.size());
      alphabet.push_back(static_cast<std::uint8_t>(b));
    }
  }
  const std::size_t sigma = alphabet.size();

  auto close_column = [&](std::uint64_t occupancy, std::uint64_t entries) -> bool {
    if (occupancy > kU32Max || entries > kU32Max) return false;
    stats.offsets.push_back(static_cast<std::uint32_t>(entries));
    stats.occupancy.push_back(static_cast<std::uint32_t>(occupancy));
    return true;
  };

  if (rows.size() <= kU32Max && 4 * sigma <= 5 * rows.size() + 8) {
    // Counted row by row into a column x symbol table (no larger than the
    // statistics themselves may be), then read off column by column.
    std::vector<std::uint32_t> table(columns * sigma, 0);
    for (const ProfileRow& row : rows) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
      std::uint32_t* cell = table.data();
      for (std::uint64_t c = 0; c < columns; ++c, cell += sigma) {
        const std::uint16_t k = slot[bytes[c]];
        if (k != 0xFFFF) ++cell[k];
      }
    }
    std::uint64_t entries = 0;
    for (std::uint64_t c = 0; c < columns; ++c) {
      const std::uint32_t* cell = table.data() + c * sigma;
      std::uint64_t occupancy = 0;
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
    for (std::size_t k = 0; k < sigma && occupancy != 0; ++k) {
      if (histogram[k] == 0) continue;
      if (histogram[k] > kU32Max) return std::unexpected(MsaError::dimension_overflow());
      stats.symbols.push_back(alphabet[k]);
      stats.counts.push_back(static_cast<std::uint32_t>(histogram[k]));
      histogram[k] = 0;
      ++entries;
    }
    if (!close_column(occupancy, entries)) return std::unexpected(MsaError::dimension_overflow());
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
