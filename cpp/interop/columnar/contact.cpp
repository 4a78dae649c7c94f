/*
 * Presents a shared contact table as a three-column Arrow table. The constructor builds the schema
 * once, and batch() fills it with arrays listed in the same order as the fields.
 */
#include "interop/columnar/contact.hpp"

#include <optional>

#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {

ContactArrowTable::ContactArrowTable(std::shared_ptr<const ContactTable> contacts) : contacts_(std::move(contacts)) {
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        field("first", arrow::DataType::uint32(), false, std::nullopt, ExportCost::Copy),
        field("second", arrow::DataType::uint32(), false, std::nullopt, ExportCost::Copy),
        field("distance", arrow::DataType::float32(), false, std::nullopt, ExportCost::Copy),
    };
    schema_ = std::move(schema);
}

std::expected<arrow::RecordBatch, arrow::ArrowError> ContactArrowTable::batch(std::uint64_t k) const {
    // Contacts are never split, so 0 is the sole valid index, and an empty table has no valid
    // index at all.
    if (k != 0 || contacts_->empty()) {
        return std::unexpected(arrow::ArrowError::invalid_argument("contact table batch index is out of bounds"));
    }
    // The contact table is const and shared, so its vectors are passed without a move and the
    // arrays receive copies. Later calls find the table unchanged.
    return arrow::RecordBatch::make(schema_, {arrow::Array::adopt(arrow::DataType::uint32(), contacts_->first),
                                              arrow::Array::adopt(arrow::DataType::uint32(), contacts_->second),
                                              arrow::Array::adopt(arrow::DataType::float32(), contacts_->distance)});
}

ArrowArrayStream ContactArrowTable::arrow_stream() const { return table_stream(*this); }

}  // namespace korvalin::interop::columnar
