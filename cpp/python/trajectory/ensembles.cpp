// korvalin.trajectory ensemble functions over arrays the caller holds in
// memory: rmsd, pairwise_rmsd, mean_structure, pca, diffusion_map, kmeans,
// dbscan, agglomerative_clustering and medoid, with the conversions they
// share.
//
// Every front end converts its scalar arguments first (each failure noted
// with the parameter's name), then its arrays, then runs the analysis: the
// frame fits (pairwise_rmsd, mean_structure, pca), kmeans,
// agglomerative_clustering and diffusion_map on a worker thread under the
// call's execution context, so that Ctrl-C and cancel() stop them between
// frames, observations, merges or matrix columns; the rest on the calling
// thread with the interpreter lock released. Coordinates and
// observation matrices are read in place under a read-only buffer borrow;
// distance matrices are copied before the lock is released.
#include "python/trajectory/ensembles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/contract/policy_fields.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/policy.hpp"
#include "python/trajectory/fillers.hpp"
#include "geom/superpose/superpose.hpp"
#include "traj/ensembles/governed.hpp"

namespace nb = nanobind;

namespace korvalin::python::trajectory {

namespace {

// Used in two places: positions_f32 checks the number of axes and the item size, and frames checks
// that the last axis has length three.
constexpr const char* kShapeMessage = "positions must have shape (frames, atoms, 3)";

// Declared noreturn so that code after a failed check can rely on the check. In pca, for example,
// the final branch ends here and never goes on to use an alignment that was not chosen.
[[noreturn]] void value_error(std::string message) { throw error::plain("KorvalinValueError", std::move(message)); }

// Strides count bytes, so the offset is added to a char pointer before the cast. With strides of
// 80 and 8, row 2 and column 1 lie 168 bytes from the start. Negative strides of reversed views
// work the same way. Nothing checks the bounds, the element type or the number of axes here; the
// caller must have done so.
template <class T>
const T* element(const Py_buffer& view, Py_ssize_t row, Py_ssize_t column) {
    return reinterpret_cast<const T*>(static_cast<const char*>(view.buf) + row * view.strides[0] +
                                      column * view.strides[1]);
}

// Copies row `r` of a two-axis float64 buffer into `out`.
void copy_row(const Py_buffer& view, Py_ssize_t r, double* out) {
    const Py_ssize_t columns = view.shape[1];
    // Returns before any pointer is used, since the target may be the data of an empty vector,
    // which can be null, and memcpy must not be given a null pointer.
    if (columns == 0) return;
    // Neighbouring values one double apart can be copied as a block: four columns are 32 bytes.
    // With a single column the stride is never stepped over, so its value does not matter and the
    // block copy is right for any stride.
    if (columns == 1 || view.strides[1] == static_cast<Py_ssize_t>(sizeof(double))) {
        std::memcpy(out, element<double>(view, r, 0), static_cast<std::size_t>(columns) * sizeof(double));
        return;
    }
    // Reached for views whose columns are not adjacent, such as every second column (stride 16) or
    // reversed columns (stride -8).
    for (Py_ssize_t c = 0; c < columns; ++c) out[c] = *element<double>(view, r, c);
}

// ---------------------------------------------------------------- rmsd

// Atom positions below which a series is computed on the calling thread (the
// lock released, the kernel sharing its frames with the pool as it would on
// a worker): about 10 ms at one worker at most, so Ctrl-C waits no longer
// than that, while handing the call to a worker and back costs two wake-ups
// (tens of microseconds each on a busy machine, a tenth of a fitted series
// of 300,000 atom positions on all cores).
constexpr std::uint64_t k_rmsd_here_atom_frames = std::uint64_t{1} << 22;

// The scalars come first because converting the positions may copy the whole ensemble. The body
// leaves its result in local variables instead of returning it, since the checks that follow have
// to combine the failure, the finiteness flag and the outcome.
nb::object rmsd(nb::handle positions, nb::handle reference_argument, nb::handle align_argument,
                nb::handle policy_argument, nb::handle context_argument) {
    const std::uint64_t reference = arguments::unsigned64(reference_argument, "reference");
    const bool align = arguments::boolean(align_argument, "align");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The positions are looked at for a value that is not finite only when
    // the series fails or holds one: a series is about as cheap as that pass.
    const Positions converted = coordinate_ensemble(positions, true, false);
    const traj::FrameAlignment alignment = align ? traj::FrameAlignment::Rigid : traj::FrameAlignment::None;
    // A reference into converted, which holds the array. Both must stay in scope until the run has
    // ended.
    const traj::FrameView& view = converted.view();
    execution::CallRun run(execution::context_from(context_argument));
    // Filled in by body, possibly on another thread, and read only after the run call below has
    // returned. When failure is set, outcome stays empty.
    std::optional<traj::EnsembleGeometryError> failure;
    std::optional<traj::GovernedEnsemble<std::vector<double>>> outcome;
    bool not_finite = false;
    // Works only on the view and local variables and touches no Python object, so it can run while
    // this thread does not hold the interpreter lock. Exceptions for Python are raised further
    // down, after the run.
    const auto body = [&](core::ExecutionContext& ctx) {
        auto values = traj::rmsd_to_reference_view(view, reference, alignment, ctx);
        if (!values) {
            failure = values.error();
            return;
        }
        // Scans one value per frame instead of every coordinate. A NaN in a frame carries through
        // the sums into that frame's RMSD, so the short scan is enough to tell when the full pass
        // over the positions is needed.
        not_finite = std::any_of(values->begin(), values->end(), [](double v) { return !std::isfinite(v); });
        outcome.emplace(
            traj::rmsd_to_reference_analysis(std::move(*values), view.n_frames(), reference, alignment, policy));
    };
    // The product decides where to run. The threshold is 4,194,304: 1000 frames of 4000 atoms
    // (4,000,000) run on this thread, 1000 frames of 5000 atoms (5,000,000) go to a worker. A
    // product too large for 64 bits counts as large, which is why the overflow test comes first.
    std::uint64_t atom_frames = 0;
    if (__builtin_mul_overflow(view.n_frames(), view.n_atoms(), &atom_frames) ||
        atom_frames >= k_rmsd_here_atom_frames) {
        run.on_worker(body);
    } else {
        run.here(body);
    }
    using Kind = traj::EnsembleGeometryError::Kind;
    // A cancelled run or a failed worker says nothing about the input, so it is raised before the
    // coordinates are examined. Otherwise a cancelled call would first pay for a pass over all
    // positions and might then report a bad coordinate instead of the cancellation.
    if (failure && (failure->kind == Kind::Cancelled || failure->kind == Kind::WorkerFailed)) {
        throw error::kernel(traj::GovernedEnsembleError{*failure});
    }
    // A coordinate that is not finite explains a failed fit better than the fit's own message, so
    // it is reported first, with its frame and position. If every coordinate is finite this call
    // returns and the next two checks decide.
    if (failure || not_finite) require_finite(view, "positions");
    if (failure) value_error(failure->message());
    // Two layers are opened here: the optional, which is filled because failure is empty, and
    // inside it the expected result, which may still hold an error from building the analysis.
    if (!*outcome) value_error((*outcome).error().message());
    return wrap(std::move(**outcome), [](std::vector<double> values) { return vector(std::move(values)); });
}

// ------------------------------------------------------ frame distances

nb::object pairwise_rmsd(nb::handle positions, nb::handle memory_argument, nb::handle policy_argument,
                         nb::handle context) {
    const std::uint64_t memory_limit = arguments::unsigned64(memory_argument, "memory_limit");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The context is looked at before the positions are converted, so a wrong argument does not
    // cost a copy of the ensemble. The handle itself is used again by execution::run.
    geometry::context_argument(context, "context");
    const Positions converted = coordinate_ensemble(positions);
    const traj::FrameView& view = converted.view();
    // Computing and wrapping are two steps with different error types. The error of the first is
    // put into GovernedEnsembleError so that both leave through one return type and one check
    // below. The explicit return type on the lambda is what lets the two returns agree.
    auto outcome = execution::run(
        context, [&](core::ExecutionContext& ctx) -> traj::GovernedEnsemble<traj::EnsembleDistanceMatrix> {
            auto matrix = traj::pairwise_fitted_rmsd_view(view, memory_limit, ctx);
            if (!matrix) return std::unexpected(traj::GovernedEnsembleError{matrix.error()});
            return traj::pairwise_fitted_rmsd_analysis(std::move(*matrix), view.n_frames(), memory_limit, policy);
        });
    // Raised here, after the run, and not inside the lambda, because building a Python exception
    // needs the interpreter lock.
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), [](traj::EnsembleDistanceMatrix m) {
        // Both sides have the number of frames, so three frames must come with nine values; matrix
        // throws if the count differs. In this lambda the name matrix is the function, since the
        // local of that name exists only inside the worker lambda.
        const auto n = static_cast<std::size_t>(m.frames);
        return matrix(n, n, std::move(m.values));
    });
}

// The same two stages as pairwise_rmsd: the kernel finds the mean, the analysis step attaches the
// settings. The iteration limit and the tolerance go to both calls, so the result's record names
// the values that were really used.
nb::object mean_structure(nb::handle positions, nb::handle tolerance_argument, nb::handle iterations_argument,
                          nb::handle policy_argument, nb::handle context) {
    const double tolerance = arguments::real(tolerance_argument, "tolerance");
    const std::uint64_t max_iterations = arguments::unsigned64(iterations_argument, "max_iterations");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    geometry::context_argument(context, "context");
    const Positions converted = coordinate_ensemble(positions);
    const traj::FrameView& view = converted.view();
    auto outcome =
        execution::run(context, [&](core::ExecutionContext& ctx) -> traj::GovernedEnsemble<std::vector<traj::Vec3f>> {
            auto mean = traj::generalized_procrustes_mean_source(view, max_iterations, tolerance, ctx);
            if (!mean) return std::unexpected(traj::GovernedEnsembleError{mean.error()});
            return traj::generalized_procrustes_mean_analysis(std::move(*mean), view.n_frames(), max_iterations,
                                                              tolerance, policy);
        });
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), [](std::vector<traj::Vec3f> mean) {
        const std::size_t atoms = mean.size();
        // The array maker takes ownership of a plain float vector, so the points are flattened:
        // two atoms become six floats, 24 bytes. The block copy relies on Vec3f being exactly
        // three packed floats. The test for zero atoms keeps null pointers away from memcpy.
        std::vector<float> flat(atoms * 3);
        if (atoms != 0) std::memcpy(flat.data(), mean.data(), flat.size() * sizeof(float));
        return geometry::owned_readonly_array(std::move(flat), {atoms, 3});
    });
}

// ------------------------------------------------ decomposition, clusters

nb::object pca(nb::handle positions, nb::handle components_argument, nb::handle fit_argument,
               nb::handle reference_argument, nb::handle tolerance_argument, nb::handle iterations_argument,
               nb::handle memory_argument, nb::handle policy_argument, nb::handle context) {
    const std::uint64_t components = arguments::unsigned64(components_argument, "components");
    // Only checked to be text at this point. Which word it is matters further down, after the
    // arrays are converted, and then only if there is no reference.
    const std::string fit = arguments::text(fit_argument, "fit");
    const bool has_reference = !reference_argument.is_none();
    // The reference is checked here among the arguments, but its buffer is read only after the
    // positions are converted. That keeps a wrong type from being reported late, after the
    // expensive step.
    if (has_reference) geometry::float32_matrix(reference_argument, "reference");
    const double tolerance = arguments::real(tolerance_argument, "tolerance");
    const std::uint64_t max_iterations = arguments::unsigned64(iterations_argument, "max_iterations");
    const std::uint64_t memory_limit = arguments::unsigned64(memory_argument, "memory_limit");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    geometry::context_argument(context, "context");
    const Positions converted = coordinate_ensemble(positions);
    // Declared outside the if so that the points handed to the alignment stay alive through the
    // whole run.
    std::optional<geometry::Points> reference;
    if (has_reference) reference.emplace(geometry::coordinates(reference_argument));

    traj::PcaAlignment alignment;
    // A reference takes precedence over fit: when one is given, the word in fit is never compared
    // with the known ones and the mean settings have no effect. The tolerance and iteration limit
    // count only for the mean fit, though both are converted in every case and must be valid
    // numbers.
    if (reference) {
        alignment = traj::PcaAlignment::onto(reference->points());
    } else if (fit == "none") {
        alignment = traj::PcaAlignment::none();
    } else if (fit == "mean") {
        alignment = traj::PcaAlignment::iterative_mean(tolerance, max_iterations);
    } else {
        std::string message;
        core::contract::append_debug_quoted(message, fit);
        message += " is not a fit; the fits are \"none\" and \"mean\", or pass a reference";
        value_error(std::move(message));
    }
    const traj::FrameView& view = converted.view();
    auto outcome =
        execution::run(context, [&](core::ExecutionContext& ctx) -> traj::GovernedDimensionality<traj::PcaResult> {
            auto result = traj::cartesian_pca_view(view, alignment, components, memory_limit, ctx);
            // The kernel's error is already the type the governed result holds, so it is passed on
            // without the wrapping that the other frame fits need.
            if (!result) return std::unexpected(result.error());
            return traj::cartesian_pca_analysis(std::move(*result), view.n_frames(), alignment, components,
                                                memory_limit, policy);
        });
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), [](traj::PcaResult r) { return pca_object(std::move(r)); });
}

nb::object diffusion_map(nb::handle distances_argument, nb::handle epsilon_argument, nb::handle dimensions_argument,
                         nb::handle time_argument, nb::handle policy_argument, nb::handle context) {
    // Checks the type and the number of axes before the scalars are read. The copy of the matrix
    // is made last, so a wrong scalar is reported without paying for n times n values.
    float64_matrix(distances_argument, "distances");
    const double epsilon = arguments::real(epsilon_argument, "epsilon");
    const std::uint64_t dimensions = arguments::unsigned64(dimensions_argument, "dimensions");
    const std::uint32_t time = arguments::unsigned32(time_argument, "time");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    geometry::context_argument(context, "context");
    const DistanceMatrix d = distances(distances_argument);
    // One kernel call both computes the map and builds its analysis, so there is no second stage
    // here. It receives only the cancellation token of the context. The lambda refers to d, which
    // is a private copy and outlives the run.
    auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
        return traj::analyse_diffusion_map(d.values, d.n, time, dimensions, epsilon, "supplied", policy,
                                           &ctx.cancellation());
    });
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), [](traj::DiffusionMap m) { return diffusion_object(std::move(m)); });
}

// Unlike the distance functions, this one reads the caller's matrix in place, so the layout is
// checked and a matrix with gaps is refused instead of copied. The borrow, the centre indices and
// the options all have to live until the run ends, because the kernel works on views of them.
nb::object kmeans(nb::handle observations, nb::handle centres_argument, nb::handle iterations_argument,
                  nb::handle tolerance_argument, nb::handle policy_argument, nb::handle context) {
    float64_matrix(observations, "observations");
    const arguments::IndexList centres = indices(centres_argument, "initial_centres");
    const std::uint64_t maximum_iterations = arguments::unsigned64(iterations_argument, "maximum_iterations");
    const double tolerance_squared = arguments::real(tolerance_argument, "tolerance_squared");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    geometry::context_argument(context, "context");

    // Keeps the array's buffer exported while the worker reads it, so the memory can't be released
    // or resized in the meantime.
    const geometry::Borrow borrow(observations);
    const Py_buffer& buffer = borrow.view();
    const auto rows = static_cast<std::uint64_t>(buffer.shape[0]);
    const auto columns = static_cast<std::uint64_t>(buffer.shape[1]);
    const std::size_t count = static_cast<std::size_t>(rows * columns);
    // The kernel takes one flat span, so rows must follow one another without gaps and be aligned
    // for doubles. A transposed or column-sliced array fails this test. An empty matrix has no
    // element to read, so it skips the test and goes on with a null pointer and a length of zero.
    if (count != 0 && !borrow.contiguous(alignof(double), true)) {
        value_error("observations must be C-contiguous; call numpy.ascontiguousarray");
    }
    const std::span<const double> values(count == 0 ? nullptr : static_cast<const double*>(buffer.buf), count);
    // Holds a view of centres, not a copy, so centres must not be moved or destroyed before the
    // run is over.
    const traj::KMeansOptions options{centres.view(), maximum_iterations, tolerance_squared};
    auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) -> traj::GovernedEnsemble<traj::KMeans> {
        auto result = traj::kmeans_view(values, rows, columns, options, &ctx.cancellation());
        if (!result) return std::unexpected(traj::GovernedEnsembleError{result.error()});
        return traj::kmeans_analysis(std::move(*result), rows, options, policy);
    });
    if (!outcome) throw error::kernel(outcome.error());
    // Each initial centre starts one cluster, so the number of indices is the number of centre
    // rows that kmeans_object needs: three indices give a centre table of three rows.
    return wrap(std::move(*outcome), [&](traj::KMeans k) { return kmeans_object(std::move(k), centres.size()); });
}

// The common ending of dbscan and agglomerative_clustering. It creates Python objects or raises,
// so it must be called with the interpreter lock held, after the computation has returned. Taking
// the outcome by value allows the labels and member lists to be moved out.
nb::object clustering(traj::GovernedEnsemble<traj::Clustering> outcome) {
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), [](traj::Clustering c) { return clustering_object(std::move(c)); });
}

// Takes no context, so once the computation has started neither cancel() nor Ctrl-C interrupts it;
// it runs to its end on the calling thread.
nb::object dbscan(nb::handle distances_argument, nb::handle epsilon_argument, nb::handle points_argument,
                  nb::handle policy_argument) {
    float64_matrix(distances_argument, "distances");
    const double epsilon = arguments::real(epsilon_argument, "epsilon");
    const std::uint64_t minimum_points = arguments::unsigned64(points_argument, "minimum_points");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The copy is what makes releasing the lock possible: another Python thread may write to the
    // caller's array while the analysis reads d.
    const DistanceMatrix d = distances(distances_argument);
    return clustering(
        unlocked([&] { return traj::analyse_dbscan_clustering(d.values, d.n, minimum_points, epsilon, policy); }));
}

// The linkage word is parsed only after the matrix has been copied, so a matrix that is not square
// is reported before an unknown linkage. The parsed value is captured by reference and
// dereferenced in the lambda, which is valid because the error case has already been raised.
nb::object agglomerative_clustering(nb::handle distances_argument, nb::handle clusters_argument,
                                    nb::handle linkage_argument, nb::handle policy_argument, nb::handle context) {
    float64_matrix(distances_argument, "distances");
    const std::uint64_t clusters = arguments::unsigned64(clusters_argument, "clusters");
    const std::string word = arguments::text(linkage_argument, "linkage");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    geometry::context_argument(context, "context");
    const DistanceMatrix d = distances(distances_argument);
    const auto linkage = traj::parse_linkage(word);
    if (!linkage) throw error::kernel(linkage.error());
    return clustering(execution::run(context, [&](core::ExecutionContext& ctx) {
        return traj::analyse_agglomerative_clustering(d.values, d.n, clusters, *linkage, policy, &ctx.cancellation());
    }));
}

// Like dbscan, it copies the matrix and then works with the lock released and no context. The
// members are passed as a view, so the index list must outlive the call.
nb::object medoid(nb::handle distances_argument, nb::handle members_argument, nb::handle policy_argument) {
    float64_matrix(distances_argument, "distances");
    const arguments::IndexList members = indices(members_argument, "members");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    const DistanceMatrix d = distances(distances_argument);
    auto outcome = unlocked([&] { return traj::analyse_medoid(d.values, d.n, members.view(), policy); });
    if (!outcome) throw error::kernel(outcome.error());
    // The conversion returns a new reference, which nb::steal takes over without adding another;
    // borrowing it instead would leak one integer per call.
    return wrap(std::move(*outcome), [](std::uint64_t index) { return nb::steal(PyLong_FromUnsignedLongLong(index)); });
}

constexpr const char* k_rmsd_doc =
    "RMSD of every frame against one reference frame, with provenance.\n"
    "\n"
    "`positions` may be any array-like of shape `(frames, atoms, 3)`; strided views and\n"
    "float64 input are converted to contiguous float32. With `align=True` each frame is\n"
    "rigidly fitted onto the reference first, so the series measures shape change rather\n"
    "than drift and rotation. Frames are shared by the workers of `context` (the default\n"
    "context without one) when there are enough of them; the values do not depend on the\n"
    "worker count.";
constexpr const char* k_pairwise_doc =
    "Pairwise RMSD between every two frames after the best rigid fit of each pair.\n"
    "\n"
    "`positions` has shape `(frames, atoms, 3)`. The matrix is `(frames, frames)`;\n"
    "`memory_limit` is the ceiling in bytes on what it may allocate.";
constexpr const char* k_mean_doc = "The mean structure of the frames, from generalized Procrustes alignment.";
constexpr const char* k_pca_doc =
    "Principal components of the Cartesian coordinates of every frame.\n"
    "\n"
    "`fit` chooses how frames are aligned first: `\"none\"` keeps them as given, `\"mean\"` fits to\n"
    "an iterative Procrustes mean (`tolerance`, `max_iterations`), and a `reference` array of\n"
    "shape `(atoms, 3)` fits to that structure.";
constexpr const char* k_diffusion_doc =
    "A diffusion map of a square distance matrix: affinities `exp(-d^2 / epsilon)`.\n"
    "\n"
    "The affinities are normalised symmetrically by their row sums; `dimensions` eigenvectors\n"
    "after the leading one give the coordinates, scaled by their eigenvalues to the power\n"
    "`time`. Only those eigenvectors are computed (all of them when most are asked for).\n"
    "Each is turned so that its entry of largest magnitude (the first such entry on ties) is\n"
    "positive; eigenvalues that are equal, as the leading ones of a graph in several pieces\n"
    "(see `graph_components`), share an eigenspace in which any orthonormal basis is as good.\n"
    "Runs on a worker of `context`, which Ctrl-C and `cancel()` stop within a column of the\n"
    "matrix or an eigenvector.";
constexpr const char* k_kmeans_doc =
    "K-means on a `(observations, features)` matrix, started from the observations listed in\n"
    "`initial_centres` (one per cluster, so the start is a decision the caller made).";
constexpr const char* k_dbscan_doc =
    "DBSCAN on a square distance matrix: a point with at least `minimum_points` points within\n"
    "`epsilon` is a core point; core points within `epsilon` of one another make one cluster,\n"
    "with every point they reach; the rest are noise (label `-1`).\n"
    "\n"
    "A point counts itself: its neighbours are every point `j` with `distances[i, j] <= epsilon`,\n"
    "`i` included whenever its own diagonal entry is within `epsilon`. With a zero diagonal,\n"
    "`minimum_points=1` makes every point a core point (no noise) and `minimum_points=2` needs one\n"
    "other point within `epsilon`. Clusters are numbered in the order of their first core point;\n"
    "a border point within reach of two clusters joins the earlier one. The matrix must be\n"
    "symmetric, entry for entry, with finite non-negative values.";
constexpr const char* k_agglomerative_doc =
    "Agglomerative clustering of a square distance matrix into `clusters` clusters.\n"
    "\n"
    "`linkage` is `\"single\"`, `\"complete\"` or `\"average\"`.";
constexpr const char* k_medoid_doc = "The member with the least total distance to the other members.";

}  // namespace

// ------------------------------------------------------------ conversions

nb::handle float64_matrix(nb::handle value, const char* name) {
    geometry::argument(name, [&] { array::check<double, 2>(value); });
    return value;
}

arguments::IndexList indices(nb::handle value, const char* name) { return arguments::IndexList::convert(value, name); }

// A valid view of nothing, for a Positions that frames has not filled yet. It relies on
// FrameView::create accepting zero frames of zero atoms, since value() throws on an error.
traj::FrameView Positions::empty_view() { return traj::FrameView::create({}, 0, 0).value(); }

// The first of two steps: it produces the float32 array and its borrow, and frames then builds the
// view. NumPy returns the same array when the input is already contiguous float32 and a converted
// copy otherwise, so the result may share memory with the caller's array.
Positions positions_f32(nb::handle value) {
    // Kept for the life of the process, like the module's other class lookups
    // (importing numpy again and looking the function up cost about a
    // microsecond a call).
    static PyObject* ascontiguousarray = nullptr;
    // Raw pointers, not nb::object, because a static object would drop its reference during
    // process exit, when the interpreter may already be gone. The release calls below give up
    // ownership, so these two references are never dropped.
    static PyObject* float32 = nullptr;
    // If the import fails, the exception leaves the pointer null and the next call tries again.
    if (ascontiguousarray == nullptr) {
        ascontiguousarray = nb::object(nb::module_::import_("numpy").attr("ascontiguousarray")).release().ptr();
        float32 = nb::str("float32").release().ptr();
    }
    nb::object converted = nb::borrow(ascontiguousarray)(value, nb::borrow(float32));
    // A float32 ndarray whatever it was given; its export tells the axes
    // (asking the dtype for its name costs more than the rest of a small
    // call).
    geometry::Borrow borrow(converted);
    const Py_buffer& view = borrow.view();
    // Both tests are needed before anything indexes the shape: frames reads three axis lengths and
    // divides by the size of a float without checking them again.
    if (view.ndim != 3 || view.itemsize != static_cast<Py_ssize_t>(sizeof(float))) value_error(kShapeMessage);
    // The array and its borrow travel together, since the view built later points into this
    // memory.
    return Positions(std::move(converted), std::move(borrow));
}

// The second step after positions_f32. The flag plain_errors only decides how a refusal by
// FrameView::create is raised: as a plain value error or as a kernel error. The layout and shape
// checks raise value errors in both cases.
void frames(Positions& positions, bool plain_errors) {
    const Py_buffer& buffer = positions.borrow_.view();
    const auto frame_count = static_cast<std::uint64_t>(buffer.shape[0]);
    const auto atom_count = static_cast<std::uint64_t>(buffer.shape[1]);
    // Counted from the length in bytes: two frames of three atoms are 72 bytes, so 18 floats and,
    // further down, six points.
    const auto elements = static_cast<std::size_t>(buffer.len / static_cast<Py_ssize_t>(sizeof(float)));
    if (elements != 0 && !positions.borrow_.contiguous(alignof(float), true)) {
        value_error("positions must be C-contiguous; call numpy.ascontiguousarray");
    }
    // Must come before the division by three. A shape of (2, 3, 4) has 24 floats, which would
    // divide evenly into eight points and mix up the axes. Empty arrays are tested as well, so (0,
    // 5, 2) is refused.
    if (buffer.shape[2] != 3) value_error(kShapeMessage);
    // Reads the floats as points without copying, which requires Vec3f to be three packed floats.
    // An empty array gives a null span instead of whatever address the buffer reports.
    const std::span<const traj::Vec3f> points(elements == 0 ? nullptr : static_cast<const traj::Vec3f*>(buffer.buf),
                                              elements / 3);
    auto view = traj::FrameView::create(points, frame_count, atom_count);
    if (!view) {
        if (plain_errors) value_error(view.error().message());
        throw error::kernel(view.error());
    }
    // The view points into the buffer that borrow_ holds, so it is valid only as long as this
    // Positions keeps the borrow.
    positions.view_ = *view;
}

// Returns quietly when every coordinate is finite, so callers can use it to look for a better
// explanation and then go on with their own error.
void require_finite(const traj::FrameView& view, const char* name) {
    const std::uint64_t n = view.n_atoms();
    const auto at = geom::first_non_finite(view.positions());
    // The second test protects the division below from a view without atoms.
    if (!at || n == 0) return;
    // The flat index is split into frame and atom: with four atoms per frame, index 9 is frame 2,
    // position 1, both counted from zero. Only the first such point is named.
    throw error::kernel(core::Diagnostic(core::Code::error(5101))
                            .with_message(std::string(name) + " frame " + std::to_string(*at / n) + " position " +
                                          std::to_string(*at % n) + " is not finite"));
}

// The result owns its values, and the borrow ends on return, so the analysis no longer depends on
// the caller's array. Any stride is accepted because copy_row handles it. Only squareness is
// tested here, not symmetry or the range of the values.
DistanceMatrix distances(nb::handle array) {
    const geometry::Borrow borrow(array);
    const Py_buffer& buffer = borrow.view();
    if (buffer.shape[0] != buffer.shape[1]) value_error("distances must be a square matrix");
    const Py_ssize_t n = buffer.shape[0];
    DistanceMatrix out{std::vector<double>(static_cast<std::size_t>(n * n)), static_cast<std::uint64_t>(n)};
    // Each row is packed directly behind the one before: for n = 3, row 2 starts at value 6. For n
    // = 0 the loop does not run and the list stays empty.
    for (Py_ssize_t r = 0; r < n; ++r) copy_row(buffer, r, out.values.data() + r * n);
    return out;
}

// Unlike distances, this accepts any two-axis shape and gives every row a vector of its own. Each
// row is resized before copy_row writes to it, since that function fills existing memory and does
// not grow it.
std::vector<std::vector<double>> rows_of(nb::handle array) {
    const geometry::Borrow borrow(array);
    const Py_buffer& buffer = borrow.view();
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(buffer.shape[0]));
    for (Py_ssize_t r = 0; r < buffer.shape[0]; ++r) {
        rows[static_cast<std::size_t>(r)].resize(static_cast<std::size_t>(buffer.shape[1]));
        copy_row(buffer, r, rows[static_cast<std::size_t>(r)].data());
    }
    return rows;
}

// Builds an analysis that is complete but has no value, only a reason. It goes through the same
// wrap and converter as a real clustering, so a test reaches the branch for missing values without
// needing input that causes it. The initialisers are matched by position to the fields of
// core::Analysis.
nb::object indeterminate_clustering_for_tests() {
    core::Analysis<traj::Clustering> analysis{core::contract::Outcome<traj::Clustering>::indeterminate(
                                                  core::contract::Indeterminacy::reason("no clustering for tests")),
                                              core::contract::AnalysisStatus::Complete,
                                              {},
                                              {},
                                              {},
                                              core::contract::Provenance(core::AnalysisPolicy()),
                                              {}};
    return wrap(std::move(analysis), [](traj::Clustering c) { return clustering_object(std::move(c)); });
}

// ----------------------------------------------------------- registration

void add_ensemble_functions(nb::module_& m) {
    // The signatures below show this default as a number.
    static_assert(kEnsembleMemoryLimit == 1'073'741'824);
    const nb::object limit = nb::int_(kEnsembleMemoryLimit);
    // Marking an argument with none() lets a None through to the function. Without it nanobind
    // would reject the call with its general overload message; this way the converters see the
    // value and can name the parameter.
    m.def("pairwise_rmsd", &pairwise_rmsd, nb::arg("positions").none(), nb::kw_only(),
          nb::arg("memory_limit").none() = limit, nb::arg("policy").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig(
              "def pairwise_rmsd(positions: numpy.typing.ArrayLike, *, memory_limit: int = "
              "1073741824, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
              "None) -> korvalin.Analysis[numpy.typing.NDArray[numpy.float64]]"),
          k_pairwise_doc);
    // The argument components has no default and is therefore required, although it can be passed
    // only by keyword. The defaults are written twice, as values here and as text in nb::sig, and
    // apart from the memory limit nothing checks that they agree.
    m.def(
        "pca", &pca, nb::arg("positions").none(), nb::kw_only(), nb::arg("components").none(),
        nb::arg("fit").none() = "none", nb::arg("reference").none() = nb::none(), nb::arg("tolerance").none() = 1e-6,
        nb::arg("max_iterations").none() = 100, nb::arg("memory_limit").none() = limit,
        nb::arg("policy").none() = nb::none(), nb::arg("context").none() = nb::none(),
        nb::sig(
            "def pca(positions: numpy.typing.ArrayLike, *, components: int, fit: str = "
            "\"none\", reference: numpy.typing.NDArray[numpy.float32] | None = None, tolerance: float = 1e-6, "
            "max_iterations: int = 100, memory_limit: int = 1073741824, policy: korvalin.AnalysisPolicy | None = None, "
            "context: korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.trajectory.Pca]"),
        k_pca_doc);
    m.def("mean_structure", &mean_structure, nb::arg("positions").none(), nb::kw_only(),
          nb::arg("tolerance").none() = 1e-6, nb::arg("max_iterations").none() = 100,
          nb::arg("policy").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def mean_structure(positions: numpy.typing.ArrayLike, *, tolerance: float = "
                  "1e-6, max_iterations: int = 100, policy: korvalin.AnalysisPolicy | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[numpy.typing.NDArray[numpy.float32]]"),
          k_mean_doc);
    m.def("diffusion_map", &diffusion_map, nb::arg("distances").none(), nb::kw_only(), nb::arg("epsilon").none(),
          nb::arg("dimensions").none(), nb::arg("time").none() = 1, nb::arg("policy").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def diffusion_map(distances: numpy.typing.NDArray[numpy.float64], *, epsilon: "
                  "float, dimensions: int, time: int = 1, policy: korvalin.AnalysisPolicy | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.trajectory.DiffusionMap]"),
          k_diffusion_doc);
    m.def("kmeans", &kmeans, nb::arg("observations").none(), nb::kw_only(), nb::arg("initial_centres").none(),
          nb::arg("maximum_iterations").none() = 300, nb::arg("tolerance_squared").none() = 1e-12,
          nb::arg("policy").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def kmeans(observations: numpy.typing.NDArray[numpy.float64], *, "
                  "initial_centres: typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]], "
                  "maximum_iterations: int = 300, tolerance_squared: float = 1e-12, policy: korvalin.AnalysisPolicy | "
                  "None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.trajectory.KMeans]"),
          k_kmeans_doc);
    m.def("agglomerative_clustering", &agglomerative_clustering, nb::arg("distances").none(), nb::kw_only(),
          nb::arg("clusters").none(), nb::arg("linkage").none() = "average", nb::arg("policy").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def agglomerative_clustering(distances: numpy.typing.NDArray[numpy.float64], *, "
                  "clusters: int, linkage: str = \"average\", policy: korvalin.AnalysisPolicy | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.Analysis[korvalin.trajectory.Clustering]"),
          k_agglomerative_doc);
    // The signature has no context, in line with the function, which could not pass one on.
    m.def("dbscan", &dbscan, nb::arg("distances").none(), nb::kw_only(), nb::arg("epsilon").none(),
          nb::arg("minimum_points").none(), nb::arg("policy").none() = nb::none(),
          nb::sig("def dbscan(distances: numpy.typing.NDArray[numpy.float64], *, epsilon: float, "
                  "minimum_points: int, policy: korvalin.AnalysisPolicy | None = None) -> "
                  "korvalin.Analysis[korvalin.trajectory.Clustering]"),
          k_dbscan_doc);
    // The members come before nb::kw_only, so they may be passed by position, unlike the settings
    // of the other functions.
    m.def("medoid", &medoid, nb::arg("distances").none(), nb::arg("members").none(), nb::kw_only(),
          nb::arg("policy").none() = nb::none(),
          nb::sig("def medoid(distances: numpy.typing.NDArray[numpy.float64], members: "
                  "typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]], *, policy: "
                  "korvalin.AnalysisPolicy | None = None) -> korvalin.Analysis[int]"),
          k_medoid_doc);
}

// Registered apart from the rest, since it returns a plain array and needs none of the result
// classes.
void add_rmsd(nb::module_& m) {
    m.def("rmsd", &rmsd, nb::arg("positions").none(), nb::kw_only(), nb::arg("reference").none() = 0,
          nb::arg("align").none() = true, nb::arg("policy").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def rmsd(positions: numpy.typing.ArrayLike, *, reference: int = 0, align: bool "
                  "= True, policy: korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = "
                  "None) -> korvalin.Analysis[numpy.typing.NDArray[numpy.float64]]"),
          k_rmsd_doc);
}

}  // namespace korvalin::python::trajectory

namespace korvalin::python {

// Registers the result classes along with the functions that return them. If the classes were
// missing, calls such as pca or kmeans would compute their result and then fail when converting it
// to a Python object.
void bind_trajectory_ensembles(nb::module_& m) {
    trajectory::add_ensemble_classes(m);
    trajectory::add_ensemble_functions(m);
    trajectory::add_statistics_functions(m);
}

// Can be called without bind_trajectory_ensembles and in either order with it, because rmsd uses
// no class registered there.
void bind_trajectory_rmsd(nb::module_& m) { trajectory::add_rmsd(m); }

}  // namespace korvalin::python
