#pragma once
// A uniform grid of cubic cells for the neighbour searches of structure
// chemistry (bond perception, backbone hydrogen bonds, glycosidic links).
//
// A caller computes the cell key of each entry (`cell_key_divided` or
// `cell_key_scaled`), builds the grid once from (key, payload) entries, then
// walks its cells and, for each cell, the entry ranges of the 27 cells around
// it. With a cell edge at least as long as the caller's distance limit, every
// partner of an entry lies in one of those cells.
//
// Two layouts, chosen by `is_dense_layout`: a dense box of cells with one
// offset per cell (counting sort), or the occupied cells alone in key order
// (stable sort), for entries scattered so widely that the box would be large.
// In both, the entries of one cell keep the order in which they were given.
//
// Built on one thread, then only read: any number of threads may walk one
// grid at the same time, each with its own `NeighbourCursor`.

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/util/assert.hpp"

namespace korvalin::chem {

// The integer coordinates of one cell, ordered by x, then y, then z.
struct CellKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;

  friend constexpr auto operator<=>(const CellKey&, const CellKey&) = default;
};

// The key of a position: floor(coordinate / edge) on each axis, in single
// precision. None when a coordinate is not finite or a floored value is not
// within [-2^31, 2^31).
std::optional<CellKey> cell_key_divided(float x, float y, float z, float edge) noexcept;
// The same with floor(coordinate * reciprocal), for callers that state the
// reciprocal of their edge.
std::optional<CellKey> cell_key_scaled(float x, float y, float z, float reciprocal) noexcept;

// Whether a key has a coordinate so near the end of the 32-bit range
// (2147483646 and above, or -2147483647 and below) that some of its neighbour
// keys cannot be represented.
constexpr bool is_extreme_key(const CellKey& key) noexcept {
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max() - 1;
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min() + 1;
  return key.x >= hi || key.y >= hi || key.z >= hi || key.x <= lo || key.y <= lo || key.z <= lo;
}

// The layout rule: `entries` keys spanning [lo, hi] on each axis fill a dense
// box when the box's cell count P (computed without overflow) satisfies
// P <= min(16 * entries, 4190208) + 4096. A dense grid thus never has more
// than 4194304 cells.
bool is_dense_layout(std::uint64_t entries, const CellKey& lo, const CellKey& hi) noexcept;

// Half-open range [begin, end) of a grid's entries.
struct EntryRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;

  constexpr bool empty() const noexcept { return begin == end; }
  constexpr std::uint32_t size() const noexcept { return end - begin; }
  friend constexpr bool operator==(EntryRange, EntryRange) noexcept = default;
};

template <class T>
struct GridEntry {
  CellKey key;
  T payload;
};

enum class GridLayout : std::uint8_t { Empty = 0, Dense = 1, Sparse = 2 };

// Where the lookups of the previous home cell stopped, so that a walk over
// sparse cells in ascending order resumes each of its 27 searches instead of
// bisecting again. One cursor per walking thread; any grid cell may be asked
// for, in any order.
struct NeighbourCursor {
  std::array<std::size_t, 27> positions{};
  std::size_t last_home = std::numeric_limits<std::size_t>::max();
};

namespace grid_detail {

// Sparse cells: the occupied keys ascending and their first entries, with one
// closing offset (`starts` has one more element than `keys`).
struct SparseCells {
  std::vector<CellKey> keys;
  std::vector<std::uint32_t> starts;
};

// The 27 sparse neighbour ranges of one home cell, appended to `out` in
// x-then-y-then-z order of offsets.
void sparse_neighbours(const SparseCells& cells, std::size_t home, NeighbourCursor& cursor,
                       std::vector<EntryRange>& out);

}  // namespace grid_detail

template <class T>
class CellGrid {
 public:
  // The empty grid.
  CellGrid() = default;

  // Builds the grid from entries in the caller's order. There must be fewer
  // than 2^32 entries; T must be default-constructible.
  static CellGrid build(std::vector<GridEntry<T>> entries);

  GridLayout layout() const noexcept { return layout_; }
  bool empty() const noexcept { return layout_ == GridLayout::Empty; }

  // The payloads grouped by cell, in cell order; a cell's range indexes here.
  std::span<const T> entries() const noexcept { return payloads_; }

  // Cells in layout order: dense, every cell of the box in index order (empty
  // ones included); sparse, the occupied cells in ascending key order; none
  // when empty. Callers cut this count into blocks of parallel work.
  std::size_t cell_count() const noexcept {
    switch (layout_) {
      case GridLayout::Dense:
        return offsets_.size() - 1;
      case GridLayout::Sparse:
        return sparse_.keys.size();
      case GridLayout::Empty:
        break;
    }
    return 0;
  }

  // The entries of cell c (c < cell_count()).
  EntryRange cell(std::size_t c) const noexcept {
    if (layout_ == GridLayout::Dense) return {offsets_[c], offsets_[c + 1]};
    return {sparse_.starts[c], sparse_.starts[c + 1]};
  }

  // The key of cell c (c < cell_count()).
  CellKey cell_key(std::size_t c) const noexcept {
    if (layout_ == GridLayout::Sparse) return sparse_.keys[c];
    const std::size_t z = c % nz_;
    const std::size_t y = (c / nz_) % ny_;
    const std::size_t x = c / nz_ / ny_;
    return {static_cast<std::int32_t>(static_cast<std::int64_t>(min_.x) + static_cast<std::int64_t>(x)),
            static_cast<std::int32_t>(static_cast<std::int64_t>(min_.y) + static_cast<std::int64_t>(y)),
            static_cast<std::int32_t>(static_cast<std::int64_t>(min_.z) + static_cast<std::int64_t>(z))};
  }

  // Replaces `out` by the non-empty entry ranges of the cells whose keys
  // differ from cell c's by -1, 0 or +1 on each axis, x outermost and z
  // innermost, cell c included. Dense: the box clips the neighbourhood and
  // cells adjacent along z come as one range. Sparse: each neighbour key is
  // looked up among the occupied cells; for an extreme home key
  // (`is_extreme_key`) every neighbour coordinate is the saturated 32-bit sum,
  // so one cell may be listed more than once.
  void neighbours(std::size_t c, NeighbourCursor& cursor, std::vector<EntryRange>& out) const {
    out.clear();
    if (layout_ == GridLayout::Sparse) {
      grid_detail::sparse_neighbours(sparse_, c, cursor, out);
      return;
    }
    if (layout_ != GridLayout::Dense) return;
    const std::size_t cz = c % nz_;
    const std::size_t cy = (c / nz_) % ny_;
    const std::size_t cx = c / nz_ / ny_;
    const std::size_t x0 = cx == 0 ? 0 : cx - 1, x1 = std::min(cx + 1, nx_ - 1);
    const std::size_t y0 = cy == 0 ? 0 : cy - 1, y1 = std::min(cy + 1, ny_ - 1);
    const std::size_t z0 = cz == 0 ? 0 : cz - 1, z1 = std::min(cz + 1, nz_ - 1);
    for (std::size_t x = x0; x <= x1; ++x) {
      for (std::size_t y = y0; y <= y1; ++y) {
        const std::size_t row = (x * ny_ + y) * nz_;
        const EntryRange range{offsets_[row + z0], offsets_[row + z1 + 1]};
        if (!range.empty()) out.push_back(range);
      }
    }
  }

 private:
  GridLayout layout_ = GridLayout::Empty;
  std::vector<T> payloads_;
  // Dense layout.
  CellKey min_{};
  std::size_t nx_ = 0, ny_ = 0, nz_ = 0;
  std::vector<std::uint32_t> offsets_;
  // Sparse layout.
  grid_detail::SparseCells sparse_;
};

template <class T>
CellGrid<T> CellGrid<T>::build(std::vector<GridEntry<T>> entries) {
  CellGrid grid;
  if (entries.empty()) return grid;
  KORVALIN_ASSERT(entries.size() < (std::uint64_t{1} << 32), "a cell grid holds fewer than 2^32 entries");
  CellKey lo = entries.front().key, hi = lo;
  for (const GridEntry<T>& entry : entries) {
    lo = {std::min(lo.x, entry.key.x), std::min(lo.y, entry.key.y), std::min(lo.z, entry.key.z)};
    hi = {std::max(hi.x, entry.key.x), std::max(hi.y, entry.key.y), std::max(hi.z, entry.key.z)};
  }

  if (is_dense_layout(entries.size(), lo, hi)) {
    grid.layout_ = GridLayout::Dense;
    grid.min_ = lo;
    grid.nx_ = static_cast<std::size_t>(static_cast<std::int64_t>(hi.x) - lo.x + 1);
    grid.ny_ = static_cast<std::size_t>(static_cast<std::int64_t>(hi.y) - lo.y + 1);
    grid.nz_ = static_cast<std::size_t>(static_cast<std::int64_t>(hi.z) - lo.z + 1);
    const std::size_t cells = grid.nx_ * grid.ny_ * grid.nz_;
    std::vector<std::uint32_t> cell_of(entries.size());
    grid.offsets_.assign(cells + 1, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const CellKey& key = entries[i].key;
      const std::size_t x = static_cast<std::size_t>(static_cast<std::int64_t>(key.x) - lo.x);
      const std::size_t y = static_cast<std::size_t>(static_cast<std::int64_t>(key.y) - lo.y);
      const std::size_t z = static_cast<std::size_t>(static_cast<std::int64_t>(key.z) - lo.z);
      const std::size_t c = (x * grid.ny_ + y) * grid.nz_ + z;
      cell_of[i] = static_cast<std::uint32_t>(c);
      ++grid.offsets_[c + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) grid.offsets_[c + 1] += grid.offsets_[c];
    // Place each entry at its cell's next free slot, in the caller's order.
    std::vector<std::uint32_t> next(grid.offsets_.begin(), grid.offsets_.end() - 1);
    grid.payloads_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) grid.payloads_[next[cell_of[i]]++] = std::move(entries[i].payload);
    return grid;
  }

  grid.layout_ = GridLayout::Sparse;
  grid.payloads_.reserve(entries.size());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GridEntry<T>& a, const GridEntry<T>& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].key != entries[i - 1].key) {
      grid.sparse_.keys.push_back(entries[i].key);
      grid.sparse_.starts.push_back(static_cast<std::uint32_t>(i));
    }
    grid.payloads_.push_back(std::move(entries[i].payload));
  }
  grid.sparse_.starts.push_back(static_cast<std::uint32_t>(entries.size()));
  return grid;
}

}  // namespace korvalin::chem
