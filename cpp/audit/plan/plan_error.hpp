#pragma once
// The error of planning a policy space, also raised by the audit driver when
// a varied decision is never read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::audit {

using core::contract::PolicyField;

struct PlanError {
    enum class Kind : std::uint8_t {
        EmptyDimension = 0,     // field
        RepeatedDimension = 1,  // field
        CostOverflow = 2,
        ContradictoryRun = 3,  // run
        UnreadField = 4,       // field
        NothingRunnable = 5,
        TooManyRuns = 6,  // runs, limit
    };

    Kind kind = Kind::CostOverflow;
    PolicyField field = PolicyField::Assembly;
    std::size_t run = 0;    // ContradictoryRun: the 0-based run number
    std::size_t runs = 0;   // TooManyRuns: the runs the space needs
    std::size_t limit = 0;  // TooManyRuns: the limit it exceeds

    static PlanError empty_dimension(PolicyField f) { return {Kind::EmptyDimension, f}; }
    static PlanError repeated_dimension(PolicyField f) { return {Kind::RepeatedDimension, f}; }
    static PlanError cost_overflow() { return {Kind::CostOverflow}; }
    static PlanError contradictory_run(std::size_t i) { return {Kind::ContradictoryRun, PolicyField::Assembly, i}; }
    static PlanError unread_field(PolicyField f) { return {Kind::UnreadField, f}; }
    static PlanError nothing_runnable() { return {Kind::NothingRunnable}; }
    static PlanError too_many_runs(std::size_t needed, std::size_t max_runs) {
        return {Kind::TooManyRuns, PolicyField::Assembly, 0, needed, max_runs};
    }

    // "altloc has no alternatives", "run 3 combines decisions that contradict
    // each other", "policy space needs 6 runs, exceeding limit 5", ...
    std::string message() const;

    // E5101 (empty or repeated dimension), E7001 (cost overflow, too many
    // runs), E6004 (contradictory run, nothing runnable) or E6103 (unread
    // field), with the message and nothing else.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const PlanError&, const PlanError&) = default;
};

}  // namespace korvalin::audit
