#pragma once
// The pair pass shared by the lDDT tally and the symmetry resolution: every
// unordered pair of table atoms within the widened 32-bit cutoff of the
// inclusion radius, folded into one accumulator per engine window. Private
// to the lDDT sources.

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>

#include "compare/failure.hpp"
#include "compare/scoring/local_distance.hpp"
#include "compare/scoring/residue_lddt.hpp"
#include "core/selection/atom_selection.hpp"
#include "spatial/queries/reduce.hpp"

namespace korvalin::compare::residue_local_distance {

// (dx^2 + dy^2) + dz^2 of two 32-bit positions, in 64-bit floats.
inline double squared_distance(const geom::Position& a, const geom::Position& b) noexcept {
    const double dx = static_cast<double>(a[0]) - static_cast<double>(b[0]);
    const double dy = static_cast<double>(a[1]) - static_cast<double>(b[1]);
    const double dz = static_cast<double>(a[2]) - static_cast<double>(b[2]);
    return (dx * dx + dy * dy) + dz * dz;
}

// The number of tolerances the deviation stays strictly below.
inline std::uint64_t tolerances_met(double deviation, std::span<const double> tolerances) noexcept {
    std::uint64_t met = 0;
    for (const double t : tolerances) met += deviation < t ? 1 : 0;
    return met;
}

template <typename Init, typename Fold>
auto table_pairs(const Table& table, double radius, const core::ExecutionContext& context, const Init& init,
                 const Fold& fold) -> std::expected<std::vector<std::invoke_result_t<const Init&>>, CompareError> {
    const std::optional<float> cutoff = conservative_f32(radius);
    if (!cutoff) return std::unexpected(CompareError::of(CompareError::Kind::InvalidCutoff));
    const auto all = core::AtomSelection::all(static_cast<std::uint32_t>(table.reference.size()));
    spatial::SpatialOptions spatial_options;
    spatial_options.backend = spatial::SpatialBackend::CellList;
    // Comparisons check their own coordinates; an atom the reference lacks
    // takes part in no pair.
    spatial_options.non_finite = spatial::NonFiniteAtoms::Skip;
    const spatial::PairRequest request{table.reference, nullptr, all, all, context, spatial_options, *cutoff};
    auto windows = spatial::reduce_pairs_within_unsorted(
        request, init, [&fold](auto& acc, std::uint32_t i, std::uint32_t j, float) { fold(acc, i, j); });
    if (!windows) return std::unexpected(CompareError::from_spatial(windows.error()));
    return std::move(*windows);
}

}  // namespace korvalin::compare::residue_local_distance
