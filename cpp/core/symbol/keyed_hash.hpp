#pragma once

#include <cstdint>
#include <string_view>

namespace korvalin::core {

// The two keys of a randomly keyed string hash. Every call of `fresh` gives a
// different pair: the first call on a thread draws random keys, later calls
// step them, so each hash table gets its own keys without a system call.
struct HashKeys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;

    static HashKeys fresh();
};

// A fast keyed 64-bit hash of a byte string, for in-memory hash tables only
// (not stable across processes).
std::uint64_t keyed_hash(std::string_view text, HashKeys keys) noexcept;

}  // namespace korvalin::core
