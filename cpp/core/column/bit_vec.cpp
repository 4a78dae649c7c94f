/*
 * Builds, grows and counts a packed bit vector, keeping the bits past the length zero so that
 * equality and `count_ones` can work on whole words.
 */
#include "core/column/bit_vec.hpp"

#include <bit>

#include "core/util/assert.hpp"

namespace korvalin::core {

BitVec BitVec::repeat(bool bit, std::uint32_t len) {
    const std::size_t count = (std::size_t{len} + 63) / 64;
    std::vector<std::uint64_t> words(count, bit ? ~std::uint64_t{0} : 0);
    // Clears the bits past `len`: 70 ones take (70 + 63) / 64 = 2 words, the last holding (1 << 6)
    // - 1 = 63. When `len` is a multiple of 64 the last word stays full.
    if (bit && (len % 64) != 0) words.back() = (std::uint64_t{1} << (len % 64)) - 1;
    return BitVec(SharedVec<std::uint64_t>(std::move(words)), len);
}

bool BitVec::push(bool bit) {
    if (len_ == MAX_LEN) return false;
    std::vector<std::uint64_t>& words = words_.mut();
    // The new word starts at zero, so a false bit needs no write.
    if (len_ % 64 == 0) words.push_back(0);
    if (bit) words[len_ >> 6] |= std::uint64_t{1} << (len_ & 63);
    ++len_;
    return true;
}

void BitVec::set(std::uint32_t i) {
    KORVALIN_ASSERT(i < len_, "bit index past the end of the vector");
    words_.mut()[i >> 6] |= std::uint64_t{1} << (i & 63);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The baseline x86-64 instruction set has no bit count, which leaves a call
// into the compiler's library for each word.
__attribute__((target_clones("popcnt", "default")))
#endif
std::uint64_t
count_set_bits(std::span<const std::uint64_t> words) noexcept {
    std::uint64_t total = 0;
    for (std::uint64_t w : words) total += static_cast<std::uint64_t>(std::popcount(w));
    return total;
}

std::uint64_t BitVec::count_ones() const noexcept { return count_set_bits(words_.span()); }

}  // namespace korvalin::core
