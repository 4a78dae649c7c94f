/*
 * Turns rejected atom indices, intervals and radii into diagnostics for the geometric operators,
 * and copies a selection's atoms into a vector; the functions are independent of each other and
 * keep no state.
 */
#include "spatial/planning/matching.hpp"

#include "core/util/float_format.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial::matching {

core::Diagnostic atom_out_of_bounds(std::uint32_t atom) {
    return SpatialError::atom_out_of_bounds(atom).into_diagnostic();
}

core::Diagnostic invalid_interval(float inner, float outer) {
    // The bounds appear in the order given, so a reversed interval reads, for example, as 5 to 3.
    return core::Diagnostic(core::Code::error(4002))
        .with_message("distance interval " + core::format_float(inner) + " to " + core::format_float(outer) +
                      " must be finite, non-negative and ordered")
        .with_context("geometry", "invalid radius interval");
}

core::Diagnostic invalid_radius(float radius) {
    return SpatialError::invalid_cutoff().to_diagnostic().with_context("radius", core::format_float(radius));
}

std::vector<std::uint32_t> collect_selection_indices(const core::AtomSelection& selection) {
    return selection.to_vector();
}

}  // namespace korvalin::spatial::matching
