#pragma once
// Decoding of one encoded payload through its encoding list into a typed
// column: 64-bit integers, 64-bit floats or a string table. The list is in
// the order the writer applied its steps, so it is undone from the last
// entry to the first.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "bcif/codec/encoding.hpp"
#include "bcif/codec/strings.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::codec {

// One encoded payload of the container: its encoding list and the bytes the
// last step produced.
struct EncodedData {
    std::vector<Encoding> encoding;
    std::vector<std::uint8_t> data;

    friend bool operator==(const EncodedData&, const EncodedData&) = default;
};

// A whole decoded column: integers of every width widened to 64 bits, floats
// of both widths to doubles, or a string table.
using Decoded = std::variant<std::vector<std::int64_t>, std::vector<double>, StringTable>;

// The number of values (for strings, of row indices).
std::size_t decoded_size(const Decoded& decoded) noexcept;

// E1403 with `message`: a step met a value form it cannot take, or
// parameters that do not fit together.
core::Diagnostic type_error(std::string_view message);
// E1401 without a message of its own and the context items "actual" and
// "declared", in decimal.
core::Diagnostic length_error(std::uint64_t actual, std::uint64_t declared);

// Decodes `bytes` (a view; never copied before the first step) through
// `encodings`. `shared`, when given, lets the string columns of one category
// share their texts; `check` says how string row indices that name no
// string are met (see strings::build).
std::expected<Decoded, core::Diagnostic> decode_stage(std::span<const std::uint8_t> bytes,
                                                      std::span<const Encoding> encodings,
                                                      SharedStrings* shared = nullptr,
                                                      strings::IndexCheck check = strings::IndexCheck::Refuse);

// Refuses (E1401 "declared element count exceeds the column bound" with
// "declared" and "bound") a RunLength or IntegerPacking step declaring more
// values than its input can have: `bound` for a step that no RunLength
// precedes, twice the values of the nearest RunLength before it otherwise
// (a value and a count per run), but never more than twice `bound`. A
// StringArray's index list is checked against the same bound and its offset
// list against bound + text length + 1.
std::expected<void, core::Diagnostic> check_declared_sizes(std::span<const Encoding> encodings, std::uint64_t bound);

}  // namespace korvalin::bcif::codec
