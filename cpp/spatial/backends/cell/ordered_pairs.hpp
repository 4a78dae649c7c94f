#pragma once
// Every unordered pair of a dense or sparse cell list's own atoms within a
// cutoff, handed out already in (lower index, higher index) order with the
// row number it takes in that order, so a caller can write its result
// columns in place with no sort and no intermediate list.
//
//   OrderedPairSearch search(list, selection, cutoff);
//   auto rows = search.count(pool, workers);          // rows per atom, summed
//   ... allocate *rows rows ...
//   search.fill(pool, workers, [&](std::uint64_t row, std::uint32_t i, std::uint32_t j,
//                                  const Position& pi, const Position& pj) { ... });
//
// Each occupied cell finds the runs of its 27 neighbour cells in the list
// once (three cells along z make one run in a dense grid); each of its atoms
// then counts (first pass) or collects (second pass) the atoms of those runs
// of higher index within the cutoff, four at a time. The distance test is the
// one every other search makes, (dx^2 + dy^2) + dz^2 <= cutoff^2 in 32-bit
// arithmetic, so the pairs are exactly those of the cell walk. Both passes
// run in blocks of occupied cells on the shared pool; the rows of one atom
// are written by one thread, in ascending order of the partner.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/gathered.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::cell::ordered {

// The neighbourhood of one occupied cell: the runs of listed atoms of its 27
// neighbour cells (cells next to each other in the list merged into one
// run) with the highest index of each, so an atom skips the runs with no
// partner above it, and its own atoms.
struct Neighbourhood {
    std::array<std::uint64_t, 27> begin{};
    std::array<std::uint64_t, 27> end{};
    std::array<std::uint32_t, 27> top{};  // the highest index of each run
    std::size_t runs = 0;
    std::uint64_t own_begin = 0;
    std::uint64_t own_end = 0;
};

// A partner of one atom: its index and its place in the list.
struct Hit {
    std::uint32_t index;
    std::uint32_t slot;
};

class OrderedPairSearch {
public:
    // `selection` is the ascending index list the list was built over; the
    // list must outlive the search.
    OrderedPairSearch(const CellList& list, std::span<const std::uint32_t> selection, float cutoff);

    // The first pass: the number of rows, the offsets of every selected atom's
    // rows kept for the second pass. NumericRange when a cell cannot be read
    // back, WorkerPanicked when a block throws.
    SpatialResult<std::uint64_t> count(core::SharedPool* pool, std::size_t workers);

    // The second pass: emit(row, i, j, pi, pj) for every pair i < j, row being
    // its place in (i, j) order. Calls from several threads at once write
    // distinct rows. Only after `count`.
    template <class Emit>
    SpatialResult<void> fill(core::SharedPool* pool, std::size_t workers, const Emit& emit) const {
        return run_blocks(pool, workers, [&](std::size_t block) -> SpatialResult<void> {
            Neighbourhood near;
            std::vector<Hit> hits;
            const std::size_t end = std::min(cells(), (block + 1) * kBlockCells);
            for (std::size_t s = block * kBlockCells; s < end; ++s) {
                if (auto ok = gather(s, near); !ok) return ok;
                for (std::uint64_t k = near.own_begin; k < near.own_end; ++k) {
                    const std::uint32_t a = atoms_[k];
                    collect(near, k, hits);
                    std::uint64_t row = offsets_[rank(a)];
                    const Position pa{coords_.x[k], coords_.y[k], coords_.z[k]};
                    for (const Hit& h : hits) {
                        emit(row++, a, h.index, pa, Position{coords_.x[h.slot], coords_.y[h.slot], coords_.z[h.slot]});
                    }
                }
            }
            return {};
        });
    }

private:
    static constexpr std::size_t kBlockCells = 128;

    std::size_t cells() const noexcept { return list_.occupied().size(); }
    std::uint64_t rank(std::uint32_t atom) const noexcept;
    // The neighbourhood of occupied cell `slot`; NumericRange when a cell
    // cannot be read back.
    std::expected<void, SpatialError> gather(std::size_t slot, Neighbourhood& near) const;
    std::uint32_t count_one(const Neighbourhood& near, std::uint64_t k) const noexcept;
    // The partners of listed atom k above it, by ascending index.
    void collect(const Neighbourhood& near, std::uint64_t k, std::vector<Hit>& hits) const;

    // Runs body(block) for every block of occupied cells; the lowest failing
    // block's error wins.
    template <class Body>
    SpatialResult<void> run_blocks(core::SharedPool* pool, std::size_t workers, const Body& body) const {
        const std::size_t blocks = (cells() + kBlockCells - 1) / kBlockCells;
        const std::size_t parallelism =
            pool == nullptr ? 1 : std::max<std::size_t>(1, std::min(workers, pool->threads()));
        std::vector<SpatialResult<void>> results;
        if (pool == nullptr || parallelism < 2) {
            try {
                for (std::size_t b = 0; b < blocks; ++b) results.push_back(body(b));
            } catch (...) {
                return std::unexpected(SpatialError::worker_panicked());
            }
        } else {
            auto ran = pool->map_window(blocks, parallelism, body);
            if (!ran) return std::unexpected(SpatialError::worker_panicked());
            results = std::move(*ran);
        }
        for (auto& result : results) {
            if (!result) return std::unexpected(std::move(result.error()));
        }
        return {};
    }

    const CellList& list_;
    std::span<const std::uint32_t> selection_;
    std::span<const std::uint32_t> atoms_;
    bool identity_ = false;  // selection[r] == r for every r
    float c2_ = 0.0f;
    detail::GatheredCoordinates coords_;  // parallel to the list's atoms, padded
    std::vector<std::uint32_t> biased_;   // the list's atoms + 2^31, padded
    std::vector<std::uint64_t> offsets_;  // per rank, then the total
};

}  // namespace korvalin::spatial::cell::ordered
