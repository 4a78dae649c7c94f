/*
 * Finds the pairs within a cutoff among the atoms a cell list was built over, choosing the search
 * by grid kind and by whether canonical order is wanted. Canonical requests first try the
 * index-order search, whose output needs no sort. Otherwise dense and sparse grids go through
 * CellBlockSearch cell by cell, and periodic grids through PeriodicScan, by cell or, when too
 * small for that, atom by atom. The parallel entry point cuts the first two roads into blocks over
 * one shared search object and joins the results in block order or by a merge.
 */
#include "spatial/backends/cell/unique.hpp"

#include <array>

#include "core/parallel/ordered.hpp"
#include "core/util/numeric_buffer.hpp"
#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/backends/cell/ordered_merge.hpp"
#include "spatial/backends/cell/periodic_scan.hpp"
#include "spatial/backends/cell/query_order.hpp"
#include "spatial/model/distance.hpp"
#include "spatial/model/pair_buffer.hpp"
#include "spatial/model/windows.hpp"

namespace korvalin::spatial::cell::unique {

namespace {

// Counts pairs instead of keeping them.
struct PairCounter {
    std::size_t count = 0;
    // The same calls as the pair buffers offer, so visit_cell can run a sampling pass that stores
    // nothing.
    void ensure(std::size_t) noexcept {}
    void append(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
    void push(std::uint32_t, std::uint32_t, float) noexcept { ++count; }
};

// An upper bound of every atom index of the list.
std::uint32_t max_first_index(const CellList& list) {
    // Counts all positions rather than the listed atoms, so the bound holds for a selection of any
    // subset. Zero positions are answered first because n - 1 would wrap around.
    const std::uint64_t n = list.positions().size();
    return n == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(n - 1, 0xFFFFFFFFu));
}

}  // namespace

// Keeps a reference to the list, which must outlive the search; the coordinates are gathered once
// here.
CellBlockSearch::CellBlockSearch(const CellList& list, float cutoff_squared)
    : list_(list), coords_(list), cutoff_squared_(cutoff_squared) {}

SpatialResult<std::vector<NeighborPair>> CellBlockSearch::cells(std::size_t begin, std::size_t end,
                                                                bool canonical) const {
    end = std::min(end, occupied_cells());
    auto run = [&](auto& out) -> std::expected<void, SpatialError> {
        // One set of cursors is carried through the consecutive cells of a run, while the sampling
        // below jumps between cells and starts a fresh set for each.
        detail::ForwardCursors cursors;
        for (std::size_t s = begin; s < end; ++s) {
            if (auto ok = detail::visit_cell(list_, coords_, cutoff_squared_, s, cursors, out); !ok) return ok;
        }
        return {};
    };
    // Room for the pairs expected, from every 64th cell of a large range, so
    // the output grows at most once.
    std::size_t expected = 0;
    if (end - begin >= 4096) {
        PairCounter counter;
        for (std::size_t s = begin; s < end; s += 64) {
            detail::ForwardCursors cursors;
            if (auto ok = detail::visit_cell(list_, coords_, cutoff_squared_, s, cursors, counter); !ok) {
                return std::unexpected(ok.error());
            }
        }
        // Scales the sample back up and adds an eighth plus 1024 as margin: 1000 pairs counted
        // give 64000 + 8000 + 1024 = 73024.
        expected = counter.count * 64 + counter.count * 64 / 8 + 1024;
    }
    if (!canonical) {
        PairBuffer out(expected);
        if (auto ok = run(out); !ok) return std::unexpected(ok.error());
        return std::move(out).finish();
    }
    // Canonical: the pairs go straight into buckets of first indices.
    PairBuckets out(max_first_index(list_), expected != 0 ? expected : 16 * list_.atoms().size());
    // For a range under 4096 cells expected is still 0, and the constructor was given 16 pairs per
    // listed atom instead.
    out.reserve_evenly(expected);
    if (auto ok = run(out); !ok) return std::unexpected(ok.error());
    std::vector<NeighborPair> pairs = std::move(out).finish();
    brute::canonicalise(pairs);  // only removes repeats of an atom listed twice
    return pairs;
}

SpatialResult<std::vector<NeighborPair>> CellBlockSearch::block(std::size_t block, std::size_t block_cells,
                                                                bool canonical) const {
    const std::size_t total = occupied_cells();
    // Rounds the number of blocks up, after ruling out a division by zero. With 10 cells in blocks
    // of 4 there are 3 blocks: block 2 covers cells [8, 10) and block 3 is empty.
    if (block_cells == 0 || block >= (total + block_cells - 1) / block_cells) return std::vector<NeighborPair>{};
    return cells(block * block_cells, std::min(total, block * block_cells + block_cells), canonical);
}

SpatialResult<std::vector<NeighborPair>> pairs_same_selection_with_order(const CellList& list,
                                                                         std::span<const std::uint32_t> selection,
                                                                         bool canonical, float cutoff) {
    // Comes before the empty-grid return, so a bad cutoff or index is reported even when there is
    // nothing to search.
    if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
    if (list.grid() == CellGrid::Empty) return std::vector<NeighborPair>{};
    if (list.grid() == CellGrid::Periodic && !list.periodic_box()) {
        return std::unexpected(SpatialError::degenerate_cell());
    }
    const float c2 = cutoff * cutoff;
    // This road is taken only for a strictly ascending selection, so no atom repeats and the pairs
    // need no canonicalise afterwards.
    if (canonical && detail::index_order_pays(list, selection)) {
        const detail::QueryOrderSearch search(list, selection, cutoff);
        std::vector<NeighborPair> pairs;
        core::reserve_fresh(pairs, search.estimate());
        search.run(0, selection.size(), pairs);
        return pairs;
    }
    if (list.grid() != CellGrid::Periodic) {
        return CellBlockSearch(list, c2).cells(0, list.occupied().size(), canonical);
    }

    const detail::GatheredCoordinates g(list);
    const detail::PeriodicScan scan(list, g, cutoff);
    if (scan.filtered()) {
        // Three or more cells per axis: by cell, each pair of cells once.
        if (!canonical) {
            PairBuffer out(selection.size());
            if (auto ok = scan.unique_by_cell(c2, out); !ok) return std::unexpected(ok.error());
            return std::move(out).finish();
        }
        PairBuckets out(max_first_index(list), 16 * list.atoms().size());
        if (auto ok = scan.unique_by_cell(c2, out); !ok) return std::unexpected(ok.error());
        std::vector<NeighborPair> pairs = std::move(out).finish();
        brute::canonicalise(pairs);
        return pairs;
    }
    const auto positions = list.positions();
    PairBuffer out(selection.size());
    std::vector<NeighborPair> hits;
    for (std::uint32_t q : selection) {
        const Position pq = positions[q];
        if (!is_finite(pq)) continue;
        hits.clear();
        // Accepting only partners above q finds each pair from its lower atom and keeps q from
        // pairing with itself: (3, 7) comes from query 3 alone.
        auto visited = scan.scan(
            pq, c2, [q](std::uint32_t a) { return a > q; },
            [&](std::uint32_t a, float d2) { hits.push_back(NeighborPair{q, a, d2}); });
        if (!visited) return std::unexpected(visited.error());
        // Each atom's partners in index order: over an ascending selection the
        // list is then canonical already.
        if (canonical) {
            // All hits share the first index q, so ordering by the second is enough.
            std::sort(hits.begin(), hits.end(), [](const NeighborPair& x, const NeighborPair& y) { return x.j < y.j; });
        }
        out.ensure(hits.size());
        for (const NeighborPair& hit : hits) out.append(hit.i, hit.j, hit.distance_squared);
    }
    std::vector<NeighborPair> pairs = std::move(out).finish();
    // Still needed for a selection that is out of order or lists an atom twice.
    if (canonical) brute::canonicalise(pairs);
    return pairs;
}

SpatialResult<std::vector<NeighborPair>> pairs_same_selection_parallel(
    const CellList& list, std::span<const std::uint32_t> selection, float cutoff, bool canonical,
    std::size_t block_cells, std::uint64_t block_bytes, const core::ExecutionContext& context) {
    // The sequential search makes its own checks; the context and block sizes play no part on this
    // road.
    if (list.grid() == CellGrid::Periodic || list.grid() == CellGrid::Empty) {
        return pairs_same_selection_with_order(list, selection, canonical, cutoff);
    }
    if (auto ok = check_search(list, selection, cutoff); !ok) return std::unexpected(ok.error());
    block_cells = std::max<std::size_t>(block_cells, 1);
    if (canonical && detail::index_order_pays(list, selection)) {
        // Blocks of consecutive queries, each canonical and each holding the
        // pairs of its own first atoms: joined in order, they need no merge.
        const detail::QueryOrderSearch search(list, selection, cutoff);
        const std::size_t occupied = std::max<std::size_t>(list.occupied().size(), 1);
        // Turns a block size in cells into one in queries, using the mean atoms per occupied cell
        // rounded up. With 10000 queries, 3000 occupied cells and 64 cells per block, that is 64 *
        // 4 = 256 queries.
        const std::size_t queries = block_cells * ((selection.size() + occupied - 1) / occupied);
        std::vector<NeighborPair> joined;
        core::reserve_fresh(joined, search.estimate());
        auto ran = core::try_for_each_block_in(
            context, selection.size(), queries, block_bytes,
            [&](std::size_t begin, std::size_t end) -> SpatialResult<std::vector<NeighborPair>> {
                std::vector<NeighborPair> pairs;
                // Blocks may run at once on the one search: run is const and works on row bits
                // taken for that run alone.
                search.run(begin, end, pairs);
                return pairs;
            },
            [&](std::vector<NeighborPair>&& pairs) { joined.insert(joined.end(), pairs.begin(), pairs.end()); });
        if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
        return joined;
    }
    const CellBlockSearch search(list, cutoff * cutoff);
    const std::size_t occupied = search.occupied_cells();

    std::vector<std::vector<NeighborPair>> blocks;
    std::vector<NeighborPair> appended;
    auto ran = core::try_for_each_block_in(
        context, occupied, block_cells, block_bytes,
        [&](std::size_t begin, std::size_t end) { return search.cells(begin, end, canonical); },
        [&](std::vector<NeighborPair>&& pairs) {
            if (canonical) {
                // Blocks are ranges of cells, not of atom indices, so pairs with the same first
                // atom can turn up in several blocks. Each list is sorted only within itself and
                // has to wait for the merge.
                blocks.push_back(std::move(pairs));
            } else {
                // Blocks arrive in order, so appending them keeps the discovery order of the
                // sequential search.
                appended.insert(appended.end(), pairs.begin(), pairs.end());
            }
        });
    if (!ran) return std::unexpected(from_window_error(std::move(ran.error())));
    if (!canonical) return appended;
    return ordered_merge::merge_sorted_blocks(blocks, list.positions().size(), context);
}

}  // namespace korvalin::spatial::cell::unique
