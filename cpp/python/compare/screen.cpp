// korvalin.compare: TM-scores of many structure pairs, with and without the
// screening prefilter, on a per-call worker over the shared pool.
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "compare/alignment/tm_batch.hpp"
#include "compare/alignment/tm_screen.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/compare/compare.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python::compare_bindings {

// Works in three passes: check every item, borrow every item, then collect the point spans. A bad
// array late in the list is thus found before anything has been borrowed. Errors carry the name of
// the list argument, not the position of the item. An empty list gives an empty span.
PointLists::PointLists(nb::handle list, const char* name) {
    const std::vector<nb::object> items = arguments::sequence(list, name);
    for (const nb::object& item : items) geometry::float32_matrix(item, name);
    views_.reserve(items.size());
    for (const nb::object& item : items) views_.push_back(geometry::coordinates(item));
    points_.reserve(views_.size());
    // Runs once views_ is complete, so the points are taken from views that will not be moved by a
    // growing vector. The two vectors stay parallel: points_[i] belongs to views_[i].
    for (const geometry::Points& view : views_) points_.push_back(view.points());
}

namespace {

// The Python-side result of tm_screen. The scores are held as a finished array object, so reading
// the attribute repeatedly gives the same array and not a new copy.
struct PyTmScreen {
    nb::object scores;
    std::uint64_t evaluated = 0;
    std::uint64_t pruned_bound = 0;
    std::uint64_t pruned_coarse = 0;
};

// The rows of a uint64 (m, 2) array, copied; None gives nothing.
std::optional<std::vector<compare::StructurePair>> pair_list(nb::handle value) {
    // None and an empty array mean different things to the callers: no value selects all pairs,
    // while an engaged but empty vector asks for no pairs at all.
    if (value.is_none()) return std::nullopt;
    // Relies on check_pairs_argument having run first. That check asks for two dimensions and
    // uint64 cells, which the read of shape[1] and the cast below depend on.
    const geometry::Borrow held(value);
    const Py_buffer& view = held.view();
    // Applied to arrays without rows as well, so (0, 2) is accepted and (0, 3) is not.
    if (view.shape[1] != 2) throw error::plain("KorvalinValueError", "pairs must have shape (n, 2)");
    const bool empty = view.shape[0] == 0;
    // The loop below steps through the cells by plain index, which is right only for packed rows.
    // In a column-ordered array the first two cells would be two model indices and not one pair.
    if (!held.contiguous(alignof(std::uint64_t), !empty)) {
        throw error::plain("KorvalinValueError", "pairs must be C-contiguous; call numpy.ascontiguousarray");
    }
    std::vector<compare::StructurePair> pairs;
    pairs.reserve(static_cast<std::size_t>(view.shape[0]));
    const auto* cells = static_cast<const std::uint64_t*>(view.buf);
    // Row 2, for example, takes cells[4] as the model and cells[5] as the reference. The copy
    // makes the list independent of the caller's array once this function returns.
    for (Py_ssize_t row = 0; row < view.shape[0]; ++row) pairs.emplace_back(cells[2 * row], cells[2 * row + 1]);
    return pairs;
}

// Kept apart from pair_list so that a wrong type is reported before the context is looked at, and
// a wrong shape or layout after it.
void check_pairs_argument(nb::handle value) {
    if (!value.is_none()) geometry::argument("pairs", [&] { array::check<std::uint64_t, 2>(value); });
}

// An absent value stays distinct from zero: None switches the coarse stage off, whereas 0.0 is
// passed on and then fails the range check in tm_screen.
std::optional<double> optional_real(nb::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return geometry::number(value, name);
}

// Open at zero and closed at one: 1.0 passes, while 0.0, NaN and 1.5 fail.
bool in_unit_range(double x) noexcept { return std::isfinite(x) && x > 0.0 && x <= 1.0; }

nb::object tm_scores(nb::handle structures, nb::handle pairs_arg, nb::handle context) {
    const PointLists lists(structures, "structures");
    check_pairs_argument(pairs_arg);
    // The returned value is dropped; what counts here is that a context this call rejects is
    // reported before the pairs are copied.
    execution::context_from(context);
    const auto pairs = pair_list(pairs_arg);
    // The lambda captures by reference, so lists and pairs are locals that outlive the call.
    auto scores = execution::run(context, [&](core::ExecutionContext& ctx) {
        return pairs ? compare::tm_score_pairs(lists.points(), *pairs, ctx)
                     : compare::tm_score_all_pairs(lists.points(), ctx);
    });
    if (!scores) throw error::kernel(scores.error());
    // Read before the move, because the vector's size cannot be relied on once its storage has
    // been handed to the array.
    const std::size_t n = scores->size();
    return geometry::owned_array(std::move(*scores), {n});
}

// Follows the same steps as tm_scores, with the prefilter settings read in between. The argument
// order fixes which error is seen first when several are wrong.
nb::object tm_screen(nb::handle structures, nb::handle threshold_arg, nb::handle ratio_arg, nb::handle pairs_arg,
                     nb::handle context) {
    const PointLists lists(structures, "structures");
    compare::TmPrefilter prefilter;
    prefilter.threshold = geometry::number(threshold_arg, "threshold");
    prefilter.coarse_ratio = optional_real(ratio_arg, "coarse_ratio");
    check_pairs_argument(pairs_arg);
    execution::context_from(context);
    const auto pairs = pair_list(pairs_arg);
    // Comes after the pairs are converted, so a malformed pair array is reported ahead of a
    // threshold out of range. A finite value outside the range, such as a threshold of 1.5, is
    // reported under the NonFinite kind too.
    if (!in_unit_range(prefilter.threshold) || (prefilter.coarse_ratio && !in_unit_range(*prefilter.coarse_ratio))) {
        throw error::kernel(compare::CompareError::of(compare::CompareError::Kind::NonFinite));
    }
    auto screened = execution::run(context, [&](core::ExecutionContext& ctx) {
        return pairs ? compare::tm_screen_pairs(lists.points(), *pairs, prefilter, ctx)
                     : compare::tm_screen_all_pairs(lists.points(), prefilter, ctx);
    });
    if (!screened) throw error::kernel(screened.error());
    const std::size_t n = screened->scores.size();
    // Only the vector is moved out of the result; the three counters are plain integers and can
    // still be read after it.
    PyTmScreen out{geometry::owned_array(std::move(screened->scores), {n}), screened->evaluated, screened->pruned_bound,
                   screened->pruned_coarse};
    return nb::cast(std::move(out), nb::rv_policy::move);
}

}  // namespace

void register_tm_batches(nb::module_& m) {
    // tm_screen converts its result with nb::cast, which needs this class to be registered by the
    // time of the call.
    nb::class_<PyTmScreen> cls(declared_scope("korvalin.compare"), "TmScreen",
                               "Scores and the number of pairs each screen stage settled.");
    cls.def_prop_ro(
           "scores", [](const PyTmScreen& s) { return s.scores; },
           "One TM-score per requested pair; `nan` where the screen dropped it.",
           nb::sig("def scores(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "evaluated", [](const PyTmScreen& s) { return s.evaluated; }, "Pairs that went through the full search.")
        .def_prop_ro(
            "pruned_bound", [](const PyTmScreen& s) { return s.pruned_bound; },
            "Pairs dropped by the exact upper bound.")
        .def_prop_ro(
            "pruned_coarse", [](const PyTmScreen& s) { return s.pruned_coarse; },
            "Pairs dropped by the heuristic coarse stage.")
        .def("__repr__", [](const PyTmScreen& s) {
            // The pair count is the length of the scores array, so it includes the pairs that were
            // dropped and hold nan.
            return "TmScreen(pairs=" + std::to_string(nb::len(s.scores)) +
                   ", evaluated=" + std::to_string(s.evaluated) + ", pruned_bound=" + std::to_string(s.pruned_bound) +
                   ", pruned_coarse=" + std::to_string(s.pruned_coarse) + ")";
        });
    attach(m, cls);
    m.def("tm_scores", &tm_scores, nb::arg("structures"), nb::kw_only(), nb::arg("pairs").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def tm_scores(structures: typing.Sequence[numpy.typing.NDArray[numpy.float32]], "
                  "*, pairs: numpy.typing.NDArray[numpy.uint64] | None = None, context: korvalin.ExecutionContext | "
                  "None = None) -> numpy.typing.NDArray[numpy.float64]"),
          "TM-scores of structure pairs, parallel across pairs.\n\n"
          "With `pairs=None` every unordered pair is scored in condensed order\n"
          "`(0,1), (0,2), ..., (n-2,n-1)`, structure `i` as the model and `j` as the\n"
          "reference. Otherwise `pairs` is an `(m, 2)` unsigned array of structure\n"
          "indices, `(model, reference)` per row.");
    // The threshold has no default and must be given by keyword, while the coarse stage stays off
    // unless coarse_ratio is given.
    m.def("tm_screen", &tm_screen, nb::arg("structures"), nb::kw_only(), nb::arg("threshold"),
          nb::arg("coarse_ratio").none() = nb::none(), nb::arg("pairs").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def tm_screen(structures: typing.Sequence[numpy.typing.NDArray[numpy.float32]], "
                  "*, threshold: float, coarse_ratio: float | None = None, pairs: numpy.typing.NDArray[numpy.uint64] | "
                  "None = None, context: korvalin.ExecutionContext | None = None) -> korvalin.compare.TmScreen"),
          "[`tm_scores`] behind an opt-in prefilter.\n\n"
          "The exact stage drops a pair only when a proven upper bound on its\n"
          "TM-score is below `threshold`, so every pair at or above it is scored\n"
          "exactly as `tm_score` would. With `coarse_ratio` set, a heuristic stage also\n"
          "drops pairs whose single full-length fit scores under\n"
          "`coarse_ratio * threshold`; its recall is measured, not guaranteed. Dropped\n"
          "pairs score `nan`.");
}

}  // namespace korvalin::python::compare_bindings
