#pragma once
// Sorting pair lists into canonical order at scale: pairs are spread into at
// most 4096 buckets by the top bits of their first index (one streaming
// pass, or straight from a search), then each bucket, small enough for the
// cache, is radix-sorted by (first, second).

#include <cstdint>
#include <vector>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

class PairBuckets {
public:
    // Every first index pushed must be at most `max_first`; the number of
    // buckets follows the number of pairs expected.
    PairBuckets(std::uint32_t max_first, std::size_t expected_pairs);

    void ensure(std::size_t) noexcept {}
    void push(std::uint32_t i, std::uint32_t j, float distance_squared) {
        buckets_[i >> shift_].push_back(NeighborPair{i, j, distance_squared});
    }
    void append(std::uint32_t i, std::uint32_t j, float distance_squared) { push(i, j, distance_squared); }
    std::size_t size() const noexcept;
    // Makes room for `pairs` spread evenly over the buckets.
    void reserve_evenly(std::size_t pairs);

    // The pairs in ascending (i, j) order; pairs with equal (i, j) stay
    // together in an unspecified order.
    std::vector<NeighborPair> finish() &&;

private:
    std::vector<std::vector<NeighborPair>> buckets_;
    unsigned shift_ = 0;
};

// Sorts by (i, j), unstable.
void sort_by_key(std::vector<NeighborPair>& pairs);

}  // namespace korvalin::spatial
