/*
 * Computes a B-factor distribution for each frame over a stored selection and turns its counts
 * into coverage. The factory puts the threshold into both the descriptor and the body; the body
 * projects the selection through the frame's atom origin before measuring. Failures of the
 * distribution and of the counters share one error type, told apart by whether `distribution` is
 * set.
 */
#include "validate/execution/bfactor_kernel.hpp"

#include <utility>

namespace korvalin::validate {

std::string BFactorKernelError::message() const {
    return distribution ? distribution->message() : "B-factor count exceeds u32 coverage limits";
}

core::Diagnostic BFactorKernelError::to_diagnostic() const {
    if (distribution) return distribution->to_diagnostic();
    return core::Diagnostic(core::Code::error(1903)).with_message(message());
}

FrameResult<BFactorDistribution, BFactorKernelError> BFactorBody::operator()(const core::Structure& frame,
                                                                             std::span<const std::uint64_t> atom_origin,
                                                                             const core::AnalysisPolicy&,
                                                                             const core::ExecutionContext&) const {
    // The stored selection is left as it is and projected anew on each call, since the atom origin
    // may differ between frames.
    auto result = b_factor_distribution(frame, project(selection, atom_origin), outlier_standard_deviations);
    if (!result) return std::unexpected(BFactorKernelError{result.error()});
    // Both counts are read before the move below empties the result.
    const std::uint64_t intended = result->intended;
    const std::uint64_t assessed = result->assessed;
    auto counted_result = counted(std::move(*result), intended, assessed);
    if (!counted_result) return std::unexpected(BFactorKernelError{});
    return std::move(*counted_result);
}

BFactorKernel b_factor_distribution_kernel(core::AtomSelection selection, double outlier_standard_deviations) {
    governed::AnalysisDescriptor descriptor =
        governed::AnalysisDescriptor::named("b-factor-distribution")
            .with_parameter("outlier_standard_deviations",
                            governed::ParameterValue::floating(outlier_standard_deviations));
    return {std::move(descriptor), BFactorBody{std::move(selection), outlier_standard_deviations}};
}

}  // namespace korvalin::validate
