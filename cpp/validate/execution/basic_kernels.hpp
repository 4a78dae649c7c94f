#pragma once
// The validation checks as policy-governed kernels: each frame's analysed
// structure handed to one check, its findings the frame's value. None reads
// a policy field of its own (so a periodic policy is refused by the
// executor); "chain-completeness" names its chains by the policy's
// identifiers decision.
//
//   const auto kernel = clashes_with_kernel(*ClashOptions::resolve(...));
//   auto tables = analysis::governed::analyse_models(structure, policy, kernel, context);

#include <cstdint>
#include <expected>
#include <vector>

#include "analysis/governed/error.hpp"
#include "analysis/governed/kernel.hpp"
#include "validate/geometry/aromatic_planarity.hpp"
#include "validate/geometry/coordination_valence.hpp"
#include "validate/geometry/steric_overlap.hpp"
#include "validate/polymer/chain_integrity.hpp"
#include "validate/polymer/peptide_geometry.hpp"

namespace korvalin::validate {

namespace governed = analysis::governed;

template <class T, class E>
using FrameResult = std::expected<governed::FrameKernelResult<T>, E>;

struct ValenceBody {
  FrameResult<std::vector<ValenceError>, governed::NoKernelFailure> operator()(
      const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using ValenceKernel = governed::ClosureStructureKernel<std::vector<ValenceError>, governed::NoKernelFailure, ValenceBody>;

struct PlanarityBody {
  PlanarityOptions options;
  FrameResult<std::vector<PlanarityFlag>, PlanarityError> operator()(const core::Structure& frame,
                                                                     const core::AnalysisPolicy& policy,
                                                                     const core::ExecutionContext& context) const;
};
using PlanarityKernel = governed::ClosureStructureKernel<std::vector<PlanarityFlag>, PlanarityError, PlanarityBody>;

struct CisPeptidesBody {
  double threshold_degrees = 30.0;
  FrameResult<std::vector<CisPeptide>, core::Diagnostic> operator()(const core::Structure& frame,
                                                                    const core::AnalysisPolicy& policy,
                                                                    const core::ExecutionContext& context) const;
};
using CisPeptidesKernel = governed::ClosureStructureKernel<std::vector<CisPeptide>, core::Diagnostic, CisPeptidesBody>;

struct ClashesBody {
  ClashOptions options;
  FrameResult<ClashTable, spatial::SpatialError> operator()(const core::Structure& frame,
                                                            const core::AnalysisPolicy& policy,
                                                            const core::ExecutionContext& context) const;
};
using ClashesKernel = governed::ClosureStructureKernel<ClashTable, spatial::SpatialError, ClashesBody>;

struct CompletenessBody {
  FrameResult<std::vector<ChainCompleteness>, CompletenessError> operator()(
      const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using CompletenessKernel =
    governed::ClosureStructureKernel<std::vector<ChainCompleteness>, CompletenessError, CompletenessBody>;

// "overvalent-atoms": no parameters; cannot fail.
ValenceKernel valence_kernel();
// "aromatic-planarity": maximum_deviation, plane_fit_relative_tolerance,
// plane_fit_maximum_sweeps; the deviation is checked on the first frame.
PlanarityKernel planarity_kernel(const PlanarityOptions& options);
// "cis-peptides": threshold_degrees, checked on the first frame.
CisPeptidesKernel cis_peptides_kernel(double threshold_degrees);
// "steric-clashes": exclude_one_four and perceive_bonds as "true"/"false",
// radii_table (the table's identity), spatial_backend, tolerance.
ClashesKernel clashes_with_kernel(ClashOptions options);
// "chain-completeness": no parameters; chains named by the policy's
// identifiers decision.
CompletenessKernel completeness_kernel();

}  // namespace korvalin::validate
