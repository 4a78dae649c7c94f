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

FrameResult<BFactorDistribution, BFactorKernelError> BFactorBody::operator()(
    const core::Structure& frame, std::span<const std::uint64_t> atom_origin, const core::AnalysisPolicy&,
    const core::ExecutionContext&) const {
  auto result = b_factor_distribution(frame, project(selection, atom_origin), outlier_standard_deviations);
  if (!result) return std::unexpected(BFactorKernelError{result.error()});
  constexpr std::uint64_t limit = 0xFFFF'FFFFu;
  if (result->intended > limit || result->assessed > result->intended) return std::unexpected(BFactorKernelError{});
  const auto intended = static_cast<std::uint32_t>(result->intended);
  const auto used = static_cast<std::uint32_t>(result->assessed);
  const core::contract::Coverage coverage{intended, used, intended - used, 0};
  return governed::FrameKernelResult<BFactorDistribution>{std::move(*result), {}, {}, coverage,
                                                          core::contract::AnalysisStatus::Complete};
}

BFactorKernel b_factor_distribution_kernel(core::AtomSelection selection, double outlier_standard_deviations) {
  governed::AnalysisDescriptor descriptor =
      governed::AnalysisDescriptor::named("b-factor-distribution")
          .with_parameter("outlier_standard_deviations", governed::ParameterValue::floating(outlier_standard_deviations));
  return {std::move(descriptor), BFactorBody{std::move(selection), outlier_standard_deviations}};
}

}  // namespace korvalin::validate
