#pragma once
// Clustering of the items of a square distance matrix (n x n 64-bit floats,
// row-major, entry (i, j) the distance between items i and j): agglomerative
// clustering into k clusters with single, complete or average linkage,
// density-based clustering (DBSCAN), and medoids. Deterministic: loops run
// in index order and every tie has a fixed rule. All on the calling thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "traj/ensembles/ensemble.hpp"
#include "traj/ensembles/words.hpp"

namespace korvalin::traj {

// A label per item and the members and medoid of each cluster. An item has
// label c exactly when it is listed in members[c]; no cluster is empty.
struct Clustering {
    std::vector<std::optional<std::uint64_t>> labels;  // none: in no cluster (DBSCAN noise)
    std::vector<std::vector<std::uint64_t>> members;   // ascending item indices per cluster
    std::vector<std::uint64_t> medoids;                // one per cluster

    friend bool operator==(const Clustering&, const Clustering&) = default;
};

enum class Linkage : std::uint8_t { Single = 0, Complete = 1, Average = 2 };

// Exactly "single", "complete" or "average".
std::expected<Linkage, UnknownWord> parse_linkage(std::string_view word);
// "Single", "Complete", "Average".
std::string_view debug_name(Linkage linkage) noexcept;

// The distances of agglomerative clustering: the strict upper triangle packed
// row by row; pair (a, b), a < b, at row_offsets[a] + (b - a - 1).
struct PairDistances {
    std::vector<std::uint64_t> row_offsets;
    std::vector<double> values;

    double at(std::uint64_t a, std::uint64_t b) const noexcept { return values[row_offsets[a] + (b - a - 1)]; }
    // Stores the value; a negative zero becomes positive zero.
    void set(std::uint64_t a, std::uint64_t b, double value) noexcept {
        values[row_offsets[a] + (b - a - 1)] = value == 0.0 ? 0.0 : value;
    }
};

// The checks every whole-matrix entry point makes: n x n values with n > 0
// (else DimensionMismatch), every entry finite and not negative (else
// InvalidDistance naming the first in row-major order), and each pair equal
// bit for bit across the diagonal (else AsymmetricDistances naming the pair
// that differs most, with the difference). The diagonal need not be zero.
std::expected<void, EnsembleGeometryError> validate_distance_matrix(std::span<const double> distances, std::uint64_t n);

// The member with the least total distance to the listed members (each
// unordered pair read once, from the row of the member listed first; the
// diagonal of every member included; repeats count again); equal totals go
// to the smaller item index. NoMembers for an empty list, MemberOutOfRange
// for an index outside the matrix. The matrix is assumed valid.
std::expected<std::uint64_t, EnsembleGeometryError> medoid_validated(std::span<const double> distances, std::uint64_t n,
                                                                     std::span<const std::uint64_t> members);

// One medoid per cluster, in cluster order; the first failure.
std::expected<std::vector<std::uint64_t>, EnsembleGeometryError> cluster_medoids(
    std::span<const double> distances, std::uint64_t n, std::span<const std::vector<std::uint64_t>> clusters);

// Labels from cluster positions (a later cluster wins an item listed twice),
// the clusters as members, medoids from cluster_medoids.
std::expected<Clustering, EnsembleGeometryError> make_clustering(std::span<const double> distances, std::uint64_t n,
                                                                 std::vector<std::vector<std::uint64_t>> clusters);

// Merges the two nearest clusters (ties to the smaller left, then right slot)
// until k remain; a merged cluster keeps the smaller slot, so clusters come
// numbered by their smallest item. ClusterCount for k = 0 or k > n. A set
// `cancellation` stops it before the next merge (Cancelled).
std::expected<Clustering, EnsembleGeometryError> agglomerative_clustering(
    std::span<const double> distances, std::uint64_t n, std::uint64_t k, Linkage linkage,
    const core::CancellationToken* cancellation = nullptr);

// DBSCAN: neighbours are the items j (the item itself included) with entry
// (p, j) <= epsilon; an item with at least `minimum_points` neighbours is a
// core point. Clusters are numbered in the order their first core point is
// met; a border item keeps the first cluster that reached it. Epsilon must be
// finite and not negative (else InvalidEpsilon), minimum_points at least 1
// (else MinimumPointsZero).
std::expected<Clustering, EnsembleGeometryError> dbscan_clustering(std::span<const double> distances, std::uint64_t n,
                                                                   std::uint64_t minimum_points, double epsilon);

}  // namespace korvalin::traj
