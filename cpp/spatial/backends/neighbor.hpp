#pragma once
// The Verlet neighbour list: the candidate pairs within cutoff + skin, found
// once with a cell list, and a copy of the positions at that moment. While no
// atom has moved more than half the skin, every pair now within the cutoff is
// a candidate, so pairs are listed again by testing the candidates only.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

class NeighborList {
public:
    // In order: the cutoff (InvalidCutoff), the skin
    // (InvalidOption(NeighborSkinMinimum)), the grid settings (InvalidOption),
    // cutoff + skin finite (InvalidCutoff); then a cell list over the targets
    // finds the candidates (between the two lists, or within one when the
    // queries equal the targets).
    static SpatialResult<NeighborList> build_with_options(Positions positions, std::span<const std::uint32_t> queries,
                                                          std::span<const std::uint32_t> targets, float cutoff,
                                                          const PeriodicBox* box, std::uint64_t maximum_cell_count,
                                                          float edge_growth_factor, float skin);

    // The candidates within `cutoff` (at most the build cutoff, else
    // InvalidCutoff) at the current positions, in canonical order.
    // SkinExceeded when the list cannot be reused for these positions and box.
    SpatialResult<std::vector<NeighborPair>> pairs(Positions positions, const PeriodicBox* box, float cutoff) const;

    // False when the atom count or the box changed, or some atom moved more
    // than half the skin, or gained or lost finite coordinates. An atom
    // without finite coordinates then and now counts as unmoved.
    bool can_reuse(Positions positions, const PeriodicBox* box) const noexcept;

    std::span<const std::pair<std::uint32_t, std::uint32_t>> candidates() const noexcept { return candidates_; }
    float cutoff() const noexcept { return cutoff_; }
    float skin() const noexcept { return skin_; }

private:
    NeighborList() = default;

    std::vector<Position> reference_positions_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates_;
    std::optional<PeriodicBox> box_;
    float cutoff_ = 0.0f;
    float skin_ = 0.0f;
};

}  // namespace korvalin::spatial
