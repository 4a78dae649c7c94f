#pragma once
// The one-selection path of the pair-reduce engine: every unordered pair of
// a plain cell list's own atoms within a cutoff folded into one accumulator
// per block of 64 occupied cells, the blocks run in windows on the shared
// pool and handed back in block order.
//
//   auto accs = reduce_pairs_same_selection_parallel(list, selection, pool, workers, cutoff,
//       [] { return std::vector<Row>{}; },
//       [&](std::vector<Row>& acc, std::uint32_t i, std::uint32_t j, float d2) { ... });

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/gathered.hpp"
#include "spatial/model/types.hpp"
#include "spatial/queries/reduce_windows.hpp"

namespace korvalin::spatial::cell::unique {

inline constexpr std::size_t kReduceBlockCells = 64;

// Occupied cells per block: kReduceBlockCells when `blocks` is 0, else as
// many as split `cells` into about `blocks` blocks (one cell a block at
// least). It depends on the cells alone, never on the workers.
inline std::size_t block_cells(std::size_t cells, std::size_t blocks) noexcept {
  if (blocks == 0) return kReduceBlockCells;
  return std::max<std::size_t>(1, cells / blocks + (cells % blocks != 0 ? 1 : 0));
}

namespace reduce_detail {

// The cell walk's output, folded into one accumulator.
template <class Acc, class Fold>
struct FoldSink {
  Acc& acc;
  const Fold& fold;
  void ensure(std::size_t) noexcept {}
  void append(std::uint32_t i, std::uint32_t j, float d2) { fold(acc, i, j, d2); }
  void push(std::uint32_t i, std::uint32_t j, float d2) { fold(acc, i, j, d2); }
};

}  // namespace reduce_detail

// `selection` is the index list the cell list was built over. In order: the
// cutoff (InvalidCutoff when NaN, infinite, negative or above the build
// cutoff), then the first index not below the coordinate count
// (AtomOutOfBounds); then a periodic or empty list answers false (not
// applicable: the caller visits the pairs itself). Otherwise one accumulator
// per block of 64 occupied cells in key order, each pair (i < j, d2 <=
// cutoff^2) folded once: inside a cell, then with the 13 forward neighbour
// cells; each accumulator goes to consume(Acc&&) on the calling thread in
// block order, and the answer is true. A block that cannot read a cell back
// fails with NumericRange; `init` and `fold` run on pool threads, each block
// on its own accumulator. A nonzero `blocks` (about that many blocks) also
// runs every block in one window.
template <class Init, class Fold, class Consume>
SpatialResult<bool> consume_pairs_same_selection_parallel(const CellList& list,
                                                          std::span<const std::uint32_t> selection,
                                                          core::SharedPool* pool, std::size_t workers, float cutoff,
                                                          const Init& init, const Fold& fold, Consume&& consume,
                                                          std::size_t blocks = 0) {
  using Acc = std::invoke_result_t<const Init&>;
  if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
  if (list.grid() == CellGrid::Periodic || list.grid() == CellGrid::Empty) return false;
  const float c2 = cutoff * cutoff;
  const detail::GatheredCoordinates gathered(list, pool, workers);
  const std::size_t cells = list.occupied().size();
  const std::size_t per_block = block_cells(cells, blocks);
  auto block = [&](std::size_t b) -> SpatialResult<Acc> {
    Acc acc = init();
    reduce_detail::FoldSink<Acc, Fold> sink{acc, fold};
    detail::ForwardCursors cursors;
    const std::size_t end = std::min(cells, (b + 1) * per_block);
    for (std::size_t s = b * per_block; s < end; ++s) {
      if (auto ok = detail::visit_cell(list, gathered, c2, s, cursors, sink); !ok) return std::unexpected(ok.error());
    }
    return acc;
  };
  // Blocks the caller sized itself hold cheap accumulators: they run in one
  // window, so no task waits for the slowest block of a window.
  auto done = reduce::consume_block_windows<Acc>(pool, workers, reduce::block_count(cells, per_block), block, consume,
                                                 blocks != 0);
  if (!done) return std::unexpected(std::move(done.error()));
  return true;
}

// The same with the accumulators returned in block order; nothing when not
// applicable (a periodic or empty list).
template <class Init, class Fold>
auto reduce_pairs_same_selection_parallel(const CellList& list, std::span<const std::uint32_t> selection,
                                          core::SharedPool* pool, std::size_t workers, float cutoff,
                                          const Init& init, const Fold& fold)
    -> SpatialResult<std::optional<std::vector<std::invoke_result_t<const Init&>>>> {
  using Acc = std::invoke_result_t<const Init&>;
  std::vector<Acc> accs;
  auto done = consume_pairs_same_selection_parallel(list, selection, pool, workers, cutoff, init, fold,
                                                    [&](Acc&& acc) { accs.push_back(std::move(acc)); });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!*done) return std::nullopt;
  return std::optional<std::vector<Acc>>(std::move(accs));
}

}  // namespace korvalin::spatial::cell::unique
