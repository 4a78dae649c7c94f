#pragma once
// SHA-256 digests of input bytes, as recorded in provenance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::core::contract {

// The 32-byte SHA-256 digest of some input, in the standard output order.
struct ContentDigest {
    std::array<std::uint8_t, 32> bytes{};

    static ContentDigest of(std::span<const std::byte> data);
    static ContentDigest of(std::string_view data);

    // 64 lower-case hexadecimal digits.
    std::string hex() const;

    friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

}  // namespace korvalin::core::contract
