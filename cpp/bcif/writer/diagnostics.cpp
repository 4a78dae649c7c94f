#include "bcif/writer/diagnostics.hpp"

namespace korvalin::bcif::writer {

core::Diagnostic memory_diagnostic(std::uint64_t required, std::uint64_t limit) {
    return core::Diagnostic(core::Code::error(7901))
        .with_message("BinaryCIF atom-column workspace exceeds the output policy")
        .with_context("required", required)
        .with_context("limit", limit);
}

core::Diagnostic projection_diagnostic(const cif::write::CifWriteError& error) {
    return core::Diagnostic(core::Code::error(4105))
        .with_message("structure cannot be projected to canonical BinaryCIF")
        .with_context("reason", error.message());
}

core::Diagnostic encoding_diagnostic(const core::IoError& error) {
    return core::Diagnostic(core::Code::error(1401)).with_message(error.message());
}

}  // namespace korvalin::bcif::writer
