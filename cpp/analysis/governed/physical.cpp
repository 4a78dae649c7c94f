/*
 * Turns the physical kernels' own failures into text and diagnostics, and derives the periodic box
 * for a distance cutoff. periodic_box_within gives an empty optional, a box or a PhysicalFailure,
 * and the periodic_within template wraps that failure in the error type of the calling analysis.
 * Messages and diagnostics both take their words from physical_failure_text, so the two agree.
 */
#include "analysis/governed/physical.hpp"

#include <cmath>
#include <string>

#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"

namespace korvalin::analysis::governed {

namespace {

// The string is static because callers get a view of it: a local string would be gone before the
// view is read.
std::string_view unknown_elements_text() {
    static const std::string text =
        "analysed atoms have an unknown element, so they have no radius; " + std::string(core::kInferElementsRemedy);
    return text;
}

}  // namespace

std::string_view physical_failure_text(PhysicalFailure failure) noexcept {
    switch (failure) {
        case PhysicalFailure::MissingUnitCell: return "periodic analysis requires a unit cell";
        case PhysicalFailure::AllImagePeriodicity:
            return "this kernel supports minimum-image periodicity, not all-image periodicity";
        case PhysicalFailure::SideInputTooShort: return "atom-aligned side input is shorter than the source topology";
        case PhysicalFailure::UnknownElements: return unknown_elements_text();
    }
    return {};
}

core::Diagnostic physical_failure_diagnostic(PhysicalFailure failure) {
    if (failure == PhysicalFailure::UnknownElements) {
        return core::Diagnostic(core::Code::error(4003))
            .with_message(physical_failure_text(failure))
            .with_context("required", "atom elements");
    }
    // 5004 stands for MissingUnitCell, which has no line of its own below.
    std::uint16_t code = 5004;
    if (failure == PhysicalFailure::AllImagePeriodicity) code = 6103;
    if (failure == PhysicalFailure::SideInputTooShort) code = 5102;
    return core::Diagnostic(core::Code::error(code)).with_message(physical_failure_text(failure));
}

std::expected<std::optional<spatial::PeriodicBox>, PhysicalFailure> periodic_box_within(
    const core::Structure& structure, core::contract::PeriodicPolicy periodic, float cutoff) {
    using core::contract::PeriodicPolicy;
    if (periodic == PeriodicPolicy::None) return std::optional<spatial::PeriodicBox>();
    // The placeholder cell of a structure without a lattice is no cell: a
    // 1 angstrom box would fold every distance silently.
    auto box = periodic_box_of(structure, true, false);
    if (!box || !*box) return std::unexpected(PhysicalFailure::MissingUnitCell);
    if (periodic == PeriodicPolicy::Pbc) {
        const auto& inverse = (*box)->inverse();
        const double reach = 2.0 * static_cast<double>(cutoff);
        for (std::size_t r = 0; r < 3; ++r) {
            const double* row = &inverse[3 * r];
            const double length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            const double span = reach * length;
            // A cubic cell with a 30 angstrom edge has rows of length 1/30: a cutoff of 12 gives
            // 24/30 = 0.8 and passes, one of 16 gives 32/30 and is refused. The test is written as
            // a negation so that a NaN span is refused too.
            if (!(span <= 1.0)) return std::unexpected(PhysicalFailure::AllImagePeriodicity);
        }
    }
    return std::move(*box);
}

}  // namespace korvalin::analysis::governed
