// The residues of a structure as an Arrow table: one row per residue in the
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

// residue_index, chain_index, first_atom, atom_count, label_comp_id,
// label_seq_id and auth_seq_id (null when absent), pdbx_PDB_ins_code (null
// when the residue has none); every field "decode", no schema metadata.
// label_comp_id and pdbx_PDB_ins_code are dictionary columns whose keys are
// the raw SymbolIds and whose dictionary holds their texts, one dictionary
// per table shared by every batch.
class ResidueTable : public TopologyTable<ResidueTable> {
public:
    explicit ResidueTable(core::Structure structure);

    std::size_t row_count() const noexcept;
    std::expected<arrow::RecordBatch, arrow::ArrowError> batch(std::uint64_t k) const;

private:
    using Dictionary = std::expected<SymbolDictionary, arrow::ArrowError>;
    std::shared_ptr<const Dictionary> names_;
    std::shared_ptr<const Dictionary> insertion_codes_;
};

}  // namespace korvalin::interop::columnar
