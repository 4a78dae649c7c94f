#pragma once
// The distance link between two plan levels: the points of the earlier
// site per earlier candidate, and the later site's points in a cell grid
// whose edge just exceeds the largest admitted distance, so that the
// partners of a point lie in its 27 surrounding cells.

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/structure/structure.hpp"
#include "fx/mapping/candidates.hpp"
#include "fx/stream/cells.hpp"

namespace korvalin::fx {

// The distance test of one constraint: admitted when tolerance >=
// |d - target|, or when the range is present and lo <= d <= hi. NaN never
// passes.
struct AdmittedDistance {
    std::optional<std::pair<double, double>> range;
    double target = 0.0;
    double tolerance = 0.0;

    bool admits(double distance) const noexcept {
        if (tolerance >= std::abs(distance - target)) return true;
        return range && range->first <= distance && distance <= range->second;
    }
};

// The cell edge for an admitted distance: just above its reach (target +
// tolerance, or a larger hi); +inf for an unbounded reach; at least 1e-6.
double cell_size_for(const AdmittedDistance& admitted) noexcept;

// The positioned alternatives of a site in one candidate, in stored order.
// A position with a non-finite coordinate comes out with its other
// coordinates NaN, so no distance from it passes a test.
std::vector<SitePoint> site_points(const core::Structure& structure, const SiteAtoms& site_atoms, const AtomSite& site);

struct Link {
    AdmittedDistance admitted;
    std::vector<std::vector<SitePoint>> earlier_points;  // per earlier candidate
    Grid grid;                                           // the later site's points
    std::size_t earlier_level = 0;

    // The later candidates with a point at an admitted distance from a point
    // of earlier candidate `chosen`; ascending, no duplicates.
    std::vector<std::uint32_t> admitted_for(std::uint32_t chosen) const;
};

}  // namespace korvalin::fx
