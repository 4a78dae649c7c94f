// korvalin.crystal: space groups, their symmetry operations, what a group
// says about one reflection, and structure factors of a structure.
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/repr_text.hpp"
#include "python/root/execution.hpp"
#include "python/root/structure.hpp"
#include "xtal/space_group/catalogue.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/structure_factor/structure_factor.hpp"
#include "xtal/symmetry/diagnostics.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// Exposes space groups, single symmetry operations, the symmetry of one reflection and the
// structure-factor sum to Python. Lookups in the catalogue yield a setting, which from_setting
// turns into the symmetry set that a PySpaceGroup wraps; space_group fills the same wrapper from
// the set a structure carries. The properties, the reflection test and the text forms then read
// that set without changing it. Library calls that can fail hand back a result that is tested
// before use, and a failure is raised as a Python exception through error::from_diagnostic.
struct PySymmetryOperation {
    xtal::SymmetryOperation operation;
};

// No constructor is bound for this type, so Python code gets one from
// SpaceGroup.reflection_symmetry rather than by calling the class.
struct PyReflectionSymmetry {
    xtal::ReflectionSymmetry symmetry;
};

// The constructor, from_hall, from_hermann_mauguin and settings all build their result here, so a
// setting gives the same fields whichever way it was found.
PySpaceGroup from_setting(const xtal::space_group::SpaceGroupSetting& setting) {
    return PySpaceGroup{setting.symmetry_set()};
}

// The catalogue's settings; its decoding failure raised.
std::span<const xtal::space_group::SpaceGroupSetting> catalogue() {
    // The result is tested on each call, so a catalogue that fails to decode raises when a group
    // is asked for by number, not when the module is imported. Callers get a view of the settings
    // and not a list of their own.
    auto settings = xtal::space_group::settings();
    if (!settings) throw error::from_diagnostic(settings.error());
    return *settings;
}

// Exact fractions end here: 1/2 stays exact as 0.5, but 1/3 becomes the nearest double. Code that
// needs an exact comparison, such as is_identity, reads the numerators and denominators instead.
std::vector<double> translation_values(const xtal::Translation& t) {
    std::vector<double> out(3);
    // The cast comes before the division on purpose: dividing the integers first would turn 1/2
    // into 0.
    for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<double>(t[i].numerator) / t[i].denominator;
    return out;
}

}  // namespace

// reflection_symmetry and operations return types that are registered further down. That works
// because nanobind looks a type up when a call returns its value, so the whole function has to run
// before Python uses any of the classes.
void bind_symmetry(nb::module_& m) {
    nb::handle scope = declared_scope("korvalin.crystal");

    // CPython splits the first line, up to the `--` marker, off the docstring and offers it as the
    // class's text signature. The name in it has to match the class name for that to happen.
    nb::class_<PySpaceGroup> group(
        scope, "SpaceGroup",
        "SpaceGroup(hall_number)\n--\n\n"
        "A space-group setting of the built-in catalogue (by Hall number, or `from_hall` and\n"
        "`from_hermann_mauguin` by symbol): its symbols, operations and reflection symmetry.\n\n"
        "The symbols also find the settings CCP4 names beyond the 530 of the catalogue\n"
        "(`I 1 21 1`, `P 21212(a)`, `C 4 2 2`): they have the number of their group and no\n"
        "Hall number.");
    group
        .def(
            "__init__",
            [](PySpaceGroup* self, nb::handle hall_number) {
                // The bound given here is only a coarse one; the real limit is the size of the
                // catalogue, tested next. A number such as 600 fits the first and is refused by
                // the second, with a message that gives the valid range.
                std::uint64_t n = unsigned_argument(hall_number, "hall_number", 65535);
                auto settings = catalogue();
                // Serial numbers start at 1 and the span at 0, so number n is entry n - 1. Zero
                // needs its own test because n is unsigned and n - 1 would wrap to a huge index.
                // With 530 settings, 530 reads entry 529 and 531 is refused.
                if (n == 0 || n > settings.size()) {
                    throw error::from_diagnostic(xtal::space_group_error()
                                                     .with_message("no setting has the Hall number " +
                                                                   std::to_string(n) +
                                                                   ": the catalogue numbers its settings 1 to " +
                                                                   std::to_string(settings.size()))
                                                     .with_context("value", n));
                }
                // nanobind hands __init__ raw storage, so the object has to be constructed in
                // place; an assignment would write to an object that does not exist yet. The range
                // test throws before this point and leaves the storage untouched.
                new (self) PySpaceGroup(from_setting(settings[n - 1]));
            },
            nb::arg("hall_number"), nb::sig("def __init__(self, hall_number: int) -> None"))
        .def_static(
            "from_hall",
            [](const std::string& symbol) {
                auto found = xtal::space_group::space_group_by_hall(symbol);
                if (!found) throw error::from_diagnostic(found.error());
                // The first star takes the value out of the result, which is valid only after the
                // test above; the second follows it to the setting itself.
                return from_setting(**found);
            },
            nb::arg("symbol"), "The setting a Hall symbol names.")
        .def_static(
            "from_hermann_mauguin",
            [](const std::string& symbol) {
                auto found = xtal::space_group::space_group_by_hermann_mauguin(symbol);
                if (!found) throw error::from_diagnostic(found.error());
                return from_setting(**found);
            },
            nb::arg("symbol"), "The group a Hermann–Mauguin symbol names.")
        .def_static(
            "settings",
            [](nb::handle number) {
                std::uint64_t n = unsigned_argument(number, "international_number", 65535);
                // The bound of 65535 on the argument is what keeps this cast from losing bits.
                // Without it 65537 would wrap to 1 and return the settings of group 1.
                auto found = xtal::space_group::space_group_settings(static_cast<std::uint16_t>(n));
                if (!found) throw error::from_diagnostic(found.error());
                // A number without settings is an error and not an empty list, so a caller can
                // rely on at least one entry.
                if (found->empty()) throw error::from_diagnostic(xtal::unknown_space_group_number(n));
                std::vector<PySpaceGroup> out;
                out.reserve(found->size());
                for (const auto* setting : *found) out.push_back(from_setting(*setting));
                return out;
            },
            nb::arg("international_number"),
            nb::sig("def settings(international_number: int) -> list[korvalin.crystal.SpaceGroup]"),
            "Every Hall setting of one International Tables type (`1..=230`).")
        .def_prop_ro(
            "international_number", [](const PySpaceGroup& g) { return g.set.international_number; },
            "The International Tables number, `1..=230`.")
        .def_prop_ro(
            "hermann_mauguin", [](const PySpaceGroup& g) { return g.set.hermann_mauguin; },
            "The Hermann–Mauguin symbol.")
        .def_prop_ro(
            "choice", [](const PySpaceGroup& g) { return g.set.choice; },
            "The unique-axis, origin or cell choice that distinguishes settings of one type.")
        .def_prop_ro(
            "operations",
            [](const PySpaceGroup& g) {
                // A new list is built on every access, in the order of the set. Changing that list
                // in Python does not change the group, and a loop that needs it often should keep
                // it in a variable.
                std::vector<PySymmetryOperation> out;
                out.reserve(g.set.operations.size());
                for (const auto& op : g.set.operations) out.push_back(PySymmetryOperation{op});
                return out;
            },
            "The symmetry operations, each acting on fractional coordinates.")
        .def_prop_ro(
            "hall_symbol", [](const PySpaceGroup& g) { return g.set.hall_symbol; },
            "The Hall symbol of the setting, or None.")
        .def_prop_ro(
            "hall_number", [](const PySpaceGroup& g) { return g.set.hall_number; },
            "The setting's serial number in the catalogue (1 to 530), or None.")
        .def(
            "reflection_symmetry",
            [](const PySpaceGroup& g, nb::handle hkl) {
                auto found = xtal::reflection_symmetry(g.set, hkl_argument(hkl));
                if (!found) throw error::from_diagnostic(found.error());
                return PyReflectionSymmetry{*found};
            },
            nb::arg("hkl"),
            nb::sig("def reflection_symmetry(self, hkl: typing.Sequence[int]) -> "
                    "korvalin.crystal.ReflectionSymmetry"),
            "The `ReflectionSymmetry` of the reflection `hkl` (three integers) in this group.")
        .def("__len__", [](const PySpaceGroup& g) { return g.set.operations.size(); })
        .def("__repr__", [](const PySpaceGroup& g) {
            // The symbol, with the choice that tells settings of one type apart
            // (R3:H and R3:R, P2_1:b and P2_1:c) as `from_hermann_mauguin`
            // reads it; without a symbol, the number of operations.
            std::string text = "SpaceGroup(";
            // For the symbol `R 3`, the choice `H` and the number 146 this gives `SpaceGroup(R
            // 3:H, number=146)`. A choice that is absent or empty adds no colon, and an absent
            // number drops the last part.
            if (g.set.hermann_mauguin) {
                text += *g.set.hermann_mauguin;
                if (g.set.choice && !g.set.choice->empty()) text += ":" + *g.set.choice;
            } else {
                text += "operations=" + std::to_string(g.set.operations.size());
            }
            if (g.set.international_number) text += ", number=" + std::to_string(*g.set.international_number);
            return text + ")";
        });
    attach(m, group);

    nb::class_<PySymmetryOperation> operation(scope, "SymmetryOperation",
                                              "One symmetry operation on fractional coordinates: `x' = W x + w`.");
    operation
        .def_prop_ro(
            "expression", [](const PySymmetryOperation& o) { return o.operation.text(); },
            "The operation as written in the tables, such as `1/2-x,1/2+y,-z`.")
        .def_prop_ro(
            "rotation",
            [](const PySymmetryOperation& o) {
                const auto& r = o.operation.rotation;
                // Entry r[i][j] is row i, column j, the same reading that apply uses; the two have
                // to agree for the matrix shown to be the one applied.
                return nb::make_tuple(nb::make_tuple(r[0][0], r[0][1], r[0][2]),
                                      nb::make_tuple(r[1][0], r[1][1], r[1][2]),
                                      nb::make_tuple(r[2][0], r[2][1], r[2][2]));
            },
            "The integer rotation matrix `W`, row by row.",
            nb::sig("def rotation(self, /) -> tuple[tuple[int, int, int], ...]"))
        .def_prop_ro(
            "translation",
            [](const PySymmetryOperation& o) {
                auto t = translation_values(o.operation.translation);
                return nb::make_tuple(t[0], t[1], t[2]);
            },
            "The exact fractional translation `w`.", nb::sig("def translation(self, /) -> tuple[float, ...]"))
        .def_prop_ro(
            "is_identity",
            [](const PySymmetryOperation& o) {
                // The comparison is exact and takes no account of lattice shifts: the identity
                // rotation with a translation of 1/1 is not the identity here. Zero has to be held
                // as 0/1; 0/2 would also return false.
                if (o.operation.rotation != xtal::kIdentityRotation) return false;
                for (const auto& t : o.operation.translation) {
                    if (t.numerator != 0 || t.denominator != 1) return false;
                }
                return true;
            },
            "Whether this is the identity.")
        .def(
            "apply",
            [](const PySymmetryOperation& o, nb::handle fractional) {
                auto x = three_vector(fractional, "fractional");
                auto t = translation_values(o.operation.translation);
                const auto& r = o.operation.rotation;
                std::vector<double> out(3);
                // For `1/2-x,1/2+y,-z` the point (0.1, 0.2, 0.3) goes to (0.4, 0.7, -0.3). The
                // result is not brought back into the range 0 to 1, so a caller that wants the
                // image inside the cell has to wrap it.
                for (std::size_t i = 0; i < 3; ++i) out[i] = r[i][0] * x[0] + r[i][1] * x[1] + r[i][2] * x[2] + t[i];
                return out;
            },
            nb::arg("fractional"), nb::sig("def apply(self, fractional: typing.Sequence[float]) -> list[float]"),
            "Where the operation takes a fractional coordinate.")
        .def("__repr__", [](const PySymmetryOperation& o) { return "SymmetryOperation(" + o.operation.text() + ")"; });
    attach(m, operation);

    m.def(
        "space_group",
        [](nb::handle structure) -> nb::object {
            // Reading the argument touches a Python object, so it happens while the GIL is still
            // held. The local handle lets the lookup below run without going back to the wrapper.
            core::Structure handle = structure_argument(structure).handle;
            std::shared_ptr<const xtal::SymmetrySet> set;
            {
                // Other Python threads can run during the lookup. The inner block ends the release
                // before nb::none and nb::cast, which create or touch Python objects and need the
                // GIL; set is declared outside so that it outlives the block.
                nb::gil_scoped_release unlocked;
                set = handle.extension<xtal::SymmetrySet>();
            }
            if (!set) return nb::none();
            return nb::cast(PySpaceGroup{*set});
        },
        nb::arg("structure"),
        nb::sig("def space_group(structure: korvalin.Structure) -> korvalin.crystal.SpaceGroup | "
                "None"),
        "The space group a structure carries, or `None` when it has none.");

    nb::class_<PyReflectionSymmetry> reflection(scope, "ReflectionSymmetry",
                                                "How a space group treats one reflection: its epsilon factor, whether "
                                                "it is centric and\nwhether it is systematically absent.");
    reflection
        .def_prop_ro(
            "epsilon_factor", [](const PyReflectionSymmetry& r) { return r.symmetry.epsilon; },
            "The number of operations that leave the reflection unchanged.")
        .def_prop_ro(
            "centric", [](const PyReflectionSymmetry& r) { return r.symmetry.centric; },
            "Whether the reflection is centric.")
        .def_prop_ro(
            "systematically_absent", [](const PyReflectionSymmetry& r) { return r.symmetry.systematically_absent; },
            "Whether the group's symmetry makes the reflection absent.")
        .def("__repr__", [](const PyReflectionSymmetry& r) {
            // The flags are spelled out as Python writes them, since std::to_string on a bool
            // would give 1 or 0.
            return "ReflectionSymmetry(epsilon_factor=" + std::to_string(r.symmetry.epsilon) +
                   ", centric=" + (r.symmetry.centric ? "True" : "False") +
                   ", systematically_absent=" + (r.symmetry.systematically_absent ? "True" : "False") + ")";
        });
    attach(m, reflection);
}

// Everything that comes from Python is converted before the sum starts, so the function given to
// execution::run works on C++ values alone. The result becomes an array only after run has
// returned.
void bind_structure_factors(nb::module_& m) {
    m.def(
        "structure_factors",
        [](nb::handle structure, nb::handle hkl, nb::handle context) {
            const PyStructure& wrapped = structure_argument(structure);
            std::vector<xtal::Hkl> rows = hkl_rows(hkl, "hkl must have shape (n, 3)");
            // Called for its check alone, so a wrong context is refused before any work starts;
            // the object itself goes to run below.
            geometry::context_argument(context, "context");
            // The function below captures handle and rows by reference. Both are locals of this
            // call, so they live until run has returned its result.
            const core::Structure handle = wrapped.handle;
            // On the worker thread: atoms x reflections x operations can take
            // seconds, and Ctrl-C or cancel() stops the sum between rows.
            auto factors = execution::run(context, [&](core::ExecutionContext& ctx) {
                return xtal::structure_factors(handle, rows, &ctx.cancellation());
            });
            // The sum reports failure as a value, and the Python exception is made here, outside
            // the function that run executes.
            if (!factors) throw error::from_diagnostic(factors.error());
            // The size is read before the move. The order in which arguments are evaluated is not
            // fixed, so asking for it inside the call could find a vector that has already been
            // emptied.
            const std::size_t n = factors->size();
            return geometry::owned_array(std::move(*factors), {n});
        },
        nb::arg("structure"), nb::arg("hkl"), nb::kw_only(), nb::arg("context").none() = nb::none(),
        nb::sig("def structure_factors(structure: korvalin.Structure, hkl: "
                "numpy.typing.NDArray[numpy.int32], *, context: korvalin.ExecutionContext | None = None) -> "
                "numpy.typing.NDArray[numpy.complex128]"),
        "X-ray structure factors of the first model, one complex value per `(h, k, l)` row.\n\n"
        "The cell, space group, occupancies and displacement parameters come from the\n"
        "structure itself; the model is taken to be the asymmetric unit. Every symmetry\n"
        "operation counts, also for an atom on a special position, whose occupancy is taken\n"
        "as files write it: divided by the number of operations that leave it in place.\n\n"
        "A row whose phase, h.x in turns, reaches 2**24 for some atom image is refused with\n"
        "GeometryError (E5101) naming the row: 32-bit positions no longer fix its fraction\n"
        "of a turn.");
}

}  // namespace korvalin::python::crystal
