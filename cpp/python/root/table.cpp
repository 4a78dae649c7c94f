#include "python/root/table.hpp"

#include <cstring>
#include <memory>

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

const nb::object* find_column(const TableRecord& r, std::string_view name) {
    for (const auto& [column_name, array] : r.columns) {
        if (column_name == name) return &array;
    }
    return nullptr;
}

}  // namespace

template <class T>
nb::object readonly_array(std::span<const T> values) {
    auto* storage = new std::vector<T>(values.begin(), values.end());
    nb::capsule owner(storage, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
    std::size_t shape[1] = {storage->size()};
    // An empty vector has no data pointer, and NumPy would then make a new,
    // writeable array: point at a static slot instead.
    static const T empty_slot{};
    const T* data = storage->empty() ? &empty_slot : storage->data();
    nb::ndarray<nb::numpy, const T, nb::ndim<1>> array(data, 1, shape, owner);
    return array.cast();
}

template nb::object readonly_array<double>(std::span<const double>);
template nb::object readonly_array<float>(std::span<const float>);
template nb::object readonly_array<std::uint32_t>(std::span<const std::uint32_t>);
template nb::object readonly_array<std::uint8_t>(std::span<const std::uint8_t>);
template nb::object readonly_array<std::int32_t>(std::span<const std::int32_t>);
template nb::object readonly_array<std::int64_t>(std::span<const std::int64_t>);
template nb::object readonly_array<std::uint64_t>(std::span<const std::uint64_t>);

TableBuilder& TableBuilder::doubles(std::string name, std::span<const double> values) {
    return column(std::move(name), readonly_array(values));
}

TableBuilder& TableBuilder::singles(std::string name, std::span<const float> values) {
    return column(std::move(name), readonly_array(values));
}

TableBuilder& TableBuilder::indices(std::string name, std::span<const std::uint32_t> values) {
    return column(std::move(name), readonly_array(values));
}

TableBuilder& TableBuilder::column(std::string name, nb::object array) {
    record_.columns.emplace_back(std::move(name), std::move(array));
    return *this;
}

TableBuilder& TableBuilder::applied(std::string role, std::string identity) {
    record_.applied.emplace_back(std::move(role), std::move(identity));
    return *this;
}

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
                for (const auto& [role, identity] : t.record.applied) out[role.c_str()] = identity;
                return out;
            },
            nb::sig("def applied(self, /) -> dict[str, str]"),
            "The tables and policies the result was computed under, by role, each given as\n"
            "name, version, source and licence; empty when none was recorded.")
        .def(
            "to_dict",
            [](const PyTable& t) {
                nb::dict out;
                for (const auto& [name, array] : t.record.columns) out[name.c_str()] = array;
                return out;
            },
            nb::sig("def to_dict(self) -> dict[str, numpy.typing.NDArray[typing.Any]]"),
            "The columns as a dictionary of arrays.")
        .def(
            "__getitem__",
            [](const PyTable& t, std::string_view name) -> nb::object {
                if (const nb::object* array = find_column(t.record, name)) return *array;
                throw error::plain("KorvalinKeyError", std::string(name));
            },
            nb::arg("name"), nb::sig("def __getitem__(self, name: str) -> numpy.typing.NDArray[typing.Any]"))
        .def(
            "__contains__",
            [](const PyTable& t, std::string_view name) { return find_column(t.record, name) != nullptr; },
            nb::arg("name"))
        .def(
            "__arrow_c_stream__",
            [](const PyTable& t, nb::handle) { return interop::columns_capsule(t.record.columns); },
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
