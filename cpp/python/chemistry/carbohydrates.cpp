// korvalin.chemistry: SNFG symbols and carbohydrate perception. The report
// classes hold the native values; every property builds new Python objects.
#include <memory>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>

#include "chem/carbohydrates/perceive.hpp"
#include "chem/carbohydrates/snfg.hpp"
#include "chem/carbohydrates/types.hpp"
#include "engine/facade/component_dictionary.hpp"
#include "python/chemistry/chemistry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

// Binds the carbohydrate results to Python as read-only classes, plus the two functions that
// produce them. A small wrapper struct around each native value gives nanobind a distinct type to
// register, and its properties convert on access. A call to `carbohydrates` checks its Python
// arguments, drops the interpreter lock for the dictionary read and the perception, then takes the
// lock back to raise an error or wrap the report. From that report the properties hand out rings
// and links as further wrappers, each holding its own copy. `snfg_symbol` is a plain lookup that
// needs neither a structure nor a dictionary.
struct PySnfgSymbol {
    chem::SnfgSymbol value;
};
struct PyRingGeometry {
    chem::RingGeometry value;
};
struct PyMonosaccharide {
    chem::Monosaccharide value;
};
struct PyCarbohydrateLink {
    chem::CarbohydrateLink value;
};
struct PyCarbohydrateReport {
    chem::CarbohydrateReport value;
};

// Widening float to double is exact, so Python shows the stored single-precision value: a
// coordinate held as 0.1f reads as 0.10000000149011612, not 0.1.
nb::tuple triple(const core::Vec3f& v) {
    return nb::make_tuple(static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
}

// These words are visible to Python through `provenance` and the link's repr, so changing one
// changes the interface. The switch has no default, which lets a compiler warn when an enumerator
// is added without a word; the return after it covers a value outside the enumerators.
const char* provenance_word(core::BondProvenance p) {
    switch (p) {
        case core::BondProvenance::File: return "file";
        case core::BondProvenance::Ccd: return "chemical_component_dictionary";
        case core::BondProvenance::InferredDistance: return "inferred_distance";
        case core::BondProvenance::User: return "user";
    }
    return "file";
}

// Builds a fresh list in the order of the vector, with a copy of each value inside a Py wrapper.
// Editing the list from Python therefore leaves the report as it was, and an empty vector gives an
// empty list, not None. Py must be an aggregate whose single member is a T.
template <class Py, class T>
nb::list wrapped(const std::vector<T>& values) {
    nb::list out;
    for (const T& v : values) out.append(Py{v});
    return out;
}

// The test is for presence, not for a nonzero number: a second colour of 0x000000 comes back as 0,
// and only an absent one as None. The content must convert directly to an unsigned integer, so
// index types read through `value()` are handled by their own getters.
template <class Opt>
nb::object optional_int(const Opt& value) {
    if (!value) return nb::none();
    return nb::int_(static_cast<std::uint64_t>(*value));
}

}  // namespace

// Each class goes through the same steps: create it in the declared scope, define its members,
// publish its name, attach it to the module. The publish calls set the order of names in
// `__all__`, so moving a block also moves its names there.
void register_carbohydrates(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.chemistry");
    nb::class_<PySnfgSymbol> symbol(
        scope, "SnfgSymbol", "A monosaccharide's symbol in the Symbol Nomenclature for Glycans: shape and colours.");
    // A getter that may return None yields a generic Python object, from which nanobind cannot
    // derive a useful annotation. Such getters carry an explicit `nb::sig`, which has to be kept
    // in step with the lambda by hand.
    symbol
        .def_prop_ro(
            "abbreviation", [](const PySnfgSymbol& s) { return std::string(s.value.abbreviation); },
            "The monosaccharide's short name, such as \"Glc\".")
        .def_prop_ro(
            "name", [](const PySnfgSymbol& s) { return std::string(s.value.name); }, "The symbol's full name.")
        .def_prop_ro(
            "shape", [](const PySnfgSymbol& s) { return std::string(chem::to_string(s.value.shape)); },
            "The symbol's shape.")
        .def_prop_ro(
            "color", [](const PySnfgSymbol& s) { return s.value.color; }, "The symbol's fill colour as 0xRRGGBB.")
        .def_prop_ro(
            "secondary_color", [](const PySnfgSymbol& s) { return optional_int(s.value.secondary_color); },
            "The second colour of a two-coloured symbol as 0xRRGGBB, or None.",
            nb::sig("def secondary_color(self, /) -> int | None"))
        .def("__repr__", [](const PySnfgSymbol& s) {
            return "SnfgSymbol(abbreviation=" + repr_text::quoted(s.value.abbreviation) +
                   ", shape=" + std::string(chem::to_string(s.value.shape)) + ")";
        });
    publish(m, "SnfgSymbol");
    attach(m, symbol);

    nb::class_<PyRingGeometry> ring(
        scope, "RingGeometry",
        "The centre and normal of a saccharide ring and the direction of its anomeric substituent.");
    ring.def_prop_ro(
            "center", [](const PyRingGeometry& g) { return triple(g.value.center); },
            "The ring centre (x, y, z) in angstroms.", nb::sig("def center(self, /) -> tuple[float, float, float]"))
        .def_prop_ro(
            "normal", [](const PyRingGeometry& g) { return triple(g.value.normal); },
            "The unit normal of the ring plane.", nb::sig("def normal(self, /) -> tuple[float, float, float]"))
        .def_prop_ro(
            "anomeric_direction",
            [](const PyRingGeometry& g) -> nb::object {
                // None and a tuple are different C++ types, so the lambda states `nb::object` as
                // its return type; without it the two returns would not compile.
                if (!g.value.anomeric_direction) return nb::none();
                return triple(*g.value.anomeric_direction);
            },
            "The unit direction of the anomeric substituent, or None when it has none.",
            nb::sig("def anomeric_direction(self, /) -> tuple[float, float, float] | None"))
        .def("__repr__", [](const PyRingGeometry& g) {
            const core::Vec3f& c = g.value.center;
            return "RingGeometry(center=[" + repr_text::number(c[0]) + ", " + repr_text::number(c[1]) + ", " +
                   repr_text::number(c[2]) + "])";
        });
    publish(m, "RingGeometry");
    attach(m, ring);

    nb::class_<PyMonosaccharide> sugar(
        scope, "Monosaccharide",
        "A saccharide ring found in a residue: its ring and anomeric atoms, symbol and geometry.");
    sugar
        .def_prop_ro(
            "residue", [](const PyMonosaccharide& s) { return static_cast<std::uint64_t>(s.value.residue.value()); },
            "The row of the residue holding the ring.")
        .def_prop_ro(
            "ring_atoms",
            [](const PyMonosaccharide& s) {
                nb::list out;
                // The order of the native vector is kept, because the property promises the atoms
                // in ring order. Each index is unwrapped to a plain integer, the atom's row.
                for (core::AtomIndex a : s.value.ring_atoms) out.append(static_cast<std::uint64_t>(a.value()));
                return out;
            },
            nb::sig("def ring_atoms(self, /) -> list[int]"), "The atoms of the ring, in ring order.")
        .def_prop_ro(
            "anomeric_atom",
            [](const PyMonosaccharide& s) -> nb::object {
                // Tests presence before dereferencing, so atom row 0 is reported as 0 and not
                // mistaken for a missing atom.
                if (!s.value.anomeric_atom) return nb::none();
                return nb::int_(static_cast<std::uint64_t>(s.value.anomeric_atom->value()));
            },
            "The anomeric carbon, or None when it was not found.", nb::sig("def anomeric_atom(self, /) -> int | None"))
        .def_prop_ro(
            "symbol", [](const PyMonosaccharide& s) { return PySnfgSymbol{s.value.symbol}; },
            "The SNFG symbol of the monosaccharide.")
        .def_prop_ro(
            "geometry",
            [](const PyMonosaccharide& s) -> nb::object {
                if (!s.value.geometry) return nb::none();
                // The geometry is copied into a new wrapper, so the Python object stays valid
                // after the monosaccharide it came from is gone. Two reads give two separate
                // objects.
                return nb::cast(PyRingGeometry{*s.value.geometry});
            },
            "The ring's geometry, or None when the atoms lack positions.",
            nb::sig("def geometry(self, /) -> korvalin.chemistry.RingGeometry | None"))
        .def("__repr__", [](const PyMonosaccharide& s) {
            // Bound by reference to the optional itself, so the conditional below can test it and
            // read it without a copy. Both arms of that conditional must have one type, hence the
            // explicit `std::string("None")`.
            const auto& anomeric = s.value.anomeric_atom;
            return "Monosaccharide(residue=" + std::to_string(s.value.residue.value()) +
                   ", symbol=" + repr_text::quoted(s.value.symbol.abbreviation) +
                   ", anomeric_atom=" + (anomeric ? std::to_string(anomeric->value()) : std::string("None")) + ")";
        });
    publish(m, "Monosaccharide");
    attach(m, sugar);

    nb::class_<PyCarbohydrateLink> link(
        scope, "CarbohydrateLink", "A glycosidic link between two residues, with its atoms and where it was found.");
    link.def_prop_ro(
            "donor", [](const PyCarbohydrateLink& l) { return static_cast<std::uint64_t>(l.value.donor); },
            "The residue whose anomeric carbon takes part in the link.")
        .def_prop_ro(
            "acceptor", [](const PyCarbohydrateLink& l) { return optional_int(l.value.acceptor); },
            "The residue on the other side, or None.", nb::sig("def acceptor(self, /) -> int | None"))
        .def_prop_ro(
            "donor_atom",
            [](const PyCarbohydrateLink& l) { return static_cast<std::uint64_t>(l.value.donor_atom.value()); },
            "The linking atom of the donor.")
        .def_prop_ro(
            "acceptor_atom",
            [](const PyCarbohydrateLink& l) { return static_cast<std::uint64_t>(l.value.acceptor_atom.value()); },
            "The linking atom of the acceptor.")
        .def_prop_ro(
            "provenance", [](const PyCarbohydrateLink& l) { return std::string(provenance_word(l.value.provenance)); },
            "Where the link was found: a recorded bond or the spatial fallback.")
        .def("__repr__", [](const PyCarbohydrateLink& l) {
            // A link from residue 4 with no acceptor and a recorded file bond prints as
            // `CarbohydrateLink(donor=4, acceptor=None, provenance=file)`. The atoms are left out
            // of the text and have to be read from their properties.
            const auto& acceptor = l.value.acceptor;
            return "CarbohydrateLink(donor=" + std::to_string(l.value.donor) +
                   ", acceptor=" + (acceptor ? std::to_string(*acceptor) : std::string("None")) +
                   ", provenance=" + provenance_word(l.value.provenance) + ")";
        });
    publish(m, "CarbohydrateLink");
    attach(m, link);

    nb::class_<PyCarbohydrateReport> report(
        scope, "CarbohydrateReport", "The monosaccharides and glycosidic links of a structure, from `carbohydrates`.");
    report
        .def_prop_ro(
            "monosaccharides",
            [](const PyCarbohydrateReport& r) { return wrapped<PyMonosaccharide>(r.value.monosaccharides); },
            nb::sig("def monosaccharides(self, /) -> list[korvalin.chemistry.Monosaccharide]"),
            "The saccharide rings found.")
        .def_prop_ro(
            "links", [](const PyCarbohydrateReport& r) { return wrapped<PyCarbohydrateLink>(r.value.links); },
            nb::sig("def links(self, /) -> list[korvalin.chemistry.CarbohydrateLink]"),
            "The glycosidic links between residues.")
        .def_prop_ro(
            "terminal_links",
            [](const PyCarbohydrateReport& r) { return wrapped<PyCarbohydrateLink>(r.value.terminal_links); },
            nb::sig("def terminal_links(self, /) -> list[korvalin.chemistry.CarbohydrateLink]"),
            "The links that end in no residue.")
        .def_prop_ro(
            "incomplete_residues",
            [](const PyCarbohydrateReport& r) {
                nb::list out;
                for (core::ResidueIndex i : r.value.incomplete_residues) {
                    out.append(static_cast<std::uint64_t>(i.value()));
                }
                return out;
            },
            nb::sig("def incomplete_residues(self, /) -> list[int]"),
            "The residues whose rings could not be completed.")
        .def_prop_ro(
            "dictionary_version",
            [](const PyCarbohydrateReport& r) -> nb::object {
                if (!r.value.dictionary_version) return nb::none();
                // The length is passed along with the pointer, so the text needs no terminating
                // NUL and an embedded one does not cut it short.
                return nb::str(r.value.dictionary_version->data(), r.value.dictionary_version->size());
            },
            "The version of the component dictionary used, or None.",
            nb::sig("def dictionary_version(self, /) -> str | None"))
        .def("__repr__", [](const PyCarbohydrateReport& r) {
            // Only the sizes are printed. They come from the native vectors, so showing a large
            // report in a console does not build the Python lists.
            return "CarbohydrateReport(monosaccharides=" + std::to_string(r.value.monosaccharides.size()) +
                   ", links=" + std::to_string(r.value.links.size()) +
                   ", terminal_links=" + std::to_string(r.value.terminal_links.size()) +
                   ", incomplete_residues=" + std::to_string(r.value.incomplete_residues.size()) + ")";
        });
    publish(m, "CarbohydrateReport");
    attach(m, report);

    publish(m, "snfg_symbol");
    m.def(
        "snfg_symbol",
        [](nb::handle component) -> nb::object {
            const std::string text = geometry::text(component, "component");
            const std::optional<chem::SnfgSymbol> found = chem::snfg_symbol(text);
            // An identifier without a curated symbol is an ordinary answer, given as None; an
            // exception is left for an argument that fails the text conversion.
            if (!found) return nb::none();
            return nb::cast(PySnfgSymbol{*found});
        },
        nb::arg("component"), nb::sig("def snfg_symbol(component: str) -> korvalin.chemistry.SnfgSymbol | None"),
        "Curated SNFG identity for a common CCD identifier or SNFG abbreviation.");

    publish(m, "carbohydrates");
    m.def(
        "carbohydrates",
        [](nb::handle structure, nb::handle components, nb::handle version, nb::handle spatial_fallback) {
            // The arguments are converted in signature order, so when several are bad the first
            // one decides the exception. All of this has to happen before the lock is released,
            // since it reads Python objects; from here on the work uses native values only.
            const core::Structure handle = structure_argument(structure, "structure");
            const std::optional<std::string> path = optional_path(components, "components");
            std::string label = geometry::text(version, "version");
            const bool fallback = geometry::argument("spatial_fallback", [&] {
                // Only a real bool passes. An int such as 0 or 1, or another truthy object, raises
                // TypeError, and that is why the comparison with `Py_True` below is enough to read
                // the value.
                if (!PyBool_Check(spatial_fallback.ptr())) {
                    PyErr_SetString(PyExc_TypeError, "'spatial_fallback' must be a bool");
                    throw nb::python_error();
                }
                return spatial_fallback.ptr() == Py_True;
            });
            // Three states are told apart: an empty optional means no dictionary was requested, an
            // optional holding an error means the read failed, and one holding a value means the
            // provider is available. It is declared outside the block because both the provider
            // pointer and the later error check depend on it.
            std::optional<std::expected<chem::ReadCcd, core::Findings>> dictionary;
            // Default construction leaves this holding an empty report, not an error. If the
            // dictionary cannot be read it stays that way, so it must not be returned before the
            // dictionary has been checked.
            std::expected<chem::CarbohydrateReport, core::Diagnostic> report;
            {
                // Lets other Python threads run during the file read and the perception. Nothing
                // inside the block may touch a Python object or raise a Python exception, so
                // failures are stored and raised once the lock is back.
                nb::gil_scoped_release released;
                const chem::ComponentProvider* provider = nullptr;
                if (path) {
                    dictionary = engine::read_component_dictionary(*path, std::move(label));
                    // The pointer is borrowed: `dictionary` keeps the provider alive until the
                    // call ends. It stays null when no path was given, and perception then runs
                    // without component definitions.
                    if (*dictionary) provider = (*dictionary)->provider.get();
                }
                // Runs when no dictionary was asked for or when the requested one was read. A
                // failed read skips perception instead of silently continuing without the
                // dictionary.
                if (!dictionary || *dictionary) report = chem::carbohydrates(handle, provider, fallback);
            }
            // Has to come before the check of `report`, which still looks successful after a
            // failed read. Swapping the two would not raise the wrong error but, with this one
            // gone, return an empty report.
            if (dictionary && !*dictionary) throw error::findings_error(dictionary->error().diagnostics);
            if (!report) throw error::kernel(report.error());
            // Moves the report into the wrapper, which avoids copying its vectors; `report` is not
            // used again.
            return PyCarbohydrateReport{std::move(*report)};
        },
        nb::arg("structure"), nb::arg("components").none() = nb::none(), nb::kw_only(),
        nb::arg("version") = "unversioned", nb::arg("spatial_fallback") = true,
        nb::sig("def carbohydrates(structure: korvalin.Structure, components: str | "
                "os.PathLike[str] | None = None, *, version: str = \"unversioned\", spatial_fallback: bool = True) "
                "-> korvalin.chemistry.CarbohydrateReport"),
        "Perceive sugar rings and glycosidic/protein attachments without mutating input.");
}

}  // namespace korvalin::python::chemistry
