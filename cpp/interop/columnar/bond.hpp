// Pair tables as Arrow tables: the chemical bonds of a structure, in batches
// of 65,536 bonds, and the contacts of a contact analysis, in one batch.
// Both are streamed whole (no row window).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/contact_table.hpp"

namespace korvalin::interop::columnar {

// bond_index, atom_a, atom_b, order (the model's code + 1), provenance (code
// + 1), kind (Utf8View, null without a kind); every field "decode".
class BondTable {
public:
    explicit BondTable(core::Structure structure);

    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    std::size_t batch_count() const noexcept;
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;
    // The whole table; holds shares of the structure and the schema.
    ArrowArrayStream arrow_stream() const;

private:
    core::Structure structure_;
    arrow::SchemaRef schema_;
};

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
