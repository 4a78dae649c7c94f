/*
 * Turns the bytes of a BinaryCIF container into an owned record tree, and that tree into a text
 * CIF document. The work is split in two: parse reads the records and checks sizes while the
 * column payloads stay encoded, and to_document later decodes them category by category. The first
 * failure ends either step, and no partial result is returned.
 */
#include "bcif/container/document.hpp"

#include "bcif/container/records.hpp"
#include "bcif/container/support.hpp"

#include <optional>

namespace korvalin::bcif::container {

std::expected<BinaryDocument, core::Diagnostic> BinaryDocument::parse(std::span<const std::uint8_t> bytes,
                                                                      const core::Limits& limits) {
    // Tested before the reader runs, so an oversized input is refused before any record is copied;
    // an input of exactly the limit passes.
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
                // A mask has its own encoding, so its declared sizes are checked separately,
                // against the same row count.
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
            const std::vector<ColumnRef> columns = column_refs(encoded.columns);
            // The limits given to parse are not kept in the object, so this fixed bound of
            // 268,435,456 elements applies instead.
            auto category = decode_columns(encoded.name, encoded.row_count, columns, kConversionBound);
            if (!category) return std::unexpected(std::move(category.error()));
            // Taken from the decoded category, not encoded.name, so "_atom_site" and "atom_site"
            // in one block meet in the same entry.
            const std::string name = category->name();
            // A name met before in this block keeps its place and takes the
            // new columns.
            block.category_mut(name, core::ByteSpan{}) = std::move(*category);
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
