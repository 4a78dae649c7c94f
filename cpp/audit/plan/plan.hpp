#pragma once
// A policy space (a baseline policy, the decisions to vary and their
// candidate values, forbidden pairs, a run limit) and its expansion into an
// ordered run plan: one policy per universe, with the coordinates of the
// candidate values it takes.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "audit/plan/plan_error.hpp"
#include "audit/plan/value.hpp"

namespace korvalin::audit {

// Two values that must not hold together in one run.
struct ForbiddenPair {
    PolicyValue when;
    PolicyValue then_not;
};

// The record of one varied decision in a plan.
struct Decision {
    std::string rationale;
    std::string evidence;
    PolicyField field = PolicyField::Assembly;
    UncertaintyClass uncertainty_class = UncertaintyClass::Interpretive;

    friend bool operator==(const Decision&, const Decision&) = default;
};

// The runs of a planned space. Run i is `policies[i]` with `coordinates[i]`:
// one index per dimension into that dimension's values. Coordinates ascend
// lexicographically, the last dimension varying fastest.
struct RunPlan {
    std::vector<PolicyField> fields;
    std::vector<AnalysisPolicy> policies;
    std::vector<std::vector<std::size_t>> coordinates;
    std::vector<Decision> decisions;
    std::size_t skipped = 0;  // combinations dropped as contradictory or forbidden
    bool balanced = true;     // no combination was dropped
};

// What an audit varies. Planning consumes the space.
struct PolicySpace {
    AnalysisPolicy baseline;
    std::vector<PolicyDimension> dimensions;
    std::vector<ForbiddenPair> forbidden;
    std::size_t max_runs = 0;

    // The number of runs of the full expansion, from the value counts alone.
    // Fails on the first dimension without values or whose field was varied
    // before, then on a product above the machine word.
    std::expected<std::size_t, PlanError> cost() const;

    // Every combination is a run; the first contradictory or forbidden one
    // fails the call. Refuses a space larger than `max_runs` before building
    // any run.
    std::expected<RunPlan, PlanError> plan() &&;

    // Contradictory and forbidden combinations are dropped and counted in
    // `skipped`; the kept runs keep their coordinates. Fails when none is left.
    std::expected<RunPlan, PlanError> plan_constrained() &&;
};

}  // namespace korvalin::audit
