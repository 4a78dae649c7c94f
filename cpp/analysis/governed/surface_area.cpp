/*
 * Measures solvent-accessible areas per atom or per residue and accounts for what could not be
 * measured. Both bodies first check the options' radius table against the policy, then compute
 * areas, then compare the atoms that should have been measured with those that were. A shortfall
 * makes the result Partial and is split into atoms whose element has no radius and atoms whose
 * element is unknown, as each has its own warning. The applied radius policy is recorded as an
 * assumption on each successful result. The factories describe the options in a descriptor before
 * moving them into the body.
 */
#include "analysis/governed/surface_area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "chem/radii/radius_policy.hpp"
#include "core/diagnostic/render.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"

namespace korvalin::analysis::governed {

namespace {

using core::contract::AnalysisStatus;
using core::contract::Assumption;
using core::contract::AssumptionSource;
using core::contract::Coverage;
using core::contract::Impact;

// Saturates instead of wrapping when a 64-bit count is narrowed for Coverage: 4294967296 becomes
// 4294967295, not 0.
std::uint32_t capped(std::uint64_t count) noexcept {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Returns a reference in both cases, so the fallback has to be a static object. When a table is
// set the reference points into it, and the options must outlive its use.
const chem::TableIdentity& table_identity(const surface::SasaOptions& options) {
    static const chem::TableIdentity kNone;
    return options.policy.vdw ? options.policy.vdw->identity : kNone;
}

// An exact, case-sensitive match. A water under another residue name is counted by
// scope_assumption among the other heteroatoms if its residue is flagged hetero, and not at all
// otherwise.
bool is_water_name(std::string_view name) noexcept {
    return name == "HOH" || name == "WAT" || name == "DOD" || name == "H2O";
}

core::Diagnostic missing_radius_warning(std::string message) {
    return core::Diagnostic(core::Code::warning(6004)).with_message(message).with_field("vdw_radii");
}

// The included atoms left without a radius because their element is unknown.
std::uint64_t unknown_included(const core::Structure& frame, std::span<const float> radii,
                               std::span<const std::uint8_t> included) {
    // An atom counts only if it is included, of unknown element and without a finite positive
    // radius. An unknown atom that did receive a radius is therefore not reported as absent. The
    // loop stops at the shortest of the three arrays.
    const std::vector<std::uint8_t> unknown = core::unknown_element_flags(frame.data());
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < unknown.size() && i < radii.size() && i < included.size(); ++i) {
        if (included[i] != 0 && unknown[i] != 0 && !(std::isfinite(radii[i]) && radii[i] > 0.0f)) ++count;
    }
    return count;
}

core::Diagnostic nothing_included_warning(const std::string& hetero, std::uint64_t atoms) {
    return core::Diagnostic(core::Code::warning(6004))
        .with_message("the hetero options (" + hetero + ") include none of the " + std::to_string(atoms) +
                      " atoms, so no area was measured (pass hetero=\"all\" to measure waters, ligands and ions)")
        .with_field("hetero");
}

// Joins the algorithm and its count into one parameter text, so a Shrake-Rupley method with count
// 100 reads "shrake-rupley:100". Each kind other than ShrakeRupley is written as Lee-Richards.
std::string method_text(const surface::SasaMethod& method) {
    const bool points = method.kind == surface::SasaMethod::Kind::ShrakeRupley;
    return std::string(points ? "shrake-rupley:" : "lee-richards:") + std::to_string(method.count);
}

// Shared by both factories, so the atom and residue kernels record the same parameters and differ
// only in name and estimand. An option that changes the areas needs an entry here to show in the
// descriptor.
AnalysisDescriptor area_descriptor(std::string_view name, std::string_view estimand,
                                   const surface::SasaOptions& options) {
    AnalysisDescriptor descriptor = AnalysisDescriptor::named(name, "1", estimand);
    descriptor.reads.push_back(PolicyField::VdwRadii);
    return std::move(descriptor)
        .with_parameter("probe", float_parameter(options.probe))
        .with_parameter("method", ParameterValue::text(method_text(options.method)))
        .with_parameter("hetero", ParameterValue::text(options.policy.hetero.text()))
        .with_parameter("metals", ParameterValue::text(std::string(chem::metal_fallback_word(options.policy.fallback))))
        .with_parameter("radii_table", ParameterValue::text(table_identity(options).display()));
}

}  // namespace

std::string ResidueKernelError::message() const {
    return std::visit([](const auto& error) { return error.message(); }, value_);
}

core::Diagnostic ResidueKernelError::to_diagnostic() const {
    const core::Diagnostic inner = std::visit([](const auto& error) { return error.to_diagnostic(); }, value_);
    // Only the code is taken from the inner diagnostic. Its remaining context is dropped, which is
    // why the remedy has to be copied across explicitly below.
    core::Diagnostic d = core::Diagnostic(inner.code).with_message(message());
    // The remedy of the cause (hetero= for a structure of ligands alone).
    if (const auto remedy = inner.context_value(core::kRemedyLabel)) {
        d.with_context(core::kRemedyLabel, std::string(*remedy));
    }
    return d;
}

std::expected<Assumption, chem::TableError> radii_assumption(const surface::SasaOptions& options,
                                                             const chem::RadiusSelection& selection,
                                                             const core::AnalysisPolicy& policy) {
    const chem::TableIdentity& identity = table_identity(options);
    // The check comes first, so a table that disagrees with the policy yields an error and no
    // assumption. Both bodies call this before measuring anything and stop on that error.
    if (auto verified = selection.verify(identity, policy.vdw_radii); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    // The source is decided by name alone: a table whose name equals the policy's word for its set
    // counts as the profile default, and any other verified table as explicit.
    const bool profile = identity.name == core::contract::policy_word(policy.vdw_radii);
    return Assumption{PolicyField::VdwRadii, options.applied_policy().text(),
                      profile ? AssumptionSource::ProfileDefault : AssumptionSource::Explicit, Impact::unmeasured()};
}

std::optional<Assumption> scope_assumption(const core::Structure& frame, std::span<const double> areas) {
    const core::StructureData& data = frame.data();
    const std::uint32_t n = data.atom_count();
    std::uint64_t water = 0;
    std::uint64_t other = 0;
    for (std::uint32_t i = 0; i < n && i < areas.size(); ++i) {
        // A finite area is the sign that an atom was measured. Skipping the rest keeps excluded
        // waters and ligands, and those without a radius, out of a sentence that says they receive
        // areas.
        if (!std::isfinite(areas[i])) continue;
        const auto residue = core::AtomRef(data, core::AtomIndex(i)).residue();
        if (!residue) continue;
        const auto name = residue->name();
        // The name is tested before the hetero flag, so a water is counted once, as water, whether
        // or not its residue is flagged hetero.
        if (name && is_water_name(*name)) {
            ++water;
        } else if (data.topology.residues.is_hetero(residue->index())) {
            ++other;
        }
    }
    if (water == 0 && other == 0) return std::nullopt;
    return Assumption{PolicyField::ContactDef,
                      std::to_string(water) + " water and " + std::to_string(other) +
                          " other heteroatom atoms are measured as occluders and receive areas because the options "
                          "include them",
                      AssumptionSource::Explicit, Impact::unmeasured()};
}

std::string missing_elements(const core::Structure& frame, std::span<const float> radii,
                             std::span<const std::uint8_t> included) {
    const core::StructureData& data = frame.data();
    const std::uint32_t n = data.atom_count();
    // The ordered map makes the text independent of atom order: two zinc atoms and one selenium
    // give "Se (1), Zn (2)" wherever they occur in the frame.
    std::map<std::string, std::uint64_t> counts;
    for (std::uint32_t i = 0; i < n && i < radii.size() && i < included.size(); ++i) {
        // This is the same radius test as in unknown_included, so the atoms listed here and the
        // ones counted there do not overlap.
        if (included[i] == 0 || (std::isfinite(radii[i]) && radii[i] > 0.0f)) continue;
        const auto element = core::AtomRef(data, core::AtomIndex(i)).element();
        // Atoms of unknown element are reported apart, with their own remedy.
        if (!element || core::is_unknown_element(element->atomic_number())) continue;
        ++counts[std::string(element->symbol())];
    }
    std::string text;
    for (const auto& [label, count] : counts) {
        if (!text.empty()) text += ", ";
        text += label;
        text += " (";
        text += std::to_string(count);
        text += ')';
    }
    return text;
}

std::expected<FrameKernelResult<std::vector<double>>, DefinitionError> SasaBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const {
    auto radius_policy = radii_assumption(options, selection, policy);
    if (!radius_policy) return std::unexpected(DefinitionError(std::move(radius_policy.error())));
    // Bound by reference into the body's options, which stay untouched for the whole call.
    const std::string& set = table_identity(options).name;
    const std::vector<float> radii = chem::policy_radii(frame, options.policy);
    // The flags are not passed to measure_atoms. They serve the accounting below, which sets the
    // atoms that should have an area against those with a finite one.
    const std::vector<std::uint8_t> included = chem::included_atoms(frame, options.policy.hetero);
    auto areas = surface::measure_atoms(frame.positions(), radii, options, context);
    if (!areas) return std::unexpected(DefinitionError(std::move(areas.error())));

    const auto included_count = static_cast<std::uint64_t>(
        std::count_if(included.begin(), included.end(), [](std::uint8_t flag) { return flag != 0; }));
    const auto measured = static_cast<std::uint64_t>(
        std::count_if(areas->begin(), areas->end(), [](double area) { return std::isfinite(area); }));
    // Has to run while areas still holds its values, since they are moved into the result at the
    // end.
    std::optional<Assumption> scope = scope_assumption(frame, *areas);

    FrameKernelResult<std::vector<double>> result{{}, {}, {}, {}, AnalysisStatus::Complete};
    // The comparison also guards the unsigned subtraction. With 100 atoms included and 97
    // measured, absent is 3; if one of those has an unknown element, without_radius is 2, coverage
    // is 100, 97, 3, and both warnings are added.
    if (included_count > measured) {
        const std::uint64_t absent = included_count - measured;
        // Unknown atoms are counted from radii but absent from finite areas, so the two can
        // differ. Limiting unknown to absent keeps without_radius from wrapping below zero.
        const std::uint64_t unknown = std::min(unknown_included(frame, radii, included), absent);
        const std::uint64_t without_radius = absent - unknown;
        result.coverage = Coverage{capped(included_count), capped(measured), capped(absent), 0};
        result.status = AnalysisStatus::Partial;
        if (without_radius > 0) {
            result.assumptions.push_back(Assumption{PolicyField::VdwRadii,
                                                    std::to_string(without_radius) +
                                                        " atoms have an element with no radius in the " + set +
                                                        " set; they have no area and do not occlude",
                                                    AssumptionSource::Inferred, Impact::unmeasured()});
            result.diagnostics.push_back(missing_radius_warning("the " + set + " radius set has no radius for " +
                                                                missing_elements(frame, radii, included) +
                                                                "; those atoms are excluded, so the total is partial "
                                                                "(choose a set that covers them, such as alvarez, or "
                                                                "remove them from the selection)"));
        }
        if (unknown > 0) {
            result.assumptions.push_back(
                Assumption{PolicyField::VdwRadii,
                           std::to_string(unknown) +
                               (unknown == 1 ? " atom has an unknown element; it has no area and does not occlude"
                                             : " atoms have an unknown element; they have no area and do not occlude"),
                           AssumptionSource::Inferred, Impact::unmeasured()});
            result.diagnostics.push_back(core::unknown_element_finding(unknown));
        }
    } else if (included_count == 0 && frame->atom_count() > 0) {
        // Nothing the options include: an array of NaN is no complete answer.
        const std::uint64_t atoms = frame->atom_count();
        // Here included and measured are both 0, so the branch above does not apply. Coverage
        // falls back to the whole frame: 50 atoms with none included are reported as 50 intended,
        // 0 used and 50 missing.
        result.coverage = Coverage{capped(atoms), 0, capped(atoms), 0};
        result.status = AnalysisStatus::Partial;
        result.diagnostics.push_back(nothing_included_warning(options.policy.hetero.text(), atoms));
    } else {
        // Reached when no included atom lacks an area, and also for a frame without atoms, which
        // stays Complete with zero coverage.
        result.coverage = Coverage{capped(measured), capped(measured), 0, 0};
    }
    result.assumptions.push_back(std::move(*radius_policy));
    if (scope) result.assumptions.push_back(std::move(*scope));
    result.value = std::move(*areas);
    return result;
}

std::expected<FrameKernelResult<ResidueAreas>, ResidueKernelError> ResidueSasaBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const {
    auto radius_policy = radii_assumption(options, selection, policy);
    if (!radius_policy) return std::unexpected(ResidueKernelError(std::move(radius_policy.error())));
    // Unlike the atom kernel, this one does not derive the missing atoms itself: residue_areas
    // returns them already split by cause.
    auto areas = residue_areas(frame, options, context);
    if (!areas) return std::unexpected(ResidueKernelError(std::move(areas.error())));
    const std::string& set = table_identity(options).name;
    std::uint64_t measured = 0;
    // The number of measured atoms is the sum over residues, so coverage is counted in atoms
    // although the value is per residue. Residues with 8 and 5 measured atoms and 2 absent ones
    // give 15 intended, 13 used and 2 missing.
    for (const ResidueArea& residue : areas->residues) measured += residue.atoms;
    const std::uint64_t without_radius = areas->missing_radius;
    const std::uint64_t unknown = areas->unknown_element;
    const std::uint64_t absent = without_radius + unknown;

    FrameKernelResult<ResidueAreas> result{{}, {}, {}, {}, AnalysisStatus::Complete};
    if (absent > 0) {
        result.coverage = Coverage{capped(measured + absent), capped(measured), capped(absent), 0};
        result.status = AnalysisStatus::Partial;
        if (without_radius > 0) {
            result.diagnostics.push_back(missing_radius_warning("the " + set + " radius set has no radius for " +
                                                                std::to_string(without_radius) +
                                                                " included atoms; they are left out of their residues' "
                                                                "areas and do not occlude (choose a set that covers "
                                                                "them, such as alvarez)"));
        }
        if (unknown > 0) result.diagnostics.push_back(core::unknown_element_finding(unknown));
    } else {
        result.coverage = Coverage{capped(measured), capped(measured), 0, 0};
    }
    // Only the radius policy is recorded as an assumption here; the heteroatom scope and the
    // inferred notes on missing atoms belong to the per-atom body.
    result.assumptions.push_back(std::move(*radius_policy));
    result.value = std::move(*areas);
    return result;
}

SasaKernel sasa_kernel(surface::SasaOptions options, chem::RadiusSelection selection) {
    // The descriptor must be built before the return statement, because it reads the options that
    // are then moved into the body.
    AnalysisDescriptor descriptor =
        area_descriptor("solvent-accessible-surface",
                        "the area of each atom's van der Waals surface a solvent sphere can touch", options);
    return {std::move(descriptor), SasaBody{std::move(selection), std::move(options)}};
}

// Follows the same order as sasa_kernel: describe the options first, then move them.
ResidueSasaKernel residue_sasa_kernel(surface::SasaOptions options, chem::RadiusSelection selection) {
    AnalysisDescriptor descriptor =
        area_descriptor("residue-solvent-accessible-surface",
                        "the area of each residue's van der Waals surface a solvent sphere can touch", options);
    return {std::move(descriptor), ResidueSasaBody{std::move(selection), std::move(options)}};
}

}  // namespace korvalin::analysis::governed
