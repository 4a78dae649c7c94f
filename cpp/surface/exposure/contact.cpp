/*
 * Tests points spread over one atom's expanded sphere against a partner and the atom's other
 * neighbours, and keeps those that only the partner covers. Both entry points build a
 * neighbourhood, then run sample_excluding twice per pair, once from each side, because the two
 * spheres carry different points. One entry point reduces the points to an area per pair, the
 * other returns them. The direction sets are shared through a cache that lasts for one call.
 */
#include "surface/exposure/contact.hpp"

#include <cmath>
#include <set>

#include "surface/exposure/accessible_area.hpp"

namespace korvalin::surface::contact {

SasaResult<void> sample_excluding(const Neighbourhood& hood, std::size_t i, std::size_t j, SphereCache& cache,
                                  std::vector<ExcludedSurfacePoint>& out, float density) {
    const double R = hood.expanded(i);
    // Written as a negation so that a NaN radius also yields no points.
    if (!(R > 0.0)) return {};
    const double sphere = (kFourPi * R) * R;
    auto count = density_point_count(density, R);
    if (!count) return std::unexpected(count.error());
    const std::uint16_t n = *count;
    auto found = cache.find(n);
    if (found == cache.end()) found = cache.emplace(n, fibonacci_sphere(n)).first;
    // With R = 2 and density 1 the sphere is about 50.27, so n = 51 and each point stands for
    // about 0.986.
    const double weight = sphere / static_cast<double>(n);
    const auto& c = hood.position(i);
    const double cx = c[0], cy = c[1], cz = c[2];
    const auto& q = hood.position(j);
    const double qx = q[0], qy = q[1], qz = q[2];
    const double partner2 = hood.expanded_squared(j);
    const auto near = hood.neighbours(i);
    for (const Direction& u : found->second) {
        const double px = R * u[0] + cx, py = R * u[1] + cy, pz = R * u[2] + cz;
        const double ex = px - qx, ey = py - qy, ez = pz - qz;
        // The partner is tested on its own, so it may be missing from the neighbour list. Its
        // boundary counts as inside, while the strict test below leaves a point on another
        // neighbour's boundary exposed.
        if (!((ex * ex + ey * ey) + ez * ez <= partner2)) continue;
        bool buried = false;
        for (const std::uint32_t k : near) {
            // Without this skip the partner itself would bury nearly every point that just passed.
            if (k == j) continue;
            const auto& o = hood.position(k);
            const double dx = px - o[0], dy = py - o[1], dz = pz - o[2];
            if ((dx * dx + dy * dy) + dz * dz < hood.expanded_squared(k)) {
                buried = true;
                break;
            }
        }
        if (buried) continue;
        out.push_back(ExcludedSurfacePoint{
            i, j, weight, {static_cast<float>(px), static_cast<float>(py), static_cast<float>(pz)}});
    }
    return {};
}

SasaResult<std::vector<AtomContactArea>> atom_contact_areas(spatial::Positions positions, std::span<const float> radii,
                                                            const core::ExecutionContext& context, float probe,
                                                            float density) {
    auto hood = Neighbourhood::at_density(positions, radii, context, probe, density);
    if (!hood) return std::unexpected(hood.error());
    if (!*hood) return std::vector<AtomContactArea>{};
    const Neighbourhood& h = **hood;
    // The ordered set fixes the output order whatever order the neighbour lists have.
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::size_t i = 0; i < h.size(); ++i) {
        for (const std::uint32_t j : h.neighbours(i)) {
            if (i < j) pairs.emplace(static_cast<std::uint32_t>(i), j);
        }
    }
    SphereCache cache;
    std::vector<ExcludedSurfacePoint> points;
    std::vector<AtomContactArea> out;
    out.reserve(pairs.size());
    for (const auto& [i, j] : pairs) {
        // The buffer is reused, so points left from the previous pair would be added to this sum.
        points.clear();
        if (auto ok = sample_excluding(h, i, j, cache, points, density); !ok) return std::unexpected(ok.error());
        if (auto ok = sample_excluding(h, j, i, cache, points, density); !ok) return std::unexpected(ok.error());
        // Negative zero leaves any first addend unchanged, and it survives the halving when there
        // are no points.
        double sum = -0.0;
        for (const auto& point : points) sum += point.area;
        // One-sided areas of 12 and 10 give 11.
        out.push_back(AtomContactArea{i, j, 0.5 * sum});
    }
    return out;
}

SasaResult<std::vector<ExcludedSurfacePoint>> surface_points_excluding_pairs(
    spatial::Positions positions, std::span<const float> radii,
    std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs, float probe, float density,
    const core::ExecutionContext& context) {
    auto hood = Neighbourhood::at_density(positions, radii, context, probe, density);
    if (!hood) return std::unexpected(hood.error());
    if (!*hood) return std::vector<ExcludedSurfacePoint>{};
    const Neighbourhood& h = **hood;
    SphereCache cache;
    std::vector<ExcludedSurfacePoint> out;
    for (const auto& [a, b] : pairs) {
        // The indices are checked at 64 bits, before they reach the neighbourhood. A pair listed
        // twice, or also as (b, a), gives its points again.
        if (a == b || a >= h.size() || b >= h.size()) continue;
        if (auto ok = sample_excluding(h, a, b, cache, out, density); !ok) return std::unexpected(ok.error());
        if (auto ok = sample_excluding(h, b, a, cache, out, density); !ok) return std::unexpected(ok.error());
    }
    return out;
}

}  // namespace korvalin::surface::contact
