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

// Whether a distance may be infinite: UPGMA takes +inf for taxa that share
// nothing (a p-distance over no common column, say); neighbour joining,
// whose criterion subtracts sums of distances, cannot.
enum class InfiniteDistances : bool { Refused, Allowed };

// The first problem: emptiness, shape, then row by row the non-finite and
// negative cells and the diagonal, then symmetry pair by pair:
// |a - b| > (max(|a|, |b|) + 1) 1e-9, and two infinite entries only as a
// pair (inf and inf). With infinite distances allowed, a NaN is still
// non-finite and -inf is negative.
std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                            const DistanceRows& distances,
                                                            InfiniteDistances infinite = InfiniteDistances::Refused);
// The same over `rows` rows of `width` entries, row after row.
std::optional<DistanceMatrixError> validate_distance_matrix(std::span<const std::string> labels,
                                                            std::span<const double> cells, std::size_t rows,
                                                            std::size_t width,
                                                            InfiniteDistances infinite = InfiniteDistances::Refused);

// The problem in words, naming the cell and its value, for a matrix of
// `rows` rows of `width` entries (`cells`, row after row) checked against
// `labels` labels: "distances[1, 0] is NaN; ...".
std::string message(const DistanceMatrixError& error, std::size_t labels, std::size_t rows, std::size_t width,
                    std::span<const double> cells, InfiniteDistances infinite = InfiniteDistances::Refused);

std::expected<Tree, DistanceMatrixError> neighbor_joining_with(std::span<const std::string> labels,
                                                               const DistanceRows& distances,
                                                               bool clamp_negative_lengths);

// The unclamped tree, or none for a refused matrix.
std::optional<Tree> neighbor_joining(std::span<const std::string> labels, const DistanceRows& distances);

// Every branch length not above zero (negative, -0, NaN) becomes 0.
Tree clamp_negative(Tree tree);

}  // namespace korvalin::seq
