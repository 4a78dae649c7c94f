#include "analysis/governed/execute.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "analysis/governed/payload_cache.hpp"
#include "analysis/governed/selection.hpp"
#include "analysis/governed/system.hpp"
#include "analysis/interaction/atom_facts.hpp"
#include "core/structure/absent_atoms.hpp"
#include "core/structure/coordinate_editor.hpp"
#include "core/structure/disorder.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/unknown_elements.hpp"

namespace korvalin::analysis::governed {

namespace {

using core::contract::PolicyField;

constexpr std::string_view kPeriodicReason =
    "this analysis does not apply a periodic cell, so the result would silently ignore the policy";

// Whether the structure's cell can be a periodic box: no space group, or
// P 1 (what simulation tools write). A crystal's cell of another space group
// holds an asymmetric unit, whose images are the symmetry's, not the cell's.
bool box_like_cell(const core::Structure& structure) {
    const auto& group = structure->metadata.space_group;
    if (!group) return true;
    std::string letters;
    for (const char c : *group) {
        if (c != ' ') letters.push_back(c == 'p' ? 'P' : c);
    }
    return letters.empty() || letters == "P1";
}

// A run under periodic "none" of a kernel that could measure through the
// analysed structure's unit cell, when it has one that can be a periodic
// box: the assumption that the cell is not applied, and the warning that
// names the decision that would.
void note_unused_cell(const core::Structure& analysed, const core::AnalysisPolicy& policy,
                      const AnalysisDescriptor& descriptor, PreparedRun& run) {
    using core::contract::PeriodicPolicy;
    if (!descriptor.cell_policy || policy.periodic != PeriodicPolicy::None || !box_like_cell(analysed)) return;
    const auto box = periodic_box_of(analysed, true, false);
    if (!box || !*box) return;  // no cell, the placeholder or a degenerate one
    run.assumptions.push_back(core::contract::Assumption{
        PolicyField::Periodic,
        "periodic images not applied: the input's unit cell is ignored and distances are measured as the "
        "coordinates lie",
        core::contract::AssumptionSource::ProfileDefault, core::contract::Impact::unmeasured()});
    const std::string value(core::contract::policy_word(*descriptor.cell_policy));
    run.warnings.push_back(core::Diagnostic(core::Code::warning(6004))
                               .with_message("the input carries a unit cell that periodic \"none\" leaves unused, so " +
                                             descriptor.name +
                                             " counts no periodic image (pass AnalysisPolicy(periodic=\"" + value +
                                             "\") to measure through the cell)")
                               .with_field("periodic"));
}

// The structure with model `model` alone (its block, occupancies and
// B-factors), as a one-model store.
core::Structure block_alone(core::Structure structure, std::uint32_t model) {
    if (structure->coordinates.is_ragged()) return structure;
    auto alone = core::model_alone(structure, model);
    return alone ? std::move(*alone) : structure;
}

// What a run settles from its system and the policy alone: the system's
// note, the alternate-location resolution's notes and the analysed atoms
// (their structure left empty when it is the input itself, their input
// rows shared with the runs that reuse them).
struct SettledAtoms {
    std::optional<core::contract::Assumption> system_note;
    std::vector<core::contract::Assumption> assumptions;  // of the resolution
    std::vector<core::Diagnostic> warnings;               // of the resolution
    std::uint32_t ambiguous = 0;
    AnalysedAtoms analysed;  // its atom_origin moved to `origin`
    std::shared_ptr<const std::vector<std::uint64_t>> origin;
    std::shared_ptr<const std::vector<std::uint32_t>> narrowed;  // null when an origin is past 32 bits
    bool own_origins = false;                                    // analysed atom k is input row k, for every k
    AtomPlacements placements;
    bool analysed_is_input = false;
};

// The settled atoms of the last few runs on the asymmetric unit, which read
// nothing but the structure and the policy.
using SettledCache = PayloadCache<core::AnalysisPolicy, SettledAtoms, 4>;

SettledCache& settled_cache() {
    static auto* cache = new SettledCache();  // never destroyed: runs may end during exit
    return *cache;
}

// The analysed system (NoRunnableSystem, CopiesNotDefined), its alternate
// locations and the analysed atoms; kept across runs on the asymmetric unit.
std::expected<std::shared_ptr<const SettledAtoms>, RunFailure> settle(const core::Structure& structure,
                                                                      const core::AnalysisPolicy& policy,
                                                                      const AnalysisDescriptor& descriptor,
                                                                      const core::ExecutionContext& context) {
    const bool reusable = policy.assembly.kind == core::contract::AssemblyChoice::Kind::AsymmetricUnit;
    if (reusable) {
        if (auto kept = settled_cache().find(structure, policy)) return kept;
    }
    auto system = AnalysisSystem::build(structure, policy, context);
    if (!system) return std::unexpected(RunFailure::no_runnable_system(std::move(system.error())));
    if (system->kind.holds_copies() && !descriptor.defined_over_copies) {
        return std::unexpected(RunFailure::copies_not_defined(descriptor.name));
    }
    core::Analysis<core::AtomSelection> altlocs = core::resolve_altlocs(system->structure, policy);
    auto analysed = select(structure, policy.hydrogens, *system, altlocs);
    if (!analysed) return std::unexpected(std::move(analysed.error()));

    auto settled = std::make_shared<SettledAtoms>();
    settled->system_note = system->assumption();
    settled->assumptions = std::move(altlocs.assumptions);
    settled->warnings = std::move(altlocs.diagnostics);
    settled->ambiguous = altlocs.coverage.ambiguous;
    settled->placements = AtomPlacements::from(analysed->placements);
    analysed->placements = {};
    settled->analysed_is_input = analysed->structure.shares_payload_with(structure);
    if (settled->analysed_is_input) analysed->structure = core::Structure();
    settled->origin = std::make_shared<const std::vector<std::uint64_t>>(std::move(analysed->atom_origin));
    settled->own_origins = rows_are_own_origins(*settled->origin, settled->origin->size());
    if (auto narrowed = narrow_origin(*settled->origin)) {
        settled->narrowed = std::make_shared<const std::vector<std::uint32_t>>(std::move(*narrowed));
    }
    analysed->atom_origin = {};
    settled->analysed = std::move(*analysed);
    if (reusable) settled_cache().keep(structure, policy, settled);
    return settled;
}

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

std::expected<PreparedRun, RunFailure> prepare_run(const core::Structure& structure, const core::AnalysisPolicy& policy,
                                                   const AnalysisDescriptor& descriptor,
                                                   const core::ExecutionContext& context) {
    if (auto refusal = admit(policy, descriptor)) return std::unexpected(std::move(*refusal));

    auto settled = settle(structure, policy, descriptor, context);
    if (!settled) return std::unexpected(std::move(settled.error()));
    const SettledAtoms& atoms = **settled;

    PreparedRun run;
    if (atoms.system_note) run.assumptions.push_back(*atoms.system_note);
    if (policy.hydrogens == core::contract::HydrogenPolicy::Exclude) {
        run.assumptions.push_back(core::contract::Assumption{PolicyField::Hydrogens,
                                                             "hydrogens excluded from the analysed atoms",
                                                             core::contract::AssumptionSource::Explicit,
                                                             {}});
    }
    std::optional<AnalysedAtoms> analysed(atoms.analysed);
    if (atoms.analysed_is_input) analysed->structure = structure;

    const std::uint32_t input_atoms = structure->atom_count();
    run.assumptions.insert(run.assumptions.end(), atoms.assumptions.begin(), atoms.assumptions.end());
    run.warnings = atoms.warnings;
    if (analysed->status == core::contract::AnalysisStatus::Ambiguous) {
        run.assumptions.push_back(
            ambiguity_assumption(policy, analysed->structure->atom_count(), input_atoms, atoms.ambiguous));
    }

    // Atoms of unknown element may be hydrogens: the hydrogen filter could not
    // remove them, and a run that needs hydrogens cannot tell it has none.
    const std::uint64_t unknown = policy.hydrogens == core::contract::HydrogenPolicy::Exclude ||
                                          std::find(descriptor.requirements.begin(), descriptor.requirements.end(),
                                                    Requirement::ModelledHydrogens) != descriptor.requirements.end()
                                      ? core::unknown_element_count(analysed->structure.data())
                                      : 0;
    if (unknown > 0 && policy.hydrogens == core::contract::HydrogenPolicy::Exclude) {
        run.warnings.push_back(
            core::unknown_element_finding(unknown, "kept, as no hydrogen among them can be told apart"));
        analysed->status = std::max(analysed->status, core::contract::AnalysisStatus::Partial);
    }

    if (analysed->indeterminacy) {
        run.indeterminacy = std::move(analysed->indeterminacy);
    } else {
        for (const Requirement requirement : descriptor.requirements) {
            if (!satisfied_by(requirement, analysed->structure)) {
                std::string reason(requirement_text(requirement));
                if (requirement == Requirement::ModelledHydrogens && unknown > 0) {
                    reason += "; " + std::to_string(unknown) +
                              (unknown == 1 ? " atom of unknown element may be a hydrogen: "
                                            : " atoms of unknown element may be hydrogens: ") +
                              std::string(core::kInferElementsRemedy);
                }
                run.indeterminacy = core::contract::Indeterminacy::reason(std::move(reason));
                break;
            }
        }
    }

    // The heavy atoms the model lacks in the analysed residues: missing
    // atoms of every frame, for the policy's missing_atoms decision.
    if (const auto absent = core::absent_heavy_atoms(structure.data(), std::span<const std::uint64_t>(*atoms.origin));
        absent && absent->atoms > 0) {
        run.absent_atoms = static_cast<std::uint32_t>(std::min<std::uint64_t>(absent->atoms, 0xFFFF'FFFFu));
        run.warnings.push_back(core::absent_atoms_finding(*absent));
    }

    const core::EntryMetadata& metadata = structure->metadata;
    run.policy = policy;
    run.origin_store = atoms.origin;
    run.atom_origin = *run.origin_store;
    run.narrowed_origin = atoms.narrowed;
    run.own_origins = atoms.own_origins;
    run.placements = atoms.placements;
    run.input_source = metadata.input_name ? core::contract::SourceRef::named(*metadata.input_name)
                                           : core::contract::SourceRef::memory();
    if (metadata.input_sha256) run.input_digest = core::contract::ContentDigest{*metadata.input_sha256};
    // Every frame is placed into the first block: the other models' blocks
    // would only be copied (and charged to the budget) once per frame.
    run.structure = block_alone(std::move(analysed->structure), 0);
    note_unused_cell(run.structure, policy, descriptor, run);
    run.input_atom_count = input_atoms;
    run.status = analysed->status;
    return run;
}

std::expected<std::span<const core::Vec3f>, RunFailure> single_model_positions(const core::Structure& structure,
                                                                               const core::AnalysisPolicy& policy) {
    if (auto resolved = structure.require_resolved_model(); !resolved) {
        return std::unexpected(RunFailure::structure_diagnostics({std::move(resolved.error())}));
    }
    using Choice = core::contract::ModelChoice::Kind;
    if (policy.model.kind == Choice::All || policy.model.kind == Choice::Ensemble) {
        return std::unexpected(RunFailure::single_structure_model());
    }
    const std::uint32_t model = policy.model.kind == Choice::Index ? policy.model.index : 0;
    const auto positions = structure.model_positions(model);
    if (model >= structure->coordinates.model_count() || !positions) {
        return std::unexpected(RunFailure::structure_diagnostics({missing_model(structure, model)}));
    }
    return *positions;
}

core::Structure chosen_model(const core::Structure& structure, const core::AnalysisPolicy& policy) {
    using Choice = core::contract::ModelChoice::Kind;
    return block_alone(structure, policy.model.kind == Choice::Index ? policy.model.index : 0);
}

std::vector<core::ModelAtomValues> analysed_model_values(const core::Structure& input, const PreparedRun& run) {
    const core::CoordinateStore& store = input->coordinates;
    if (!store.has_model_values()) return {};
    std::vector<std::uint32_t> source;
    if (run.narrowed_origin) {
        source = *run.narrowed_origin;
    } else {
        // An input row past 32 bits is past every model's values: it reads none.
        source.reserve(run.atom_origin.size());
        for (const std::uint64_t row : run.atom_origin)
            source.push_back(row > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(row));
    }
    return core::gather_model_values(store, source);
}

std::expected<ModelFrames, RunFailure> model_frames(const core::Structure& structure,
                                                    const core::ExecutionContext& context) {
    if (auto resolved = structure.require_resolved_model(); !resolved) {
        return std::unexpected(RunFailure::structure_diagnostics({std::move(resolved.error())}));
    }
    const std::uint64_t models = structure->coordinates.model_count();
    const std::uint64_t atoms = structure->atom_count();
    const std::uint64_t per_model = atoms * sizeof(traj::Vec3f);
    const std::uint64_t bytes = models != 0 && per_model > UINT64_MAX / models ? UINT64_MAX : models * per_model;
    auto reservation = context.try_reserve(bytes);
    if (!reservation) {
        return std::unexpected(RunFailure::trajectory_failure(
            traj::TrajectoryError::storage_limit(bytes, context.memory_budget().bytes())));
    }
    std::vector<traj::Frame> frames;
    frames.reserve(models);
    for (std::uint32_t m = 0; m < models; ++m) {
        const auto positions = structure.model_positions(m);
        frames.emplace_back(positions ? traj::Frame(positions->begin(), positions->end()) : traj::Frame());
    }
    auto trajectory = traj::Trajectory::from_frames(std::move(frames));
    if (!trajectory) return std::unexpected(RunFailure::trajectory_failure(trajectory.error()));
    return ModelFrames{std::move(*trajectory), std::move(*reservation)};
}

}  // namespace korvalin::analysis::governed
