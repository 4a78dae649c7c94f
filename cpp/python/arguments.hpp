// Argument conversions shared by the bindings that convert their own
// arguments: text paths (str or os.PathLike giving str; bytes paths are
// refused), texts, integers, reals, booleans, sequences, native objects and
// pathlib.Path results. A refused argument raises the conversion's exception
// (TypeError, OverflowError) with the note "while processing '<name>'".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Adds the note for `name` to the pending Python error and throws it.
[[noreturn]] void raise_with_note(const char* name);

// TypeError "argument '<name>' must be <expected>, not <type of value>", with
// the note for `name`.
[[noreturn]] void raise_type(nanobind::handle value, const char* expected, const char* name);

// The native object of class T behind `value`; TypeError otherwise.
template <class T>
T& instance(nanobind::handle value, const char* expected, const char* name) {
    if (!nanobind::isinstance<T>(value)) raise_type(value, expected, name);
    return nanobind::cast<T&>(value);
}

// An int from -2**31 to 2**31 - 1: TypeError naming `name` for another type,
// OverflowError outside the range.
std::int32_t signed32(nanobind::handle value, const char* name);
// An int from 0 to 2**32 - 1, as `unsigned64` otherwise.
std::uint32_t unsigned32(nanobind::handle value, const char* name);
// Any object float() accepts.
double real(nanobind::handle value, const char* name);
// Exactly True or False.
bool boolean(nanobind::handle value, const char* name);
// A str.
std::string text(nanobind::handle value, const char* name);
// The items of a sequence; a str is refused ("argument '<name>' must be a
// sequence, not str"), as is any object that is not a sequence.
std::vector<nanobind::object> sequence(nanobind::handle value, const char* name);

}  // namespace korvalin::python::arguments
