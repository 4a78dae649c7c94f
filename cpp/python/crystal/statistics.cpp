// korvalin.crystal: resolution shells, amplitude normalizers and the Niggli
// reduction of a cell.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/repr_text.hpp"
#include "xtal/cell/niggli.hpp"
#include "xtal/reflection/binning.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// Holds the binner by value, so each Python object owns its shells. `limits` has one entry per
// shell and its size serves as the shell count throughout. `minimum` and `maximum` close the first
// and last shells, which `limits` alone cannot do.
struct PyResolutionBins {
    xtal::ResolutionBinner binner;
};

// No `__init__` is bound for this type, so Python cannot construct one directly; `reduce_cell`
// returns it by value and the properties read from it.
struct PyReducedCell {
    xtal::ReducedCell reduced;
};

// Returns the exception instead of throwing it, so the call sites keep a visible `throw`. It works
// on Python error state and needs the GIL, which is why both callers use it after their unlocked
// block has closed.
nb::python_error binning_failure(const xtal::ReflectionBinningError& e) {
    return error::from_diagnostic(xtal::to_diagnostic(e));
}

// A one-dimensional float64 array read under a contiguous, aligned view
// (the bridge's TypeError otherwise).
std::vector<double> float64_values(nb::handle value, const char* name) {
    geometry::argument(name, [&] { array::check<double, 1>(value); });
    // The `c_contig` constraint is what makes `data() + i` the i-th element. Without it, a slice
    // such as `a[::2]` would be read with the wrong stride.
    auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(value);
    // The values are copied out so that the caller can go on using them with the GIL released,
    // whatever happens to the Python array meanwhile.
    return std::vector<double>(view.data(), view.data() + view.shape(0));
}

// A shell number below the number of shells.
std::uint64_t shell_index(const PyResolutionBins& bins, nb::handle bin) {
    const std::uint64_t i = geometry::count(bin, "bin");
    // With 20 shells, 0 to 19 pass and 20 raises. `d_min` and `d_max` index `limits` with no
    // further test, so they rely on this bound.
    if (i >= bins.binner.limits.size()) throw error::plain("KorvalinValueError", "shell index out of range");
    return i;
}

// Gives the array builder a vector of its own. Writing to the returned NumPy array therefore
// leaves the binner's shells unchanged.
std::vector<double> copy_of(const std::vector<double>& v) { return v; }

}  // namespace

void bind_statistics(nb::module_& m) {
    nb::class_<PyResolutionBins> cls(declared_scope("korvalin.crystal"), "ResolutionBins",
                                     "ResolutionBins(cell, hkl, *, bins=20, method=\"equal_count\")\n--\n\n"
                                     "Resolution shells over `1/d²` for a set of reflections.");
    cls.def(
           "__init__",
           [](PyResolutionBins* self, nb::handle cell, nb::handle hkl, nb::handle bins, nb::handle method) {
               const PyUnitCell& unit = cell_argument(cell);
               geometry::argument("hkl", [&] { array::check<std::int32_t, 2>(hkl); });
               const std::uint64_t count = geometry::count(bins, "bins");
               const std::string word = text_argument(method, "method");
               // The order of these steps fixes which error wins when several arguments are bad:
               // the array check on `hkl`, then `bins`, then the type of `method`, then the shape
               // of `hkl`, and last the spelling of `method`.
               std::vector<xtal::Hkl> rows = hkl_rows(hkl, "hkl must have shape (n, 3)");
               // Left unset because each branch below either assigns it or throws. The match is
               // exact, so "Dstar" is rejected.
               xtal::BinningMethod kind;
               if (word == "equal_count") kind = xtal::BinningMethod::EqualCount;
               else if (word == "dstar") kind = xtal::BinningMethod::Dstar;
               else if (word == "dstar2") kind = xtal::BinningMethod::Dstar2;
               else if (word == "dstar3") kind = xtal::BinningMethod::Dstar3;
               else
                   throw error::plain("KorvalinValueError", "method must be one of equal_count, dstar, dstar2, dstar3");
               // `unit` refers into a Python-owned object, so the transform is copied while the
               // GIL is still held.
               const xtal::CellTransform transform = unit.transform;
               // Declared outside the block so that the result outlives the unlocked section.
               std::expected<xtal::ResolutionBinner, xtal::ReflectionBinningError> built;
               {
                   // No Python object may be touched until this scope ends; the work inside uses
                   // local C++ data alone. The destructor takes the GIL back, also when an
                   // exception leaves the block.
                   nb::gil_scoped_release unlocked;
                   built = xtal::ResolutionBinner::for_reflections(kind, count, transform, rows);
                   // Swapping with an empty temporary frees the row storage while still unlocked;
                   // `clear()` would keep the capacity.
                   std::vector<xtal::Hkl>().swap(rows);
               }
               if (!built) throw binning_failure(built.error());
               // nanobind passes `__init__` uninitialized storage, so the object is built in
               // place. Doing this last means that a failure above leaves nothing half
               // constructed.
               new (self) PyResolutionBins{std::move(*built)};
           },
           nb::arg("cell"), nb::arg("hkl"), nb::kw_only(), nb::arg("bins") = 20, nb::arg("method") = "equal_count",
           nb::sig("def __init__(self, cell: korvalin.crystal.UnitCell, hkl: "
                   "numpy.typing.NDArray[numpy.int32], *, bins: int = 20, method: str = \"equal_count\") -> None"))
        .def_prop_ro(
            "limits",
            [](const PyResolutionBins& b) {
                return geometry::owned_array(copy_of(b.binner.limits), {b.binner.limits.size()});
            },
            "Upper `1/d²` limit of each shell; the last is infinite.",
            nb::sig("def limits(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def("__repr__",
             [](const PyResolutionBins& b) {
                 const double top = b.binner.maximum;
                 // The largest `1/d²` gives the smallest `d`: a maximum of 0.25 yields 1 / 0.5 =
                 // 2. A maximum of zero has no finite `d`, so "None" is printed instead of
                 // dividing.
                 return "ResolutionBins(bins=" + std::to_string(b.binner.limits.size()) +
                        ", d_min=" + (top > 0.0 ? repr_text::fixed(1.0 / std::sqrt(top), 3) : std::string("None")) +
                        ")";
             })
        .def_prop_ro(
            "midpoints",
            [](const PyResolutionBins& b) {
                return geometry::owned_array(copy_of(b.binner.midpoints), {b.binner.midpoints.size()});
            },
            "Midpoint `1/d²` of each shell.", nb::sig("def midpoints(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def(
            "indices",
            [](const PyResolutionBins& b, nb::handle values) {
                geometry::argument("inverse_d2", [&] { array::check<double, 1>(values); });
                auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(values);
                // The output has one entry per input value, in the same order, so an empty input
                // gives an empty array.
                std::vector<std::int64_t> out(view.shape(0));
                for (std::size_t i = 0; i < out.size(); ++i) {
                    out[i] = static_cast<std::int64_t>(b.binner.shell_of(view.data()[i]));
                }
                // The size is read before the move, since the vector may already be emptied when
                // the shape is evaluated.
                const std::size_t n = out.size();
                return geometry::owned_array(std::move(out), {n});
            },
            nb::arg("inverse_d2"),
            nb::sig("def indices(self, inverse_d2: numpy.typing.NDArray[numpy.float64]) -> "
                    "numpy.typing.NDArray[numpy.int64]"),
            "The shell of every `1/d²` value.")
        .def(
            "d_min",
            [](const PyResolutionBins& b, nb::handle bin) {
                const std::uint64_t i = shell_index(b, bin);
                const auto& limits = b.binner.limits;
                // The upper `1/d²` limit of a shell is its smallest `d`. The last limit is
                // infinite and would give 0, so the maximum stands in for it. With limits 0.04,
                // 0.25, infinity and a maximum of 1, the shells give 5, 2 and 1.
                return 1.0 / std::sqrt(i + 1 == limits.size() ? b.binner.maximum : limits[i]);
            },
            nb::arg("bin"), nb::sig("def d_min(self, bin: int) -> float"), "Smallest `d` in a shell, in ångström.")
        .def(
            "d_max",
            [](const PyResolutionBins& b, nb::handle bin) {
                const std::uint64_t i = shell_index(b, bin);
                // A shell starts where the previous one ends, so `d_max(1)` equals `d_min(0)`: a
                // limit of 0.04 gives 5 for both. Shell 0 has no predecessor and uses the minimum;
                // a minimum of 0 yields infinity, not an error.
                return 1.0 / std::sqrt(i == 0 ? b.binner.minimum : b.binner.limits[i - 1]);
            },
            nb::arg("bin"), nb::sig("def d_max(self, bin: int) -> float"), "Largest `d` in a shell, in ångström.")
        .def("__len__", [](const PyResolutionBins& b) { return b.binner.limits.size(); });
    attach(m, cls);

    m.def(
        "normalizers",
        [](nb::handle cell, nb::handle space_group, nb::handle hkl, nb::handle amplitudes, nb::handle bins) {
            const PyUnitCell& unit = cell_argument(cell);
            const PySpaceGroup& group = instance_argument<PySpaceGroup>(space_group, "space_group", "a SpaceGroup");
            geometry::argument("hkl", [&] { array::check<std::int32_t, 2>(hkl); });
            // `float64_values` repeats this check, but running it here reports a wrong dtype
            // before `bins` or the shape of `hkl` is examined.
            geometry::argument("amplitudes", [&] { array::check<double, 1>(amplitudes); });
            const PyResolutionBins& shells = instance_argument<PyResolutionBins>(bins, "bins", "a ResolutionBins");
            std::vector<xtal::Hkl> rows = hkl_rows(hkl, "hkl must have shape (n, 3)");
            std::vector<double> values = float64_values(amplitudes, "amplitudes");
            // The symmetry set, binner and transform are copied because `group`, `shells` and
            // `unit` refer into Python objects, which must not be read once the GIL is released.
            const xtal::SymmetrySet set = group.set;
            const xtal::ResolutionBinner binner = shells.binner;
            const xtal::CellTransform transform = unit.transform;
            std::expected<std::vector<double>, xtal::ReflectionBinningError> result;
            {
                nb::gil_scoped_release unlocked;
                result = xtal::amplitude_normalizers(transform, set, rows, values, binner);
            }
            if (!result) throw binning_failure(result.error());
            const std::size_t n = result->size();
            return geometry::owned_array(std::move(*result), {n});
        },
        nb::arg("cell"), nb::arg("space_group"), nb::arg("hkl"), nb::arg("amplitudes"), nb::arg("bins"),
        nb::sig("def normalizers(cell: korvalin.crystal.UnitCell, space_group: "
                "korvalin.crystal.SpaceGroup, hkl: numpy.typing.NDArray[numpy.int32], amplitudes: "
                "numpy.typing.NDArray[numpy.float64], bins: korvalin.crystal.ResolutionBins) -> "
                "numpy.typing.NDArray[numpy.float64]"),
        "Multipliers turning amplitudes into normalized amplitudes `E = F · m`.\n\n"
        "Reflections whose amplitude is not finite get `NaN`.");
}

void bind_reduction(nb::module_& m) {
    nb::class_<PyReducedCell> cls(declared_scope("korvalin.crystal"), "ReducedCell",
                                  "A cell in its Niggli setting and the change of basis that reaches it.");
    cls.def_prop_ro(
           "lengths",
           [](const PyReducedCell& r) {
               return std::vector<double>(r.reduced.lengths.begin(), r.reduced.lengths.end());
           },
           "Edge lengths of the reduced cell in ångström.")
        .def_prop_ro(
            "angles",
            [](const PyReducedCell& r) {
                return std::vector<double>(r.reduced.angles.begin(), r.reduced.angles.end());
            },
            "Angles `α, β, γ` of the reduced cell in degrees.")
        .def_prop_ro(
            "change_of_basis",
            [](const PyReducedCell& r) {
                std::vector<std::vector<std::int32_t>> rows;
                // Each inner list is a row, so reduced edge j is read down the lists at position
                // j. Rows (1,1,0), (0,1,0), (0,0,1) make the second reduced edge a + b.
                for (const auto& row : r.reduced.change_of_basis) rows.emplace_back(row.begin(), row.end());
                return rows;
            },
            "Columns are the reduced edges written in the original edges.")
        .def_prop_ro(
            "iterations", [](const PyReducedCell& r) { return static_cast<std::uint64_t>(r.reduced.iterations); },
            "How many normalize-and-reduce rounds ran.")
        .def_prop_ro(
            "converged", [](const PyReducedCell& r) { return r.reduced.converged; },
            "Whether the last round found nothing left to reduce.")
        .def("__repr__", [](const PyReducedCell& r) {
            return "ReducedCell(lengths=" + triple_text(r.reduced.lengths) +
                   ", angles=" + triple_text(r.reduced.angles) + ")";
        });
    attach(m, cls);

    m.def(
        "reduce_cell",
        [](nb::handle lengths, nb::handle angles, nb::handle epsilon, nb::handle iteration_limit) {
            const auto l = three_vector(lengths, "lengths");
            const auto a = three_vector(angles, "angles");
            const double tolerance = geometry::number(epsilon, "epsilon");
            const std::uint64_t limit = geometry::count(iteration_limit, "iteration_limit");
            // The iteration limit comes before the tolerance here, the reverse of the Python
            // signature. The cell is passed as three lengths followed by three angles in degrees.
            auto reduced = xtal::niggli_reduce({l[0], l[1], l[2], a[0], a[1], a[2]}, limit, tolerance);
            if (!reduced) throw error::plain("KorvalinValueError", std::string(reduced.error().message()));
            // `converged` is not tested before returning, so a caller who depends on a finished
            // reduction has to read that property.
            return PyReducedCell{*reduced};
        },
        nb::arg("lengths"), nb::arg("angles"), nb::kw_only(), nb::arg("epsilon") = 1e-9,
        nb::arg("iteration_limit") = 100,
        nb::sig("def reduce_cell(lengths: typing.Sequence[float], angles: "
                "typing.Sequence[float], *, epsilon: float = 1e-09, iteration_limit: int = 100) -> "
                "korvalin.crystal.ReducedCell"),
        "Reduces a primitive cell to its Niggli setting.");
}

}  // namespace korvalin::python::crystal
