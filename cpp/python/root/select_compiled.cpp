// The one routine that turns a compiled query into a Python Selection: the
// evaluation runs on a worker thread (Ctrl-C and ExecutionContext.cancel stop
// it), its findings become QueryWarning warnings, and a failed evaluation
// becomes QueryError, MemoryBudgetError or Cancelled.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/diagnostic/registry.hpp"
#include "core/structure/model_values.hpp"
#include "engine/structure/query.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/selection.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {

namespace selection {

void issue_warnings(std::span<const core::Diagnostic> findings, std::string_view source) {
    for (const core::Diagnostic& finding : findings) {
        const std::string message = query_messages::render(std::span(&finding, 1), source);
        char code[16];
        std::snprintf(code, sizeof code, "KORVALIN-%c%04u", finding.code.is_warning() ? 'W' : 'E',
                      static_cast<unsigned>(finding.code.number));
        nb::dict kwargs;
        kwargs["code"] = std::string(code);
        kwargs["remedy"] = error::remedy(finding);
        nb::object cls = error::errors_module().attr("QueryWarning");
        nb::object args = nb::make_tuple(nb::str(message.data(), message.size()));
        nb::object warning = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
        if (!warning.is_valid()) throw nb::python_error();
        nb::module_ warnings = nb::module_::import_("warnings");
        warnings.attr("warn")(warning, nb::arg("stacklevel") = error::caller_stack_level());
    }
}

namespace {

// The model a query is evaluated on: the one the policy names by position
// (its positions, occupancies and B-factors, and its number alone), or none
// when the policy says "first" or every model, which read the structure as a
// whole with every atom value from the first model. A position the structure
// lacks raises E6003.
std::optional<std::uint32_t> chosen_model(const core::Structure& resolved, const core::AnalysisPolicy& policy) {
    if (policy.model.kind != core::contract::ModelChoice::Kind::Index) return std::nullopt;
    const std::size_t count = resolved->coordinates.model_count();
    if (policy.model.index >= count) throw error::from_diagnostic(core::missing_model(policy.model.index, count));
    return policy.model.index;
}

}  // namespace

std::pair<core::AtomSelection, std::vector<core::Diagnostic>> evaluate_compiled_in(const core::Structure& resolved,
                                                                                   const query::Query& compiled,
                                                                                   const core::AnalysisPolicy& policy,
                                                                                   nb::handle context) {
    const std::optional<std::uint32_t> model = chosen_model(resolved, policy);
    const query::NamedGroups named;
    auto evaluation = execution::run(context, [&](core::ExecutionContext& ctx) {
        if (!model) return engine::structure::select_with_options(resolved, compiled, policy, named, ctx);
        auto alone = core::model_alone(resolved, *model);
        if (!alone) return std::expected<query::Evaluation, core::Findings>(std::unexpected(std::move(alone.error())));
        return engine::structure::select_with_options(*alone, compiled, policy, named, ctx);
    });
    if (!evaluation) throw query_failure(evaluation.error().diagnostics, compiled.text());
    return {std::move(evaluation->selection), std::move(evaluation->warnings)};
}

nb::object select_compiled_in(const PyStructure& structure, const query::Query& compiled,
                              const core::AnalysisPolicy& policy, nb::handle context) {
    const core::Structure resolved = PyStructure::require_resolved(structure);
    auto [atoms, warnings] = evaluate_compiled_in(resolved, compiled, policy, context);
    issue_warnings(warnings, compiled.text());
    return PySelection::from_native(structure.handle, std::move(atoms), resolved, resolved->coordinate_generation);
}

}  // namespace selection

}  // namespace korvalin::python
