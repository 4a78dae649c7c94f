/*
 * Wraps one shared contact table as a Python object whose columns are NumPy arrays reading the
 * table's own vectors. from_shared makes a small owner object holding one share of the table,
 * hangs the three views on it, and moves the result into a new Python instance. An array taken
 * from that instance therefore keeps the storage alive by itself. bind_contact_table must have run
 * first, because it registers both types and fills in the type handle from_shared allocates from.
 */
#include "python/root/contact_table.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include "interop/columnar/contact.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/arrow_stream.hpp"
#include "python/root/fillers.hpp"
#include "python/common/repr_text.hpp"

namespace nb = nanobind;

namespace korvalin::python::contact_table {
namespace {

using Table = korvalin::interop::ContactTable;

// The base object of the three views: one share of the table.
struct ContactTableOwner {
    std::shared_ptr<const Table> table;
};

// Holds its own share of the table, beside the owner's, because the Arrow export needs the whole
// table and not just the views.
struct PyContactTable {
    std::shared_ptr<const Table> table;
    nb::object first;
    nb::object second;
    nb::object distance;
    std::size_t rows = 0;
};

// Null until bind_contact_table sets it.
nb::handle owner_type;

// A read-only view of `column`: stride 4 bytes, or 0 for an empty table.
template <class T>
nb::object view(const std::vector<T>& column, std::size_t rows, nb::handle owner) {
    // An empty vector may return a null data(), so an empty view points at this slot instead;
    // being static, it outlives the arrays that refer to it.
    static const T empty_slot{};
    const T* data = rows == 0 ? &empty_slot : column.data();
    const std::size_t shape[1] = {rows};
    // nanobind counts strides in elements, not bytes: 1 here becomes 4 bytes for the uint32 and
    // float32 columns.
    const std::int64_t strides[1] = {rows == 0 ? 0 : 1};
    return nb::cast(nb::ndarray<nb::numpy, const T, nb::ndim<1>>(data, 1, shape, owner, strides));
}

}  // namespace

nb::object from_shared(std::shared_ptr<const Table> table) {
    // inst_alloc gives raw storage, the placement new builds the owner in it, and inst_mark_ready
    // then tells nanobind to run the destructor on release. Marking earlier would let a failed
    // construction destroy an object that never existed.
    nb::object owner = nb::inst_alloc(owner_type);
    new (nb::inst_ptr<ContactTableOwner>(owner)) ContactTableOwner{table};
    nb::inst_mark_ready(owner);
    const std::size_t rows = table->size();
    PyContactTable out{table, view(table->first, rows, owner), view(table->second, rows, owner),
                       view(table->distance, rows, owner), rows};
    return nb::cast(std::move(out), nb::rv_policy::move);
}

}  // namespace korvalin::python::contact_table

namespace korvalin::python {

void bind_contact_table(nb::module_& m) {
    using contact_table::ContactTableOwner;
    using contact_table::PyContactTable;
    // Returned only, as the base of the views: not an attribute of the module.
    nb::class_<ContactTableOwner> owner(declared_scope("korvalin"), "ContactTableOwner");
    contact_table::owner_type = owner;

    nb::class_<PyContactTable> cls(declared_scope("korvalin"), "ContactTable",
                                   "Atom pairs within a cutoff. Its columns are attributes, read-only arrays:\n"
                                   "`first` and `second` (atom indices) and `distance` (ångström), as in\n"
                                   "`table.first` (not `table[\"first\"]`, as of a `Table`). Also an Arrow table.");
    // The getters return the stored object, so repeated reads of `first` give the same array
    // rather than a new view.
    cls.def_prop_ro(
           "first", [](const PyContactTable& t) { return t.first; },
           nb::sig("def first(self, /) -> numpy.typing.NDArray[numpy.uint32]"), "The first atom of every contact.")
        .def_prop_ro(
            "second", [](const PyContactTable& t) { return t.second; },
            nb::sig("def second(self, /) -> numpy.typing.NDArray[numpy.uint32]"), "The second atom of every contact.")
        .def_prop_ro(
            "distance", [](const PyContactTable& t) { return t.distance; },
            nb::sig("def distance(self, /) -> numpy.typing.NDArray[numpy.float32]"),
            "The distance of every contact in angstroms.")
        .def("__len__", [](const PyContactTable& t) { return t.rows; })
        .def("__repr__",
             [](const PyContactTable& t) { return "ContactTable(contacts=" + std::to_string(t.rows) + ")"; })
        .def(
            "__arrow_c_stream__",
            [](const PyContactTable& t, nb::handle) {
                // Built anew from the shared table for each call; the requested schema is accepted
                // but ignored.
                const korvalin::interop::columnar::ContactArrowTable arrow(t.table);
                return interop::arrow_capsule(arrow.arrow_stream());
            },
            nb::arg("_requested_schema") = nb::none(),
            nb::sig("def __arrow_c_stream__(self, _requested_schema: object | None = None) -> "
                    "typing_extensions.CapsuleType"));
    attach(m, cls);
}

}  // namespace korvalin::python
