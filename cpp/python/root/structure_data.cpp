// EntryMetadata, Annotations and Annotation; Entities and Entity.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/contract/policy_fields.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/entity_table.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "python/root/hierarchy.hpp"
#include "python/root/policy.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

using hierarchy::Payload;

// Holds the shared payload instead of a copy of the metadata. The reference `meta()` returns
// points into that payload and is valid only while this object, or another owner, keeps it alive.
struct PyEntryMetadata {
    Payload payload;
    const core::EntryMetadata& meta() const { return payload->metadata; }
};
// Only a handle to the payload: names and columns are looked up on each call, and nothing built
// for Python is kept here.
struct PyAnnotations {
    Payload payload;
};
// Unlike the other types here it holds finished Python objects and no payload. The values were
// copied out of the snapshot, so writing to its arrays leaves the Structure unchanged, but later
// reads of the same Annotation see the change.
struct PyAnnotation {
    std::string kind;
    nb::object values;
    nb::object present;
};
// A handle to the payload; the entity table is read from its topology on each call.
struct PyEntities {
    Payload payload;
};
// An entity is its row number plus the payload the row belongs to. `row` was checked against the
// table when the object was made, but the accessors check it again against each column, which may
// be shorter than the table.
struct PyEntity {
    Payload payload;
    std::uint32_t row;
};

// Writes the text in the quoted debug form of the core contract, so quotes inside a title or an
// identifier cannot be mistaken for its end.
std::string quoted(std::string_view text) {
    std::string out;
    core::contract::append_debug_quoted(out, text);
    return out;
}

// An absent text is the bare word None, while a text that happens to read "None" is shown in
// quotes.
std::string optional_quoted(const std::optional<std::string>& text) { return text ? quoted(*text) : "None"; }

// The shortest fixed-notation form that reads back to the same float.
std::string shortest(float value) {
    // Fixed notation never switches to an exponent, so small values grow long; 64 characters hold
    // every finite float, whose shortest fixed form stays below 50.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // `to_chars` writes no terminating zero, so the string is cut at `end`. As examples, 2.0 gives
    // 2 and 1.85 gives 1.85, where `std::to_string` would give 1.850000.
    return ec == std::errc() ? std::string(buf, end) : std::to_string(value);
}

// A new writable one-dimensional NumPy array that takes over `values`.
template <class T>
nb::object owned_array(std::vector<T> values) {
    // The size is read before the vector is handed over. Inside the call below the order of
    // evaluating the arguments is not fixed, and the vector could already be empty.
    const std::size_t n = values.size();
    return geometry::owned_array(std::move(values), {n});
}

// Builds the Python form of one column: a presence mask for every row, then the values converted
// by the column's type. Each subscript of Annotations comes through here and makes fresh objects.
nb::object annotation(const Payload& payload, const core::AtomAnnotation& column) {
    const core::ValidityMask& validity = column.validity();
    std::vector<bool> present_rows(column.row_count());
    for (std::uint32_t i = 0; i < column.row_count(); ++i) {
        // Every state other than `Present` counts as no value, so the different reasons for a
        // missing value are not told apart in Python.
        present_rows[i] = validity.get(i) == core::Presence::Present;
    }
    // `std::vector<bool>` packs its bits and has no byte buffer to hand over, so the mask is
    // widened to one byte per row. The NumPy `view` then reads those 0 and 1 bytes as bool without
    // another copy.
    nb::object present =
        owned_array(std::vector<std::uint8_t>(present_rows.begin(), present_rows.end())).attr("view")("bool");
    nb::object values;
    if (auto* c = column.get_if<core::BooleanColumn>()) {
        // Goes through bytes for the same reason as the mask, then is viewed as bool.
        values = owned_array(std::vector<std::uint8_t>(c->values.span().begin(), c->values.span().end()))
                     .attr("view")("bool");
    } else if (auto* c = column.get_if<core::IntegerColumn>()) {
        // Copies all stored rows, absent ones included. Integers have no NaN to mark a gap, so a
        // reader has to consult `present` before using a value; the real column below works the
        // same way.
        values = owned_array(std::vector<std::int64_t>(c->values.span().begin(), c->values.span().end()));
    } else if (auto* c = column.get_if<core::RealColumn>()) {
        values = owned_array(std::vector<double>(c->values.span().begin(), c->values.span().end()));
    } else if (auto* c = column.get_if<core::SymbolColumn>()) {
        // Texts become a Python list instead of an array, with None at the rows that have no
        // value.
        nb::list list;
        // Bounds the loop by both lengths: `present_rows` has `row_count` entries, `c->values` has
        // its own size, and both are indexed by i.
        const std::size_t n = std::min<std::size_t>(column.row_count(), c->values.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::optional<std::string> text;
            // The symbol is looked up only for a present row. Rows holding "A", nothing and "B"
            // give "A", None, "B", so list positions still match atom rows.
            if (present_rows[i]) text = hierarchy::symbol_text(payload, c->values[i]);
            list.append(text ? nb::cast(*text) : nb::none());
        }
        values = list;
    }
    return nb::cast(PyAnnotation{std::string(column.kind_word()), values, present});
}

// Finds the column for a Python key or raises. The reference points into the payload held by `a`,
// so it must not be kept longer than `a`.
const core::AtomAnnotation& annotation_column(const PyAnnotations& a, nb::handle name) {
    // Comes before the cast, so that a key that is not text meets the argument check with its name
    // and not a bare conversion failure.
    hierarchy::require_text(name, "name");
    const std::string key = nb::cast<std::string>(name);
    const core::AtomAnnotation* column = a.payload->annotations.get(key);
    // The lookup reports a missing name as a null pointer; the exception carries the requested
    // name as its text.
    if (column == nullptr) throw error::plain("KorvalinKeyError", key);
    return *column;
}

std::optional<std::string> entity_kind(const PyEntity& e) {
    const auto& kinds = e.payload->topology.entities.kind;
    // A row beyond the end of the kind column means no kind is recorded, and gives None in Python.
    if (e.row >= kinds.size()) return std::nullopt;
    return policy::snake(core::to_string(kinds[e.row]));
}

// Reads one symbol column at the entity's row. `column` must come from the same payload as `e`,
// because a symbol id has a meaning only in the payload that stores its text.
std::optional<std::string> entity_symbol(const PyEntity& e, const core::SharedVec<core::SymbolId>& column) {
    if (e.row >= column.size()) return std::nullopt;
    return hierarchy::symbol_text(e.payload, column[e.row]);
}

}  // namespace

namespace hierarchy {
// These three are how the Structure properties reach the types private to this file. `nb::cast`
// needs the classes to be registered, so `bind_structure_data` and `bind_entities` have to run
// before the first call.
nb::object metadata(Payload payload) { return nb::cast(PyEntryMetadata{std::move(payload)}); }
nb::object annotations(Payload payload) { return nb::cast(PyAnnotations{std::move(payload)}); }
nb::object entities(Payload payload) { return nb::cast(PyEntities{std::move(payload)}); }
}  // namespace hierarchy

// Registers EntryMetadata, Annotations and Annotation. Their getters read the shared payload or
// objects that are already built; none of them changes the snapshot.
void bind_structure_data(nb::module_& m) {
    nb::class_<PyEntryMetadata> meta(declared_scope("korvalin"), "EntryMetadata",
                                     "Entry-level facts: identifier, title, method, resolution and the input.");
    meta.def_prop_ro(
            "id", [](const PyEntryMetadata& s) { return s.meta().id; },
            "The entry identifier the file gives (such as a PDB ID), or None.")
        .def_prop_ro(
            "title", [](const PyEntryMetadata& s) { return s.meta().title; }, "The entry title, or None.")
        .def_prop_ro(
            "method", [](const PyEntryMetadata& s) { return s.meta().method; },
            "The experimental method, such as \"X-RAY DIFFRACTION\", or None.")
        .def_prop_ro(
            "input_name", [](const PyEntryMetadata& s) { return s.meta().input_name; },
            "The name of the input the structure was read from, or None.")
        .def_prop_ro(
            "resolution",
            [](const PyEntryMetadata& s) -> std::optional<double> {
                // Rebuilt as an optional of double, the type nanobind turns into a Python float or
                // None.
                if (!s.meta().resolution) return std::nullopt;
                return *s.meta().resolution;
            },
            "The resolution in angstroms, or None when the file gives none.")
        .def_prop_ro(
            "space_group", [](const PyEntryMetadata& s) { return s.meta().space_group; },
            "The space-group symbol the file gives, or None.")
        .def_prop_ro(
            "input_sha256",
            [](const PyEntryMetadata& s) -> std::optional<std::string> {
                if (!s.meta().input_sha256) return std::nullopt;
                std::string out = "sha256:";
                // Two hex digits and the terminating zero that `snprintf` writes.
                char buf[3];
                for (std::uint8_t byte : *s.meta().input_sha256) {
                    // The zero padding keeps each byte at two digits: 10 gives 0a, not a. The 32
                    // bytes of a SHA-256 therefore always give 64 digits after the prefix.
                    std::snprintf(buf, sizeof buf, "%02x", byte);
                    out += buf;
                }
                return out;
            },
            "The SHA-256 of the input bytes as hex, or None unless `ReadOptions(digest_input=True)`.")
        .def("__repr__", [](const PyEntryMetadata& s) {
            const auto& d = s.meta();
            // The resolution goes through `shortest`, so 1.85 appears as 1.85 and not with the
            // extra digits a float shows once widened to double.
            return "EntryMetadata(id=" + optional_quoted(d.id) + ", method=" + optional_quoted(d.method) +
                   ", resolution=" + (d.resolution ? shortest(*d.resolution) : std::string("None")) + ")";
        });
    attach(m, meta);

    nb::class_<PyAnnotations> annotations(declared_scope("korvalin"), "Annotations",
                                          "Custom per-atom columns, such as partial charges or confidence scores.");
    annotations.def("__len__", [](const PyAnnotations& a) { return a.payload->annotations.size(); })
        .def_prop_ro(
            "names",
            [](const PyAnnotations& a) {
                std::vector<std::string> names;
                // Follows the container's own order, the same one `__repr__` uses.
                for (const auto& [name, column] : a.payload->annotations) names.push_back(name);
                return names;
            },
            "The annotation names, in order.")
        .def(
            "__contains__",
            [](const PyAnnotations& a, nb::handle name) {
                hierarchy::require_text(name, "name");
                // Applies the same text check as `__getitem__`, so `5 in annotations` is refused
                // as a bad argument instead of answering False.
                return a.payload->annotations.contains(nb::cast<std::string>(name));
            },
            nb::sig("def __contains__(self, name: str, /) -> bool"))
        .def(
            "__getitem__",
            [](const PyAnnotations& a, nb::handle name) { return annotation(a.payload, annotation_column(a, name)); },
            nb::sig("def __getitem__(self, name: str, /) -> korvalin.Annotation"))
        .def("__repr__", [](const PyAnnotations& a) {
            std::string out = "Annotations(";
            // Puts a comma before every name but the first: two columns named a and b give
            // Annotations(a, b), and no columns give Annotations().
            bool first = true;
            for (const auto& [name, column] : a.payload->annotations) {
                if (!first) out += ", ";
                out += name;
                first = false;
            }
            return out + ")";
        });
    attach(m, annotations);

    nb::class_<PyAnnotation> one(declared_scope("korvalin"), "Annotation",
                                 "One named per-atom annotation: its kind, its values and which atoms have one.");
    // The getters return the objects stored when the Annotation was made, so reading `values`
    // twice gives the same array, while subscripting Annotations again gives a new one.
    one.def_prop_ro(
           "kind", [](const PyAnnotation& a) { return a.kind; },
           "The kind of values: \"boolean\", \"integer\", \"real\" or \"symbol\".")
        .def_prop_ro(
            "values", [](const PyAnnotation& a) { return a.values; },
            nb::sig("def values(self, /) -> numpy.typing.NDArray[numpy.bool_] | numpy.typing.NDArray[numpy.int64] | "
                    "numpy.typing.NDArray[numpy.float64] | list[str | None]"),
            "The value of every atom: a new array, or a list of texts for a symbol annotation.")
        .def_prop_ro(
            "present", [](const PyAnnotation& a) { return a.present; },
            nb::sig("def present(self, /) -> numpy.typing.NDArray[numpy.bool_]"), "Whether each atom has a value.")
        .def("__repr__", [](const PyAnnotation& a) { return "Annotation(kind=" + a.kind + ")"; });
    attach(m, one);
}

// Registers Entities and Entity. Both classes are declared before either is attached, and an
// Entity is made only by subscripting Entities.
void bind_entities(nb::module_& m) {
    nb::class_<PyEntities> entities(declared_scope("korvalin"), "Entities",
                                    "The entities of a structure in file order.");
    entities.def("__len__", [](const PyEntities& e) { return e.payload->topology.entities.size(); })
        .def(
            "__getitem__",
            [](const PyEntities& e, nb::handle key) {
                // Kept as a signed 64-bit number, so that negative keys survive until they are
                // resolved below.
                const std::int64_t k = hierarchy::index_key(key);
                const auto count = static_cast<std::int64_t>(e.payload->topology.entities.size());
                // Negative keys count from the end. With 3 entities, -1 becomes row 2, while -4
                // becomes -1 and fails the range test, as does 3.
                const std::int64_t row = k < 0 ? count + k : k;
                // The last condition guards the narrowing to 32 bits below. Entities defines no
                // `__iter__`, so a Python loop calls this with 0, 1, 2 and so on, and Python ends
                // such a loop only on an IndexError.
                if (row < 0 || row >= count || row > 0xFFFFFFFFll) {
                    throw error::index("entity index is out of range");
                }
                // The entity takes its own share of the payload and can outlive the Entities
                // object it came from.
                return PyEntity{e.payload, static_cast<std::uint32_t>(row)};
            },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.Entity"))
        .def("__repr__", [](const PyEntities& e) {
            return "Entities(count=" + std::to_string(e.payload->topology.entities.size()) + ")";
        });

    nb::class_<PyEntity> entity(declared_scope("korvalin"), "Entity",
                                "One chemical species, of which several chains may be copies.");
    entity
        .def_prop_ro(
            "index", [](const PyEntity& e) { return e.row; }, "The entity's row in `Structure.entities`, from 0.")
        .def_prop_ro(
            "id", [](const PyEntity& e) { return entity_symbol(e, e.payload->topology.entities.id); },
            "The entity identifier the file gives, or None.")
        .def_prop_ro("kind", &entity_kind, "The entity type, such as \"polymer\" or \"water\", or None.")
        .def_prop_ro(
            "description", [](const PyEntity& e) { return entity_symbol(e, e.payload->topology.entities.description); },
            "The entity description, or None.")
        .def_prop_ro(
            "sequence",
            [](const PyEntity& e) {
                // All sequences lie one after another in `t.sequence`, and each entity has a
                // half-open range into it. With the ranges 0 to 3 and 3 to 5, entity 1 has the two
                // residues at 3 and 4.
                const core::EntityTable& t = e.payload->topology.entities;
                std::vector<std::string> out;
                if (e.row >= t.sequence_range.size()) return out;
                const auto [start, end] = t.sequence_range[e.row];
                // An empty, reversed or overlong range gives an empty list, not an error, so the
                // loop below never reads past the end of `t.sequence`.
                if (end <= start || end > t.sequence.size()) return out;
                for (std::uint32_t i = start; i < end; ++i) {
                    // A residue without a name becomes an empty text instead of being left out, so
                    // that the positions in the list stay those of the sequence.
                    out.push_back(hierarchy::symbol_text(e.payload, t.sequence[i]).value_or(""));
                }
                return out;
            },
            "The residue names of the entity's sequence, in order.")
        .def_prop_ro(
            "sequence_source",
            [](const PyEntity& e) -> std::optional<std::string> {
                const core::EntityTable& t = e.payload->topology.entities;
                // The source is reported only for an entity that has a sequence, so the source
                // column's value for an entity without one is never shown.
                if (t.sequence_of(core::EntityIndex(e.row)).empty()) return std::nullopt;
                return std::string(core::to_string(t.source_of(e.row)));
            },
            "Where `sequence` came from: \"file\" when the file gives it (mmCIF\n"
            "`entity_poly_seq`, PDB `SEQRES`), \"model\" when it gives none and the\n"
            "sequence was built from the modelled residues (so it holds only what was\n"
            "modelled); None when the entity has no sequence.")
        .def_prop_ro(
            "chains",
            [](const PyEntity& e) {
                // Entities keep no list of their chains. The link is stored on the chain side, so
                // the whole chain column is scanned on each access: a column of 0, 0, 1 gives
                // chains 0 and 1 for entity 0, and chain 2 for entity 1.
                std::vector<std::uint32_t> rows;
                const auto& column = e.payload->topology.chains.entity;
                // The second bound keeps the cast to a 32-bit row exact.
                for (std::size_t i = 0; i < column.size() && i <= 0xFFFFFFFFu; ++i) {
                    if (column[i] == e.row) rows.push_back(static_cast<std::uint32_t>(i));
                }
                return rows;
            },
            "The rows of the chains that are copies of the entity.")
        .def("__repr__", [](const PyEntity& e) {
            auto kind = entity_kind(e);
            // Python's own `repr` does the quoting here, so a polymer reads kind='polymer' as it
            // would in Python code, and a missing kind is the bare word None.
            const std::string shown = kind ? nb::cast<std::string>(nb::repr(nb::str(kind->c_str()))) : "None";
            return "Entity(index=" + std::to_string(e.row) + ", kind=" + shown + ")";
        });
    attach(m, entity);
    attach(m, entities);
}

}  // namespace korvalin::python
