/*
 * Gathers the pairs the header's scan emits into one list and, when asked, brings it into
 * canonical order; the order check and the duplicate removal compare the same packed key.
 */
#include "spatial/backends/brute.hpp"

#include <algorithm>

#include "spatial/model/pair_buffer.hpp"
#include "spatial/model/pair_sort.hpp"

namespace korvalin::spatial::brute {

namespace {

// With i in the high half, one integer comparison orders by i, then j: (1, 5) gives 2^32 + 5,
// below (2, 0) at 2^33.
std::uint64_t key_of(const NeighborPair& p) noexcept { return (static_cast<std::uint64_t>(p.i) << 32) | p.j; }

}  // namespace

bool is_canonical(std::span<const NeighborPair> pairs) noexcept {
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        // Equal neighbours fail too, so a sorted list with duplicates still reaches the removal in
        // canonicalise.
        if (key_of(pairs[k - 1]) >= key_of(pairs[k])) return false;
    }
    return true;
}

void canonicalise(std::vector<NeighborPair>& pairs) {
    if (pairs.size() < 2) return;
    // Distinct ascending queries and targets are already emitted in this order, and then the sort
    // is skipped.
    if (is_canonical(pairs)) return;
    sort_by_key(pairs);
    std::size_t kept = 1;
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        // The first `kept` entries are the distinct ones so far: keys 3, 3, 7 skip the second 3
        // and move 7 to slot 1.
        if (key_of(pairs[k]) != key_of(pairs[kept - 1])) pairs[kept++] = pairs[k];
    }
    pairs.resize(kept);
}

std::vector<NeighborPair> pairs_with_mode(Positions positions, std::span<const std::uint32_t> queries,
                                          std::span<const std::uint32_t> targets, float cutoff_squared,
                                          const PeriodicBox* box, bool canonical) {
    PairBuffer out(queries.size());
    detail::for_each_forward_pair(positions, queries, targets, cutoff_squared, box,
                                  [&](std::uint32_t q, std::uint32_t t, float d2) { out.push(q, t, d2); });
    std::vector<NeighborPair> pairs = std::move(out).finish();
    if (canonical) canonicalise(pairs);
    return pairs;
}

}  // namespace korvalin::spatial::brute
