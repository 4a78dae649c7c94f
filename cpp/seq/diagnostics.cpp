#include "seq/diagnostics.hpp"

#include "core/diagnostic/render.hpp"

namespace korvalin::seq {

core::Diagnostic to_diagnostic(const AlignError& error) {
    core::Diagnostic d = core::Diagnostic(core::Code::error(code(error))).with_message(message(error));
    if (error.kind == AlignError::Kind::TraceOverBudget) {
        d.with_context("allocation", "alignment trace matrix")
            .with_context("requested_bytes", error.requested)
            .with_context("available_bytes", error.available)
            .with_context(core::kRemedyLabel,
                          "raise the memory budget with ExecutionContext(memory_budget=...) or the "
                          "KORVALIN_MEMORY_BUDGET environment variable, or align shorter segments; a global "
                          "alignment needs no trace matrix");
    }
    return d;
}

core::Diagnostic to_diagnostic(const MsaError& error) {
    return core::Diagnostic(core::Code::error(code(error))).with_message(message(error));
}

core::Diagnostic to_diagnostic(const NewickError& error) {
    return core::Diagnostic(core::Code::error(2101)).with_message(message(error));
}

core::Diagnostic to_diagnostic(RerootError error) {
    return core::Diagnostic(core::Code::error(2101)).with_message(message(error));
}

}  // namespace korvalin::seq
