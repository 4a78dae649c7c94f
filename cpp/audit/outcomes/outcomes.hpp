#pragma once
// The audit driver: runs one analysis in every universe of a run plan, checks
// that every run read each varied decision and answered the same question,
// measures the distance between every two outcomes and decomposes their
// variation over the varied decisions.
//
// Everything runs on the calling thread, one universe after another, in plan
// order; the driver starts no thread. The first failure ends the audit and
// drops the runs kept so far.

#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "audit/metric/metric.hpp"
#include "audit/outcomes/decomposition.hpp"
#include "audit/plan/plan.hpp"
#include "core/contract/provenance.hpp"
#include "core/util/assert.hpp"

namespace korvalin::audit {

// One universe's outcome as the per-universe callable reports it.
template <typename Outcome>
struct Run {
    // The analysis' provenance; its "estimand" parameter names the question
    // the analysis answered.
    std::optional<core::Provenance> provenance;
    // The policy fields the analysis reports it read (none recorded: empty).
    std::vector<PolicyField> reads;
    // The projected outcome; absent when the analysis is indeterminate.
    std::optional<Outcome> outcome;
};

// What the driver needs of a run record: `provenance`, `reads` and an
// optional `outcome`, as in Run. Records may carry more (the binding keeps a
// reference to the Python result beside them).
template <typename R>
concept RunRecord = requires(const R& r) {
    requires std::same_as<std::remove_cvref_t<decltype(r.provenance)>, std::optional<core::Provenance>>;
    { r.reads } -> std::convertible_to<std::span<const PolicyField>>;
    { r.outcome.has_value() } -> std::convertible_to<bool>;
    *r.outcome;
};

template <typename R>
using OutcomeOf = std::remove_cvref_t<decltype(*std::declval<const R&>().outcome)>;

// One kept universe: its policy and its run record.
template <typename R>
struct AuditRun {
    AnalysisPolicy policy;
    R run;
};

// The driver's result: the runs in plan order and what was measured of them.
template <typename R>
struct AuditReport : AuditFindings {
    std::vector<AuditRun<R>> runs;
};

// Run `run` declares another estimand than run 0.
struct EstimandMismatch {
    std::size_t run = 0;

    // "run 2 declares a different estimand; compare answers to the same question".
    std::string message() const;

    friend bool operator==(const EstimandMismatch&, const EstimandMismatch&) = default;
};

// The driver's error: a plan error (a varied decision never read), the
// per-universe callable's own error unchanged, or an estimand mismatch.
template <typename E>
struct AuditError {
    enum class Kind : std::uint8_t { Plan = 0, Analyse = 1, EstimandMismatch = 2 };

    std::variant<PlanError, E, EstimandMismatch> value;

    static AuditError plan(PlanError e) { return {decltype(value)(std::in_place_index<0>, e)}; }
    static AuditError analyse(E e) { return {decltype(value)(std::in_place_index<1>, std::move(e))}; }
    static AuditError estimand_mismatch(std::size_t run) {
        return {decltype(value)(std::in_place_index<2>, EstimandMismatch{run})};
    }

    Kind kind() const noexcept { return static_cast<Kind>(value.index()); }
    const PlanError& plan_error() const { return std::get<0>(value); }
    const E& analyse_error() const { return std::get<1>(value); }
    const EstimandMismatch& estimand_mismatch() const { return std::get<2>(value); }
};

namespace detail {

// The first varied field missing from `reads`, in plan order.
std::optional<PolicyField> first_unread(std::span<const PolicyField> varied, std::span<const PolicyField> reads);
// Appends the fields of `reads` that `read` does not hold yet.
void merge_reads(std::vector<PolicyField>& read, std::span<const PolicyField> reads);
// The provenance's "estimand" parameter when it is a text.
std::optional<std::string_view> estimand_of(const std::optional<core::Provenance>& provenance);

}  // namespace detail

// Runs `analyse` (policy -> std::expected<record, E>) once per universe of
// `plan` and compares the outcomes with `metric`. The metric is asked
// N(N-1)/2 times for the run pairs and N times for the distances to run 0;
// never when a run is indeterminate.
template <typename Callable, typename Metric>
auto audit_analyses(const RunPlan& plan, Callable&& analyse, const Metric& metric)
    -> std::expected<AuditReport<typename std::invoke_result_t<Callable&, const AnalysisPolicy&>::value_type>,
                     AuditError<typename std::invoke_result_t<Callable&, const AnalysisPolicy&>::error_type>> {
    using Result = std::invoke_result_t<Callable&, const AnalysisPolicy&>;
    using R = typename Result::value_type;
    using E = typename Result::error_type;
    static_assert(RunRecord<R>, "the callable must return a run record");
    static_assert(OutcomeMetric<Metric, OutcomeOf<R>>, "the metric must compare the records' outcomes");
    KORVALIN_ASSERT(plan.coordinates.size() == plan.policies.size(), "one coordinate list per run");

    AuditReport<R> report;
    report.runs.reserve(plan.policies.size());
    std::optional<std::string> first_estimand;
    for (std::size_t i = 0; i < plan.policies.size(); ++i) {
        Result result = std::invoke(analyse, plan.policies[i]);
        if (!result) return std::unexpected(AuditError<E>::analyse(std::move(result.error())));
        R& run = *result;
        if (auto field = detail::first_unread(plan.fields, run.reads)) {
            return std::unexpected(AuditError<E>::plan(PlanError::unread_field(*field)));
        }
        std::optional<std::string_view> estimand = detail::estimand_of(run.provenance);
        if (i == 0) {
            if (estimand) first_estimand.emplace(*estimand);
        } else if (estimand.has_value() != first_estimand.has_value() || (estimand && *estimand != *first_estimand)) {
            return std::unexpected(AuditError<E>::estimand_mismatch(i));
        }
        detail::merge_reads(report.read, run.reads);
        report.runs.push_back(AuditRun<R>{plan.policies[i], std::move(run)});
    }
    report.metric = std::string(metric.name());

    for (std::size_t i = 0; i < report.runs.size(); ++i) {
        if (!report.runs[i].run.outcome.has_value()) report.indeterminate.push_back(i);
    }
    if (!report.indeterminate.empty()) return report;

    std::size_t n = report.runs.size();
    auto outcome = [&report](std::size_t i) -> const OutcomeOf<R>& { return *report.runs[i].run.outcome; };
    std::vector<double> distances;
    distances.reserve(n * (n - (n > 0 ? 1 : 0)) / 2);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            distances.push_back(static_cast<double>(metric.distance(outcome(i), outcome(j))));
        }
    }
    report.decomposition = decompose(plan, distances);
    std::vector<double> to_first;
    to_first.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        to_first.push_back(static_cast<double>(metric.distance(outcome(0), outcome(j))));
    }
    report.distances_to_first = std::move(to_first);
    return report;
}

}  // namespace korvalin::audit
