// korvalin.trajectory ensemble statistics: msd, group_variance,
// block_convergence, harmonic_similarity, population_similarity and
// path_similarity. Scalars and lists are converted first, then the policy,
// then the coordinate arrays; msd and path_similarity, which visit every
// pair of frames, run on a worker thread under the call's execution context
// (Ctrl-C and cancel() stop them between pairs), the others with the
// interpreter lock released on the calling thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/policy.hpp"
#include "python/trajectory/ensembles.hpp"
#include "traj/ensembles/governed.hpp"

namespace nb = nanobind;

namespace korvalin::python::trajectory {

namespace {

// Connects the Python ensemble statistics to the analyses in `traj`. The functions convert their
// arguments while they hold the interpreter lock, run the analysis on plain C++ data or borrowed
// views, and build Python objects only once the lock is held again. Five of them end in
// `governed`, which raises a failed outcome as a kernel error and otherwise wraps it as an
// `Analysis`, with a small maker lambda converting the value. `path_similarity` has no policy and
// returns its result object directly.
template <class T, class Make>
nb::object governed(traj::GovernedEnsemble<T>&& outcome, Make&& make) {
    // Only a failed call raises. An outcome that succeeded but is indeterminate passes on to
    // `wrap`, which then leaves the value out and does not call `make`.
    if (!outcome) throw error::kernel(outcome.error());
    return wrap(std::move(*outcome), std::forward<Make>(make));
}

// Computes the displacement rows on a worker thread and converts them once it has finished. A
// `maximum_lag` of 3 asks for lags 0, 1, 2 and 3. The cheap arguments are read before the
// coordinates, so a wrong lag, index list, policy or context is reported without converting a
// large array.
nb::object msd(nb::handle positions, nb::handle lag_argument, nb::handle atoms_argument, nb::handle policy_argument,
               nb::handle context) {
    const std::uint64_t maximum_lag = arguments::unsigned64(lag_argument, "maximum_lag");
    const std::optional<arguments::IndexList> atoms = arguments::optional_indices(atoms_argument, "atoms");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // Called for its check alone; the handle itself is what `execution::run` takes below.
    geometry::context_argument(context, "context");
    // Also rejects a NaN or infinite coordinate, naming the array "positions", so the analysis
    // starts from finite values.
    const Positions converted = coordinate_ensemble(positions);
    return governed(execution::run(context,
                                   [&](core::ExecutionContext& ctx) {
                                       // `None` stays an empty optional, whereas an empty list
                                       // becomes a present span of length zero. The analysis needs
                                       // that difference: the first means all atoms, the second is
                                       // refused. The span points into `atoms`, which outlives the
                                       // run.
                                       std::optional<std::span<const std::uint64_t>> selected;
                                       if (atoms) selected = atoms->view();
                                       return traj::analyse_mean_squared_displacement_view(converted.view(), selected,
                                                                                           maximum_lag, policy, ctx);
                                   }),
                    [](std::vector<traj::MeanSquaredDisplacement> rows) { return msd_object(std::move(rows)); });
}

// Computes one variance record per group in two steps, the numbers first and the policy envelope
// second, both inside one release of the lock.
nb::object group_variance(nb::handle positions, nb::handle groups_argument, nb::handle policy_argument) {
    std::vector<std::vector<std::uint64_t>> groups;
    for (const nb::object& group : arguments::sequence(groups_argument, "groups")) {
        // Each group is copied into its own vector because the `IndexList` is a temporary that
        // ends with this statement. Order and repeats are kept, so `[[0, 1], [1, 4]]` gives two
        // vectors that both contain atom 1.
        groups.push_back(indices(group, "groups").to_vector());
    }
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    const Positions converted = coordinate_ensemble(positions);
    // A reference into `converted`, which must stay alive until the analysis has returned.
    const traj::FrameView& view = converted.view();
    // The return type is spelled out because the two returns below have different types, and a
    // lambda cannot deduce one from both.
    auto outcome = unlocked([&]() -> traj::GovernedEnsemble<std::vector<traj::GroupVariance>> {
        auto records = traj::group_coordinate_variance_view(view, groups);
        // The plain error of the first step is put into the governed error type, so that
        // `governed` can raise failures of either step in the same way.
        if (!records) return std::unexpected(traj::GovernedEnsembleError{records.error()});
        return traj::group_coordinate_variance_analysis(std::move(*records), view.n_frames(), policy);
    });
    return governed(std::move(outcome), [](std::vector<traj::GroupVariance> records) {
        // The list is built after `unlocked` has returned, since creating Python objects needs the
        // interpreter lock. The records keep the order they come in.
        nb::list out;
        for (traj::GroupVariance& record : records) out.append(group_variance_object(std::move(record)));
        return nb::object(std::move(out));
    });
}

// Copies the series into C++ doubles, then computes the block and cumulative means with the lock
// released. With five values, a `block_size` of 2 and `"include"`, the blocks hold 2, 2 and 1
// values.
nb::object block_convergence(nb::handle values_argument, nb::handle block_argument, nb::handle remainder_argument,
                             nb::handle policy_argument) {
    std::vector<double> values;
    for (const nb::object& item : arguments::sequence(values_argument, "values")) {
        // Items are converted one at a time, so one that is not a real number raises here, under
        // the name "values", before the block size is looked at.
        values.push_back(arguments::real(item, "values"));
    }
    const std::uint64_t block_size = arguments::unsigned64(block_argument, "block_size");
    const std::string word = arguments::text(remainder_argument, "remainder");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The word is parsed after all conversions, so a wrong type in `policy` is reported ahead of
    // an unknown `remainder` word.
    const auto remainder = traj::parse_remainder_policy(word);
    if (!remainder) throw error::kernel(remainder.error());
    return governed(unlocked([&] { return traj::analyse_block_convergence(values, block_size, *remainder, policy); }),
                    [](std::vector<traj::ConvergenceBlock> blocks) { return convergence_object(std::move(blocks)); });
}

// Checks and copies two observation matrices, then fits and compares them without the lock.
nb::object harmonic_similarity(nb::handle first, nb::handle second, nb::handle regularization_argument,
                               nb::handle memory_argument, nb::handle policy_argument) {
    // The returned handle is dropped, as only the check matters. `rows_of` relies on a two-axis
    // float64 array, so both checks must come before the copies; an integer array is refused, not
    // converted.
    float64_matrix(first, "first");
    float64_matrix(second, "second");
    const double regularization = arguments::real(regularization_argument, "regularization");
    const std::uint64_t memory_limit = arguments::unsigned64(memory_argument, "memory_limit");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The rows are copied while the lock is held. The analysis then reads only C++ memory and does
    // not depend on the NumPy arrays.
    const std::vector<std::vector<double>> first_rows = rows_of(first);
    const std::vector<std::vector<double>> second_rows = rows_of(second);
    return governed(unlocked([&] {
                        return traj::analyse_harmonic_ensemble_similarity(first_rows, second_rows, memory_limit,
                                                                          regularization, policy);
                    }),
                    [](const traj::HarmonicSimilarity& value) { return harmonic_object(value); });
}

// Compares how often each cluster occurs in two label lists. For `[0, 0, 1]` and `[0, 1, 1]` with
// `clusters` 2, the populations are 2/3 and 1/3 against 1/3 and 2/3. The lists may differ in
// length, as each is converted on its own.
nb::object population_similarity(nb::handle first_argument, nb::handle second_argument, nb::handle clusters_argument,
                                 nb::handle policy_argument) {
    // A contiguous 64-bit array is read in place, not copied, so both index lists have to live
    // until the analysis returns; the lambda below takes only views of them.
    const arguments::IndexList first = indices(first_argument, "first");
    const arguments::IndexList second = indices(second_argument, "second");
    const std::uint64_t clusters = arguments::unsigned64(clusters_argument, "clusters");
    const core::AnalysisPolicy policy = policy::from_argument(policy_argument);
    // The analysis gives a bare double. It becomes a Python float in the maker, after the lock has
    // been taken back.
    return governed(
        unlocked(
            [&] { return traj::analyse_cluster_population_similarity(first.view(), second.view(), clusters, policy); }),
        [](double value) { return nb::object(nb::float_(value)); });
}

// Measures the distances between two paths on a worker thread. The metric word and the context are
// checked before either array is converted.
nb::object path_similarity(nb::handle first, nb::handle second, nb::handle metric_argument, nb::handle memory_argument,
                           nb::handle context) {
    const std::string word = arguments::text(metric_argument, "metric");
    const std::uint64_t memory_limit = arguments::unsigned64(memory_argument, "memory_limit");
    const auto metric = traj::parse_path_frame_metric(word);
    if (!metric) throw error::kernel(metric.error());
    geometry::context_argument(context, "context");
    // `coordinate_ensemble` is not used here, because it would call both arrays "positions" in a
    // finiteness error. Doing the steps apart keeps the names "first" and "second" and also
    // settles the order: if `first` holds a NaN and `second` has only two axes, the shape error is
    // the one raised.
    Positions first_positions = positions_f32(first);
    Positions second_positions = positions_f32(second);
    frames(first_positions);
    frames(second_positions);
    require_finite(first_positions.view(), "first");
    require_finite(second_positions.view(), "second");
    // The lambda refers to both `Positions` and to `metric` in this frame, so they must remain in
    // place until `run` has returned.
    const auto result = execution::run(context, [&](core::ExecutionContext& ctx) {
        return traj::path_similarity_view(first_positions.view(), second_positions.view(), *metric, memory_limit, ctx);
    });
    // Failures are raised here because this result does not go through `governed`.
    if (!result) throw error::kernel(result.error());
    return path_object(*result);
}

constexpr const char* k_msd_doc =
    "Window-averaged mean squared displacement for lags `0..=maximum_lag`.\n"
    "\n"
    "Coordinates are used as given: unwrap a periodic trajectory first. `atoms` selects atoms\n"
    "by index; the default (None) is every atom, and an empty list, which selects no atom, is\n"
    "refused.";
constexpr const char* k_group_doc =
    "Coordinate variance of each atom group over frames that are already aligned.\n"
    "\n"
    "Frames are not fitted here: variance only means something relative to the alignment the\n"
    "caller chose.";
constexpr const char* k_block_doc =
    "Block means and cumulative means of a series, to see whether it has converged.\n"
    "\n"
    "`remainder` is `\"include\"` (a final partial block, with its exact bounds) or `\"reject\"`.";
constexpr const char* k_harmonic_doc =
    "Harmonic ensemble similarity: Gaussian models fitted to two sets of observations.\n"
    "\n"
    "`regularization` is added to every covariance diagonal element.";
constexpr const char* k_population_doc =
    "Jensen-Shannon similarity of the cluster populations of two ensembles.\n"
    "\n"
    "Cluster identities must already be aligned. One means identical, zero disjoint.";
constexpr const char* k_path_doc =
    "Hausdorff and discrete Fr\u00e9chet distances between two paths of frames.\n"
    "\n"
    "`metric` is `\"fitted_rmsd\"` (each pair of frames rigidly fitted first) or\n"
    "`\"cartesian_rmsd\"`.";

}  // namespace

void add_statistics_functions(nb::module_& m) {
    // The signatures below show this default as a number.
    static_assert(kEnsembleMemoryLimit == 1'073'741'824);
    // One Python integer serves as the default of both `memory_limit` parameters below; a caller's
    // value and this default pass through the same `unsigned64` conversion.
    const nb::object limit = nb::int_(kEnsembleMemoryLimit);
    // `maximum_lag` has no default and follows `kw_only`, so callers must give it by name. As in
    // the other registrations, `.none()` lets a `None` reach the function's own converters, and
    // the entries must follow the order of the C++ parameters.
    m.def("msd", &msd, nb::arg("positions").none(), nb::kw_only(), nb::arg("maximum_lag").none(),
          nb::arg("atoms").none() = nb::none(), nb::arg("policy").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def msd(positions: numpy.typing.ArrayLike, *, maximum_lag: int, atoms: "
                  "typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, policy: "
                  "korvalin.AnalysisPolicy | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.trajectory.MeanSquaredDisplacement]"),
          k_msd_doc);
    m.def(
        "group_variance", &group_variance, nb::arg("positions").none(), nb::arg("groups").none(), nb::kw_only(),
        nb::arg("policy").none() = nb::none(),
        nb::sig("def group_variance(positions: numpy.typing.ArrayLike, groups: "
                "typing.Sequence[typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]]], *, policy: "
                "korvalin.AnalysisPolicy | None = None) -> korvalin.Analysis[list[korvalin.trajectory.GroupVariance]]"),
        k_group_doc);
    // The default `"include"` is an ordinary string that is parsed on each call like one from the
    // caller, so it must remain a word `parse_remainder_policy` accepts.
    m.def("block_convergence", &block_convergence, nb::arg("values").none(), nb::kw_only(),
          nb::arg("block_size").none(), nb::arg("remainder").none() = "include", nb::arg("policy").none() = nb::none(),
          nb::sig("def block_convergence(values: numpy.typing.ArrayLike, *, block_size: int, "
                  "remainder: str = \"include\", policy: korvalin.AnalysisPolicy | None = None) -> "
                  "korvalin.Analysis[korvalin.trajectory.Convergence]"),
          k_block_doc);
    // `regularization` is required, so the term added to the covariance diagonals is the caller's
    // choice. The literal 1073741824 in the signature is what the assertion above ties to the
    // constant.
    m.def("harmonic_similarity", &harmonic_similarity, nb::arg("first").none(), nb::arg("second").none(), nb::kw_only(),
          nb::arg("regularization").none(), nb::arg("memory_limit").none() = limit,
          nb::arg("policy").none() = nb::none(),
          nb::sig(
              "def harmonic_similarity(first: numpy.typing.NDArray[numpy.float64], second: "
              "numpy.typing.NDArray[numpy.float64], *, regularization: float, memory_limit: int = 1073741824, policy: "
              "korvalin.AnalysisPolicy | None = None) -> korvalin.Analysis[korvalin.trajectory.HarmonicSimilarity]"),
          k_harmonic_doc);
    m.def("population_similarity", &population_similarity, nb::arg("first").none(), nb::arg("second").none(),
          nb::kw_only(), nb::arg("clusters").none(), nb::arg("policy").none() = nb::none(),
          nb::sig("def population_similarity(first: typing.Sequence[int] | "
                  "numpy.typing.NDArray[numpy.integer[typing.Any]], second: typing.Sequence[int] | "
                  "numpy.typing.NDArray[numpy.integer[typing.Any]], *, clusters: int, policy: korvalin.AnalysisPolicy "
                  "| None = None) -> korvalin.Analysis[float]"),
          k_population_doc);
    // The signature promises a `PathSimilarity` and not an `Analysis`, in line with the function,
    // which takes no policy. A changed default for `metric` has to be made in both the entry and
    // the signature text.
    m.def("path_similarity", &path_similarity, nb::arg("first").none(), nb::arg("second").none(), nb::kw_only(),
          nb::arg("metric").none() = "fitted_rmsd", nb::arg("memory_limit").none() = limit,
          nb::arg("context").none() = nb::none(),
          nb::sig("def path_similarity(first: numpy.typing.ArrayLike, second: "
                  "numpy.typing.ArrayLike, *, metric: str = \"fitted_rmsd\", memory_limit: int = 1073741824, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.trajectory.PathSimilarity"),
          k_path_doc);
}

}  // namespace korvalin::python::trajectory
