// Files named by path arguments of the submodules (MOL/SDF records, MTZ and
// map files, PAE JSON, motif documents), read as korvalin reads every input.
#pragma once

#include <string>

#include "core/io/input_buffer.hpp"

namespace korvalin::python::input_file {

// The whole content of the file at `path`, gzip and zstd decoded. A file that
// cannot be opened or read raises KorvalinIOError (E7101): the message is the
// path, ": " and the operating system's reason, the context holds "path" and
// "reason". Call with the interpreter lock held; it is released while a
// worker reads under the automatic budget (Ctrl-C stops it).
core::InputBuffer open(const std::string& path);

}  // namespace korvalin::python::input_file
