#include "core/column/validity.hpp"

#include <algorithm>

namespace korvalin::core {

bool push_presence(BitVec& present, BitVec& unknown, Presence state) {
    if (!present.push(state == Presence::Present)) return false;
    return unknown.push(state == Presence::Unknown);
}

std::optional<ValidityMask> ValidityMask::try_from_iter(std::span<const Presence> states) {
    std::optional<ValidityMask> mask;
    std::uint64_t row = 0;
    for (Presence state : states) {
        if (row >= BitVec::MAX_LEN) return std::nullopt;
        if (!mask) {
            if (state == Presence::Present) {
                ++row;
                continue;
            }
            const auto prefix = static_cast<std::uint32_t>(row);
            mask = ValidityMask(BitVec::repeat(true, prefix), BitVec::repeat(false, prefix));
        }
        if (!push_presence(mask->present_, mask->unknown_, state)) return std::nullopt;
        ++row;
    }
    if (mask) return mask;
    return ValidityMask(static_cast<std::uint32_t>(row));
}

ValidityMask ValidityMask::from_presence_bytes(std::span<const std::uint8_t> states,
                                               std::uint32_t rows) {
    const std::size_t n = std::min<std::size_t>(states.size(), rows);
    // The common case of every row present needs no bits.
    if (n == rows && std::all_of(states.begin(), states.begin() + n, [](std::uint8_t s) { return s == 0; }))
        return ValidityMask(rows);
    const std::size_t words = (std::size_t{rows} + 63) / 64;
    std::vector<std::uint64_t> present(words, 0);
    std::vector<std::uint64_t> unknown(words, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i & 63);
        if (states[i] == 0) present[i >> 6] |= bit;
        else if (states[i] == 1) unknown[i >> 6] |= bit;
    }
    ValidityMask mask(BitVec::from_words(SharedVec<std::uint64_t>(std::move(present)), rows),
                      BitVec::from_words(SharedVec<std::uint64_t>(std::move(unknown)), rows));
    mask.compact();
    return mask;
}

void ValidityMask::compact() {
    if (!masked_) return;
    const std::uint32_t len = present_.size();
    const auto words = present_.words();
    const std::size_t full = len / 64;
    if (words.size() < full) return;
    for (std::size_t i = 0; i < full; ++i)
        if (words[i] != ~std::uint64_t{0}) return;
    if (len % 64 != 0) {
        if (words.size() <= full) return;
        if (words[full] != (std::uint64_t{1} << (len % 64)) - 1) return;
    }
    *this = ValidityMask(len);
}

}  // namespace korvalin::core
