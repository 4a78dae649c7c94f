/*
 * Decides which atom pairs of a frame are in contact, by two routes. `evaluate` resolves the
 * policy's radius set into one radius per atom, then either runs the surface search or collects
 * nearby pairs and filters them by distance. The surface kernel consults no radius table: it
 * carries caller-supplied radii over to the analysed atoms through `atom_origin` and runs the same
 * surface search. The factory functions only pair a body with a descriptor of its settings; the
 * work happens when the body is called on a frame.
 */
#include "analysis/governed/definition.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/governed/mapped.hpp"
#include "chem/radii/atom_vectors.hpp"
#include "chem/radii/radius_selection.hpp"
#include "chem/tables/table_store.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using core::contract::ContactDefinition;

// Merges several lambdas into one visitor by inheriting each call operator. An arm naming the
// exact type wins over the generic `auto` arm, which takes the remaining alternatives.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// The generic arm serves the three wrapped errors. A new alternative in Value needs its own
// message(), or its own arm here, for this to compile.
std::string DefinitionError::message() const {
    return std::visit(Overloaded{[](const UnknownPolicyValue& e) {
                                     return "the policy's " + e.value + " is not one this kernel knows";
                                 },
                                 [](const MissingRadius& e) {
                                     return std::to_string(e.count) + " atoms have an element with no radius in the " +
                                            e.set + " set, and a surface calculation cannot be decided without one";
                                 },
                                 [](const auto& wrapped) { return wrapped.message(); }},
                      value_);
}

// Only the code of a wrapped diagnostic is kept; its context and other fields are dropped and the
// text is built afresh by message().
core::Diagnostic DefinitionError::to_diagnostic() const {
    const core::Code code = std::visit(Overloaded{[](const UnknownPolicyValue&) { return core::Code::error(6103); },
                                                  [](const MissingRadius&) { return core::Code::error(5103); },
                                                  [](const auto& wrapped) { return wrapped.to_diagnostic().code; }},
                                       value_);
    return core::Diagnostic(code).with_message(message());
}

std::expected<FrameKernelResult<ContactTable>, DefinitionError> evaluate(
    const core::Structure& frame, const core::AnalysisPolicy& policy, spatial::SpatialBackend backend,
    const SurfaceSettings& surface, const chem::TableStore& store, const core::ExecutionContext& context) {
    auto table = chem::RadiusSelection::policy().resolve(policy.vdw_radii, store);
    if (!table) return std::unexpected(DefinitionError(std::move(table.error())));
    std::vector<float> radii = chem::atom_radii(frame, (*table)->table);
    // The radii now live in their own vector, so the table is released before the search. `table`
    // must not be dereferenced after this line.
    table->reset();

    // A radius that is not finite marks an atom the set does not cover. Those atoms are counted
    // and kept out of `largest`, which sizes the distance search below.
    std::uint64_t without_radius = 0;
    float largest = 0.0f;
    for (const float r : radii) {
        if (!std::isfinite(r)) {
            ++without_radius;
        } else {
            largest = std::max(largest, r);
        }
    }
    const std::uint32_t atoms = frame->atom_count();
    // Coverage starts as complete. The surface route can return it unchanged because it refuses
    // any missing radius first; the distance route corrects it at the end.
    FrameKernelResult<ContactTable> result{{}, {}, {}, core::contract::Coverage{atoms, atoms, 0, 0}, {}};

    if (policy.contact_def.kind == ContactDefinition::Kind::SurfaceBased) {
        if (without_radius > 0) {
            return std::unexpected(DefinitionError(DefinitionError::MissingRadius{
                std::string(core::contract::policy_word(policy.vdw_radii)), without_radius}));
        }
        // Only the probe comes from the policy; tolerance, density and minimum area come from the
        // caller's settings.
        const SurfaceContactOptions options{surface.tolerance, policy.contact_def.probe(), surface.density,
                                            surface.minimum_area, backend};
        auto contacts = surface_contacts(frame, radii, options, context);
        if (!contacts) return std::unexpected(DefinitionError(std::move(contacts.error())));
        result.value = contact_table_from(*contacts);
        return result;
    }

    const float tolerance = policy.contact_def.tolerance();
    // No pair can pass the filter beyond this distance, so the search misses none. With a largest
    // radius of 1.8 and a tolerance of 0.5 the reach is 4.1; atoms of radius 1.7 and 1.5 found 3.9
    // apart are candidates, but their own limit of 3.7 drops them.
    const float reach = 2.0f * largest + tolerance;
    const core::AtomSelection all = core::AtomSelection::all(atoms);
    auto candidates = collect_contacts(frame, all, all, backend, nullptr, reach, context);
    if (!candidates) return std::unexpected(DefinitionError(std::move(candidates.error())));
    ContactTable& contacts = result.value;
    for (std::size_t k = 0; k < candidates->size(); ++k) {
        const Contact c = contact_at(*candidates, k);
        const float ri = radii[c.first];
        const float rj = radii[c.second];
        // A NaN radius fails the comparison: such an atom is in no contact.
        if (c.distance <= ri + rj + tolerance) {
            // The three columns are filled together, so one index describes one contact.
            contacts.first.push_back(c.first);
            contacts.second.push_back(c.second);
            contacts.distance.push_back(c.distance);
        }
    }
    // Capped at the atom count, so the subtraction below cannot wrap. For 100 atoms with 3 lacking
    // a radius, used becomes 97.
    const auto missing = static_cast<std::uint32_t>(std::min<std::uint64_t>(without_radius, atoms));
    result.coverage.missing = missing;
    result.coverage.used = atoms - missing;
    return result;
}

std::expected<FrameKernelResult<ContactTable>, DefinitionError> DefinitionContactsBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const {
    // `store` must not be null, as it is dereferenced here; the body's shared ownership keeps it
    // alive for as long as the kernel exists.
    return evaluate(frame, policy, backend, surface, *store, context);
}

DefinitionContactsKernel definition_contacts_kernel(spatial::SpatialBackend backend, const SurfaceSettings& surface,
                                                    std::shared_ptr<const chem::TableStore> store) {
    AnalysisDescriptor descriptor =
        AnalysisDescriptor::named("contacts-by-definition", "1",
                                  "the atom pairs in contact under the policy's radius set and contact definition");
    // These are the two policy fields `evaluate` consults. Keep the list in step with it if
    // another field comes into use.
    descriptor.reads = {PolicyField::ContactDef, PolicyField::VdwRadii};
    descriptor = std::move(descriptor)
                     .with_parameter("spatial_backend", backend_parameter(backend))
                     .with_parameter("surface_tolerance", float_parameter(surface.tolerance))
                     .with_parameter("surface_density", float_parameter(surface.density))
                     .with_parameter("surface_minimum_area", float_parameter(surface.minimum_area));
    return {std::move(descriptor), DefinitionContactsBody{std::move(store), surface, backend}};
}

surface::SasaResult<std::vector<float>> radii_of_origin(std::span<const float> radii,
                                                        std::span<const std::uint64_t> atom_origin) {
    if (auto out = aligned(radii, atom_origin)) return std::move(*out);
    // This second pass serves only the error. With 10 radii and origins 0, 4 and 12, it reports 13
    // expected and 10 found.
    std::uint64_t reach = 0;
    for (const std::uint64_t source : atom_origin) reach = std::max(reach, source + 1);
    return std::unexpected(surface::SasaError::radius_count(reach, radii.size()));
}

// The policy argument is left unnamed because the result depends only on the frame, the mapped
// radii and the options. Radii are mapped first, so a bad origin index fails before the surface
// search starts.
std::expected<FrameKernelResult<std::vector<Contact>>, surface::SasaError> SurfaceContactsBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy&,
    const core::ExecutionContext& context) const {
    auto aligned = radii_of_origin(radii, atom_origin);
    if (!aligned) return std::unexpected(std::move(aligned.error()));
    auto contacts = surface_contacts(frame, *aligned, options, context);
    if (!contacts) return std::unexpected(std::move(contacts.error()));
    return plain_result(std::move(*contacts), frame);
}

SurfaceContactsKernel surface_contacts_kernel(std::span<const float> radii, const SurfaceContactOptions& options) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(
        "surface-contacts", "1", "the atom pairs whose exposed surfaces touch within the tolerance");
    descriptor = std::move(descriptor)
                     .with_parameter("tolerance", float_parameter(options.tolerance))
                     .with_parameter("probe", float_parameter(options.probe))
                     .with_parameter("surface_density", float_parameter(options.surface_density))
                     .with_parameter("minimum_area", float_parameter(options.minimum_area))
                     .with_parameter("spatial_backend", backend_parameter(options.backend));
    // The body stores the span itself, not a copy of the radii, so the kernel is usable only while
    // the caller's array exists.
    return {std::move(descriptor), SurfaceContactsBody{radii, options}};
}

}  // namespace korvalin::analysis::governed
