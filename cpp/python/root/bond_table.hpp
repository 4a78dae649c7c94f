// BondTable: the chemical bonds of a structure as an Arrow table.
#pragma once

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::python {

// A new BondTable object over the structure.
nanobind::object bond_table(core::Structure structure);

}  // namespace korvalin::python
