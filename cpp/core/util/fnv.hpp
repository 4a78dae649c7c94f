#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvalin::core {

// FNV-1a, 64-bit: a stable, seedless hash for fingerprints that must be the
// same on every machine and in every release.
class Fnv1a64 {
public:
    static constexpr std::uint64_t offset_basis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t prime = 0x100000001b3ULL;

    constexpr void update(std::span<const std::byte> bytes) noexcept {
        for (std::byte b : bytes) {
            state_ ^= static_cast<std::uint8_t>(b);
            state_ *= prime;
        }
    }
    constexpr void update(std::string_view text) noexcept {
        for (char c : text) {
            state_ ^= static_cast<std::uint8_t>(c);
            state_ *= prime;
        }
    }
    constexpr void update_byte(std::uint8_t b) noexcept {
        state_ ^= b;
        state_ *= prime;
    }
    constexpr std::uint64_t value() const noexcept { return state_; }

private:
    std::uint64_t state_ = offset_basis;
};

constexpr std::uint64_t fnv1a64(std::string_view text) noexcept {
    Fnv1a64 h;
    h.update(text);
    return h.value();
}

}  // namespace korvalin::core
