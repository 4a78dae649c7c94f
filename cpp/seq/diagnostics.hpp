#pragma once
// The sequence library's errors as diagnostics.

#include "seq/align/types.hpp"
#include "seq/msa/types.hpp"
#include "seq/tree/model.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::seq {

// Code E1903, E5105, E1904 or E7001 with the registry's default severity and
// the error's message; no source position. A trace over the budget names the
// allocation and its bytes as context.
core::Diagnostic to_diagnostic(const AlignError& error);
// E5101, E1903 or E7001 by variant, likewise.
core::Diagnostic to_diagnostic(const MsaError& error);
// E2101 (invalid tree data), likewise, with a remedy of their own (what to
// pass instead: the text the format it looks like needs, one tree a call).
core::Diagnostic to_diagnostic(const NewickError& error);
core::Diagnostic to_diagnostic(RerootError error);

}  // namespace korvalin::seq
