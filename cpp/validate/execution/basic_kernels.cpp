/*
 * Runs one structure check per frame behind a common call operator and packs its findings with a
 * coverage count for the governed executor. Each factory builds a descriptor from its parameters
 * and pairs it with a body holding those same values, so the descriptor states what the body will
 * run with. A body calls its check, hands an error on as the frame's failure, and otherwise
 * attaches coverage: from the frame alone, from the frame with unknown elements taken out, or from
 * counts the check itself reports. Bodies are const and keep nothing between frames.
 */
#include "validate/execution/basic_kernels.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/structure/unknown_elements.hpp"
#include "validate/geometry/multiple_bond_radii.hpp"

namespace korvalin::validate {

namespace {

using governed::AnalysisDescriptor;
using governed::ParameterValue;

// The coverage comes from the frame alone, whatever the check found. An error is moved out
// unchanged, so the frame fails with the check's own error type.
template <class T, class E>
FrameResult<T, E> plain(std::expected<T, E>&& value, const core::Structure& frame) {
    if (!value) return std::unexpected(std::move(value.error()));
    return governed::plain_result(std::move(*value), frame);
}

// A check that reads every atom's element: atoms of unknown element are
// missing from its coverage.
template <class T, class E>
FrameResult<T, E> by_element(std::expected<T, E>&& value, const core::Structure& frame) {
    if (!value) return std::unexpected(std::move(value.error()));
    return governed::element_result(std::move(*value), frame);
}

// Reads the table's identity through `radii`, so the handle must be non-null and must not have
// been moved from yet. The source of the multiple-bond radii is a constant, recorded next to the
// caller's table because both sets of radii are named as inputs of the result.
AnalysisDescriptor covalent_descriptor(std::string_view name, const chem::SharedTable<chem::CovalentRadii>& radii,
                                       float tolerance) {
    return AnalysisDescriptor::named(name)
        .with_parameter("covalent_radii", ParameterValue::text(radii->identity.display()))
        .with_parameter("multiple_bond_radii", ParameterValue::text(std::string(kMultipleBondRadiiSource)))
        .with_parameter("tolerance", governed::float_parameter(tolerance));
}

ParameterValue truth(bool value) { return ParameterValue::text(value ? "true" : "false"); }

}  // namespace

FrameResult<std::vector<ValenceError>, governed::NoKernelFailure> ValenceBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
    // The check returns its findings directly and has no error path, hence NoKernelFailure as the
    // error type.
    return governed::element_result(overvalent_atoms(frame), frame);
}

FrameResult<std::vector<PlanarityFlag>, PlanarityError> PlanarityBody::operator()(const core::Structure& frame,
                                                                                  const core::AnalysisPolicy&,
                                                                                  const core::ExecutionContext&) const {
    return plain(nonplanar_aromatic_rings(frame, options), frame);
}

FrameResult<std::vector<CisPeptide>, core::Diagnostic> CisPeptidesBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
    return plain(cis_peptides(frame, threshold_degrees), frame);
}

// The execution context is passed on to the check here, while the other bodies ignore theirs.
FrameResult<ClashTable, spatial::SpatialError> ClashesBody::operator()(const core::Structure& frame,
                                                                       const core::AnalysisPolicy&,
                                                                       const core::ExecutionContext& context) const {
    return by_element(clashes_with(frame, options, context), frame);
}

FrameResult<std::vector<ChainCompleteness>, CompletenessError> CompletenessBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext&) const {
    auto chains = completeness(frame, policy.identifiers);
    if (!chains) return std::unexpected(std::move(chains.error()));
    // The atoms of chains whose completeness is unknown are missing from the
    // coverage, and make the result partial.
    std::optional<core::Diagnostic> finding = unknown_completeness_finding(*chains);
    // The sum is taken in 64 bits and before `chains` is moved into the result; the finding above
    // is read from it first for the same reason.
    std::uint64_t unknown = 0;
    for (const ChainCompleteness& chain : *chains) unknown += chain.known() ? 0 : chain.atoms;
    governed::FrameKernelResult<std::vector<ChainCompleteness>> result =
        governed::plain_result(std::move(*chains), frame);
    // Capping at the intended count keeps the subtraction below from wrapping around. With 100
    // atoms intended and 30 in unknown chains, used is 70 and missing 30; a sum of 120 would be
    // capped to 100 and leave used at 0.
    const auto missing = static_cast<std::uint32_t>(std::min<std::uint64_t>(unknown, result.coverage.intended));
    result.coverage.used = result.coverage.intended - missing;
    result.coverage.missing = missing;
    // The finding decides the status, not the missing count: without one, the status set by
    // plain_result stands.
    if (finding) {
        result.diagnostics.push_back(std::move(*finding));
        result.status = core::contract::AnalysisStatus::Partial;
    }
    return result;
}

FrameResult<std::vector<BondDeviation>, spatial::SpatialError> BondLengthDeviationsBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
    // A refused tolerance measures nothing: an empty list, not a failure.
    if (!valid_bond_tolerance(tolerance)) return governed::element_result(std::vector<BondDeviation>{}, frame);
    // The radii handle is dereferenced here without a check, so it must hold a table. The
    // tolerance has already passed valid_bond_tolerance.
    return by_element(bond_length_outliers(frame, radii->table, tolerance), frame);
}

// An empty `position` stands for the counter refusal; to_diagnostic() tells the two cases apart in
// the same way.
std::string LigandGeometryKernelError::message() const {
    return position ? position->message() : "ligand bond count exceeds u32 coverage limits";
}

core::Diagnostic LigandGeometryKernelError::to_diagnostic() const {
    if (position) return position->to_diagnostic();
    return core::Diagnostic(core::Code::error(1903)).with_message(message());
}

FrameResult<LigandGeometryReport, LigandGeometryKernelError> LigandGeometryBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
    auto measured = ligand_geometry(frame, radii->table, tolerance);
    if (!measured) return std::unexpected(LigandGeometryKernelError{measured.error()});
    LigandGeometryReport report = std::move(*measured);
    // The counts are copied out first because the report is moved into counted() in the same call
    // that needs them.
    const std::size_t intended = report.intended;
    const std::size_t assessed = report.assessed;
    const std::size_t unknown = report.unknown_element_atoms;
    auto result = counted(std::move(report), intended, assessed);
    // counted() gives none when the counts cannot be expressed as coverage, and the default-made
    // error, with no position, reports that. Otherwise 12 bonds intended and 10 assessed become
    // coverage 12 intended, 10 used, 2 missing.
    if (!result) return std::unexpected(LigandGeometryKernelError{});
    // This adds a diagnostic only; the status stays Complete as counted() set it.
    if (unknown > 0) {
        result->diagnostics.push_back(core::unknown_element_finding(unknown, "left out of the bonds measured"));
    }
    return std::move(*result);
}

std::string AltlocOccupancyKernelError::message() const {
    return occupancy ? occupancy->message() : "alternate occupancy count exceeds u32 coverage limits";
}

core::Diagnostic AltlocOccupancyKernelError::to_diagnostic() const {
    if (occupancy) return occupancy->to_diagnostic();
    return core::Diagnostic(core::Code::error(1903)).with_message(message());
}

FrameResult<AltlocOccupancyReport, AltlocOccupancyKernelError> AltlocOccupancyBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext&) const {
    // The expected sum and the tolerance are handed over unchecked; the check refuses bad values
    // itself, before it looks at any atom.
    auto report = altloc_occupancy_sums(frame, policy.identifiers, expected_sum, tolerance);
    if (!report) return std::unexpected(AltlocOccupancyKernelError{report.error()});
    const std::uint64_t intended = report->intended;
    const std::uint64_t assessed = report->assessed;
    auto result = counted(std::move(*report), intended, assessed);
    if (!result) return std::unexpected(AltlocOccupancyKernelError{});
    return std::move(*result);
}

FrameResult<std::vector<QualityFlag>, governed::NoKernelFailure> QualityFlagsBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
    return governed::plain_result(quality_flags(frame), frame);
}

BondLengthDeviationsKernel bond_length_deviations_kernel(chem::SharedTable<chem::CovalentRadii> radii,
                                                         float tolerance) {
    // The descriptor must be built before the move in the return statement, since it reads the
    // table that `radii` points to.
    AnalysisDescriptor descriptor = covalent_descriptor("bond-length-deviations", radii, tolerance);
    return {std::move(descriptor), BondLengthDeviationsBody{std::move(radii), tolerance}};
}

LigandGeometryKernel ligand_geometry_kernel(chem::SharedTable<chem::CovalentRadii> radii, float tolerance) {
    // As above, the table's identity is read before the handle moves into the body.
    AnalysisDescriptor descriptor = covalent_descriptor("ligand-geometry", radii, tolerance);
    return {std::move(descriptor), LigandGeometryBody{std::move(radii), tolerance}};
}

// Nothing is validated at this point, so a kernel with a negative tolerance can be built; it then
// fails on each frame it is run on.
AltlocOccupancyKernel altloc_occupancy_sums_kernel(double expected_sum, double tolerance) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named("altloc-occupancy-sums")
                                        .with_parameter("expected_sum", ParameterValue::floating(expected_sum))
                                        .with_parameter("tolerance", ParameterValue::floating(tolerance));
    return {std::move(descriptor), AltlocOccupancyBody{expected_sum, tolerance}};
}

QualityFlagsKernel quality_flags_kernel() {
    return {AnalysisDescriptor::named("coordinate-quality-flags"), QualityFlagsBody{}};
}

ValenceKernel valence_kernel() { return {AnalysisDescriptor::named("overvalent-atoms"), ValenceBody{}}; }

// The whole options struct is copied into the body, while the descriptor lists its three settings
// one by one. A setting added to the options needs its own parameter here to show in the
// descriptor.
PlanarityKernel planarity_kernel(const PlanarityOptions& options) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("aromatic-planarity")
            .with_parameter("maximum_deviation", ParameterValue::floating(options.maximum_deviation))
            .with_parameter("plane_fit_relative_tolerance",
                            ParameterValue::floating(options.plane_fit_relative_tolerance))
            .with_parameter("plane_fit_maximum_sweeps", governed::count_parameter(options.plane_fit_maximum_sweeps));
    return {std::move(descriptor), PlanarityBody{options}};
}

CisPeptidesKernel cis_peptides_kernel(double threshold_degrees) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("cis-peptides")
            .with_parameter("threshold_degrees", ParameterValue::floating(threshold_degrees));
    return {std::move(descriptor), CisPeptidesBody{threshold_degrees}};
}

ClashesKernel clashes_with_kernel(ClashOptions options) {
    // The van der Waals table may be absent, in which case the descriptor carries an empty text
    // for it. The identity is copied into a string of its own, and all option values are read
    // before the options move into the body.
    const std::string radii = options.radii.vdw ? options.radii.vdw->identity.display() : std::string();
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("steric-clashes")
            .with_parameter("exclude_one_four", truth(options.exclude_one_four))
            .with_parameter("perceive_bonds", truth(options.perceive_bonds))
            .with_parameter("radii_table", ParameterValue::text(radii))
            .with_parameter("spatial_backend", governed::backend_parameter(options.spatial_backend))
            .with_parameter("tolerance", governed::float_parameter(options.tolerance));
    return {std::move(descriptor), ClashesBody{std::move(options)}};
}

// The choice of chain names is left out of the descriptor because it belongs to the policy given
// at run time, not to the kernel.
CompletenessKernel completeness_kernel() {
    return {AnalysisDescriptor::named("chain-completeness"), CompletenessBody{}};
}

}  // namespace korvalin::validate
