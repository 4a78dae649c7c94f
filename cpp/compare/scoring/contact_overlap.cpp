/*
 * Measures the agreement of two contact lists as shared pairs over distinct pairs. Both lists
 * become ordered sets first, so a single merge walk, always advancing the side with the smaller
 * pair, finds the common ones.
 */
#include "compare/scoring/contact_overlap.hpp"

#include <algorithm>
#include <vector>

namespace korvalin::compare {

std::set<ResiduePair> normalise(std::span<const ResiduePair> contacts) {
    std::vector<ResiduePair> sorted;
    sorted.reserve(contacts.size());
    for (const auto& [i, j] : contacts) sorted.emplace_back(std::min(i, j), std::max(i, j));
    std::sort(sorted.begin(), sorted.end());
    return std::set<ResiduePair>(sorted.begin(), sorted.end());
}

ContactOverlap contact_map_similarity(std::span<const ResiduePair> first, std::span<const ResiduePair> second) {
    const auto a = normalise(first);
    const auto b = normalise(second);
    ContactOverlap out;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (*ia < *ib) {
            ++ia;
        } else if (*ib < *ia) {
            ++ib;
        } else {
            ++out.shared;
            ++ia;
            ++ib;
        }
    }
    // Shared pairs sit in both sizes and are taken off once: sizes 4 and 3 with 2 shared give 5,
    // and a jaccard of 0.4.
    out.union_ = a.size() + b.size() - out.shared;
    out.jaccard = out.union_ == 0 ? 1.0 : static_cast<double>(out.shared) / static_cast<double>(out.union_);
    return out;
}

}  // namespace korvalin::compare
