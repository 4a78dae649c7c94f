#pragma once
// Canonical mmCIF: one fixed rendering of a structure (fixed category order,
// item lists, number formats and missing-value markers), so that equal
// structures give byte-identical text. The structure is projected and checked
// first; nothing is written when it cannot be expressed.

#include <cstdint>
#include <expected>
#include <string>

#include "cif/write/options.hpp"
#include "core/io/output_sink.hpp"
#include "core/structure/structure.hpp"

namespace korvalin::cif::write {

// Writes the structure to a byte writer (an output sink, say). Output already
// handed over stays there when the write fails later.
std::expected<void, CifWriteToError> write_canonical_to(core::ByteWriter& out, const core::Structure& structure,
                                                        const CifWriteOptions& options);
// Appends the text to a string.
std::expected<void, CifWriteToError> write_canonical_to(std::string& out, const core::Structure& structure,
                                                        const CifWriteOptions& options);

// The float cell rule: the value as a 32-bit float in fixed notation with the
// fewest decimals from `min_decimals` up to 8 that reads back to the same
// float (9 when none does); "NaN", "inf" or "-inf" for the special values.
void append_canonical_float(std::string& out, float value, int min_decimals);

// A value in fixed notation with exactly `decimals` decimals.
void append_fixed(std::string& out, double value, int decimals);

}  // namespace korvalin::cif::write
