/*
 * Serves the chain rows of a structure as Arrow record batches. The constructor fixes the schema
 * and builds one symbol dictionary for the whole table; batch() then gathers the requested rows
 * into plain vectors, turns the two identifier vectors into dictionary arrays and joins everything
 * under the schema. A dictionary that could not be built is kept as an error value, which batch()
 * hands back once the requested row range has been accepted.
 */
#include "interop/columnar/chain.hpp"

#include <vector>

#include "core/structure/structure_data.hpp"
#include "interop/columnar/dictionary.hpp"
#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {
namespace {

// The field order is also the order in which batch() lists its arrays, so the two must be changed
// together.
arrow::SchemaRef chain_schema() {
    namespace ext = extension_name;
    auto u32 = arrow::DataType::uint32();
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        decoded("chain_index", u32, ext::chain_index),
        field("label_asym_id", dictionary_type(), true, ext::symbol_id, ExportCost::Decode),
        decoded("entity_index", u32, ext::entity_index),
        decoded("first_residue", u32),
        decoded("residue_count", u32),
        field("auth_asym_id", dictionary_type(), true, ext::symbol_id, ExportCost::Decode),
    };
    return schema;
}

}  // namespace

ChainTable::ChainTable(core::Structure structure) : TopologyTable(std::move(structure), chain_schema()) {
    // One dictionary serves both identifier columns: the author identifiers
    // are mostly the label symbols themselves.
    const core::ChainTable& chains = structure_->topology.chains;
    // Reads go through structure_, because the constructor's parameter has already been moved into
    // the base class.
    std::vector<core::SymbolId> ids(chains.label.span().begin(), chains.label.span().end());
    ids.insert(ids.end(), chains.auth_label.span().begin(), chains.auth_label.span().end());
    labels_ = std::make_shared<const Dictionary>(symbol_id_dictionary(structure_, ids));
}

std::size_t ChainTable::row_count() const noexcept { return structure_->topology.chains.size(); }

std::expected<arrow::RecordBatch, arrow::ArrowError> ChainTable::batch(std::uint64_t k) const {
    auto rows = fixed_batch_rows(k, row_count());
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Rows run from b0 up to but not including b1 and are numbered over the whole table, so
    // chain_index stays correct in later batches.
    auto [b0, b1] = *rows;
    const core::ChainTable& chains = structure_->topology.chains;
    std::span<const core::SymbolId> labels = chains.label.span();
    std::span<const std::uint32_t> entities = chains.entity.span();
    // A chain row missing from a stored column adds no value to that column;
    // the batch then fails the equal-length check.
    std::span<const core::SymbolId> authors = chains.auth_label.span();
    if (!*labels_) return std::unexpected(labels_->error());
    std::vector<std::uint32_t> index, label, entity, first, count, author;
    for (auto* column : {&index, &label, &entity, &first, &count, &author}) column->reserve(b1 - b0);
    for (std::uint32_t c = b0; c < b1; ++c) {
        index.push_back(c);
        if (c < labels.size()) label.push_back(labels[c]);
        // Unlike the label above, a missing author identifier still adds an entry. NO_SYMBOL has
        // no key in the dictionary, so the row becomes null and the column keeps its full length.
        author.push_back(c < authors.size() ? authors[c] : core::NO_SYMBOL);
        if (c < entities.size()) entity.push_back(entities[c]);
        // Both values are pushed together or not at all, so first_residue and residue_count cannot
        // drift apart.
        if (auto range = core::child_range_of(chains.first_residue.span(), chains.residue_count.span(), c)) {
            first.push_back(range->first);
            count.push_back(range->size());
        }
    }
    // Both identifier columns look up their codes in the same dictionary, so equal symbols get
    // equal keys in either column.
    auto label_ids = (*labels_)->array_of_codes(label);
    if (!label_ids) return std::unexpected(std::move(label_ids.error()));
    auto author_ids = (*labels_)->array_of_codes(author);
    if (!author_ids) return std::unexpected(std::move(author_ids.error()));
    auto u32 = arrow::DataType::uint32();
    return arrow::RecordBatch::make(
        schema_, {arrow::Array::adopt(u32, std::move(index)), std::move(*label_ids),
                  arrow::Array::adopt(u32, std::move(entity)), arrow::Array::adopt(u32, std::move(first)),
                  arrow::Array::adopt(u32, std::move(count)), std::move(*author_ids)});
}

}  // namespace korvalin::interop::columnar
