// The Python PaeMatrix, for the code that makes matrices (the PAE import, the
// test helpers).
#pragma once

#include <nanobind/nanobind.h>

#include "modelcif/pae/pae_matrix.hpp"

namespace korvalin::python::modelcif_binding {

// A new Python PaeMatrix owning `matrix`.
nanobind::object wrap_matrix(modelcif::PaeMatrix matrix);

}  // namespace korvalin::python::modelcif_binding
