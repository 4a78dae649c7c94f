#pragma once
// Contact points and contact areas between overlapping accessible spheres:
// the test points of one atom's sphere that lie inside a partner's expanded
// sphere and inside no other neighbour's, each standing for 4 pi R^2 / n of
// the atom's sphere at n = ceil(density * 4 pi R^2) points. Runs on the
// calling thread (only the neighbourhood's pair search may use the pool).

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/neighbourhood.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface::contact {

// A contact point: on `atom`'s accessible sphere, inside `partner`'s
// expanded sphere; `area` is the share of the atom's sphere it stands for.
struct ExcludedSurfacePoint {
    std::uint64_t atom = 0;
    std::uint64_t partner = 0;
    double area = 0.0;
    std::array<float, 3> position{};

    friend bool operator==(const ExcludedSurfacePoint&, const ExcludedSurfacePoint&) = default;
};

// The contact area of one overlapping pair, first < second.
struct AtomContactArea {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    double area = 0.0;

    friend bool operator==(const AtomContactArea&, const AtomContactArea&) = default;
};

// The direction sets of one call, by point count.
using SphereCache = std::map<std::uint16_t, std::vector<Direction>>;

// Appends the contact points of atom i with partner j: the points of i's
// sphere on or inside j's expanded sphere (j need not overlap i) that no
// other neighbour of i buries. GridTooLarge when i needs more than 65535.
SasaResult<void> sample_excluding(const Neighbourhood& hood, std::size_t i, std::size_t j, SphereCache& cache,
                                  std::vector<ExcludedSurfacePoint>& out, float density);

// Every overlapping pair once, ascending, with the mean of its two one-sided
// contact areas (-0.0 when neither side has a contact point).
SasaResult<std::vector<AtomContactArea>> atom_contact_areas(spatial::Positions positions, std::span<const float> radii,
                                                            const core::ExecutionContext& context, float probe,
                                                            float density);

// The contact points of the listed pairs, in pair order: (a, b) gives a's
// points then b's. Pairs (a, a) and pairs naming an atom beyond the input
// are skipped.
SasaResult<std::vector<ExcludedSurfacePoint>> surface_points_excluding_pairs(
    spatial::Positions positions, std::span<const float> radii,
    std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs, float probe, float density,
    const core::ExecutionContext& context);

}  // namespace korvalin::surface::contact
