// Arrow C streams handed to Python as "arrow_array_stream" capsules (the
// Arrow PyCapsule interface of __arrow_c_stream__).
#pragma once

#include <expected>

#include <nanobind/nanobind.h>

#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"

namespace korvalin::python::interop {

// Moves the stream into a new capsule named "arrow_array_stream". The
// capsule's destructor releases the stream unless a consumer has taken it
// (and cleared its release callback), then frees the struct. An Arrow error
// raises InternalError with the error's display text; a failure to create
// the capsule raises the pending Python error. Needs the interpreter lock.
nanobind::object arrow_capsule(std::expected<ArrowArrayStream, korvalin::interop::arrow::ArrowError> stream);

}  // namespace korvalin::python::interop
