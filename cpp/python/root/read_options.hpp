// The Python ReadOptions: one core ReadOptions value, shared by the read
// functions and the batch opener.
#pragma once

#include "core/io/read_options.hpp"

namespace korvalin::python {

struct PyReadOptions {
    core::ReadOptions options;
};

}  // namespace korvalin::python
