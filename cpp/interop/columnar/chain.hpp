// The chains of a structure as an Arrow table: one row per chain in the
// structure's own row order, built from the topology columns when a batch is
// asked for, in batches of 65,536 rows.
#pragma once

#include <cstddef>
#include <expected>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/columnar/topology_table.hpp"

namespace korvalin::interop::columnar {

// chain_index, label_asym_id (raw SymbolId), entity_index, first_residue,
// residue_count; every field "decode", no schema metadata.
class ChainTable : public TopologyTable<ChainTable> {
public:
    explicit ChainTable(core::Structure structure);

    std::size_t row_count() const noexcept;
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;
};

}  // namespace korvalin::interop::columnar
