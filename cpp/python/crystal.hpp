// The Python UnitCell: six cell parameters and the transform built from them.
#pragma once

#include <nanobind/nanobind.h>

#include "core/structure/unit_cell.hpp"
#include "xtal/cell/cell_transform.hpp"

namespace korvalin::python::crystal {

struct PyUnitCell {
    core::UnitCell cell;
    xtal::CellTransform transform;
};

// A new UnitCell for `cell`; raises the transform's refusal (E5004).
nanobind::object unit_cell(const core::UnitCell& cell);

}  // namespace korvalin::python::crystal
