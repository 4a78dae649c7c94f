#pragma once
// The record of a search between two separate point sets.

#include <cstdint>

namespace korvalin::spatial {

// A point of the first set, a point of the second set, and their squared
// (minimum-image) distance.
struct CrossPair {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float distance_squared = 0.0f;

    friend bool operator==(const CrossPair&, const CrossPair&) = default;
};

}  // namespace korvalin::spatial
