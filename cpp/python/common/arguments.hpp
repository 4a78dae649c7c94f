// Argument conversions shared by the bindings that convert their own
// arguments: text paths (str or os.PathLike giving str; bytes paths are
// refused), texts, integers, reals, booleans, sequences, native objects and
// pathlib.Path results. A refused argument raises the conversion's exception
// (TypeError, OverflowError) with the note "while processing '<name>'".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

namespace korvalin::python::arguments {

// The str os.fspath gives for `value`; TypeError naming `name` for anything
// else (bytes paths included).
std::string text_path(nanobind::handle value, const char* name);

// Integers are ints or objects with __index__ (NumPy integer scalars and
// 0-dimensional integer arrays among them): every index, count and list of
// indices the module takes goes through the conversions below.

// The int of an integer (`value` itself for an int, else its __index__);
// none, with no Python error set, for anything else.
std::optional<nanobind::object> as_int(nanobind::handle value);
// Whether `value` is an integer in that sense.
bool is_integer(nanobind::handle value);

// An integer from 0 to 2**64 - 1: TypeError naming `name` for another type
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

// Non-negative integer indices, in order, repeats kept: a sequence (not a
// str) of integers, or a one-dimensional NumPy integer array of any width
// and byte order. A C-contiguous, aligned array of 8-byte integers in the
// machine's order (uint64, or int64 with no negative entry) is read in
// place, without a copy; anything else is converted into storage the list
// owns. A negative entry is an OverflowError; a str, a float or bool array
// or an array of more dimensions a TypeError, each naming `name`.
class IndexList {
public:
    IndexList();
    IndexList(IndexList&&) noexcept;
    IndexList& operator=(IndexList&&) noexcept;
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;
    ~IndexList();

    std::span<const std::uint64_t> view() const noexcept { return view_; }
    std::size_t size() const noexcept { return view_.size(); }
    bool empty() const noexcept { return view_.empty(); }
    std::vector<std::uint64_t> to_vector() const { return {view_.begin(), view_.end()}; }
    // Whether the indices are read in place from the caller's array.
    bool borrowed() const noexcept { return exported_ != nullptr; }

    static IndexList convert(nanobind::handle value, const char* name);

private:
    struct Exported;
    std::unique_ptr<Exported> exported_;
    std::vector<std::uint64_t> owned_;
    std::span<const std::uint64_t> view_;
};

// None gives nothing; otherwise IndexList::convert.
std::optional<IndexList> optional_indices(nanobind::handle value, const char* name);

}  // namespace korvalin::python::arguments
