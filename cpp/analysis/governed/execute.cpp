#include "analysis/governed/execute.hpp"

#include <algorithm>

#include "analysis/governed/selection.hpp"
#include "analysis/governed/system.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::analysis::governed {

namespace {

using core::contract::PolicyField;

constexpr std::string_view kPeriodicReason =
    "this analysis does not apply a periodic cell, so the result would silently ignore the policy";

}  // namespace

std::optional<RunFailure> admit(const core::AnalysisPolicy& policy, const AnalysisDescriptor& descriptor) {
  if (policy.hydrogens == core::contract::HydrogenPolicy::IncludeInferred) {
    return RunFailure::unsupported_policy_value(core::contract::field_name(PolicyField::Hydrogens));
  }
  for (const ForbiddenResolution& resolution : descriptor.forbidden) {
    if (resolution.forbids(policy)) {
      return RunFailure::forbidden_policy_value(descriptor.name, core::contract::field_name(resolution.field),
                                                resolution.reason);
    }
  }
  if (policy.periodic != core::contract::PeriodicPolicy::None &&
      std::find(descriptor.reads.begin(), descriptor.reads.end(), PolicyField::Periodic) == descriptor.reads.end()) {
    return RunFailure::forbidden_policy_value(descriptor.name, core::contract::field_name(PolicyField::Periodic),
                                              kPeriodicReason);
  }
  return std::nullopt;
}

std::expected<PreparedRun, RunFailure> prepare_run(const core::Structure& structure,
                                                   const core::AnalysisPolicy& policy,
                                                   const AnalysisDescriptor& descriptor,
                                                   const core::ExecutionContext& context) {
  if (auto refusal = admit(policy, descriptor)) return std::unexpected(std::move(*refusal));

  auto system = AnalysisSystem::build(structure, policy, context);
  if (!system) return std::unexpected(RunFailure::no_runnable_system(std::move(system.error())));
  if (system->kind.holds_copies() && !descriptor.defined_over_copies) {
    return std::unexpected(RunFailure::copies_not_defined(descriptor.name));
  }

  PreparedRun run;
  if (auto note = system->assumption()) run.assumptions.push_back(std::move(*note));
  if (policy.hydrogens == core::contract::HydrogenPolicy::Exclude) {
    run.assumptions.push_back(core::contract::Assumption{PolicyField::Hydrogens,
                                                         "hydrogens excluded from the analysed atoms",
                                                         core::contract::AssumptionSource::Explicit,
                                                         {}});
  }

  core::Analysis<core::AtomSelection> altlocs = core::resolve_altlocs(system->structure, policy);
  auto analysed = select(structure, policy.hydrogens, *system, altlocs);
  if (!analysed) return std::unexpected(std::move(analysed.error()));

  const std::uint32_t input_atoms = structure->atom_count();
  run.assumptions.insert(run.assumptions.end(), std::make_move_iterator(altlocs.assumptions.begin()),
                         std::make_move_iterator(altlocs.assumptions.end()));
  run.warnings = std::move(altlocs.diagnostics);
  if (analysed->status == core::contract::AnalysisStatus::Ambiguous) {
    run.assumptions.push_back(ambiguity_assumption(policy, analysed->structure->atom_count(), input_atoms,
                                                   altlocs.coverage.ambiguous));
  }

  if (analysed->indeterminacy) {
    run.indeterminacy = std::move(analysed->indeterminacy);
  } else {
    for (const Requirement requirement : descriptor.requirements) {
      if (!satisfied_by(requirement, analysed->structure)) {
        run.indeterminacy = core::contract::Indeterminacy::reason(std::string(requirement_text(requirement)));
        break;
      }
    }
  }

  const core::EntryMetadata& metadata = structure->metadata;
  run.policy = policy;
  run.atom_origin = std::move(analysed->atom_origin);
  run.placements = std::move(analysed->placements);
  run.input_source = metadata.input_name ? core::contract::SourceRef::named(*metadata.input_name)
                                         : core::contract::SourceRef::memory();
  if (metadata.input_sha256) run.input_digest = core::contract::ContentDigest{*metadata.input_sha256};
  run.structure = std::move(analysed->structure);
  run.input_atom_count = input_atoms;
  run.status = analysed->status;
  return run;
}

}  // namespace korvalin::analysis::governed
