// Atom, Residue, Chain and the collections Atoms, Residues, Chains.
#include "python/root/hierarchy.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "core/structure/handles.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/record_hetero.hpp"
#include "core/topology/chain_table.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/coordinates.hpp"
#include "python/common/error.hpp"
#include "python/interop/atom_tables.hpp"
#include "python/root/policy.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"
#include "python/crystal/crystal.hpp"
#include "python/root/secondary.hpp"

namespace nb = nanobind;

namespace korvalin::python::hierarchy {
namespace {

// Every view below remembers the model it was reached through (`s.models[k]`),
// none when it was reached from the structure itself: an atom of model k gives
// model k's position, occupancy and B-factor, and an atom table of a part
// holds that model's rows, or every model's without a model.
using ModelOf = std::optional<std::uint32_t>;

// A view stores a row number and looks the atom up on each access. Nothing checks the row when the
// view is made, so the properties either test `in_range()` or use a lookup that can come back
// empty; a row past the end then reads as None (False for `is_hetero`) rather than raising.
struct PyAtom {
    Payload payload;
    std::uint32_t row;
    ModelOf model = std::nullopt;
    // Built anew on each call from the payload and the row, and without a check of the row: that
    // is the job of `in_range()`.
    core::AtomRef ref() const { return core::AtomRef(*payload, core::AtomIndex(row)); }
    bool in_range() const { return row < payload->atom_count(); }
    // An atom reached from the structure itself takes its per-model values from model 0: no model
    // gives 0, model 3 gives 3. Only the value lookup uses this number; the `model` property still
    // reports None for such an atom.
    std::uint32_t model_position() const { return model.value_or(0); }
};
// Keeps the member order of PyAtom (payload, row, model), because `make` fills all three row views
// by position.
struct PyResidue {
    Payload payload;
    std::uint32_t row;
    ModelOf model = std::nullopt;
    core::ResidueRef ref() const { return core::ResidueRef(*payload, core::ResidueIndex(row)); }
    bool in_range() const { return row < payload->topology.residues.size(); }
};
struct PyChain {
    Payload payload;
    std::uint32_t row;
    ModelOf model = std::nullopt;
    core::ChainRef ref() const { return core::ChainRef(*payload, core::ChainIndex(row)); }
    bool in_range() const { return row < payload->topology.chains.size(); }
};

// A run of consecutive rows, `first` up to `first + length - 1`. The length has 64 bits and a row
// only 32, so code that adds an offset to `first` has to check the sum before narrowing it. The
// run is not clamped to the table: an integer key is checked against `length` alone, and the view
// it gives may still be out of range.
struct Range {
    Payload payload;
    std::uint32_t first;
    std::uint64_t length;
    ModelOf model = std::nullopt;
};
// Adds nothing to Range but a type of its own: nanobind ties a Python class to one C++ type, so
// Atoms, Residues and Chains cannot share Range itself.
struct PyAtoms : Range {};
// Has no ModelOf member, since the row is itself the model position. The `chains` property passes
// it on to the chain views, and from there it reaches their residues and atoms.
struct PyModel {
    Payload payload;
    std::uint32_t row;  // the model position
};
// Stores no count; the length is asked of the payload's coordinates on each call, by `__len__`,
// `__getitem__` and the printed form alike.
struct PyModels {
    Payload payload;
};
// The rows are listed one by one because selected residues need not be neighbours, which a Range
// could not express. For the same reason the class gets no Arrow stream: `def_arrow_stream` needs
// a first row and a length. The list is used as given, neither sorted nor freed of duplicates
// here.
struct PyResidueSelection {
    Payload payload;
    std::vector<std::uint32_t> rows;
    ModelOf model = std::nullopt;
};

// Adds __arrow_c_stream__: the view's rows, streamed by `capsule`.
template <class View>
void def_arrow_stream(nb::class_<View>& cls,
                      nb::object (*capsule)(const core::Structure&, std::uint64_t, std::uint64_t, ModelOf)) {
    // `capsule` is captured by value, as the parameter is gone by the time Python calls the
    // method. The view type must have `first`, `length` and `model`, which the types derived from
    // Range do. The requested schema is accepted, as the Arrow capsule protocol asks, but the
    // unnamed handle shows that it has no influence on the stream.
    cls.def(
        "__arrow_c_stream__",
        [capsule](const View& view, nb::handle) {
            // Rows are counted in the whole structure, not in the view: for a residue whose atoms
            // are rows 10 to 13 the call passes first 10 and length 4.
            return capsule(core::Structure(view.payload), view.first, view.length, view.model);
        },
        nb::arg("_requested_schema") = nb::none(),
        nb::sig("def __arrow_c_stream__(self, _requested_schema: object | None = None) -> "
                "typing_extensions.CapsuleType"),
        "The rows as an Arrow stream; batches are built as the consumer reads them.");
}
struct PyResidues : Range {};
struct PyChains : Range {};

// Fills the view by position, so `View` must be an aggregate that starts with payload, row and
// model in that order. The row is taken as it is; callers that start from a Python key check it
// first, with `row_of` or a bound of their own.
template <class View>
nb::object make(Payload payload, std::uint32_t row, ModelOf model = std::nullopt) {
    return nb::cast(View{std::move(payload), row, model});
}

// Copies the characters, so that the result does not depend on the storage behind the string view.
// An absent value stays absent and is not turned into an empty string.
std::optional<std::string> text(std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

// Both callers, `integer_key` and `require_text`, leave a Python error pending before they come
// here, and count on this call not returning.
[[noreturn]] void raise_with_note(const char* argument) { throw error::with_note(argument); }

// The row of element `key` of a range, by the shared indexing rule.
std::uint32_t row_of(const Range& range, std::int64_t key, const char* overflow) {
    // Has to come before the cast to a signed length below: a larger value would turn negative
    // there and spoil both the wrap of negative keys and the range test. The comma expression sets
    // the Python error first, because constructing `nb::python_error` picks up the error that is
    // pending.
    if (range.length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw nb::python_error((PyErr_SetString(PyExc_OverflowError, "collection is too large"), nb::python_error()));
    }
    // Signed, so that a negative key can count from the end. The sum cannot overflow, since it is
    // formed only for a negative key and a length that is not negative.
    const auto length = static_cast<std::int64_t>(range.length);
    const std::int64_t i = key < 0 ? key + length : key;
    // With `first` 10 and `length` 4, key -1 gives i = 3 and so row 13, while key -5 gives i = -1
    // and key 4 gives i = 4, both refused. In an empty range every key is refused.
    if (i < 0 || i >= length) throw error::index("hierarchy index is out of range");
    // The sum is formed in 64 bits, so it can be tested before it is narrowed. With `first`
    // 4294967295 and i = 1 it is 4294967296, one more than a row can hold; without the test the
    // addition below would wrap to row 0.
    if (static_cast<std::uint64_t>(i) + range.first > std::numeric_limits<std::uint32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, overflow);
        throw nb::python_error();
    }
    return range.first + static_cast<std::uint32_t>(i);
}

// `note` chooses whether an error goes through `raise_with_note` with the argument name "index" or
// is raised as Python set it. Chains pass false, the other collections true.
std::int64_t integer_key(nb::handle key, bool note) {
    const long long value = PyLong_AsLongLong(key.ptr());
    // -1 is both the failure value of PyLong_AsLongLong and a valid key for the last element, so
    // only a pending Python error tells the two apart. Failures are keys that are not integers and
    // integers that do not fit 64 bits.
    if (value == -1 && PyErr_Occurred()) {
        if (note) raise_with_note("index");
        throw nb::python_error();
    }
    return value;
}

// The model of the range goes into the element, so that `s.models[2].chains[0]` and what is
// reached from it keep to the same model.
template <class View>
nb::object item(const Range& range, nb::handle key, const char* overflow) {
    return make<View>(range.payload, row_of(range, integer_key(key, true), overflow), range.model);
}

// A str key is looked up as a label, any other key is read as an integer position. The label
// search is linear over the range, while a position is found directly.
nb::object chain_item(const PyChains& chains, nb::handle key) {
    if (PyUnicode_Check(key.ptr())) {
        const std::string id = nb::cast<std::string>(key);
        const core::StructureData& d = *chains.payload;
        const std::uint64_t count = d.topology.chains.size();
        // The first row that matches either label wins, because both labels of a row are tested
        // before the next row. If row 0 has label A and author label B, and row 1 has label B and
        // author label A, the key "B" gives row 0.
        for (std::uint64_t k = 0; k < chains.length; ++k) {
            const std::uint64_t row = chains.first + k;
            // The range may reach past the chain table, so the walk stops at the table's end,
            // before a ChainRef is made for a row that does not exist. With `first` 2, `length` 3
            // and 4 chains it looks at rows 2 and 3 and stops at 4.
            if (row > std::numeric_limits<std::uint32_t>::max() || row >= count) break;
            core::ChainRef ref(d, core::ChainIndex(static_cast<std::uint32_t>(row)));
            // The id is wrapped in an optional that holds a value, so a chain without a label
            // never equals it, not even for an empty key.
            if (ref.label() == std::optional<std::string_view>(id) ||
                ref.auth_label() == std::optional<std::string_view>(id)) {
                return make<PyChain>(chains.payload, static_cast<std::uint32_t>(row), chains.model);
            }
        }
        // Reached for an empty range as well as for an unknown label; the text of the error is the
        // key itself.
        throw error::plain("KorvalinKeyError", id);
    }
    return make<PyChain>(chains.payload, row_of(chains, integer_key(key, false), "chain index overflow"), chains.model);
}

// `value` is an argument and so is worked out before the call, whatever `ok` says: the flag
// decides only what is returned, not whether the lookup runs.
template <class T>
std::optional<T> when(bool ok, std::optional<T> value) {
    return ok ? value : std::nullopt;
}

// Two cases give no number: a row past the end of the column, and a row that holds the
// NO_SEQUENCE_NUMBER marker, which must not reach Python as if it were a number. The bound is
// tested first, as the second test reads the column. Because of it the residue properties call
// this without `in_range()`.
std::optional<std::int32_t> sequence_number(const core::SharedVec<std::int32_t>& column, std::uint32_t row) {
    if (row >= column.size() || column[row] == core::NO_SEQUENCE_NUMBER) return std::nullopt;
    return column[row];
}

// Printed forms: what identifies the row. Depositor values are shown only
// where they differ from the label values beside them.
void append_auth(std::string& out, const char* key, std::optional<std::string_view> label,
                 std::optional<std::string_view> auth) {
    // An author value beside a missing label counts as different and is shown; a missing author
    // value adds nothing, even where the label is present.
    if (auth && auth != label) out += std::string(", ") + key + "=" + repr_text::quoted(*auth);
}

// Tests for a value before reading it, so a missing number stays missing: 5 becomes a 64-bit 5,
// nullopt stays nullopt.
std::optional<std::int64_t> widened(std::optional<std::int32_t> value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

// name, number, insertion code and chain of a residue row, after ", ".
std::string residue_fields(const Payload& payload, std::uint32_t row, const char* name_key) {
    // The row must exist, as the ref is made without a check. `residue_repr` tests its row first,
    // and `atom_repr` passes the row of a residue that the atom's own lookup gave.
    const core::ResidueRef ref(*payload, core::ResidueIndex(row));
    const auto& residues = payload->topology.residues;
    const auto number = widened(sequence_number(residues.number, row));
    const auto auth_number = widened(sequence_number(residues.auth_number, row));
    std::string out = std::string(", ") + name_key + "=" + repr_text::quoted_or_none(ref.name());
    // `name_key` is compared by its characters, not by its address. In an atom's text the residue
    // comes under "residue", and its author name must be "auth_residue" there, because "auth_name"
    // already belongs to the atom.
    append_auth(out, name_key == std::string_view("name") ? "auth_name" : "auth_residue", ref.name(), ref.auth_name());
    out += ", number=" + repr_text::integer_or_none(number);
    // Number 5 with author number 105 prints both, 5 with 5 prints only the first. A residue
    // without a number but with author number 105 prints the author number too, since an empty
    // optional differs from any value.
    if (auth_number && auth_number != number) out += ", auth_number=" + std::to_string(*auth_number);
    if (const auto icode = ref.ins_code()) out += ", icode=" + repr_text::quoted(*icode);
    // A residue that no chain contains prints without the chain fields. A chain that exists but
    // has no label still prints its `chain` field, so the two cases can be told apart.
    if (const auto chain = payload->topology.chains.containing(core::ResidueIndex(row))) {
        const core::ChainRef c(*payload, *chain);
        out += ", chain=" + repr_text::quoted_or_none(c.label());
        append_auth(out, "auth_chain", c.label(), c.auth_label());
    }
    return out;
}

std::string atom_repr(const PyAtom& a) {
    std::string out = "Atom(index=" + std::to_string(a.row);
    // A row past the end prints its index and nothing more, so that printing such a view, in a
    // debugger for instance, never makes a ref for it. The residue and chain forms do the same.
    if (!a.in_range()) return out + ")";
    const core::AtomRef ref = a.ref();
    out += ", name=" + repr_text::quoted_or_none(ref.name());
    append_auth(out, "auth_name", ref.name(), ref.auth_name());
    if (const auto altloc = ref.alt_label()) out += ", altloc=" + repr_text::quoted(*altloc);
    if (const auto element = ref.element()) out += ", element=" + repr_text::quoted(element->symbol());
    // The residue's fields come without a bracket or class name of their own and join the atom's
    // text; an atom without a residue ends after its element.
    if (const auto residue = ref.residue()) out += residue_fields(a.payload, residue->index().value(), "residue");
    return out + ")";
}

std::string residue_repr(const PyResidue& r) {
    std::string out = "Residue(index=" + std::to_string(r.row);
    if (!r.in_range()) return out + ")";
    // Child ranges are half-open, so the count is `end - first`: atoms 10 to 13 are held as 10 and
    // 14 and print as 4.
    const core::ChildRange atoms = r.ref().atom_range();
    return out + residue_fields(r.payload, r.row, "name") + ", atoms=" + std::to_string(atoms.end - atoms.first) + ")";
}

std::string chain_repr(const PyChain& c) {
    std::string out = "Chain(index=" + std::to_string(c.row);
    if (!c.in_range()) return out + ")";
    const core::ChainRef ref = c.ref();
    out += ", label=" + repr_text::quoted_or_none(ref.label());
    append_auth(out, "auth_label", ref.label(), ref.auth_label());
    const core::ChildRange residues = ref.residue_range();
    return out + ", polymer_kind=" +
           policy::snake(core::to_string(c.payload->topology.chains.polymer_kind_of(core::ChainIndex(c.row)))) +
           ", residues=" + std::to_string(residues.end - residues.first) + ")";
}

// Prints the bounds only and reads no row, so its cost does not grow with the collection and it
// works for a range that reaches past the table.
std::string range_repr(const char* name, const Range& range) {
    return std::string(name) + "(first=" + std::to_string(range.first) + ", count=" + std::to_string(range.length) +
           ")";
}

}  // namespace

// Gives code outside this unnamed namespace the same key reading as the collections here, with the
// "index" note on errors.
std::int64_t index_key(nb::handle key) { return integer_key(key, true); }

nb::object models(Payload payload) { return nb::cast(PyModels{std::move(payload)}); }

namespace {

// An iterator over a collection by its indices, as `for` makes one from
// __getitem__, declared so that type checkers know the collection iterates.
nb::object sequence_iterator(nb::handle self) {
    // The iterator asks `self[0]`, `self[1]` and so on, and stops when the lookup raises
    // IndexError. The collections therefore have to raise that error, and no other, for the
    // position just past their end, or a `for` loop would fail instead of finishing.
    PyObject* iterator = PySeqIter_New(self.ptr());
    // A null result means that Python has already set the error, which `nb::python_error` picks
    // up. Otherwise the new reference belongs to the caller, hence `steal` below rather than
    // `borrow`, which would leak one reference for each loop.
    if (iterator == nullptr) throw nb::python_error();
    return nb::steal(iterator);
}

// The payload and chain range a model view reads: the model's rows of the
// model table, or, for a ragged ensemble, every chain of that model's own
// structure (the shell has no chains of its own).
std::pair<Payload, core::ChildRange> model_chains(const PyModel& m) {
    const auto members = m.payload->coordinates.ragged_models();
    // In a ragged ensemble the returned payload is the member's, not the one the model view holds,
    // so callers must use the range with the payload it comes with. For model 1 of such an
    // ensemble that is member 1 with chains 0 up to its chain count; for a dense one it is the
    // same payload with the chain range listed for model 1.
    if (m.payload->coordinates.is_ragged()) {
        // A position without a member gives a default range and keeps the shell's payload, so the
        // `chains` property still has a valid view to return.
        if (m.row >= members.size()) return {m.payload, core::ChildRange{}};
        Payload member = members[m.row].shared_data();
        // Counted before the return statement moves `member` away.
        const auto count = static_cast<std::uint32_t>(member->topology.chains.size());
        return {std::move(member), core::ChildRange{0, count}};
    }
    // A model that the table does not list gives the default range instead of an error.
    return {m.payload, m.payload->topology.models.chains(core::ModelIndex(m.row)).value_or(core::ChildRange{})};
}

// The model position of the model view within the payload model_chains
// gives: 0 in a ragged ensemble's own member.
std::uint32_t model_in_payload(const PyModel& m) { return m.payload->coordinates.is_ragged() ? 0 : m.row; }

// The payload a model view reads its atoms from.
Payload model_payload(const PyModel& m) {
    // Follows the same choice as `model_chains`, so a model's arrays and its chains come from one
    // structure. A ragged position without a member falls back to the shell.
    const auto members = m.payload->coordinates.ragged_models();
    if (!m.payload->coordinates.is_ragged()) return m.payload;
    return m.row < members.size() ? members[m.row].shared_data() : m.payload;
}

nb::object model_column(const PyModel& m, core::ModelValue which) {
    const Payload payload = model_payload(m);
    // Payload and position must come from the matching pair of helpers: a member's payload knows
    // its single model as 0, so passing `m.row` here would ask member 2 for its model 2.
    std::vector<float> values = core::model_value_column(*payload, model_in_payload(m), which);
    // Read before the vector is moved into the array, as its size is not to be relied on
    // afterwards.
    const std::size_t n = values.size();
    return geometry::owned_readonly_array(std::move(values), {n});
}

nb::object model_coordinates_of(const PyModel& m) {
    const Payload payload = model_payload(m);
    const core::CoordinateBlock* block = payload->coordinates.model_block(model_in_payload(m));
    if (block == nullptr && model_in_payload(m) == 0) block = payload->coordinates.current_block();
    std::vector<float> values;
    if (block != nullptr) {
        const auto positions = block->positions();
        // Sized once for three floats per atom, so the loop appends without growing the vector.
        // The triples lie one after another, which is the row order that the (n, 3) shape below
        // expects: atom 1 takes floats 3 to 5.
        values.reserve(positions.size() * 3);
        for (const core::Vec3f& p : positions) values.insert(values.end(), p.begin(), p.end());
    }
    // The atom count, taken while the vector still holds its data: 12 floats make 4 rows.
    const std::size_t n = values.size() / 3;
    return geometry::owned_readonly_array(std::move(values), {n, 3});
}

// The per-model value of an atom of a view.
std::optional<double> atom_value(const PyAtom& a, core::ModelValue which) {
    // Tested here so that the occupancy and B-factor properties need no check of their own.
    if (!a.in_range()) return std::nullopt;
    const auto v = core::model_value(*a.payload, a.model_position(), core::AtomIndex(a.row), which);
    return v ? std::optional<double>(*v) : std::nullopt;
}

}  // namespace

// The views get no model, so atoms reached through the selection give the values of the structure
// itself, not of one chosen model.
nb::object residue_selection(Payload payload, std::vector<std::uint32_t> rows) {
    return nb::cast(PyResidueSelection{std::move(payload), std::move(rows), std::nullopt});
}

// Returns only for a str; for anything else it sets a TypeError that names the type received, then
// raises it with the name of the argument. No conversion is tried, so bytes are refused too.
void require_text(nb::handle key, const char* argument) {
    if (PyUnicode_Check(key.ptr())) return;
    PyErr_Format(PyExc_TypeError, "expected str, not %s", Py_TYPE(key.ptr())->tp_name);
    raise_with_note(argument);
}

std::optional<std::string> symbol_text(const Payload& payload, core::SymbolId id) {
    // The marker for "no symbol" is sorted out before the lookup, so it is never resolved as if it
    // were an id.
    if (id == core::NO_SYMBOL) return std::nullopt;
    // The Structure is a temporary that lives until the end of this statement; `text` copies the
    // characters within it, so the returned string does not refer to it.
    return text(core::Structure(payload).resolve(id));
}

// The inner braces fill the Range base of the view. The bounds are taken on trust: the caller
// answers for the run being inside the table, and for `model` being a position within this same
// payload.
nb::object atoms(Payload payload, std::uint32_t first, std::uint64_t length, std::optional<std::uint32_t> model) {
    return nb::cast(PyAtoms{{std::move(payload), first, length, model}});
}
nb::object residues(Payload payload, std::uint32_t first, std::uint64_t length, std::optional<std::uint32_t> model) {
    return nb::cast(PyResidues{{std::move(payload), first, length, model}});
}
nb::object chains(Payload payload, std::uint32_t first, std::uint64_t length, std::optional<std::uint32_t> model) {
    return nb::cast(PyChains{{std::move(payload), first, length, model}});
}

}  // namespace korvalin::python::hierarchy

namespace korvalin::python {

// Property functions here may return classes that are bound further down, as Atom's `residue`
// does: the cast runs when Python reads the property, after this whole function, and the `nb::sig`
// signatures are plain text that needs no class to exist.
void bind_hierarchy(nb::module_& m) {
    using namespace hierarchy;
    nb::class_<PyAtom> atom(
        declared_scope("korvalin"), "Atom",
        "One atom of a structure: its names, element, occupancy, B-factor, coordinate and residue.");
    atom.def_prop_ro(
            "index", [](const PyAtom& a) { return a.row; }, nb::sig("def index(self, /) -> int"),
            "The atom's row in the structure, from 0.")
        .def_prop_ro(
            "name", [](const PyAtom& a) { return when(a.in_range(), text(a.ref().name())); },
            nb::sig("def name(self, /) -> str | None"),
            "The atom name (label_atom_id), or None when the file gives none.")
        .def_prop_ro(
            "auth_name", [](const PyAtom& a) { return when(a.in_range(), text(a.ref().auth_name())); },
            nb::sig("def auth_name(self, /) -> str | None"),
            "The author's atom name, or None when the file gives none.")
        .def_prop_ro(
            "altloc", [](const PyAtom& a) { return when(a.in_range(), text(a.ref().alt_label())); },
            nb::sig("def altloc(self, /) -> str | None"),
            "The alternate-location label, or None for an atom without one.")
        .def_prop_ro(
            "is_hetero",
            [](const PyAtom& a) {
                if (!a.in_range()) return false;
                // An atom without a residue starts from false. The flag is only the default handed
                // to RecordHetero, which has the last word for each atom, so the answer can differ
                // from `is_hetero` of the residue that holds it.
                const auto residue = a.ref().residue();
                const bool flag = residue && a.payload->topology.residues.is_hetero(residue->index());
                return core::RecordHetero(*a.payload).of(core::AtomIndex(a.row), flag);
            },
            nb::sig("def is_hetero(self, /) -> bool"),
            "Whether the atom's record is HETATM: its residue's flag, except where the two\n"
            "identities of one residue position come in different records (a modified residue\n"
            "in HETATM records and a standard one in ATOM records).")
        .def_prop_ro(
            "serial", [](const PyAtom& a) { return when(a.in_range(), a.ref().atom_site_id()); },
            nb::sig("def serial(self, /) -> int | None"), "The atom serial the file gives (atom_site.id), or None.")
        .def_prop_ro(
            "element",
            [](const PyAtom& a) -> std::optional<std::string> {
                if (!a.in_range()) return std::nullopt;
                // The optional is tested before `symbol()` is called; an unknown element thus
                // gives None, not an empty string. `atomic_number` goes the same way.
                auto e = a.ref().element();
                if (!e) return std::nullopt;
                return std::string(e->symbol());
            },
            nb::sig("def element(self, /) -> str | None"), "The element symbol, or None when unknown.")
        .def_prop_ro(
            "atomic_number",
            [](const PyAtom& a) -> std::optional<int> {
                if (!a.in_range()) return std::nullopt;
                auto e = a.ref().element();
                if (!e) return std::nullopt;
                return e->atomic_number();
            },
            nb::sig("def atomic_number(self, /) -> int | None"),
            "The atomic number, or None when the element is unknown.")
        .def_prop_ro(
            "occupancy", [](const PyAtom& a) { return atom_value(a, core::ModelValue::Occupancy); },
            nb::sig("def occupancy(self, /) -> float | None"),
            "The occupancy, or None when the file records none; of the model the atom was\n"
            "reached through (`s.models[k]`), else of the first model.")
        .def_prop_ro(
            "b_factor", [](const PyAtom& a) { return atom_value(a, core::ModelValue::BFactor); },
            nb::sig("def b_factor(self, /) -> float | None"),
            "The isotropic temperature factor, or None when the file records none; of the model\n"
            "the atom was reached through (`s.models[k]`), else of the first model.")
        .def_prop_ro(
            "model", [](const PyAtom& a) { return a.model; }, nb::sig("def model(self, /) -> int | None"),
            "The position of the model this atom was reached through, None from the structure.")
        .def_prop_ro(
            "formal_charge",
            [](const PyAtom& a) -> std::optional<int> {
                // Zero is a recorded charge and is returned as 0; only a charge that the data does
                // not hold becomes None.
                if (!a.in_range()) return std::nullopt;
                auto v = a.ref().formal_charge();
                return v ? std::optional<int>(*v) : std::nullopt;
            },
            nb::sig("def formal_charge(self, /) -> int | None"),
            "The formal charge, or None when the file records none.")
        .def_prop_ro(
            "component_name", [](const PyAtom& a) { return when(a.in_range(), text(a.ref().component_name())); },
            nb::sig("def component_name(self, /) -> str | None"),
            "The chemical component the atom belongs to, or None.")
        .def_prop_ro(
            "anisotropy",
            [](const PyAtom& a) -> std::optional<std::vector<double>> {
                auto u = a.payload->anisotropy.for_atom(a.row);
                // Tested before the values are read. The list is a copy, so changing it in Python
                // leaves the structure as it was.
                if (!u) return std::nullopt;
                return std::vector<double>(u->begin(), u->end());
            },
            nb::sig("def anisotropy(self, /) -> list[float] | None"),
            "U11, U22, U33, U12, U13, U23 (square angstrom), or None when the atom has none.")
        .def_prop_ro(
            "coordinate",
            [](const PyAtom& a) -> std::optional<std::vector<double>> {
                // The test is on whether a model is set, not on its value, so model 0 counts as a
                // chosen model. An atom without one reads the current block.
                const core::CoordinateBlock* block =
                    a.model ? a.payload->coordinates.model_block(*a.model) : a.payload->coordinates.current_block();
                if (block == nullptr) return std::nullopt;
                // Gives a pointer, null when the block has no position for this row. That is why
                // this property needs no `in_range()`.
                const core::Vec3f* p = block->position(a.row);
                if (p == nullptr) return std::nullopt;
                return std::vector<double>{(*p)[0], (*p)[1], (*p)[2]};
            },
            nb::sig("def coordinate(self, /) -> list[float] | None"),
            "The x, y, z of the atom in the model it was reached through (`s.models[k]`), else in\n"
            "the first model; None when it has no position there.")
        .def_prop_ro(
            "residue",
            [](const PyAtom& a) -> nb::object {
                if (!a.in_range()) return nb::none();
                auto r = a.ref().residue();
                if (!r) return nb::none();
                // The model travels upwards as well: from an atom of model 2,
                // `atom.residue.atoms[0]` is again an atom of model 2.
                return nb::cast(PyResidue{a.payload, r->index().value(), a.model});
            },
            nb::sig("def residue(self, /) -> korvalin.Residue | None"), "The residue holding the atom, or None.")
        .def("__repr__", &atom_repr);

    nb::class_<PyResidue> residue(
        declared_scope("korvalin"), "Residue",
        "One residue of a structure: its names and numbers, chain, atoms and secondary structure.");
    residue
        .def_prop_ro(
            "index", [](const PyResidue& r) { return r.row; }, nb::sig("def index(self, /) -> int"),
            "The residue's row in the structure, from 0.")
        .def_prop_ro(
            "name", [](const PyResidue& r) { return when(r.in_range(), text(r.ref().name())); },
            nb::sig("def name(self, /) -> str | None"), "The residue name (label_comp_id), or None.")
        .def_prop_ro(
            "auth_name", [](const PyResidue& r) { return when(r.in_range(), text(r.ref().auth_name())); },
            nb::sig("def auth_name(self, /) -> str | None"), "The author's residue name, or None.")
        .def_prop_ro(
            "number", [](const PyResidue& r) { return sequence_number(r.payload->topology.residues.number, r.row); },
            nb::sig("def number(self, /) -> int | None"),
            "The residue's sequence number (label_seq_id), or None for a residue without one.")
        .def_prop_ro(
            "auth_number",
            [](const PyResidue& r) { return sequence_number(r.payload->topology.residues.auth_number, r.row); },
            nb::sig("def auth_number(self, /) -> int | None"), "The author's residue number, or None.")
        .def_prop_ro(
            "insertion_code", [](const PyResidue& r) { return when(r.in_range(), text(r.ref().ins_code())); },
            nb::sig("def insertion_code(self, /) -> str | None"),
            "The insertion code, or None for a residue without one.")
        .def_prop_ro(
            "is_hetero",
            [](const PyResidue& r) {
                // The flag column may be shorter than the residue table, so the row is checked
                // against both before the bit is read; a residue that the column does not reach
                // counts as not HETATM.
                const auto& hetero = r.payload->topology.residues.hetero;
                return r.in_range() && r.row < hetero.size() && hetero.test(r.row);
            },
            nb::sig("def is_hetero(self, /) -> bool"), "Whether the residue's atoms are HETATM records.")
        .def_prop_ro(
            "chain",
            [](const PyResidue& r) -> nb::object {
                // Searches the chains for the one whose residues include this row; the residue
                // stores no link to its chain.
                auto c = r.payload->topology.chains.containing(core::ResidueIndex(r.row));
                if (!c) return nb::none();
                return nb::cast(PyChain{r.payload, c->value(), r.model});
            },
            nb::sig("def chain(self, /) -> korvalin.Chain | None"), "The chain holding the residue, or None.")
        .def_prop_ro(
            "atoms",
            [](const PyResidue& r) {
                // A residue out of range yields an Atoms view over a default range rather than
                // None, so the caller can take its length or loop over it without a special case.
                const core::ChildRange range = r.in_range() ? r.ref().atom_range() : core::ChildRange{};
                return hierarchy::atoms(r.payload, range.first, range.end - range.first, r.model);
            },
            nb::sig("def atoms(self, /) -> korvalin.Atoms"), "The residue's atoms in row order.")
        .def_prop_ro(
            "secondary_structure",
            [](const PyResidue& r) -> nb::object {
                // The states are a column of their own, bounded by its own size: when none were
                // assigned, or only for the first rows, the remaining residues give None.
                const auto& states = r.payload->secondary.structure();
                if (r.row >= states.size()) return nb::none();
                return secondary::structure_member_from_stored(static_cast<std::uint8_t>(states[r.row]));
            },
            nb::sig("def secondary_structure(self, /) -> korvalin.SecondaryStructure | None"),
            "The residue's secondary-structure state, or None when none was assigned.")
        .def_prop_ro(
            "secondary_source",
            [](const PyResidue& r) -> nb::object {
                // Bounded separately from the states, since nothing here says that both columns
                // have the same length.
                const auto& sources = r.payload->secondary.source();
                if (r.row >= sources.size()) return nb::none();
                return secondary::source_member(static_cast<std::uint8_t>(sources[r.row]));
            },
            nb::sig("def secondary_source(self, /) -> korvalin.SecondarySource | None"),
            "Which assigner gave the residue's state, or None.")
        .def(
            "atom",
            [](const PyResidue& r, nb::handle name) -> nb::object {
                // Comes before the range test, so a key of the wrong type raises for every
                // residue, also for one whose row does not exist.
                require_text(name, "name");
                if (!r.in_range()) return nb::none();
                // A name that the residue does not have gives None, not an error, unlike a chain
                // label looked up in Chains.
                auto a = r.ref().atom(nb::cast<std::string>(name));
                if (!a) return nb::none();
                return nb::cast(PyAtom{r.payload, a->index().value(), r.model});
            },
            nb::arg("name"), nb::sig("def atom(self, name: str) -> korvalin.Atom | None"),
            "The `Atom` of this residue named `name`, or None when it has none.")
        .def("__repr__", &residue_repr);

    nb::class_<PyChain> chain(declared_scope("korvalin"), "Chain",
                              "One chain of a structure: its labels, entity, polymer kind and residues.");
    chain
        .def_prop_ro(
            "index", [](const PyChain& c) { return c.row; }, nb::sig("def index(self, /) -> int"),
            "The chain's row in the structure, from 0.")
        .def_prop_ro(
            "label", [](const PyChain& c) { return when(c.in_range(), text(c.ref().label())); },
            nb::sig("def label(self, /) -> str | None"), "The chain label (label_asym_id), or None.")
        .def_prop_ro(
            "auth_label", [](const PyChain& c) { return when(c.in_range(), text(c.ref().auth_label())); },
            nb::sig("def auth_label(self, /) -> str | None"), "The author's chain label (auth_asym_id), or None.")
        .def_prop_ro(
            "entity",
            [](const PyChain& c) -> std::optional<std::uint32_t> {
                const auto& entity = c.payload->topology.chains.entity;
                // Two bounds apply: the chain must exist, and the entity column, which may be
                // shorter than the chain table, must reach it.
                if (!c.in_range() || c.row >= entity.size()) return std::nullopt;
                return entity[c.row];
            },
            nb::sig("def entity(self, /) -> int | None"),
            "The index of the chain's entity in `Structure.entities`, or None.")
        .def_prop_ro(
            "polymer_kind",
            [](const PyChain& c) -> std::optional<std::string> {
                if (!c.in_range()) return std::nullopt;
                // `snake` brings the core name of the kind into the spelling that Python sees.
                // `chain_repr` builds its `polymer_kind` the same way, and the two have to stay
                // alike for the printed form to match the property.
                return policy::snake(
                    core::to_string(c.payload->topology.chains.polymer_kind_of(core::ChainIndex(c.row))));
            },
            nb::sig("def polymer_kind(self, /) -> str | None"),
            "The kind of polymer the chain is, such as \"polypeptide_l\", or None.")
        .def_prop_ro(
            "residues",
            [](const PyChain& c) {
                // As with a residue's atoms, a chain out of range gives a Residues view over a
                // default range, and the model is passed on.
                const core::ChildRange range = c.in_range() ? c.ref().residue_range() : core::ChildRange{};
                return hierarchy::residues(c.payload, range.first, range.end - range.first, c.model);
            },
            nb::sig("def residues(self, /) -> korvalin.Residues"), "The chain's residues in row order.")
        .def("__repr__", &chain_repr);

    nb::class_<PyAtoms> atoms_cls(declared_scope("korvalin"), "Atoms",
                                  "The atoms of a structure or a residue, in row order: indexable, iterable and an "
                                  "Arrow\ntable (`pyarrow.table(s.atoms)`).");
    atoms_cls.def("__len__", [](const PyAtoms& a) { return a.length; })
        .def("__iter__", &sequence_iterator, nb::sig("def __iter__(self) -> typing.Iterator[korvalin.Atom]"))
        .def(
            "__getitem__", [](const PyAtoms& a, nb::handle key) { return item<PyAtom>(a, key, "atom index overflow"); },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.Atom"))
        .def("__repr__", [](const PyAtoms& a) { return range_repr("Atoms", a); });
    // The capsule function has to match the class: nothing in the types would stop the residue
    // stream from being attached to Atoms, as all three functions share one signature.
    def_arrow_stream(atoms_cls, &interop::atoms_capsule);
    nb::class_<PyResidues> residues_cls(
        declared_scope("korvalin"), "Residues",
        "The residues of a structure or a chain, in row order: indexable, iterable and an Arrow\ntable.");
    residues_cls.def("__len__", [](const PyResidues& r) { return r.length; })
        .def("__iter__", &sequence_iterator, nb::sig("def __iter__(self) -> typing.Iterator[korvalin.Residue]"))
        .def(
            "__getitem__",
            [](const PyResidues& r, nb::handle key) { return item<PyResidue>(r, key, "residue index overflow"); },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.Residue"))
        .def("__repr__", [](const PyResidues& r) { return range_repr("Residues", r); });
    def_arrow_stream(residues_cls, &interop::residues_capsule);
    nb::class_<PyChains> chains_cls(
        declared_scope("korvalin"), "Chains",
        "The chains of a structure or a model, in row order: indexable, iterable and an Arrow\ntable.");
    chains_cls.def("__len__", [](const PyChains& c) { return c.length; })
        .def("__iter__", &sequence_iterator, nb::sig("def __iter__(self) -> typing.Iterator[korvalin.Chain]"))
        .def(
            "__getitem__", [](const PyChains& c, nb::handle key) { return chain_item(c, key); },
            nb::sig("def __getitem__(self, key: int | str, /) -> korvalin.Chain"))
        .def("__repr__", [](const PyChains& c) { return range_repr("Chains", c); });
    def_arrow_stream(chains_cls, &interop::chains_capsule);
    nb::class_<PyModel> model(declared_scope("korvalin"), "Model", "One model of a structure: its number and chains.");
    model
        .def_prop_ro(
            "index", [](const PyModel& m) { return m.row; }, nb::sig("def index(self, /) -> int"),
            "The model's position in the file, from 0.")
        .def_prop_ro(
            "number",
            [](const PyModel& m) -> std::optional<std::int32_t> {
                // The numbers the file gives are a separate column from the model count. A model
                // beyond that column still exists and has an index, but its number is None.
                const auto& number = m.payload->topology.models.number;
                if (m.row >= number.size()) return std::nullopt;
                return number[m.row];
            },
            nb::sig("def number(self, /) -> int | None"), "The model number the file gives, or None.")
        .def_prop_ro(
            "chains",
            [](const PyModel& m) {
                // The structured binding holds a payload of its own, so it can be moved into the
                // view below. The range `r` is a separate member and stays valid after that move.
                auto [payload, r] = model_chains(m);
                // The position is worked out from `m`, not from `payload`, and must fit the
                // payload it is paired with: model 2 of a ragged ensemble passes 0, model 2 of a
                // dense one passes 2.
                return hierarchy::chains(std::move(payload), r.first, r.end - r.first, model_in_payload(m));
            },
            "The model's chains; for a ragged ensemble, the chains of `ragged_models[index]`.\n"
            "Atoms reached through them give this model's positions, occupancies and B-factors.",
            nb::sig("def chains(self, /) -> korvalin.Chains"))
        .def_prop_ro("coordinates", &model_coordinates_of,
                     nb::sig("def coordinates(self, /) -> numpy.typing.NDArray[numpy.float32]"),
                     "The model's atom positions as a read-only float32 (atoms, 3) array (a copy).")
        .def_prop_ro(
            "occupancies", [](const PyModel& m) { return model_column(m, core::ModelValue::Occupancy); },
            nb::sig("def occupancies(self, /) -> numpy.typing.NDArray[numpy.float32]"),
            "The model's occupancy of every atom, NaN where it records none (a read-only array).")
        .def_prop_ro(
            "b_factors", [](const PyModel& m) { return model_column(m, core::ModelValue::BFactor); },
            nb::sig("def b_factors(self, /) -> numpy.typing.NDArray[numpy.float32]"),
            "The model's temperature factor of every atom, NaN where it records none (a read-only\n"
            "array). Models of a dense ensemble keep their own values where they differ from the\n"
            "first model's.")
        .def_prop_ro(
            "cell",
            [](const PyModel& m) -> nb::object {
                // Asked of the payload the model view holds, with the model's position in the
                // file, and not of a ragged member as the atom arrays are.
                const auto cell = core::model_cell(*m.payload, static_cast<std::uint32_t>(m.row));
                // A placeholder cell counts as no cell, so Python gets None for it instead of a
                // UnitCell.
                if (!cell || cell->is_placeholder()) return nb::none();
                return crystal::unit_cell(*cell);
            },
            nb::sig("def cell(self, /) -> korvalin.crystal.UnitCell | None"),
            "The model's crystallographic cell, or `None` when it has none: its own where the\n"
            "models have cells of their own (a simulation's frames, each with its box), else the\n"
            "structure's.")
        .def("__repr__", [](const PyModel& m) {
            const auto& number = m.payload->topology.models.number;
            // Goes through `model_chains`, so a ragged model prints the chain count of its own
            // member and not that of the shell, which has none. The pair is a temporary; the range
            // is copied out of it before it ends.
            const core::ChildRange chains = model_chains(m).second;
            return "Model(index=" + std::to_string(m.row) +
                   ", number=" + (m.row < number.size() ? std::to_string(number[m.row]) : std::string("None")) +
                   ", chains=" + std::to_string(chains.end - chains.first) + ")";
        });
    nb::class_<PyModels> models_cls(declared_scope("korvalin"), "Models",
                                    "The models of a structure, in file order: indexable and iterable.");
    models_cls.def("__len__", [](const PyModels& m) { return m.payload->coordinates.model_count(); })
        .def("__iter__", &sequence_iterator, nb::sig("def __iter__(self) -> typing.Iterator[korvalin.Model]"))
        .def(
            "__getitem__",
            [](const PyModels& m, nb::handle key) {
                // A temporary Range over all the models lets the shared indexing rule serve here
                // too. As `first` is 0, the row it gives is the model position itself: with 3
                // models, key -1 gives 2.
                const Range range{m.payload, 0, m.payload->coordinates.model_count()};
                return nb::cast(PyModel{m.payload, row_of(range, integer_key(key, true), "model index overflow")});
            },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.Model"))
        .def("__repr__", [](const PyModels& m) {
            return "Models(count=" + std::to_string(m.payload->coordinates.model_count()) + ")";
        });
    nb::class_<PyResidueSelection> selection_cls(
        declared_scope("korvalin"), "ResidueSelection",
        "The residues that hold selected atoms, in row order: indexable and iterable.");
    selection_cls.def("__len__", [](const PyResidueSelection& r) { return r.rows.size(); })
        .def("__iter__", &sequence_iterator, nb::sig("def __iter__(self) -> typing.Iterator[korvalin.Residue]"))
        .def(
            "__getitem__",
            [](const PyResidueSelection& r, nb::handle key) {
                // The same rule for negative keys and bounds as in `row_of`, written out because
                // the row is found in a list here and not by adding to a first row.
                const std::int64_t length = static_cast<std::int64_t>(r.rows.size());
                const std::int64_t k = integer_key(key, true);
                const std::int64_t i = k < 0 ? k + length : k;
                if (i < 0 || i >= length) throw error::index("hierarchy index is out of range");
                // `i` is a place in the list and its entry is the residue's row: with rows 4, 9
                // and 20, key -1 gives i = 2 and so residue 20, whose `index` is 20 and not 2.
                return make<PyResidue>(r.payload, r.rows[static_cast<std::size_t>(i)], r.model);
            },
            nb::sig("def __getitem__(self, index: int, /) -> korvalin.Residue"))
        .def("__repr__", [](const PyResidueSelection& r) {
            return "ResidueSelection(count=" + std::to_string(r.rows.size()) + ")";
        });
    // The classes are made under `declared_scope`, not under `m`, so a class added above must also
    // be added to this list, or `attach` never runs for it.
    for (nb::handle cls : {nb::handle(atom), nb::handle(atoms_cls), nb::handle(residue), nb::handle(selection_cls),
                           nb::handle(residues_cls), nb::handle(chain), nb::handle(chains_cls), nb::handle(model),
                           nb::handle(models_cls)}) {
        attach(m, cls);
    }
}

}  // namespace korvalin::python
