// The chains of a structure as an Arrow table: one row per chain in the
// structure's own row order, built from the topology columns when a batch is
// asked for, in batches of 65,536 rows.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "core/structure/structure.hpp"
#include "interop/arrow/array.hpp"
#include "interop/arrow/error.hpp"
#include "interop/arrow/schema.hpp"
#include "interop/columnar/dictionary.hpp"
#include "interop/columnar/topology_table.hpp"

namespace korvalin::interop::columnar {

// chain_index, label_asym_id, entity_index, first_residue, residue_count,
// auth_asym_id; every field "decode", no schema metadata. label_asym_id and
// auth_asym_id are dictionary columns whose keys are the raw SymbolIds and
// whose dictionary holds their texts (auth_asym_id null where the chain has
// no author identifier).
class ChainTable : public TopologyTable<ChainTable> {
public:
    explicit ChainTable(core::Structure structure);

    std::size_t row_count() const noexcept;
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;

private:
    using Dictionary = std::expected<SymbolDictionary, arrow::ArrowError>;
    std::shared_ptr<const Dictionary> labels_;
};

}  // namespace korvalin::interop::columnar
