#include "traj/ensembles/ensemble.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/parallel/shared_pool.hpp"

#include "traj/ensembles/numeric.hpp"

namespace korvalin::traj {

namespace {

using Kind = EnsembleGeometryError::Kind;

// Every frame slice of the view, in frame order; none when one lies outside
// the positions.
std::optional<std::vector<std::span<const Vec3f>>> all_frames(const FrameView& view) {
  std::vector<std::span<const Vec3f>> frames;
  frames.reserve(static_cast<std::size_t>(view.n_frames()));
  for (std::uint64_t f = 0; f < view.n_frames(); ++f) {
    const auto frame = view.frame(f);
    if (!frame) return std::nullopt;
    frames.push_back(*frame);
  }
  return frames;
}

std::expected<geom::RigidFit, EnsembleGeometryError> fit(std::span<const Vec3f> mobile,
                                                         std::span<const Vec3f> reference) {
  auto fitted = geom::superpose_weighted_with_options(mobile, reference, {}, ensemble_fit_options());
  if (!fitted) return geometry_error(Kind::RigidFitUndefined);
  return *fitted;
}

}  // namespace

std::string_view EnsembleGeometryError::message() const noexcept {
  switch (kind) {
    case Kind::EmptyEnsemble: return "the ensemble is empty";
    case Kind::DimensionMismatch: return "ensemble observations have different dimensions";
    case Kind::RigidFitUndefined: return "a rigid fit is undefined";
    case Kind::InvalidParameter: return "a parameter must be finite and positive";
    case Kind::MemoryLimitExceeded: return "the calculation exceeds its memory limit";
    case Kind::NotConverged: return "the iterative mean did not converge";
    case Kind::Cancelled: return "execution cancelled";
    case Kind::WorkerFailed: return "an ensemble worker stopped abnormally";
  }
  return "the ensemble is empty";
}

std::uint16_t EnsembleGeometryError::code() const noexcept {
  switch (kind) {
    case Kind::EmptyEnsemble: return 5103;
    case Kind::DimensionMismatch: return 5102;
    case Kind::InvalidParameter: return 5101;
    case Kind::MemoryLimitExceeded: return 7001;
    case Kind::Cancelled: return 1904;
    case Kind::WorkerFailed: return 9001;
    case Kind::RigidFitUndefined:
    case Kind::NotConverged: return 5104;
  }
  return 5104;
}

core::Diagnostic EnsembleGeometryError::to_diagnostic() const {
  return core::Diagnostic(core::Code::error(code())).with_message(message());
}

geom::SuperposeOptions ensemble_fit_options() noexcept {
  geom::SuperposeOptions options;
  options.eigen.relative_tolerance = 1e-14;
  options.eigen.maximum_sweeps = 24;
  options.collinear_tolerance = 1e-12;
  return options;
}

std::string_view debug_name(FrameAlignment alignment) noexcept {
  return alignment == FrameAlignment::Rigid ? "Rigid" : "None";
}

std::expected<std::vector<double>, EnsembleGeometryError> rmsd_to_reference_view(const FrameView& view,
                                                                                 std::uint64_t reference,
                                                                                 FrameAlignment alignment) {
  if (view.n_frames() == 0) return geometry_error(Kind::EmptyEnsemble);
  const auto target = reference < view.n_frames() ? view.frame(reference) : std::nullopt;
  if (!target) return geometry_error(Kind::InvalidParameter);
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(view.n_frames()));
  for (std::uint64_t f = 0; f < view.n_frames(); ++f) {
    const auto frame = view.frame(f);
    if (!frame) return geometry_error(Kind::DimensionMismatch);
    if (alignment == FrameAlignment::Rigid) {
      auto fitted = fit(*frame, *target);
      if (!fitted) return std::unexpected(fitted.error());
      values.push_back(fitted->rmsd);
    } else {
      auto plain = geom::rmsd(*frame, *target);
      if (!plain) return geometry_error(Kind::DimensionMismatch);
      values.push_back(*plain);
    }
  }
  return values;
}

std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(
    const FrameView& view, std::uint64_t memory_limit, const core::ExecutionContext& context) {
  const std::uint64_t n = view.n_frames();
  if (n == 0) return geometry_error(Kind::EmptyEnsemble);
  if (view.n_atoms() < 3) return geometry_error(Kind::DimensionMismatch);
  const auto frames = all_frames(view);
  if (!frames) return geometry_error(Kind::DimensionMismatch);
  std::uint64_t cells = 0;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(n, n, &cells) || __builtin_mul_overflow(cells, std::uint64_t{8}, &bytes) ||
      bytes > memory_limit) {
    return geometry_error(Kind::MemoryLimitExceeded);
  }
  auto reservation = context.try_reserve(bytes);
  if (!reservation) return geometry_error(Kind::MemoryLimitExceeded);
  if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
  EnsembleDistanceMatrix matrix{std::vector<double>(static_cast<std::size_t>(cells), 0.0), n};
  // Rows are claimed one at a time by the pool's workers; row i writes only
  // (i, j) and (j, i) for j > i, so every cell has one writer and the matrix
  // is the same for any worker count. A row that starts after cancellation
  // does nothing.
  enum class Row : std::uint8_t { Fitted, Unfitted, Skipped };
  const std::size_t order = static_cast<std::size_t>(n);
  const core::SharedPool& pool = *context.pool();
  const std::size_t parallelism = std::max<std::size_t>(1, std::min(pool.threads(), context.workers()));
  const geom::SuperposeOptions options = ensemble_fit_options();
  double* const cells_out = matrix.values.data();
  const auto rows = context.pool()->map_window(order, parallelism, [&](std::size_t i) {
    if (context.is_cancelled()) return Row::Skipped;
    for (std::size_t j = i + 1; j < order; ++j) {
      const auto fitted = geom::superpose_weighted_with_options((*frames)[i], (*frames)[j], {}, options);
      if (!fitted) return Row::Unfitted;
      cells_out[i * order + j] = fitted->rmsd;
      cells_out[j * order + i] = fitted->rmsd;
    }
    return Row::Fitted;
  });
  if (!rows) return geometry_error(Kind::WorkerFailed);
  if (context.is_cancelled()) return geometry_error(Kind::Cancelled);
  for (const Row row : *rows) {
    if (row == Row::Unfitted) return geometry_error(Kind::RigidFitUndefined);
    if (row == Row::Skipped) return geometry_error(Kind::Cancelled);
  }
  return matrix;
}

std::expected<EnsembleDistanceMatrix, EnsembleGeometryError> pairwise_fitted_rmsd_view(const FrameView& view,
                                                                                       std::uint64_t memory_limit) {
  return pairwise_fitted_rmsd_view(view, memory_limit, core::ExecutionContext());
}

std::expected<std::vector<Vec3f>, EnsembleGeometryError> generalized_procrustes_mean_source(
    const FrameView& view, std::uint64_t max_iterations, double tolerance) {
  if (view.n_frames() == 0) return geometry_error(Kind::EmptyEnsemble);
  if (view.n_atoms() < 3) return geometry_error(Kind::DimensionMismatch);
  const auto frames = all_frames(view);
  if (!frames) return geometry_error(Kind::DimensionMismatch);
  if (!numeric::finite_positive(tolerance) || max_iterations == 0) return geometry_error(Kind::InvalidParameter);

  const std::size_t atoms = static_cast<std::size_t>(view.n_atoms());
  const double reciprocal = 1.0 / static_cast<double>(view.n_frames());
  std::vector<Vec3f> mean((*frames)[0].begin(), (*frames)[0].end());
  for (std::uint64_t pass = 1;; ++pass) {
    std::vector<geom::Vec3> sums(atoms, geom::Vec3{0.0, 0.0, 0.0});
    for (const std::span<const Vec3f> frame : *frames) {
      auto fitted = fit(frame, mean);
      if (!fitted) return std::unexpected(fitted.error());
      for (std::size_t a = 0; a < atoms; ++a) {
        const geom::Vec3 moved = fitted->transform.apply(geom::widen(frame[a]));
        for (int axis = 0; axis < 3; ++axis) {
          sums[a][axis] += static_cast<double>(static_cast<float>(moved[axis]));
        }
      }
    }
    std::vector<Vec3f> next(atoms);
    for (std::size_t a = 0; a < atoms; ++a) {
      for (int axis = 0; axis < 3; ++axis) {
        const double value = sums[a][axis] * reciprocal;
        const float rounded = static_cast<float>(value);
        if (!std::isfinite(value) || !std::isfinite(rounded)) return geometry_error(Kind::InvalidParameter);
        next[a][axis] = rounded;
      }
    }
    const auto change = geom::rmsd(mean, next);
    if (!change) return geometry_error(Kind::RigidFitUndefined);
    if (*change <= tolerance) return next;
    mean = std::move(next);
    if (pass == max_iterations) return geometry_error(Kind::NotConverged);
  }
}

}  // namespace korvalin::traj
