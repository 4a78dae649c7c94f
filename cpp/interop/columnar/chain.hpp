// The chains of a structure as an Arrow table: one row per chain in the
// structure's own row order, built from the topology columns when a batch is
// asked for, in batches of 65,536 rows.
#pragma once

#include <cstddef>
#include <expected>
#include <utility>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/c_abi.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"

namespace korvalin::interop::columnar {

// chain_index, label_asym_id (raw SymbolId), entity_index, first_residue,
// residue_count; every field "decode", no schema metadata.
class ChainTable {
public:
    explicit ChainTable(core::Structure structure);

    const arrow::SchemaRef& schema() const noexcept { return schema_; }
    std::size_t row_count() const noexcept;
    std::size_t batch_count() const noexcept;
    std::pair<std::size_t, std::size_t> batch_rows(std::size_t k) const noexcept;
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;

    std::expected<ArrowArrayStream, arrow::ArrowError> arrow_stream_rows(std::uint64_t start,
                                                                         std::uint64_t end) const;

private:
    core::Structure structure_;
    arrow::SchemaRef schema_;
};

}  // namespace korvalin::interop::columnar
