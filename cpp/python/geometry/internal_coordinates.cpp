// korvalin.geometry internal coordinates: the table of one model
// (InternalCoordinates), one set of its values (BatFrame), and place_atom.
// Everything runs on the calling thread with the interpreter lock released
// around the kernel; angles are radians throughout.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/structure/structure.hpp"
#include "geom/ic/internal_coordinates.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/geometry/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::internal {
namespace {

namespace ic = geom::ic;
using geom::Position;

// Holds one frame for Python. The bound class has getters that build new lists and no setter or
// constructor, so a script gets a frame from measure_bat and cannot alter it. rebuild_bat relies
// on that when it reads the frame with the interpreter lock released.
struct PyBatFrame {
    ic::BatFrame frame;
};

// Holds the table of one model. Three counts must be kept apart: atom_count is the length of every
// position list, seeds are the atoms with given positions, and atoms are the entries that get
// built. With 10 atoms, 3 seeds and 6 entries, one atom is in neither group and comes back as
// None.
struct PyInternalCoordinates {
    ic::InternalCoordinates table;
};

// Widening float to double is exact, so Python sees the stored single-precision value: 0.1 comes
// back as 0.10000000149011612.
nb::list position_list(const Position& p) {
    nb::list out;
    for (float v : p) out.append(static_cast<double>(v));
    return out;
}

// Keeps one item per atom, with None for an atom without a position. Leaving such atoms out would
// shift all later ones, since the place in the list is what identifies the atom.
nb::list positions_list(const ic::AtomPositions& positions) {
    nb::list out;
    for (const auto& p : positions) {
        if (p) {
            out.append(position_list(*p));
        } else {
            out.append(nb::none());
        }
    }
    return out;
}

// A sequence of exactly three numbers, narrowed to single precision.
Position point(nb::handle value, const char* name) {
    // The parsing runs inside argument, which is given the parameter name along with the work that
    // may raise.
    return geometry::argument(name, [&] {
        // Gives back a list or tuple as it is and copies other iterables into a list. The new
        // reference must be owned here, because the items read below are borrowed from it. On
        // failure the Python error is already set.
        nb::object sequence = nb::steal(PySequence_Fast(value.ptr(), "expected a sequence of three numbers"));
        if (!sequence.is_valid()) throw nb::python_error();
        if (PySequence_Fast_GET_SIZE(sequence.ptr()) != 3) {
            PyErr_SetString(PyExc_ValueError, "expected a sequence of three numbers");
            throw nb::python_error();
        }
        Position p{};
        for (Py_ssize_t k = 0; k < 3; ++k) {
            const double x = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(sequence.ptr(), k));
            // -1.0 is both a legal coordinate and the error return of PyFloat_AsDouble, so only a
            // pending Python error tells them apart.
            if (x == -1.0 && PyErr_Occurred()) throw nb::python_error();
            p[static_cast<std::size_t>(k)] = static_cast<float>(x);
        }
        return p;
    });
}

// Raises the kernel's refusal. The kernels report a caller's list or frame
// that does not fit the table as an internal invariant; here the caller is
// told what was wrong with the argument instead.
[[noreturn]] void raise_refusal(const core::Diagnostic& diagnostic, const char* fault) {
    // Only this code is reworded with the caller's fault text; any other diagnostic keeps the
    // kernel's own message.
    if (diagnostic.code.number == 9001) throw error::plain("KorvalinValueError", fault);
    throw error::kernel(diagnostic);
}

// The common end of rebuild and rebuild_bat: raise the refusal or convert the positions. It builds
// Python objects, so both call it after their unlocked block has closed.
nb::list rebuilt(std::expected<ic::AtomPositions, core::Diagnostic>&& result, const char* fault) {
    if (!result) raise_refusal(result.error(), fault);
    return positions_list(*result);
}

// Works in three stages: copy the Python positions into C++ values, check their number against the
// table, then run the kernel without the interpreter lock. The copy is what makes the last stage
// possible, as no Python object is read there.
nb::object measure_bat(const PyInternalCoordinates& self, nb::handle positions) {
    const ic::InternalCoordinates& table = self.table;
    ic::AtomPositions list = geometry::argument("positions", [&] {
        // Strings and bytes are sequences too. Without this test their characters would be parsed
        // as positions, and an empty string would pass as an empty list.
        if (PyUnicode_Check(positions.ptr()) || PyBytes_Check(positions.ptr())) {
            PyErr_SetString(PyExc_TypeError, "'positions' must be a sequence of positions, not a string");
            throw nb::python_error();
        }
        nb::object sequence = nb::steal(PySequence_Fast(positions.ptr(), "'positions' must be a sequence"));
        if (!sequence.is_valid()) throw nb::python_error();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.ptr());
        ic::AtomPositions out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t k = 0; k < n; ++k) {
            nb::handle item = PySequence_Fast_GET_ITEM(sequence.ptr(), k);
            if (item.is_none()) {
                // An empty optional holds the place of an atom without a position, so that the
                // later items keep their atom index.
                out.emplace_back();
            } else {
                out.emplace_back(point(item, "positions"));
            }
        }
        return out;
    });
    // Compared with atom_count, not with the number of entries: the list covers the whole
    // structure, including atoms the table leaves out.
    if (list.size() != table.atom_count) {
        throw error::plain("KorvalinValueError", "positions must hold one item per atom of the table: expected " +
                                                     std::to_string(table.atom_count) + ", received " +
                                                     std::to_string(list.size()));
    }
    std::expected<ic::BatFrame, core::Diagnostic> frame;
    {
        // The lock is released for the kernel only. The block ends before the result is looked at,
        // because raising and casting both need the lock again.
        nb::gil_scoped_release unlocked;
        frame = table.measure_bat(list);
    }
    if (!frame) {
        raise_refusal(frame.error(),
                      "positions leave an atom of the table without a position or with an undefined frame");
    }
    // The frame is moved into a new Python object that owns it and keeps no link to the table.
    return nb::cast(PyBatFrame{std::move(*frame)});
}

nb::object rebuild_bat(const PyInternalCoordinates& self, nb::handle frame_object) {
    // The lambda names its return type so that it hands back a reference to the frame inside the
    // Python object. That object is an argument of this call and stays alive until it ends.
    const PyBatFrame& frame = geometry::argument("frame", [&]() -> const PyBatFrame& {
        if (!nb::isinstance<PyBatFrame>(frame_object)) {
            PyErr_SetString(PyExc_TypeError, "'frame' must be a BatFrame");
            throw nb::python_error();
        }
        return nb::cast<const PyBatFrame&>(frame_object);
    });
    const ic::InternalCoordinates& table = self.table;
    // A frame carries no mark of the table it came from, so the two counts are all that is
    // compared. A frame of another table with the same counts passes, and its values are then read
    // against this table's entries.
    if (frame.frame.seed_positions.size() != table.seeds.size() ||
        frame.frame.coordinates.size() != table.atoms.size()) {
        throw error::plain("KorvalinValueError", "the frame does not fit this table: expected " +
                                                     std::to_string(table.seeds.size()) + " seeds and " +
                                                     std::to_string(table.atoms.size()) + " entries, received " +
                                                     std::to_string(frame.frame.seed_positions.size()) + " and " +
                                                     std::to_string(frame.frame.coordinates.size()));
    }
    std::expected<ic::AtomPositions, core::Diagnostic> result;
    {
        nb::gil_scoped_release unlocked;
        result = table.rebuild_bat(frame.frame);
    }
    // The counts have been checked above, so this text speaks of the table's own references.
    return rebuilt(std::move(result), "an entry of the table refers to an atom without a position");
}

}  // namespace
}  // namespace korvalin::python::internal

namespace korvalin::python {

void bind_internal_coordinates(nb::module_& m) {
    using namespace internal;

    nb::class_<PyBatFrame> frame(declared_scope("korvalin.geometry"), "BatFrame",
                                 "New values for an `InternalCoordinates` table: a position per seed and a bond "
                                 "length,\nangle and torsion (radians) per entry.");
    frame
        .def_prop_ro(
            "seed_positions",
            [](const PyBatFrame& f) {
                nb::list out;
                // The order is that of the table's seeds; the frame itself does not say which atom
                // a row belongs to.
                for (const Position& p : f.frame.seed_positions) out.append(position_list(p));
                return out;
            },
            "The new x, y, z of each seed atom.", nb::sig("def seed_positions(self, /) -> list[list[float]]"))
        .def_prop_ro(
            "coordinates",
            [](const PyBatFrame& f) {
                nb::list out;
                for (const auto& row : f.frame.coordinates) {
                    nb::list values;
                    // These values are doubles already, unlike the positions, and are passed on
                    // without conversion.
                    for (double v : row) values.append(v);
                    out.append(values);
                }
                return out;
            },
            "The new bond length, angle and torsion of each entry.",
            nb::sig("def coordinates(self, /) -> list[list[float]]"))
        .def("__repr__", [](const PyBatFrame& f) {
            // Here atoms counts the entries, the number that the table's own repr shows as placed.
            return "BatFrame(seeds=" + std::to_string(f.frame.seed_positions.size()) +
                   ", atoms=" + std::to_string(f.frame.coordinates.size()) + ")";
        });
    attach(m, frame);

    nb::class_<PyInternalCoordinates> table(
        declared_scope("korvalin.geometry"), "InternalCoordinates",
        "A model's atoms as bond lengths, angles and torsions from three reference atoms each,\nwith the positions of "
        "the seed atoms: rebuilt or measured again on new positions.");
    table
        .def_prop_ro(
            "atoms",
            [](const PyInternalCoordinates& t) {
                nb::list out;
                for (const ic::InternalAtom& a : t.table.atoms) {
                    nb::list refs;
                    // References are handed out as plain integers, in the order the entry stores
                    // them.
                    for (const auto& r : a.references) refs.append(r.value());
                    const ic::Dihedron& d = a.dihedron;
                    nb::list values;
                    // The six values walk along the chain a, b, c, d: length ab, angle abc, length
                    // bc, angle bcd, length cd, torsion. A BatFrame row is shorter, with just a
                    // bond length, an angle and a torsion, so the two kinds of row are not
                    // interchangeable.
                    for (double v : {d.length_ab, d.angle_abc, d.length_bc, d.angle_bcd, d.length_cd, d.torsion}) {
                        values.append(v);
                    }
                    out.append(nb::make_tuple(a.atom.value(), refs, values));
                }
                return out;
            },
            nb::sig("def atoms(self, /) -> list[tuple[int, list[int], list[float]]]"),
            "The atom each entry places, with its three reference atoms.")
        .def_prop_ro(
            "seeds",
            [](const PyInternalCoordinates& t) {
                nb::list out;
                for (const ic::Seed& s : t.table.seeds)
                    out.append(nb::make_tuple(s.atom.value(), position_list(s.position)));
                return out;
            },
            "The seed atoms, whose positions are given rather than built.",
            nb::sig("def seeds(self, /) -> list[tuple[int, list[float]]]"))
        .def(
            "rebuild",
            [](const PyInternalCoordinates& t) {
                std::expected<ic::AtomPositions, core::Diagnostic> result;
                {
                    // The table is only read here, and the bound class offers no way to change it
                    // while the lock is released.
                    nb::gil_scoped_release unlocked;
                    result = t.table.rebuild();
                }
                return rebuilt(std::move(result), "an entry of the table refers to an atom without a position");
            },
            nb::sig("def rebuild(self) -> list[list[float] | None]"),
            "The positions the table describes, one [x, y, z] per atom of the structure (None for\n"
            "an atom the table leaves out): the seeds as stored, the rest placed from the values.")
        .def("measure_bat", &measure_bat, nb::arg("positions"),
             nb::sig("def measure_bat(self, positions: typing.Sequence[typing.Sequence[float] | "
                     "None]) -> korvalin.geometry.BatFrame"),
             "The `BatFrame` of `positions` (one [x, y, z] or None per atom of the structure): the\n"
             "seed positions and each entry's bond length, angle and torsion (radians) in them.")
        .def("rebuild_bat", &rebuild_bat, nb::arg("frame"),
             nb::sig("def rebuild_bat(self, frame: korvalin.geometry.BatFrame) -> list[list[float] | "
                     "None]"),
             "The positions a `BatFrame` of this table describes, one [x, y, z] per atom of the\n"
             "structure (None for an atom the table leaves out).")
        .def("__repr__", [](const PyInternalCoordinates& t) {
            // atoms is the full atom count of the structure, so seeds and placed may add up to
            // less.
            return "InternalCoordinates(atoms=" + std::to_string(t.table.atom_count) +
                   ", seeds=" + std::to_string(t.table.seeds.size()) +
                   ", placed=" + std::to_string(t.table.atoms.size()) + ")";
        });
    attach(m, table);

    m.def(
        "internal_coordinates",
        [](const PyStructure& structure, std::uint32_t model) {
            // Resolved while the interpreter lock is held. The kernel then works on this local
            // handle and not on the Python object.
            const core::Structure handle = PyStructure::require_resolved(structure);
            std::expected<ic::InternalCoordinates, core::Diagnostic> result;
            {
                nb::gil_scoped_release unlocked;
                result = ic::internal_coordinates(handle, model);
            }
            // A refusal goes to the caller in the kernel's own words; the rewording of
            // raise_refusal is not used here.
            if (!result) throw error::kernel(result.error());
            return PyInternalCoordinates{std::move(*result)};
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("model") = 0,
        nb::sig("def internal_coordinates(structure: korvalin.Structure, *, model: int = 0) -> "
                "korvalin.geometry.InternalCoordinates"),
        "The `InternalCoordinates` of model `model` (from 0): each atom's bond length, angle and\n"
        "torsion relative to three atoms found along the bonds, and the positions of the seed\n"
        "atoms each walk starts from.");
    m.def(
        "place_atom",
        [](nb::handle first, nb::handle second, nb::handle third, nb::handle length, nb::handle angle,
           nb::handle torsion) -> nb::object {
            // The arguments are converted one statement at a time, so the first bad one in
            // signature order is the one reported. The points are narrowed to single precision,
            // while length and angles stay double.
            const Position a = point(first, "first");
            const Position b = point(second, "second");
            const Position c = point(third, "third");
            const double bond = geometry::number(length, "length");
            const double bend = geometry::number(angle, "angle");
            const double twist = geometry::number(torsion, "torsion");
            std::optional<Position> placed;
            {
                // All inputs are plain C++ values by now, so the lock can be released.
                nb::gil_scoped_release unlocked;
                placed = ic::place_atom(a, b, c, bond, bend, twist);
            }
            // No placement is a normal answer and becomes None, whereas an argument of the wrong
            // type has already raised above.
            if (!placed) return nb::none();
            return position_list(*placed);
        },
        nb::arg("first"), nb::arg("second"), nb::arg("third"), nb::arg("length"), nb::arg("angle"), nb::arg("torsion"),
        nb::sig("def place_atom(first: typing.Sequence[float], second: typing.Sequence[float], "
                "third: typing.Sequence[float], length: float, angle: float, torsion: float) -> list[float] | None"),
        "The position [x, y, z] at `length` from `third` whose angle with `second` and `third` is\n"
        "`angle` and whose torsion with the three is `torsion` (radians); None when the three\n"
        "points give no frame or a value is not finite (a negative length too).");
}

}  // namespace korvalin::python
