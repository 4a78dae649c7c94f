#include "analysis/governed/interactions.hpp"

#include <utility>

#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using Physical = PhysicalKernelError<spatial::SpatialError>;

constexpr std::string_view kChargedGroups =
    "charged groups: Asp/Glu carboxylate O, Lys NZ, Arg NE/NH1/NH2, chain termini, plus annotated formal charges; "
    "histidine not treated as charged";

template <class T, class E>
FrameResult<T, E> plain(std::expected<T, E>&& value, const core::Structure& frame) {
    if (!value) return std::unexpected(std::move(value.error()));
    return plain_result(std::move(*value), frame);
}

}  // namespace

core::contract::Assumption charged_group_assumption() {
    return core::contract::Assumption{PolicyField::ContactDef, std::string(kChargedGroups),
                                      core::contract::AssumptionSource::ProfileDefault,
                                      core::contract::Impact::unmeasured()};
}

FrameResult<ContactTable, Physical> AtomContactsBody::operator()(const core::Structure& frame,
                                                                 const core::AnalysisPolicy& policy,
                                                                 const core::ExecutionContext& context) const {
    auto box = periodic_within<spatial::SpatialError>(frame, policy.periodic, cutoff);
    if (!box) return std::unexpected(std::move(box.error()));
    const core::AtomSelection all = core::AtomSelection::all(frame->atom_count());
    auto table = collect_contacts(frame, all, all, backend, *box ? &**box : nullptr, cutoff, context);
    if (!table) return std::unexpected(Physical::analysis_failure(std::move(table.error())));
    return plain_result(std::move(*table), frame);
}

FrameResult<ContactMap, Physical> ContactMapBody::operator()(const core::Structure& frame,
                                                             const core::AnalysisPolicy& policy,
                                                             const core::ExecutionContext& context) const {
    auto box = periodic_within<spatial::SpatialError>(frame, policy.periodic, cutoff);
    if (!box) return std::unexpected(std::move(box.error()));
    auto map =
        residue_contact_map_periodic(frame, minimum_separation, backend, *box ? &**box : nullptr, context, cutoff);
    if (!map) return std::unexpected(Physical::analysis_failure(std::move(map.error())));
    return plain_result(std::move(*map), frame);
}

FrameResult<SaltBridgeTable, spatial::SpatialError> SaltBridgesBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    SaltBridgeOptions options;
    options.maximum_distance = maximum_distance;
    options.backend = backend;
    auto table = salt_bridges_with_options(frame, options, context);
    if (!table) {
        // Without periodic images the analysis fails only in its pair search.
        if (table.error().kind == SaltBridgeError::Kind::Spatial)
            return std::unexpected(std::move(table.error().spatial));
        return std::unexpected(spatial::SpatialError::degenerate_cell());
    }
    FrameKernelResult<SaltBridgeTable> result = plain_result(std::move(*table), frame);
    result.assumptions.push_back(charged_group_assumption());
    return result;
}

FrameResult<HydrogenBondTable, HydrogenBondError> HydrogenBondsBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    return plain(hydrogen_bonds_with_policy(frame, options, HydrogenBondPolicy{}, context), frame);
}

FrameResult<WaterBridgeTable, HydrogenBondError> WaterBridgesBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    return plain(water_bridges_with_policy(frame, options, HydrogenBondPolicy{}, context), frame);
}

FrameResult<CationPiTable, CationPiError> CationPiBody::operator()(const core::Structure& frame,
                                                                   const core::AnalysisPolicy&,
                                                                   const core::ExecutionContext&) const {
    return plain(cation_pi_periodic(frame, options, false), frame);
}

FrameResult<PiStackingTable, PiStackingError> PiStackingBody::operator()(const core::Structure& frame,
                                                                         const core::AnalysisPolicy&,
                                                                         const core::ExecutionContext&) const {
    return plain(pi_stacking_with_geometry(frame, options, kStackingGeometry), frame);
}

AtomContactsKernel contacts_kernel(float cutoff, spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("atom-contacts", "1", "the atom pairs within the cutoff, whatever their chemistry");
    descriptor.reads.push_back(PolicyField::Periodic);
    descriptor.cell_policy = core::contract::PeriodicPolicy::MinimumImage;
    descriptor = std::move(descriptor)
                     .with_parameter("cutoff", float_parameter(cutoff))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), AtomContactsBody{cutoff, backend}};
}

ContactMapKernel contact_map_kernel(float cutoff, std::uint32_t minimum_separation, spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "residue-contact-map", "1",
        "which residue pairs, at least the minimum apart in sequence, have an atom pair within the cutoff");
    descriptor.reads.push_back(PolicyField::Periodic);
    descriptor.cell_policy = core::contract::PeriodicPolicy::MinimumImage;
    descriptor = std::move(descriptor)
                     .with_parameter("cutoff", float_parameter(cutoff))
                     .with_parameter("minimum_separation", count_parameter(minimum_separation))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), ContactMapBody{cutoff, minimum_separation, backend}};
}

SaltBridgesKernel salt_bridges_kernel(float maximum_distance, spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("salt-bridges", "1",
                                  "the oppositely charged groups (titratable amino-acid groups and annotated formal "
                                  "charges) within the distance");
    descriptor.requirements.push_back(Requirement::ChargedGroupsKnown);
    descriptor = std::move(descriptor)
                     .with_parameter("maximum_distance", float_parameter(maximum_distance))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), SaltBridgesBody{maximum_distance, backend}};
}

AnalysisDescriptor with_hydrogen_bond_parameters(AnalysisDescriptor descriptor, const HydrogenBondGeometry& options) {
    return std::move(descriptor)
        .with_parameter("maximum_donor_acceptor_distance", float_parameter(options.maximum_donor_acceptor_distance))
        .with_parameter("minimum_angle_degrees", ParameterValue::floating(options.minimum_angle_degrees))
        .with_parameter("spatial_backend", backend_parameter(options.spatial_backend))
        .with_parameter("periodic", ParameterValue::boolean(options.periodic));
}

AnalysisDescriptor with_plane_fit(AnalysisDescriptor descriptor, double relative_tolerance,
                                  std::uint64_t maximum_sweeps) {
    return std::move(descriptor)
        .with_parameter("plane_fit_relative_tolerance", ParameterValue::floating(relative_tolerance))
        .with_parameter("plane_fit_maximum_sweeps", count_parameter(maximum_sweeps));
}

HydrogenBondsKernel hydrogen_bonds_kernel(const HydrogenBondGeometry& options) {
    AnalysisDescriptor descriptor = needing_hydrogens(AnalysisDescriptor::named(
        "hydrogen-bonds", "1", "the donor-acceptor pairs that meet the distance and angle of a modelled hydrogen"));
    descriptor.requirements.push_back(Requirement::DonorAcceptorRoles);
    return {with_hydrogen_bond_parameters(std::move(descriptor), options), HydrogenBondsBody{options}};
}

WaterBridgesKernel water_bridges_kernel(const HydrogenBondGeometry& options) {
    AnalysisDescriptor descriptor = needing_hydrogens(AnalysisDescriptor::named(
        "water-bridges", "1", "the waters that hydrogen-bond two polar atoms, by modelled hydrogen geometry"));
    descriptor.requirements.push_back(Requirement::DonorAcceptorRoles);
    return {with_hydrogen_bond_parameters(std::move(descriptor), options), WaterBridgesBody{options}};
}

CationPiKernel cation_pi_kernel(const CationPiOptions& options) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "cation-pi", "1", "the cationic groups that sit over an aromatic ring within the distance and face angle");
    descriptor = std::move(descriptor)
                     .with_parameter("maximum_distance", float_parameter(options.maximum_distance))
                     .with_parameter("maximum_face_angle", ParameterValue::floating(options.maximum_face_angle));
    descriptor =
        with_plane_fit(std::move(descriptor), options.plane_fit_relative_tolerance, options.plane_fit_maximum_sweeps);
    return {std::move(descriptor), CationPiBody{options}};
}

PiStackingKernel pi_stacking_kernel(const PiStackingOptions& options) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "pi-stacking", "1",
        "the aromatic ring pairs of different residues whose centroids are within the centre distance: parallel "
        "when the planes are within the parallel angle, their mean plane separation within the plane-distance "
        "bounds and the centroid offset within the maximum offset; T-shaped when the planes are at least the "
        "perpendicular angle apart and the centre line within the T-face angle of the nearer normal");
    const StackingGeometry& fixed = kStackingGeometry;
    descriptor = std::move(descriptor)
                     .with_parameter("maximum_centre_distance", float_parameter(options.maximum_centre_distance))
                     .with_parameter("maximum_parallel_angle", ParameterValue::floating(options.maximum_parallel_angle))
                     .with_parameter("minimum_perpendicular_angle",
                                     ParameterValue::floating(options.minimum_perpendicular_angle))
                     .with_parameter("minimum_plane_distance", ParameterValue::floating(fixed.minimum_plane_distance))
                     .with_parameter("maximum_plane_distance", ParameterValue::floating(fixed.maximum_plane_distance))
                     .with_parameter("maximum_offset", ParameterValue::floating(fixed.maximum_offset))
                     .with_parameter("maximum_t_face_angle", ParameterValue::floating(fixed.maximum_t_face_angle));
    descriptor =
        with_plane_fit(std::move(descriptor), options.plane_fit_relative_tolerance, options.plane_fit_maximum_sweeps);
    return {std::move(descriptor), PiStackingBody{options}};
}

}  // namespace korvalin::analysis::governed
