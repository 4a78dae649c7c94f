// korvalin.analysis: the contact potential of per-atom charges on a grid the
// caller lays out (GridSpec), returned as a ScalarGrid. The computation runs
// with the interpreter lock released, outside the governed analyses: it
// takes no policy and no execution context.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "analysis/interaction/electrostatics.hpp"
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/common/governed.hpp"
#include "python/analysis/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Holds the specification by value, so a Python GridSpec shares no storage with a grid it was used
// for or read from.
struct PyGridSpec {
    analysis::GridSpec spec;
};

// Owns the values together with their lattice. Reading `spec` wraps a copy of the lattice in a new
// GridSpec.
struct PyScalarGrid {
    analysis::ScalarGrid grid;
};

// A sequence of exactly `n` items; ValueError "expected a sequence of
// length n (got m)" otherwise.
std::vector<nb::object> exactly(nb::handle value, std::size_t n, const char* name) {
    // The items are gathered before they are counted, so something that is not a sequence is dealt
    // with under `name` first, while the length message gives only the two numbers.
    std::vector<nb::object> items = arguments::sequence(value, name);
    if (items.size() != n) {
        throw nb::value_error(
            ("expected a sequence of length " + std::to_string(n) + " (got " + std::to_string(items.size()) + ")")
                .c_str());
    }
    return items;
}

// The matrix is read before the dimensions, so when both are bad the matrix error is the one
// raised.
analysis::GridSpec grid_spec(nb::handle voxel_to_world, nb::handle dimensions) {
    analysis::GridSpec out;
    std::size_t k = 0;
    for (const nb::object& row : exactly(voxel_to_world, 4, "voxel_to_world")) {
        for (const nb::object& entry : exactly(row, 4, "voxel_to_world")) {
            // Entries are stored row by row: row r, column c lands at r * 4 + c, so row 1, column
            // 3 goes to index 7. The two length checks make k end at exactly 16.
            out.voxel_to_world[k++] = arguments::real(entry, "voxel_to_world");
        }
    }
    // The lower limit of 0 keeps negative counts out, so the cast to an unsigned type below cannot
    // wrap.
    const auto counts = crystal::three_integers(dimensions, "dimensions", 0, std::numeric_limits<long long>::max());
    for (std::size_t d = 0; d < 3; ++d) out.dimensions[d] = static_cast<std::uint64_t>(counts[d]);
    return out;
}

// "dimensions=(nx, ny, nz), origin=[x, y, z]": the origin is the world
// position of voxel (0, 0, 0), the translation column of the matrix.
std::string grid_fields(const analysis::GridSpec& spec) {
    const auto& d = spec.dimensions;
    const auto& m = spec.voxel_to_world;
    return "dimensions=" + repr_text::shape({d[0], d[1], d[2]}) + ", origin=[" + repr_text::number(m[3]) + ", " +
           repr_text::number(m[7]) + ", " + repr_text::number(m[11]) + "]";
}

// Reverses the layout used by grid_spec. The nested lists are built anew on each read, so editing
// them in Python leaves the specification unchanged.
nb::list matrix_rows(const analysis::GridSpec& spec) {
    nb::list rows;
    for (std::size_t r = 0; r < 4; ++r) {
        nb::list row;
        for (std::size_t c = 0; c < 4; ++c) row.append(nb::float_(spec.voxel_to_world[r * 4 + c]));
        rows.append(row);
    }
    return rows;
}

}  // namespace

void bind_electrostatics(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.analysis");
    nb::class_<PyGridSpec> spec(scope, "GridSpec",
                                "The lattice of a scalar grid: its dimensions and the voxel-to-world transform.");
    spec.def(
            "__init__",
            [](PyGridSpec* self, nb::handle voxel_to_world, nb::handle dimensions) {
                // nanobind passes raw storage to __init__, hence the placement new. The arguments
                // are converted before the object is constructed, so a conversion error leaves no
                // half-built GridSpec.
                new (self) PyGridSpec{grid_spec(voxel_to_world, dimensions)};
            },
            nb::arg("voxel_to_world"), nb::arg("dimensions"),
            nb::sig("def __init__(self, voxel_to_world: typing.Sequence[typing.Sequence[float]], "
                    "dimensions: typing.Sequence[int]) -> None"))
        .def_prop_ro(
            "voxel_to_world", [](const PyGridSpec& s) { return matrix_rows(s.spec); },
            "The 4 x 4 transform from voxel indices to world coordinates in angstroms.",
            nb::sig("def voxel_to_world(self, /) -> list[list[float]]"))
        .def_prop_ro(
            "dimensions",
            [](const PyGridSpec& s) {
                nb::list out;
                for (std::uint64_t d : s.spec.dimensions) out.append(nb::int_(d));
                return out;
            },
            "The number of voxels along each axis.", nb::sig("def dimensions(self, /) -> list[int]"))
        .def("__repr__", [](const PyGridSpec& s) { return "GridSpec(" + grid_fields(s.spec) + ")"; });
    attach(m, spec);

    nb::class_<PyScalarGrid> grid(scope, "ScalarGrid", "Values on a lattice, with the lattice as `spec`.");
    grid.def_prop_ro(
            "values",
            [](const PyScalarGrid& g) {
                // One Python float is created per voxel at each read, in the flat order of the
                // stored values. A caller looping over a large grid should keep the list in a
                // variable.
                nb::list out;
                for (double v : g.grid.values) out.append(nb::float_(v));
                return out;
            },
            "The value of every voxel.", nb::sig("def values(self, /) -> list[float]"))
        .def_prop_ro(
            "spec", [](const PyScalarGrid& g) { return PyGridSpec{g.grid.spec}; }, "The lattice the values lie on.")
        .def("__repr__", [](const PyScalarGrid& g) {
            // The text gives the number of values, not the values, so it stays short for large
            // grids.
            return "ScalarGrid(" + grid_fields(g.grid.spec) + ", values=" + std::to_string(g.grid.values.size()) + ")";
        });
    attach(m, grid);

    m.def(
        "contact_potential",
        [](nb::handle structure, nb::handle charges, nb::handle spec_argument, nb::handle cutoff) {
            // The structure handle is copied, and the charges, lattice and cutoff below become C++
            // values as well, so nothing in the computation needs a Python object once the lock is
            // released.
            const core::Structure handle = arguments::instance<PyStructure>(structure, "Structure", "structure").handle;
            // Charges are taken in the order given, one double each; their number is not compared
            // with the atom count at this point.
            std::vector<double> per_atom;
            for (const nb::object& q : arguments::sequence(charges, "charges")) {
                per_atom.push_back(arguments::real(q, "charges"));
            }
            const analysis::GridSpec grid_copy =
                arguments::instance<PyGridSpec>(spec_argument, "GridSpec", "spec").spec;
            // The kernel takes a 32-bit cutoff. The default 12.0 is exact in that format, whereas
            // a value such as 0.1 is rounded.
            const float radius = governed::single(arguments::real(cutoff, "cutoff"));
            // Declared outside the unlocked block so that it survives the block and can be
            // examined with the lock held again.
            analysis::PotentialResult<analysis::ScalarGrid> result;
            {
                // Until this object leaves scope, no Python object may be touched and no Python
                // error raised; errors are therefore built only after the closing brace.
                nb::gil_scoped_release released;
                result = analysis::contact_potential(handle, per_atom, grid_copy, radius);
            }
            if (!result) {
                const analysis::PotentialError& failure = result.error();
                // A refused coordinate is the geometry error every analysis gives.
                if (failure.kind == analysis::PotentialError::Kind::Spatial &&
                    failure.spatial.kind == spatial::SpatialError::Kind::NonFiniteCoordinate) {
                    throw error::from_diagnostic(failure.spatial.to_diagnostic());
                }
                // Other failures, including spatial ones of a different kind, reach Python as
                // KorvalinValueError with the library's own message.
                throw error::plain("KorvalinValueError", failure.message());
            }
            // The grid is moved into the wrapper, so its values are not copied on the way to
            // Python.
            return PyScalarGrid{std::move(*result)};
        },
        nb::arg("structure"), nb::arg("charges"), nb::arg("spec"), nb::kw_only(), nb::arg("cutoff") = 12.0,
        nb::sig("def contact_potential(structure: korvalin.Structure, charges: "
                "typing.Sequence[float], spec: korvalin.analysis.GridSpec, *, cutoff: float = 12.0) -> "
                "korvalin.analysis.ScalarGrid"),
        "Screened Coulomb contact field, in kT/e at 298 K, not Poisson–Boltzmann.");
}

}  // namespace korvalin::python
