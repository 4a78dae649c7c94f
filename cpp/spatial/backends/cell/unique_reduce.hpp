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

// The pairs of a dense list's occupied cells at positions [first, end) of
// the occupied keys, each pair from its cell of smaller key: inside the
// cell, then with its neighbour cells of higher key, read as five runs of
// consecutive keys (the next cell of its row, then three cells of each of
// the four rows above it), so the atoms of a run are one range of the
// gathered columns. The same pairs as the walk by stencil cells, in another
// order. NumericRange when the list's offsets do not match its grid. With
// `Slots` each pair goes to the sink by its two places in the gathered
// columns (Sink::append_slots), all of them inside dense_slot_window.
template <bool Slots = false, class Sink>
std::expected<void, SpatialError> visit_dense_rows(const CellList& list, const detail::GatheredCoordinates& g, float c2,
                                                   std::size_t first, std::size_t end, Sink& out) {
    const CellDims& dims = list.dims();
    const auto starts = list.starts();
    const auto occupied = list.occupied();
    std::uint64_t total = 0;
    if (list.grid() != CellGrid::Dense || __builtin_mul_overflow(dims[0], dims[1], &total) ||
        __builtin_mul_overflow(total, dims[2], &total) || total == 0 || starts.size() != total + 1 ||
        starts[total] > list.atoms().size() || end > occupied.size()) {
        return std::unexpected(SpatialError::numeric_range());
    }
    if (first >= end) return {};
    const std::uint32_t* ids = list.atoms().data();
    const std::uint64_t atoms = list.atoms().size();
    const std::uint64_t* at = starts.data();
    const std::uint64_t nz = dims[2];
    const std::uint64_t row_cells = dims[1] * nz;
    // Every key of the block's span in turn, its coordinates stepped along.
    const auto first_key = static_cast<std::uint64_t>(occupied[first]);
    const auto last_key = static_cast<std::uint64_t>(occupied[end - 1]);
    if (last_key >= total) return std::unexpected(SpatialError::numeric_range());
    std::uint64_t x = first_key / row_cells;
    std::uint64_t y = (first_key % row_cells) / nz;
    std::uint64_t z = first_key % nz;
    for (std::uint64_t key = first_key; key <= last_key; ++key) {
        const std::uint64_t begin = at[key];
        const std::uint64_t stop = at[key + 1];
        if (begin < stop) {
            if (stop > atoms) return std::unexpected(SpatialError::numeric_range());
            for (std::uint64_t ia = begin; ia + 1 < stop; ++ia) {
                detail::scan_members<false, Sink, Slots>(out, ids[ia], g.x[ia], g.y[ia], g.z[ia], ids, g, ia + 1, stop,
                                                         c2, ia);
            }
            const std::uint64_t z_low = z == 0 ? 0 : z - 1;
            const std::uint64_t z_high = z + 1 < nz ? z + 1 : z;
            auto run = [&](std::uint64_t lo_key, std::uint64_t hi_key) {
                const std::uint64_t lo = at[lo_key];
                const std::uint64_t hi = at[hi_key + 1];
                if (lo >= hi || hi > atoms) return;
                for (std::uint64_t ia = begin; ia < stop; ++ia) {
                    detail::scan_members<false, Sink, Slots>(out, ids[ia], g.x[ia], g.y[ia], g.z[ia], ids, g, lo, hi,
                                                             c2, ia);
                }
            };
            if (z + 1 < nz) run(key + 1, key + 1);
            // The rows (x, y + 1), (x + 1, y - 1), (x + 1, y), (x + 1, y + 1).
            if (y + 1 < dims[1]) run(key + nz - z + z_low, key + nz - z + z_high);
            if (x + 1 < dims[0]) {
                const std::uint64_t above = key + row_cells - z;
                if (y > 0) run(above - nz + z_low, above - nz + z_high);
                run(above + z_low, above + z_high);
                if (y + 1 < dims[1]) run(above + nz + z_low, above + nz + z_high);
            }
        }
        if (++z == nz) {
            z = 0;
            if (++y == dims[1]) {
                y = 0;
                ++x;
            }
        }
    }
    return {};
}

// The places [lo, hi) of the gathered columns that the pairs of the dense
// rows at occupied positions [first, end) touch: from the first atom of the
// first cell to the last atom of the farthest forward neighbour of the last
// cell, a plane and a row of cells beyond it. Nothing when the list's
// offsets do not match its grid.
struct SlotWindow {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
};

inline std::optional<SlotWindow> dense_slot_window(const CellList& list, std::size_t first, std::size_t end) {
    const CellDims& dims = list.dims();
    const auto starts = list.starts();
    const auto occupied = list.occupied();
    std::uint64_t plane = 0;
    std::uint64_t total = 0;
    if (list.grid() != CellGrid::Dense || __builtin_mul_overflow(dims[1], dims[2], &plane) ||
        __builtin_mul_overflow(plane, dims[0], &total) || total == 0 || starts.size() != total + 1 ||
        end > occupied.size()) {
        return std::nullopt;
    }
    if (first >= end) return SlotWindow{};
    const auto first_key = static_cast<std::uint64_t>(occupied[first]);
    const auto last_key = static_cast<std::uint64_t>(occupied[end - 1]);
    if (last_key >= total || first_key > last_key) return std::nullopt;
    // Below `total`, so the sums do not overflow.
    const std::uint64_t reach = std::min(total - 1, last_key + plane + dims[2] + 1);
    const SlotWindow window{starts[first_key], starts[reach + 1]};
    if (window.lo > window.hi || window.hi > list.atoms().size()) return std::nullopt;
    return window;
}

// The cell walk's output by places in the gathered columns.
template <class Acc, class Fold>
struct SlotFoldSink {
    Acc& acc;
    const Fold& fold;
    void ensure(std::size_t) noexcept {}
    void append_slots(std::uint64_t a, std::uint64_t b, float d2) { fold(acc, a, b, d2); }
};

}  // namespace reduce_detail

// The pairs of consume_pairs_same_selection_parallel on a dense list, by
// places in the list's atoms (CellList::atoms()) rather than atom indices,
// for folds that keep one entry per place (counts by atom): each block's
// accumulator is made by init(lo, hi), every place its pairs touch lying in
// [lo, hi), and gets fold(acc, a, b, d2) for each pair within the cutoff
// (the atoms list.atoms()[a] != list.atoms()[b], in any order); the
// accumulators go to consume(Acc&&) on the calling thread in block order.
// start(list.atoms()) runs on the calling thread before the first block.
// The checks and failures of consume_pairs_same_selection_parallel; a
// sparse, periodic or empty list answers false (not applicable) before
// `start`. With `spread` and a nonzero `blocks`, blocks far apart in the
// list run at the same time (reduce::consume_block_windows), for folds
// that write into one structure shared by all the blocks. The coordinates
// a list kept (CellList::build_in) are taken for the blocks.
template <class Start, class Init, class Fold, class Consume>
SpatialResult<bool> consume_slot_pairs_same_selection(CellList& list, std::span<const std::uint32_t> selection,
                                                      core::SharedPool* pool, std::size_t workers, float cutoff,
                                                      Start&& start, const Init& init, const Fold& fold,
                                                      Consume&& consume, std::size_t blocks = 0, bool spread = false) {
    using Acc = std::invoke_result_t<const Init&, std::uint64_t, std::uint64_t>;
    if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
    if (list.grid() != CellGrid::Dense) return false;
    start(list.atoms());
    const float c2 = cutoff * cutoff;
    const auto gathered = detail::GatheredCoordinates::taken_or_copied(list, pool, workers);
    const std::size_t cells = list.occupied().size();
    const std::size_t per_block = block_cells(cells, blocks);
    auto block = [&](std::size_t b) -> SpatialResult<Acc> {
        const std::size_t first = std::min(cells, b * per_block);
        const std::size_t end = std::min(cells, (b + 1) * per_block);
        const auto window = reduce_detail::dense_slot_window(list, first, end);
        if (!window) return std::unexpected(SpatialError::numeric_range());
        Acc acc = init(window->lo, window->hi);
        reduce_detail::SlotFoldSink<Acc, Fold> sink{acc, fold};
        auto ok = reduce_detail::visit_dense_rows<true>(list, gathered, c2, first, end, sink);
        if (!ok) return std::unexpected(ok.error());
        return acc;
    };
    auto done = reduce::consume_block_windows<Acc>(pool, workers, reduce::block_count(cells, per_block), block, consume,
                                                   blocks != 0, spread);
    if (!done) return std::unexpected(std::move(done.error()));
    return true;
}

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
//
// With `any_order` (for folds whose result does not depend on the order of
// the pairs) a dense list is walked by runs of cells (visit_dense_rows): the
// same pairs, each block's in another order.
template <class Init, class Fold, class Consume>
SpatialResult<bool> consume_pairs_same_selection_parallel(const CellList& list,
                                                          std::span<const std::uint32_t> selection,
                                                          core::SharedPool* pool, std::size_t workers, float cutoff,
                                                          const Init& init, const Fold& fold, Consume&& consume,
                                                          std::size_t blocks = 0, bool any_order = false) {
    using Acc = std::invoke_result_t<const Init&>;
    if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
    if (list.grid() == CellGrid::Periodic || list.grid() == CellGrid::Empty) return false;
    const float c2 = cutoff * cutoff;
    const detail::GatheredCoordinates gathered(list, pool, workers);
    const std::size_t cells = list.occupied().size();
    const std::size_t per_block = block_cells(cells, blocks);
    const bool rows = any_order && list.grid() == CellGrid::Dense;
    auto block = [&](std::size_t b) -> SpatialResult<Acc> {
        Acc acc = init();
        reduce_detail::FoldSink<Acc, Fold> sink{acc, fold};
        const std::size_t end = std::min(cells, (b + 1) * per_block);
        if (rows) {
            auto ok = reduce_detail::visit_dense_rows(list, gathered, c2, std::min(cells, b * per_block), end, sink);
            if (!ok) return std::unexpected(ok.error());
            return acc;
        }
        detail::ForwardCursors cursors;
        for (std::size_t s = b * per_block; s < end; ++s) {
            if (auto ok = detail::visit_cell(list, gathered, c2, s, cursors, sink); !ok)
                return std::unexpected(ok.error());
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
                                          core::SharedPool* pool, std::size_t workers, float cutoff, const Init& init,
                                          const Fold& fold)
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
