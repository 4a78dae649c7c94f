// The contacts of a contact analysis as an Arrow table: one batch of
// copied values, streamed whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/contact_table.hpp"

namespace korvalin::interop::columnar {

// first, second (UInt32), distance (Float32), copied; every field "copy".
class ContactArrowTable {
public:
    explicit ContactArrowTable(std::shared_ptr<const ContactTable> contacts);

    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    std::size_t batch_count() const noexcept { return contacts_->empty() ? 0 : 1; }
    // Batch 0 of a table with contacts; otherwise "contact table batch index
    // is out of bounds".
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;
    ArrowArrayStream arrow_stream() const;

private:
    std::shared_ptr<const ContactTable> contacts_;
    arrow::SchemaRef schema_;
};

}  // namespace korvalin::interop::columnar
