/*
 * Adapts three structural calculations to the governed kernel interface. Each body runs one
 * calculation on a frame, forwards its error unchanged in kind, and wraps the values with coverage
 * and status. The two factory functions pair a body with a descriptor that records the same
 * arguments, so the recorded parameters and the ones used in the run have to be changed together.
 */
#include "analysis/governed/structural.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace korvalin::analysis::governed {

// The policy is unnamed because nothing in it affects this calculation; the selectors, cutoff and
// backend come from the body's own fields.
std::expected<FrameKernelResult<std::vector<std::uint32_t>>, InterfaceError> ChainInterfaceBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    auto residues = chain_interface(frame, first_chain, second_chain, cutoff, backend, context);
    if (!residues) return std::unexpected(std::move(residues.error()));
    return plain_result(std::move(*residues), frame);
}

std::expected<FrameKernelResult<std::vector<HalfSphereExposure>>, HseError> HalfSphereBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    auto exposures = half_sphere_exposure(frame, backend, context, radius);
    if (!exposures) return std::unexpected(std::move(exposures.error()));
    // Coverage is counted against the protein residues, not against the exposures returned. With
    // 120 protein residues and 110 exposures this gives intended 120, used 110, missing 10 and a
    // Partial status.
    const std::uint32_t intended = protein_domain(frame);
    const auto measured =
        static_cast<std::uint32_t>(std::min<std::size_t>(exposures->size(), std::numeric_limits<std::uint32_t>::max()));
    // Capping at intended keeps the unsigned subtraction below from wrapping if there are more
    // exposures than protein residues.
    const std::uint32_t used = std::min(measured, intended);
    const std::uint32_t missing = intended - used;
    return FrameKernelResult<std::vector<HalfSphereExposure>>{
        std::move(*exposures),
        {},
        {},
        core::contract::Coverage{intended, used, missing, 0},
        missing > 0 ? core::contract::AnalysisStatus::Partial : core::contract::AnalysisStatus::Complete};
}

// Unlike the two bodies above, this one passes the policy on, because the torsions depend on its
// alternate-location rule.
std::expected<FrameKernelResult<std::vector<nucleotide::NucleicTorsions>>, nucleotide::NucleicTorsionError>
NucleicTorsionsBody::operator()(const core::Structure& frame, const core::AnalysisPolicy& policy,
                                const core::ExecutionContext&) const {
    auto torsions = nucleotide::nucleic_torsions_with_policy(frame, policy);
    if (!torsions) return std::unexpected(torsions.error());
    return plain_result(std::move(*torsions), frame);
}

ChainInterfaceKernel chain_interface_kernel(std::string_view first_chain, std::string_view second_chain,
                                            spatial::SpatialBackend backend, float cutoff) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "chain-interface", "1", "the residues of one chain that touch another chain within the cutoff");
    // The descriptor takes its own string copies of the selectors, while the body returned below
    // keeps only the views.
    descriptor = std::move(descriptor)
                     .with_parameter("first_chain", ParameterValue::text(std::string(first_chain)))
                     .with_parameter("second_chain", ParameterValue::text(std::string(second_chain)))
                     .with_parameter("cutoff", float_parameter(cutoff))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), ChainInterfaceBody{first_chain, second_chain, cutoff, backend}};
}

HalfSphereKernel half_sphere_exposure_kernel(spatial::SpatialBackend backend, float radius) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "half-sphere-exposure", "1",
        "the neighbours of each residue in the half-sphere towards and away from its side chain");
    // Declares what the frame must offer for this kernel, separately from the parameters, which
    // only record how it was run.
    descriptor.requirements.push_back(Requirement::AlphaBetaCarbonRoles);
    descriptor = std::move(descriptor)
                     .with_parameter("radius", float_parameter(radius))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), HalfSphereBody{radius, backend}};
}

}  // namespace korvalin::analysis::governed
