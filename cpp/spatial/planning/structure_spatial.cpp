// The spatial context of a structure: construction and the index cache.

#include "spatial/planning/structure_spatial.hpp"

#include <atomic>
#include <bit>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>

#include "core/structure/structure_data.hpp"

namespace korvalin::spatial {

namespace {

// Multiplying by an odd constant and folding the high bits down are both reversible, so for a
// given h two different words never give the same result. The final shift lets the high bits
// influence the low ones.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) noexcept {
    h ^= word;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

// A seed of its own for each context: the process's random seed, drawn once
// (a draw from the random device costs microseconds, more than many whole
// queries), mixed with a count of the contexts made.
std::uint64_t random_seed() {
    // Initialised once even when several threads make their first context together; two draws are
    // combined, the first shifted into the upper half.
    static const std::uint64_t process_seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> contexts{0};
    // Relaxed order is enough because only the distinctness of the numbers matters; no other data
    // is published through the counter.
    return mix(process_seed, contexts.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

// The lock guards the map only. The indices it points to are const and held by shared_ptr, so a
// caller can go on using one after the lock is released.
struct StructureSpatial::Cache {
    // Keyed with a seed drawn when the context is made; fed the backend, the
    // radius bits, the number of atoms and the atoms, in that order.
    struct Hash {
        std::uint64_t seed = 0;
        std::size_t operator()(const IndexKey& key) const noexcept {
            std::uint64_t h = mix(seed, key.backend);
            h = mix(h, key.cutoff_bits);
            // The atom count is mixed in before the atoms, so lists of different length diverge
            // from this step on. Equal hashes are still settled by the full key comparison.
            h = mix(h, key.atoms.size());
            for (const std::uint32_t atom : key.atoms) h = mix(h, atom);
            return static_cast<std::size_t>(h);
        }
    };

    // The seed travels inside the hasher object, so it must be handed to the map at construction;
    // a default hasher would use seed 0.
    explicit Cache(std::uint64_t seed) : map(0, Hash{seed}) {}

    mutable std::shared_mutex mutex;
    std::unordered_map<IndexKey, std::shared_ptr<const CachedIndex>, Hash> map;
};

StructureSpatial::StructureSpatial(const core::Structure& structure, const core::ExecutionContext& context,
                                   SpatialOptions options, std::optional<PeriodicBox> box)
    : structure_(&structure),
      context_(&context),
      options_(options),
      box_(std::move(box)),
      cache_(std::make_unique<Cache>(random_seed())) {}

// Move constructor and destructor are defined here because unique_ptr needs the complete Cache to
// destroy it. A moved-from context has a null cache_, so cached_entries and cached_index must not
// be called on it.
StructureSpatial::StructureSpatial(StructureSpatial&&) noexcept = default;
StructureSpatial::~StructureSpatial() = default;

std::expected<StructureSpatial, core::Diagnostic> StructureSpatial::new_with_options(
    const core::Structure& structure, const core::contract::AnalysisPolicy& policy, const SpatialOptions& options,
    const core::ExecutionContext& context) {
    // The options are checked before the cell, so an invalid option is reported even when the cell
    // is absent too.
    if (auto ok = options.validate(); !ok) return std::unexpected(ok.error().into_diagnostic());
    std::optional<PeriodicBox> box;
    // Under None the box stays empty and periodic_box() returns null, which the operators take as
    // open boundaries.
    if (policy.periodic != core::contract::PeriodicPolicy::None) {
        const auto& cell = structure->cell;
        if (!cell) return std::unexpected(core::Diagnostic(core::Code::error(5004)));
        auto made = PeriodicBox::from_cell(cell->a, cell->b, cell->c, cell->alpha, cell->beta, cell->gamma);
        if (!made) return std::unexpected(made.error().into_diagnostic());
        box = *made;
    }
    return StructureSpatial(structure, context, options, std::move(box));
}

std::size_t StructureSpatial::cached_entries() const {
    std::shared_lock lock(cache_->mutex);
    return cache_->map.size();
}

// Looks up under a shared lock, builds without a lock, then looks up again under an exclusive lock
// before storing. The backend and radius arguments must agree with the key, since they decide what
// is built while the key alone decides what later calls find.
std::expected<std::shared_ptr<const CachedIndex>, core::Diagnostic> StructureSpatial::cached_index(IndexKey key,
                                                                                                   std::uint8_t backend,
                                                                                                   float radius) const {
    {
        std::shared_lock lock(cache_->mutex);
        // Skipping the search on an empty map saves hashing the whole atom list.
        if (!cache_->map.empty()) {
            if (auto hit = cache_->map.find(key); hit != cache_->map.end()) return hit->second;
        }
    }
    // Built without the lock, so look-ups of other keys go on meanwhile.
    const Positions positions = structure_->positions();
    std::shared_ptr<const CachedIndex> fresh;
    if (backend == static_cast<std::uint8_t>(SpatialBackend::CellList)) {
        auto list =
            CellList::build_with_options(positions, key.atoms, periodic_box(), radius,
                                         options_.cell_grid.edge_growth_factor, options_.cell_grid.maximum_cell_count);
        if (!list) return std::unexpected(list.error().into_diagnostic());
        // The in-place index follows the order of the CachedIndex alternatives: 0 is the cell list
        // and 1 the kd-tree.
        fresh = std::make_shared<const CachedIndex>(std::in_place_index<0>, std::move(*list));
    } else {
        auto tree = KdTree::build_parallel(positions, key.atoms, periodic_box(),
                                           options_.kd_periodic.maximum_image_count, nullptr);
        if (!tree) return std::unexpected(tree.error().into_diagnostic());
        fresh = std::make_shared<const CachedIndex>(std::in_place_index<1>, std::move(*tree));
    }
    std::unique_lock lock(cache_->mutex);
    // Another thread may have stored this key during the build. Its index is returned and the
    // fresh one dropped, so that callers share one copy.
    if (auto stored = cache_->map.find(key); stored != cache_->map.end()) return stored->second;
    // The limit is tested after the look-up, so keys already stored are still served when the
    // cache is full. Nothing is evicted.
    if (cache_->map.size() >= kIndexCacheEntries) return fresh;
    // The key is moved only here, after its atoms have served the build and both look-ups; fresh
    // is copied so it can also be returned.
    cache_->map.emplace(std::move(key), fresh);
    return fresh;
}

}  // namespace korvalin::spatial
