// DBSCAN over a validated distance matrix, in ascending item order.

#include "traj/ensembles/clustering.hpp"
#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

// Grows clusters outward from core items, those with at least minimum_points entries within
// epsilon in their matrix row. Items are tried in ascending order, and each core item not yet
// visited starts a cluster whose seed list expands until no core seed adds more. Items reached by
// no core item keep an empty label and appear in no member list. Medoids are computed last, from
// the finished member lists.
std::expected<Clustering, EnsembleGeometryError> dbscan_clustering(std::span<const double> distances, std::uint64_t n,
                                                                   std::uint64_t minimum_points, double epsilon) {
    if (auto valid = validate_distance_matrix(distances, n); !valid) return std::unexpected(valid.error());
    if (!numeric::finite_non_negative(epsilon)) {
        return geometry_error(EnsembleGeometryError::Kind::InvalidEpsilon, 0, 0, epsilon);
    }
    if (minimum_points == 0) return geometry_error(EnsembleGeometryError::Kind::MinimumPointsZero);
    const std::size_t order = static_cast<std::size_t>(n);
    constexpr std::uint64_t kNoSeed = ~std::uint64_t{0};
    std::vector<std::optional<std::uint64_t>> labels(order);
    std::vector<bool> visited(order, false);
    std::vector<std::uint64_t> seed_marker(order, kNoSeed);
    std::vector<std::size_t> neighbours;
    auto gather = [&](std::size_t p) {
        neighbours.clear();
        const double* row = distances.data() + p * order;
        for (std::size_t j = 0; j < order; ++j) {
            // The bound is inclusive, and the item's own diagonal entry is tested like the others,
            // so it can count towards minimum_points.
            if (row[j] <= epsilon) neighbours.push_back(j);
        }
    };

    std::uint64_t next_cluster = 0;
    std::vector<std::size_t> seeds;
    for (std::size_t p = 0; p < order; ++p) {
        if (visited[p]) continue;
        visited[p] = true;
        gather(p);
        if (neighbours.size() < minimum_points) continue;
        const std::uint64_t c = next_cluster;
        seeds.clear();
        for (std::size_t j : neighbours) {
            // The marker holds the last cluster that queued j, so one cluster queues an item once
            // without clearing the array between clusters.
            if (seed_marker[j] != c) {
                seed_marker[j] = c;
                seeds.push_back(j);
            }
        }
        // Indexed because push_back below can reallocate seeds.
        for (std::size_t at = 0; at < seeds.size(); ++at) {
            const std::size_t s = seeds[at];
            if (!visited[s]) {
                visited[s] = true;
                gather(s);
                if (neighbours.size() >= minimum_points) {
                    for (std::size_t j : neighbours) {
                        if (seed_marker[j] != c) {
                            seed_marker[j] = c;
                            seeds.push_back(j);
                        }
                    }
                }
            }
            // Outside the visited test so that items passed over earlier can still join: at
            // positions 0, 1, 2 with epsilon 1 and minimum_points 3, item 0 is skipped, then
            // labelled from item 1. An existing label wins.
            if (!labels[s]) labels[s] = c;
        }
        ++next_cluster;
    }

    Clustering out;
    out.members.resize(static_cast<std::size_t>(next_cluster));
    for (std::size_t item = 0; item < order; ++item) {
        if (labels[item]) out.members[static_cast<std::size_t>(*labels[item])].push_back(item);
    }
    auto medoids = cluster_medoids(distances, n, out.members);
    if (!medoids) return std::unexpected(medoids.error());
    out.labels = std::move(labels);
    out.medoids = std::move(*medoids);
    return out;
}

}  // namespace korvalin::traj
