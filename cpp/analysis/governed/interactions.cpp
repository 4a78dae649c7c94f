/*
 * Pairs each interaction analysis with a descriptor that records its settings. A factory writes
 * the caller's settings into the descriptor and copies the same values into the body, so the
 * recorded parameters are the ones the analysis runs with. Called on a frame, a body passes on the
 * analysis error or wraps the table in a result that starts at full coverage. The hydrogen-bond
 * and water-bridge results then have atoms without a role taken off that coverage, while the
 * salt-bridge result gains an assumption. The bodies are const and keep nothing between frames.
 */
#include "analysis/governed/interactions.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/interaction/atom_facts.hpp"
#include "chem/annotate/component_chemistry.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using Physical = PhysicalKernelError<spatial::SpatialError>;

// Ends up as the text of the assumption on each salt-bridge result, so it has to change together
// with the groups the analysis counts as charged.
constexpr std::string_view kChargedGroups =
    "charged groups: Asp/Glu carboxylate O, Lys NZ, Arg NE/NH1/NH2, chain termini, plus annotated formal charges; "
    "histidine not treated as charged";

// Takes the analysis outcome as an rvalue so that the table or the error is moved out, not copied.
// The error keeps its type E, and a success claims every atom of the frame as used.
template <class T, class E>
FrameResult<T, E> plain(std::expected<T, E>&& value, const core::Structure& frame) {
    if (!value) return std::unexpected(std::move(value.error()));
    return plain_result(std::move(*value), frame);
}

// The heavy atoms of the frame that chemistry left without hydrogen-bond
// roles (their component has no definition, or the definition lacks their
// name): the run cannot tell whether they donate or accept, so they are its
// missing atoms, with one W3202 naming the commonest by residue and name.
template <class T>
FrameKernelResult<T> role_result(T value, const core::Structure& frame) {
    // Starts with every atom counted as used; the atoms found without a role are moved to missing
    // further down.
    FrameKernelResult<T> out = plain_result(std::move(value), frame);
    const core::StructureData& data = frame.data();
    const core::BooleanColumn* donors = boolean_annotation(data, chem::kDonorColumn);
    const std::uint32_t n = data.atom_count();
    // Without a donor column of one row per atom there is nothing to judge single atoms by, so the
    // result goes back with its full coverage. The null test has to come first, as the row count
    // is read through the pointer.
    if (donors == nullptr || donors->row_count() != n) return out;
    const core::ResidueTable& residues = data.topology.residues;
    // Filled in a pass of its own before any atom is reported, because the label of an atom
    // without a role depends on whether any other atom of its residue has one, including atoms
    // later in the order.
    std::vector<std::uint8_t> annotated(residues.size(), 0);  // a residue with some chemistry
    for (std::uint32_t a = 0; a < n; ++a) {
        if (donors->presence(a) != core::Presence::Present) continue;
        if (const auto r = residues.containing(core::AtomIndex(a)); r && r->index() < annotated.size()) {
            annotated[r->index()] = 1;
        }
    }
    // The ordered map also fixes the order of names with equal counts, which keeps the message the
    // same from run to run.
    std::map<std::string, std::uint64_t> left_out;  // "HOH" or "ILE CD" -> atoms
    std::uint32_t missing = 0;
    for (std::uint32_t a = 0; a < n; ++a) {
        if (donors->presence(a) == core::Presence::Present) continue;
        const core::AtomRef atom(data, core::AtomIndex(a));
        // Only an atom known to be hydrogen is skipped. One whose element is absent or unknown
        // goes on to be counted as a heavy atom.
        if (const auto element = atom.element(); element && element->is_known() && element->atomic_number() == 1)
            continue;
        ++missing;
        const auto residue = atom.residue();
        std::string key(residue ? residue->name().value_or("?") : std::string_view("?"));
        // In a residue with some chemistry the atom name is the odd one out, so it joins the key;
        // otherwise the whole component lacks roles and its name is enough. Three bare HOH oxygens
        // in different residues give "HOH" a count of 3, and an unmatched CD in two annotated ILE
        // residues gives "ILE CD" a count of 2.
        if (residue && residue->index().index() < annotated.size() && annotated[residue->index().index()] != 0) {
            key.append(" ").append(atom.name().value_or("?"));
        }
        ++left_out[key];
    }
    if (missing == 0) return out;
    // The same number leaves used and enters missing, which keeps used + missing + ambiguous equal
    // to intended. With 100 atoms and 5 lacking roles, 100 used and 0 missing become 95 and 5.
    out.coverage.used -= missing;
    out.coverage.missing += missing;
    std::vector<std::pair<std::string, std::uint64_t>> ranked(left_out.begin(), left_out.end());
    // Largest count first. The sort must be stable to keep the map's alphabetical order among
    // equal counts.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    constexpr std::size_t kShown = 8;
    std::string named;
    for (std::size_t k = 0; k < ranked.size() && k < kShown; ++k) {
        if (k != 0) named.append(", ");
        named.append(ranked[k].first).append(" x").append(std::to_string(ranked[k].second));
    }
    // With 11 distinct names the first 8 are listed and the text ends in ", +3 more". The total in
    // front of the list still covers the atoms of all 11.
    if (ranked.size() > kShown) named.append(", +").append(std::to_string(ranked.size() - kShown)).append(" more");
    out.diagnostics.push_back(
        core::Diagnostic(core::Code::warning(3202))
            .with_message(std::to_string(missing) + (missing == 1 ? " heavy atom has" : " heavy atoms have") +
                          " no hydrogen-bond role (no component definition, or a name the definition lacks), so "
                          "the result leaves them out: " +
                          named)
            .with_context("atoms", std::uint64_t{missing}));
    return out;
}

// Role counting runs only on success; a failed analysis returns its own error with no coverage or
// warning attached.
template <class T, class E>
FrameResult<T, E> with_roles(std::expected<T, E>&& value, const core::Structure& frame) {
    if (!value) return std::unexpected(std::move(value.error()));
    return role_result(std::move(*value), frame);
}

}  // namespace

core::contract::Assumption charged_group_assumption() {
    return core::contract::Assumption{PolicyField::ContactDef, std::string(kChargedGroups),
                                      core::contract::AssumptionSource::ProfileDefault,
                                      core::contract::Impact::unmeasured()};
}

// Runs one search with the whole frame on both sides. The box is settled first, from the policy's
// periodic decision and this cutoff, and a failure there ends the frame before any pair is
// searched.
FrameResult<ContactTable, Physical> AtomContactsBody::operator()(const core::Structure& frame,
                                                                 const core::AnalysisPolicy& policy,
                                                                 const core::ExecutionContext& context) const {
    auto box = periodic_within<spatial::SpatialError>(frame, policy.periodic, cutoff);
    if (!box) return std::unexpected(std::move(box.error()));
    const core::AtomSelection all = core::AtomSelection::all(frame->atom_count());
    // The box sits inside an expected and an optional, hence the two dereferences. An empty
    // optional becomes a null pointer, and the pointer otherwise refers to the local box, which
    // outlives the call.
    auto table = collect_contacts(frame, all, all, backend, *box ? &**box : nullptr, cutoff, context);
    if (!table) return std::unexpected(Physical::analysis_failure(std::move(table.error())));
    return plain_result(std::move(*table), frame);
}

// Follows the same steps as the atom contacts: box first, then the map, with a failure of the map
// itself wrapped as an analysis failure to fit the shared error type.
FrameResult<ContactMap, Physical> ContactMapBody::operator()(const core::Structure& frame,
                                                             const core::AnalysisPolicy& policy,
                                                             const core::ExecutionContext& context) const {
    auto box = periodic_within<spatial::SpatialError>(frame, policy.periodic, cutoff);
    if (!box) return std::unexpected(std::move(box.error()));
    // The separation comes second here and the cutoff last, unlike the field order of the body.
    // Both are plain numbers that convert to each other implicitly, so a swap would still compile.
    auto map =
        residue_contact_map_periodic(frame, minimum_separation, backend, *box ? &**box : nullptr, context, cutoff);
    if (!map) return std::unexpected(Physical::analysis_failure(std::move(map.error())));
    return plain_result(std::move(*map), frame);
}

// The policy is left unnamed because nothing here depends on it. Options other than the distance
// and the backend keep their defaults.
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
        // This body can only report a SpatialError, so any other kind of failure has to be
        // expressed as one.
        return std::unexpected(spatial::SpatialError::degenerate_cell());
    }
    FrameKernelResult<SaltBridgeTable> result = plain_result(std::move(*table), frame);
    // Added on each successful frame, even when the table is empty, since finding no bridge also
    // depends on which groups count as charged.
    result.assumptions.push_back(charged_group_assumption());
    return result;
}

// The analysis gets a default HydrogenBondPolicy, not the run's policy, which goes unused. Only
// the options and the context come from outside.
FrameResult<HydrogenBondTable, HydrogenBondError> HydrogenBondsBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    return with_roles(hydrogen_bonds_with_policy(frame, options, HydrogenBondPolicy{}, context), frame);
}

FrameResult<WaterBridgeTable, HydrogenBondError> WaterBridgesBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext& context) const {
    return with_roles(water_bridges_with_policy(frame, options, HydrogenBondPolicy{}, context), frame);
}

// Neither the policy nor the context is used, so the result depends on the frame and the stored
// options alone.
FrameResult<CationPiTable, CationPiError> CationPiBody::operator()(const core::Structure& frame,
                                                                   const core::AnalysisPolicy&,
                                                                   const core::ExecutionContext&) const {
    return plain(cation_pi_periodic(frame, options, false), frame);
}

FrameResult<PiStackingTable, PiStackingError> PiStackingBody::operator()(const core::Structure& frame,
                                                                         const core::AnalysisPolicy&,
                                                                         const core::ExecutionContext&) const {
    // Passes the same constant that pi_stacking_kernel writes into the descriptor, so an edit to
    // it reaches both the result and its record.
    return plain(pi_stacking_with_geometry(frame, options, kStackingGeometry), frame);
}

AtomContactsKernel contacts_kernel(float cutoff, spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("atom-contacts", "1", "the atom pairs within the cutoff, whatever their chemistry");
    // Declared because the body reads policy.periodic; the kernels whose bodies ignore the policy
    // add no such entry.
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
    // The body is filled by position, so this list must follow the order of its fields.
    return {std::move(descriptor), ContactMapBody{cutoff, minimum_separation, backend}};
}

SaltBridgesKernel salt_bridges_kernel(float maximum_distance, spatial::SpatialBackend backend) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("salt-bridges", "1",
                                  "the oppositely charged groups (titratable amino-acid groups and annotated formal "
                                  "charges) within the distance");
    // States the need up front in the descriptor; the body itself does not check for charged
    // groups.
    descriptor.requirements.push_back(Requirement::ChargedGroupsKnown);
    descriptor = std::move(descriptor)
                     .with_parameter("maximum_distance", float_parameter(maximum_distance))
                     .with_parameter("spatial_backend", backend_parameter(backend));
    return {std::move(descriptor), SaltBridgesBody{maximum_distance, backend}};
}

// Shared by the hydrogen-bond and water-bridge kernels, so both record their settings under the
// same names. The periodic flag is taken from the options, as those bodies do not look at the
// policy.
AnalysisDescriptor with_hydrogen_bond_parameters(AnalysisDescriptor descriptor, const HydrogenBondGeometry& options) {
    return std::move(descriptor)
        .with_parameter("maximum_donor_acceptor_distance", float_parameter(options.maximum_donor_acceptor_distance))
        .with_parameter("minimum_angle_degrees", ParameterValue::floating(options.minimum_angle_degrees))
        .with_parameter("spatial_backend", backend_parameter(options.spatial_backend))
        .with_parameter("periodic", ParameterValue::boolean(options.periodic));
}

// Shared by the two aromatic kernels, which keep the plane-fit settings in separate option types;
// passing the bare values lets one function serve both.
AnalysisDescriptor with_plane_fit(AnalysisDescriptor descriptor, double relative_tolerance,
                                  std::uint64_t maximum_sweeps) {
    return std::move(descriptor)
        .with_parameter("plane_fit_relative_tolerance", ParameterValue::floating(relative_tolerance))
        .with_parameter("plane_fit_maximum_sweeps", count_parameter(maximum_sweeps));
}

HydrogenBondsKernel hydrogen_bonds_kernel(const HydrogenBondGeometry& options) {
    AnalysisDescriptor descriptor = needing_hydrogens(AnalysisDescriptor::named(
        "hydrogen-bonds", "1", "the donor-acceptor pairs that meet the distance and angle of a modelled hydrogen"));
    // Covers the need for roles as a whole; single atoms that still lack one are counted per frame
    // by role_result.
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
    // These four limits are not the caller's to set, yet they decide which pairs count, so they
    // are recorded beside the options. A parallel pair with planes 3.4 apart meets the 3.0 to 4.5
    // bounds, but a centroid offset of 4.0 exceeds the 3.5 limit.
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
