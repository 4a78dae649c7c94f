// Pairs between query atoms and the atoms of a cell list.

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/cell_walk.hpp"
#include "spatial/model/pair_buffer.hpp"

namespace korvalin::spatial {

SpatialResult<std::vector<NeighborPair>> CellList::pairs(std::span<const std::uint32_t> queries, float cutoff) const {
    // A pair whose two atoms are both queries can be met from either end. Putting the smaller
    // index first makes both finds equal, so (3, 7) from query 3 and from query 7 become one entry
    // in canonicalise.
    PairBuffer out(queries.size());
    auto walked = cell::detail::for_each_query_neighbour(
        *this, queries, cutoff,
        [&](std::uint32_t q, std::uint32_t b, float d2) { out.push(std::min(q, b), std::max(q, b), d2); });
    if (!walked) return std::unexpected(walked.error());
    std::vector<NeighborPair> result = std::move(out).finish();
    brute::canonicalise(result);
    return result;
}

}  // namespace korvalin::spatial
