#pragma once
// Which backend a search runs: the caller's choice, or the automatic choice
// from the sizes of the query and target lists. Shared by the ordered pair
// search, the pair count, the pair-visit engine and the geometric operators.

#include <cstdint>
#include <optional>

#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// The automatic choice for q queries and t targets: q x t (NumericRange when
// it overflows 64 bits) within brute_force_pair_limit gives brute force; else
// fewer than kd_target_minimum targets the cell list; else fewer than
// floor(t / kd_query_ratio) queries the kd-tree; else the cell list. With
// equal lists (q = t) it never gives the kd-tree.
SpatialResult<SpatialBackend> choose_by_size(std::uint64_t queries, std::uint64_t targets,
                                             const SpatialOptions& options);

// The backend a search will run, fixed before any index is built.
struct BackendPlan {
    SpatialBackend requested = SpatialBackend::Auto;
    // Never Auto. NeighborList only when it was requested.
    SpatialBackend resolved = SpatialBackend::BruteForce;
    // The neighbour-list skin, present exactly when NeighborList was requested.
    std::optional<float> skin;
    // The cell list was switched to the kd-tree by the crowding test.
    bool crowded = false;

    friend bool operator==(const BackendPlan&, const BackendPlan&) = default;
};

// Resolves options.backend: a named backend is kept (the size product is not
// formed); NeighborList gets its skin (InvalidOption(NeighborSkinCutoffRatio)
// when not finite); Auto follows choose_by_size. The options themselves must
// have been validated.
SpatialResult<BackendPlan> plan_backend(const SpatialOptions& options, float cutoff, std::uint64_t queries,
                                        std::uint64_t targets);

}  // namespace korvalin::spatial
