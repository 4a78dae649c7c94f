/*
 * Finds atom pairs whose spheres nearly touch and keeps those backed by enough surface points on
 * both sides. A pair search with one wide cutoff feeds a fold that applies each pair's own limit,
 * giving the candidates. Surface points are then generated for these pairs, indexed by (atom,
 * partner), and counted near the segment joining the two atoms. A candidate becomes a contact only
 * when both atoms' points reach the required count, and contacts keep the candidates' order.
 */
#include "analysis/interaction/surface_contacts.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "analysis/interaction/pair_join.hpp"
#include "analysis/interaction/pair_pass.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::analysis {

// Twice the largest radius plus the tolerance is at least any single pair's limit, so one search
// radius serves all pairs. Radii of 1.5 and 1.8 with a tolerance of 0.4 give 4.0. A NaN or
// negative radius never becomes the largest, and an empty list leaves just the tolerance.
float surface_contact_cutoff(std::span<const float> radii, float tolerance) noexcept {
    float largest = 0.0f;
    for (const float r : radii) {
        if (r > largest) largest = r;
    }
    return tolerance + (largest + largest);
}

void SurfaceContactFold::operator()(std::vector<SurfaceContact>& out, std::uint32_t first, std::uint32_t second,
                                    float) const {
    if (first >= positions.size() || second >= positions.size() || first >= radii.size() || second >= radii.size()) {
        return;
    }
    const auto& a = positions[first];
    const auto& b = positions[second];
    const double dx = static_cast<double>(b[0]) - static_cast<double>(a[0]);
    const double dy = static_cast<double>(b[1]) - static_cast<double>(a[1]);
    const double dz = static_cast<double>(b[2]) - static_cast<double>(a[2]);
    const auto distance = static_cast<float>(std::sqrt(dz * dz + (dy * dy + dx * dx)));
    const float limit = (radii[first] + radii[second]) + tolerance;
    // Written so that a NaN limit or distance fails the test and the pair is left out.
    if (limit >= distance) out.push_back({first, second, distance});
}

spatial::SpatialResult<std::vector<SurfaceContact>> surface_contact_pairs(const core::Structure& structure,
                                                                          std::span<const float> radii, float tolerance,
                                                                          spatial::SpatialBackend backend,
                                                                          const core::ExecutionContext& context) {
    const spatial::Positions positions = structure.positions();
    const auto all = core::AtomSelection::all(structure.data().atom_count());
    const spatial::PairRequest request{positions,
                                       nullptr,
                                       all,
                                       all,
                                       context,
                                       pass_detail::options_with(backend),
                                       surface_contact_cutoff(radii, tolerance)};
    // Each pair is folded once, so the order by (first, second) is total.
    return pass_detail::reduce_sorted<SurfaceContact>(request, SurfaceContactFold{positions, radii, tolerance});
}

}  // namespace korvalin::analysis

namespace korvalin::analysis {

// Tells whether at least `required` points lie within a given distance of the segment from p to q,
// stopping at the one that completes the count. The bound is already squared, so no root is taken.
// With no points the answer is false.
bool support(std::span<const surface::contact::ExcludedSurfacePoint> points, const spatial::Position& p,
             const spatial::Position& q, std::uint64_t required, float bound_squared) noexcept {
    const float ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
    const float h = (ux * ux + uy * uy) + uz * uz;
    std::uint64_t counted = 0;
    for (const auto& point : points) {
        const auto& x = point.position;
        float vx = x[0] - p[0], vy = x[1] - p[1], vz = x[2] - p[2];
        // When p and q practically coincide, the division by h is skipped and the distance to p is
        // used.
        if (!(h <= 1.1920929e-07f)) {
            // The projection parameter is clamped to the segment's ends. For p at the origin, q at
            // (4, 0, 0) and a point at (5, 1, 0), t is 20 / 16 = 1.25, cut to 1, so the distance
            // is taken from q and its square is 2.
            float t = ((vx * ux + vy * uy) + vz * uz) / h;
            if (t < 0.0f) t = 0.0f;
            if (t > 1.0f) t = 1.0f;
            vx = x[0] - (p[0] + t * ux);
            vy = x[1] - (p[1] + t * uy);
            vz = x[2] - (p[2] + t * uz);
        }
        const float d2 = (vx * vx + vy * vy) + vz * vz;
        // The counter advances only for points within the bound, because the left operand is
        // tested first.
        if (bound_squared >= d2 && ++counted >= required) return true;
    }
    return false;
}

surface::SasaResult<std::vector<Contact>> surface_contacts(const core::Structure& structure,
                                                           std::span<const float> radii,
                                                           const SurfaceContactOptions& options,
                                                           const core::ExecutionContext& context) {
    using surface::SasaError;
    const std::uint32_t n = structure.data().atom_count();
    if (radii.size() != n) return std::unexpected(SasaError::radius_count(n, radii.size()));
    // Each condition is negated as a whole, so NaN and infinity are refused along with values out
    // of range.
    if (!(std::isfinite(options.tolerance) && options.tolerance >= 0.0f) ||
        !(std::isfinite(options.minimum_area) && options.minimum_area > 0.0f)) {
        return std::unexpected(SasaError::invalid_radius());
    }
    // Positions before radii: an atom without a position is refused as such,
    // not for the NaN or infinite radius that callers may have given it.
    const spatial::Positions positions = structure.positions();
    if (const auto atom = spatial::first_non_finite(positions)) {
        return std::unexpected(SasaError::non_finite_coordinate(*atom));
    }
    auto candidates = surface_contact_pairs(structure, radii, options.tolerance, options.backend, context);
    if (!candidates) return std::unexpected(SasaError::from_spatial(std::move(candidates.error())));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    pairs.reserve(candidates->size());
    for (const SurfaceContact& c : *candidates) pairs.emplace_back(c.first, c.second);
    auto points = surface::contact::surface_points_excluding_pairs(positions, radii, pairs, options.probe,
                                                                   options.surface_density, context);
    if (!points) return std::unexpected(std::move(points.error()));
    // The points come pair by pair, each side's in one run: (atom, partner)
    // to its run.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::size_t, std::size_t>> runs;
    // Each step takes the longest stretch with the same atom and partner and records its start and
    // length, so a side can later be handed out as a span without copying points.
    for (std::size_t k = 0; k < points->size();) {
        const auto& head = (*points)[k];
        std::size_t end = k + 1;
        while (end < points->size() && (*points)[end].atom == head.atom && (*points)[end].partner == head.partner)
            ++end;
        runs.try_emplace({head.atom, head.partner}, k, end - k);
        k = end;
    }
    const float product = std::round(options.surface_density * options.minimum_area);
    // 2^64 as a float. Converting a value this large to a 64-bit integer would be undefined, so it
    // is refused before the cast.
    if (product >= 18446744073709551616.0f) return std::unexpected(SasaError::invalid_density());
    // A density of 10 and a minimum area of 0.25 give 2.5, which rounds to 3 points. A product
    // that rounds to 0 still demands one point, so a side without points can never pass.
    const std::uint64_t required = product >= 1.0f ? static_cast<std::uint64_t>(product) : 1;
    std::vector<Contact> out;
    // Returning only here means a failed point pass or an oversized density product is reported
    // even when there are no candidates.
    if (candidates->empty()) return out;
    // The squared radius of a disc with the minimum area, from area = pi r^2; support compares it
    // with squared distances directly.
    const float bound = options.minimum_area / 3.1415927f;
    const std::span<const surface::contact::ExcludedSurfacePoint> all(*points);
    const auto side = [&](std::uint64_t atom, std::uint64_t partner) {
        const auto it = runs.find({atom, partner});
        // A side that received no points has no run and yields an empty span, which fails the
        // support test.
        if (it == runs.end()) return std::span<const surface::contact::ExcludedSurfacePoint>{};
        return all.subspan(it->second.first, it->second.second);
    };
    for (const SurfaceContact& c : *candidates) {
        const spatial::Position& p = positions[c.first];
        const spatial::Position& q = positions[c.second];
        // The two lookups swap atom and partner to get each atom's own points, while the segment
        // stays the same for both.
        if (support(side(c.first, c.second), p, q, required, bound) &&
            support(side(c.second, c.first), p, q, required, bound)) {
            out.push_back({static_cast<std::uint32_t>(c.first), static_cast<std::uint32_t>(c.second), c.distance});
        }
    }
    return out;
}

}  // namespace korvalin::analysis
