/*
 * Builds the writer's diagnostics, giving each kind of failure a fixed error code and copying the
 * variable details into the message or the context.
 */
#include "bcif/writer/diagnostics.hpp"

namespace korvalin::bcif::writer {

core::Diagnostic memory_diagnostic(std::uint64_t required, std::uint64_t limit) {
    return core::Diagnostic(core::Code::error(7901))
        .with_message("BinaryCIF atom-column workspace exceeds the output policy")
        .with_context("required", required)
        .with_context("limit", limit);
}

// Forwards the message text to the string overload, so both forms yield the same code, prefix and
// context.
core::Diagnostic projection_diagnostic(const cif::write::CifWriteError& error) {
    return projection_diagnostic(error.message());
}

core::Diagnostic projection_diagnostic(std::string_view reason) {
    std::string message = "structure cannot be projected to canonical BinaryCIF: ";
    message += reason;
    return core::Diagnostic(core::Code::error(4105)).with_message(message).with_context("reason", reason);
}

// Keeps just the text of the I/O error; its own kind is not carried over.
core::Diagnostic encoding_diagnostic(const core::IoError& error) {
    return core::Diagnostic(core::Code::error(1401)).with_message(error.message());
}

}  // namespace korvalin::bcif::writer
