// Distance-matrix validation, medoids and the assembly of a Clustering.

#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "traj/ensembles/clustering.hpp"
#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;

}  // namespace

// Matching is exact and case-sensitive. The capitalised names from debug_name do not parse back:
// "single" is accepted, "Single" comes back as an UnknownWord that carries the rejected text and
// the accepted choices.
std::expected<Linkage, UnknownWord> parse_linkage(std::string_view word) {
    if (word == "single") return Linkage::Single;
    if (word == "complete") return Linkage::Complete;
    if (word == "average") return Linkage::Average;
    return std::unexpected(UnknownWord{"linkage", std::string(word), "single, complete and average"});
}

std::string_view debug_name(Linkage linkage) noexcept {
    switch (linkage) {
        case Linkage::Single: return "Single";
        case Linkage::Complete: return "Complete";
        case Linkage::Average: return "Average";
    }
    // Reached only when the value is none of the three enumerators, for instance after a cast from
    // an integer.
    return "Single";
}

std::expected<void, EnsembleGeometryError> validate_distance_matrix(std::span<const double> distances,
                                                                    std::uint64_t n) {
    std::uint64_t cells = 0;
    // The overflow test has to come first. With n = 2^32 the product wraps to 0, which would
    // otherwise match an empty span. Zero items are refused too, so the loops below always see at
    // least one cell.
    if (__builtin_mul_overflow(n, n, &cells) || n == 0 || distances.size() != cells) {
        return geometry_error(Kind::DimensionMismatch);
    }
    const std::size_t order = static_cast<std::size_t>(n);
    // Every entry is checked before the symmetry, so that a NaN is named as
    // such; then the pair that differs most across the diagonal is named.
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = 0; j < order; ++j) {
            const double d = distances[i * order + j];
            if (!numeric::finite_non_negative(d)) return geometry_error(Kind::InvalidDistance, i, j, d);
        }
    }
    std::optional<std::pair<std::size_t, std::size_t>> worst;
    double largest = 0.0;
    for (std::size_t i = 0; i < order; ++i) {
        for (std::size_t j = i + 1; j < order; ++j) {
            const double upper = distances[i * order + j];
            const double lower = distances[j * order + i];
            // Comparing bits instead of values makes +0 facing -0 count as asymmetric, although
            // their difference is 0. NaN cannot reach this point, because the first pass has
            // refused it.
            if (std::bit_cast<std::uint64_t>(upper) == std::bit_cast<std::uint64_t>(lower)) continue;
            const double difference = std::abs(upper - lower);
            // The !worst test lets a pair with difference 0 be recorded, which the strict
            // comparison alone would miss. Among equal differences the first pair in row order
            // stays: 0.1, 0.3, 0.3 reports the second pair.
            if (!worst || difference > largest) {
                worst.emplace(i, j);
                largest = difference;
            }
        }
    }
    if (worst) return geometry_error(Kind::AsymmetricDistances, worst->first, worst->second, largest);
    return {};
}

// Only the member indices are checked here. The caller must already know that the matrix is n x n
// and symmetric, as validate_distance_matrix establishes. The result is an item index, not a
// position within members.
std::expected<std::uint64_t, EnsembleGeometryError> medoid_validated(std::span<const double> distances, std::uint64_t n,
                                                                     std::span<const std::uint64_t> members) {
    if (members.empty()) return geometry_error(Kind::NoMembers);
    for (std::uint64_t m : members) {
        if (m >= n) return geometry_error(Kind::MemberOutOfRange, m, n);
    }
    const std::size_t order = static_cast<std::size_t>(n);
    std::vector<double> totals(members.size(), 0.0);
    for (std::size_t p = 0; p < members.size(); ++p) {
        const double* row = distances.data() + static_cast<std::size_t>(members[p]) * order;
        // The diagonal entry is added as it stands, since validation does not require it to be
        // zero.
        totals[p] += row[members[p]];
        // Each pair of positions is read once, from the row of the earlier one, and credited to
        // both totals, which is correct only for a symmetric matrix. For members {0, 2, 5}, p = 0
        // adds d(0,2) to totals 0 and 1, and d(0,5) to totals 0 and 2. A repeated member weighs in
        // once per occurrence.
        for (std::size_t q = p + 1; q < members.size(); ++q) {
            const double x = row[members[q]];
            totals[p] += x;
            totals[q] += x;
        }
    }
    std::size_t best = 0;
    for (std::size_t p = 1; p < members.size(); ++p) {
        const std::uint64_t key = numeric::total_order_key(totals[p]);
        const std::uint64_t best_key = numeric::total_order_key(totals[best]);
        // Equal totals go to the smaller item index, whatever the order of members. Members {4, 1}
        // at distance 2 with a zero diagonal both total 2, and item 1 is returned.
        if (key < best_key || (key == best_key && members[p] < members[best])) best = p;
    }
    return members[best];
}

std::expected<std::vector<std::uint64_t>, EnsembleGeometryError> cluster_medoids(
    std::span<const double> distances, std::uint64_t n, std::span<const std::vector<std::uint64_t>> clusters) {
    std::vector<std::uint64_t> medoids;
    medoids.reserve(clusters.size());
    // The medoid at position c belongs to the cluster at position c. One empty cluster fails the
    // whole call with NoMembers.
    for (const std::vector<std::uint64_t>& cluster : clusters) {
        auto medoid = medoid_validated(distances, n, cluster);
        if (!medoid) return std::unexpected(medoid.error());
        medoids.push_back(*medoid);
    }
    return medoids;
}

std::expected<Clustering, EnsembleGeometryError> make_clustering(std::span<const double> distances, std::uint64_t n,
                                                                 std::vector<std::vector<std::uint64_t>> clusters) {
    Clustering out;
    // Items that appear in no cluster keep an empty label.
    out.labels.assign(static_cast<std::size_t>(n), std::nullopt);
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        for (std::uint64_t item : clusters[c]) {
            if (item >= n) return geometry_error(Kind::InvalidParameter);
            out.labels[static_cast<std::size_t>(item)] = c;
        }
    }
    // The medoids must be computed before the clusters are moved into the result, as the move
    // leaves the source lists unspecified.
    auto medoids = cluster_medoids(distances, n, clusters);
    if (!medoids) return std::unexpected(medoids.error());
    out.members = std::move(clusters);
    out.medoids = std::move(*medoids);
    return out;
}

}  // namespace korvalin::traj
