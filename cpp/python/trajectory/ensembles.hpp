// korvalin.trajectory ensemble functions: the conversions they share
// (coordinate ensembles, distance and observation matrices), the read-only
// result arrays, and the result classes of the ensemble analyses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/analysis.hpp"
#include "python/common/arguments.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/coordinates.hpp"
#include "traj/ensembles/clustering.hpp"
#include "traj/ensembles/diffusion.hpp"
#include "traj/ensembles/ensemble_similarity.hpp"
#include "traj/ensembles/ensemble_statistics.hpp"
#include "traj/ensembles/frame_view.hpp"
#include "traj/ensembles/group_variance.hpp"
#include "traj/ensembles/kmeans.hpp"
#include "traj/ensembles/msd.hpp"
#include "traj/ensembles/path_similarity.hpp"
#include "traj/ensembles/pca.hpp"

namespace korvalin::python::trajectory {

// The byte ceiling of the ensemble functions when the caller gives none.
inline constexpr std::uint64_t kEnsembleMemoryLimit = 1'073'741'824;

// A coordinate ensemble converted to a C-contiguous float32 (frames, atoms,
// 3) array, held under a read-only borrow while its view is in use.
class Positions {
public:
    const traj::FrameView& view() const noexcept { return view_; }

private:
    friend Positions positions_f32(nanobind::handle value);
    friend void frames(Positions& positions, bool plain_errors);
    Positions(nanobind::object array, geometry::Borrow borrow)
        : array_(std::move(array)), borrow_(std::move(borrow)), view_(empty_view()) {}
    static traj::FrameView empty_view();

    nanobind::object array_;
    geometry::Borrow borrow_;
    traj::FrameView view_;
};

// numpy.ascontiguousarray(value, "float32"), which must give three axes
// (KorvalinValueError "positions must have shape (frames, atoms, 3)"
// otherwise); NumPy's own exception propagates.
Positions positions_f32(nanobind::handle value);
// Views the converted array: contiguity and the third extent 3
// (KorvalinValueError), then the frame dimensions, whose failures are raised
// from their diagnostic, or as KorvalinValueError with their text when
// `plain_errors`.
void frames(Positions& positions, bool plain_errors = false);
// What every analysis requires of the positions it is given: GeometryError
// E5101 "<name> frame F position A is not finite" for the first position
// with a NaN or infinite coordinate.
void require_finite(const traj::FrameView& view, const char* name);
// Both steps, then require_finite unless the caller checks afterwards
// (an analysis cheap enough that a pass over the positions would show).
inline Positions coordinate_ensemble(nanobind::handle value, bool plain_errors = false, bool check_finite = true) {
    Positions converted = positions_f32(value);
    frames(converted, plain_errors);
    if (check_finite) require_finite(converted.view(), "positions");
    return converted;
}

// A float64 two-axis ndarray argument (KorvalinTypeError with the
// "while processing" note otherwise); returns it.
nanobind::handle float64_matrix(nanobind::handle value, const char* name);
// Non-negative integer indices (a sequence, not a str, or a NumPy integer
// array, read in place when it is a contiguous 64-bit one), order and
// repeats kept.
arguments::IndexList indices(nanobind::handle value, const char* name);

// Runs an analysis with the interpreter lock released.
template <class F>
auto unlocked(F&& run) -> decltype(run()) {
    nanobind::gil_scoped_release released;
    return run();
}

// A square float64 matrix argument (already checked as a two-axis float64
// ndarray), copied in logical row-major order.
struct DistanceMatrix {
    std::vector<double> values;
    std::uint64_t n = 0;
};
DistanceMatrix distances(nanobind::handle array);

// The rows of a two-axis float64 ndarray, each copied.
std::vector<std::vector<double>> rows_of(nanobind::handle array);

// Read-only arrays that take over their values.
nanobind::object vector(std::vector<double> values);
nanobind::object vector(std::vector<std::uint64_t> values);
// (rows, columns) float64; the count must be rows x columns.
nanobind::object matrix(std::size_t rows, std::size_t columns, std::vector<double> values);

// The Python value objects of the ensemble results.
nanobind::object pca_object(traj::PcaResult result);
// `clusters`: the number of centre rows (one per initial centre).
nanobind::object kmeans_object(traj::KMeans result, std::size_t clusters);
nanobind::object clustering_object(traj::Clustering result);
nanobind::object diffusion_object(traj::DiffusionMap result);
nanobind::object convergence_object(std::vector<traj::ConvergenceBlock> blocks);
nanobind::object msd_object(std::vector<traj::MeanSquaredDisplacement> rows);
nanobind::object group_variance_object(traj::GroupVariance group);
nanobind::object harmonic_object(const traj::HarmonicSimilarity& value);
nanobind::object path_object(const traj::PathSimilarity& value);

// The Python Analysis of a governed result: its value converted by `make`
// (called only when the result is determinate), or no value.
template <class T, class Make>
nanobind::object wrap(core::Analysis<T>&& analysis, Make&& make) {
    std::optional<nanobind::object> value;
    if (analysis.is_determinate()) value = make(std::move(analysis.value).value());
    return PyAnalysis::create(analysis, std::move(value)).finish();
}

// An Analysis of an indeterminate clustering, built as the front ends build
// theirs (for the test-suite).
nanobind::object indeterminate_clustering_for_tests();

// Registration, in the submodule's order.
void add_ensemble_classes(nanobind::module_& m);      // Pca .. PathSimilarity
void add_ensemble_functions(nanobind::module_& m);    // pairwise_rmsd .. medoid
void add_statistics_functions(nanobind::module_& m);  // msd .. path_similarity
void add_rmsd(nanobind::module_& m);                  // rmsd

}  // namespace korvalin::python::trajectory
