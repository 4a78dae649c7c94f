// Agglomerative clustering with single, complete or average linkage over a
// heap of merge candidates with lazy deletion of stale ones.

#include <algorithm>
#include <iterator>
#include <queue>
#include <tuple>

#include "traj/ensembles/clustering.hpp"
#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;

// One entry of the merge queue: the linkage distance of two cluster slots
// (left < right) and their versions when it was made.
struct MergeCandidate {
    double distance = 0.0;
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::uint64_t left_version = 0;
    std::uint64_t right_version = 0;
};

// The heap order: the least candidate (distance under the IEEE total order,
// then left, right, left version, right version) on top.
struct LaterCandidate {
    bool operator()(const MergeCandidate& a, const MergeCandidate& b) const noexcept {
        const auto key = [](const MergeCandidate& c) {
            return std::tuple(numeric::total_order_key(c.distance), c.left, c.right, c.left_version, c.right_version);
        };
        // std::priority_queue keeps its greatest element on top, so the reversed comparison brings
        // up the least key.
        return key(a) > key(b);
    }
};

}  // namespace

// Each cluster lives in the slot of one of its items, and a merge folds the right slot into the
// left. The packed distances hold the current linkage between active slots, updated from the two
// merged rows alone. Outdated heap entries stay queued until they surface and are skipped.
std::expected<Clustering, EnsembleGeometryError> agglomerative_clustering(std::span<const double> distances,
                                                                          std::uint64_t n, std::uint64_t k,
                                                                          Linkage linkage,
                                                                          const core::CancellationToken* cancellation) {
    if (auto valid = validate_distance_matrix(distances, n); !valid) return std::unexpected(valid.error());
    if (k == 0 || k > n) return geometry_error(Kind::ClusterCount, k, n);
    const std::size_t order = static_cast<std::size_t>(n);
    std::vector<std::vector<std::uint64_t>> members(order);
    for (std::size_t i = 0; i < order; ++i) members[i] = {i};
    // A single item also ends here, since k can then only be 1; the code below has at least two
    // slots.
    if (k == n) return make_clustering(distances, n, std::move(members));

    PairDistances pairs;
    pairs.row_offsets.resize(order);
    const std::size_t pair_count = order * (order - 1) / 2;
    pairs.values.reserve(pair_count);
    for (std::size_t a = 0; a < order; ++a) {
        // With 4 items the rows start at 0, 3, 5 and 6, so pair (1, 3) is at 3 + (3 - 1 - 1) = 4
        // of 6 values.
        pairs.row_offsets[a] = pairs.values.size();
        for (std::size_t b = a + 1; b < order; ++b) {
            const double d = distances[a * order + b];
            // Turns -0.0 into 0.0: the total order puts -0.0 first, which would let the sign
            // decide a tie before the slots do.
            pairs.values.push_back(d == 0.0 ? 0.0 : d);
        }
    }
    std::vector<bool> active(order, true);
    // Raised whenever a slot absorbs another, which outdates the queued candidates that name the
    // slot.
    std::vector<std::uint64_t> version(order, 0);
    std::vector<std::uint64_t> size(order, 1);
    std::vector<MergeCandidate> heap;
    heap.reserve(std::max<std::size_t>(4, pair_count));
    for (std::size_t a = 0; a < order; ++a) {
        for (std::size_t b = a + 1; b < order; ++b) heap.push_back({pairs.at(a, b), a, b, 0, 0});
    }
    // Handing over the filled vector builds the heap in linear time, cheaper than pushing the
    // pairs one by one.
    std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, LaterCandidate> queue(LaterCandidate{},
                                                                                           std::move(heap));

    for (std::uint64_t remaining = n; remaining > k; --remaining) {
        if (cancellation != nullptr && cancellation->is_cancelled()) return geometry_error(Kind::Cancelled);
        MergeCandidate next = queue.top();
        queue.pop();
        // Drops candidates that name an absorbed slot or carry an old version. The queue can't run
        // dry: each pair of active slots has one current candidate, and at least two slots are
        // active while remaining > k.
        while (!active[next.left] || !active[next.right] || version[next.left] != next.left_version ||
               version[next.right] != next.right_version) {
            next = queue.top();
            queue.pop();
        }
        const std::uint64_t left = next.left;
        const std::uint64_t right = next.right;
        std::vector<std::uint64_t> merged;
        merged.reserve(members[left].size() + members[right].size());
        // Both lists are ascending, so merging them keeps the order that Clustering::members
        // promises without a sort.
        std::merge(members[left].begin(), members[left].end(), members[right].begin(), members[right].end(),
                   std::back_inserter(merged));
        members[left] = std::move(merged);
        members[right].clear();
        active[right] = false;
        // Both sizes are taken before size[left] grows below; the average needs the weights from
        // before the merge.
        const double left_size = static_cast<double>(size[left]);
        const double right_size = static_cast<double>(size[right]);
        version[left] += 1;
        size[left] += size[right];
        for (std::uint64_t m = 0; m < n; ++m) {
            if (!active[m] || m == left) continue;
            const double d_lm = pairs.at(std::min(left, m), std::max(left, m));
            // The absorbed slot's distances are still stored, and they are needed here one last
            // time.
            const double d_rm = pairs.at(std::min(right, m), std::max(right, m));
            double d = 0.0;
            switch (linkage) {
                case Linkage::Single: d = std::min(d_lm, d_rm); break;
                case Linkage::Complete: d = std::max(d_lm, d_rm); break;
                // Weighted by cluster size, which gives the mean over all item pairs: a left of 2
                // items at 3.0 and a right of 1 item at 6.0 give (6 + 6) / 3 = 4.0.
                case Linkage::Average: d = (d_rm * right_size + d_lm * left_size) / (left_size + right_size); break;
            }
            const std::uint64_t low = std::min(left, m);
            const std::uint64_t high = std::max(left, m);
            pairs.set(low, high, d);
            // Carries left's raised version, so this entry is current while the older one for the
            // same pair is skipped.
            queue.push({pairs.at(low, high), low, high, version[low], version[high]});
        }
    }

    std::vector<std::vector<std::uint64_t>> clusters;
    clusters.reserve(static_cast<std::size_t>(k));
    for (std::size_t slot = 0; slot < order; ++slot) {
        if (active[slot]) clusters.push_back(std::move(members[slot]));
    }
    // Medoids are taken from the caller's matrix, as the packed values now hold linkage distances.
    return make_clustering(distances, n, std::move(clusters));
}

}  // namespace korvalin::traj
