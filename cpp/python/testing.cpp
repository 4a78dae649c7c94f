// Private helpers for the test-suite: the operation catalogue and its check,
// a table maker and the array checks.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "python/array.hpp"
#include "python/catalog.hpp"
#include "python/registration.hpp"
#include "python/table.hpp"

namespace nb = nanobind;

namespace korvalin::python {

void bind_testing(nb::module_& m) {
    m.def("_catalogue", [] {
        nb::list rows;
        for (const catalog::Group& group : catalog::groups()) {
            for (const catalog::Operation& op : group.rows) {
                rows.append(nb::make_tuple(op.name, op.space, op.family, op.inputs, op.output, op.resources,
                                           op.code1, op.code2, op.registered, op.code4));
            }
        }
        return nb::tuple(rows);
    });
    m.def("_catalogue_not_built", [] {
        nb::list names;
        for (std::string_view entry : catalog::not_built()) names.append(nb::str(entry.data(), entry.size()));
        return nb::tuple(names);
    });
    m.def("_validate_registration", [](nb::handle root) { catalog::validate_registration(root); },
          nb::arg("root"));

    // kind: "f64", "f32" or "u32"; each column given as (name, kind, values).
    m.def("_table_for_tests", [](std::size_t rows, nb::list columns, nb::dict applied) {
        TableBuilder builder(rows);
        for (nb::handle item : columns) {
            auto name = nb::cast<std::string>(item[0]);
            auto kind = nb::cast<std::string>(item[1]);
            if (kind == "f64") builder.doubles(name, nb::cast<std::vector<double>>(item[2]));
            else if (kind == "f32") builder.singles(name, nb::cast<std::vector<float>>(item[2]));
            else builder.indices(name, nb::cast<std::vector<std::uint32_t>>(item[2]));
        }
        for (auto [role, identity] : applied) builder.applied(nb::cast<std::string>(role), nb::cast<std::string>(identity));
        return builder.finish();
    });
    // kind as above; ndim 1 or 2 (2 only for f32 and u32).
    m.def("_check_array", [](nb::handle value, const std::string& kind, int ndim) {
        if (kind == "f64") array::check<double, 1>(value);
        else if (kind == "f32") array::check<float, 2>(value);
        else if (ndim == 1) array::check<std::uint32_t, 1>(value);
        else array::Array<std::uint32_t, 2>::from(value);
    });
}

}  // namespace korvalin::python
