/*
 * Collects named columns in C++ and shows them to Python as one table whose NumPy arrays are made
 * on demand. A builder appends columns to a record and finish() moves that record into the Python
 * object. Reading a column, exporting to a dictionary or exporting to Arrow goes through
 * column_array, which turns held values into an array the first time and returns the same array
 * afterwards. The row count, the names and the membership test read the record alone, so they
 * create no array.
 */
#include "python/root/table.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/table_arrow.hpp"
#include "python/root/fillers.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// The Python object is a thin wrapper around the record. Methods that may create arrays take it by
// non-const reference, since a first read changes the record.
struct PyTable {
    TableRecord record;
};

std::string joined_names(const TableRecord& r) {
    std::string out;
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (i != 0) out += ", ";
        out += r.columns[i].first;
    }
    return out;
}

// The array of column `i`, made from its held values when first asked for.
const nb::object& column_array(TableRecord& r, std::size_t i);

// The position of the column named `name`, if there is one.
std::optional<std::size_t> find_column(const TableRecord& r, std::string_view name) {
    // A linear scan that stops at the first match, so with a repeated name the earliest column is
    // the one found.
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i].first == name) return i;
    }
    return std::nullopt;
}

// Every column's array made, for the callers that take them all.
const std::vector<std::pair<std::string, nb::object>>& all_arrays(TableRecord& r) {
    // The arrays are stored into r.columns as a side effect, which is why the same vector can be
    // returned without a copy.
    for (std::size_t i = 0; i < r.columns.size(); ++i) column_array(r, i);
    return r.columns;
}

}  // namespace

// Copies the values into a heap vector whose lifetime is tied to the array: the capsule is the
// array's owner and deletes the vector when the last reference to it goes.
template <class T>
nb::object readonly_array(std::span<const T> values) {
    auto* storage = new std::vector<T>(values.begin(), values.end());
    nb::capsule owner(storage, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
    std::size_t shape[1] = {storage->size()};
    // An empty vector has no data pointer, and NumPy would then make a new,
    // writeable array: point at a static slot instead.
    static const T empty_slot{};
    const T* data = storage->empty() ? &empty_slot : storage->data();
    // The const element type is what makes nanobind mark the NumPy array as read-only.
    nb::ndarray<nb::numpy, const T, nb::ndim<1>> array(data, 1, shape, owner);
    return array.cast();
}

// The template body is in this source file, so other files can link only against the element types
// instantiated here. A new element type needs its own line.
template nb::object readonly_array<double>(std::span<const double>);
template nb::object readonly_array<float>(std::span<const float>);
template nb::object readonly_array<std::uint32_t>(std::span<const std::uint32_t>);
template nb::object readonly_array<std::uint8_t>(std::span<const std::uint8_t>);
template nb::object readonly_array<std::int32_t>(std::span<const std::int32_t>);
template nb::object readonly_array<std::int64_t>(std::span<const std::int64_t>);
template nb::object readonly_array<std::uint64_t>(std::span<const std::uint64_t>);

namespace {

const nb::object& column_array(TableRecord& r, std::size_t i) {
    nb::object& array = r.columns[i].second;
    // The bounds check covers ready-made columns added after the last held one: column() does not
    // grow held, so it can be shorter than columns. Such an entry already has its array.
    if (!array.is_valid() && i < r.held.size()) {
        std::visit(
            [&](auto& values) {
                using Values = std::decay_t<decltype(values)>;
                if constexpr (!std::is_same_v<Values, std::monostate>) {
                    // The array is stored before the held values are dropped, so if making it
                    // throws, the values are still there for the next attempt. The swap with an
                    // empty vector then gives the memory back.
                    array = readonly_array(std::span<const typename Values::value_type>(values));
                    Values().swap(values);
                }
            },
            r.held[i]);
        r.held[i] = std::monostate{};
    }
    return array;
}

}  // namespace

namespace {

// Copies the values now and leaves the array object empty, which is the mark column_array looks
// for. The length is not compared with the record's row count; the caller passes columns of that
// length.
template <class T>
void hold(TableRecord& record, std::string name, std::span<const T> values) {
    // Brings held level with columns before both grow by one, so that equal positions describe the
    // same column. After one column() call and then doubles(), held goes from 0 to 1 empty entry,
    // and the new values land at position 1 in both.
    record.held.resize(record.columns.size());
    record.columns.emplace_back(std::move(name), nb::object());
    record.held.emplace_back(std::vector<T>(values.begin(), values.end()));
}

}  // namespace

TableBuilder& TableBuilder::doubles(std::string name, std::span<const double> values) {
    hold(record_, std::move(name), values);
    return *this;
}

TableBuilder& TableBuilder::singles(std::string name, std::span<const float> values) {
    hold(record_, std::move(name), values);
    return *this;
}

TableBuilder& TableBuilder::indices(std::string name, std::span<const std::uint32_t> values) {
    hold(record_, std::move(name), values);
    return *this;
}

// The array is stored as given, without a copy and without a change to its flags.
TableBuilder& TableBuilder::column(std::string name, nb::object array) {
    record_.columns.emplace_back(std::move(name), std::move(array));
    return *this;
}

TableBuilder& TableBuilder::applied(std::string role, std::string identity) {
    record_.applied.emplace_back(std::move(role), std::move(identity));
    return *this;
}

// The exchange also sets the row count back to 0, so the builder does not remember the number
// given to its constructor.
nb::object TableBuilder::finish() {
    return nb::cast(PyTable{std::exchange(record_, TableRecord{})}, nb::rv_policy::move);
}

void bind_table(nb::module_& m) {
    nb::class_<PyTable> cls(declared_scope("korvalin"), "Table", "Named columns of equal length, as read-only arrays.");
    cls.def("__len__", [](const PyTable& t) { return t.record.rows; })
        .def_prop_ro(
            "names",
            [](const PyTable& t) {
                nb::list out;
                for (const auto& column : t.record.columns) out.append(nb::str(column.first.c_str()));
                return out;
            },
            "The column names in order.", nb::sig("def names(self, /) -> list[str]"))
        .def_prop_ro(
            "applied",
            [](const PyTable& t) {
                nb::dict out;
                // A role recorded twice keeps the identity recorded last.
                for (const auto& [role, identity] : t.record.applied) out[role.c_str()] = identity;
                return out;
            },
            nb::sig("def applied(self, /) -> dict[str, str]"),
            "The tables and policies the result was computed under, by role, each given as\n"
            "name, version, source and licence; empty when none was recorded.")
        .def(
            "to_dict",
            [](PyTable& t) {
                nb::dict out;
                for (const auto& [name, array] : all_arrays(t.record)) out[name.c_str()] = array;
                return out;
            },
            nb::sig("def to_dict(self) -> dict[str, numpy.typing.NDArray[typing.Any]]"),
            "The columns as a dictionary of arrays.")
        .def(
            "__getitem__",
            [](PyTable& t, std::string_view name) -> nb::object {
                // Makes the array of this one column only; the others stay as held values. An
                // unknown name raises KorvalinKeyError with the name as its text.
                if (const auto i = find_column(t.record, name)) return column_array(t.record, *i);
                throw error::plain("KorvalinKeyError", std::string(name));
            },
            nb::arg("name"), nb::sig("def __getitem__(self, name: str) -> numpy.typing.NDArray[typing.Any]"))
        .def(
            "__contains__",
            [](const PyTable& t, std::string_view name) { return find_column(t.record, name).has_value(); },
            nb::arg("name"))
        .def(
            "__arrow_c_stream__", [](PyTable& t, nb::handle) { return interop::columns_capsule(all_arrays(t.record)); },
            nb::arg("_requested_schema") = nb::none(),
            nb::sig("def __arrow_c_stream__(self, _requested_schema: object | None = None) -> "
                    "typing_extensions.CapsuleType"),
            "The columns as an Arrow stream, copied once.")
        .def("__repr__", [](const PyTable& t) {
            return "Table(rows=" + std::to_string(t.record.rows) + ", columns=" + joined_names(t.record) + ")";
        });
    attach(m, cls);
}

}  // namespace korvalin::python
