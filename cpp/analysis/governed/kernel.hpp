#pragma once
// The two shapes of a governed kernel: its descriptor and a per-frame body
// holding the caller's settings. A closure kernel sees the frame structure,
// the run's policy and the context; a mapped kernel also sees the input atom
// of every analysed atom, to carry inputs given in input rows over to the
// analysed atoms. The body is called from several threads at once and must
// only read its state.
//
//   auto kernel = closure_kernel<double, spatial::SpatialError>(
//       AnalysisDescriptor::named("coordinate-sum"),
//       [](const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&)
//           -> std::expected<FrameKernelResult<double>, spatial::SpatialError> { ... });

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/governed/descriptor.hpp"
#include "core/contract/analysis.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::analysis::governed {

// What a kernel returns for one frame.
template <class T>
struct FrameKernelResult {
    T value;
    std::vector<core::Diagnostic> diagnostics;
    std::vector<core::contract::Assumption> assumptions;
    // used + missing + ambiguous must equal intended.
    core::contract::Coverage coverage;
    core::contract::AnalysisStatus status = core::contract::AnalysisStatus::Complete;
};

// The coverage of a kernel that analyses every atom of the frame structure.
core::contract::Coverage full_coverage(const core::Structure& frame) noexcept;

// A result with the value and full coverage of `frame`, nothing else.
template <class T>
FrameKernelResult<T> plain_result(T value, const core::Structure& frame) {
    return FrameKernelResult<T>{
        std::move(value), {}, {}, full_coverage(frame), core::contract::AnalysisStatus::Complete};
}

// The coverage of a kernel that needs every atom's element: the frame's
// atoms, those of unknown element missing; with the finding that names them
// and the remedy when there are any.
struct ElementCoverage {
    core::contract::Coverage coverage;
    std::optional<core::Diagnostic> finding;
};
ElementCoverage element_coverage(const core::Structure& frame);

// A result with the value and the element coverage of `frame`: partial, with
// the finding, when some atom's element is unknown.
template <class T>
FrameKernelResult<T> element_result(T value, const core::Structure& frame) {
    ElementCoverage counted = element_coverage(frame);
    FrameKernelResult<T> out{std::move(value), {}, {}, counted.coverage, core::contract::AnalysisStatus::Complete};
    if (counted.finding) {
        out.diagnostics.push_back(std::move(*counted.finding));
        out.status = core::contract::AnalysisStatus::Partial;
    }
    return out;
}

// A kernel of either shape: `Mapped` kernels also receive the atom origin.
template <class T, class E, class F, bool Mapped>
struct StructureKernel {
    using Value = T;
    using Error = E;
    static constexpr bool kMapped = Mapped;

    AnalysisDescriptor descriptor;
    // Closure: (frame structure, policy, context); mapped: (frame structure,
    // atom origin, policy, context); both -> expected<FrameKernelResult<T>, E>.
    F body;
};

template <class T, class E, class F>
using ClosureStructureKernel = StructureKernel<T, E, F, false>;
template <class T, class E, class F>
using MappedClosureStructureKernel = StructureKernel<T, E, F, true>;

template <class T, class E, class F>
ClosureStructureKernel<T, E, F> closure_kernel(AnalysisDescriptor descriptor, F body) {
    return {std::move(descriptor), std::move(body)};
}

template <class T, class E, class F>
MappedClosureStructureKernel<T, E, F> mapped_kernel(AnalysisDescriptor descriptor, F body) {
    return {std::move(descriptor), std::move(body)};
}

// Either kernel shape.
template <class K>
concept GovernedKernel = requires(const K& kernel) {
    typename K::Value;
    typename K::Error;
    { K::kMapped } -> std::convertible_to<bool>;
    { kernel.descriptor } -> std::convertible_to<const AnalysisDescriptor&>;
};

// Calls the kernel's body on one frame structure.
template <GovernedKernel K>
std::expected<FrameKernelResult<typename K::Value>, typename K::Error> call_kernel(
    const K& kernel, const core::Structure& frame, std::span<const std::uint64_t> atom_origin,
    const core::AnalysisPolicy& policy, const core::ExecutionContext& context) {
    if constexpr (K::kMapped) {
        return kernel.body(frame, atom_origin, policy, context);
    } else {
        return kernel.body(frame, policy, context);
    }
}

}  // namespace korvalin::analysis::governed
