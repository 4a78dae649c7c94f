#include "chem/grid/cell_grid.hpp"

#include <cmath>

namespace korvalin::chem {

namespace {

std::optional<std::int32_t> floored(float value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  const float f = std::floor(value);
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return std::nullopt;
  return static_cast<std::int32_t>(f);
}

std::optional<CellKey> key_of(float qx, float qy, float qz) noexcept {
  const std::optional<std::int32_t> x = floored(qx), y = floored(qy), z = floored(qz);
  if (!x || !y || !z) return std::nullopt;
  return CellKey{*x, *y, *z};
}

std::int32_t saturated(std::int32_t value, int step) noexcept {
  const std::int64_t sum = static_cast<std::int64_t>(value) + step;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The first position at or after `from` whose key is not below `key`, found
// by galloping forward from `from`.
std::size_t gallop(std::span<const CellKey> keys, std::size_t from, const CellKey& key) noexcept {
  const std::size_t n = keys.size();
  if (from >= n || !(keys[from] < key)) return from;
  std::size_t lo = from, step = 1, hi = n;
  for (;;) {
    const std::size_t probe = lo + step;
    if (probe >= n) break;
    if (!(keys[probe] < key)) {
      hi = probe;
      break;
    }
    lo = probe;
    step *= 2;
  }
  return static_cast<std::size_t>(std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(lo + 1),
                                                   keys.begin() + static_cast<std::ptrdiff_t>(hi), key) -
                                  keys.begin());
}

}  // namespace

std::optional<CellKey> cell_key_divided(float x, float y, float z, float edge) noexcept {
  return key_of(x / edge, y / edge, z / edge);
}

std::optional<CellKey> cell_key_scaled(float x, float y, float z, float reciprocal) noexcept {
  return key_of(x * reciprocal, y * reciprocal, z * reciprocal);
}

bool is_dense_layout(std::uint64_t entries, const CellKey& lo, const CellKey& hi) noexcept {
  const auto extent = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a) + 1);
  };
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(extent(lo.x, hi.x), extent(lo.y, hi.y), &cells)) return false;
  if (__builtin_mul_overflow(cells, extent(lo.z, hi.z), &cells)) return false;
  const std::uint64_t per_entry = entries > std::numeric_limits<std::uint64_t>::max() / 16
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : 16 * entries;
  return cells <= std::min<std::uint64_t>(per_entry, 4190208) + 4096;
}

namespace grid_detail {

void sparse_neighbours(const SparseCells& cells, std::size_t home, NeighbourCursor& cursor,
                       std::vector<EntryRange>& out) {
  const std::span<const CellKey> keys = cells.keys;
  // Lookups resume where they stopped only while home cells come in
  // ascending order; a step back starts them afresh.
  if (cursor.last_home == std::numeric_limits<std::size_t>::max() || home < cursor.last_home) {
    cursor.positions.fill(0);
  }
  cursor.last_home = home;
  const CellKey h = keys[home];
  const bool extreme = is_extreme_key(h);
  std::size_t k = 0;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz, ++k) {
        std::size_t at = 0;
        if (extreme) {
          const CellKey key{saturated(h.x, dx), saturated(h.y, dy), saturated(h.z, dz)};
          at = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
          if (at < keys.size() && keys[at] == key) out.push_back({cells.starts[at], cells.starts[at + 1]});
          continue;
        }
        const CellKey key{h.x + dx, h.y + dy, h.z + dz};
        at = gallop(keys, cursor.positions[k], key);
        cursor.positions[k] = at;
        if (at < keys.size() && keys[at] == key) out.push_back({cells.starts[at], cells.starts[at + 1]});
      }
    }
  }
}

}  // namespace grid_detail

}  // namespace korvalin::chem
