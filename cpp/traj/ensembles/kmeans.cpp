/*
 * Clusters the rows of a flat matrix by alternating assignment and mean updates, with two centre
 * buffers that swap on each round. The same squared_distance serves the assignment, the shift test
 * and the inertia, so their sums are formed alike. Refusals leave through kmeans_failure, and
 * KMeansError turns the kind into text, a code and a diagnostic. Nothing is kept between calls.
 */
#include "traj/ensembles/kmeans.hpp"

#include <cmath>
#include <set>

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using KMeansKind = KMeansError::Kind;

std::unexpected<KMeansError> kmeans_failure(KMeansKind kind, std::uint64_t cluster = 0) {
    return std::unexpected(KMeansError{kind, cluster});
}

// Summed from the first feature to the last.
double squared_distance(const double* a, const double* b, std::size_t features) noexcept {
    // Floating-point addition is not associative, so another order could change the last bits and
    // decide a near tie differently.
    double sum = 0.0;
    for (std::size_t i = 0; i < features; ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

}  // namespace

std::string KMeansError::message() const {
    switch (kind) {
        case KMeansKind::InvalidObservations: return "observations must be a non-empty finite rectangular matrix";
        case KMeansKind::InvalidControls:
            return "initial centres must be unique and in range; iteration and tolerance controls must be valid";
        case KMeansKind::EmptyCluster: return "cluster " + std::to_string(cluster) + " became empty";
        case KMeansKind::NotConverged: return "k-means did not converge within the requested iteration ceiling";
        case KMeansKind::Cancelled: return "execution cancelled";
    }
    return "observations must be a non-empty finite rectangular matrix";
}

std::uint16_t KMeansError::code() const noexcept {
    // Tested first, because the line below would give a cancelled run 5104.
    if (kind == KMeansKind::Cancelled) return 1904;
    return kind == KMeansKind::InvalidObservations || kind == KMeansKind::InvalidControls ? 5101 : 5104;
}

core::Diagnostic KMeansError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(code())).with_message(message());
}

std::expected<KMeans, KMeansError> kmeans_view(std::span<const double> observations, std::uint64_t n,
                                               std::uint64_t features, const KMeansOptions& options,
                                               const core::CancellationToken* cancellation) {
    const auto stopped = [cancellation] { return cancellation != nullptr && cancellation->is_cancelled(); };
    std::uint64_t cells = 0;
    // The product is checked for overflow because n = 2^63 with features = 2 would wrap to 0 and
    // match an empty span. Zero sizes need their own tests, as they match an empty span without
    // wrapping.
    if (__builtin_mul_overflow(n, features, &cells) || cells != observations.size() || n == 0 || features == 0) {
        return kmeans_failure(KMeansKind::InvalidObservations);
    }
    for (double value : observations) {
        if (!std::isfinite(value)) return kmeans_failure(KMeansKind::InvalidObservations);
    }
    const std::span<const std::uint64_t> initial = options.initial_centres;
    // The set drops repeats, so {0, 5, 5} leaves 2 entries against 3 and is refused. Only indices
    // are compared: two different rows with equal values pass, and the later one then loses every
    // tie and ends as EmptyCluster.
    const std::set<std::uint64_t> distinct(initial.begin(), initial.end());
    bool in_range = true;
    for (std::uint64_t index : initial) in_range = in_range && index < n;
    if (initial.empty() || distinct.size() != initial.size() || !in_range || options.maximum_iterations == 0 ||
        !numeric::finite_non_negative(options.tolerance_squared)) {
        return kmeans_failure(KMeansKind::InvalidControls);
    }

    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t width = static_cast<std::size_t>(features);
    // Unique indices below n mean k is at most n, so k * width cannot exceed the size of the
    // observations.
    const std::size_t k = initial.size();
    std::vector<double> centres;
    centres.reserve(k * width);
    for (std::uint64_t index : initial) {
        const double* row = observations.data() + static_cast<std::size_t>(index) * width;
        centres.insert(centres.end(), row, row + width);
    }
    std::vector<std::uint64_t> labels(rows, 0);
    std::vector<double> next(k * width);
    std::vector<std::uint64_t> counts(k);

    // Only a return ends this loop. For rows 0, 1, 10, 11 started at observations 0 and 2, round 1
    // moves the centres from 0 and 10 to 0.5 and 10.5; round 2 moves nothing, giving inertia 1 and
    // iterations 2.
    for (std::uint64_t iteration = 1;; ++iteration) {
        if (stopped()) return kmeans_failure(KMeansKind::Cancelled);
        // With one cluster the labels keep their initial 0, and cancellation is polled once per
        // round instead of per row.
        if (k > 1) {
            for (std::size_t i = 0; i < rows; ++i) {
                if (stopped()) return kmeans_failure(KMeansKind::Cancelled);
                const double* row = observations.data() + i * width;
                std::size_t best = 0;
                std::uint64_t best_key = numeric::total_order_key(squared_distance(row, centres.data(), width));
                for (std::size_t j = 1; j < k; ++j) {
                    const std::uint64_t key =
                        numeric::total_order_key(squared_distance(row, centres.data() + j * width, width));
                    // The strict test keeps the lower index on a tie: squared distances 4, 1, 1
                    // choose cluster 1.
                    if (key < best_key) {
                        best = j;
                        best_key = key;
                    }
                }
                labels[i] = best;
            }
        }
        // After the first round this buffer holds older centres because of the swap, so it must be
        // cleared before summing.
        std::fill(next.begin(), next.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t label = static_cast<std::size_t>(labels[i]);
            counts[label] += 1;
            const double* row = observations.data() + i * width;
            double* centre = next.data() + label * width;
            for (std::size_t f = 0; f < width; ++f) centre[f] += row[f];
        }
        for (std::size_t j = 0; j < k; ++j) {
            // Must come before the division, which would otherwise be 0/0 and put NaN in the
            // centre.
            if (counts[j] == 0) return kmeans_failure(KMeansKind::EmptyCluster, j);
            const double count = static_cast<double>(counts[j]);
            for (std::size_t f = 0; f < width; ++f) next[j * width + f] /= count;
        }
        // The largest move counts, not the total: moves of 0.3 and 0.4 give 0.16. The tolerance is
        // squared as well, so 1e-12 allows a move of 1e-6.
        double shift = 0.0;
        for (std::size_t j = 0; j < k; ++j) {
            const double moved = squared_distance(centres.data() + j * width, next.data() + j * width, width);
            if (moved > shift) shift = moved;
        }
        // Swapping before the test makes the returned centres the means of the returned labels.
        // Those labels were chosen against the previous centres, so under a loose tolerance a row
        // may lie nearer to another returned centre.
        centres.swap(next);
        if (shift <= options.tolerance_squared) {
            double inertia = 0.0;
            for (std::size_t i = 0; i < rows; ++i) {
                inertia += squared_distance(observations.data() + i * width,
                                            centres.data() + static_cast<std::size_t>(labels[i]) * width, width);
            }
            return KMeans{std::move(labels), std::move(centres), inertia, iteration};
        }
        // Checked after convergence, so a run that settles on its last allowed round still
        // succeeds.
        if (iteration >= options.maximum_iterations) return kmeans_failure(KMeansKind::NotConverged);
    }
}

}  // namespace korvalin::traj
