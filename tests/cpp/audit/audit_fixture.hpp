#pragma once
// Shared test pieces for the audit driver and certificate: a run record with
// a number as outcome, an absolute-error metric that counts its calls, and
// the altloc x precision plan.

#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audit/outcomes/outcomes.hpp"
#include "core/contract/provenance.hpp"

namespace korvalin::audit::testing {

using Record = Run<double>;
using core::contract::ParameterValue;

struct AbsoluteError {
    std::size_t* calls = nullptr;

    std::string_view name() const { return "absolute-error"; }
    double distance(double a, double b) const {
        if (calls != nullptr) ++*calls;
        return std::fabs(a - b);
    }
};

inline std::vector<PolicyField> both_fields() { return {PolicyField::Altloc, PolicyField::Precision}; }

// An empty space over the default policy with this run limit.
inline PolicySpace limited(std::size_t max_runs) {
    PolicySpace space;
    space.max_runs = max_runs;
    return space;
}

// altloc (first, keep-all) x precision (f32, f64): four runs.
inline RunPlan altloc_by_precision() {
    PolicySpace space = limited(16);
    space.dimensions.push_back(*PolicyDimension::named(PolicyField::Altloc, {"first", "keep-all"}));
    space.dimensions.push_back(*PolicyDimension::named(PolicyField::Precision, {"f32", "f64"}));
    space.dimensions[0].rationale = "alternate conformers are modelled";
    space.dimensions[0].evidence = "occupancies below 1";
    return *std::move(space).plan();
}

// The record of a run under `policy` that read `reads`, declares estimand
// "mean" and answers `outcome`.
inline Record answer(const AnalysisPolicy& policy, std::optional<double> outcome,
                     std::vector<PolicyField> reads = both_fields()) {
    Record r;
    r.provenance = core::Provenance(policy).with_parameter("estimand", ParameterValue::text("mean"));
    r.reads = std::move(reads);
    r.outcome = outcome;
    return r;
}

// A callable answering the given outcomes in run order.
struct Scripted {
    std::vector<std::optional<double>> outcomes;
    std::size_t calls = 0;

    std::expected<Record, std::string> operator()(const AnalysisPolicy& policy) {
        return answer(policy, outcomes.at(calls++));
    }
};

}  // namespace korvalin::audit::testing
