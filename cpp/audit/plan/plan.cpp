/*
 * Turns a policy space into an ordered list of runs in three stages: expand checks the cost and
 * builds the full cross product, runnable judges each combination, and finish records the
 * dimensions next to the surviving runs. The two planning calls differ in what a rejected
 * combination does: plan ends with an error, while plan_constrained drops it and counts it.
 * Policies and coordinates are parallel vectors through all stages, so whatever adds, moves or
 * drops an entry in one has to do the same in the other.
 */
#include "audit/plan/plan.hpp"

#include <array>

namespace korvalin::audit {
namespace {

struct Expansion {
    std::vector<AnalysisPolicy> policies;
    std::vector<std::vector<std::size_t>> coordinates;
};

std::expected<Expansion, PlanError> expand(const PolicySpace& space) {
    auto cost = space.cost();
    if (!cost) return std::unexpected(cost.error());
    // The cost is at least one, because a dimension without values is refused, so a max_runs of
    // zero refuses every space.
    if (*cost > space.max_runs) {
        return std::unexpected(PlanError::too_many_runs(*cost, space.max_runs));
    }

    Expansion runs;
    // Seeds the product with the baseline and an empty coordinate list, so a space without
    // dimensions yields exactly one run. Each dimension then replaces the list with every earlier
    // run times every value: sizes 2 and 3 give (0,0), (0,1), (0,2), (1,0), (1,1), (1,2).
    runs.policies.push_back(space.baseline);
    runs.coordinates.emplace_back();
    for (const PolicyDimension& dimension : space.dimensions) {
        Expansion next;
        std::size_t count = runs.policies.size() * dimension.values.size();
        next.policies.reserve(count);
        next.coordinates.reserve(count);
        for (std::size_t r = 0; r < runs.policies.size(); ++r) {
            for (std::size_t v = 0; v < dimension.values.size(); ++v) {
                AnalysisPolicy& policy = next.policies.emplace_back(runs.policies[r]);
                dimension.values[v].apply_to(policy);
                std::vector<std::size_t>& coords = next.coordinates.emplace_back();
                coords.reserve(space.dimensions.size());
                coords = runs.coordinates[r];
                coords.push_back(v);
            }
        }
        runs = std::move(next);
    }
    return runs;
}

// A run is runnable when its policy is consistent and no forbidden pair
// holds in it.
bool runnable(const PolicySpace& space, const AnalysisPolicy& policy) {
    if (!policy.check_consistency()) return false;
    for (const ForbiddenPair& pair : space.forbidden) {
        if (pair.when.holds(policy) && pair.then_not.holds(policy)) return false;
    }
    return true;
}

RunPlan finish(const PolicySpace& space, Expansion kept, std::size_t skipped) {
    RunPlan plan;
    plan.fields.reserve(space.dimensions.size());
    plan.decisions.reserve(space.dimensions.size());
    std::size_t product = 1;
    for (const PolicyDimension& dimension : space.dimensions) {
        plan.fields.push_back(dimension.field);
        plan.decisions.push_back(
            Decision{dimension.rationale, dimension.evidence, dimension.field, uncertainty_class(dimension.field)});
        product *= dimension.values.size();  // bounded by the cost check
    }
    // Has to be computed before the moves below take the runs out of kept. Dimensions of 2 and 3
    // values with 5 runs kept compare 6 with 5, so the plan is unbalanced.
    plan.balanced = product == kept.policies.size();
    plan.policies = std::move(kept.policies);
    plan.coordinates = std::move(kept.coordinates);
    plan.skipped = skipped;
    return plan;
}

}  // namespace

std::expected<std::size_t, PlanError> PolicySpace::cost() const {
    std::array<bool, core::contract::kPolicyFieldCount> seen{};
    for (const PolicyDimension& dimension : dimensions) {
        if (dimension.values.empty()) {
            return std::unexpected(PlanError::empty_dimension(dimension.field));
        }
        auto index = static_cast<std::size_t>(dimension.field);
        if (seen[index]) return std::unexpected(PlanError::repeated_dimension(dimension.field));
        seen[index] = true;
    }
    // Multiplies only after every dimension has been validated, so an empty or repeated dimension
    // is reported even when the product would overflow too.
    std::size_t product = 1;
    for (const PolicyDimension& dimension : dimensions) {
        if (__builtin_mul_overflow(product, dimension.values.size(), &product)) {
            return std::unexpected(PlanError::cost_overflow());
        }
    }
    return product;
}

std::expected<RunPlan, PlanError> PolicySpace::plan() && {
    auto runs = expand(*this);
    if (!runs) return std::unexpected(runs.error());
    for (std::size_t i = 0; i < runs->policies.size(); ++i) {
        if (!runnable(*this, runs->policies[i])) {
            return std::unexpected(PlanError::contradictory_run(i));
        }
    }
    return finish(*this, std::move(*runs), 0);
}

std::expected<RunPlan, PlanError> PolicySpace::plan_constrained() && {
    auto runs = expand(*this);
    if (!runs) return std::unexpected(runs.error());
    std::size_t expanded = runs->policies.size();
    Expansion kept;
    for (std::size_t i = 0; i < expanded; ++i) {
        if (!runnable(*this, runs->policies[i])) continue;
        kept.policies.push_back(std::move(runs->policies[i]));
        kept.coordinates.push_back(std::move(runs->coordinates[i]));
    }
    if (kept.policies.empty()) return std::unexpected(PlanError::nothing_runnable());
    std::size_t skipped = expanded - kept.policies.size();
    return finish(*this, std::move(kept), skipped);
}

}  // namespace korvalin::audit
