// Private helpers for the test-suite: the operation catalogue and its check,
// a table maker and the array checks.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/diagnostic/diagnostic.hpp"
#include "python/array.hpp"
#include "python/error.hpp"
#include "python/execution.hpp"
#include "python/catalog.hpp"
#include "python/registration.hpp"
#include "python/table.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// (number, warning, message or None, (start, end) or None, [(label, value)], severity or None)
core::Diagnostic diagnostic_from(nb::handle spec) {
    auto number = nb::cast<std::uint16_t>(spec[0]);
    core::Diagnostic d(nb::cast<bool>(spec[1]) ? core::Code::warning(number) : core::Code::error(number));
    if (!spec[2].is_none()) d.with_message(nb::cast<std::string>(spec[2]));
    if (!spec[3].is_none()) {
        core::ByteSpan span;
        span.start.byte_offset = nb::cast<std::uint64_t>(spec[3][0]);
        span.end = nb::cast<std::uint64_t>(spec[3][1]);
        d.at(span);
    }
    for (nb::handle item : spec[4]) d.with_context(nb::cast<std::string>(item[0]), nb::cast<std::string>(item[1]));
    if (!spec[5].is_none()) d.with_severity(static_cast<core::Severity>(nb::cast<int>(spec[5])));
    return d;
}

std::vector<core::Diagnostic> diagnostics_from(nb::handle specs) {
    std::vector<core::Diagnostic> out;
    for (nb::handle spec : specs) out.push_back(diagnostic_from(spec));
    return out;
}

}  // namespace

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
    // The exception bridge, driven by diagnostic specs (see diagnostic_from).
    m.def("_raise_diagnostic", [](nb::handle spec) { throw error::kernel(diagnostic_from(spec)); });
    m.def("_raise_findings", [](nb::handle specs, std::string message) {
        std::vector<core::Diagnostic> list = diagnostics_from(specs);
        throw error::from_findings(list, std::move(message));
    });
    m.def("_raise_plain", [](std::string class_name, std::string message) {
        throw error::plain(class_name, std::move(message));
    });
    m.def("_diagnostic_list", [](nb::handle specs) { return error::diagnostic_list(diagnostics_from(specs)); });
    m.def("_class_for_code", [](unsigned number) { return std::string(error::class_for_code(number)); });

    // A probe operation run through the worker-thread runner. kind:
    //   "sleep": returns after `ms` milliseconds (ignores cancellation);
    //   "watch": waits up to `ms` milliseconds for its token, raising
    //            Cancelled (E1904) when it is set;
    //   "throw": throws a C++ exception after `ms` milliseconds.
    // Returns whether the token was set when the operation ended.
    m.def(
        "_run_probe",
        [](const std::string& kind, int ms, nb::handle context) {
            enum class Outcome { finished, cancelled };
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            auto outcome = execution::run(context, [&](core::ExecutionContext& ctx) {
                if (kind == "watch") {
                    while (std::chrono::steady_clock::now() < until) {
                        if (ctx.is_cancelled()) return Outcome::cancelled;
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    return ctx.is_cancelled() ? Outcome::cancelled : Outcome::finished;
                }
                std::this_thread::sleep_until(until);
                if (kind == "throw") throw std::runtime_error("probe failure");
                return ctx.is_cancelled() ? Outcome::cancelled : Outcome::finished;
            });
            if (kind == "watch" && outcome == Outcome::cancelled) {
                throw error::kernel(core::Diagnostic(core::Code::error(1904)));
            }
            return outcome == Outcome::cancelled;
        },
        nb::arg("kind"), nb::arg("ms"), nb::arg("context") = nb::none());

    // kind as above; ndim 1 or 2 (2 only for f32 and u32).
    m.def("_check_array", [](nb::handle value, const std::string& kind, int ndim) {
        if (kind == "f64") array::check<double, 1>(value);
        else if (kind == "f32") array::check<float, 2>(value);
        else if (ndim == 1) array::check<std::uint32_t, 1>(value);
        else array::Array<std::uint32_t, 2>::from(value);
    });
}

}  // namespace korvalin::python
