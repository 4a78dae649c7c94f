/*
 * Builds the set of atoms an analysis runs on, from the policy's assembly choice: the input as it
 * stands, a biological assembly, or the crystal contacts within a radius. The two generated kinds
 * share from_view, which materialises the copies and records the source row and transform of each
 * atom. The remaining functions put the choices made, or a failed model lookup, into words for the
 * report.
 */
#include "analysis/governed/system.hpp"

#include <string>
#include <utility>

#include "core/structure/structure_data.hpp"
#include "core/util/float_format.hpp"
#include "xtal/assembly/view.hpp"
#include "xtal/packing/contact_view.hpp"

namespace korvalin::analysis::governed {

namespace {

using core::contract::Assumption;
using core::contract::AssumptionSource;
using core::contract::PolicyField;

std::vector<core::Diagnostic> one(core::Diagnostic diagnostic) {
    std::vector<core::Diagnostic> out;
    out.push_back(std::move(diagnostic));
    return out;
}

}  // namespace

std::expected<AnalysisSystem, std::vector<core::Diagnostic>> AnalysisSystem::build(
    const core::Structure& structure, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) {
    // An inconsistent policy is refused before any of its assembly fields are used.
    if (auto consistent = policy.check_consistency(); !consistent) return std::unexpected(one(consistent.error()));
    using Choice = core::contract::AssemblyChoice::Kind;
    switch (policy.assembly.kind) {
        case Choice::AsymmetricUnit: {
            // Only the structure is set. The atoms list stays empty, so a caller must not look up
            // placements for this kind.
            AnalysisSystem system;
            system.structure = structure;
            return system;
        }
        case Choice::Biological: {
            auto view = xtal::assembly(structure, policy.assembly.id);
            if (!view) return std::unexpected(one(std::move(view.error())));
            SystemKind kind{SystemKind::Kind::Biological, policy.assembly.id, 0.0F, view->instances().size()};
            return from_view(*view, std::move(kind));
        }
        case Choice::Crystal: {
            auto view = xtal::crystal_contact_view(structure, context, policy.assembly.radius);
            if (!view) return std::unexpected(one(std::move(view.error())));
            SystemKind kind{SystemKind::Kind::Crystal, {}, policy.assembly.radius, view->instances().size()};
            return from_view(*view, std::move(kind));
        }
    }
    // Reached only if the kind holds none of the values handled above; it also gives each path a
    // return value.
    return std::unexpected(one(core::Diagnostic(core::Code::error(9001))));
}

std::expected<AnalysisSystem, std::vector<core::Diagnostic>> AnalysisSystem::from_view(const xtal::AssemblyView& view,
                                                                                       SystemKind kind) {
    auto materialised = view.materialize();
    if (!materialised) return std::unexpected(std::move(materialised.error()));
    AnalysisSystem system;
    const auto transforms = view.transforms();
    // The order matters, because entry k must describe atom k of the materialised structure. Two
    // instances over rows 0 to 3, end excluded, give six entries, and entry 4 is row 1 under the
    // second transform. The same source row can thus appear several times.
    for (const xtal::InstanceRecord& record : view.instances()) {
        const geom::Rigid& transform = transforms[record.transform];
        for (std::uint32_t row = record.atom_start; row < record.atom_end; ++row) {
            system.atoms.push_back(AtomPlacement{transform, row});
        }
    }
    // Compares counts only. It catches a missing or surplus atom, but not one that is out of
    // order.
    if (system.atoms.size() != (*materialised)->atom_count()) {
        return std::unexpected(
            one(core::Diagnostic(core::Code::error(9001))
                    .with_context("reason", "the materialised atoms do not match the generated placements")));
    }
    system.kind = std::move(kind);
    system.structure = std::move(*materialised);
    return system;
}

// The asymmetric unit is the input itself, so there is nothing to declare. Otherwise the text
// reads, for example, "biological assembly 1: 4 chain instances".
std::optional<Assumption> AnalysisSystem::assumption() const {
    std::string text;
    switch (kind.kind) {
        case SystemKind::Kind::AsymmetricUnit: return std::nullopt;
        case SystemKind::Kind::Biological: text = "biological assembly " + kind.assembly_id; break;
        case SystemKind::Kind::Crystal:
            text = "crystal contacts within " + core::format_float(kind.radius) + " A";
            break;
    }
    text += ": " + std::to_string(kind.chain_instances) + " chain instances";
    return Assumption{PolicyField::Assembly, std::move(text), AssumptionSource::Explicit, {}};
}

// Only builds the diagnostic; the caller has already found the position to be out of range. With 3
// models the valid positions are 0 to 2, so asking for 3 ends up here.
core::Diagnostic missing_model(const core::Structure& structure, std::uint32_t model) {
    const std::size_t models = structure->coordinates.model_count();
    return core::Diagnostic(core::Code::error(6003))
        .with_message("model " + std::to_string(model) + " does not exist: the structure has " +
                      std::to_string(models) + " models, addressed by position from 0")
        .with_context("model", model)
        .with_context("models", models);
}

// The three counts are printed as given, without checking that they add up, so the caller has to
// take them from the same resolution.
Assumption ambiguity_assumption(const core::AnalysisPolicy& policy, std::uint32_t analysed, std::uint32_t total,
                                std::uint32_t left_out) {
    std::string text = "alternate conformations are present and the altloc policy `";
    text += core::contract::debug_string(policy.altloc);
    text += "` is applied: " + std::to_string(analysed) + " of " + std::to_string(total) + " atoms analysed, " +
            std::to_string(left_out) + " left out as other conformations";
    // The policy's kind alone decides the source: ConformerConsistent is reported as the profile
    // default and each other kind as explicit.
    const bool profile_default = policy.altloc.kind == core::contract::AltlocPolicy::Kind::ConformerConsistent;
    return Assumption{PolicyField::Altloc,
                      std::move(text),
                      profile_default ? AssumptionSource::ProfileDefault : AssumptionSource::Explicit,
                      {}};
}

}  // namespace korvalin::analysis::governed
