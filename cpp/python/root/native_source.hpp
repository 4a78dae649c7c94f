// The structure-source capsule "korvalin.StructureSource.v2" that
// Structure._korvalin_source_v2 returns to other native extensions.
#pragma once

#include <cstdint>
#include <utility>

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::python::native_source {

// A new capsule over the structure as it is now.
nanobind::object capsule_of(const core::Structure& structure);

// How often the capsule compiled a query text and evaluated a query; raises
// when `capsule` is not a structure-source capsule.
std::pair<std::uint64_t, std::uint64_t> counters(nanobind::handle capsule);

}  // namespace korvalin::python::native_source
