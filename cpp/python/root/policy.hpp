// AnalysisPolicy for Python, and the word helpers other classes share.
#pragma once

#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

#include "core/contract/policy.hpp"

namespace korvalin::python::policy {

// A word shown to Python: "-" becomes "_" before the first colon (in the
// whole word when it has none); the colon and what follows are kept.
std::string snake(std::string_view word);

// The core policy of a `policy=` argument: a copy of the object's policy, or
// the default policy for None. Throws TypeError naming `name` for anything
// else.
core::AnalysisPolicy from_argument(nanobind::handle policy, const char* name = "policy");

// A new Python AnalysisPolicy holding `value`.
nanobind::object wrap(core::AnalysisPolicy value);

}  // namespace korvalin::python::policy
