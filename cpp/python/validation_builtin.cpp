// korvalin.validation: the built-in reference scorings and ValidationReport.
//
// Each function reads its arguments, checks its options, selects its tables
// through one ReferenceSet over the process-wide table store and runs the
// scoring on the worker thread of python/execution.hpp. Back on the calling
// thread the result's columns become NumPy arrays without a copy, its counts
// a dict, and the identities of the tables it used a list of dicts.
#include "python/validation_builtin.hpp"

#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "chem/tables/table_identity.hpp"
#include "python/arguments.hpp"
#include "python/class_scope.hpp"
#include "python/crystal.hpp"
#include "python/error.hpp"
#include "python/geometry.hpp"

namespace nb = nanobind;

namespace korvalin::python::validation_builtin {
namespace {

// One scoring's result: the check word and three Python containers that the
// getters hand out as they are.
struct PyValidationReport {
    std::string check;
    nb::dict arrays;
    nb::dict summary;
    nb::list tables;
};

// The containers are Python objects a caller may fill with anything, the
// report itself included: the class takes part in cyclic collection.
int traverse(PyObject* self, visitproc visit, void* arg) {
    if (!nb::inst_ready(self)) return 0;
    const auto* r = nb::inst_ptr<PyValidationReport>(self);
    Py_VISIT(r->arrays.ptr());
    Py_VISIT(r->summary.ptr());
    Py_VISIT(r->tables.ptr());
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    auto* r = nb::inst_ptr<PyValidationReport>(self);
    r->arrays.reset();
    r->summary.reset();
    r->tables.reset();
    return 0;
}

PyType_Slot report_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear)},
    {0, nullptr},
};

// The container behind a getter; a cleared report (during collection) has none.
nb::object held(const nb::object& container) { return container.is_valid() ? container : nb::none(); }

nb::object item(const PyValidationReport& report, nb::handle name) {
    const std::string text = arguments::text(name, "name");
    if (report.arrays.is_valid()) {
        PyObject* found = PyDict_GetItemWithError(report.arrays.ptr(), name.ptr());
        if (found != nullptr) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    throw error::plain("KorvalinKeyError", "no array named `" + text + "`");
}

}  // namespace

nb::object report(std::string check, nb::dict arrays, nb::dict summary, nb::list tables) {
    return nb::cast(PyValidationReport{std::move(check), std::move(arrays), std::move(summary), std::move(tables)});
}

nb::object matrix(std::vector<float>&& column, std::size_t k) {
    const std::size_t rows = column.size() / k;
    return geometry::owned_array(std::move(column), {rows, k});
}

nb::list info_list(std::span<const chem::TableIdentity> identities) {
    nb::list out;
    for (const chem::TableIdentity& identity : identities) {
        nb::dict entry;
        entry["name"] = identity.name;
        entry["version"] = identity.version;
        entry["source"] = identity.source;
        entry["licence"] = identity.licence;
        out.append(entry);
    }
    return out;
}

nb::dict counts(std::span<const std::pair<const char*, std::uint64_t>> pairs) {
    nb::dict out;
    for (const auto& [name, count] : pairs) out[name] = count;
    return out;
}

void define_report(nb::module_& m) {
    nb::class_<PyValidationReport> cls(declared_scope("korvalin.validation"), "ValidationReport",
                                       "Results of one built-in check: per-residue arrays, counts and provenance.",
                                       nb::type_slots(report_slots));
    cls.def_prop_ro(
           "check", [](const PyValidationReport& r) { return nb::str(r.check.data(), r.check.size()); },
           "Which check produced this report.")
        .def_prop_ro(
            "arrays", [](const PyValidationReport& r) { return held(r.arrays); },
            "Per-residue (or per-term) numpy arrays by name, shared with the report.")
        .def_prop_ro(
            "summary", [](const PyValidationReport& r) { return held(r.summary); },
            "Counts and rates folded from the arrays.")
        .def_prop_ro(
            "tables", [](const PyValidationReport& r) { return held(r.tables); },
            "The tables or policy applied: name, version, source and licence.")
        .def("__getitem__", &item, nb::arg("name").none())
        .def("__repr__",
             [](const PyValidationReport& r) -> std::string { return "ValidationReport(check=" + crystal::debug_quoted(r.check) + ")"; });
    attach(m, cls);
}

}  // namespace korvalin::python::validation_builtin
