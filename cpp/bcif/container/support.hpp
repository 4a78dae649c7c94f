#pragma once
// Helpers shared by the BinaryCIF decoders: one row of a decoded column under
// its mask, and the diagnostic of a failed container read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bcif/codec/decode.hpp"
#include "cif/document/document.hpp"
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

// One column to decode: its item name, the encoding and bytes of its values
// and, when it has one, of its mask.
struct DataRef {
    std::span<const codec::Encoding> encoding;
    std::span<const std::uint8_t> data;
};
struct ColumnRef {
    std::string_view name;
    std::span<const codec::Encoding> encoding;
    std::span<const std::uint8_t> data;
    std::optional<DataRef> mask;
};

// The references of a container's columns (the owning container's or the
// direct reader's view: name, data and optional mask of encoding and bytes).
template <typename Columns>
std::vector<ColumnRef> column_refs(const Columns& columns) {
    std::vector<ColumnRef> refs;
    refs.reserve(columns.size());
    for (const auto& column : columns) {
        ColumnRef ref{column.name, column.data.encoding, column.data.data, std::nullopt};
        if (column.mask) ref.mask = DataRef{column.mask->encoding, column.mask->data};
        refs.push_back(ref);
    }
    return refs;
}

// A category's columns decoded into a CIF category named `name` without its
// leading underscores; the columns share one string set, masked rows read
// "." and "?", columns of one name are appended together. With `bound`,
// declared element counts are first checked against it. Fails with the
// first column's failure: a decoded length other than `rows`, a mask that
// is no integer array (E1403), a mask value other than 0, 1 and 2.
std::expected<cif::Category, core::Diagnostic> decode_columns(std::string_view name, std::uint64_t rows,
                                                              std::span<const ColumnRef> columns,
                                                              std::optional<std::uint64_t> bound = std::nullopt);

// One column decoded and appended to `category` (under its item name,
// after any values a column of that name already holds), its texts shared
// through `shared`; the checks and failures of `decode_columns`.
std::expected<void, core::Diagnostic> decode_column(const ColumnRef& column, std::uint64_t rows,
                                                    std::optional<std::uint64_t> bound, codec::SharedStrings& shared,
                                                    cif::Category& category);

// The name without its leading underscores.
std::string_view without_underscores(std::string_view name) noexcept;

// The diagnostic of a container read that failed with `text`: the text as
// message, E1402 when it holds "unknown variant", else E1401.
core::Diagnostic container_error(std::string_view text);

}  // namespace korvalin::bcif::container
