// The governed run of korvalin.analysis: one policy-governed kernel over the
// structure's chosen model (or every model), on a worker thread of its own,
// turned into a Python Analysis.
//
// The front end has converted its arguments and built the kernel; the run
// refuses a ragged ensemble before any thread starts, picks the one-model
// form ("first", "index:<n>") or the all-models form ("all", "ensemble"),
// and runs the worker body through the interruptible runner of
// python/execution.hpp. The body is the governed executor's single-structure
// or multi-model form (analysis/governed/execute.hpp); the runner raises the
// finished signal on every exit of the body, an unwinding one included. Back
// on the calling thread a run error becomes one diagnostic and the exception
// of its code; a success becomes an Analysis whose value is the converted
// kernel value, a list of them in model order, or nothing when the outcome
// is indeterminate.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include <nanobind/nanobind.h>

#include "analysis/governed/execute.hpp"
#include "core/contract/policy.hpp"
#include "spatial/model/types.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/root/structure.hpp"

namespace korvalin::python::governed {

// Whether the policy's model decision asks for every model.
inline bool all_models(const core::AnalysisPolicy& policy) noexcept {
    using Choice = core::contract::ModelChoice::Kind;
    return policy.model.kind == Choice::All || policy.model.kind == Choice::Ensemble;
}

// A double narrowed to the nearest 32-bit float; beyond the 32-bit range it
// becomes infinite rather than undefined.
inline float single(double value) noexcept {
    constexpr double k_overflow = 3.4028235677973366e38;  // halfway past the largest float
    if (std::isfinite(value) && std::fabs(value) >= k_overflow) {
        constexpr float k_infinity = std::numeric_limits<float>::infinity();
        return value > 0 ? k_infinity : -k_infinity;
    }
    return static_cast<float>(value);
}

// Does nothing after the body; the test probes pass their own step.
struct NoStep {
    void operator()(const core::ExecutionContext&) const noexcept {}
};

namespace detail {

// The worker body of one form on the runner's thread, then the Analysis of
// its outcome; `fill` makes the Python value of a determinate outcome.
// analyse(ctx, shared) hands the run's shared atom origin over to `shared`
// (or leaves it in the result), which the Analysis then holds as it is.
template <class Analyse, class After, class Fill>
nanobind::object run_form(nanobind::handle context, Analyse analyse, After& after, Fill fill,
                          const execution::Meanwhile& meanwhile) {
    analysis::governed::SharedOrigin shared;
    auto result = execution::run(
        context,
        [&](core::ExecutionContext& ctx) {
            auto out = analyse(ctx, &shared);
            after(ctx);
            return out;
        },
        meanwhile);
    if (!result) throw error::kernel(result.error());
    if (!shared && result->atom_origin) {
        shared = std::make_shared<const std::vector<std::uint32_t>>(std::move(*result->atom_origin));
    }
    result->atom_origin.reset();
    PyAnalysis record = PyAnalysis::create(*result, std::move(shared), std::nullopt);
    if (result->is_determinate()) record.with_value(fill(std::move(result->value).value()));
    return std::move(record).finish();
}

}  // namespace detail

// Runs `kernel` on `structure` under `policy` and returns the Python
// Analysis. `convert(value)` makes the Python object of one kernel value on
// the calling thread. `after(context)` runs on the worker once the body has
// returned (test probes only). `meanwhile` runs on the calling thread once
// the body has been handed over (execution::run_erased).
template <class K, class Convert, class After = NoStep>
nanobind::object run(const PyStructure& structure, const core::AnalysisPolicy& policy, const K& kernel,
                     nanobind::handle context, Convert&& convert, After&& after = {},
                     const execution::Meanwhile& meanwhile = {}) {
    namespace executor = analysis::governed;
    PyStructure::require_resolved(structure);  // E6003 for a ragged ensemble, before any thread
    const core::Structure handle = structure.handle;
    if (all_models(policy)) {
        return detail::run_form(
            context,
            [&](core::ExecutionContext& ctx, executor::SharedOrigin* shared) {
                return executor::analyse_models(handle, policy, kernel, ctx, shared);
            },
            after,
            [&](auto values) {
                nanobind::list list;
                for (auto& value : values) list.append(convert(std::move(value)));
                return nanobind::object(std::move(list));
            },
            meanwhile);
    }
    return detail::run_form(
        context,
        [&](core::ExecutionContext& ctx, executor::SharedOrigin* shared) {
            return executor::analyse_structure(handle, policy, kernel, ctx, shared);
        },
        after, [&](auto value) { return nanobind::object(convert(std::move(value))); }, meanwhile);
}

// The governed front ends' shared argument readers.
// A Structure argument; TypeError naming `name` otherwise.
const PyStructure& structure_argument(nanobind::handle value, const char* name = "structure");
// Any object float() accepts, narrowed to the nearest 32-bit float.
float distance_option(nanobind::handle value, const char* name);

// The shared tail: the backend word (when the function has one), the policy
// and the context, converted in that order; the word is parsed last, so an
// argument error of the policy wins over an unknown word (PolicyError 6104).
struct Tail {
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    core::AnalysisPolicy policy;
    nanobind::handle context;
};
Tail read_tail(std::optional<nanobind::handle> backend, nanobind::handle policy, nanobind::handle context);

}  // namespace korvalin::python::governed
