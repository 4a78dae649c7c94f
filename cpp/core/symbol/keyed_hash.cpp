/*
 * Hashes a byte string by folding it into the state eight bytes at a time, then the remaining one
 * to seven bytes, then a last round with both keys. Equal texts hash equally only under the same
 * key pair, so a table must keep the pair it was built with.
 */
#include "core/symbol/keyed_hash.hpp"

#include <cstring>
#include <random>

namespace korvalin::core {

namespace {

constexpr std::uint64_t MIX_A = 0x9E37'79B9'7F4A'7C15ULL;
constexpr std::uint64_t MIX_B = 0xD6E8'FEB8'6659'FD93ULL;

// 64 x 64 -> 128 bit product folded back to 64 bits.
inline std::uint64_t folded_multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian loads (x86-64, aarch64).
inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

inline std::uint32_t load4(const char* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// The 1 to 7 bytes at p as a zero-padded little-endian word, without a
// variable-length copy.
inline std::uint64_t load_tail(const char* p, std::size_t n) noexcept {
    // For n = 5 the second load starts at p + 1 and is shifted by 8 bits, so bytes 1 to 3
    // coincide.
    if (n >= 4) {
        // Two overlapping 4-byte loads; the overlap holds the same bytes.
        return std::uint64_t{load4(p)} | (std::uint64_t{load4(p + n - 4)} << (8 * (n - 4)));
    }
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    // Covers n = 1 to 3 without a branch: n = 3 reads bytes 0, 1 and 2, n = 2 reads 0, 1 and 1,
    // and n = 1 reads byte 0 three times.
    return byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
}

}  // namespace

HashKeys HashKeys::fresh() {
    // One state per thread, so stepping it needs no lock.
    thread_local HashKeys state = [] {
        std::random_device device;
        HashKeys keys;
        keys.k0 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        keys.k1 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        return keys;
    }();
    HashKeys out = state;
    state.k0 += 1;
    return out;
}

std::uint64_t keyed_hash(std::string_view text, HashKeys keys) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    // Mixing in the length separates texts whose padded tails are equal, such as "A" and "A"
    // followed by a zero byte.
    std::uint64_t h = keys.k0 ^ (static_cast<std::uint64_t>(n) * MIX_A);
    const std::uint64_t k = keys.k1 ^ MIX_B;
    while (n >= 8) {
        h = folded_multiply(h ^ load8(p), k);
        p += 8;
        n -= 8;
    }
    if (n > 0) h = folded_multiply(h ^ load_tail(p, n), k);
    return folded_multiply(h ^ keys.k1, MIX_A ^ keys.k0);
}

}  // namespace korvalin::core
