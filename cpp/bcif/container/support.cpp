/*
 * Decodes encoded columns into CIF values, merging each column's data with its optional mask.
 * decode_columns runs decode_column on the columns in order, with one shared string set and one
 * target category, and stops at the first failure. decode_column finishes both decodes and the
 * length checks before it touches the category, then appends row by row. masked_value applies the
 * same mask rules to a single row of a column that is already decoded.
 */
#include "bcif/container/support.hpp"

#include <string>
#include <vector>

namespace korvalin::bcif::container {

// Gives a view into the caller's characters, so it lives no longer than they do. "_atom_site"
// gives "atom_site", inner underscores stay, and an empty or all-underscore name gives an empty
// view.
std::string_view without_underscores(std::string_view name) noexcept {
    const std::size_t first = name.find_first_not_of('_');
    return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

namespace {

// The decoded mask of a column, checked to be rowCount integers.
std::expected<std::optional<std::vector<std::int64_t>>, core::Diagnostic> decode_mask(
    const ColumnRef& column, std::uint64_t rows, std::optional<std::uint64_t> bound) {
    // An absent mask is a success holding an empty optional, which the caller must tell apart from
    // an error.
    if (!column.mask) return std::nullopt;
    // The declared sizes are checked before decoding, so that a mask claiming more elements than
    // the bound is refused before it is expanded.
    if (bound) {
        if (auto bounded = codec::check_declared_sizes(column.mask->encoding, *bound); !bounded) {
            return std::unexpected(std::move(bounded.error()));
        }
    }
    auto decoded = codec::decode_stage(column.mask->data, column.mask->encoding);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto* values = std::get_if<std::vector<std::int64_t>>(&*decoded);
    if (values == nullptr) return std::unexpected(codec::type_error("a BinaryCIF mask is not an integer array"));
    // The exact length is what lets decode_column index the mask by row without a further check.
    if (values->size() != rows) return std::unexpected(codec::length_error(values->size(), rows));
    // The vector is moved out of the decoded variant, so the mask is not copied.
    return std::move(*values);
}

}  // namespace

// Appends `rows` values or fails. A failure before the append step leaves `category` as it was; a
// bad mask value or string index in row 5 leaves rows 0 to 4 in it, and decode_columns then drops
// the whole category.
std::expected<void, core::Diagnostic> decode_column(const ColumnRef& column, std::uint64_t rows,
                                                    std::optional<std::uint64_t> bound, codec::SharedStrings& shared,
                                                    cif::Category& category) {
    if (bound) {
        if (auto bounded = codec::check_declared_sizes(column.encoding, *bound); !bounded) {
            return std::unexpected(std::move(bounded.error()));
        }
    }
    // String indices are judged row by row below, so that a masked row may
    // hold any placeholder.
    auto decoded = codec::decode_stage(column.data, column.encoding, &shared, codec::strings::IndexCheck::Defer);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const std::uint64_t count = codec::decoded_size(*decoded);
    // With the count equal to `rows`, the row loops below can index the decoded vectors directly.
    if (count != rows) return std::unexpected(codec::length_error(count, rows));
    auto mask = decode_mask(column, rows, bound);
    if (!mask) return std::unexpected(std::move(mask.error()));
    // The view points into `mask`, which therefore has to stay alive until the append is done.
    std::optional<std::span<const std::int64_t>> mask_view;
    if (*mask) mask_view = std::span<const std::int64_t>(**mask);

    cif::Column& target = category.column_mut(column.name);
    // Reserves on top of the present size, since an earlier column of the same name may already
    // have put values here.
    target.values.reserve(target.values.size() + static_cast<std::size_t>(rows));
    target.quotes.reserve(target.quotes.size() + static_cast<std::size_t>(rows));
    // The rows of masked_value, with the value kind settled once per column.
    auto append = [&](auto&& value_of) -> std::expected<void, core::Diagnostic> {
        for (std::size_t row = 0; row < rows; ++row) {
            const std::int64_t m = mask_view ? (*mask_view)[row] : 0;
            if (m == 0) {
                auto value = value_of(row);
                if (!value) return std::unexpected(codec::length_error(row, rows));
                target.push(std::move(*value), cif::QuoteStyle::Bare);
            } else if (m == 1) {
                target.push(cif::CifValue::inapplicable(), cif::QuoteStyle::Bare);
            } else if (m == 2) {
                target.push(cif::CifValue::unknown(), cif::QuoteStyle::Bare);
            } else {
                return std::unexpected(core::Diagnostic(core::Code::error(1401)).with_context("mask value", m));
            }
        }
        return {};
    };
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&*decoded)) {
        return append([&](std::size_t row) { return std::optional(cif::CifValue::integer_value((*integers)[row])); });
    }
    if (const auto* floats = std::get_if<std::vector<double>>(&*decoded)) {
        return append([&](std::size_t row) { return std::optional(cif::CifValue::float_value((*floats)[row])); });
    }
    // Neither integers nor floats matched, so the string table is the alternative left; std::get
    // would throw on another one.
    const auto& table = std::get<codec::StringTable>(*decoded);
    const auto& dictionary = *table.dictionary;
    const auto& indices = *table.indices;
    return append([&](std::size_t row) -> std::optional<cif::CifValue> {
        // The index that names no string is refused only on an unmasked row.
        if (indices[row] >= dictionary.size()) return std::nullopt;
        return cif::CifValue::shared_text(dictionary[indices[row]]);
    });
}

std::expected<cif::CifValue, core::Diagnostic> masked_value(const codec::Decoded& column,
                                                            std::optional<std::span<const std::int64_t>> mask,
                                                            std::uint64_t row) {
    // The mask is consulted before the row is checked against the column, so a row masked 1 or 2
    // gives its marker even when the column holds no value there.
    if (mask && row < mask->size()) {
        const std::int64_t m = (*mask)[static_cast<std::size_t>(row)];
        if (m == 1) return cif::CifValue::inapplicable();
        if (m == 2) return cif::CifValue::unknown();
        if (m != 0) {
            return std::unexpected(core::Diagnostic(core::Code::error(1401)).with_context("mask value", m));
        }
    }
    const std::uint64_t size = codec::decoded_size(column);
    if (row >= size) return std::unexpected(codec::length_error(row, size));
    const auto at = static_cast<std::size_t>(row);
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&column)) {
        return cif::CifValue::integer_value((*integers)[at]);
    }
    if (const auto* floats = std::get_if<std::vector<double>>(&column)) {
        return cif::CifValue::float_value((*floats)[at]);
    }
    const auto& table = std::get<codec::StringTable>(column);
    const std::uint32_t index = (*table.indices)[at];
    if (index >= table.dictionary->size()) return std::unexpected(codec::length_error(row, size));
    return cif::CifValue::shared_text((*table.dictionary)[index]);
}

core::Diagnostic container_error(std::string_view text) {
    const int code = text.find("unknown variant") != std::string_view::npos ? 1402 : 1401;
    return core::Diagnostic(core::Code::error(code)).with_message(text);
}

}  // namespace korvalin::bcif::container

namespace korvalin::bcif::container {

std::expected<cif::Category, core::Diagnostic> decode_columns(std::string_view name, std::uint64_t rows,
                                                              std::span<const ColumnRef> columns,
                                                              std::optional<std::uint64_t> bound) {
    cif::Category category{std::string(without_underscores(name)), core::ByteSpan{}};
    // Lives across all columns of the category, so that columns decoded later can share texts with
    // earlier ones.
    codec::SharedStrings shared;
    for (const ColumnRef& column : columns) {
        if (auto converted = decode_column(column, rows, bound, shared, category); !converted) {
            return std::unexpected(std::move(converted.error()));
        }
    }
    return category;
}

}  // namespace korvalin::bcif::container
