// korvalin.crystal: reflection tables and MTZ files.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "core/util/numeric_buffer.hpp"
#include "python/common/array.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/common/coordinates.hpp"
#include "xtal/reflection/mtz.hpp"
#include "xtal/reflection/reflection_table.hpp"
#include "xtal/space_group/ccp4_settings.hpp"
#include "xtal/space_group/resolve.hpp"
#include "xtal/symmetry/operation.hpp"
#include "xtal/symmetry/symmetry_set.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// Holds a table as a shared pointer to const. The constructor and read_mtz complete a
// ReflectionTable first and wrap it afterwards, so the properties read a table that no longer
// changes. to_mtz takes its own reference and can therefore encode with the interpreter lock
// released.
struct PyReflectionTable {
    std::shared_ptr<const xtal::ReflectionTable> table;
};

// Turns a table error into the Python exception for its diagnostic; the caller throws it. The
// overload below serves the checks in this file that have only an error kind.
nb::python_error reflection_failure(const xtal::ReflectionError& e) {
    return error::from_diagnostic(xtal::to_diagnostic(e));
}

nb::python_error reflection_failure(xtal::ReflectionError::Kind kind) {
    return reflection_failure(xtal::ReflectionError::of(kind));
}

// One entry of the columns argument after its Python objects have been read. type is still the
// caller's word; the constructor looks it up later, so an unknown word is reported only after the
// whole dict has been parsed.
struct GivenColumn {
    std::string type;
    xtal::ReflectionValues values;  // NaN already Missing
};

// Tells whether an element is exactly one 64-bit float, by both the DLPack type and numpy's item
// size. array_numbers relies on it before it treats the array memory as a span of double.
bool type_is_double(nb::dlpack::dtype type, std::size_t size) {
    return type.code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Float) && type.bits == 64 &&
           type.lanes == 1 && size == 8;
}

// The numbers of a one-dimensional numpy.ndarray (exactly that type) of
// booleans, integers or 32- or 64-bit floats in the machine's byte order,
// read from its memory whatever its strides, each converted as float()
// converts it; none for any other object, whose items are then read one by
// one.
std::optional<xtal::ReflectionValues> array_numbers(nb::handle values) {
    // The type is compared for identity, so subclasses are left to the item-by-item route. A
    // masked array, for instance, keeps its mask outside the data memory, and reading that memory
    // directly would bring masked values back.
    nb::object ndarray = nb::module_::import_("numpy").attr("ndarray");
    if (reinterpret_cast<PyObject*>(Py_TYPE(values.ptr())) != ndarray.ptr()) return std::nullopt;
    nb::object dtype = values.attr("dtype");
    const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
    const std::string order = nb::cast<std::string>(dtype.attr("byteorder"));
    const auto size = nb::cast<std::size_t>(dtype.attr("itemsize"));
    // numpy writes "=" for native order and "|" where order has no meaning, as for single bytes.
    // Otherwise the order is native when "<" and a little-endian machine are both true or both
    // false: ">" on a little-endian machine compares false with true and is not native.
    const bool native = order == "=" || order == "|" || (order == "<") == (std::endian::native == std::endian::little);
    // Accepts the kinds bool, signed, unsigned and float. Half and extended precision floats,
    // complex numbers and object arrays return none, which is no error: columns_argument then
    // converts their items through Python.
    if (!native || kind.size() != 1 || std::string_view("biuf").find(kind[0]) == std::string_view::npos ||
        (kind[0] == 'f' && size != 4 && size != 8)) {
        return std::nullopt;
    }
    nb::ndarray<nb::ro, nb::ndim<1>, nb::device::cpu> view;
    // The false forbids implicit conversion, so the view refers to the array's own memory or the
    // cast fails. An array that is not one-dimensional fails here too.
    if (!nb::try_cast(values, view, false)) return std::nullopt;
    const std::size_t n = view.shape(0);
    const std::int64_t step = view.stride(0);
    const auto* base = static_cast<const std::uint8_t*>(view.data());
    // The stride counts elements and is scaled to bytes because the reader below works on a byte
    // pointer. Every third double gives 3 * 8 = 24; a reversed int32 array gives -1 * 4 = -4, with
    // base at its first logical element.
    const std::int64_t bytes_step = step * static_cast<std::int64_t>(size);
    xtal::ReflectionValues out;
    // Needs both conditions: a step of 1 makes the elements adjacent, and the exact double type
    // makes the cast of the pointer valid. Other layouts and types go through the element reader.
    if (step == 1 && type_is_double(view.dtype(), size)) {
        // Contiguous doubles: read as one span.
        out = xtal::ReflectionValues::floats(std::span(static_cast<const double*>(view.data()), n));
        return out;
    }
    // Reads element i as a T and widens it to double. memcpy is used since a strided view need not
    // be aligned for T. A 64-bit integer beyond 2^53 is rounded as Python's float() does:
    // 9007199254740993 becomes 9007199254740992.
    const auto read = [&]<typename T>() {
        out = xtal::ReflectionValues::floats(n, [&](std::size_t i) {
            T v;
            std::memcpy(&v, base + static_cast<std::int64_t>(i) * bytes_step, sizeof(T));
            return static_cast<double>(v);
        });
    };
    const nb::dlpack::dtype type = view.dtype();
    using Code = nb::dlpack::dtype_code;
    // The width in the view has to agree with numpy's item size, because the size picks the type
    // to read below and the byte step was computed from it. A mismatch would read across element
    // borders.
    if (type.bits != 8 * size || type.lanes != 1) return std::nullopt;
    switch (static_cast<Code>(type.code)) {
        // A numpy bool takes one byte, 0 or 1, and so becomes 0.0 or 1.0.
        case Code::Bool: read.template operator()<std::uint8_t>(); break;
        case Code::Int:
            if (size == 1) read.template operator()<std::int8_t>();
            else if (size == 2) read.template operator()<std::int16_t>();
            else if (size == 4) read.template operator()<std::int32_t>();
            else if (size == 8) read.template operator()<std::int64_t>();
            else return std::nullopt;
            break;
        case Code::UInt:
            if (size == 1) read.template operator()<std::uint8_t>();
            else if (size == 2) read.template operator()<std::uint16_t>();
            else if (size == 4) read.template operator()<std::uint32_t>();
            else if (size == 8) read.template operator()<std::uint64_t>();
            else return std::nullopt;
            break;
        case Code::Float:
            // The kind test above let only 4- and 8-byte floats through, so whatever is not 4
            // bytes is a double. This branch also serves doubles with a step other than 1.
            if (size == 4) read.template operator()<float>();
            else read.template operator()<double>();
            break;
        default: return std::nullopt;
    }
    return out;
}

// The columns argument: label -> (type word, numbers), held by label.
std::map<std::string, GivenColumn> columns_argument(nb::handle columns) {
    return geometry::argument("columns", [&] {
        // Raises in every case, so the checks below need no return after calling it, and the code
        // behind a check may assume that it held.
        auto refuse = [](const char* what) {
            PyErr_Format(PyExc_TypeError, "'columns' %s", what);
            throw nb::python_error();
        };
        if (!PyDict_Check(columns.ptr())) refuse("must be a dict");
        // The map orders columns by label, not by their place in the dict, and the constructor
        // appends them in this order. A dict giving "SIGF" before "F" yields a table with F before
        // SIGF.
        std::map<std::string, GivenColumn> out;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t at = 0;
        while (PyDict_Next(columns.ptr(), &at, &key, &value)) {
            if (!PyUnicode_Check(key)) refuse("must have str labels");
            if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
                refuse("must map each label to a (type, values) tuple");
            }
            PyObject* type = PyTuple_GET_ITEM(value, 0);
            PyObject* numbers = PyTuple_GET_ITEM(value, 1);
            if (!PyUnicode_Check(type)) refuse("must give each column type as a str");
            // str and bytes satisfy the sequence protocol, so they are excluded by name. Iterating
            // bytes gives integers, and b"12" would otherwise be read as the numbers 49 and 50.
            if (PyUnicode_Check(numbers) || PyBytes_Check(numbers) || !PySequence_Check(numbers)) {
                refuse("must give each column's values as a sequence of numbers");
            }
            GivenColumn column;
            column.type = nb::cast<std::string>(nb::handle(type));
            // Direct route for plain numpy arrays, which avoids creating a Python float per
            // element. An empty result only means that the array is not of a supported form, so
            // the general route below still gets its turn.
            if (auto read = array_numbers(numbers)) {
                column.values = std::move(*read);
                out.insert_or_assign(nb::cast<std::string>(nb::handle(key)), std::move(column));
                continue;
            }
            // Produces a list or tuple whose items can be fetched by index. items owns it for as
            // long as the loop reads borrowed items from it.
            nb::object items = nb::steal(PySequence_Fast(numbers, "column values must be a sequence"));
            if (!items.is_valid()) throw nb::python_error();
            const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.ptr()));
            column.values = xtal::ReflectionValues::floats(n, [&](std::size_t i) {
                const double v = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)));
                // PyFloat_AsDouble returns -1.0 for a failure as well as for a genuine -1.0, so
                // the error state has to be asked too. An item that is no number, such as None,
                // raises its TypeError here.
                if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
                return v;
            });
            out.insert_or_assign(nb::cast<std::string>(nb::handle(key)), std::move(column));
        }
        return out;
    });
}

// The three columns of a two-dimensional int32 array (any strides) that
// passed the array checks; KorvalinValueError when it has not three.
std::array<core::Buffer<std::int32_t>, 3> hkl_columns(nb::handle hkl) {
    auto view = nb::cast<nb::ndarray<const std::int32_t, nb::ndim<2>>>(hkl);
    if (view.shape(1) != 3) throw error::plain("KorvalinValueError", "hkl must have three columns");
    const std::size_t n = view.shape(0);
    const std::int64_t s0 = view.stride(0), s1 = view.stride(1);
    const std::int32_t* data = view.data();
    // Splits the (n, 3) rows into one buffer per index, since the table stores columns and the
    // constructor moves each buffer into its own column.
    std::array<core::Buffer<std::int32_t>, 3> out;
    // All buffers are sized before their data pointers are taken below; resizing later would leave
    // those pointers dangling.
    for (auto& column : out) column.resize(n);
    std::int32_t* h = out[0].data();
    std::int32_t* k = out[1].data();
    std::int32_t* l = out[2].data();
    // Strides of 3 and 1 mean tightly packed rows, where the offsets are constants. The general
    // loop gives the same result for such an array, so this branch affects speed only.
    if (s0 == 3 && s1 == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            h[i] = data[3 * i];
            k[i] = data[3 * i + 1];
            l[i] = data[3 * i + 2];
        }
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Signed strides allow reversed and column-ordered arrays. With 1000 rows stored by
        // column, s0 is 1 and s1 is 1000, so row 7 has h at element 7, k at 1007 and l at 2007.
        const std::int32_t* row = data + static_cast<std::int64_t>(i) * s0;
        h[i] = row[0];
        k[i] = row[s1];
        l[i] = row[2 * s1];
    }
    return out;
}

// Takes the length of the first column for the whole table and 0 when there are no columns. This
// is the row count only while all columns have equal lengths, which consistent checks here and the
// constructor enforces for the columns it is given.
std::size_t row_count(const xtal::ReflectionTable& table) {
    return table.columns.empty() ? 0 : table.columns.front().values.size();
}

// At least one column and one row, every column of one length.
std::expected<void, xtal::ReflectionError> consistent(const xtal::ReflectionTable& table) {
    // A table without columns and one without rows both give n = 0 and fail the same way.
    // miller_indices calls this first because it reads every index column up to n.
    const std::size_t n = row_count(table);
    bool ok = n > 0;
    for (const auto& c : table.columns) ok = ok && c.values.size() == n;
    if (!ok) return std::unexpected(xtal::ReflectionError::of(xtal::ReflectionError::Kind::InconsistentLengths));
    return {};
}

// Value i of an index column as a 32-bit integer: an integer that fits, or
// a finite float within the range and within one ulp of 1 of an integer
// (truncated); nothing for anything else.
std::optional<std::int32_t> miller_value(const xtal::ReflectionValues& values, std::size_t i) {
    // The stored kind decides the rule, value by value, so a column may mix integers and floats. A
    // missing value falls to the default and yields nothing.
    switch (values.kind(i)) {
        case xtal::ReflectionValues::Kind::Integer: {
            const std::int64_t v = values.integer(i);
            // The range is tested on the 64-bit value before narrowing; otherwise 4294967297 would
            // silently become index 1.
            if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
            return static_cast<std::int32_t>(v);
        }
        case xtal::ReflectionValues::Kind::Float: {
            const double v = values.real(i);
            // Both limits are exact as doubles. Testing them before the cast matters because
            // converting an out-of-range double to an integer is undefined behaviour in C++; NaN
            // and infinity are caught by the finiteness test.
            if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
            const double whole = std::trunc(v);
            // The tolerance is 2^-52. 1.0000000000000002 passes and gives 1, but
            // 0.9999999999999999 truncates to 0, differs by almost 1 and is refused. From 2
            // upwards neighbouring doubles lie further apart than the tolerance, so only exact
            // integers pass.
            if (std::fabs(v - whole) > 2.220446049250313e-16) return std::nullopt;
            return static_cast<std::int32_t>(whole);
        }
        default: return std::nullopt;
    }
}

// The table's symmetry operations parsed, numbered "1", "2", ...; those of
// its name (in its cell), else its number, when it stores none; empty with
// neither.
std::expected<std::vector<xtal::SymmetryOperation>, core::Diagnostic> table_operations(
    const xtal::ReflectionTable& table) {
    // Points at the table's own operations or, below, at those of resolved. resolved is declared
    // outside the if block so that it lives as long as the pointer is used.
    const std::vector<std::string>* texts = &table.symmetry_operations;
    xtal::ReflectionTable resolved;
    if (texts->empty()) {
        // Only the cell, number and name are copied into a scratch table. Resolution modifies the
        // table it is called on, while the caller's is const and shared, and its columns play no
        // part in it.
        resolved.cell = table.cell;
        resolved.space_group_number = table.space_group_number;
        resolved.space_group_name = table.space_group_name;
        // A name or number that cannot be resolved returns its diagnostic here. With neither given
        // the list stays empty, the loop does nothing and the caller gets an empty vector, which
        // space_group turns into None.
        if (auto filled = resolved.resolve_symmetry_operations(); !filled) return std::unexpected(filled.error());
        texts = &resolved.symmetry_operations;
    }
    std::vector<xtal::SymmetryOperation> out;
    out.reserve(texts->size());
    for (const std::string& text : *texts) {
        auto triplet = xtal::parse_triplet(text);
        if (!triplet) return std::unexpected(std::move(triplet.error()));
        // The number comes from the count of operations already stored, so the first is "1" and
        // the order of the texts is kept. Repeated operations keep separate numbers at this stage.
        out.push_back(xtal::SymmetryOperation{std::to_string(out.size() + 1), triplet->translation, triplet->rotation});
    }
    return out;
}

}  // namespace

// Registers ReflectionTable and read_mtz. Both ways of making a table end in the same wrapper, so
// the properties cannot tell a constructed table from one read from a file and handle the column
// forms of either.
void bind_reflections(nb::module_& m) {
    nb::class_<PyReflectionTable> cls(declared_scope("korvalin.crystal"), "ReflectionTable",
                                      "Reflections: Miller indices and the named columns measured at them.");
    cls.def(
           "__init__",
           [](PyReflectionTable* self, nb::handle hkl, nb::handle columns, nb::handle cell,
              nb::handle space_group_number, nb::handle space_group_name, nb::handle title) {
               // Checks the element type and the number of dimensions before anything else is
               // read; hkl_columns later casts on that basis and adds the test for three columns.
               geometry::argument("hkl", [&] { array::check<std::int32_t, 2>(hkl); });
               std::map<std::string, GivenColumn> given = columns_argument(columns);
               auto table = std::make_shared<xtal::ReflectionTable>();
               // None leaves the optional field unset, which is different from a default cell: the
               // cell property then returns None. The number and the name below work the same way.
               if (!cell.is_none()) {
                   const PyUnitCell& unit = cell_argument(cell);
                   table->cell = {unit.cell.a,     unit.cell.b,    unit.cell.c,
                                  unit.cell.alpha, unit.cell.beta, unit.cell.gamma};
               }
               if (!space_group_number.is_none()) {
                   table->space_group_number = static_cast<std::int32_t>(
                       signed_argument(space_group_number, "space_group_number", INT32_MIN, INT32_MAX));
               }
               if (!space_group_name.is_none()) {
                   table->space_group_name = text_argument(space_group_name, "space_group_name");
               }
               table->title = text_argument(title, "title");
               std::array<core::Buffer<std::int32_t>, 3> indices = hkl_columns(hkl);
               // Read before the index buffers are moved into their columns. It is the length that
               // every given column is compared with.
               const std::size_t n = indices[0].size();
               const char* index_labels[3] = {"H", "K", "L"};
               // H, K and L go in first, so row_count, which looks at the first column, sees the
               // number of hkl rows even when no other column is given.
               for (std::size_t c = 0; c < 3; ++c) {
                   xtal::ReflectionColumn column;
                   column.label = index_labels[c];
                   column.kind = xtal::ReflectionColumnType::MillerIndex;
                   column.mtz_type = U'H';
                   column.values = xtal::ReflectionValues::integers32(std::move(indices[c]));
                   table->columns.push_back(std::move(column));
               }
               for (auto& [label, values] : given) {
                   // The message names the column and both lengths, for example: column "F" has 99
                   // values for 100 reflections. Nothing is padded or cut to fit.
                   if (values.values.size() != n) {
                       throw error::plain("KorvalinValueError", "column " + debug_quoted(label) + " has " +
                                                                    std::to_string(values.values.size()) +
                                                                    " values for " + std::to_string(n) +
                                                                    " reflections");
                   }
                   auto kind = xtal::column_type_from_str(values.type);
                   if (!kind) throw error::from_diagnostic(xtal::to_diagnostic(kind.error()));
                   xtal::ReflectionColumn column;
                   column.label = label;
                   column.kind = *kind;
                   // Moves the numbers out of the parsed entry, so a large column is not held
                   // twice. The length check above has to come first, as it reads the same values.
                   column.values = std::move(values.values);
                   table->columns.push_back(std::move(column));
               }
               // Done while the table is still private and modifiable; after it is wrapped it is
               // const. A space group that cannot be resolved therefore fails the constructor
               // rather than a later property.
               if (auto resolved = table->resolve_symmetry_operations(); !resolved) {
                   throw error::from_diagnostic(resolved.error());
               }
               // Runs last so that it sees the index columns, the given columns and the resolved
               // symmetry together.
               if (auto valid = table->validate(); !valid) throw reflection_failure(valid.error());
               // Reached only when every check has passed. self is uninitialised memory until this
               // placement new, so an earlier throw leaves no half-built object behind.
               new (self) PyReflectionTable{std::move(table)};
           },
           nb::arg("hkl"), nb::arg("columns"), nb::kw_only(), nb::arg("cell") = nb::none(),
           nb::arg("space_group_number") = nb::none(), nb::arg("space_group_name") = nb::none(), nb::arg("title") = "",
           nb::sig("def __init__(self, hkl: numpy.typing.NDArray[numpy.int32], columns: dict[str, "
                   "tuple[str, typing.Sequence[float] | numpy.typing.NDArray[typing.Any]]], *, cell: "
                   "korvalin.crystal.UnitCell | None = None, space_group_number: int | None = None, space_group_name: "
                   "str | None = None, title: str = \"\") -> None"))
        .def("__len__", [](const PyReflectionTable& t) { return row_count(*t.table); })
        .def("__repr__",
             [](const PyReflectionTable& t) {
                 return "ReflectionTable(reflections=" + std::to_string(row_count(*t.table)) +
                        ", columns=" + std::to_string(t.table->columns.size()) + ")";
             })
        .def_prop_ro(
            "row_count", [](const PyReflectionTable& t) { return row_count(*t.table); }, "The number of reflections.")
        .def_prop_ro(
            "labels",
            [](const PyReflectionTable& t) {
                std::vector<std::string> out;
                for (const auto& c : t.table->columns) out.push_back(c.label);
                return out;
            },
            "The column labels, in file order.")
        .def_prop_ro(
            "types",
            [](const PyReflectionTable& t) {
                // Sorted by label, so the dict comes in label order and not in column order. When
                // two columns share a label the later one's type is kept, whereas column returns
                // the first match.
                std::map<std::string, std::string_view> words;
                for (const auto& c : t.table->columns) words.insert_or_assign(c.label, xtal::column_type_name(c.kind));
                nb::dict out;
                for (const auto& [label, word] : words)
                    out[nb::str(label.data(), label.size())] = nb::str(word.data(), word.size());
                return out;
            },
            "Each column's type: `amplitude`, `intensity`, `standard_deviation`, `phase`, `flag`,\n"
            "`real`, `miller_index` or `text`.",
            nb::sig("def types(self, /) -> dict[str, str]"))
        .def_prop_ro(
            "title", [](const PyReflectionTable& t) { return t.table->title; }, "The title.")
        .def_prop_ro(
            "history", [](const PyReflectionTable& t) { return t.table->history; },
            "The history lines the file carries, in order.")
        .def_prop_ro(
            "space_group_number", [](const PyReflectionTable& t) { return t.table->space_group_number; },
            "The International Tables space-group number, when given.")
        .def_prop_ro(
            "space_group_name", [](const PyReflectionTable& t) { return t.table->space_group_name; },
            "The Hermann–Mauguin name, when given, as the file states it.\n\n"
            "The name alone may not fix the setting: files of rhombohedral groups write `R 3` or\n"
            "`R 32` for the rhombohedral axes as well as for the hexagonal ones. `space_group`\n"
            "gives the setting of the file's own operations.")
        .def_prop_ro(
            "space_group",
            [](const PyReflectionTable& t) -> nb::object {
                // Works from parsed operations in all cases; table_operations falls back to the
                // name or the number only when the table stores none. The result is computed anew
                // on each access.
                auto operations = table_operations(*t.table);
                if (!operations) throw error::from_diagnostic(operations.error());
                if (operations->empty()) return nb::none();
                // Distinguishes three outcomes: an error, which is raised; a catalogue setting,
                // whose complete symmetry set is returned; and a null pointer, which means that
                // the operations match no catalogue setting and are used directly below.
                auto setting = xtal::space_group::setting_of_operations(*operations);
                if (!setting) throw error::from_diagnostic(setting.error());
                if (*setting != nullptr) return nb::cast(PySpaceGroup{(*setting)->symmetry_set()});
                // A setting outside the catalogue: the file's operations, and
                // the number it states; no name the catalogue would read
                // otherwise.
                xtal::SymmetrySet set;
                // operations is moved from here and must not be read afterwards; the folding below
                // works on the copy now inside set.
                set.operations = std::move(*operations);
                xtal::space_group::fold_repeated(set.operations);
                // The stated number is used only on this path. For a catalogue setting the number
                // comes from the setting itself, even if the table states another.
                if (const auto n = t.table->space_group_number) {
                    set.international_number = xtal::space_group::group_of_number(*n);
                }
                return nb::cast(PySpaceGroup{std::move(set)});
            },
            "The space group of the table's symmetry operations, in their setting (a\n"
            "`SpaceGroup`), or `None` when the table has no operations, name or number.\n\n"
            "The operations decide, not the name: an MTZ file whose `SYMINF` says `R 3` over\n"
            "rhombohedral operations gives `R 3:R`, and CCP4's settings beyond the catalogue\n"
            "(`I 1 21 1`, `P 21212(a)`, `C 4 2 2`) have the number of their group. Operations of\n"
            "no setting give a `SpaceGroup` of those operations with the stated number (an old\n"
            "CCP4 number, 1000 k + N, as group N) and no symbols. Without operations, the name\n"
            "decides, else the number: also when the name names nothing.",
            nb::sig("def space_group(self, /) -> korvalin.crystal.SpaceGroup | None"))
        .def_prop_ro(
            "cell",
            [](const PyReflectionTable& t) -> nb::object {
                if (!t.table->cell) return nb::none();
                return unit_cell(*t.table->cell);
            },
            "The unit cell, when the file gave one.", nb::sig("def cell(self, /) -> korvalin.crystal.UnitCell | None"))
        .def_prop_ro(
            "miller_indices",
            [](const PyReflectionTable& t) {
                const xtal::ReflectionTable& table = *t.table;
                // Has to precede the loops, which index each of the three columns up to the length
                // of the first column in the table.
                if (auto valid = consistent(table); !valid) throw reflection_failure(valid.error());
                // Each index is looked up under two labels, such as index_h or H. The constructor
                // uses H, K and L. A null pointer means that neither label is present and is
                // refused in the loop.
                const xtal::ReflectionColumn* columns[3] = {table.column_any({"index_h", "H"}),
                                                            table.column_any({"index_k", "K"}),
                                                            table.column_any({"index_l", "L"})};
                const std::size_t n = row_count(table);
                // Filled column by column into row order: value i of index c goes to i * 3 + c, so
                // l of row 2 is element 2 * 3 + 2 = 8.
                std::vector<std::int32_t> out(n * 3);
                for (std::size_t c = 0; c < 3; ++c) {
                    if (columns[c] == nullptr)
                        throw reflection_failure(xtal::ReflectionError::Kind::InvalidMillerIndices);
                    const auto& values = columns[c]->values;
                    // A column stored as plain 32-bit integers, the form the constructor builds
                    // for the indices, needs no check per value. Other forms go through
                    // miller_value below.
                    if (const auto integers = values.int32_values()) {
                        for (std::size_t i = 0; i < n; ++i) out[i * 3 + c] = (*integers)[i];
                        continue;
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        auto index = miller_value(values, i);
                        // One value that is missing, fractional or out of range refuses the whole
                        // array; no placeholder index is put in its row.
                        if (!index) throw reflection_failure(xtal::ReflectionError::Kind::InvalidMillerIndices);
                        out[i * 3 + c] = *index;
                    }
                }
                return geometry::owned_array(std::move(out), {n, 3});
            },
            "The Miller indices, `(n, 3)`.",
            nb::sig("def miller_indices(self, /) -> numpy.typing.NDArray[numpy.int32]"))
        .def(
            "column",
            [](const PyReflectionTable& t, nb::handle label) {
                const std::string wanted = text_argument(label, "label");
                const xtal::ReflectionColumn* found = nullptr;
                for (const auto& c : t.table->columns) {
                    // labels_match decides what counts as equal, and the first matching column in
                    // table order wins.
                    if (xtal::labels_match(c.label, wanted)) {
                        found = &c;
                        break;
                    }
                }
                if (found == nullptr) throw error::plain("KorvalinKeyError", wanted);
                // Tested after the lookup, so an unknown label gives a KeyError and a known text
                // column a ValueError. Both messages use the label as the caller wrote it.
                if (found->kind == xtal::ReflectionColumnType::Text) {
                    throw error::plain("KorvalinValueError", "column " + debug_quoted(wanted) + " is text");
                }
                const auto& values = found->values;
                std::vector<double> out(values.size());
                // Columns held as plain doubles are copied in one loop without asking for the kind
                // of each value.
                if (const auto doubles = values.float64_values()) {
                    // Missing values are NaN already: the one NaN of every missing value.
                    const double nan = std::numeric_limits<double>::quiet_NaN();
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        const double v = (*doubles)[i];
                        // NaN has many bit patterns. Replacing any of them with the quiet NaN
                        // makes missing values identical to those of the per-value route below.
                        out[i] = std::isnan(v) ? nan : v;
                    }
                    const std::size_t n = out.size();
                    return geometry::owned_array(std::move(out), {n});
                }
                // Slower route for the other storage forms: integers are widened, floats taken as
                // they are, and whatever is neither, such as a missing value, becomes NaN.
                for (std::size_t i = 0; i < out.size(); ++i) {
                    switch (values.kind(i)) {
                        case xtal::ReflectionValues::Kind::Integer:
                            out[i] = static_cast<double>(values.integer(i));
                            break;
                        case xtal::ReflectionValues::Kind::Float: out[i] = values.real(i); break;
                        default: out[i] = std::numeric_limits<double>::quiet_NaN();
                    }
                }
                const std::size_t n = out.size();
                return geometry::owned_array(std::move(out), {n});
            },
            nb::arg("label"), nb::sig("def column(self, label: str) -> numpy.typing.NDArray[numpy.float64]"),
            "One column as floats, `nan` where the value was not recorded; the text columns have\n"
            "no numeric form and are refused.")
        .def(
            "to_mtz",
            [](const PyReflectionTable& t) {
                // The file is written straight into the bytes object returned:
                // it is made, under the interpreter lock, once its size is known.
                std::shared_ptr<const xtal::ReflectionTable> table = t.table;
                // Stays null until the writer asks for memory. As owner of the bytes object it
                // also releases it when writing fails after the allocation.
                nb::object out;
                std::optional<std::expected<bool, xtal::ReflectionError>> written;
                {
                    // The lock is released for the whole encoding; table holds its own reference,
                    // so the columns stay alive throughout.
                    nb::gil_scoped_release unlocked;
                    written.emplace(xtal::write_mtz_into(*table, [&](std::size_t size) -> std::span<std::uint8_t> {
                        // Creating a Python object needs the lock, so it is taken back for the
                        // allocation alone. It is dropped again on return, and the writer fills
                        // the bytes unlocked, which works because no other code has seen the
                        // object yet.
                        nb::gil_scoped_acquire locked;
                        PyObject* bytes = unset_bytes(size);
                        // An empty span tells the writer that there is no memory. The Python error
                        // set by unset_bytes stays pending and is raised after the block.
                        if (bytes == nullptr) return {};
                        out = nb::steal(bytes);
                        return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes)), size};
                    }));
                }
                // Two separate failures: a table that cannot be written carries a ReflectionError,
                // while a false result means that the allocation failed and the pending Python
                // error is to be raised. Both are looked at only once the lock is held again.
                if (!*written) throw reflection_failure(written->error());
                if (!**written) throw nb::python_error();
                // Passes on the single reference that out holds without changing the count; out is
                // empty afterwards.
                return nb::steal<nb::bytes>(out.release());
            },
            "The table as MTZ bytes.");
    attach(m, cls);

    m.def(
        "read_mtz",
        [](nb::handle source) {
            // Collected by the decoder while the interpreter lock is released and issued below,
            // after decoded_source has returned with the lock held. A file that fails to decode
            // raises its error, and its findings are not reported.
            std::vector<core::Diagnostic> findings;
            auto table = decoded_source(
                source, [&](std::span<const std::uint8_t> data) { return xtal::read_mtz(data, findings); },
                [](xtal::ReflectionTable table) {
                    // Runs with the lock held after a successful decode. Moving the table into the
                    // shared pointer avoids copying the columns and makes it const from here on.
                    return PyReflectionTable{std::make_shared<const xtal::ReflectionTable>(std::move(table))};
                });
            warn_findings(findings);
            return table;
        },
        nb::arg("source"),
        nb::sig("def read_mtz(source: str | os.PathLike[str] | bytes | bytearray) -> "
                "korvalin.crystal.ReflectionTable"),
        "Reads an MTZ file.\n\n"
        "Merged files only: an unmerged file, one with batch headers, is refused with\n"
        "ConversionError (E4105) \"unsupported reflection format feature: unmerged MTZ batch\n"
        "headers\". A file of more than 200 columns is refused with ParseError (E1201).\n\n"
        "SYMM records that repeat an operation are kept as read and counted once by\n"
        "`ReflectionTable.space_group`, with a `korvalin.errors.CrystalWarning` (W6005).");
}

}  // namespace korvalin::python::crystal
