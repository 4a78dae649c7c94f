// The Arrow streams of a structure's atoms, residues, chains and bonds, as
// "arrow_array_stream" capsules.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::python::interop {

// Rows [first, first + length) of the atom, residue or chain table; a window
// outside the table raises InternalError.
nanobind::object atoms_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length);
nanobind::object residues_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length);
nanobind::object chains_capsule(const core::Structure& structure, std::uint64_t first, std::uint64_t length);

// A new BondTable object over the structure.
nanobind::object bond_table(core::Structure structure);

}  // namespace korvalin::python::interop

namespace korvalin::python {
// Private helpers of the Arrow export tests (added by bind_testing).
void bind_interop_testing(nanobind::module_& m);
}  // namespace korvalin::python
