#pragma once
// The sequence library's errors as diagnostics.

#include "seq/align/types.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::seq {

// Code E1903 or E5105 with the registry's default severity and the error's
// message; no context and no source position.
core::Diagnostic to_diagnostic(AlignError error);

}  // namespace korvalin::seq
