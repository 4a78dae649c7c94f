#pragma once
// Every unordered pair of a cell list's own atoms within a cutoff, once: on
// the calling thread, or in blocks of occupied cells on the shared pool.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/gathered.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::cell::unique {

// `selection` is the index list the cell list was built over. Checks the
// cutoff (InvalidCutoff above the build cutoff) and the indices
// (AtomOutOfBounds). When `canonical` the result is in canonical order;
// otherwise in discovery order: by occupied cell, pairs inside the cell
// first, then the neighbour cells of higher number in stencil order. A
// periodic grid with three or more cells per axis is searched the same way
// (each pair of neighbouring cells once, through the stencil offsets after
// (0, 0, 0), with wrap-around); a smaller periodic grid atom by atom of the
// selection, partners of higher index, each stencil cell once.
SpatialResult<std::vector<NeighborPair>> pairs_same_selection_with_order(const CellList& list,
                                                                         std::span<const std::uint32_t> selection,
                                                                         bool canonical, float cutoff);

// The per-cell search of a dense or sparse list, prepared once (the listed
// coordinates gathered into cell order) and then run over any range of its
// occupied cells, from any number of threads.
class CellBlockSearch {
public:
    CellBlockSearch(const CellList& list, float cutoff_squared);

    std::size_t occupied_cells() const noexcept { return list_.occupied().size(); }
    // The pairs found from the occupied cells at positions [begin, end), each
    // pair from its cell of smaller number, in discovery order;
    // canonicalised when `canonical`. NumericRange when a cell cannot be read
    // back.
    SpatialResult<std::vector<NeighborPair>> cells(std::size_t begin, std::size_t end, bool canonical) const;
    // Block `block` of `block_cells` occupied cells; empty past the end.
    SpatialResult<std::vector<NeighborPair>> block(std::size_t block, std::size_t block_cells, bool canonical) const;

private:
    const CellList& list_;
    detail::GatheredCoordinates coords_;
    float cutoff_squared_;
};

// The same search as pairs_same_selection_with_order over blocks of
// `block_cells` occupied cells run in ordered windows on the context's share
// of the pool, each block declaring `block_bytes`. Canonical: the block
// lists are merged by ordered_merge::merge_sorted_blocks; otherwise they are
// appended in block order. A periodic or empty grid runs the sequential
// search instead. Window failures are OperationCancelled,
// MemoryBudgetExceeded and WorkerPanicked.
SpatialResult<std::vector<NeighborPair>> pairs_same_selection_parallel(
    const CellList& list, std::span<const std::uint32_t> selection, float cutoff, bool canonical,
    std::size_t block_cells, std::uint64_t block_bytes, const core::ExecutionContext& context);

}  // namespace korvalin::spatial::cell::unique
