#pragma once
// Neighbour joining: from taxon labels and a square distance matrix (row i,
// column j: the distance between labels i and j), the pair minimising
// Q(i, j) = D(i, j) (r - 2) - S(i) - S(j) is joined until two clusters are
// left, which meet under a root at the end of the first one's branch
// (lengths 0 and D). Among equal Q the pair with the smaller first, then
// second index wins; a joined cluster takes the smaller index. Without
// clamping a matrix that is not additive can give negative lengths. Runs on
// the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "seq/tree/model.hpp"

namespace korvalin::seq {

struct DistanceMatrixError {
    enum class Kind : std::uint8_t {
        Empty,            // no labels
        NotSquare,        // a row count or row length other than the label count
        NonFiniteEntry,   // (row, column) is infinite or NaN
        NegativeEntry,    // (row, column) is below zero (-0 is accepted)
        Asymmetric,       // (row, column), row < column, differ beyond 1e-9 relative
        NonZeroDiagonal,  // (row, row) is not zero
    };
    Kind kind = Kind::Empty;
    std::size_t row = 0;
    std::size_t column = 0;

    friend bool operator==(const DistanceMatrixError&, const DistanceMatrixError&) = default;
};

using DistanceRows = std::vector<std::vector<double>>;

// The first problem: emptiness, shape, then row by row the non-finite and
// negative cells and the diagonal, then symmetry pair by pair:
// |a - b| > (max(|a|, |b|) + 1) 1e-9.
std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                            const DistanceRows& distances);

std::expected<Tree, DistanceMatrixError> neighbor_joining_with(std::span<const std::string> labels,
                                                               const DistanceRows& distances,
                                                               bool clamp_negative_lengths);

// The unclamped tree, or none for a refused matrix.
std::optional<Tree> neighbor_joining(std::span<const std::string> labels, const DistanceRows& distances);

// Every branch length not above zero (negative, -0, NaN) becomes 0.
Tree clamp_negative(Tree tree);

}  // namespace korvalin::seq
