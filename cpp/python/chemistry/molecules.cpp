// korvalin.chemistry molecules: the Molecule class (one MOL block or SDF
// record), read_mol, read_sdf, write_sdf, molecule and smarts.

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "chem/formats/mol_model.hpp"
#include "chem/formats/mol_parse.hpp"
#include "chem/formats/mol_write.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "chem/pattern/smarts.hpp"
#include "core/contract/policy_fields.hpp"
#include "core/span/text_fault.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/write.hpp"
#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/chemistry/chemistry.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/input_file.hpp"
#include "python/common/smarts_rules.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python::chemistry {
namespace {

using chem::formats::MolRecord;

// Moves molecules between Python and MOL or SDF text, arrays and structures, and searches
// structures for SMARTS patterns. Reading goes from `source_of`, which settles whether the
// argument is text or a path, through the parser to `wrap`, which freezes the record behind a
// shared pointer to const; the writers start from such records. Parsing, writing lists, conversion
// from a structure and searching run with the interpreter lock released on data the call owns or
// shares, and errors and warnings are raised once it is held again. Parsed pattern texts and a
// structure's prepared search target are kept between calls, and both stores are changed with the
// lock held.
struct PyMolecule {
    // Shared and const, so copying a PyMolecule copies a pointer and not the record, and a copy
    // stays valid after the Python object is gone.
    std::shared_ptr<const MolRecord> record;
};

// Returns the quoted text as a value, for use inside message and repr expressions, where the core
// helper appends to a buffer.
std::string debug_quoted(std::string_view text) {
    std::string out;
    core::contract::append_debug_quoted(out, text);
    return out;
}

nb::python_error value_error(std::string message) { return error::plain("KorvalinValueError", std::move(message)); }

// Runs in two phases: first every argument is converted and type-checked, then the values are
// checked against each other. A wrong type in `properties` is therefore reported before a
// coordinate array of the wrong length. The record is local and returned at the end, so a throw
// leaves nothing behind.
MolRecord build_record(nb::handle elements, nb::handle coordinates, nb::handle bonds, nb::handle name,
                       nb::handle formal_charges, nb::handle properties) {
    std::vector<std::string> symbols;
    for (const nb::object& item : arguments::sequence(elements, "elements")) {
        symbols.push_back(arguments::text(item, "elements"));
    }
    // Checked ahead of the cast, and inside `geometry::argument`, so that a wrong element type or
    // rank is reported under the argument's name.
    geometry::argument("coordinates", [&] { array::check<float, 2>(coordinates); });
    const auto xyz = nb::cast<nb::ndarray<const float, nb::ndim<2>>>(coordinates);
    std::optional<nb::ndarray<const std::uint32_t, nb::ndim<2>>> bond_rows;
    if (!bonds.is_none()) {
        geometry::argument("bonds", [&] { array::check<std::uint32_t, 2>(bonds); });
        bond_rows = nb::cast<nb::ndarray<const std::uint32_t, nb::ndim<2>>>(bonds);
    }
    MolRecord record;
    record.name = arguments::text(name, "name");
    // Two levels of absence: the outer one means no charges were given at all, the inner one that
    // this atom's charge was given as None.
    std::optional<std::vector<std::optional<std::int8_t>>> charges;
    if (!formal_charges.is_none()) {
        // Makes an empty sequence differ from None. For a two-atom molecule None is accepted,
        // while [] is refused below because its size is not 2.
        charges.emplace();
        for (const nb::object& item : arguments::sequence(formal_charges, "formal_charges")) {
            if (item.is_none()) {
                charges->push_back(std::nullopt);  // unknown
                continue;
            }
            const std::int64_t v = integer(item, "formal_charges");
            // Has to precede the narrowing cast: 127 fits the signed byte, while 128 would turn
            // into -128.
            if (v < -128 || v > 127) {
                PyErr_SetString(PyExc_OverflowError, "'formal_charges' holds a value outside -128 to 127");
                throw nb::python_error();
            }
            charges->push_back(static_cast<std::int8_t>(v));
        }
    }
    // The map orders fields by key, so {"b": "1", "a": "2"} is stored with "a" first, whatever the
    // order of the dict.
    std::map<std::string, std::string> items;
    if (!properties.is_none()) {
        if (!PyDict_Check(properties.ptr())) {
            PyErr_SetString(PyExc_TypeError, "'properties' must be a dict of str to str or None");
            throw nb::python_error();
        }
        for (const auto& [key, value] : nb::borrow<nb::dict>(properties)) {
            items[arguments::text(key, "properties")] = arguments::text(value, "properties");
        }
    }

    const std::size_t n = symbols.size();
    // Guards the element access in the loop below, which reads columns 0 to 2 for n rows. Two
    // elements need an array of shape (2, 3); no elements need (0, 3).
    if (xyz.shape(0) != n || xyz.shape(1) != 3) {
        throw value_error("coordinates must have one row of three values per element");
    }
    const auto view = xyz.view();
    for (std::size_t i = 0; i < n; ++i) {
        const auto element = core::Element::from_symbol(symbols[i]);
        if (!element) throw value_error(debug_quoted(symbols[i]) + " is not a chemical element symbol");
        record.molecule.atoms.push_back({view(i, 0), view(i, 1), view(i, 2), *element});
    }
    if (bond_rows) {
        if (bond_rows->shape(1) != 3) throw value_error("bonds must have three columns: first, second, order");
        const auto rows = bond_rows->view();
        for (std::size_t j = 0; j < bond_rows->shape(0); ++j) {
            // Kept at 32 bits until the range test has passed. Cast to a byte first, an order of
            // 257 would become 1 and be accepted.
            const std::uint32_t order = rows(j, 2);
            if (order < 1 || order > 4) throw value_error("a bond order must be 1, 2, 3 or 4");
            record.molecule.bonds.push_back({rows(j, 0), rows(j, 1), static_cast<std::uint8_t>(order)});
        }
    }
    if (charges && charges->size() != n) throw value_error("formal_charges must have one integer per atom");
    // Metadata runs parallel to the atoms, with one entry each even when no charges were given.
    // The same holds for the bonds further down.
    record.atom_metadata.resize(n);
    if (charges) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::optional<std::int8_t> charge = (*charges)[i];
            if (!charge) {
                // Sets the flag and leaves `charge` empty, the combination that the
                // `formal_charges` property reports as None. A given 0 sets neither and reads back
                // as 0.
                record.atom_metadata[i].charge_unknown = true;
            } else if (*charge != 0) {
                record.atom_metadata[i].charge = *charge;
            }
        }
    }
    record.bond_metadata.resize(record.molecule.bonds.size());
    for (auto& [key, value] : items) record.properties.push_back({key, value});
    return record;
}

// A read_mol/read_sdf source: its text, and the path it was read from.
struct MolSource {
    // An owned copy, so parsing can run without the interpreter lock while the caller's bytearray
    // changes or goes away.
    std::string text;
    // Empty when the text came straight from the caller; a failure then names no file.
    std::optional<std::string> path;

    // A parse failure of the text, naming the record, line and token at
    // fault and the file it came from.
    nb::python_error failure(const chem::formats::MolError& err) const {
        // The diagnostic is worked out from the error together with the text it arose in, so the
        // source has to outlive the parse.
        core::Diagnostic d = err.to_diagnostic_in(text);
        if (path) d.with_context("path", *path);
        return error::from_diagnostic(d);
    }
};

// One UserWarning (W3208) for the query and R-group atoms of the records
// read, kept without an element: the first such record's atoms, and how many
// records hold them. The interpreter lock is held.
void warn_query_atoms(std::span<const MolRecord> records) {
    // Takes one pass over the records. If records 3 and 5 of five hold such atoms, the warning
    // prints the finding of record 3 and adds "(record 3; 2 records hold such atoms)".
    std::optional<core::Diagnostic> first;
    std::size_t first_index = 0;
    std::size_t holding = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        auto finding = chem::formats::query_atoms_finding(records[k]);
        if (!finding) continue;
        // The increment happens after the comparison, so the branch is entered for the first
        // holder and `holding` still ends as the full count.
        if (holding++ == 0) {
            first = std::move(finding);
            // Counted from 1, as the number is shown to the user.
            first_index = k + 1;
        }
    }
    if (!first) return;
    std::string text = first->to_string();
    // With a single record the position would tell nothing, so the finding is printed alone.
    if (records.size() > 1) {
        text += " (record " + std::to_string(first_index) + "; " + std::to_string(holding) +
                (holding == 1 ? " record holds" : " records hold") + " such atoms)";
    }
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), error::caller_stack_level()) != 0) throw nb::python_error();
}

// `source`, unless its text holds a NUL byte, which no MOL or SDF text does
// (refused at its line and column, as korvalin.read refuses it).
MolSource without_nul(MolSource source) {
    // Needed in addition to the UTF-8 checks in `source_of`, since a NUL byte is valid UTF-8 and
    // passes them.
    if (auto nul = core::nul_byte_finding(source.text)) {
        if (source.path) nul->with_context("path", *source.path);
        throw error::from_diagnostic(*nul);
    }
    return source;
}

// The text of a read_mol/read_sdf source: bytes; a str holding a line break
// (MOL and SDF text always spans several lines); else a path, str or
// os.PathLike, whose file must exist (KorvalinIOError naming it otherwise).
MolSource source_of(nb::handle source) {
    // The order of the tests decides the meaning: bytes are content and are not tried as a path, a
    // str is looked at for line breaks, and what is left goes through the path protocol.
    if (PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr())) {
        const char* data =
            PyBytes_Check(source.ptr()) ? PyBytes_AS_STRING(source.ptr()) : PyByteArray_AS_STRING(source.ptr());
        const Py_ssize_t size =
            PyBytes_Check(source.ptr()) ? PyBytes_GET_SIZE(source.ptr()) : PyByteArray_GET_SIZE(source.ptr());
        // Decoded to validate the bytes; the resulting str is dropped and the raw bytes become the
        // text.
        nb::object decoded = nb::steal(PyUnicode_DecodeUTF8(data, size, "strict"));
        if (!decoded.is_valid()) {
            PyErr_Clear();
            throw value_error("the record is not UTF-8 text");
        }
        return without_nul({std::string(data, static_cast<std::size_t>(size)), std::nullopt});
    }
    if (PyUnicode_Check(source.ptr())) {
        std::string text = nb::cast<std::string>(source);
        // "CCO" has no line break and is taken as a file name, while "" counts as text and goes on
        // to the parser. A file whose name contains a line break can be reached through an
        // os.PathLike object, which skips this branch.
        if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
            return without_nul({std::move(text), std::nullopt});
        }
    }
    nb::object path = nb::steal(PyOS_FSPath(source.ptr()));
    if (!path.is_valid()) PyErr_Clear();
    // A failed conversion and a path given as bytes end in the same KorvalinTypeError; the error
    // Python set has been cleared before it is raised.
    if (!path.is_valid() || !PyUnicode_Check(path.ptr())) {
        throw error::plain("KorvalinTypeError", "source must be a path, text or bytes");
    }
    const std::string name = nb::cast<std::string>(path);
    const core::InputBuffer input = input_file::open(name);
    const std::string_view bytes = input.as_text();
    nb::object decoded = nb::steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
    if (!decoded.is_valid()) {
        PyErr_Clear();
        throw error::from_diagnostic(core::Diagnostic(core::Code::error(7101))
                                         .with_message(name + ": stream did not contain valid UTF-8")
                                         .with_context("path", name));
    }
    // Copies the content, because `input` ends with this function while the returned source is
    // still to be parsed. The name goes along for later failures.
    return without_nul({std::string(bytes), name});
}

// From here on the record is const; the properties and writers of Molecule read it through this
// pointer.
nb::object wrap(MolRecord record) { return nb::cast(PyMolecule{std::make_shared<const MolRecord>(std::move(record))}); }

// A UserWarning for the atoms of unknown formal charge that MOL text, which
// must state one, gets written neutral (W4101), at the caller's line; the
// interpreter lock is held.
void warn_unknown_charges(std::span<const MolRecord> records) {
    // Gives one warning per affected record, unlike the query-atom warning, and names the record
    // by its header name when there are several. If a filter turns a warning into an exception,
    // the remaining records are not looked at.
    for (const MolRecord& record : records) {
        if (const auto neutral = chem::formats::unknown_charges_written(record)) {
            std::string text = neutral->to_string();
            if (records.size() > 1) text += " (record " + debug_quoted(record.name) + ")";
            if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), error::caller_stack_level()) != 0) {
                throw nb::python_error();
            }
        }
    }
}

void register_molecule_class(nb::module_& m) {
    const nb::handle scope = declared_scope("korvalin.chemistry");
    nb::class_<PyMolecule> cls(scope, "Molecule",
                               "Molecule(elements, coordinates, bonds=None, *, name=\"\", formal_charges=None, "
                               "properties=None)\n--\n\n"
                               "One MOL block or SDF record: a molecular graph, its header and its data fields.");
    cls.def(
           "__init__",
           [](PyMolecule* self, nb::handle elements, nb::handle coordinates, nb::handle bonds, nb::handle name,
              nb::handle formal_charges, nb::handle properties) {
               // Built completely before the placement new, so a refused argument leaves no object
               // in `self`.
               MolRecord record = build_record(elements, coordinates, bonds, name, formal_charges, properties);
               new (self) PyMolecule{std::make_shared<const MolRecord>(std::move(record))};
           },
           nb::arg("elements"), nb::arg("coordinates"), nb::arg("bonds").none() = nb::none(), nb::kw_only(),
           nb::arg("name") = "", nb::arg("formal_charges").none() = nb::none(),
           nb::arg("properties").none() = nb::none(),
           nb::sig("def __init__(self, elements: typing.Sequence[str], coordinates: "
                   "numpy.typing.NDArray[numpy.float32], bonds: numpy.typing.NDArray[numpy.uint32] | None = None, *, "
                   "name: str = '', formal_charges: typing.Sequence[int | None] | None = None, properties: dict[str, "
                   "str] | "
                   "None = None) -> None"))
        .def_prop_ro(
            "name", [](const PyMolecule& s) { return s.record->name; }, "The first header line.")
        .def_prop_ro(
            "program", [](const PyMolecule& s) { return s.record->program; },
            "The second header line: the program that wrote the record.")
        .def_prop_ro(
            "comment", [](const PyMolecule& s) { return s.record->comment; }, "The third header line.")
        .def_prop_ro(
            "version",
            [](const PyMolecule& s) {
                return std::string(s.record->version == chem::formats::MolVersion::V3000 ? "v3000" : "v2000");
            },
            "`v2000` or `v3000`.")
        .def_prop_ro(
            "atom_count", [](const PyMolecule& s) { return s.record->molecule.atoms.size(); }, "The number of atoms.")
        .def_prop_ro(
            "bond_count", [](const PyMolecule& s) { return s.record->molecule.bonds.size(); }, "The number of bonds.")
        .def_prop_ro(
            "elements",
            [](const PyMolecule& s) {
                nb::list out;
                for (const auto& atom : s.record->molecule.atoms) {
                    // An atom without an element, such as a query atom, gives an empty string,
                    // which keeps the list aligned with the coordinates and charges.
                    out.append(atom.element ? std::string(atom.element->symbol()) : std::string());
                }
                return out;
            },
            "Element symbols, in file order.", nb::sig("def elements(self, /) -> list[str]"))
        .def_prop_ro(
            "coordinates",
            [](const PyMolecule& s) {
                // Each access builds a new array that owns its numbers, so it stays valid after
                // the molecule is gone. A record without atoms gives shape (0, 3).
                std::vector<float> xyz;
                for (const auto& a : s.record->molecule.atoms) xyz.insert(xyz.end(), {a.x, a.y, a.z});
                return geometry::owned_readonly_array(std::move(xyz), {s.record->molecule.atoms.size(), 3});
            },
            "Atom positions, `(n, 3)`.", nb::sig("def coordinates(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "bonds",
            [](const PyMolecule& s) {
                std::vector<std::uint32_t> rows;
                for (const auto& b : s.record->molecule.bonds) {
                    // Tested before the casts, which would wrap an index of 0x100000000 to 0 and
                    // point the bond at the wrong atom.
                    if (b.first > 0xFFFFFFFFU || b.second > 0xFFFFFFFFU) throw value_error("bond index");
                    rows.insert(rows.end(),
                                {static_cast<std::uint32_t>(b.first), static_cast<std::uint32_t>(b.second), b.order});
                }
                return geometry::owned_readonly_array(std::move(rows), {s.record->molecule.bonds.size(), 3});
            },
            "Bonds as `(first, second, order)` rows, zero-based; order 4 is aromatic.",
            nb::sig("def bonds(self, /) -> numpy.typing.NDArray[numpy.uint32]"))
        .def_prop_ro(
            "formal_charges",
            [](const PyMolecule& s) {
                nb::list out;
                for (std::size_t i = 0; i < s.record->molecule.atoms.size(); ++i) {
                    const auto& meta = s.record->atom_metadata;
                    // None needs both the flag and a missing charge; a stored charge wins over the
                    // flag. Metadata shorter than the atom list is allowed for, and the atoms
                    // beyond it read as 0.
                    if (i < meta.size() && meta[i].charge_unknown && !meta[i].charge) {
                        out.append(nb::none());
                    } else {
                        out.append(i < meta.size() && meta[i].charge ? int(*meta[i].charge) : 0);
                    }
                }
                return out;
            },
            "The formal charge of every atom, in file order. A charge the MOL or SDF record\n"
            "omits is neutral (0), as the format has it; None is an unknown charge: an atom of\n"
            "a structure that records none (a MOL2 atom, through `molecule`), or one given as\n"
            "None. MOL text cannot say \"unknown\": `to_mol`, `to_sdf` and `write_sdf` write\n"
            "such an atom neutral with a UserWarning that names it (KORVALIN-W4101).",
            nb::sig("def formal_charges(self, /) -> list[int | None]"))
        .def_prop_ro(
            "properties",
            [](const PyMolecule& s) {
                nb::dict out;
                // Two fields with the same name collapse into one dict entry: it keeps the place
                // of the first and the value of the last.
                for (const auto& p : s.record->properties) out[nb::str(p.name.c_str())] = nb::str(p.value.c_str());
                return out;
            },
            nb::sig("def properties(self, /) -> dict[str, str]"), "The SDF data fields, in source order.")
        .def(
            "to_mol",
            [](const PyMolecule& s) {
                // The text comes first and the warning after it, so a record that cannot be
                // written raises its error without a charge warning. When the warning itself is
                // raised as an exception, the text is not returned.
                auto text = chem::formats::write_mol_fitting(*s.record);
                if (!text) throw error::kernel(text.error());
                warn_unknown_charges(std::span<const MolRecord>(s.record.get(), 1));
                return *text;
            },
            "The record as a MOL block; an atom of unknown charge is written neutral with a\nUserWarning.")
        .def(
            "to_sdf",
            [](const PyMolecule& s) {
                auto text = chem::formats::write_sdf_fitting(std::span<const MolRecord>(s.record.get(), 1));
                if (!text) throw error::kernel(text.error());
                warn_unknown_charges(std::span<const MolRecord>(s.record.get(), 1));
                return *text;
            },
            "The record as one SDF entry, data fields included; an atom of unknown charge is\n"
            "written neutral with a UserWarning.")
        .def(
            "to_structure",
            [](const PyMolecule& s) {
                // The converter's diagnostic is raised as it stands; on success the new structure
                // is moved into its Python wrapper.
                auto structure = chem::formats::mol_record_to_structure(*s.record);
                if (!structure) throw error::kernel(structure.error());
                return PyStructure::wrap(std::move(*structure));
            },
            nb::sig("def to_structure(self) -> korvalin.Structure"),
            "The molecule as a structure with source bonds and known MDL formal charges; explicit\n"
            "aromatic bonds and conservatively perceived conjugated circuits annotate aromatic\n"
            "atoms, and unproved aromaticity remains unknown.")
        .def("__repr__", [](const PyMolecule& s) {
            return "Molecule(name=" + debug_quoted(s.record->name) +
                   ", atoms=" + std::to_string(s.record->molecule.atoms.size()) +
                   ", bonds=" + std::to_string(s.record->molecule.bonds.size()) + ")";
        });
    publish(m, "Molecule");
    attach(m, cls);
}

}  // namespace

// `publish` appends to `__all__`, so the order of the blocks here is the order of the exported
// names.
void register_molecules(nb::module_& m) {
    register_molecule_class(m);

    publish(m, "read_sdf");
    m.def(
        "read_sdf",
        [](nb::handle source) {
            // Kept for the whole call: the parser reads its text without the lock, and `failure`
            // needs text and path afterwards.
            const MolSource input = source_of(source);
            std::expected<std::vector<MolRecord>, chem::formats::MolError> records;
            {
                // Covers the parse alone. The lock is back at the closing brace, before an
                // exception, a warning or a Molecule is created.
                nb::gil_scoped_release released;
                records = chem::formats::parse_sdf_records(input.text);
            }
            if (!records) throw input.failure(records.error());
            // Comes before the list is built, while the records still hold their content; the loop
            // below moves them out one by one.
            warn_query_atoms(*records);
            nb::list out;
            for (MolRecord& r : *records) out.append(wrap(std::move(r)));
            return out;
        },
        nb::arg("source"),
        nb::sig("def read_sdf(source: str | bytes | bytearray | os.PathLike[str]) -> "
                "list[korvalin.chemistry.Molecule]"),
        "Every record of an SDF file, with its data fields. A refusal names the record, line\n"
        "and token at fault; query and R-group atoms (R#, A, Q, *, atom lists) are kept\n"
        "without an element, with a UserWarning (KORVALIN-W3208) that names them.");

    publish(m, "read_mol");
    m.def(
        "read_mol",
        [](nb::handle source) {
            const MolSource input = source_of(source);
            std::expected<MolRecord, chem::formats::MolError> record;
            {
                nb::gil_scoped_release released;
                record = chem::formats::parse_mol_record(input.text);
            }
            if (!record) throw input.failure(record.error());
            // Passes the record as a span of one, which leaves the record number out of the
            // warning.
            warn_query_atoms(std::span<const MolRecord>(&*record, 1));
            return wrap(std::move(*record));
        },
        nb::arg("source"),
        nb::sig("def read_mol(source: str | bytes | bytearray | os.PathLike[str]) -> "
                "korvalin.chemistry.Molecule"),
        "One MOL block; a refusal names the line and token at fault, and query and R-group\n"
        "atoms are kept without an element with a UserWarning (KORVALIN-W3208).");

    publish(m, "write_sdf");
    m.def(
        "write_sdf",
        [](nb::handle molecules) {
            // Holds its own references to the records, so another thread may change the caller's
            // list during the write.
            const std::vector<PyMolecule> items = items_of<PyMolecule>(molecules, "molecules");
            std::expected<std::string, chem::formats::MolError> text;
            // Declared outside the lock-free block because `warn_unknown_charges` reads the
            // records again after the lock is back.
            std::vector<MolRecord> records;
            {
                nb::gil_scoped_release released;
                records.reserve(items.size());
                // Copies each record in full: the writer takes them as one contiguous span, while
                // the molecules keep theirs behind separate pointers.
                for (const PyMolecule& item : items) records.push_back(*item.record);
                text = chem::formats::write_sdf_fitting(records);
            }
            if (!text) throw error::kernel(text.error());
            warn_unknown_charges(records);
            return *text;
        },
        nb::arg("molecules"), nb::sig("def write_sdf(molecules: typing.Sequence[korvalin.chemistry.Molecule]) -> str"),
        "SDF text for the molecules, each followed by its data fields; atoms of unknown\n"
        "charge are written neutral with a UserWarning per record that names them.");

    publish(m, "molecule");
    m.def(
        "molecule",
        [](nb::handle structure, nb::handle name) {
            // Refuses the shell of a ragged ensemble, which has no atoms of its own to build a
            // graph from.
            const core::Structure handle = structure_argument(structure, "structure");
            std::string label = arguments::text(name, "name");
            std::expected<chem::formats::Molecule, core::Diagnostic> graph;
            std::vector<core::Diagnostic> warnings;
            {
                nb::gil_scoped_release released;
                // The owner stays in this local while the conversion uses the raw pointer taken
                // from it.
                const auto components = engine::facade::molecule_components(handle);
                graph = chem::formats::structure_to_molecule(handle, components.get(), &warnings);
            }
            // Tested before the warnings are issued, so a failed conversion raises its error and
            // drops what was collected.
            if (!graph) throw error::kernel(graph.error());
            for (const core::Diagnostic& warning : warnings) {
                if (PyErr_WarnEx(PyExc_UserWarning, warning.to_string().c_str(), error::caller_stack_level()) != 0)
                    throw nb::python_error();
            }
            MolRecord record;
            record.name = std::move(label);
            // Sized from the graph, which therefore has to be moved into the record after this and
            // the loop below.
            record.atom_metadata.resize(graph->atoms.size());
            // The charges the structure records go with the atoms.
            const core::StructureData& data = handle.data();
            for (std::uint32_t i = 0; i < graph->atoms.size(); ++i) {
                auto& meta = record.atom_metadata[i];
                // Pairs graph atom i with structure atom i, so it depends on the conversion
                // keeping the structure's atoms in their order.
                meta.charge = core::AtomRef(data, core::AtomIndex(i)).formal_charge();
                // Tests whether a charge is present, not its value: a recorded 0 counts as known,
                // and just an absent charge is marked unknown.
                meta.charge_unknown = !meta.charge;
            }
            record.bond_metadata.resize(graph->bonds.size());
            record.molecule = std::move(*graph);
            return wrap(std::move(record));
        },
        nb::arg("structure"), nb::kw_only(), nb::arg("name") = "",
        nb::sig("def molecule(structure: korvalin.Structure, *, name: str = \"\") -> "
                "korvalin.chemistry.Molecule"),
        "The graph of a structure as a molecule: elements, positions, bonds and the formal charges\n"
        "the structure records; an atom that records none (a MOL2 atom) keeps its charge unknown\n"
        "(None in `Molecule.formal_charges`), never zero.");
}

namespace {

using chem::pattern::SmartsPattern;

// Keeps the text as written beside the parsed form, for the repr and for the warnings that
// `smarts` issues.
struct PySmartsPattern {
    std::string text;
    std::shared_ptr<const SmartsPattern> pattern;
};

// The pattern of a text, or ParseError (code 1301) with the parser's message.
std::shared_ptr<const SmartsPattern> parse_pattern(const std::string& text) {
    auto parsed = chem::pattern::parse(text);
    if (!parsed) {
        const core::Diagnostic d = parsed.error().to_diagnostic();
        throw error::from_findings_as("ParseError", std::span(&d, 1), std::string(d.message()));
    }
    return std::make_shared<const SmartsPattern>(std::move(*parsed));
}

// Patterns given as text, parsed once: the last kTextPatterns texts, the
// oldest dropped first. Used with the interpreter lock held.
constexpr std::size_t kTextPatterns = 256;

// The transparent hash, together with `std::equal_to<>`, lets `find` take a string_view, so a
// repeated pattern is looked up without building a std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// `parsed` and `order` hold the same texts: each is added to both and dropped from both. A hit
// does not move a text back in the queue, so even a pattern in constant use is dropped and parsed
// again once 256 newer texts have come in.
std::shared_ptr<const SmartsPattern> pattern_of_text(nb::handle value) {
    static std::unordered_map<std::string, std::shared_ptr<const SmartsPattern>, TextHash, std::equal_to<>> parsed;
    static std::deque<std::string> order;
    // Looked up in the text's own UTF-8 form, which the str keeps.
    Py_ssize_t size = 0;
    // Null for a value that is not a str, and for a str without a UTF-8 form, such as one with a
    // lone surrogate. The second case leaves a Python error set, which is cleared below before
    // `geometry::text` reports its own.
    const char* utf8 = PyUnicode_Check(value.ptr()) ? PyUnicode_AsUTF8AndSize(value.ptr(), &size) : nullptr;
    std::string text;
    if (utf8 != nullptr) {
        if (const auto it = parsed.find(std::string_view(utf8, static_cast<std::size_t>(size))); it != parsed.end()) {
            return it->second;
        }
        text.assign(utf8, static_cast<std::size_t>(size));
    } else {
        PyErr_Clear();
        text = geometry::text(value, "pattern");  // raises the argument's error
    }
    // Throws on a bad pattern before the store is touched, so a refused text evicts nothing and is
    // parsed anew each time it is given.
    auto pattern = parse_pattern(text);
    if (order.size() == kTextPatterns) {
        // Erased from the map first, since the key is read from the front of the queue, which the
        // next line removes. With 256 texts held, the 257th drops the first.
        parsed.erase(order.front());
        order.pop_front();
    }
    parsed.emplace(text, pattern);
    order.push_back(text);
    return pattern;
}

// Returns a shared pointer, so the pattern survives a search even if its text is evicted or its
// Python object is freed meanwhile.
std::shared_ptr<const SmartsPattern> pattern_argument(nb::handle value) {
    if (nb::isinstance<PySmartsPattern>(value)) return nb::cast<const PySmartsPattern&>(value).pattern;
    return pattern_of_text(value);
}

}  // namespace

namespace {

// Joined at run time from the fixed text and the shared rules. The static keeps the string alive,
// so the `c_str()` taken at registration does not dangle.
const std::string& smarts_doc() {
    static const std::string doc =
        std::string(
            "Every mapping of a SMARTS pattern onto the structure, one list of atom indices per\n"
            "match in pattern atom order. The structure must carry the data the pattern's\n"
            "primitives use (a bond graph; aromaticity, formal charges or stereochemistry where\n"
            "the pattern asks for them); a missing one is refused rather than guessed.\n"
            "`pattern` is SMARTS text or a `SmartsPattern`; texts are parsed once and kept, and\n"
            "the structure is made ready for matching on the first call and kept with it, so\n"
            "repeated calls only search. The lists hold only ints and are left out of Python's\n"
            "cycle collector: a reference cycle made through one is freed only once broken.\n\n") +
        k_smarts_rules;
    return doc;
}

}  // namespace

void register_smarts(nb::module_& m) {
    publish(m, "SmartsPattern");
    const nb::handle scope = declared_scope("korvalin.chemistry");
    nb::class_<PySmartsPattern> cls(scope, "SmartsPattern",
                                    "SmartsPattern(text)\n--\n\n"
                                    "A SMARTS pattern parsed once, for matching on many structures with `smarts`.");
    cls.def(
           "__init__",
           [](PySmartsPattern* self, nb::handle text) {
               std::string value = geometry::text(text, "text");
               auto pattern = parse_pattern(value);
               // Both members are moved in after parsing has read `value`; a text that does not
               // parse throws before this.
               new (self) PySmartsPattern{std::move(value), std::move(pattern)};
           },
           nb::arg("text"), nb::sig("def __init__(self, text: str) -> None"))
        .def_prop_ro(
            "text", [](const PySmartsPattern& p) { return p.text; }, "The pattern as written.")
        .def_prop_ro(
            "atom_count", [](const PySmartsPattern& p) { return p.pattern->atoms.size(); },
            "The number of pattern atoms: the length of every match.")
        .def("__repr__", [](const PySmartsPattern& p) { return "SmartsPattern(" + debug_quoted(p.text) + ")"; });
    attach(m, cls);

    publish(m, "smarts");
    m.def(
        "smarts",
        [](nb::handle structure, nb::handle pattern_arg) {
            const core::Structure handle = structure_argument(structure, "structure");
            // Follows `structure_argument`, which has already refused other types. The reference
            // gives access to the `smarts_target` kept on the Python object.
            PyStructure& owner = nb::cast<PyStructure&>(structure);
            const std::shared_ptr<const SmartsPattern> pattern = pattern_argument(pattern_arg);
            // A copy of the shared pointer taken under the lock, so the search holds its own
            // target whatever other threads store meanwhile.
            std::shared_ptr<const chem::pattern::SmartsTarget> target = owner.smarts_target;
            std::expected<chem::pattern::FlatMatches, chem::pattern::SmartsDataError> found;
            {
                nb::gil_scoped_release released;
                if (!target) target = chem::pattern::prepare_target(handle);
                found = chem::pattern::find_flat_matches(*pattern, *target);
            }
            // Tested again because another thread may have stored a target while the lock was
            // released; the first one stays. This comes before the error check, so a pattern
            // refused for missing data still leaves the structure prepared.
            if (!owner.smarts_target) owner.smarts_target = target;
            if (!found) {
                const core::Diagnostic d = chem::pattern::to_diagnostic(found.error());
                throw error::from_findings_as("ConversionError", std::span(&d, 1), std::string(d.message()));
            }
            // An undecided search is not a failure: it gives a warning, and the matches found are
            // still returned.
            if (found->undecided) {
                const core::Diagnostic d = found->undecided->to_diagnostic();
                const std::string text = nb::isinstance<PySmartsPattern>(pattern_arg)
                                             ? nb::cast<const PySmartsPattern&>(pattern_arg).text
                                             : geometry::text(pattern_arg, "pattern");
                selection::issue_warnings(std::span(&d, 1), text);
            }
            // Built through the C API: one list of the right length each.
            const std::size_t count = found->count();
            const std::size_t width = found->width;
            PyObject* rows = PyList_New(static_cast<Py_ssize_t>(count));
            if (rows == nullptr) throw nb::python_error();
            // Ownership is taken before the rows are filled, so a later throw frees the list;
            // slots still null are accepted when a list is freed.
            nb::list out = nb::steal<nb::list>(rows);
            for (std::size_t k = 0; k < count; ++k) {
                PyObject* row = PyList_New(static_cast<Py_ssize_t>(width));
                if (row == nullptr) throw nb::python_error();
                for (std::size_t j = 0; j < width; ++j) {
                    PyObject* atom = PyLong_FromSize_t(found->atoms[k * width + j]);
                    if (atom == nullptr) {
                        // The row is not yet part of `out`, so it has to be released by hand here.
                        Py_DECREF(row);
                        throw nb::python_error();
                    }
                    PyList_SET_ITEM(row, static_cast<Py_ssize_t>(j), atom);
                }
                PyObject_GC_UnTrack(row);
                // Passes the reference to the outer list, so the row is not released here.
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), row);
            }
            // The lists hold only ints (the outer one only the rows), so the
            // cycle collector is told to leave them: it would otherwise walk
            // every kept list at each of its older collections, which costs
            // more than the search where many results are kept. A cycle the
            // caller makes through one is then freed only once broken.
            PyObject_GC_UnTrack(out.ptr());
            return out;
        },
        nb::arg("structure"), nb::arg("pattern"),
        nb::sig("def smarts(structure: korvalin.Structure, pattern: str | "
                "korvalin.chemistry.SmartsPattern) -> list[list[int]]"),
        smarts_doc().c_str());
}

}  // namespace korvalin::python::chemistry
