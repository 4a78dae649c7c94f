#include "analysis/trajectory/coordination.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "analysis/trajectory/pair_distribution.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/queries/indices.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::analysis {

namespace {

// Runs step(begin, end) over [0, n) in one part per task (parts of
// `chunk` or more), on the calling thread and the context's workers; false
// when a step threw.
template <class Step>
bool coordination_chunks(std::size_t n, std::size_t chunk, const core::ExecutionContext& context, const Step& step) {
    core::SharedPool* pool = context.pool().get();
    const std::size_t parts = pool == nullptr ? 1 : std::min({context.workers(), pool->threads(), n / chunk});
    if (parts < 2) {
        step(std::size_t{0}, n);
        return true;
    }
    return spatial::share_with_caller(
        pool, parts, parts, [&](std::size_t c) { step(n / parts * c, c + 1 == parts ? n : n / parts * (c + 1)); });
}

}  // namespace

RadialResult<std::vector<std::uint32_t>> coordination_numbers(
    spatial::Positions positions, const core::AtomSelection& first, const core::AtomSelection& second,
    const CoordinationOptions& options, const spatial::PeriodicBox* periodic, const core::ExecutionContext& context) {
    if (!valid_radial_bounds(options.minimum_distance, options.maximum_distance)) {
        return std::unexpected(RadialError::of(RadialError::Kind::InvalidBounds));
    }
    const float m2 = options.minimum_distance * options.minimum_distance;
    const bool same = spatial::same_selection(first, second);
    const std::size_t atoms = positions.size();
    auto panicked = [] { return std::unexpected(RadialError::from_spatial(spatial::SpatialError::worker_panicked())); };
    spatial::SpatialOptions search;
    search.backend = options.spatial_backend;
    const spatial::PairSearchRequest request{
        positions, periodic, first, second, context, search, options.maximum_distance};
    if (same) {
        // One group on a dense grid: each block counts into its own window of
        // places in the cell list; the windows are summed, then handed to the
        // atoms at those places. No counter is shared. With workers every
        // block's window is alive at the end anyway, and they are summed by
        // ranges of places on the workers; on the calling thread alone each is
        // added as it comes.
        const bool keep = context.workers() >= 2 && context.pool() != nullptr;
        struct Window {
            std::uint64_t lo = 0;
            std::vector<std::uint32_t> count;
        };
        std::vector<Window> windows;
        std::unique_ptr<std::uint32_t[]> by_place;
        std::vector<std::uint32_t> counts;
        bool handed = true;
        auto done = spatial::consume_slot_pairs_within_any_order(
            request,
            [&](std::span<const std::uint32_t> atoms) {
                by_place.reset(new std::uint32_t[atoms.size()]);
                if (!keep) std::fill(by_place.get(), by_place.get() + atoms.size(), std::uint32_t{0});
            },
            [](std::uint64_t lo, std::uint64_t hi) { return Window{lo, std::vector<std::uint32_t>(hi - lo)}; },
            [&](Window& w, std::uint64_t a, std::uint64_t b, float d2) {
                if (m2 > d2) return;
                ++w.count[a - w.lo];
                ++w.count[b - w.lo];
            },
            [&](Window&& w) {
                if (keep) {
                    windows.push_back(std::move(w));
                    return;
                }
                std::uint32_t* out = by_place.get() + w.lo;
                for (std::size_t k = 0; k < w.count.size(); ++k) out[k] += w.count[k];
            },
            [&](std::span<const std::uint32_t> placed, std::span<const std::uint32_t> members,
                std::span<const std::uint32_t> order) {
                // Each place's sum goes straight to its member's row (`order`
                // tells the row). Members with no finite position have no place
                // and count 0; when every member has one, each row is written.
                if (placed.size() == members.size()) {
                    counts.resize(members.size());
                } else {
                    counts.assign(members.size(), 0);
                }
                std::uint32_t* const rows = counts.data();
                const std::size_t listed = std::min(placed.size(), order.size());
                handed = coordination_chunks(listed, 8192, context, [&](std::size_t begin, std::size_t end) {
                    std::uint32_t* sum = by_place.get();
                    if (keep) std::fill(sum + begin, sum + end, std::uint32_t{0});
                    for (const Window& w : windows) {
                        const std::size_t lo = std::max<std::size_t>(begin, w.lo);
                        const std::size_t hi = std::min<std::size_t>(end, w.lo + w.count.size());
                        for (std::size_t k = lo; k < hi; ++k) sum[k] += w.count[k - w.lo];
                    }
                    for (std::size_t k = begin; k < end; ++k) {
                        if (order[k] < members.size()) rows[order[k]] = sum[k];
                    }
                });
            },
            kDescriptorBlocks);
        if (!done) return std::unexpected(RadialError::from_spatial(std::move(done.error())));
        if (!handed) return panicked();
        if (*done) return counts;
    }
    // Every other request counts into one counter per atom, zeroed in parts
    // by the calling thread and the workers, and reads the members' counts
    // from them in parts.
    std::unique_ptr<std::uint32_t[]> counter(new std::uint32_t[atoms]);
    auto gather = [&](std::span<const std::uint32_t> members, std::vector<std::uint32_t>& counts) {
        counts.resize(members.size());
        return coordination_chunks(members.size(), 8192, context, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) counts[k] = counter[members[k]];
        });
    };
    if (!coordination_chunks(atoms, 32768, context, [&](std::size_t begin, std::size_t end) {
            std::fill(counter.get() + begin, counter.get() + end, std::uint32_t{0});
        })) {
        return panicked();
    }
    // With two workers or more the engine may fold blocks on several threads
    // at once into the one list of counters; the sums do not depend on the
    // order of the increments.
    const bool shared = context.workers() >= 2;
    auto count = [&](std::uint32_t atom) {
        if (shared) {
            std::atomic_ref<std::uint32_t>(counter[atom]).fetch_add(1, std::memory_order_relaxed);
        } else {
            ++counter[atom];
        }
    };
    struct Nothing {};
    auto visited = spatial::consume_pairs_within_any_order(
        request, [] { return Nothing{}; },
        [&](Nothing&, std::uint32_t i, std::uint32_t j, float d2) {
            if (m2 > d2) return;
            if (same) {
                count(i);
                count(j);
                return;
            }
            if (first.contains(i) && second.contains(j)) count(i);
            if (first.contains(j) && second.contains(i)) count(j);
        },
        [](Nothing&&) {}, kDescriptorBlocks);
    if (!visited) return std::unexpected(RadialError::from_spatial(std::move(visited.error())));
    // Every index of `first` was checked against the positions by the search.
    const std::vector<std::uint32_t> members = first.to_vector();
    std::vector<std::uint32_t> counts;
    if (!gather(members, counts)) return panicked();
    return counts;
}

}  // namespace korvalin::analysis
