#pragma once
// The Jaccard overlap of two residue contact maps; a contact is an
// unordered pair and a repeated contact counts once.

#include <cstdint>
#include <set>
#include <span>
#include <utility>

namespace korvalin::compare {

using ResiduePair = std::pair<std::uint32_t, std::uint32_t>;

struct ContactOverlap {
    std::uint64_t shared = 0;  // contacts in both maps
    std::uint64_t union_ = 0;  // contacts in either
    double jaccard = 1.0;      // shared / union; one when both maps are empty
    friend bool operator==(const ContactOverlap&, const ContactOverlap&) = default;
};

// The distinct (lower, higher) pairs in order.
std::set<ResiduePair> normalise(std::span<const ResiduePair> contacts);

ContactOverlap contact_map_similarity(std::span<const ResiduePair> first, std::span<const ResiduePair> second);

}  // namespace korvalin::compare
