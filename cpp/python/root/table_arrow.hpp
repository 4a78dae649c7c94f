// The Arrow export of a Python Table: its NumPy columns copied into typed
// columns, gathered in a column table and streamed as a capsule.
#pragma once

#include <span>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "interop/columnar/columns.hpp"

namespace korvalin::python::interop {

// Copies each (name, array) pair, in order, into a typed column. An array
// matches when it is a one-dimensional numpy.ndarray whose dtype is
// equivalent to uint8, uint32, int32, int64, float32 or float64 (any
// strides). The first column that matches none raises KorvalinTypeError.
korvalin::interop::columnar::NamedColumns columns_stream(
    std::span<const std::pair<std::string, nanobind::object>> columns);

// The "arrow_array_stream" capsule of the columns, copied once. Repeated
// names or unequal lengths raise the exception of code 5102.
nanobind::object columns_capsule(std::span<const std::pair<std::string, nanobind::object>> columns);

}  // namespace korvalin::python::interop
