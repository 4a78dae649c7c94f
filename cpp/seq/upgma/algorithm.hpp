#pragma once
// UPGMA: the two closest clusters merge under a parent at half their
// distance, distances to the merged cluster averaged by cluster size. Among
// equal distances the pair with the smaller first, then second index wins,
// and the merged cluster takes the smaller index. Only the matrix's shape is
// checked: negative, non-finite or asymmetric values flow into the result.
// Runs on the calling thread, in time about proportional to the square of
// the number of labels: each row keeps its smallest entry, and a merge
// rescans only the rows whose smallest entry it changed.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "seq/nj/algorithm.hpp"
#include "seq/tree/model.hpp"

namespace korvalin::seq {

// None without labels or when the matrix is not one row of one entry per
// label for every label.
std::optional<Tree> upgma(std::span<const std::string> labels, const DistanceRows& distances);
// The same over a matrix of `rows` rows of `width` entries, row after row
// (the working copy the algorithm updates in place).
std::optional<Tree> upgma(std::span<const std::string> labels, std::vector<double> matrix, std::size_t rows,
                          std::size_t width);

}  // namespace korvalin::seq
