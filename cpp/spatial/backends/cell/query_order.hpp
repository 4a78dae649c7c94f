#pragma once
// Internal to the one-selection cell-list search: canonical pairs found atom
// by atom in index order. When the atom indices follow space (a chain
// molecule numbered along its chains), consecutive atoms search the same few
// cells while they are still in cache, so walking the queries in order and
// sorting each small group of partners costs less than walking the cells and
// sorting the whole list afterwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/backends/cell/cell_list.hpp"

namespace korvalin::spatial::cell::detail {

// Queries per block of the index-order search: each block's pairs are
// sorted together.
inline constexpr std::size_t kQueryOrderBlock = 64;

// Whether a dense grid and a strictly ascending selection whose atoms
// mostly lie within two cells of the atom eight places further on (three in
// four of up to 4096 samples).
bool follows_space(const CellList& list, std::span<const std::uint32_t> selection);

// The unique pairs (i < j, both listed, d^2 <= cutoff^2) of the selection
// entries [begin, end), in canonical order, on a dense grid built over the
// whole ascending selection.
class QueryOrderSearch {
public:
    QueryOrderSearch(const CellList& list, std::span<const std::uint32_t> selection, float cutoff);

    // The pairs whose first atom is one of selection[begin, end), appended to
    // `out` in canonical order.
    void run(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const;
    // How many pairs run() would append for selection[begin, end).
    std::size_t count(std::size_t begin, std::size_t end) const;
    // Room for the pairs of the whole selection, estimated from a sample.
    std::size_t estimate() const;

private:
    std::size_t scan(std::uint32_t atom, const Position& p, std::uint64_t* hits, std::uint8_t* owners,
                     std::uint8_t owner) const;

    const CellList& list_;
    std::span<const std::uint32_t> selection_;
    float cutoff_squared_;
    // The listed atoms in cell order, padded with four unused slots.
    std::vector<float> x_;
    std::vector<float> y_;
    std::vector<float> z_;
    std::vector<std::uint32_t> ids_;
};

}  // namespace korvalin::spatial::cell::detail
