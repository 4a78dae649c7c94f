/*
 * Tests points on each atom's expanded sphere against its neighbours and reports what stays
 * exposed, as areas or as points. The area path checks its input, indexes all atoms in one cell
 * list and goes to slabs if that list exceeds the memory budget. The two point paths build a
 * Neighbourhood first, then share one block-wise collector and one burial test; they differ in how
 * many directions an atom gets.
 */
#include "surface/exposure/accessible_area.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "surface/exposure/candidates.hpp"
#include "surface/exposure/neighbourhood.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/sampling_plan.hpp"

namespace korvalin::surface {

SasaResult<std::vector<double>> shrake_rupley(spatial::Positions positions, std::span<const float> radii,
                                              std::uint16_t points, float probe,
                                              const core::ExecutionContext& context) {
    // Creating the sampler before comparing lengths fixes which error wins: a bad radius is
    // reported even when the radius count is wrong too.
    auto sampler = SasaSampler::create(radii, points, context, probe);
    if (!sampler) return std::unexpected(sampler.error());
    if (radii.size() != positions.size()) {
        return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
    }
    if (context.is_cancelled()) return std::unexpected(SasaError::from_spatial(spatial::SpatialError::cancelled()));
    if (auto ok = detail::check_positions(positions); !ok) return std::unexpected(ok.error());
    const std::size_t n = positions.size();
    // Empty input returns only after the checks above, so an invalid probe is still an error with
    // no atoms.
    if (n == 0) return std::vector<double>{};

    // The cell list takes indices, so every atom is listed in input order. The narrowing is exact
    // because the sampler has already refused 2^32 atoms or more.
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // The null box makes the search non-periodic; 2.0f is the edge growth factor and 1'000'000 the
    // largest cell count.
    auto cells = spatial::CellList::build_in(positions, order, nullptr, sampler->cutoff(), 2.0f, 1'000'000, context);
    if (cells) return sampler->visit(positions, *cells);
    // Only a memory failure is worth a second attempt in smaller pieces; cancellation and other
    // build errors go straight back to the caller.
    if (cells.error().kind == spatial::SpatialError::Kind::MemoryBudgetExceeded) {
        return sampler->sample_slabs(positions, cells.error());
    }
    return std::unexpected(SasaError::from_spatial(cells.error()));
}

SasaResult<std::uint16_t> density_point_count(float density, double R) {
    // With density 1 and R = 3 the area is about 113.1, so 114 points are wanted.
    const double wanted = std::ceil(static_cast<double>(density) * ((R * kFourPi) * R));
    if (wanted > 65535.0) {
        // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such counts are
        // reported as UINT64_MAX.
        return std::unexpected(SasaError::grid_too_large(
            wanted >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<std::uint64_t>(wanted)));
    }
    // A positive product is already at least 1 after ceil; the maximum covers a zero radius.
    return static_cast<std::uint16_t>(std::max(wanted, 1.0));
}

namespace {

// The exposed points of one atom on the given directions.
void exposed_points(const Neighbourhood& hood, std::size_t atom, std::span<const Direction> directions,
                    std::vector<SurfacePoint>& out) {
    const double R = hood.expanded(atom);
    // The negated test also skips a NaN radius, which `R <= 0.0` would let through.
    if (!(R > 0.0)) return;
    const auto& c = hood.position(atom);
    const double cx = c[0], cy = c[1], cz = c[2];
    const auto near = hood.neighbours(atom);
    for (const Direction& u : directions) {
        const double px = R * u[0] + cx, py = R * u[1] + cy, pz = R * u[2] + cz;
        bool buried = false;
        for (const std::uint32_t k : near) {
            const auto& q = hood.position(k);
            const double dx = px - q[0], dy = py - q[1], dz = pz - q[2];
            // The strict comparison keeps touching points. With R = 3 for both atoms and the
            // neighbour 6 away along x, the point at x = 3 gives 9 < 9 and stays; with the
            // neighbour 5 away it gives 4 < 9 and is buried.
            if ((dx * dx + dy * dy) + dz * dz < hood.expanded_squared(k)) {
                buried = true;
                break;
            }
        }
        if (!buried) {
            // Coordinates are narrowed to float only here, after the burial test has run in
            // double.
            out.push_back(SurfacePoint{{static_cast<float>(px), static_cast<float>(py), static_cast<float>(pz)},
                                       {static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])},
                                       atom});
        }
    }
}

// Runs the atoms through the block runner, each atom's points on the
// directions `directions_of(atom)` gives, charging `samples` points of 32
// bytes per atom of a block.
template <class DirectionsOf>
SasaResult<std::vector<SurfacePoint>> collect_points(const Neighbourhood& hood, std::uint64_t samples,
                                                     const core::ExecutionContext& context,
                                                     DirectionsOf&& directions_of) {
    // The charge assumes that every direction yields a point: 100 samples cost 512 * 100 * 32 =
    // 1,638,400 bytes per block.
    return try_mapped_blocks(hood.size(), samples * 32, context,
                             [&](std::size_t begin, std::size_t end) -> SasaResult<std::vector<SurfacePoint>> {
                                 std::vector<SurfacePoint> points;
                                 for (std::size_t atom = begin; atom < end; ++atom) {
                                     exposed_points(hood, atom, directions_of(atom), points);
                                 }
                                 return points;
                             });
}

}  // namespace

SasaResult<std::vector<SurfacePoint>> surface_points(spatial::Positions positions, std::span<const float> radii,
                                                     std::uint16_t samples, float probe,
                                                     const core::ExecutionContext& context) {
    if (samples == 0) return std::unexpected(SasaError::no_test_points());
    auto hood = Neighbourhood::build(positions, radii, context, probe);
    if (!hood) return std::unexpected(hood.error());
    // A successful build may still hold no neighbourhood; the result is then an empty list, not an
    // error.
    if (!*hood) return std::vector<SurfacePoint>{};
    const std::vector<Direction> directions = fibonacci_sphere(samples);
    // Every atom reads the same directions through a span, so the local vector must outlive the
    // blocks, as it does here.
    return collect_points(**hood, samples, context,
                          [&](std::size_t) { return std::span<const Direction>(directions); });
}

SasaResult<std::vector<SurfacePoint>> surface_points_at_density(spatial::Positions positions,
                                                                std::span<const float> radii,
                                                                const core::ExecutionContext& context, float probe,
                                                                float density) {
    auto hood = Neighbourhood::at_density(positions, radii, context, probe, density);
    if (!hood) return std::unexpected(hood.error());
    if (!*hood) return std::vector<SurfacePoint>{};
    const Neighbourhood& h = **hood;
    // Zero marks an atom without a sphere; it cannot clash with a real count, which is at least 1.
    std::vector<std::uint16_t> counts(h.size(), 0);
    // Keyed by point count, so atoms wanting equal counts share one sphere. It is filled
    // completely before the blocks start.
    std::map<std::uint16_t, std::vector<Direction>> spheres;
    std::uint64_t largest = 1;
    for (std::size_t i = 0; i < h.size(); ++i) {
        const double R = h.expanded(i);
        if (!(R > 0.0)) continue;
        auto count = density_point_count(density, R);
        if (!count) return std::unexpected(count.error());
        counts[i] = *count;
        // Blocks are charged by the largest count because any block may hold that atom.
        largest = std::max<std::uint64_t>(largest, *count);
        if (!spheres.contains(*count)) spheres.emplace(*count, fibonacci_sphere(*count));
    }
    // Workers only look up entries here, so the map needs no lock; inserting from this callback
    // would break that.
    return collect_points(h, largest, context, [&](std::size_t atom) -> std::span<const Direction> {
        if (counts[atom] == 0) return {};
        return spheres.find(counts[atom])->second;
    });
}

}  // namespace korvalin::surface
