/*
 * Finds the byte order by testing which reading of the leading count accounts for the exact buffer
 * length, then narrows each coordinate to a float, returning a whole frame or an error.
 */
#include "traj/formats/namd/namd.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace korvalin::traj {

std::expected<NamdSnapshot, NamdError> parse_namd_binary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::unexpected(NamdError{});
    std::uint32_t raw;
    std::memcpy(&raw, bytes.data(), 4);
    const auto fits = [&](std::uint32_t word) {
        const auto count = static_cast<std::int32_t>(word);
        // The product is taken in 64 bits so a large count cannot wrap; two atoms need 4 + 24 * 2
        // = 52 bytes.
        return count > 0 && 4 + 24 * static_cast<std::uint64_t>(count) == bytes.size();
    };
    NamdSnapshot out;
    std::uint64_t atoms = 0;
    // Both readings can fit only if the count's bytes read the same either way.
    if (fits(raw)) {
        atoms = raw;
    } else if (fits(std::byteswap(raw))) {
        atoms = std::byteswap(raw);
        out.swapped = true;
    } else {
        return std::unexpected(NamdError{});
    }
    out.frame.positions.resize(static_cast<std::size_t>(atoms));
    const std::uint8_t* p = bytes.data() + 4;
    for (std::size_t a = 0; a < atoms; ++a) {
        for (std::size_t c = 0; c < 3; ++c) {
            std::uint64_t word;
            // Values start at offset 4, so p may be unaligned for a direct 8-byte load.
            std::memcpy(&word, p, 8);
            p += 8;
            const double wide = std::bit_cast<double>(out.swapped ? std::byteswap(word) : word);
            const float narrow = static_cast<float>(wide);
            // NaN and the infinities as written; a value beyond the float range refused.
            if (std::isfinite(wide) && !std::isfinite(narrow)) return std::unexpected(NamdError{});
            out.frame.positions[a][c] = narrow;
        }
    }
    return out;
}

}  // namespace korvalin::traj
