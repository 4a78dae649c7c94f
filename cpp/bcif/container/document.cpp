#include "bcif/container/document.hpp"

#include "bcif/container/records.hpp"
#include "bcif/container/support.hpp"

#include <optional>

namespace korvalin::bcif::container {
namespace {

using codec::Decoded;

std::string_view without_underscores(std::string_view name) noexcept {
    const std::size_t first = name.find_first_not_of('_');
    return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

// The decoded mask of a column, checked to be rowCount integers.
std::expected<std::optional<std::vector<std::int64_t>>, core::Diagnostic> decode_mask(const EncodedColumn& column,
                                                                                       std::uint64_t rows) {
    if (!column.mask) return std::nullopt;
    if (auto bounded = codec::check_declared_sizes(column.mask->encoding, kConversionBound); !bounded) {
        return std::unexpected(std::move(bounded.error()));
    }
    auto decoded = codec::decode_stage(column.mask->data, column.mask->encoding);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto* values = std::get_if<std::vector<std::int64_t>>(&*decoded);
    if (values == nullptr) return std::unexpected(codec::type_error("a BinaryCIF mask is not an integer array"));
    if (values->size() != rows) return std::unexpected(codec::length_error(values->size(), rows));
    return std::move(*values);
}

std::expected<void, core::Diagnostic> convert_column(const EncodedColumn& column, std::uint64_t rows,
                                                     codec::SharedStrings& shared, cif::Category& category) {
    if (auto bounded = codec::check_declared_sizes(column.data.encoding, kConversionBound); !bounded) {
        return std::unexpected(std::move(bounded.error()));
    }
    // String indices are judged row by row below, so that a masked row may
    // hold any placeholder.
    auto decoded = codec::decode_stage(column.data.data, column.data.encoding, &shared, codec::strings::IndexCheck::Defer);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const std::uint64_t count = codec::decoded_size(*decoded);
    if (count != rows) return std::unexpected(codec::length_error(count, rows));
    auto mask = decode_mask(column, rows);
    if (!mask) return std::unexpected(std::move(mask.error()));
    std::optional<std::span<const std::int64_t>> mask_view;
    if (*mask) mask_view = std::span<const std::int64_t>(**mask);

    cif::Column& target = category.column_mut(column.name);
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
    const auto& table = std::get<codec::StringTable>(*decoded);
    const auto& dictionary = *table.dictionary;
    const auto& indices = *table.indices;
    return append([&](std::size_t row) -> std::optional<cif::CifValue> {
        // The index that names no string is refused only on an unmasked row.
        if (indices[row] >= dictionary.size()) return std::nullopt;
        return cif::CifValue::shared_text(dictionary[indices[row]]);
    });
}

}  // namespace

std::expected<BinaryDocument, core::Diagnostic> BinaryDocument::parse(std::span<const std::uint8_t> bytes,
                                                                      const core::Limits& limits) {
    if (bytes.size() > limits.max_decompressed_bytes) {
        return std::unexpected(core::Limits::exceeded("input bytes", static_cast<std::uint64_t>(bytes.size())));
    }
    messagepack::Reader reader(bytes);
    auto file = read_encoded_file(reader);
    if (!file) return std::unexpected(container_error(file.error()));
    for (const EncodedBlock& block : file->data_blocks) {
        for (const EncodedCategory& category : block.categories) {
            if (category.row_count > limits.max_rows_per_category) {
                return std::unexpected(core::Limits::exceeded("rows per category", category.row_count));
            }
            for (const EncodedColumn& column : category.columns) {
                if (auto checked = codec::check_declared_sizes(column.data.encoding, category.row_count); !checked) {
                    return std::unexpected(std::move(checked.error()));
                }
                if (column.mask) {
                    if (auto checked = codec::check_declared_sizes(column.mask->encoding, category.row_count);
                        !checked) {
                        return std::unexpected(std::move(checked.error()));
                    }
                }
            }
        }
    }
    return BinaryDocument(std::move(*file));
}

std::expected<cif::Document, core::Diagnostic> BinaryDocument::to_document() const {
    cif::Document document;
    document.blocks.reserve(file_.data_blocks.size());
    for (const EncodedBlock& encoded_block : file_.data_blocks) {
        cif::DataBlock block(encoded_block.header);
        for (const EncodedCategory& encoded : encoded_block.categories) {
            const std::string_view name = without_underscores(encoded.name);
            cif::Category category{std::string(name), core::ByteSpan{}};
            codec::SharedStrings shared;
            for (const EncodedColumn& column : encoded.columns) {
                if (auto converted = convert_column(column, encoded.row_count, shared, category); !converted) {
                    return std::unexpected(std::move(converted.error()));
                }
            }
            // A name met before in this block keeps its place and takes the
            // new columns.
            block.category_mut(name, core::ByteSpan{}) = std::move(category);
        }
        document.push(std::move(block));
    }
    return document;
}

std::expected<BinaryDocument, core::Diagnostic> read_document(const core::InputBuffer& input,
                                                              const core::Limits& limits) {
    return BinaryDocument::parse(input.as_bytes(), limits);
}

}  // namespace korvalin::bcif::container
