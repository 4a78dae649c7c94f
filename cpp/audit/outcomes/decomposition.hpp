#pragma once
// The decomposition of an audit's outcome variation: what each varied
// decision and each pair of decisions explains of the pairwise distances,
// with Shapley shares per decision and per uncertainty class.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audit/plan/plan.hpp"

namespace korvalin::audit {

// What one varied decision explains on its own.
struct Effect {
    PolicyField field = PolicyField::Assembly;
    double mean_change = 0.0;       // mean distance of run pairs differing in this field alone
    std::uint64_t comparisons = 0;  // the number of such pairs
    double share = 0.0;             // explained fraction of the total variation
};

// What a pair of decisions explains beyond their two effects.
struct Interaction {
    PolicyField first = PolicyField::Assembly;
    PolicyField second = PolicyField::Assembly;
    double share = 0.0;
};

struct Decomposition {
    std::vector<Effect> effects;            // one per varied field, in plan order
    std::vector<Interaction> interactions;  // one per pair of varied fields
    std::vector<std::pair<double, PolicyField>> shapley;
    std::vector<std::pair<double, UncertaintyClass>> by_class;
    double total_variation = 0.0;  // sum of squared pairwise distances / runs
    double mean_distance = 0.0;
    double max_distance = 0.0;
    double higher_order = 0.0;  // the part no effect or pair interaction explains
    bool balanced = false;
};

// The distances of an audit that are not tied to its run records: the report
// without the runs.
struct AuditFindings {
    // Every policy field a run read, each once, in order of first appearance.
    std::vector<PolicyField> read;
    // Ascending indices of the runs without an outcome.
    std::vector<std::size_t> indeterminate;
    // Absent when any run is indeterminate.
    std::optional<Decomposition> decomposition;
    // The distance of run 0 to every run, run 0 included; absent when any run
    // is indeterminate.
    std::optional<std::vector<double>> distances_to_first;
    // The metric's reported name.
    std::string metric;
};

// Decomposes the variation of the plan's runs from their pairwise distances,
// given in the order (0,1), (0,2), ..., (0,N-1), (1,2), ...
Decomposition decompose(const RunPlan& plan, std::span<const double> distances);

}  // namespace korvalin::audit
