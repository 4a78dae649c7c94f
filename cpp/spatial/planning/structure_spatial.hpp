#pragma once
// The spatial context of one structure for one atom-selection query
// evaluation: the structure and execution context it borrows, its own copy
// of the spatial options, the periodic box when the analysis policy asks for
// periodic boundaries, and a cache of the spatial indices its geometric
// operators build, so that the predicates of one query over the same
// reference atoms share one index. It is the language's SpatialResolver.
//
// Shared by reference between the threads of one evaluation. The cache has
// one reader-writer lock; indices are built outside it, the first index
// stored under a key wins, and at most 64 are kept (a further key is built
// for each use and dropped). Cached indices are not charged to the memory
// budget and do not read the cancellation token.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/kd/kd_tree.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"
#include "spatial/planning/resolver.hpp"

namespace korvalin::spatial {

// The identity of a cached index: its backend (1 cell list, 2 kd-tree), the
// bits of the radius it was built for (0 for a kd-tree, which serves every
// radius) and the ascending atoms it covers.
struct IndexKey {
    std::uint8_t backend = 0;
    std::uint32_t cutoff_bits = 0;
    std::vector<std::uint32_t> atoms;

    friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

// One built index, immutable and shared by reference count.
using CachedIndex = std::variant<CellList, KdTree>;

// The entries the cache keeps at most.
inline constexpr std::size_t kIndexCacheEntries = 64;

// A sphere, or a cylinder along z cut to the band [lower_z, upper_z] of z
// offsets from the centre.
struct RadialShape {
    bool cylinder = false;
    float lower_z = 0.0f;
    float upper_z = 0.0f;

    static RadialShape sphere() noexcept { return {}; }
    static RadialShape band(float lower, float upper) noexcept { return {true, lower, upper}; }
};

class StructureSpatial final : public SpatialResolver {
public:
    // Validates the options (InvalidOption: code 4002 with "spatial_option")
    // and, when the policy's periodic decision is not "none", builds the box
    // from the structure's unit cell (no cell, or a degenerate one: code 5004).
    // The structure and the context must outlive the spatial context.
    static std::expected<StructureSpatial, core::Diagnostic> new_with_options(
        const core::Structure& structure, const core::contract::AnalysisPolicy& policy, const SpatialOptions& options,
        const core::ExecutionContext& context);

    StructureSpatial(StructureSpatial&&) noexcept;
    StructureSpatial& operator=(StructureSpatial&&) noexcept = delete;
    ~StructureSpatial() override;

    const SpatialOptions& options() const noexcept { return options_; }
    const PeriodicBox* periodic_box() const noexcept { return box_ ? &*box_ : nullptr; }
    std::size_t cached_entries() const;

    // The cached index of the key, or a new one built over the key's atoms
    // with the structure's positions and the box: a cell list for backend 1
    // (edge `radius`), else a kd-tree built on the calling thread. A failed
    // build is returned as a diagnostic and caches nothing.
    std::expected<std::shared_ptr<const CachedIndex>, core::Diagnostic> cached_index(IndexKey key, std::uint8_t backend,
                                                                                     float radius) const;

    std::expected<core::AtomSelection, core::Diagnostic> resolve(const GeometricRequest& request) const override;

    // The candidates within `radius` of some reference atom, and those that
    // are reference atoms themselves.
    std::expected<core::AtomSelection, core::Diagnostic> within(const core::AtomSelection& candidates,
                                                                const core::AtomSelection& reference,
                                                                float radius) const;
    // The candidates whose nearest reference atom lies between inner and outer
    // (a reference atom is at distance 0 from itself).
    std::expected<core::AtomSelection, core::Diagnostic> iso_layer(float inner, float outer,
                                                                   const core::AtomSelection& candidates,
                                                                   const core::AtomSelection& reference) const;
    // The candidates whose distance from the centre (radially from the axis
    // for a cylinder) lies between inner and outer, both inclusive.
    std::expected<core::AtomSelection, core::Diagnostic> radial(const core::AtomSelection& candidates,
                                                                const Position& centre, const RadialShape& shape,
                                                                float inner, float outer) const;
    // radial() around the mean of the reference atoms with finite coordinates
    // (code 5003 when there is none or the mean leaves the 32-bit range).
    std::expected<core::AtomSelection, core::Diagnostic> radial_from_target(const core::AtomSelection& candidates,
                                                                            const core::AtomSelection& reference,
                                                                            const RadialShape& shape, float inner,
                                                                            float outer) const;

private:
    struct Cache;

    StructureSpatial(const core::Structure& structure, const core::ExecutionContext& context, SpatialOptions options,
                     std::optional<PeriodicBox> box);

    // Runs the operator's search over pairs within `radius` of a candidate and
    // a reference atom, calling visit(i, j, d2) on this thread.
    template <class Visit>
    std::expected<void, core::Diagnostic> search(const core::AtomSelection& candidates,
                                                 const core::AtomSelection& reference, float radius,
                                                 Visit& visit) const;

    const core::Structure* structure_;
    const core::ExecutionContext* context_;
    SpatialOptions options_;
    std::optional<PeriodicBox> box_;
    std::unique_ptr<Cache> cache_;
};

}  // namespace korvalin::spatial
