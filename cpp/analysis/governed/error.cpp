/*
 * Builds the failures of a governed run and turns them into text or a coded diagnostic. Each
 * factory tags a failure with its kind and fills just the fields that kind uses; message() and
 * to_diagnostic() later switch on the kind and read those same fields. A new kind therefore needs
 * a factory, a text and a code that agree on the fields.
 */
#include "analysis/governed/error.hpp"

namespace korvalin::analysis::governed {

namespace {

// Fields a factory leaves alone keep their defaults. The defaulted equality compares every field,
// so two failures of one kind match only when the unused ones are untouched too.
RunFailure of(GovernedErrorKind kind) {
    RunFailure failure;
    failure.kind = kind;
    return failure;
}

// A new diagnostic of `code` (severity from the registry) with `message`.
core::Diagnostic fixed(core::Code code, const std::string& message) {
    return core::Diagnostic(code).with_message(message);
}

}  // namespace

RunFailure RunFailure::trajectory_failure(traj::TrajectoryError error) {
    RunFailure failure = of(GovernedErrorKind::TrajectoryFailure);
    failure.trajectory = std::move(error);
    return failure;
}

RunFailure RunFailure::structure_diagnostics(std::vector<core::Diagnostic> diagnostics) {
    RunFailure failure = of(GovernedErrorKind::StructureDiagnostics);
    failure.diagnostics = std::move(diagnostics);
    return failure;
}

// intended and used stay 0 here, and the text for this kind does not print them.
RunFailure RunFailure::inputs_rejected(std::uint32_t missing, std::uint32_t ambiguous) {
    RunFailure failure = of(GovernedErrorKind::InputsRejected);
    failure.missing = missing;
    failure.ambiguous = ambiguous;
    return failure;
}

RunFailure RunFailure::coverage_overflow() { return of(GovernedErrorKind::CoverageOverflow); }
RunFailure RunFailure::single_structure_model() { return of(GovernedErrorKind::SingleStructureModel); }
RunFailure RunFailure::no_frame_value() { return of(GovernedErrorKind::NoFrameValue); }

// The field is held as a view, so pass static text such as the result of field_name(); a temporary
// string would dangle.
RunFailure RunFailure::unsupported_policy_value(std::string_view field) {
    RunFailure failure = of(GovernedErrorKind::UnsupportedPolicyValue);
    failure.field = field;
    return failure;
}

// Order matters: the first diagnostic is the one that message() quotes and to_diagnostic()
// returns. An empty list is accepted and gets a generic text.
RunFailure RunFailure::no_runnable_system(std::vector<core::Diagnostic> diagnostics) {
    RunFailure failure = of(GovernedErrorKind::NoRunnableSystem);
    failure.diagnostics = std::move(diagnostics);
    return failure;
}

// The name is copied because it comes from a descriptor, which may be gone by the time the failure
// is read.
RunFailure RunFailure::copies_not_defined(std::string_view analysis) {
    RunFailure failure = of(GovernedErrorKind::CopiesNotDefined);
    failure.analysis = std::string(analysis);
    return failure;
}

RunFailure RunFailure::forbidden_policy_value(std::string_view analysis, std::string_view field,
                                              std::string_view reason) {
    RunFailure failure = of(GovernedErrorKind::ForbiddenPolicyValue);
    failure.analysis = std::string(analysis);
    failure.field = field;
    failure.reason = reason;
    return failure;
}

// The counts are kept as given, with no check that they add up: 4 intended, 3 used, 1 missing and
// 1 ambiguous is reported unchanged.
RunFailure RunFailure::invalid_coverage(std::uint32_t intended, std::uint32_t used, std::uint32_t missing,
                                        std::uint32_t ambiguous) {
    RunFailure failure = of(GovernedErrorKind::InvalidCoverage);
    failure.intended = intended;
    failure.used = used;
    failure.missing = missing;
    failure.ambiguous = ambiguous;
    return failure;
}

std::string kernel_failure_message(std::string_view kernel_text) {
    std::string out = "analysis kernel failed: ";
    out += kernel_text;
    return out;
}

std::string RunFailure::message() const {
    using std::to_string;
    // There is no default label, so a compiler that checks enum switches can point out a kind left
    // without a text. The return after the switch covers a value outside the enumerators.
    switch (kind) {
        case GovernedErrorKind::TrajectoryFailure: return trajectory.message();
        case GovernedErrorKind::StructureDiagnostics:
            return "frame produced " + to_string(diagnostics.size()) + " structure diagnostics";
        // A RunFailure holds no kernel error, so this gives the bare prefix.
        // GovernedAnalysisError::message() handles a real kernel error itself and does not come
        // here.
        case GovernedErrorKind::KernelFailure: return kernel_failure_message({});
        case GovernedErrorKind::InputsRejected:
            return "analysis policy rejects " + to_string(missing) + " missing and " + to_string(ambiguous) +
                   " ambiguous inputs";
        case GovernedErrorKind::CoverageOverflow: return "analysis coverage exceeds u32 limits";
        case GovernedErrorKind::SingleStructureModel:
            return "single-structure analysis requires model First or Index; use trajectory analysis for All or "
                   "Ensemble";
        case GovernedErrorKind::NoFrameValue: return "single-frame analysis produced no frame value";
        case GovernedErrorKind::UnsupportedPolicyValue:
            return "unsupported analysis policy value for " + std::string(field);
        case GovernedErrorKind::NoRunnableSystem:
            // front() on an empty vector is undefined, so the empty case must return first.
            if (diagnostics.empty()) return "the policy describes no runnable system";
            return "the policy describes no runnable system: " + diagnostics.front().to_string();
        case GovernedErrorKind::CopiesNotDefined:
            return analysis + " pairs atoms across structures, which is not defined over copies of atoms";
        case GovernedErrorKind::ForbiddenPolicyValue:
            return analysis + " cannot run under this " + std::string(field) + ": " + std::string(reason);
        case GovernedErrorKind::InvalidCoverage:
            return "invalid coverage: intended " + to_string(intended) + ", used " + to_string(used) + ", missing " +
                   to_string(missing) + ", ambiguous " + to_string(ambiguous);
    }
    return "analysis coverage exceeds u32 limits";
}

core::Diagnostic RunFailure::to_diagnostic() const {
    switch (kind) {
        // Only the code is taken from the trajectory's diagnostic; anything else it carries is
        // left behind.
        case GovernedErrorKind::TrajectoryFailure: return fixed(trajectory.to_diagnostic().code, message());
        case GovernedErrorKind::StructureDiagnostics:
            // Later diagnostics are not passed on; a caller that wants them all must read the
            // diagnostics field.
            if (!diagnostics.empty()) return diagnostics.front();
            return fixed(core::Code::error(9001), message());
        case GovernedErrorKind::NoRunnableSystem:
            if (!diagnostics.empty()) return diagnostics.front();
            // Reached only with an empty list, so message() gives its short form without a quoted
            // diagnostic.
            return fixed(core::Code::error(6103), message());
        case GovernedErrorKind::InputsRejected: return fixed(core::Code::error(5103), message());
        case GovernedErrorKind::CoverageOverflow: return fixed(core::Code::error(1903), message());
        case GovernedErrorKind::KernelFailure:
        case GovernedErrorKind::NoFrameValue:
        case GovernedErrorKind::InvalidCoverage: return fixed(core::Code::error(9001), message());
        case GovernedErrorKind::SingleStructureModel:
        case GovernedErrorKind::UnsupportedPolicyValue:
        case GovernedErrorKind::CopiesNotDefined:
        // These four share one code with the empty NoRunnableSystem case, so telling them apart
        // takes the kind or the message.
        case GovernedErrorKind::ForbiddenPolicyValue: return fixed(core::Code::error(6103), message());
    }
    return fixed(core::Code::error(9001), message());
}

}  // namespace korvalin::analysis::governed
