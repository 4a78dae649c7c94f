#pragma once
// Small structures, trajectories and kernels for the governed-run tests.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "interaction_fixture.hpp"
#include "traj/trajectory/trajectory.hpp"
#include "xtal/assembly/view.hpp"

namespace korvalin::analysis::testing {

namespace gov = analysis::governed;
using core::contract::AnalysisStatus;
using core::contract::Coverage;

// The molecule as a structure that passes full validation (its chains
// belong to one entity), as every committed frame must.
inline core::StructureData finish_data(Molecule& m) {
    core::StructureData data = m.finish_data();
    (void)data.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Polymer, core::NO_SYMBOL, {});
    return data;
}
inline core::Structure finish(Molecule& m) { return core::Structure(finish_data(m)); }

// One chain of `n` glycine residues with one carbon "CA" each, atom i at (i, 2i, 3i).
inline core::Structure carbons(std::uint32_t n) {
    Molecule m;
    m.chain();
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(i);
        m.residue("GLY").atom("CA", "C", core::Vec3f{x, 2 * x, 3 * x});
    }
    return finish(m);
}

// One chain of glycine residues with one carbon "CA" each, at `positions`,
// with an optional unit cell.
inline core::Structure carbons_at(std::initializer_list<core::Vec3f> positions,
                                  std::optional<core::UnitCell> cell = std::nullopt) {
    Molecule m;
    m.chain();
    for (const core::Vec3f& p : positions) m.residue("GLY").atom("CA", "C", p);
    core::StructureData data = finish_data(m);
    data.cell = cell;
    return core::Structure(std::move(data));
}

// The default policy with the given periodic decision.
inline core::AnalysisPolicy periodic(core::contract::PeriodicPolicy decision) {
    core::AnalysisPolicy policy;
    policy.periodic = decision;
    return policy;
}

// Chain A (CA at (1, 0, 0), C at (2, 0, 0)) and chain B (CA at (0, 5, 0));
// assembly "1" holds chain A twice, the second copy moved `shift` along x.
inline core::Structure two_chains_with_assembly(double shift = 1) {
    Molecule m;
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{1, 0, 0}).atom("C", "C", core::Vec3f{2, 0, 0});
    m.chain().residue("GLY").atom("CA", "C", core::Vec3f{0, 5, 0});
    xtal::AssemblySet set;
    xtal::AssemblyDef def;
    def.id = "1";
    def.generators.push_back(xtal::Generator{*xtal::OperExpression::parse_with_limit("1,2", 100), {"A"}});
    set.assemblies.emplace("1", std::move(def));
    xtal::AffineTransform identity;
    identity.matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    xtal::AffineTransform shifted = identity;
    shifted.vector = {shift, 0, 0};
    set.operators.emplace("1", xtal::Operator{"1", identity});
    set.operators.emplace("2", xtal::Operator{"2", shifted});
    return finish(m).with_extension(std::move(set));
}

// The policy that analyses biological assembly "1".
inline core::AnalysisPolicy biological() {
    core::AnalysisPolicy policy;
    policy.assembly = core::contract::AssemblyChoice::biological("1");
    policy.symmetry = core::contract::SymmetryPolicy::BiologicalAssembly;
    return policy;
}

// `frames` frames of `atoms` atoms: atom a of frame f at (f + a, f, a).
inline traj::Trajectory frames_of(std::size_t frames, std::size_t atoms) {
    std::vector<traj::Frame> list(frames, traj::Frame(atoms));
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t a = 0; a < atoms; ++a) {
            list[f][a] = {static_cast<float>(f + a), static_cast<float>(f), static_cast<float>(a)};
        }
    }
    return *traj::Trajectory::from_frames(std::move(list));
}

// The kernel error of the test kernels.
struct TestKernelError {
    std::uint64_t frame = 0;
    std::string message() const { return "test kernel refused frame " + std::to_string(frame); }
    core::Diagnostic to_diagnostic() const { return core::Diagnostic(core::Code::error(5103)).with_message(message()); }
};

// Per frame structure: how the test kernel answers. Frames are told apart by
// the y coordinate of their first atom (frames_of puts the frame index there).
struct Script {
    std::function<Coverage(std::uint64_t frame, const core::Structure&)> coverage;
    std::function<AnalysisStatus(std::uint64_t frame)> status;
    std::function<bool(std::uint64_t frame)> fails;
    std::function<bool(std::uint64_t frame)> throws;
    std::atomic<std::uint64_t>* calls = nullptr;
};

inline std::uint64_t frame_of(const core::Structure& frame) {
    const auto positions = frame.positions();
    return positions.empty() ? 0 : static_cast<std::uint64_t>(positions[0][1]);
}

// The value: the sum of all coordinates, in atom order, in 64 bits.
inline double coordinate_sum(const core::Structure& frame) {
    double sum = 0;
    for (const core::Vec3f& p : frame.positions()) sum += double{p[0]} + p[1] + p[2];
    return sum;
}

inline auto scripted_kernel(gov::AnalysisDescriptor descriptor, const Script& script) {
    return gov::closure_kernel<double, TestKernelError>(
        std::move(descriptor),
        [&script](const core::Structure& frame, const core::AnalysisPolicy&,
                  const core::ExecutionContext&) -> std::expected<gov::FrameKernelResult<double>, TestKernelError> {
            const std::uint64_t f = frame_of(frame);
            if (script.calls) script.calls->fetch_add(1);
            if (script.throws && script.throws(f)) throw std::runtime_error("kernel bug");
            if (script.fails && script.fails(f)) return std::unexpected(TestKernelError{f});
            gov::FrameKernelResult<double> result = gov::plain_result(coordinate_sum(frame), frame);
            if (script.coverage) result.coverage = script.coverage(f, frame);
            if (script.status) result.status = script.status(f);
            return result;
        });
}

inline const Script kPlain{};

inline auto sum_kernel(std::string_view name = "coordinate-sum") {
    return scripted_kernel(gov::AnalysisDescriptor::named(name), kPlain);
}

// The run's error text, or "(no error)".
template <class R>
std::string failure(const R& result) {
    return result ? std::string("(no error)") : result.error().message();
}

// The run's indeterminacy, "(determinate)", or "(error) " and the error.
template <class R>
std::string reason(const R& result) {
    if (!result) return "(error) " + result.error().message();
    return result->is_determinate() ? std::string("(determinate)")
                                    : core::contract::to_string(result->value.indeterminacy());
}

// The kernel on the structure's one model, on 1 worker.
template <class K>
auto once(const K& kernel, const core::Structure& s, const core::AnalysisPolicy& policy = {}) {
    return gov::analyse_structure(s, policy, kernel, context_with(1));
}

}  // namespace korvalin::analysis::testing
