#pragma once
// Converters that turn a downloaded text into the rows of a stored table.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::engine::data {

// The "tsv" converter: every trimmed line that is neither blank nor a "#"
// comment, in order. Columns are not inspected.
std::vector<std::string> tab_rows(std::string_view text);

// The "stereo_chemical_props" converter: the bond and angle sections of the
// published parameter file
//
//   Bond      Residue  Mean   StdDev
//   C-N       ALA      1.329  0.014
//   -
//   Angle     Residue  Mean   StdDev
//   N-CA-C    ALA      111.0  2.7
//   -
//
// as tab-separated rows "bond|angle, residue, atoms, mean, sd" (the values as
// written). A section opened by any other first word is skipped up to the
// next "-" line or "Bond"/"Angle" line. Errors: "line {n}: expected `atoms
// residue mean sd`, found `{line}`", "line {n}: `{atoms}` is not {2|3} atom
// names joined by `-`", "line {n}: mean|sd `{word}` is not a number", "no
// bond or angle rows found".
std::expected<std::vector<std::string>, std::string> stereo_chemical_props(std::string_view text);

}  // namespace korvalin::engine::data
