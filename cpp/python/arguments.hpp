// Argument conversions shared by the file-facing bindings: text paths (str or
// os.PathLike giving str; bytes paths are refused), unsigned 64-bit integers
// and pathlib.Path results. A refused argument raises with the note
// "while processing '<name>'".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

namespace korvalin::python::arguments {

// The str os.fspath gives for `value`; TypeError naming `name` for anything
// else (bytes paths included).
std::string text_path(nanobind::handle value, const char* name);

// An int from 0 to 2**64 - 1: TypeError naming `name` for another type
// (None included), OverflowError for a negative or too large value.
std::uint64_t unsigned64(nanobind::handle value, const char* name);

// None gives nothing; otherwise as `unsigned64`.
std::optional<std::uint64_t> optional_unsigned64(nanobind::handle value, const char* name);

// A new pathlib.Path of the text.
nanobind::object path_object(const std::string& text);

}  // namespace korvalin::python::arguments
