#pragma once
// Internal to the one-selection cell-list search: canonical pairs found atom
// by atom in index order. Each atom's partners above it, from the 27 cells
// around its own, are marked in a bitmap over the atom indices and read back
// in index order, so the pairs come out canonical without a sort. On a system
// small enough for its columns and bitmap to stay in cache this beats walking
// the cells and sorting afterwards whatever the numbering; on a larger one
// only when the atom indices follow space (a chain molecule numbered along its
// chains), so that consecutive atoms search the same few cells.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/cell/cell_list.hpp"

namespace korvalin::spatial::cell::detail {

// Whether a dense grid and a strictly ascending selection whose atoms
// mostly lie within two cells of the atom eight places further on (three in
// four of up to 4096 samples).
bool follows_space(const CellList& list, std::span<const std::uint32_t> selection);

// Whether the index-order search is the faster road to canonical pairs: a
// dense grid and a strictly ascending selection over at most 2^18 positions,
// or over more when the selection follows space.
bool index_order_pays(const CellList& list, std::span<const std::uint32_t> selection);

struct RowBits;

// The unique pairs (i < j, both listed, d^2 <= cutoff^2) of the selection
// entries [begin, end), in canonical order, on a dense grid built over the
// whole ascending selection.

class QueryOrderSearch {
public:
    QueryOrderSearch(const CellList& list, std::span<const std::uint32_t> selection, float cutoff);
    ~QueryOrderSearch();
    QueryOrderSearch(const QueryOrderSearch&) = delete;
    QueryOrderSearch& operator=(const QueryOrderSearch&) = delete;

    // The pairs whose first atom is one of selection[begin, end), appended to
    // `out` in canonical order.
    void run(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;
    // How many pairs run() would append for selection[begin, end).
    std::size_t count(std::size_t begin, std::size_t end) const;
    // Room for the pairs of the whole selection, estimated from a sample.
    std::size_t estimate() const;

private:
    template <class Sink>
    void scan(std::uint32_t atom, const Position& p, Sink& sink) const;
    // Row bits over every position index for one run at a time, kept for the
    // next run (of this or another thread) until the search is dropped.
    std::unique_ptr<RowBits> take_bits() const;
    void give_back(std::unique_ptr<RowBits> bits) const;

    const CellList& list_;
    std::span<const std::uint32_t> selection_;
    float cutoff_squared_;
    // The listed atoms in cell order, padded with eight unused slots.
    std::vector<float> x_;
    std::vector<float> y_;
    std::vector<float> z_;
    std::vector<std::uint32_t> ids_;
    mutable std::mutex spare_mutex_;
    mutable std::vector<std::unique_ptr<RowBits>> spare_;
};

}  // namespace korvalin::spatial::cell::detail
