#pragma once
// Helpers shared by the BinaryCIF decoders: one row of a decoded column under
// its mask, and the diagnostic of a failed container read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "bcif/codec/decode.hpp"
#include "cif/document/value.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::container {

// The value of `row`: mask 1 inapplicable, 2 unknown, 0 (or no mask, or a
// row past the mask's end) the decoded value, a dictionary text shared, not
// copied. E1401 with ("mask value", value) for any other mask value; a row
// or string index out of range gives the length diagnostic (the row, the
// number of decoded values).
std::expected<cif::CifValue, core::Diagnostic> masked_value(const codec::Decoded& column,
                                                            std::optional<std::span<const std::int64_t>> mask,
                                                            std::uint64_t row);

// The diagnostic of a container read that failed with `text`: the text as
// message, E1402 when it holds "unknown variant", else E1401.
core::Diagnostic container_error(std::string_view text);

}  // namespace korvalin::bcif::container
