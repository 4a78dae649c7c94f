/*
 * Takes the perceived aromatic rings, fits a plane to each and reports those that deviate from it
 * by more than the limit. The first failure ends the run without partial results: a bad limit
 * before the ring search, then a ring atom without a finite position, then a solver error, whether
 * it came from the search or from the fit made here.
 */
#include "validate/geometry/aromatic_planarity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/interaction/aromatic_rings.hpp"
#include "analysis/interaction/atom_facts.hpp"
#include "geom/moments/planar.hpp"
#include "spatial/model/finite.hpp"

namespace korvalin::validate {

std::string PlanarityError::message() const {
    if (kind_ == Kind::InvalidTolerance) return "planarity tolerance must be finite and non-negative";
    if (kind_ == Kind::Position) return position_.message();
    return "aromatic ring plane fitting failed: " + std::string(geom::variant_name(eigen_));
}

core::Diagnostic PlanarityError::to_diagnostic() const {
    if (kind_ == Kind::Position) return position_.to_diagnostic();
    // The solver error means something only for PlaneFit, so the other two kinds have to be told
    // apart before it is read.
    const core::Code code = kind_ == Kind::InvalidTolerance ? core::Code::error(5101) : geom::code(eigen_);
    return core::Diagnostic(code).with_message(message());
}

std::expected<std::vector<PlanarityFlag>, PlanarityError> nonplanar_aromatic_rings(const core::Structure& structure,
                                                                                   const PlanarityOptions& options) {
    const double limit = options.maximum_deviation;
    if (!std::isfinite(limit) || limit < 0.0) return std::unexpected(PlanarityError::invalid_tolerance());
    std::optional<std::uint32_t> unplaced;
    auto rings = analysis::aromatic_rings(structure, options.plane_fit_relative_tolerance,
                                          options.plane_fit_maximum_sweeps, &unplaced);
    // This is tested before `rings`, so a missing position is reported as such even if the search
    // also returned a solver error.
    if (unplaced)
        return std::unexpected(PlanarityError::unplaced(spatial::unplaced_atom(structure.positions(), *unplaced)));
    if (!rings) return std::unexpected(PlanarityError::plane_fit(rings.error()));

    geom::EigenOptions eigen;
    eigen.relative_tolerance = options.plane_fit_relative_tolerance;
    // The option has 64 bits and the solver's field 32. Clamping keeps a huge sweep count huge,
    // where a bare cast would wrap 2^32 to 0.
    eigen.maximum_sweeps = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options.plane_fit_maximum_sweeps, std::numeric_limits<std::uint32_t>::max()));
    const analysis::AtomFacts facts(structure);
    std::vector<PlanarityFlag> flags;
    std::vector<geom::Position> points;
    for (const analysis::AromaticRing& ring : *rings) {
        // The ring finder has refused any ring atom without a finite position.
        points.clear();
        for (const std::uint32_t atom : ring.atoms) points.push_back(*facts.position(atom));
        auto deviation = geom::plane_deviation_with_options(points, eigen);
        if (!deviation) return std::unexpected(PlanarityError::plane_fit(deviation.error()));
        // The outer level holds a solver failure, the inner one the absence of a deviation. A ring
        // without a deviation is passed over, neither flagged nor treated as an error.
        if (!*deviation) continue;
        if (**deviation > limit) flags.push_back(PlanarityFlag{**deviation, ring.residue, ring.atoms.front()});
    }
    std::stable_sort(flags.begin(), flags.end(), [](const PlanarityFlag& a, const PlanarityFlag& b) {
        return a.residue != b.residue ? a.residue < b.residue : a.first_atom < b.first_atom;
    });
    return flags;
}

}  // namespace korvalin::validate
