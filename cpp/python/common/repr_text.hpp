// Pieces of the printed forms (__repr__) of the Python classes: quoted text,
// numbers that read back, bracketed lists and shapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::python::repr_text {

// Text in double quotes, with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted(std::string_view text);
// quoted(text), or None.
std::string quoted_or_none(const std::optional<std::string>& text);
std::string quoted_or_none(const std::optional<std::string_view>& text);

// The shortest decimal that reads back to the same double ("2.5", "1e-07",
// "nan", "inf").
std::string number(double value);
// The same for a 32-bit value, shortest as a 32-bit float ("3.2", not
// "3.200000047683716").
std::string number(float value);
// A fixed number of digits after the point ("0.812").
std::string fixed(double value, int digits);
// The number, or None.
std::string number_or_none(const std::optional<double>& value);
std::string integer_or_none(const std::optional<std::int64_t>& value);

// "[1, 2, 3]"; past `limit` items the first `limit` are followed by ", ...".
std::string list(std::span<const std::uint64_t> values, std::size_t limit = 8);
// ["a", "b"], each item quoted; past `limit` items as above.
std::string quoted_list(std::span<const std::string> values, std::size_t limit = 8);
// "(2, 3)"; a single extent prints as "(4,)".
std::string shape(std::initializer_list<std::size_t> extents);

}  // namespace korvalin::python::repr_text
