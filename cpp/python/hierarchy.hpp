// Read-only views of one atom, residue or chain of a structure and the
// indexable collections of them. Each view holds a share of the payload and a
// row (or a row range), and reads the payload every time it is asked.
#pragma once

#include <cstdint>
#include <memory>

#include <nanobind/nanobind.h>

#include "core/structure/structure_data.hpp"

namespace korvalin::python::hierarchy {

using Payload = std::shared_ptr<const core::StructureData>;

// New collection views over rows [first, first + length).
nanobind::object atoms(Payload payload, std::uint32_t first, std::uint64_t length);
nanobind::object residues(Payload payload, std::uint32_t first, std::uint64_t length);
nanobind::object chains(Payload payload, std::uint32_t first, std::uint64_t length);

}  // namespace korvalin::python::hierarchy
