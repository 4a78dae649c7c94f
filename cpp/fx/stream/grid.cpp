/*
 * Finds which candidates of one plan level lie at an admitted distance from a chosen earlier
 * candidate. The cell size is made slightly larger than the greatest admitted distance, so
 * Link::admitted_for needs to look only at a point's own cell and its 26 neighbours. Each point
 * found there is still measured, because sharing a neighbourhood doesn't prove the distance.
 */
#include "fx/stream/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/structure/handles.hpp"

namespace korvalin::fx {

double cell_size_for(const AdmittedDistance& admitted) noexcept {
    // A reach of 3.5 gives 3.5000045; the margin absorbs rounding at cell borders. An infinite or
    // NaN reach gives an infinite size, so all points share one cell. A negative reach is raised
    // to 0, which keeps the size positive.
    double reach = admitted.target + admitted.tolerance;
    if (admitted.range && admitted.range->second > reach) reach = admitted.range->second;
    if (!std::isfinite(reach)) return std::numeric_limits<double>::infinity();
    return std::max(std::max(reach, 0.0) * 1.000001 + 0.000001, 0.000001);
}

std::vector<SitePoint> site_points(const core::Structure& structure, const SiteAtoms& site_atoms,
                                   const AtomSite& site) {
    std::vector<SitePoint> out;
    const auto found = site_atoms.find(site);
    if (found == site_atoms.end()) return out;
    for (const core::AtomIndex atom : found->second) {
        // Atoms out of range or without a position are skipped, so the result may be shorter than
        // the site's atom list.
        if (atom.value() >= structure.data().atom_count()) continue;
        const std::optional<core::Vec3f> p = core::AtomRef(structure.data(), atom).position();
        if (!p) continue;
        const double x = (*p)[0];
        const double y = (*p)[1];
        const double z = (*p)[2];
        // A non-finite coordinate turns the two others into NaN.
        out.push_back(
            {atom,
             {static_cast<float>(x + 0.0 * y + 0.0 * z + 0.0), static_cast<float>(y + 0.0 * x + 0.0 * z + 0.0),
              static_cast<float>(z + 0.0 * x + 0.0 * y + 0.0)}});
    }
    return out;
}

std::vector<std::uint32_t> Link::admitted_for(std::uint32_t chosen) const {
    std::vector<std::uint32_t> out;
    if (chosen >= earlier_points.size()) return out;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const SitePoint& s : earlier_points[chosen]) {
        const CellKey k = cell_key(s.position, grid.cell_size);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            // Cell keys saturate at the 64-bit limits, where stepping further would be signed
            // overflow.
            if ((dx > 0 && k[0] == kMax) || (dx < 0 && k[0] == kMin)) continue;
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                if ((dy > 0 && k[1] == kMax) || (dy < 0 && k[1] == kMin)) continue;
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    if ((dz > 0 && k[2] == kMax) || (dz < 0 && k[2] == kMin)) continue;
                    for (const GridPoint& g : grid.cell({k[0] + dx, k[1] + dy, k[2] + dz})) {
                        const double ex = static_cast<double>(g.position[0]) - static_cast<double>(s.position[0]);
                        const double ey = static_cast<double>(g.position[1]) - static_cast<double>(s.position[1]);
                        const double ez = static_cast<double>(g.position[2]) - static_cast<double>(s.position[2]);
                        if (admitted.admits(std::sqrt((ex * ex + ey * ey) + ez * ez))) out.push_back(g.candidate);
                    }
                }
            }
        }
    }
    // A candidate is found once per matching pair of points, so repeats are removed; `unique`
    // needs them adjacent, hence the sort.
    std::ranges::sort(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace korvalin::fx
