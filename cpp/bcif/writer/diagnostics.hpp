#pragma once
// The findings of the BinaryCIF writer. Every failure of a write reaches its
// caller as exactly one of these (or as the finding of a metadata or
// connection encoder, unchanged). Failures met while the file is being
// written travel as MessagePack writer errors (messagepack::writer_error
// keeps a finding's one-line text) and end as one encoding diagnostic.

#include <cstdint>
#include <string_view>

#include "cif/write/options.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::bcif::writer {

// E7901 "BinaryCIF atom-column workspace exceeds the output policy" with
// "required" and "limit" in decimal.
core::Diagnostic memory_diagnostic(std::uint64_t required, std::uint64_t limit);

// E4105 "structure cannot be projected to canonical BinaryCIF: " and the
// reason, which is also the context item "reason".
core::Diagnostic projection_diagnostic(const cif::write::CifWriteError& error);
core::Diagnostic projection_diagnostic(std::string_view reason);

// E1401 whose message is the writer error's text; no context.
core::Diagnostic encoding_diagnostic(const core::IoError& error);

}  // namespace korvalin::bcif::writer
