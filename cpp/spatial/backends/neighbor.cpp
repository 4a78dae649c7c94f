/*
 * Finds candidate pairs out to a distance wider than the cutoff, then answers later requests by
 * measuring just those candidates. The build keeps the candidates together with the positions and
 * box they were found for. Each listing first compares the new positions with that copy through
 * can_reuse and gives an error if they have drifted too far. The later methods are const and never
 * refresh the list, so after such an error the caller needs a new build.
 */
#include "spatial/backends/neighbor.hpp"

#include <algorithm>
#include <cmath>

#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial {

SpatialResult<NeighborList> NeighborList::build_with_options(Positions positions,
                                                             std::span<const std::uint32_t> queries,
                                                             std::span<const std::uint32_t> targets, float cutoff,
                                                             const PeriodicBox* box, std::uint64_t maximum_cell_count,
                                                             float edge_growth_factor, float skin) {
    if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    if (!valid_cutoff(skin)) return std::unexpected(SpatialError::invalid_option(SpatialOption::NeighborSkinMinimum));
    if (maximum_cell_count == 0) {
        return std::unexpected(SpatialError::invalid_option(SpatialOption::CellGridMaximumCellCount));
    }
    if (!(std::isfinite(edge_growth_factor) && edge_growth_factor > 1.0f)) {
        return std::unexpected(SpatialError::invalid_option(SpatialOption::CellGridEdgeGrowthFactor));
    }
    // Two finite terms can still overflow when added: 3e38 + 1e38 is infinity in a float, hence
    // the second test.
    const float reach = cutoff + skin;
    if (!std::isfinite(reach)) return std::unexpected(SpatialError::invalid_cutoff());

    auto cells = CellList::build_with_options(positions, targets, box, reach, edge_growth_factor, maximum_cell_count);
    if (!cells) return std::unexpected(cells.error());
    // The comparison goes element by element, so the same atoms in a different order take the
    // two-list search.
    const bool same = std::ranges::equal(queries, targets);
    auto found = same ? cell::unique::pairs_same_selection_with_order(*cells, targets, true, reach)
                      : cells->pairs(queries, reach);
    if (!found) return std::unexpected(found.error());

    NeighborList list;
    list.candidates_.reserve(found->size());
    // Distances from the search are dropped, as they hold for the build positions only; pairs()
    // measures them afresh.
    for (const NeighborPair& pair : *found) list.candidates_.emplace_back(pair.i, pair.j);
    list.reference_positions_.assign(positions.begin(), positions.end());
    if (box) list.box_ = *box;
    list.cutoff_ = cutoff;
    list.skin_ = skin;
    return list;
}

bool NeighborList::can_reuse(Positions positions, const PeriodicBox* box) const noexcept {
    if (positions.size() != reference_positions_.size()) return false;
    if (box_.has_value() != (box != nullptr)) return false;
    // box_ holds a value here, because the line above has already returned when only one side has
    // a box.
    if (box && !box_->same_as(*box)) return false;
    // Two atoms that each move half the skin close their gap by at most one skin. With cutoff 10
    // and skin 2, a pair 12.5 apart at the build is still at least 10.5 apart while each has moved
    // no more than 1.
    const float half = skin_ * 0.5f;
    const float threshold = half * half;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        // An atom without finite coordinates at the build was never a candidate;
        // while it still has none it cannot pair and has not moved.
        if (!is_finite(reference_positions_[k]) && !is_finite(positions[k])) continue;
        const float moved = box ? box->distance_squared(reference_positions_[k], positions[k])
                                : euclidean_distance_squared(reference_positions_[k], positions[k]);
        // Negated so that a NaN distance refuses reuse; moved > threshold would be false for NaN
        // and let it through.
        if (!(moved <= threshold)) return false;
    }
    return true;
}

SpatialResult<std::vector<NeighborPair>> NeighborList::pairs(Positions positions, const PeriodicBox* box,
                                                             float cutoff) const {
    // A list built for 10 can serve 8 by filtering, but not 11, since the half-skin test vouches
    // for pairs up to the build cutoff only.
    if (!valid_cutoff(cutoff) || cutoff > cutoff_) return std::unexpected(SpatialError::invalid_cutoff());
    if (!can_reuse(positions, box)) return std::unexpected(SpatialError::skin_exceeded());
    const float c2 = cutoff * cutoff;
    std::vector<NeighborPair> out;
    for (const auto& [i, j] : candidates_) {
        if (i >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(i));
        if (j >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(j));
        const float d2 = pair_distance_squared(box, positions[i], positions[j]);
        if (d2 <= c2) out.push_back(NeighborPair{i, j, d2});
    }
    return out;
}

}  // namespace korvalin::spatial
