/*
 * Turns build refusals and workflow failures into text, and into diagnostics that pair a numeric
 * code with that text. Each message() switches on the kind and reads only the fields that kind
 * uses, which the factory functions in the header fill in.
 */
#include "engine/workflow/workflow_error.hpp"

#include "core/contract/policy_fields.hpp"
#include "core/execution/memory.hpp"

namespace korvalin::engine::workflow {

namespace {

// Adapts an appending helper to return a string, so it can be used inside a concatenation. A name
// holding a double quote is shown with that quote escaped.
std::string quoted(std::string_view text) {
    std::string out;
    core::contract::append_debug_quoted(out, text);
    return out;
}

}  // namespace

std::string WorkflowBuildError::message() const {
    switch (kind) {
        case Kind::EmptyName: return "workflow names must not be empty";
        case Kind::DuplicateInput: return "duplicate workflow input: " + name;
        case Kind::DuplicateOutput: return "duplicate workflow output: " + name;
        // Leaves the switch for the final return, so every path returns a text. With no default
        // label, a compiler that warns about unhandled enumerators can point out a newly added
        // kind.
        case Kind::ForeignNode: break;
    }
    return "node belongs to another workflow";
}

core::Diagnostic WorkflowBuildError::to_diagnostic() const {
    return core::Diagnostic(core::Code::error(6101)).with_message(message());
}

std::string WorkflowError::message() const {
    switch (kind) {
        case Kind::NoOutputs: return "workflow has no outputs";
        case Kind::MissingDependency:
            return "node " + std::to_string(node) + " references missing dependency " + std::to_string(dependency);
        case Kind::DependencyType: return "node " + std::to_string(node) + " has an incompatible dependency type";
        case Kind::Cycle: return "workflow graph contains a cycle";
        // The name is appended as it stands here and for an unavailable result; the other kinds
        // that show a name pass it through quoted().
        case Kind::MissingInput: return "missing workflow input: " + name;
        case Kind::InputType: return "workflow input " + quoted(name) + " has the wrong type; expected " + detail;
        case Kind::Cancelled: return "workflow execution cancelled";
        // The second number is the context's whole limit: with a limit of 100 and 30 in use, an
        // estimate of 80 is refused with a text that gives 80 and 100.
        case Kind::MemoryEstimate:
            return "workflow needs an estimated " + std::to_string(estimated) + " bytes but the context permits " +
                   std::to_string(limit) + "; " + std::string(core::kMemoryBudgetRemedy);
        // The detail is not quoted, as it may be the complete message of another error that
        // execute() wrapped.
        case Kind::Operation: return "operation " + quoted(name) + " failed: " + detail;
        case Kind::TypeMismatch: return "internal workflow type mismatch; expected " + detail;
        case Kind::ResultType: return "workflow result " + quoted(name) + " has the wrong requested type";
        case Kind::ResultUnavailable: break;
    }
    return "workflow result is unavailable: " + name;
}

core::Code WorkflowError::code() const noexcept {
    switch (kind) {
        case Kind::Cancelled: return core::Code::error(1904);
        case Kind::MemoryEstimate: return core::Code::error(7001);
        // A new kind falls here and gets 6101 unless it is given a case of its own.
        default: return core::Code::error(6101);
    }
}

core::Diagnostic WorkflowError::to_diagnostic() const { return core::Diagnostic(code()).with_message(message()); }

}  // namespace korvalin::engine::workflow
