#pragma once
// UPGMA: the two closest clusters merge under a parent at half their
// distance, distances to the merged cluster averaged by cluster size. Among
// equal distances the pair with the smaller first, then second index wins,
// and the merged cluster takes the smaller index. The matrix is checked as
// neighbour joining checks it, except that infinite distances (taxa that
// share nothing) are allowed: they join last, on infinite branches.
// Runs on the calling thread, in time about proportional to the square of
// the number of labels: each row keeps its smallest entry, and a merge
// rescans only the rows whose smallest entry it changed.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "seq/nj/algorithm.hpp"
#include "seq/tree/model.hpp"

namespace korvalin::seq {

// The tree, or the first problem of the matrix (validate_distance_matrix
// with infinite distances allowed).
std::expected<Tree, DistanceMatrixError> upgma(std::span<const std::string> labels, const DistanceRows& distances);
// The same over a matrix of `rows` rows of `width` entries, row after row:
// a working copy, which the clustering takes over (moved from); a refused
// matrix is left as it was, for the message to name its cell.
std::expected<Tree, DistanceMatrixError> upgma(std::span<const std::string> labels, std::vector<double>& matrix,
                                               std::size_t rows, std::size_t width);

}  // namespace korvalin::seq
