// korvalin.geometry measures: row measures, moments, shapes and planes,
// superposition with its Superposition class, and RMSF over a frame stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/util/float_format.hpp"
#include "engine/structure/backbone.hpp"
#include "geom/fluctuation/rmsf.hpp"
#include "geom/measure/batch_measure.hpp"
#include "geom/moments/moments.hpp"
#include "geom/moments/planar.hpp"
#include "geom/superpose/superpose.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/geometry/fillers.hpp"
#include "python/root/structure.hpp"
#include "python/root/table.hpp"

namespace nb = nanobind;

namespace korvalin::python::geometry {
namespace {

// Degrees in one radian, 180 / π. The kernels answer in radians; angles, dihedrals and
// backbone_torsions multiply by this, so π / 2 becomes 90.
constexpr double k_degrees = 57.29577951308232;
// One set of solver options for the calls below that take options, so that gyration, principal
// axes, planes and superpose work with the same settings.
const geom::EigenOptions k_eigen{1e-14, 24};

// What superpose hands to Python: the transform that carries mobile onto reference, and the
// deviation left after it. The class offers getters and apply but no setter, so the two values
// stay a matching pair.
struct PySuperposition {
    geom::Rigid transform;
    double rmsd = 0.0;
};

nb::list vector_list(const geom::Vec3& v) {
    nb::list out;
    for (double x : v) out.append(x);
    return out;
}

// Copies the nine numbers in their stored order into a 3 by 3 array that owns its data, so the
// result does not depend on the lifetime of m.
nb::object matrix_array(const geom::Mat3& m) { return owned_array(std::vector<double>(m.begin(), m.end()), {3, 3}); }

// values (3,) descending and axes (3, 3) with the eigenvectors as columns.
nb::object decomposition(const std::optional<geom::SymmetricEigen<3>>& eigen) {
    // No decomposition, as for a set without points, is passed to Python as None and not as an
    // error. Otherwise column k of the axes belongs to value k.
    if (!eigen) return nb::none();
    return nb::make_tuple(owned_array(std::vector<double>(eigen->values.begin(), eigen->values.end()), {3}),
                          matrix_array(eigen->vectors));
}

// The masses of a mass-weighted measure: ones when absent.
std::vector<double> masses_or_ones(nb::handle masses, std::size_t n) {
    // Equal masses of 1 let the unweighted call take the same path through the kernels as the
    // weighted one.
    if (masses.is_none()) return std::vector<double>(n, 1.0);
    // The caller must already have checked that masses is a one-dimensional float64 array, as
    // weighted does. The shape and the cast to double below rely on it.
    const Borrow borrow(masses);
    const Py_buffer& view = borrow.view();
    const std::size_t length = static_cast<std::size_t>(view.shape[0]);
    // An empty array is settled before its layout or data pointer is looked at. It is valid only
    // for an empty set of positions.
    if (length == 0) {
        if (n != 0) throw error::plain("KorvalinValueError", "masses must have one entry per position");
        return {};
    }
    // The copy below walks through memory in a straight line. A strided view such as a[::2] would
    // yield the skipped elements as well, so it is refused.
    if (!borrow.contiguous(alignof(double), true)) {
        throw error::plain("KorvalinValueError", "masses must be C-contiguous; call numpy.ascontiguousarray");
    }
    if (length != n) throw error::plain("KorvalinValueError", "masses must have one entry per position");
    const auto* data = static_cast<const double*>(view.buf);
    // Copied so that the kernel can run without the interpreter lock after the borrowed buffer has
    // been given up.
    return std::vector<double>(data, data + length);
}

// The shared steps of the mass-weighted measures: checks, view, masses,
// then `kernel(points, masses)` with the interpreter lock released.
template <class Kernel>
auto weighted(nb::handle positions, nb::handle masses, Kernel&& kernel) {
    // Types are checked for both arguments before any data is read, so a wrong masses array is
    // reported ahead of a non-finite position.
    float32_matrix(positions, "positions");
    if (!masses.is_none()) argument("masses", [&] { array::check<double, 1>(masses); });
    Points view = coordinates(positions);
    require_finite(view.points(), "positions");
    const std::vector<double> weights = masses_or_ones(masses, view.size());
    // Declared last and therefore destroyed first: the lock is back before the weights and the
    // view go away. The kernel must not touch Python and must return plain C++ values, which the
    // callers convert.
    nb::gil_scoped_release unlocked;
    return kernel(view.points(), std::span<const double>(weights));
}

// The gyration decomposition of an unweighted point set; raises the eigen
// error.
std::optional<geom::SymmetricEigen<3>> gyration(nb::handle positions) {
    float32_matrix(positions, "positions");
    Points view = coordinates(positions);
    // Declared outside the unlocked block so that the result outlives it; the error is raised once
    // the lock is held again.
    std::expected<std::optional<geom::SymmetricEigen<3>>, geom::EigenError> result;
    {
        nb::gil_scoped_release unlocked;
        result = geom::gyration_axes_with_options(view.points(), k_eigen);
    }
    if (!result) throw error::kernel(geom::to_diagnostic(result.error()));
    // An empty optional is passed on as a valid answer; each caller turns it into None.
    return *result;
}

// A row measure over parallel arrays: checks and views left to right, then
// the kernel filling n doubles, scaled by `scale`.
template <std::size_t N, class Kernel>
nb::object rows(const std::array<std::pair<nb::handle, const char*>, N>& arguments, double scale, Kernel&& kernel) {
    // Every array passes its type check before any view is taken. A wrong type in the last
    // argument is therefore reported ahead of a non-finite value in the first.
    for (const auto& [value, name] : arguments) float32_matrix(value, name);
    std::vector<Points> views;
    // Room for all N views at once, so that adding one does not move those already taken.
    views.reserve(N);
    for (const auto& a : arguments) {
        views.push_back(coordinates(a.first));
        require_finite(views.back().points(), a.second);
    }
    // The first array decides the number of results. All the views go to the kernel, which answers
    // with a value or an error.
    std::vector<double> out(views.front().size(), 0.0);
    std::expected<std::size_t, geom::BatchGeometryError> done;
    {
        nb::gil_scoped_release unlocked;
        done = kernel(views, std::span<double>(out));
        // Scaling is skipped on an error and for a factor of 1, as distances uses. It runs inside
        // the unlocked block because it touches only the local vector.
        if (done && scale != 1.0) {
            for (double& v : out) v *= scale;
        }
    }
    if (!done) throw error::kernel(done.error());
    // The size is read before the vector is moved into the array.
    const std::size_t n = out.size();
    return owned_array(std::move(out), {n});
}

// Both arguments are checked before either is viewed, so the callers can take the two views
// without testing again.
void two_arrays(nb::handle mobile, nb::handle reference) {
    float32_matrix(mobile, "mobile");
    float32_matrix(reference, "reference");
}

// The torsion table of model 0: residue row, then phi, psi and omega in
// degrees, NaN where a torsion does not exist.
nb::object backbone_torsions(nb::handle structure) {
    // A reference into the Python object, which the caller's argument keeps alive for the whole
    // call.
    const PyStructure& wrapped = argument("structure", [&]() -> const PyStructure& {
        if (!nb::isinstance<PyStructure>(structure)) {
            PyErr_SetString(PyExc_TypeError, "'structure' must be a Structure");
            throw nb::python_error();
        }
        return nb::cast<const PyStructure&>(structure);
    });
    // Taken while the lock is held, so that the kernel below works on a handle of its own.
    const core::Structure handle = PyStructure::require_resolved(wrapped);
    std::expected<std::vector<engine::structure::ResidueTorsions>, core::Findings> records;
    {
        nb::gil_scoped_release unlocked;
        records = engine::structure::structure_backbone_torsions_model(handle, 0);
    }
    if (!records) {
        std::vector<core::Diagnostic>& findings = records.error().diagnostics;
        // For this one finding the remedy is added, naming the call that supplies the missing
        // roles. The list may be empty, so that is tested before front is used. Only the first
        // finding is looked at and extended, but all of them are raised.
        if (!findings.empty() && findings.front().code.number == 4003) {
            findings.front().with_context(error::kRemedyLabel,
                                          "annotate the roles first: korvalin.chemistry.apply_polymer_role_profile");
        }
        throw error::findings_error(findings);
    }
    const std::size_t n = records->size();
    std::vector<std::uint32_t> residue(n);
    std::vector<double> phi(n), psi(n), omega(n);
    // A missing torsion becomes NaN rather than 0, which would be a valid angle. The columns keep
    // one value per residue this way, and a row stays aligned across the table.
    const auto degrees = [](const std::optional<double>& radians) {
        return radians ? *radians * k_degrees : std::numeric_limits<double>::quiet_NaN();
    };
    for (std::size_t k = 0; k < n; ++k) {
        const engine::structure::ResidueTorsions& r = (*records)[k];
        // Row k holds the residue given by the record, which need not equal k.
        residue[k] = r.residue;
        phi[k] = degrees(r.torsions.phi);
        psi[k] = degrees(r.torsions.psi);
        omega[k] = degrees(r.torsions.omega);
    }
    // The columns must all have n entries; the four vectors were made with that size above.
    return TableBuilder(n)
        .indices("residue", residue)
        .doubles("phi", phi)
        .doubles("psi", psi)
        .doubles("omega", omega)
        .finish();
}

// Reads a (frames, atoms, 3) array in place as one span of positions per frame and passes the
// stack to the kernel. The borrow has to live until the kernel is done, because the spans point
// into its memory.
nb::object rmsf(nb::handle positions) {
    argument("positions", [&] { array::check<float, 3>(positions); });
    const Borrow borrow(positions);
    const Py_buffer& view = borrow.view();
    const auto frames = static_cast<std::size_t>(view.shape[0]);
    const auto atoms = static_cast<std::size_t>(view.shape[1]);
    const auto axes = static_cast<std::size_t>(view.shape[2]);
    const std::size_t elements = frames * atoms * axes;
    // A last axis other than 3 would be read as other points entirely.
    if (axes != 3) throw error::plain("KorvalinValueError", "positions must have shape (frames, atoms, 3)");
    // The frames are found by plain pointer steps, which needs a gapless C-ordered block. An empty
    // array has nothing to step over and is let through whatever its layout.
    if (elements != 0 && !borrow.contiguous(alignof(float), true)) {
        throw error::plain("KorvalinValueError", "positions must be C-contiguous; call numpy.ascontiguousarray");
    }
    std::vector<std::span<const geom::Position>> stack;
    // With no atoms the data pointer is not used at all. The stack still gets one empty span per
    // frame, so the kernel sees the true number of frames.
    if (atoms > 0) {
        const auto* base = static_cast<const geom::Position*>(view.buf);
        // Frame f starts f * atoms positions into the block: with 5 atoms, frame 2 begins at
        // position 10. The step counts whole positions of three floats, not single numbers.
        for (std::size_t f = 0; f < frames; ++f) stack.emplace_back(base + f * atoms, atoms);
    } else {
        stack.resize(frames);
    }
    for (std::size_t f = 0; f < stack.size(); ++f) {
        // The frame number goes into the name, so an error says which frame holds the bad value.
        // The string is a local variable because only its c_str is passed on.
        const std::string name = "positions frame " + std::to_string(f);
        require_finite(stack[f], name.c_str());
    }
    std::expected<std::vector<double>, geom::FluctuationError> result;
    {
        nb::gil_scoped_release unlocked;
        // The frames are compared as they lie; no fitting takes place on the way.
        result = geom::rmsf(stack);
    }
    if (!result) throw error::kernel(geom::to_diagnostic(result.error()));
    // The size has to be read first, since the next line moves the vector away.
    const std::size_t n = result->size();
    return owned_array(std::move(*result), {n});
}

}  // namespace
}  // namespace korvalin::python::geometry

namespace korvalin::python {

void bind_measures(nb::module_& m) {
    using namespace geometry;
    using geom::Position;
    using Positions = std::span<const Position>;

    m.def("backbone_torsions", &geometry::backbone_torsions, nb::arg("structure"),
          nb::sig("def backbone_torsions(structure: korvalin.Structure) -> korvalin.Table"),
          "The backbone torsions φ, ψ and ω of every protein residue, in degrees.\n\n"
          "Continuity follows the structure's explicit bonds, so a residue at a chain\n"
          "break or terminus has `NaN` where a torsion does not exist. Requires polymer\n"
          "atom-role annotations (see `chemistry.apply_polymer_role_profile`), because\n"
          "which atom is the alpha carbon is not guessed from names. The table has the\n"
          "columns `residue`, `phi`, `psi` and `omega`.");

    nb::class_<PySuperposition> sup(declared_scope("korvalin.geometry"), "Superposition",
                                    "A rigid transform and the deviation it achieves.");
    sup.def_prop_ro(
           "rotation", [](const PySuperposition& s) { return matrix_array(s.transform.rotation); },
           "The `(3, 3)` rotation, applied to a column vector: `R @ x + t`.",
           nb::sig("def rotation(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "translation", [](const PySuperposition& s) { return vector_list(s.transform.translation); },
            "The translation applied after rotating.", nb::sig("def translation(self, /) -> list[float]"))
        .def_prop_ro(
            "rmsd", [](const PySuperposition& s) { return s.rmsd; },
            "The deviation after the transform is applied, in ångström.")
        .def(
            "apply",
            [](const PySuperposition& s, nb::handle positions) {
                float32_matrix(positions, "positions");
                Points view = coordinates(positions);
                // The transform works in place, so it is given a copy and the caller's array stays
                // unchanged.
                std::vector<Position> moved(view.points().begin(), view.points().end());
                {
                    // Only the local copy and the read-only transform are used here, so the lock
                    // is not needed.
                    nb::gil_scoped_release unlocked;
                    s.transform.apply_all(moved);
                }
                std::vector<float> flat(moved.size() * 3);
                // An empty vector may give a null pointer, which memcpy must not receive even for
                // zero bytes. The copy relies on a position being three packed floats: 2 positions
                // are 6 floats, or 24 bytes.
                if (!moved.empty()) std::memcpy(flat.data(), moved.data(), flat.size() * sizeof(float));
                const std::size_t n = moved.size();
                return owned_array(std::move(flat), {n, 3});
            },
            nb::arg("positions"),
            nb::sig("def apply(self, positions: numpy.typing.NDArray[numpy.float32]) -> "
                    "numpy.typing.NDArray[numpy.float32]"),
            "The transformed copy of an `(n, 3)` array.")
        .def("__repr__",
             [](const PySuperposition& s) { return "Superposition(rmsd=" + core::format_float(s.rmsd) + ")"; });
    attach(m, sup);

    m.def(
        "distances",
        [](nb::handle left, nb::handle right) {
            // Lengths need no conversion, so the scale is 1 and rows leaves the kernel's numbers
            // as they are.
            return rows<2>({{{left, "left"}, {right, "right"}}}, 1.0,
                           [](std::vector<Points>& v, std::span<double> out) {
                               return geom::distances_into(v[0].points(), v[1].points(), out);
                           });
        },
        nb::arg("left"), nb::arg("right"),
        nb::sig("def distances(left: numpy.typing.NDArray[numpy.float32], right: numpy.typing.NDArray[numpy.float32]) "
                "-> numpy.typing.NDArray[numpy.float64]"),
        "Distances between corresponding rows of two `(n, 3)` arrays, in ångström.");
    m.def(
        "angles",
        [](nb::handle first, nb::handle vertex, nb::handle third) {
            // The order of the arguments carries the meaning: the second array is the corner of
            // each angle. The scale turns the kernel's radians into degrees.
            return rows<3>({{{first, "first"}, {vertex, "vertex"}, {third, "third"}}}, k_degrees,
                           [](std::vector<Points>& v, std::span<double> out) {
                               return geom::angles_into(v[0].points(), v[1].points(), v[2].points(), out);
                           });
        },
        nb::arg("first"), nb::arg("vertex"), nb::arg("third"),
        nb::sig("def angles(first: numpy.typing.NDArray[numpy.float32], vertex: "
                "numpy.typing.NDArray[numpy.float32], third: numpy.typing.NDArray[numpy.float32]) -> "
                "numpy.typing.NDArray[numpy.float64]"),
        "Angles at `vertex` between rays to `first` and `third`, in degrees.");
    m.def(
        "dihedrals",
        [](nb::handle first, nb::handle second, nb::handle third, nb::handle fourth) {
            // The four views reach the kernel in the order of the signature, as the torsion runs
            // from first to fourth.
            return rows<4>({{{first, "first"}, {second, "second"}, {third, "third"}, {fourth, "fourth"}}}, k_degrees,
                           [](std::vector<Points>& v, std::span<double> out) {
                               return geom::torsions_into(v[0].points(), v[1].points(), v[2].points(), v[3].points(),
                                                          out);
                           });
        },
        nb::arg("first"), nb::arg("second"), nb::arg("third"), nb::arg("fourth"),
        nb::sig("def dihedrals(first: numpy.typing.NDArray[numpy.float32], second: "
                "numpy.typing.NDArray[numpy.float32], third: numpy.typing.NDArray[numpy.float32], fourth: "
                "numpy.typing.NDArray[numpy.float32]) -> numpy.typing.NDArray[numpy.float64]"),
        "Signed torsions through four rows of points, in degrees, in `(-180, 180]`.");

    m.def(
        "centre_of_mass",
        [](nb::handle positions, nb::handle masses) -> nb::object {
            auto r = weighted(positions, masses,
                              [](Positions p, std::span<const double> w) { return geom::centre_and_total(p, w); });
            // The kernel may find no centre to give, which is reported as None and not as a zero
            // vector.
            if (!r) return nb::none();
            return vector_list(r->centre);
        },
        nb::arg("positions"), nb::arg("masses") = nb::none(),
        nb::sig("def centre_of_mass(positions: numpy.typing.NDArray[numpy.float32], masses: "
                "numpy.typing.NDArray[numpy.float64] | None = None) -> list[float] | None"),
        "The mass-weighted centre; `masses=None` weights every position equally.");
    m.def(
        "radius_of_gyration",
        [](nb::handle positions, nb::handle masses) -> nb::object {
            auto r = weighted(positions, masses,
                              [](Positions p, std::span<const double> w) { return geom::radius_of_gyration(p, w); });
            // Tested before the value is read, because reading an empty optional is undefined.
            if (!r) return nb::none();
            return nb::float_(*r);
        },
        nb::arg("positions"), nb::arg("masses") = nb::none(),
        nb::sig("def radius_of_gyration(positions: numpy.typing.NDArray[numpy.float32], masses: "
                "numpy.typing.NDArray[numpy.float64] | None = None) -> float | None"),
        "The mass-weighted radius of gyration in ångström.");
    m.def(
        "inertia_tensor",
        [](nb::handle positions, nb::handle masses) -> nb::object {
            // The tensor comes back from weighted as a plain value and becomes an array only here,
            // with the lock held again.
            auto r = weighted(positions, masses,
                              [](Positions p, std::span<const double> w) { return geom::inertia_tensor(p, w); });
            if (!r) return nb::none();
            return matrix_array(*r);
        },
        nb::arg("positions"), nb::arg("masses") = nb::none(),
        nb::sig("def inertia_tensor(positions: numpy.typing.NDArray[numpy.float32], masses: "
                "numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64] | None"),
        "The `(3, 3)` inertia tensor about the centre of mass.");
    m.def(
        "principal_axes",
        [](nb::handle positions, nb::handle masses) -> nb::object {
            // Two kernels run in one unlocked pass, so the lambda can neither raise nor build
            // Python objects. Result carries all three outcomes back: no tensor, a failed solve,
            // or a decomposition.
            auto r = weighted(positions, masses, [](Positions p, std::span<const double> w) {
                using Result = std::expected<std::optional<geom::SymmetricEigen<3>>, geom::EigenError>;
                auto tensor = geom::inertia_tensor(p, w);
                // No tensor is not an error: it travels as an empty optional inside a successful
                // result and ends as None.
                if (!tensor) return Result(std::nullopt);
                auto eigen = geom::symmetric_with_options<3>(*tensor, k_eigen);
                if (!eigen) return Result(std::unexpected(eigen.error()));
                return Result(std::optional(*eigen));
            });
            // The failed solve is raised here, where the interpreter lock is held again.
            if (!r) throw error::kernel(geom::to_diagnostic(r.error()));
            return decomposition(*r);
        },
        nb::arg("positions"), nb::arg("masses") = nb::none(),
        nb::sig("def principal_axes(positions: numpy.typing.NDArray[numpy.float32], masses: "
                "numpy.typing.NDArray[numpy.float64] | None = None) -> tuple[numpy.typing.NDArray[numpy.float64], "
                "numpy.typing.NDArray[numpy.float64]] | None"),
        "The principal moments and axes: `(moments, axes)` with the axes as columns,\nlongest first.");
    m.def(
        "gyration_axes", [](nb::handle positions) { return decomposition(gyration(positions)); }, nb::arg("positions"),
        nb::sig("def gyration_axes(positions: numpy.typing.NDArray[numpy.float32]) -> "
                "tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]] | None"),
        "The gyration tensor's eigenvalues and axes: `(values, axes)`.");
    m.def(
        "asphericity",
        [](nb::handle positions) -> nb::object {
            auto e = gyration(positions);
            if (!e) return nb::none();
            const auto& l = e->values;
            const double t = l[0] + l[1] + l[2];
            // The eigenvalues sum to zero when all the points coincide. Returning 0 here avoids 0
            // / 0 in the quotient below.
            if (t <= 0.0) return nb::float_(0.0);
            constexpr double half_max = 8.988465674311579e307;
            // The mean of the two smaller eigenvalues. Halving their sum is the usual way, but two
            // very large values could overflow when added, so those are halved first.
            const double half_sum = (std::fabs(l[1]) <= half_max && std::fabs(l[2]) <= half_max)
                                        ? (l[1] + l[2]) * 0.5
                                        : l[1] * 0.5 + l[2] * 0.5;
            // Eigenvalues 8, 1, 1 give a sum of 10 and a mean of 1 for the smaller two, so (8 - 1)
            // / 10 = 0.7. The formula needs the largest value in l[0]. The clamp removes a small
            // excess from rounding, such as a result just below 0 for a sphere.
            return nb::float_(std::clamp((l[0] - half_sum) / t, 0.0, 1.0));
        },
        nb::arg("positions"),
        nb::sig("def asphericity(positions: numpy.typing.NDArray[numpy.float32]) -> float | None"),
        "How far the shape departs from a sphere, `0` (spherical) to `1` (a line).\n\n"
        "With the eigenvalues l1 >= l2 >= l3 of the unweighted gyration tensor about the\n"
        "centroid, the value is `(l1 - (l2 + l3) / 2) / (l1 + l2 + l3)`: the asphericity\n"
        "b divided by the squared radius of gyration, not the relative shape anisotropy\n"
        "kappa^2 (a flat disc gives 0.25, eigenvalues 2, 1, 0 give 0.5 where kappa^2 is\n"
        "1/3). `0.0` when every point coincides, `None` without points.");
    m.def(
        "shape_parameter",
        [](nb::handle positions) -> nb::object {
            float32_matrix(positions, "positions");
            // Without this test a single point would reach the zero-sum branch below and give 0.0.
            // asphericity has no such test, so the two differ for one point. The type check comes
            // first because the view is taken here, before gyration makes its own check.
            if (coordinates(positions).size() <= 1) return nb::none();
            auto e = gyration(positions);
            if (!e) return nb::none();
            const auto& l = e->values;
            const double t = l[0] + l[1] + l[2];
            // Two or more points in one place have no extent; 0 is returned instead of dividing by
            // zero.
            if (t <= 0.0) return nb::float_(0.0);
            const double third = t / 3.0;
            // A line with eigenvalues 1, 0, 0 gives 27 * (2/3) * (-1/3) * (-1/3) / 1 = 2. A disc
            // with 1, 1, 0 has a third of 2/3 and gives 27 * (1/3) * (1/3) * (-2/3) / 8 = -1/4.
            // Three equal values give 0.
            return nb::float_(((27.0 * (l[0] - third)) * (l[1] - third)) * (l[2] - third) / ((t * t) * t));
        },
        nb::arg("positions"),
        nb::sig("def shape_parameter(positions: numpy.typing.NDArray[numpy.float32]) -> float | "
                "None"),
        "The shape parameter of the gyration tensor: negative for oblate shapes,\npositive for prolate ones.\n\n"
        "With the gyration eigenvalues l1, l2, l3 and t = l1 + l2 + l3, the value is\n"
        "`27 (l1 - t/3) (l2 - t/3) (l3 - t/3) / t^3`, from -1/4 (a flat disc) to 2 (a line).\n"
        "`None` for fewer than two points.");
    m.def(
        "best_fit_plane",
        [](nb::handle points) -> nb::object {
            float32_matrix(points, "points");
            Points view = coordinates(points);
            std::expected<std::optional<geom::Plane>, geom::EigenError> r;
            {
                nb::gil_scoped_release unlocked;
                r = geom::best_fit_plane_with_options(view.points(), k_eigen);
            }
            if (!r) throw error::kernel(geom::to_diagnostic(r.error()));
            // Two layers are unwrapped in turn: the outer one says whether the solver failed,
            // which raises, and the inner one whether a plane exists, which gives None.
            if (!*r) return nb::none();
            return nb::make_tuple(vector_list((*r)->centre), vector_list((*r)->normal));
        },
        nb::arg("points"),
        nb::sig("def best_fit_plane(points: numpy.typing.NDArray[numpy.float32]) -> "
                "tuple[list[float], list[float]] | None"),
        "The best-fit plane through at least three points: `(centre, normal)`.");
    m.def(
        "plane_deviation",
        [](nb::handle points) -> nb::object {
            float32_matrix(points, "points");
            Points view = coordinates(points);
            std::expected<std::optional<double>, geom::EigenError> r;
            {
                nb::gil_scoped_release unlocked;
                // Fits the plane and measures the deviation in one call, so no plane from
                // best_fit_plane has to be passed in.
                r = geom::plane_deviation_with_options(view.points(), k_eigen);
            }
            if (!r) throw error::kernel(geom::to_diagnostic(r.error()));
            if (!*r) return nb::none();
            // The first star opens the expected and the second the optional; both were tested just
            // above.
            return nb::float_(**r);
        },
        nb::arg("points"), nb::sig("def plane_deviation(points: numpy.typing.NDArray[numpy.float32]) -> float | None"),
        "The RMS distance of the points from their best-fit plane, in ångström.");
    m.def(
        "rmsd_after_fit",
        [](nb::handle mobile, nb::handle reference) {
            two_arrays(mobile, reference);
            Points a = coordinates(mobile);
            Points b = coordinates(reference);
            std::expected<double, geom::SuperposeError> r;
            {
                nb::gil_scoped_release unlocked;
                // Yields the deviation alone. Use superpose when the transform is needed as well.
                r = geom::rmsd_after_fit(a.points(), b.points());
            }
            if (!r) throw error::kernel(r.error());
            return *r;
        },
        nb::arg("mobile"), nb::arg("reference"),
        nb::sig("def rmsd_after_fit(mobile: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32]) -> float"),
        "The root-mean-square deviation after the optimal rigid superposition.");
    m.def(
        "superpose",
        [](nb::handle mobile, nb::handle reference) {
            two_arrays(mobile, reference);
            Points a = coordinates(mobile);
            Points b = coordinates(reference);
            std::expected<geom::RigidFit, geom::SuperposeError> r;
            {
                nb::gil_scoped_release unlocked;
                // The empty braces stand for the weights argument: superpose offers Python no
                // weights.
                r = geom::superpose_weighted_with_options(a.points(), b.points(), {},
                                                          geom::SuperposeOptions{k_eigen, 1e-12});
            }
            if (!r) throw error::kernel(r.error());
            // Transform and deviation are taken from the same fit, so the rmsd of the object
            // describes exactly this transform.
            return PySuperposition{r->transform, r->rmsd};
        },
        nb::arg("mobile"), nb::arg("reference"),
        nb::sig("def superpose(mobile: numpy.typing.NDArray[numpy.float32], reference: "
                "numpy.typing.NDArray[numpy.float32]) -> korvalin.geometry.Superposition"),
        "The rigid transform that best carries `mobile` onto `reference`.\n\n"
        "The two sets must already correspond row by row; which atom matches which\n"
        "is a separate question that geometry cannot answer.");
    m.def("rmsf", &geometry::rmsf, nb::arg("positions"),
          nb::sig("def rmsf(positions: numpy.typing.NDArray[numpy.float32]) -> "
                  "numpy.typing.NDArray[numpy.float64]"),
          "Per-atom root-mean-square fluctuation about the mean over `(frames, atoms, 3)`\n"
          "positions, in ångström. Frames are used as given; superpose them first to\n"
          "remove rigid motion.");
}

}  // namespace korvalin::python
