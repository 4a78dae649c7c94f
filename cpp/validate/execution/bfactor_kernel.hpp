#pragma once
// "b-factor-distribution" as a governed kernel: the selection, given in the
// input structure's atoms, is carried over to the analysed atoms of every
// frame through the atom origin, so copies made by an assembly count each.

#include <optional>
#include <string>

#include "validate/execution/basic_kernels.hpp"
#include "validate/experimental/thermal_motion.hpp"

namespace korvalin::validate {

// A failed distribution, or (no distribution error) counts that do not fit
// the 32-bit coverage counters: "B-factor count exceeds u32 coverage limits",
// E1903.
struct BFactorKernelError {
    std::optional<BFactorError> distribution;

    std::string message() const;
    core::Diagnostic to_diagnostic() const;
};

struct BFactorBody {
    core::AtomSelection selection;
    double outlier_standard_deviations = 0.0;
    FrameResult<BFactorDistribution, BFactorKernelError> operator()(const core::Structure& frame,
                                                                    std::span<const std::uint64_t> atom_origin,
                                                                    const core::AnalysisPolicy& policy,
                                                                    const core::ExecutionContext& context) const;
};
using BFactorKernel = governed::MappedClosureStructureKernel<BFactorDistribution, BFactorKernelError, BFactorBody>;

// The threshold is checked by every frame, not here.
BFactorKernel b_factor_distribution_kernel(core::AtomSelection selection, double outlier_standard_deviations);

}  // namespace korvalin::validate
