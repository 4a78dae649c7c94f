/*
 * Serves the residue rows of a structure as Arrow record batches. The constructor builds the
 * schema and two symbol dictionaries, one for names and one for insertion codes, which all batches
 * share. batch() gathers one row range into vectors, looks up the symbols, builds the two nullable
 * number columns and joins the arrays in schema order. A failed dictionary is stored and reported
 * by batch(), not by the constructor.
 */
#include "interop/columnar/residue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "interop/columnar/dictionary.hpp"
#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {
namespace {

namespace ext = extension_name;

// An array of the values, with nulls where `present` is cleared.
template <class T>
std::expected<arrow::Array, arrow::ArrowError> nullable(arrow::DataType type, std::vector<T> values,
                                                        std::vector<std::uint8_t> present, std::int64_t nulls) {
    // Read before the values are moved away.
    auto n = static_cast<std::int64_t>(values.size());
    // With no nulls the bitmap is not attached, so callers can pass one in either case.
    if (nulls == 0) return arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n);
    return arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n,
                                   arrow::Buffer::adopt(std::move(present)), nulls);
}

// A sequence-number column: NO_SEQUENCE_NUMBER and rows past the stored
// column are null.
std::expected<arrow::Array, arrow::ArrowError> sequence_numbers(std::span<const std::int32_t> stored, std::uint32_t b0,
                                                                std::uint32_t b1) {
    std::size_t n = b1 - b0;
    std::vector<std::int32_t> values(n, 0);
    std::vector<std::uint8_t> present((n + 7) / 8, 0);
    std::int64_t nulls = 0;
    for (std::uint32_t r = b0; r < b1; ++r) {
        // r counts rows of the whole table, while i counts from the start of the batch. Values and
        // validity bits are placed by i: with b0 at 65536, row 65546 is i = 10, which is bit 2 of
        // byte 1.
        std::size_t i = r - b0;
        // The bounds test must come first, as the stored column may be shorter than the table.
        // Rows that fail either test keep the value 0 with their bit cleared.
        if (r < stored.size() && stored[r] != core::NO_SEQUENCE_NUMBER) {
            values[i] = stored[r];
            present[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
        } else {
            ++nulls;
        }
    }
    return nullable(arrow::DataType::int32(), std::move(values), std::move(present), nulls);
}

// batch() lists its arrays in this order, so a field added or moved here needs the same change
// there.
arrow::SchemaRef residue_schema() {
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        decoded("residue_index", arrow::DataType::uint32(), ext::residue_index),
        decoded("chain_index", arrow::DataType::uint32(), ext::chain_index),
        decoded("first_atom", arrow::DataType::uint32()),
        decoded("atom_count", arrow::DataType::uint32()),
        field("label_comp_id", dictionary_type(), true, ext::symbol_id, ExportCost::Decode),
        field("label_seq_id", arrow::DataType::int32(), true, std::nullopt, ExportCost::Decode),
        field("auth_seq_id", arrow::DataType::int32(), true, std::nullopt, ExportCost::Decode),
        field("pdbx_PDB_ins_code", dictionary_type(), true, ext::symbol_id, ExportCost::Decode),
    };
    return schema;
}

}  // namespace

ResidueTable::ResidueTable(core::Structure structure) : TopologyTable(std::move(structure), residue_schema()) {
    const core::ResidueTable& residues = structure_->topology.residues;
    // Each dictionary runs up to the largest id in its own column, so the two differ in length,
    // yet a given symbol id has the same key in both.
    names_ = std::make_shared<const Dictionary>(symbol_id_dictionary(structure_, residues.name.span()));
    insertion_codes_ =
        std::make_shared<const Dictionary>(symbol_id_dictionary(structure_, residues.insertion_code.span()));
}

std::size_t ResidueTable::row_count() const noexcept { return structure_->topology.residues.size(); }

std::expected<arrow::RecordBatch, arrow::ArrowError> ResidueTable::batch(std::uint64_t k) const {
    // An index without rows ends here, before any column is read.
    auto rows = fixed_batch_rows(k, row_count());
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto [b0, b1] = *rows;
    const core::ResidueTable& residues = structure_->topology.residues;
    const core::ChainTable& chains = structure_->topology.chains;
    std::span<const std::uint32_t> first_atom = residues.first_atom.span();
    std::span<const std::uint32_t> atom_count = residues.atom_count.span();
    std::span<const core::SymbolId> names = residues.name.span();
    std::span<const core::SymbolId> codes = residues.insertion_code.span();
    // The pointer is dereferenced once to reach the expected value, which tests false when
    // building the dictionary failed.
    if (!*names_) return std::unexpected(names_->error());
    if (!*insertion_codes_) return std::unexpected(insertion_codes_->error());
    std::size_t n = b1 - b0;
    std::vector<std::uint32_t> index, chain, first, count, comp, insertion;
    for (auto* column : {&index, &chain, &first, &count, &comp}) column->reserve(n);
    insertion.reserve(n);
    for (std::uint32_t r = b0; r < b1; ++r) {
        index.push_back(r);
        // The chain is not read from the residue columns but looked up in the chain table by
        // residue number. A residue that no chain contains adds nothing, which leaves this column
        // shorter than residue_index.
        if (auto c = chains.containing(core::ResidueIndex(r))) chain.push_back(c->value());
        // First atom and atom count come from one range, so both columns gain a value or neither
        // does.
        if (auto range = core::child_range_of(first_atom, atom_count, r)) {
            first.push_back(range->first);
            count.push_back(range->size());
        }
        // The two symbol columns treat a short stored column differently. A missing name adds no
        // entry and shortens the column, whereas a missing insertion code is entered as NO_SYMBOL
        // and reads as null.
        if (r < names.size()) comp.push_back(names[r]);
        insertion.push_back(r < codes.size() ? codes[r] : core::NO_SYMBOL);
    }
    // The keys equal the raw symbol ids, so these lookups mainly decide which rows are null.
    auto comp_ids = (*names_)->array_of_codes(comp);
    if (!comp_ids) return std::unexpected(std::move(comp_ids.error()));
    auto insertion_codes = (*insertion_codes_)->array_of_codes(insertion);
    if (!insertion_codes) return std::unexpected(std::move(insertion_codes.error()));
    // Both number columns get the absolute row range and always return b1 - b0 entries, because
    // missing numbers turn into nulls instead of being skipped.
    auto label_seq = sequence_numbers(residues.number.span(), b0, b1);
    if (!label_seq) return std::unexpected(std::move(label_seq.error()));
    auto auth_seq = sequence_numbers(residues.auth_number.span(), b0, b1);
    if (!auth_seq) return std::unexpected(std::move(auth_seq.error()));
    auto u32 = arrow::DataType::uint32();
    // The arrays are moved in, so the vectors and results above must not be used after this point.
    return arrow::RecordBatch::make(
        schema_, {arrow::Array::adopt(u32, std::move(index)), arrow::Array::adopt(u32, std::move(chain)),
                  arrow::Array::adopt(u32, std::move(first)), arrow::Array::adopt(u32, std::move(count)),
                  std::move(*comp_ids), std::move(*label_seq), std::move(*auth_seq), std::move(*insertion_codes)});
}

}  // namespace korvalin::interop::columnar
