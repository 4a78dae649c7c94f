#include "seq/diagnostics.hpp"

namespace korvalin::seq {

core::Diagnostic to_diagnostic(AlignError error) {
    return core::Diagnostic(core::Code::error(code(error))).with_message(message(error));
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
