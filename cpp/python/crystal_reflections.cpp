// korvalin.crystal: reflection tables and MTZ files.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/array.hpp"
#include "python/class_scope.hpp"
#include "python/crystal.hpp"
#include "python/error.hpp"
#include "python/geometry.hpp"
#include "xtal/reflection/mtz.hpp"
#include "xtal/reflection/reflection_table.hpp"

namespace nb = nanobind;

namespace korvalin::python::crystal {

namespace {

// Builds reflection tables from Miller indices and a dict of named columns, gives their contents
// back as numpy arrays and Python values, and converts them to and from MTZ bytes. Both the
// constructor and read_mtz end in a shared pointer to a const table, so later reads see data that
// no longer changes. The constructor converts its arguments, stores H, K and L first and the given
// columns after them, then resolves symmetry and validates before the object exists. A table read
// from a file does not take that path, so miller_indices tests lengths and values itself.
struct PyReflectionTable {
    std::shared_ptr<const xtal::ReflectionTable> table;
};

// The exception is returned and not thrown, so the caller writes the throw and the end of that
// path stays visible there. Calling this without throwing the result reports nothing.
nb::python_error reflection_failure(const xtal::ReflectionError& e) {
    return error::from_diagnostic(xtal::to_diagnostic(e));
}

// For failures found by the code here and not by the library. The error is made from its kind
// alone, so it does not say which row or column was at fault.
nb::python_error reflection_failure(xtal::ReflectionError::Kind kind) {
    return reflection_failure(xtal::ReflectionError::of(kind));
}

// A column as Python gave it: the type word is not yet checked against the known types, and a nan
// among the values still stands for a missing one. The constructor settles both.
struct GivenColumn {
    std::string type;
    std::vector<double> values;
};

// The columns argument: label -> (type word, numbers), held by label.
std::map<std::string, GivenColumn> columns_argument(nb::handle columns) {
    return geometry::argument("columns", [&] {
        // Sets the Python error first and then throws, because nb::python_error picks up the error
        // that is pending. It does not return, so the code after each test can rely on the test
        // having passed.
        auto refuse = [](const char* what) {
            PyErr_Format(PyExc_TypeError, "'columns' %s", what);
            throw nb::python_error();
        };
        if (!PyDict_Check(columns.ptr())) refuse("must be a dict");
        std::map<std::string, GivenColumn> out;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t at = 0;
        // key and value are borrowed references that belong to the dict, so nothing is released
        // for them here. The dict must not gain or lose entries while the loop runs.
        while (PyDict_Next(columns.ptr(), &at, &key, &value)) {
            if (!PyUnicode_Check(key)) refuse("must have str labels");
            // An entry looks like `"F": ("amplitude", [10.5, 8.0])`. A list in place of the tuple
            // is refused, and the PyTuple_GET_ITEM reads below depend on that because they check
            // neither type nor size.
            if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
                refuse("must map each label to a (type, values) tuple");
            }
            PyObject* type = PyTuple_GET_ITEM(value, 0);
            PyObject* numbers = PyTuple_GET_ITEM(value, 1);
            if (!PyUnicode_Check(type)) refuse("must give each column type as a str");
            // str and bytes also count as sequences, so they are refused by name. Otherwise b"12"
            // would be read as the numbers 49 and 50.
            if (PyUnicode_Check(numbers) || PyBytes_Check(numbers) || !PySequence_Check(numbers)) {
                refuse("must give each column's values as a sequence of numbers");
            }
            GivenColumn column;
            column.type = nb::cast<std::string>(nb::handle(type));
            // Gives back the list or tuple itself, or a new list made from another sequence, as a
            // new reference in either case. steal hands that reference to items, which drops it
            // even when a value below throws. The size and item macros are valid only on this
            // result, not on numbers.
            nb::object items = nb::steal(PySequence_Fast(numbers, "column values must be a sequence"));
            if (!items.is_valid()) throw nb::python_error();
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
            column.values.reserve(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                const double v = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(items.ptr(), i));
                // -1.0 is both an ordinary value and the sign of a failed conversion, so only the
                // pending error tells them apart. A column that really holds -1.0 passes.
                if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
                column.values.push_back(v);
            }
            // The map sorts by label, so the columns enter the table in label order and not in the
            // order of the dict: SIGF and F given in that order are stored as F, SIGF.
            out.insert_or_assign(nb::cast<std::string>(nb::handle(key)), std::move(column));
        }
        return out;
    });
}

// Only the first column is looked at, so this is the number of reflections only when the columns
// agree in length. Code that indexes other columns by it has to call consistent first.
std::size_t row_count(const xtal::ReflectionTable& table) {
    return table.columns.empty() ? 0 : table.columns.front().values.size();
}

// At least one column and one row, every column of one length.
std::expected<void, xtal::ReflectionError> consistent(const xtal::ReflectionTable& table) {
    // n is 0 both when there are no columns and when the first one is empty, so a single test
    // refuses both. The loop then compares every column with the first.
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
    switch (values.kind(i)) {
        case xtal::ReflectionValues::Kind::Integer: {
            const std::int64_t v = values.integer(i);
            // Tested on the 64-bit value, since after the cast an index that is too large would
            // already have turned into another number.
            if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
            return static_cast<std::int32_t>(v);
        }
        case xtal::ReflectionValues::Kind::Float: {
            const double v = values.real(i);
            // nan needs the isfinite test because it compares false with both limits and would
            // slip through. The limits come before the cast below, as converting a double outside
            // the target's range is undefined.
            if (!std::isfinite(v) || v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
            const double whole = std::trunc(v);
            // The tolerance does not grow with the value. The next double above 1 still passes as
            // 1, but from 2 upwards doubles lie further apart than this, so only exact integers
            // pass. Truncation goes towards zero, so 2.9999999999999996 is compared with 2 and
            // refused, not taken as 3.
            if (std::fabs(v - whole) > 2.220446049250313e-16) return std::nullopt;
            return static_cast<std::int32_t>(whole);
        }
        default:
            // Missing and text values end here; the caller decides what an absent index means.
            return std::nullopt;
    }
}

}  // namespace

void bind_reflections(nb::module_& m) {
    nb::class_<PyReflectionTable> cls(declared_scope("korvalin.crystal"), "ReflectionTable",
                                      "Reflections: Miller indices and the named columns measured at them.");
    cls.def(
           "__init__",
           [](PyReflectionTable* self, nb::handle hkl, nb::handle columns, nb::handle cell,
              nb::handle space_group_number, nb::handle space_group_name, nb::handle title) {
               // The array is checked before the other arguments are looked at, so a wrong hkl is
               // reported ahead of any problem in the columns. Its rows are read further down.
               geometry::argument("hkl", [&] { array::check<std::int32_t, 2>(hkl); });
               std::map<std::string, GivenColumn> given = columns_argument(columns);
               auto table = std::make_shared<xtal::ReflectionTable>();
               // None leaves the field unset, and the cell property then returns None; the number
               // and the name below follow the same pattern.
               if (!cell.is_none()) {
                   const PyUnitCell& unit = cell_argument(cell);
                   table->cell = {unit.cell.a, unit.cell.b, unit.cell.c, unit.cell.alpha, unit.cell.beta,
                                  unit.cell.gamma};
               }
               if (!space_group_number.is_none()) {
                   // The bounds are those of the field's own type, so the cast loses nothing.
                   table->space_group_number = static_cast<std::int32_t>(
                       signed_argument(space_group_number, "space_group_number", INT32_MIN, INT32_MAX));
               }
               if (!space_group_name.is_none()) {
                   table->space_group_name = text_argument(space_group_name, "space_group_name");
               }
               table->title = text_argument(title, "title");
               std::vector<xtal::Hkl> rows = hkl_rows(hkl, "hkl must have three columns");
               const std::size_t n = rows.size();
               const char* index_labels[3] = {"H", "K", "L"};
               // The index columns go in first, so row_count, which reads the first column, gives
               // n even when no other column is passed. Their values are stored as integers, which
               // miller_value takes without the float tolerance.
               for (std::size_t c = 0; c < 3; ++c) {
                   xtal::ReflectionColumn column;
                   column.label = index_labels[c];
                   column.kind = xtal::ReflectionColumnType::MillerIndex;
                   column.mtz_type = U'H';
                   column.values.reserve(n);
                   for (const auto& row : rows) column.values.push_integer(row[c]);
                   table->columns.push_back(std::move(column));
               }
               for (auto& [label, values] : given) {
                   // Each given column has to match the rows of hkl, because values are paired
                   // with reflections by position alone.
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
                   column.values.reserve(n);
                   for (double v : values.values) {
                       // nan is stored as a missing value, and column turns it back into nan, so
                       // [1.5, nan] reads back the same. Whole numbers are stored as floats too,
                       // whatever type the column is given.
                       if (std::isnan(v)) column.values.push_missing();
                       else column.values.push_float(v);
                   }
                   table->columns.push_back(std::move(column));
               }
               // This takes no arguments and can work only from what the table holds, so the
               // space-group number and name have to be set before it. Validation follows, so that
               // it sees the finished table.
               if (auto resolved = table->resolve_symmetry_operations(); !resolved) {
                   throw error::from_diagnostic(resolved.error());
               }
               if (auto valid = table->validate(); !valid) throw reflection_failure(valid.error());
               // Constructed in place in the raw storage nanobind provides. From here on the table
               // is reached through a pointer to const; when an earlier step throws, the shared
               // pointer frees the half-filled table and no Python object is left behind.
               new (self) PyReflectionTable{std::move(table)};
           },
           nb::arg("hkl"), nb::arg("columns"), nb::kw_only(), nb::arg("cell") = nb::none(),
           nb::arg("space_group_number") = nb::none(), nb::arg("space_group_name") = nb::none(),
           nb::arg("title") = "")
        .def("__len__", [](const PyReflectionTable& t) { return row_count(*t.table); })
        .def("__repr__",
             [](const PyReflectionTable& t) {
                 // The column count includes H, K and L: five reflections with one given column
                 // show as `ReflectionTable(reflections=5, columns=4)`.
                 return "ReflectionTable(reflections=" + std::to_string(row_count(*t.table)) +
                        ", columns=" + std::to_string(t.table->columns.size()) + ")";
             })
        .def_prop_ro(
            "row_count", [](const PyReflectionTable& t) { return row_count(*t.table); },
            "The number of reflections.")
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
                // Collecting by label sorts the result and merges equal labels, the last one
                // winning. The dict can therefore be shorter than labels and in another order.
                std::map<std::string, std::string_view> words;
                for (const auto& c : t.table->columns) words.insert_or_assign(c.label, xtal::column_type_name(c.kind));
                nb::dict out;
                // The lengths are passed along because a string_view need not end in a null
                // character.
                for (const auto& [label, word] : words) out[nb::str(label.data(), label.size())] = nb::str(word.data(), word.size());
                return out;
            },
            "Each column's type: `amplitude`, `intensity`, `standard_deviation`, `phase`, `flag`,\n"
            "`real`, `miller_index` or `text`.")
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
            "The Hermann–Mauguin name, when given.")
        .def_prop_ro(
            "cell",
            [](const PyReflectionTable& t) -> nb::object {
                if (!t.table->cell) return nb::none();
                return unit_cell(*t.table->cell);
            },
            "The unit cell, when the file gave one.")
        .def_prop_ro(
            "miller_indices",
            [](const PyReflectionTable& t) {
                const xtal::ReflectionTable& table = *t.table;
                // The loops below index all three columns by the length of the first column in the
                // table. Without this test a shorter one would be read past its end.
                if (auto valid = consistent(table); !valid) throw reflection_failure(valid.error());
                // Each index may be stored under either of two labels. A column that is not found
                // leaves a null pointer, which the loop tests before use.
                const xtal::ReflectionColumn* columns[3] = {table.column_any({"index_h", "H"}),
                                                            table.column_any({"index_k", "K"}),
                                                            table.column_any({"index_l", "L"})};
                const std::size_t n = row_count(table);
                std::vector<std::int32_t> out(n * 3);
                for (std::size_t c = 0; c < 3; ++c) {
                    if (columns[c] == nullptr) throw reflection_failure(xtal::ReflectionError::Kind::InvalidMillerIndices);
                    const auto& values = columns[c]->values;
                    for (std::size_t i = 0; i < n; ++i) {
                        auto index = miller_value(values, i);
                        // One missing or fractional index refuses the whole array, since an
                        // integer array has no value that could mark the gap.
                        if (!index) throw reflection_failure(xtal::ReflectionError::Kind::InvalidMillerIndices);
                        // The array is laid out reflection by reflection but filled one index at a
                        // time: L of reflection 2 goes to 2 * 3 + 2 = 8.
                        out[i * 3 + c] = *index;
                    }
                }
                return geometry::owned_array(std::move(out), {n, 3});
            },
            "The Miller indices, `(n, 3)`.")
        .def(
            "column",
            [](const PyReflectionTable& t, nb::handle label) {
                const std::string wanted = text_argument(label, "label");
                const xtal::ReflectionColumn* found = nullptr;
                for (const auto& c : t.table->columns) {
                    // labels_match decides what counts as the same label, so the test need not be
                    // plain equality. When several columns match, the first one stored is
                    // returned.
                    if (xtal::labels_match(c.label, wanted)) {
                        found = &c;
                        break;
                    }
                }
                if (found == nullptr) throw error::plain("KorvalinKeyError", wanted);
                // Refused before the values are read, because text would otherwise fall into the
                // default case below and come back as a column of nan.
                if (found->kind == xtal::ReflectionColumnType::Text) {
                    throw error::plain("KorvalinValueError", "column " + debug_quoted(wanted) + " is text");
                }
                const auto& values = found->values;
                std::vector<double> out(values.size());
                for (std::size_t i = 0; i < out.size(); ++i) {
                    switch (values.kind(i)) {
                        case xtal::ReflectionValues::Kind::Integer:
                            // A double holds integers exactly up to 2**53 in size; larger ones are
                            // rounded.
                            out[i] = static_cast<double>(values.integer(i));
                            break;
                        case xtal::ReflectionValues::Kind::Float:
                            out[i] = values.real(i);
                            break;
                        default:
                            out[i] = std::numeric_limits<double>::quiet_NaN();
                    }
                }
                const std::size_t n = out.size();
                return geometry::owned_array(std::move(out), {n});
            },
            nb::arg("label"),
            "One column as floats, `nan` where the value was not recorded; the text columns have\n"
            "no numeric form and are refused.")
        .def(
            "to_mtz",
            [](const PyReflectionTable& t) {
                // The shared pointer is passed, not a bare reference, so the helper can hold the
                // table for as long as the encoding lasts.
                return encoded_bytes(t.table, [](const xtal::ReflectionTable& table) { return xtal::write_mtz(table); });
            },
            "The table as MTZ bytes.");
    attach(m, cls);

    m.def(
        "read_mtz",
        [](nb::handle source) {
            // The work is split in two: the first function turns raw bytes into a table and
            // touches no Python object, and the second wraps a table that was read successfully.
            return decoded_source(
                source, [](std::span<const std::uint8_t> data) { return xtal::read_mtz(data); },
                [](xtal::ReflectionTable table) {
                    // Moving the table in avoids copying its columns, and the pointer to const
                    // fixes its contents from here on, as the constructor does.
                    return PyReflectionTable{std::make_shared<const xtal::ReflectionTable>(std::move(table))};
                });
        },
        nb::arg("source"), "Reads an MTZ file.");
}

}  // namespace korvalin::python::crystal
