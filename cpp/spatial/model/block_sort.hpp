#pragma once
// Sorting the partners found for a block of queries: each hit is packed as
// (partner index, bits of d^2) with the block position of its query, and the
// block is sorted by (query, partner) with stable radix passes (the partner
// in digits of at most 11 bits, then the query), then written out as pairs.
// Used by the searches that walk their queries in order.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// The partner index in the high half, the bits of d^2 in the low half.
inline std::uint64_t pack_partner(std::uint32_t j, float d2) noexcept {
    return (static_cast<std::uint64_t>(j) << 32) | std::bit_cast<std::uint32_t>(d2);
}

// At most this many queries per block (the query position is one byte).
inline constexpr std::size_t kBlockSortQueries = 256;

// The hits of one block: packed partners and the block position of their
// query, sorted by (query, partner) with a stable radix sort on the partner
// index followed by one on the query.
class BlockSort {
public:
    void clear() noexcept { size_ = 0; }
    void reserve_more(std::size_t extra) {
        if (hits_.size() < size_ + extra) {
            hits_.resize(2 * (size_ + extra));
            owners_.resize(hits_.size());
        }
    }
    std::uint64_t* hits() noexcept { return hits_.data(); }
    std::uint8_t* owners() noexcept { return owners_.data(); }
    std::size_t& size() noexcept { return size_; }

    // Sorts by (query, partner), then calls visit(block position, packed hit)
    // for each hit in that order, and empties the block.
    template <class Visit>
    void for_each_sorted(std::size_t queries, Visit&& visit) {
        const std::size_t n = size_;
        if (n == 0) return;
        if (spare_hits_.size() < n) {
            spare_hits_.resize(hits_.size());
            spare_owners_.resize(hits_.size());
        }
        std::uint64_t* src = hits_.data();
        std::uint8_t* src_owner = owners_.data();
        std::uint64_t* dst = spare_hits_.data();
        std::uint8_t* dst_owner = spare_owners_.data();
        std::uint32_t low = 0xFFFFFFFFu;
        std::uint32_t high = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto j = static_cast<std::uint32_t>(src[k] >> 32);
            low = std::min(low, j);
            high = std::max(high, j);
        }
        // Partner digits of at most 11 bits, least significant first.
        const unsigned bits = static_cast<unsigned>(std::bit_width(high - low));
        const unsigned passes = (bits + 10) / 11;
        const unsigned width = passes == 0 ? 1 : (bits + passes - 1) / passes;
        const std::uint64_t base = static_cast<std::uint64_t>(low) << 32;
        for (unsigned pass = 0; pass < passes; ++pass) {
            const unsigned shift = 32 + pass * width;
            const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
            const std::size_t digits = std::size_t{1} << width;
            std::fill(counts_.begin(), counts_.begin() + static_cast<std::ptrdiff_t>(digits), 0u);
            for (std::size_t k = 0; k < n; ++k) ++counts_[((src[k] - base) >> shift) & mask];
            std::uint32_t running = 0;
            for (std::size_t d = 0; d < digits; ++d) {
                const std::uint32_t here = counts_[d];
                counts_[d] = running;
                running += here;
            }
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t at = counts_[((src[k] - base) >> shift) & mask]++;
                dst[at] = src[k];
                dst_owner[at] = src_owner[k];
            }
            std::swap(src, dst);
            std::swap(src_owner, dst_owner);
        }
        // Then by query.
        std::fill(counts_.begin(), counts_.begin() + static_cast<std::ptrdiff_t>(queries), 0u);
        for (std::size_t k = 0; k < n; ++k) ++counts_[src_owner[k]];
        std::uint32_t running = 0;
        for (std::size_t q = 0; q < queries; ++q) {
            const std::uint32_t here = counts_[q];
            counts_[q] = running;
            running += here;
        }
        for (std::size_t k = 0; k < n; ++k) dst[counts_[src_owner[k]]++] = src[k];
        // dst holds the hits in order; the query of each follows from the counts.
        std::size_t at = 0;
        for (std::size_t q = 0; q < queries; ++q) {
            const std::size_t stop = counts_[q];
            for (; at < stop; ++at) visit(q, dst[at]);
        }
        size_ = 0;
    }

    // Sorts, then appends the pairs (query, partner) with the queries taken
    // from `queries` by block position; a query's pairs become (min, max) when
    // `oriented`, else (query, partner).
    void emit(std::span<const std::uint32_t> queries, std::vector<NeighborPair>& out, bool oriented = false) {
        const std::size_t first = out.size();
        out.resize(first + size_);
        NeighborPair* target = out.data() + first;
        for_each_sorted(queries.size(), [&](std::size_t owner, std::uint64_t hit) {
            const std::uint32_t q = queries[owner];
            const auto j = static_cast<std::uint32_t>(hit >> 32);
            const float d2 = std::bit_cast<float>(static_cast<std::uint32_t>(hit));
            *target++ = oriented ? NeighborPair{std::min(q, j), std::max(q, j), d2} : NeighborPair{q, j, d2};
        });
    }

private:
    std::vector<std::uint64_t> hits_;
    std::vector<std::uint8_t> owners_;
    std::vector<std::uint64_t> spare_hits_;
    std::vector<std::uint8_t> spare_owners_;
    std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(std::size_t{1} << 11);
    std::size_t size_ = 0;
};

}  // namespace korvalin::spatial
