// The chemical bonds of a structure as an Arrow table, in batches of 65,536
// bonds, streamed whole (no row window).
#pragma once

#include <cstddef>
#include <expected>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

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

}  // namespace korvalin::interop::columnar
