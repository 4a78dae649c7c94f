#include "spatial/model/pair_sort.hpp"

#include <algorithm>
#include <bit>

#include "core/util/numeric_buffer.hpp"

namespace korvalin::spatial {

namespace {

constexpr unsigned kTopBits = 12;
constexpr std::size_t kSmallSort = 256;
// Buckets hold about this many pairs on average, at most 2^12 buckets.
constexpr std::size_t kBucketPairs = 2048;

bool key_less(const NeighborPair& a, const NeighborPair& b) noexcept { return a.i != b.i ? a.i < b.i : a.j < b.j; }

// The count table of the radix passes, reused by the thread.
std::vector<std::uint32_t>& count_table() {
    thread_local std::vector<std::uint32_t> table;
    return table;
}

// Sorts one bucket (all first indices share their top bits) by the key
// (low bits of i, j) with least-significant-digit radix passes.
void radix_sort_bucket(std::vector<NeighborPair>& bucket, std::vector<NeighborPair>& scratch, unsigned low_bits) {
    const std::size_t n = bucket.size();
    if (n <= kSmallSort) {
        std::sort(bucket.begin(), bucket.end(), key_less);
        return;
    }
    // Within the bucket, (i, j) orders as (low bits of i, j - smallest j).
    std::uint32_t min_second = bucket.front().j;
    std::uint32_t max_second = min_second;
    for (const NeighborPair& p : bucket) {
        min_second = std::min(min_second, p.j);
        max_second = std::max(max_second, p.j);
    }
    const unsigned second_bits = static_cast<unsigned>(std::bit_width(max_second - min_second));
    const unsigned total_bits = low_bits + second_bits;
    const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
    auto key = [&](const NeighborPair& p) { return ((p.i & low_mask) << second_bits) | (p.j - min_second); };
    scratch.resize(n);
    NeighborPair* src = bucket.data();
    NeighborPair* dst = scratch.data();
    // Digits about as wide as the bucket is long (8 to 16 bits), so the count
    // table costs no more than a pass over the bucket.
    const unsigned widest = std::clamp(static_cast<unsigned>(std::bit_width(n)), 8u, 14u);
    const unsigned passes = (total_bits + widest - 1) / widest;
    const unsigned digit_bits = passes == 0 ? 1 : (total_bits + passes - 1) / passes;
    const std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
    std::vector<std::uint32_t>& counts = count_table();
    counts.resize(std::size_t{1} << digit_bits);
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = pass * digit_bits;
        std::fill(counts.begin(), counts.end(), 0u);
        for (std::size_t k = 0; k < n; ++k) ++counts[(key(src[k]) >> shift) & digit_mask];
        if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;  // one digit: nothing moves
        std::uint32_t running = 0;
        for (std::uint32_t& c : counts) {
            const std::uint32_t here = c;
            c = running;
            running += here;
        }
        for (std::size_t k = 0; k < n; ++k) dst[counts[(key(src[k]) >> shift) & digit_mask]++] = src[k];
        std::swap(src, dst);
    }
    if (src != bucket.data()) std::copy(src, src + n, bucket.data());
}

}  // namespace

PairBuckets::PairBuckets(std::uint32_t max_first, std::size_t expected_pairs) {
    const unsigned bits = static_cast<unsigned>(std::bit_width(max_first));
    const unsigned wanted = static_cast<unsigned>(std::bit_width(expected_pairs / kBucketPairs));
    const unsigned top = std::min({bits, kTopBits, wanted});
    shift_ = bits - top;
    buckets_.resize(std::size_t{1} << top);
}

std::size_t PairBuckets::size() const noexcept {
    std::size_t total = 0;
    for (const auto& b : buckets_) total += b.size();
    return total;
}

void PairBuckets::reserve_evenly(std::size_t pairs) {
    const std::size_t each = pairs / buckets_.size();
    if (each == 0) return;
    for (auto& bucket : buckets_) bucket.reserve(each);
}

std::vector<NeighborPair> PairBuckets::finish() && {
    std::vector<NeighborPair> out;
    core::reserve_fresh(out, size());
    std::vector<NeighborPair> scratch;
    for (auto& bucket : buckets_) {
        radix_sort_bucket(bucket, scratch, shift_);
        out.insert(out.end(), bucket.begin(), bucket.end());
        std::vector<NeighborPair>().swap(bucket);
    }
    return out;
}

void sort_by_key(std::vector<NeighborPair>& pairs) {
    if (pairs.size() < 4096) {
        std::sort(pairs.begin(), pairs.end(), key_less);
        return;
    }
    std::uint32_t max_first = 0;
    for (const NeighborPair& p : pairs) max_first = std::max(max_first, p.i);
    PairBuckets buckets(max_first, pairs.size());
    for (const NeighborPair& p : pairs) buckets.push(p.i, p.j, p.distance_squared);
    std::vector<NeighborPair>().swap(pairs);
    pairs = std::move(buckets).finish();
}

}  // namespace korvalin::spatial
