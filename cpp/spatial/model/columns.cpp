/*
 * Turns a list of cross pairs into three columns in which equal indices belong to the same pair.
 */
#include "spatial/model/columns.hpp"

#include <cmath>

namespace korvalin::spatial {

PairColumns PairColumns::from_cross(std::span<const CrossPair> pairs) {
    PairColumns columns;
    columns.first.reserve(pairs.size());
    columns.second.reserve(pairs.size());
    columns.distance.reserve(pairs.size());
    for (const CrossPair& pair : pairs) {
        columns.first.push_back(pair.first);
        columns.second.push_back(pair.second);
        // A squared distance of 6.25 is stored as 2.5.
        columns.distance.push_back(std::sqrt(pair.distance_squared));
    }
    return columns;
}

}  // namespace korvalin::spatial
