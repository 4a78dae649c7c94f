// The operators measured from one centre: sphere and cylinder zones and
// layers around the reference centre or a given point.

#include <cmath>
#include <limits>
#include <vector>

#include "spatial/model/distance.hpp"
#include "spatial/planning/matching.hpp"
#include "spatial/planning/structure_spatial.hpp"

namespace korvalin::spatial {

namespace {

// Reports both a reference with no usable atom and a mean that does not fit a float.
core::Diagnostic empty_reference() { return core::Diagnostic(core::Code::error(5003)); }

}  // namespace

std::expected<core::AtomSelection, core::Diagnostic> StructureSpatial::radial(const core::AtomSelection& candidates,
                                                                              const Position& centre,
                                                                              const RadialShape& shape, float inner,
                                                                              float outer) const {
    // The whole condition is negated because a NaN bound fails the comparisons and so is rejected
    // here. Together, outer >= inner and inner >= 0 also rule out a negative outer.
    if (!(outer >= inner && std::isfinite(inner) && inner >= 0.0f && std::isfinite(outer))) {
        return std::unexpected(matching::invalid_interval(inner, outer));
    }
    const float inner2 = inner * inner;
    const float outer2 = outer * outer;
    const Positions positions = structure_->positions();
    const PeriodicBox* box = periodic_box();
    const Vec3d from{centre[0], centre[1], centre[2]};
    std::vector<std::uint32_t> kept;
    kept.reserve(static_cast<std::size_t>(candidates.len()));
    for (const std::uint32_t c : candidates) {
        // An index past the end fails the whole call, whereas an atom with non-finite coordinates
        // is merely left out of the result.
        if (c >= positions.size()) return std::unexpected(matching::atom_out_of_bounds(c));
        const Position& p = positions[c];
        if (!is_finite(p)) continue;
        float dx = 0.0f;
        float dy = 0.0f;
        float dz = 0.0f;
        if (box) {
            // With a box, the displacement comes from the periodic image computed in double and is
            // narrowed afterwards, so the shape tests below run on floats in both branches.
            const Vec3d d = box->image_f64(from, {p[0], p[1], p[2]}).displacement;
            dx = narrow_to_f32(d[0]);
            dy = narrow_to_f32(d[1]);
            dz = narrow_to_f32(d[2]);
        } else {
            dx = p[0] - centre[0];
            dy = p[1] - centre[1];
            dz = p[2] - centre[2];
        }
        // The signed z offset is tested with both ends included: for a band from -2 to 3, an atom
        // at dz = -2 passes and one at dz = -2.5 does not.
        if (shape.cylinder && !(shape.lower_z <= dz && dz <= shape.upper_z)) continue;
        // For a cylinder the z part is left out, which makes this the squared distance from the
        // axis rather than from the centre.
        const float d2 = shape.cylinder ? dx * dx + dy * dy : (dx * dx + dy * dy) + dz * dz;
        // Comparing squares avoids a root: with inner 2 and outer 5, atoms with d2 from 4 to 25
        // are kept.
        if (inner2 <= d2 && d2 <= outer2) kept.push_back(c);
    }
    // The candidates are walked in ascending order and only appended, so the kept atoms are
    // already sorted as from_sorted requires.
    return core::AtomSelection::from_sorted(std::move(kept));
}

std::expected<core::AtomSelection, core::Diagnostic> StructureSpatial::radial_from_target(
    const core::AtomSelection& candidates, const core::AtomSelection& reference, const RadialShape& shape, float inner,
    float outer) const {
    if (reference.is_empty()) return std::unexpected(empty_reference());
    const Positions positions = structure_->positions();
    std::uint32_t count = 0;
    double sum[3] = {0.0, 0.0, 0.0};
    for (const std::uint32_t r : reference) {
        if (r >= positions.size()) return std::unexpected(matching::atom_out_of_bounds(r));
        const Position& p = positions[r];
        if (!is_finite(p)) continue;
        // Only finite atoms are counted, so the divisor matches the number of terms in the sums.
        ++count;
        for (int k = 0; k < 3; ++k) sum[k] += static_cast<double>(p[k]);
    }
    if (count == 0) return std::unexpected(empty_reference());
    Position centre{};
    for (int k = 0; k < 3; ++k) {
        const double mean = sum[k] / static_cast<double>(count);
        // The limit is the largest finite float. Testing before the cast keeps an out-of-range
        // mean from being converted, and the negated form rejects NaN as well.
        if (!(std::fabs(mean) <= 3.4028234663852886e38)) return std::unexpected(empty_reference());
        centre[k] = static_cast<float>(mean);
    }
    return radial(candidates, centre, shape, inner, outer);
}

}  // namespace korvalin::spatial
