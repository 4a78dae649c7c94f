/*
 * Measures how far apart two frame sequences are, giving the Hausdorff and the discrete Frechet
 * distance from one sweep over all frame pairs. After the shape, finiteness and memory checks,
 * each frame of the first path forms a row and each frame of the second a column, and the chosen
 * metric supplies one distance per cell. Two arrays sized by the second path carry state from row
 * to row, the column minima for Hausdorff and the coupling values for Frechet. Working memory
 * therefore depends on the second path alone, while the number of distances is the product of both
 * lengths.
 */
#include "traj/ensembles/path_similarity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "traj/ensembles/ensemble.hpp"

namespace korvalin::traj {

namespace {

using PathKind = PathSimilarityError::Kind;

std::unexpected<PathSimilarityError> path_failure(PathKind kind) { return std::unexpected(PathSimilarityError{kind}); }

// Whether every frame of the path lies inside the positions and holds only
// finite coordinates.
bool finite_frames(const FrameView& path) {
    for (std::uint64_t f = 0; f < path.n_frames(); ++f) {
        const auto frame = path.frame(f);
        if (!frame) return false;
        for (const Vec3f& p : *frame) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
        }
    }
    return true;
}

}  // namespace

// Exact, case-sensitive match on four spellings; the error lists only the underscore forms.
std::expected<PathFrameMetric, UnknownWord> parse_path_frame_metric(std::string_view word) {
    if (word == "cartesian_rmsd" || word == "cartesian-rmsd") return PathFrameMetric::CartesianRmsd;
    if (word == "fitted_rmsd" || word == "fitted-rmsd") return PathFrameMetric::FittedRmsd;
    return std::unexpected(UnknownWord{"path frame metric", std::string(word), "cartesian_rmsd and fitted_rmsd"});
}

std::string_view PathSimilarityError::message() const noexcept {
    switch (kind) {
        case PathKind::InvalidPaths: return "paths must contain finite, non-empty frames with a shared atom count";
        case PathKind::MemoryLimitExceeded: return "path distance matrix exceeds the requested memory limit";
        case PathKind::DegenerateFit: return "a requested rigid frame fit is degenerate";
        case PathKind::Cancelled: return "execution cancelled";
    }
    return "paths must contain finite, non-empty frames with a shared atom count";
}

std::uint16_t PathSimilarityError::code() const noexcept {
    switch (kind) {
        case PathKind::InvalidPaths: return 5102;
        case PathKind::MemoryLimitExceeded: return 7001;
        case PathKind::DegenerateFit: return 5104;
        case PathKind::Cancelled: return 1904;
    }
    return 5102;
}

core::Diagnostic PathSimilarityError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

std::expected<PathSimilarity, PathSimilarityError> path_similarity_view(const FrameView& first, const FrameView& second,
                                                                        PathFrameMetric metric,
                                                                        std::uint64_t memory_limit) {
    return path_similarity_view(first, second, metric, memory_limit, core::ExecutionContext());
}

std::expected<PathSimilarity, PathSimilarityError> path_similarity_view(const FrameView& first, const FrameView& second,
                                                                        PathFrameMetric metric,
                                                                        std::uint64_t memory_limit,
                                                                        const core::ExecutionContext& context) {
    // Testing the first path for zero atoms is enough, since the counts must also be equal.
    if (first.n_frames() == 0 || second.n_frames() == 0 || first.n_atoms() == 0 ||
        first.n_atoms() != second.n_atoms()) {
        return path_failure(PathKind::InvalidPaths);
    }
    // This scan is what allows the main loop to dereference first.frame(i) and second.frame(j)
    // without testing them.
    if (!finite_frames(first) || !finite_frames(second)) return path_failure(PathKind::InvalidPaths);
    std::uint64_t bytes = 0;
    // The 16 bytes are one double in coupling and one in column_min per frame of the second path,
    // so 1000 frames need 16000 bytes. A product that overflows counts as over the limit.
    if (__builtin_mul_overflow(second.n_frames(), std::uint64_t{16}, &bytes) || bytes > memory_limit) {
        return path_failure(PathKind::MemoryLimitExceeded);
    }

    const geom::SuperposeOptions options = ensemble_fit_options();
    auto distance = [&](std::span<const Vec3f> a,
                        std::span<const Vec3f> b) -> std::expected<double, PathSimilarityError> {
        // A failed fit becomes DegenerateFit whatever its reason, while a failed plain RMSD is
        // reported as InvalidPaths.
        if (metric == PathFrameMetric::FittedRmsd) {
            auto fit = geom::superpose_weighted_with_options(a, b, {}, options);
            if (!fit) return path_failure(PathKind::DegenerateFit);
            return fit->rmsd;
        }
        auto plain = geom::rmsd(a, b);
        if (!plain) return path_failure(PathKind::InvalidPaths);
        return *plain;
    };

    const std::size_t q = static_cast<std::size_t>(second.n_frames());
    std::vector<double> coupling(q, 0.0);
    // Starting from infinity lets the first row's distances replace the initial values.
    std::vector<double> column_min(q, std::numeric_limits<double>::infinity());
    double h_pq = 0.0;
    for (std::uint64_t i = 0; i < first.n_frames(); ++i) {
        const std::span<const Vec3f> from = *first.frame(i);
        double row_min = 0.0;
        double diagonal = 0.0;  // the previous row's coupling[j - 1]
        for (std::size_t j = 0; j < q; ++j) {
            if (context.is_cancelled()) return path_failure(PathKind::Cancelled);
            auto d = distance(from, *second.frame(j));
            if (!d) return std::unexpected(d.error());
            column_min[j] = std::min(column_min[j], *d);
            row_min = j == 0 ? *d : std::min(row_min, *d);
            // At this point coupling[j] still holds the previous row, while coupling[j - 1]
            // already holds the current one. Reading it before the write below is what lets a
            // single array stand in for the full table.
            const double up = coupling[j];
            double reach = 0.0;
            if (j == 0) {
                reach = i == 0 ? *d : std::max(up, *d);
            } else {
                const double left = coupling[j - 1];
                // A cell's value is the smallest achievable maximum distance on a monotone walk to
                // it. The first row can only be reached from the left; its initial zeros are
                // placeholders, and letting them into the minimum would lose the running maximum.
                // For distances {1, 4} then {3, 2}, the rows become {1, 4} and {3, 2}, the last
                // from max(min(1, 4, 3), 2).
                const double m = i == 0 ? left : std::min({diagonal, up, left});
                reach = std::max(m, *d);
            }
            // The old value is saved, not the new one, because the next column needs the previous
            // row's entry as its diagonal.
            diagonal = up;
            coupling[j] = reach;
        }
        // Keeps the largest nearest-neighbour distance seen from the first path; column_min gives
        // the same from the second.
        h_pq = std::max(h_pq, row_min);
    }
    // The second path has at least one frame, so the range is not empty. The Hausdorff distance is
    // the larger of the two directions, and the Frechet distance is the cell that pairs both last
    // frames.
    const double h_qp = *std::max_element(column_min.begin(), column_min.end());
    return PathSimilarity{std::max(h_pq, h_qp), coupling[q - 1]};
}

}  // namespace korvalin::traj
