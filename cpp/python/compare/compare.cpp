// korvalin.compare: registration of the submodule and the scores of two
// residue-matched coordinate arrays (TM-score, GDT-TS, GDT-HA and the
// weighted RMSD). The arrays are read in place; the lock is released around
// the computation.
#include <cmath>
#include <expected>

#include "compare/alignment/gdt.hpp"
#include "compare/superposed.hpp"
#include "python/common/array.hpp"
#include "python/compare/compare.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/bindings.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using Kernel = std::expected<double, compare::CompareError> (*)(compare::Points, compare::Points);

// Runs one of the unweighted scores. Both arrays are checked before either is borrowed, model
// first, so when both are bad the error is about the model. The kernel is a plain function
// pointer, which lets the three bindings below share these checks and this error path.
double score(nb::handle model, nb::handle reference, Kernel kernel) {
    geometry::float32_matrix(model, "model");
    geometry::float32_matrix(reference, "reference");
    const geometry::Points m = geometry::coordinates(model);
    const geometry::Points r = geometry::coordinates(reference);
    // Declared outside the block so that the outcome survives it. The inner braces end the release
    // before the error is turned into a Python exception, and m and r, declared earlier, outlast
    // the kernel's use of their spans.
    std::expected<double, compare::CompareError> result;
    {
        nb::gil_scoped_release unlocked;
        result = kernel(m.points(), r.points());
    }
    if (!result) throw error::kernel(result.error());
    return *result;
}

// Takes the coordinates as they stand and fits nothing. Example: weights 1 and 3 with
// displacements of 2 and 0 give sum 4 and total weight 4, so the result is sqrt(4 / 4) = 1.
std::expected<double, compare::CompareError> weighted_sum(std::span<const geom::Position> model,
                                                          std::span<const geom::Position> reference,
                                                          std::span<const double> weights) {
    using compare::CompareError;
    // Both size checks must come before the loop, which indexes all three spans with one counter
    // bounded by the model's size.
    if (model.size() != reference.size())
        return std::unexpected(CompareError::length_mismatch(model.size(), reference.size()));
    if (weights.size() != model.size())
        return std::unexpected(CompareError::weight_count(model.size(), weights.size()));
    double total_weight = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const double w = weights[i];
        // A negative weight is reported under the same kind as NaN or infinity. Zero is allowed
        // and takes that atom out of the sum.
        if (!std::isfinite(w) || w < 0.0) return std::unexpected(CompareError::of(CompareError::Kind::NonFinite));
        // Widened before the subtraction, so the difference is not rounded to float precision
        // first.
        const double dx = double(reference[i][0]) - double(model[i][0]);
        const double dy = double(reference[i][1]) - double(model[i][1]);
        const double dz = double(reference[i][2]) - double(model[i][2]);
        total_weight += w;
        sum += w * ((dx * dx + dy * dy) + dz * dz);
    }
    // Catches empty input and weights that are all zero, where the division would be 0 / 0. The
    // finite test covers weights that are finite one by one but overflow together, such as two of
    // 1e308.
    if (!(total_weight > 0.0) || !std::isfinite(total_weight)) {
        return std::unexpected(CompareError::of(CompareError::Kind::NonFinite));
    }
    return std::sqrt(sum / total_weight);
}

double weighted_rmsd(nb::handle model, nb::handle reference, nb::handle weights) {
    geometry::float32_matrix(model, "model");
    geometry::float32_matrix(reference, "reference");
    geometry::argument("weights", [&] { array::check<double, 1>(weights); });
    // The span w points straight into this borrowed buffer, so held has to stay in scope until the
    // kernel has returned.
    const geometry::Borrow held(weights);
    const Py_buffer& view = held.view();
    std::span<const double> w;
    // Empty weights skip the layout check and leave w an empty span. The size checks in
    // weighted_sum then report a count mismatch if there are atoms, and its total-weight check
    // fails if there are none.
    if (view.shape[0] > 0) {
        // A span is a pointer and a length and cannot carry a stride. A view such as weights[::2]
        // is therefore refused with advice and not copied silently.
        if (!held.contiguous(alignof(double), true)) {
            throw error::plain("KorvalinValueError", "weights must be C-contiguous; call numpy.ascontiguousarray");
        }
        w = {static_cast<const double*>(view.buf), static_cast<std::size_t>(view.shape[0])};
    }
    const geometry::Points m = geometry::coordinates(model);
    const geometry::Points r = geometry::coordinates(reference);
    std::expected<double, compare::CompareError> result;
    {
        nb::gil_scoped_release unlocked;
        result = weighted_sum(m.points(), r.points(), w);
    }
    if (!result) throw error::kernel(result.error());
    return *result;
}

}  // namespace

// The comparison submodule: every family in the submodule's fixed order.
void bind_compare(nb::module_& m) {
    compare_bindings::register_alignment_and_contacts(m);
    compare_bindings::register_chain_mapping(m);
    compare_bindings::register_lddt(m);
    compare_bindings::register_tm_batches(m);
    compare_bindings::register_interfaces(m);
    // The arguments are bare handles, so the type and shape errors come from score and not from
    // nanobind's overload matching. The explicit signature replaces the one nanobind would derive
    // from those handles.
    m.def(
        "tm_score", [](nb::handle a, nb::handle b) { return score(a, b, &compare::tm_score); }, nb::arg("model"),
        nb::arg("reference"),
        nb::sig("def tm_score(model: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32]) -> float"),
        "TM-score of `model` fitted onto `reference` (residue-matched coordinates).");
    m.def(
        "gdt_ts", [](nb::handle a, nb::handle b) { return score(a, b, &compare::gdt_ts); }, nb::arg("model"),
        nb::arg("reference"),
        nb::sig("def gdt_ts(model: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32]) -> float"),
        "GDT-TS: mean fraction of atoms within 1, 2, 4 and 8 Å after fitting.\n\n"
        "The superposition for each cutoff comes from a heuristic seed-and-refine search, not an\n"
        "exhaustive one, as in GDT programs: the score is a lower bound that can fall a residue\n"
        "short of the best achievable superposition.");
    m.def(
        "gdt_ha", [](nb::handle a, nb::handle b) { return score(a, b, &compare::gdt_ha); }, nb::arg("model"),
        nb::arg("reference"),
        nb::sig("def gdt_ha(model: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32]) -> float"),
        "GDT-HA: mean fraction of atoms within 0.5, 1, 2 and 4 Å after fitting.\n\n"
        "The best superposition for each cutoff is searched heuristically, as for `gdt_ts`: the\n"
        "score is a lower bound that can fall a residue short of the best achievable.");
    m.def("weighted_rmsd", &weighted_rmsd, nb::arg("model"), nb::arg("reference"), nb::arg("weights"),
          nb::sig("def weighted_rmsd(model: numpy.typing.NDArray[numpy.float32], reference: "
                  "numpy.typing.NDArray[numpy.float32], weights: numpy.typing.NDArray[numpy.float64]) -> float"),
          "RMSD of already-aligned coordinates with a non-negative weight per atom.");
}

}  // namespace korvalin::python
