#pragma once
// Small structures, trajectories and kernels for the governed-run tests.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "analysis/governed/execute.hpp"
#include "interaction_fixture.hpp"
#include "traj/trajectory/trajectory.hpp"

namespace korvalin::analysis::testing {

namespace gov = analysis::governed;
using core::contract::AnalysisStatus;
using core::contract::Coverage;

// The molecule as a structure that passes full validation (its chains
// belong to one entity), as every committed frame must.
inline core::Structure finish(Molecule& m) {
  core::StructureData data = m.finish_data();
  (void)data.topology.entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Polymer, core::NO_SYMBOL, {});
  return core::Structure(std::move(data));
}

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

}  // namespace korvalin::analysis::testing
