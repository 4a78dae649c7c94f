// QueryAliases: named query definitions resolved to closed queries.
#pragma once

#include <nanobind/nanobind.h>

#include "query/api/aliases.hpp"

namespace korvalin::python {

// The alias store of a QueryAliases argument; TypeError naming `name` for
// anything else.
const query::QueryAliases& aliases_argument(nanobind::handle value, const char* name);

}  // namespace korvalin::python
