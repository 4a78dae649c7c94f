// The editor classes, opened from Structure.edit.
#pragma once

#include <nanobind/nanobind.h>

#include "core/structure/structure.hpp"

namespace korvalin::python::editing {

// A new StructureEditor staging edits on a clone of `base`'s payload.
nanobind::object open_structure_editor(const core::Structure& base);

}  // namespace korvalin::python::editing
