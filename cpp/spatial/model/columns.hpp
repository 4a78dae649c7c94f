#pragma once
// Pairs as three parallel columns, the form handed to the Python bindings.

#include <cstdint>
#include <span>
#include <vector>

#include "spatial/cross/cross_pair.hpp"

namespace korvalin::spatial {

struct PairColumns {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::vector<float> distance;  // not squared

    // Splits the pairs in list order; each distance is the correctly rounded
    // 32-bit square root of the squared distance.
    static PairColumns from_cross(std::span<const CrossPair> pairs);

    friend bool operator==(const PairColumns&, const PairColumns&) = default;
};

}  // namespace korvalin::spatial
