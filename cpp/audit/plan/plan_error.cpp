/*
 * Renders a PlanError as text and as a diagnostic, both by switching on kind and using just the
 * payload that kind carries. The diagnostic takes its text from message, so a change of wording
 * reaches both outputs. Neither switch has a default, so a new kind needs a case in each: without
 * one the text stays empty and the code stays at its initial 5101.
 */
#include "audit/plan/plan_error.hpp"

namespace korvalin::audit {

std::string PlanError::message() const {
    using core::contract::field_name;
    std::string out;
    switch (kind) {
        case Kind::EmptyDimension:
            out = field_name(field);
            out += " has no alternatives";
            break;
        case Kind::RepeatedDimension:
            out = field_name(field);
            out += " is varied twice";
            break;
        case Kind::CostOverflow: out = "policy-space cost overflowed usize"; break;
        case Kind::ContradictoryRun:
            // The number counts from zero, so "run 3" is the fourth combination of the expansion.
            out = "run " + std::to_string(run) + " combines decisions that contradict each other";
            break;
        case Kind::UnreadField:
            out = "the analysis never reads ";
            out += field_name(field);
            out += ", so varying it would report stability it has not earned";
            break;
        case Kind::NothingRunnable: out = "every combination is contradictory or forbidden"; break;
        case Kind::TooManyRuns:
            out = "policy space needs " + std::to_string(runs) + " runs, exceeding limit " + std::to_string(limit);
            break;
    }
    return out;
}

core::Diagnostic PlanError::to_diagnostic() const {
    std::uint16_t code = 5101;
    switch (kind) {
        case Kind::EmptyDimension:
        case Kind::RepeatedDimension: code = 5101; break;
        case Kind::CostOverflow:
        case Kind::TooManyRuns: code = 7001; break;
        case Kind::ContradictoryRun:
        case Kind::NothingRunnable: code = 6004; break;
        case Kind::UnreadField: code = 6103; break;
    }
    return core::Diagnostic(core::Code::error(code)).with_message(message());
}

}  // namespace korvalin::audit
