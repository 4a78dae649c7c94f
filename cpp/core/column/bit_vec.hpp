#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// The number of set bits in `words`; with the processor's own bit count
// where it has one (chosen once, when the library loads).
std::uint64_t count_set_bits(std::span<const std::uint64_t> words) noexcept;

// A shared, copy-on-write bit vector of at most 2^32 - 1 bits. Bit i is bit
// i % 64 (least significant first) of word i / 64; the vector holds exactly
// ceil(len / 64) words and the bits past `len` in the last word are zero.
class BitVec {
public:
    static constexpr std::uint32_t MAX_LEN = 0xFFFF'FFFFu;

    BitVec() = default;

    // `len` copies of `bit`.
    static BitVec repeat(bool bit, std::uint32_t len);
    // Wraps words as they are; the caller keeps the invariants (exactly
    // ceil(len / 64) words, clear bits past len).
    static BitVec from_words(SharedVec<std::uint64_t> words, std::uint32_t len) noexcept {
        return BitVec(std::move(words), len);
    }

    std::uint32_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }

    // Bit i; false at or past the end and for a missing word.
    bool test(std::uint64_t i) const noexcept {
        if (i >= len_) return false;
        const std::size_t word = static_cast<std::size_t>(i >> 6);
        return word < words_.size() && ((words_[word] >> (i & 63)) & 1u) != 0;
    }

    // Appends one bit; false (and nothing changed) when the vector already
    // holds MAX_LEN bits. Copies the words first when they are shared.
    bool push(bool bit);

    // Sets bit i (< size()) to one. Copies the words first when shared.
    void set(std::uint32_t i);

    // Number of set bits.
    std::uint64_t count_ones() const noexcept;

    std::span<const std::uint64_t> words() const noexcept { return words_.span(); }
    const SharedVec<std::uint64_t>& shared_words() const noexcept { return words_; }
    bool shares_storage_with(const BitVec& other) const noexcept { return words_.shares_storage_with(other.words_); }

    friend bool operator==(const BitVec& a, const BitVec& b) { return a.len_ == b.len_ && a.words_ == b.words_; }

private:
    BitVec(SharedVec<std::uint64_t> words, std::uint32_t len) noexcept : words_(std::move(words)), len_(len) {}

    SharedVec<std::uint64_t> words_;
    std::uint32_t len_ = 0;
};

}  // namespace korvalin::core
