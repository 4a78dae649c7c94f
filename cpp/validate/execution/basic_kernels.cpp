#include "validate/execution/basic_kernels.hpp"

#include <utility>

namespace korvalin::validate {

namespace {

using governed::AnalysisDescriptor;
using governed::ParameterValue;

template <class T, class E>
FrameResult<T, E> plain(std::expected<T, E>&& value, const core::Structure& frame) {
  if (!value) return std::unexpected(std::move(value.error()));
  return governed::plain_result(std::move(*value), frame);
}

ParameterValue truth(bool value) { return ParameterValue::text(value ? "true" : "false"); }

}  // namespace

FrameResult<std::vector<ValenceError>, governed::NoKernelFailure> ValenceBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
  return governed::plain_result(overvalent_atoms(frame), frame);
}

FrameResult<std::vector<PlanarityFlag>, PlanarityError> PlanarityBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
  return plain(nonplanar_aromatic_rings(frame, options), frame);
}

FrameResult<std::vector<CisPeptide>, core::Diagnostic> CisPeptidesBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy&, const core::ExecutionContext&) const {
  return plain(cis_peptides(frame, threshold_degrees), frame);
}

FrameResult<ClashTable, spatial::SpatialError> ClashesBody::operator()(const core::Structure& frame,
                                                                       const core::AnalysisPolicy&,
                                                                       const core::ExecutionContext& context) const {
  return plain(clashes_with(frame, options, context), frame);
}

FrameResult<std::vector<ChainCompleteness>, CompletenessError> CompletenessBody::operator()(
    const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext&) const {
  return plain(completeness(frame, policy.identifiers), frame);
}

ValenceKernel valence_kernel() { return {AnalysisDescriptor::named("overvalent-atoms"), ValenceBody{}}; }

PlanarityKernel planarity_kernel(const PlanarityOptions& options) {
  AnalysisDescriptor descriptor =
      AnalysisDescriptor::named("aromatic-planarity")
          .with_parameter("maximum_deviation", ParameterValue::floating(options.maximum_deviation))
          .with_parameter("plane_fit_relative_tolerance", ParameterValue::floating(options.plane_fit_relative_tolerance))
          .with_parameter("plane_fit_maximum_sweeps", governed::count_parameter(options.plane_fit_maximum_sweeps));
  return {std::move(descriptor), PlanarityBody{options}};
}

CisPeptidesKernel cis_peptides_kernel(double threshold_degrees) {
  AnalysisDescriptor descriptor = AnalysisDescriptor::named("cis-peptides")
                                      .with_parameter("threshold_degrees", ParameterValue::floating(threshold_degrees));
  return {std::move(descriptor), CisPeptidesBody{threshold_degrees}};
}

ClashesKernel clashes_with_kernel(ClashOptions options) {
  const std::string radii = options.radii.vdw ? options.radii.vdw->identity.display() : std::string();
  AnalysisDescriptor descriptor = AnalysisDescriptor::named("steric-clashes")
                                      .with_parameter("exclude_one_four", truth(options.exclude_one_four))
                                      .with_parameter("perceive_bonds", truth(options.perceive_bonds))
                                      .with_parameter("radii_table", ParameterValue::text(radii))
                                      .with_parameter("spatial_backend", governed::backend_parameter(options.spatial_backend))
                                      .with_parameter("tolerance", governed::float_parameter(options.tolerance));
  return {std::move(descriptor), ClashesBody{std::move(options)}};
}

CompletenessKernel completeness_kernel() {
  return {AnalysisDescriptor::named("chain-completeness"), CompletenessBody{}};
}

}  // namespace korvalin::validate
