#pragma once

#include <string>

namespace korvalin::core {

// The system's float text. Shortest digits that read back to the same value,
// in plain decimal notation without an exponent ("5", "0.1", "-0",
// "100000000000000000000"); "NaN", "inf" and "-inf" for the special values.
// Locale-independent.
std::string format_float(double value);
std::string format_float(float value);
void append_float(std::string& out, double value);
void append_float(std::string& out, float value);

// The debugging float text: like format_float, but an integral value keeps
// ".0" ("5.0"), and magnitudes below 1e-4 or from 1e16 up use an exponent
// ("1e-5", "1.5e16").
std::string format_float_debug(double value);
std::string format_float_debug(float value);

}  // namespace korvalin::core
