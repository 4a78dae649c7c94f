#pragma once
// analyse_trajectory: the one governed run through which every
// policy-governed kernel is applied to a structure and the frames of its
// atoms. Admission (hydrogens "include-inferred", the kernel's forbidden
// resolutions, a periodic policy the kernel does not read), the analysed
// system, alternate locations and the analysed atoms, the requirements (an
// unmet one makes the run indeterminate), then the frames through the
// trajectory driver in windows of 64 on the shared pool, and last the
// ordered records folded into one Analysis with its provenance. Everything
// before the frames runs on the calling thread; kernels are called from
// several threads at once. The result never depends on the worker count.

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/governed/descriptor.hpp"
#include "analysis/governed/error.hpp"
#include "analysis/governed/frame_step.hpp"
#include "analysis/governed/kernel.hpp"
#include "analysis/governed/outcome.hpp"
#include "core/contract/analysis.hpp"
#include "core/execution/context.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "traj/analysis/driver.hpp"
#include "traj/trajectory/trajectory.hpp"

namespace korvalin::analysis::governed {

// Everything a run settles before its frames.
struct PreparedRun {
    core::AnalysisPolicy policy;
    // The input atom of analysed atom k, read through `atom_origin` (a view of
    // `origin_store`, which runs on one structure share), and the same
    // narrowed to 32 bits when every one fits (null otherwise).
    std::shared_ptr<const std::vector<std::uint64_t>> origin_store;
    std::span<const std::uint64_t> atom_origin;
    std::shared_ptr<const std::vector<std::uint32_t>> narrowed_origin;
    // Whether analysed atom k is input row k for every k (read once, when the
    // analysed atoms are settled).
    bool own_origins = false;
    AtomPlacements placements;
    std::vector<core::Diagnostic> warnings;  // of the alternate-location resolution
    std::vector<core::contract::Assumption> assumptions;
    core::contract::SourceRef input_source;
    std::optional<core::contract::Indeterminacy> indeterminacy;
    core::Structure structure;  // the analysed atoms
    std::uint64_t input_atom_count = 0;
    std::optional<core::contract::ContentDigest> input_digest;
    core::contract::AnalysisStatus status = core::contract::AnalysisStatus::Complete;
    // Heavy atoms the model lacks in the analysed residues (the structure's
    // absent-atom list): added to every frame's intended and missing atoms.
    std::uint32_t absent_atoms = 0;
    // In the multi-model form, the occupancies and B-factors frame k (model k)
    // keeps of its own, on the analysed atoms; empty otherwise, and an empty
    // entry where a model has the atom rows' values.
    std::vector<core::ModelAtomValues> frame_values;
};

// The three admission checks, in order: UnsupportedPolicyValue for
// hydrogens "include-inferred", the first matching forbidden resolution,
// then ForbiddenPolicyValue ("periodic") for periodic boundaries the kernel
// does not read. Reads only the policy and the descriptor.
std::optional<RunFailure> admit(const core::AnalysisPolicy& policy, const AnalysisDescriptor& descriptor);

// Admission, the analysed system (NoRunnableSystem, CopiesNotDefined), its
// assumptions, alternate locations, the selection and the requirements.
std::expected<PreparedRun, RunFailure> prepare_run(const core::Structure& structure, const core::AnalysisPolicy& policy,
                                                   const AnalysisDescriptor& descriptor,
                                                   const core::ExecutionContext& context);

template <class T>
using GovernedResult = core::Analysis<std::vector<T>>;

// The analysed atoms' input atoms, narrowed to 32 bits, as the run shares
// them. A caller that keeps the result's origin itself passes a place for
// it to the run: the run then leaves the result's own origin empty and
// hands over its shared list there, rather than copying one index per
// analysed atom into the result (a list past 32 bits is still narrowed
// into the result, and the place stays empty).
using SharedOrigin = std::shared_ptr<const std::vector<std::uint32_t>>;

// The frame of the single-structure form: the positions of the one model
// the policy's model decision names, where they lie (read, not copied). In
// order: a ragged ensemble is StructureDiagnostics (its model diagnostic);
// model "all" or "ensemble" is SingleStructureModel; a missing model is
// StructureDiagnostics with the missing-model diagnostic.
std::expected<std::span<const core::Vec3f>, RunFailure> single_model_positions(const core::Structure& structure,
                                                                               const core::AnalysisPolicy& policy);

// The structure reduced to the model the policy's model decision names (its
// block alone), so that a single-structure run neither copies nor charges
// the other models' coordinates. The structure as it is when it holds one
// model; call after single_model_positions has accepted the policy.
core::Structure chosen_model(const core::Structure& structure, const core::AnalysisPolicy& policy);

// Each model's own occupancies and B-factors carried onto the run's analysed
// atoms (PreparedRun::frame_values); empty when no model keeps values of its
// own.
std::vector<core::ModelAtomValues> analysed_model_values(const core::Structure& input, const PreparedRun& run);

// The frames of the multi-model form: one frame per model, in model order,
// their bytes held from the context's budget while the run lasts (a refusal
// is TrajectoryFailure with the storage-limit error). A ragged ensemble is
// StructureDiagnostics.
struct ModelFrames {
    traj::Trajectory trajectory;
    core::MemoryReservation reservation;
};
std::expected<ModelFrames, RunFailure> model_frames(const core::Structure& structure,
                                                    const core::ExecutionContext& context);

// The frame adapter of one run: the trajectory driver's FrameAnalysis.
template <GovernedKernel K>
class GovernedStructureAnalysis {
public:
    using Value = typename K::Value;
    using Record = FrameRecord<Value>;
    using Error = GovernedAnalysisError<typename K::Error>;

    GovernedStructureAnalysis(PreparedRun run, const K& kernel, SharedOrigin* shared_origin = nullptr)
        : run_(std::move(run)), kernel_(&kernel), shared_origin_(shared_origin) {}

    const PreparedRun& run() const noexcept { return run_; }

    // No record while the run is indeterminate; otherwise the frame placed on
    // the analysed atoms, the kernel's result and the coverage protocol.
    std::expected<std::optional<Record>, Error> analyse_frame(std::uint64_t index, const traj::Timestep& step,
                                                              const core::ExecutionContext& context) const {
        return analyse_positions(step.positions, context, index);
    }

    // The same for a frame given by its positions alone (frame `index` of
    // the run).
    std::expected<std::optional<Record>, Error> analyse_positions(std::span<const std::array<float, 3>> positions,
                                                                  const core::ExecutionContext& context,
                                                                  std::uint64_t index = 0) const {
        if (run_.indeterminacy) return std::optional<Record>();
        const KnownOwnOrigins known(run_.own_origins ? run_.atom_origin : std::span<const std::uint64_t>());
        auto frame =
            place_frame(run_.structure, run_.atom_origin, run_.placements, run_.input_atom_count, positions, context);
        if (!frame) return std::unexpected(Error(std::move(frame.error())));
        if (index < run_.frame_values.size() && !run_.frame_values[index].empty()) {
            frame = with_model_values(*frame, run_.frame_values[index]);
            if (!frame) return std::unexpected(Error(std::move(frame.error())));
        }
        auto result = call_kernel(*kernel_, *frame, run_.atom_origin, run_.policy, context);
        if (!result) return std::unexpected(Error::kernel_failure(std::move(result.error())));
        if (run_.absent_atoms > 0 &&
            !add_coverage(result->coverage, core::contract::Coverage{run_.absent_atoms, 0, run_.absent_atoms, 0})) {
            return std::unexpected(Error(RunFailure::coverage_overflow()));
        }
        auto decision = decide_coverage(result->coverage, result->status, run_.policy.missing_atoms);
        if (!decision) return std::unexpected(Error(std::move(decision.error())));
        const core::contract::Coverage coverage = result->coverage;
        auto outcome = decision->indeterminate
                           ? core::contract::Outcome<Value>::indeterminate(
                                 core::contract::Indeterminacy::rejected_inputs(coverage.missing, coverage.ambiguous))
                           : core::contract::Outcome<Value>::determinate(std::move(result->value));
        return std::optional<Record>(Record{std::move(result->diagnostics), std::move(result->assumptions),
                                            std::move(outcome), coverage, decision->status});
    }

    // The records in frame order folded into the run's Analysis.
    std::expected<GovernedResult<Value>, Error> merge(traj::FrameRecordList<Record> records) const {
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        GovernedResult<Value> out{
            core::contract::Outcome<std::vector<Value>>::determinate({}),
            run_.status,
            {},
            run_.warnings,
            run_.assumptions,
            run_provenance(run_.policy, run_.input_source, run_.input_digest, kernel_->descriptor, records.size()),
            std::nullopt};
        std::optional<core::contract::Indeterminacy> indeterminacy = run_.indeterminacy;
        std::vector<Value> values;
        values.reserve(records.size());
        for (auto& [frame, record] : records) {
            out.status = std::max(out.status, record.status);
            if (!add_coverage(out.coverage, record.coverage))
                return std::unexpected(Error(RunFailure::coverage_overflow()));
            std::move(record.diagnostics.begin(), record.diagnostics.end(), std::back_inserter(out.diagnostics));
            std::move(record.assumptions.begin(), record.assumptions.end(), std::back_inserter(out.assumptions));
            if (!record.outcome.is_determinate()) {
                if (!indeterminacy) {
                    indeterminacy =
                        core::contract::Indeterminacy::in_frame(frame, std::move(record.outcome).indeterminacy());
                }
            } else if (!indeterminacy) {
                values.push_back(std::move(record.outcome).value());
            }
        }
        if (indeterminacy) {
            out.value = core::contract::Outcome<std::vector<Value>>::indeterminate(std::move(*indeterminacy));
        } else {
            out.value = core::contract::Outcome<std::vector<Value>>::determinate(std::move(values));
        }
        if (run_.narrowed_origin && shared_origin_ != nullptr) {
            *shared_origin_ = run_.narrowed_origin;
        } else if (run_.narrowed_origin) {
            out.atom_origin = *run_.narrowed_origin;
        } else {
            auto origin = narrow_origin(run_.atom_origin);
            if (!origin) return std::unexpected(Error(RunFailure::coverage_overflow()));
            out.atom_origin = std::move(*origin);
        }
        return out;
    }

private:
    PreparedRun run_;
    const K* kernel_;
    SharedOrigin* shared_origin_;
};

// Runs `kernel` over every frame of `trajectory` (positions of the atoms of
// `structure`) under `policy`: an Analysis of one value per frame, in frame
// order, or indeterminate with its reason; or the run's one error. Given
// `shared_origin`, the origin is handed over there (SharedOrigin above); so
// in the forms below.
template <GovernedKernel K>
std::expected<GovernedResult<typename K::Value>, GovernedAnalysisError<typename K::Error>> analyse_trajectory(
    const core::Structure& structure, const traj::Trajectory& trajectory, const core::AnalysisPolicy& policy,
    const K& kernel, const core::ExecutionContext& context, SharedOrigin* shared_origin = nullptr) {
    using Error = GovernedAnalysisError<typename K::Error>;
    auto prepared = prepare_run(structure, policy, kernel.descriptor, context);
    if (!prepared) return std::unexpected(Error(std::move(prepared.error())));
    const GovernedStructureAnalysis<K> adapter(std::move(*prepared), kernel, shared_origin);
    auto result = traj::run_analysis(trajectory, adapter, context);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

// The run over one frame given by its positions (read where they lie, not
// copied): what analyse_trajectory gives for a one-frame trajectory of them.
template <GovernedKernel K>
std::expected<GovernedResult<typename K::Value>, GovernedAnalysisError<typename K::Error>> analyse_one_frame(
    const core::Structure& structure, std::span<const core::Vec3f> positions, const core::AnalysisPolicy& policy,
    const K& kernel, const core::ExecutionContext& context, SharedOrigin* shared_origin = nullptr) {
    using Error = GovernedAnalysisError<typename K::Error>;
    using Adapter = GovernedStructureAnalysis<K>;
    auto prepared = prepare_run(structure, policy, kernel.descriptor, context);
    if (!prepared) return std::unexpected(Error(std::move(prepared.error())));
    const Adapter adapter(std::move(*prepared), kernel, shared_origin);
    traj::FrameRecordList<typename Adapter::Record> records;
    try {
        auto outcome = adapter.analyse_positions(positions, context);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome) records.emplace_back(0, std::move(**outcome));
    } catch (...) {  // as the trajectory driver reports a window that threw
        return std::unexpected(Error(traj::TrajectoryError::worker_panicked()));
    }
    return adapter.merge(std::move(records));
}

// The single-structure form: the run over the named model's coordinates as
// one frame. A determinate run gives its one value (any other number of
// values is NoFrameValue); an indeterminate run stays indeterminate.
template <GovernedKernel K>
std::expected<core::Analysis<typename K::Value>, GovernedAnalysisError<typename K::Error>> analyse_structure(
    const core::Structure& structure, const core::AnalysisPolicy& policy, const K& kernel,
    const core::ExecutionContext& context, SharedOrigin* shared_origin = nullptr) {
    using Error = GovernedAnalysisError<typename K::Error>;
    using Value = typename K::Value;
    auto positions = single_model_positions(structure, policy);
    if (!positions) return std::unexpected(Error(std::move(positions.error())));
    auto run = analyse_one_frame(chosen_model(structure, policy), *positions, policy, kernel, context, shared_origin);
    if (!run) return std::unexpected(std::move(run.error()));
    std::optional<core::contract::Outcome<Value>> outcome;
    if (!run->is_determinate()) {
        outcome = core::contract::Outcome<Value>::indeterminate(std::move(run->value).indeterminacy());
    } else {
        std::vector<Value> values = std::move(run->value).value();
        if (values.size() != 1) return std::unexpected(Error(RunFailure::no_frame_value()));
        outcome = core::contract::Outcome<Value>::determinate(std::move(values.front()));
    }
    return core::Analysis<Value>{std::move(*outcome),
                                 run->status,
                                 run->coverage,
                                 std::move(run->diagnostics),
                                 std::move(run->assumptions),
                                 std::move(run->provenance),
                                 std::move(run->atom_origin)};
}

// The multi-model form: the run with one frame per model of the structure.
template <GovernedKernel K>
std::expected<GovernedResult<typename K::Value>, GovernedAnalysisError<typename K::Error>> analyse_models(
    const core::Structure& structure, const core::AnalysisPolicy& policy, const K& kernel,
    const core::ExecutionContext& context, SharedOrigin* shared_origin = nullptr) {
    using Error = GovernedAnalysisError<typename K::Error>;
    auto frames = model_frames(structure, context);
    if (!frames) return std::unexpected(Error(std::move(frames.error())));
    auto prepared = prepare_run(structure, policy, kernel.descriptor, context);
    if (!prepared) return std::unexpected(Error(std::move(prepared.error())));
    // Each frame is a model: it reads that model's occupancies and B-factors.
    prepared->frame_values = analysed_model_values(structure, *prepared);
    const GovernedStructureAnalysis<K> adapter(std::move(*prepared), kernel, shared_origin);
    auto result = traj::run_analysis(frames->trajectory, adapter, context);
    if (!result) return std::unexpected(std::move(result.error()));
    return std::move(*result);
}

}  // namespace korvalin::analysis::governed
