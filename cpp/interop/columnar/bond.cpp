/*
 * Copies the bonds of a structure into Arrow record batches of a fixed size and streams them as
 * one table. The constructor builds the schema once; batch() derives its row range from k, fills
 * one vector per column and passes them on in the schema's field order. Nothing is kept between
 * calls, so a batch depends only on the held structure and k.
 */
#include "interop/columnar/bond.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "interop/columnar/dictionary.hpp"
#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {

BondTable::BondTable(core::Structure structure) : structure_(std::move(structure)) {
    auto schema = std::make_shared<arrow::Schema>();
    // The order must match the list of arrays at the end of batch().
    schema->fields = {
        decoded("bond_index", arrow::DataType::uint32()),
        decoded("atom_a", arrow::DataType::uint32(), extension_name::atom_index),
        decoded("atom_b", arrow::DataType::uint32(), extension_name::atom_index),
        decoded("order", arrow::DataType::uint8()),
        decoded("provenance", arrow::DataType::uint8()),
        field("kind", arrow::DataType::utf8_view(), true, std::nullopt, ExportCost::Decode),
    };
    // What the two code columns mean, for a reader without these docs.
    schema->metadata = {
        {"korvalin:order_codes",
         R"({"1":"single","2":"double","3":"triple","4":"quadruple","5":"aromatic","6":"polymer_link","7":"unknown"})"},
        {"korvalin:provenance_codes", R"({"1":"file","2":"component_dictionary","3":"inferred_distance","4":"user"})"},
    };
    schema_ = std::move(schema);
}

// Uses the same bond count as the range lookup in batch(), so both divide the table alike.
std::size_t BondTable::batch_count() const noexcept { return fixed_batch_count(structure_->bonds.size()); }

std::expected<arrow::RecordBatch, arrow::ArrowError> BondTable::batch(std::uint64_t k) const {
    const core::BondTable& bonds = structure_->bonds;
    auto rows = fixed_batch_rows(k, bonds.size());
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto [b0, b1] = *rows;
    std::size_t n = b1 - b0;
    std::vector<std::uint32_t> index, atom_a, atom_b;
    std::vector<std::uint8_t> order, provenance;
    std::vector<std::optional<std::string_view>> kind;
    for (auto* column : {&index, &atom_a, &atom_b}) column->reserve(n);
    order.reserve(n);
    provenance.reserve(n);
    kind.reserve(n);
    // The shortest stored column limits which rows can be read. If the table reports 10 bonds but
    // one column holds 8, the batch that reaches bond 8 returns an error.
    std::size_t stored = std::min({bonds.atom_a().size(), bonds.atom_b().size(), bonds.order().size(),
                                   bonds.provenance().size(), bonds.kind().size()});
    for (std::uint32_t i = b0; i < b1; ++i) {
        if (i >= stored) return std::unexpected(arrow::ArrowError::invalid_argument("bond row is absent"));
        core::BondRecord bond = bonds.row(i);
        index.push_back(i);
        atom_a.push_back(bond.atom_a.value());
        atom_b.push_back(bond.atom_b.value());
        // Stored codes count from 0 and exported ones from 1, so a stored 0 goes out as 1,
        // "single" in the schema metadata. The outer cast undoes the promotion to int.
        order.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.order) + 1));
        provenance.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.provenance) + 1));
        // A kind without text is pushed as an empty optional, which keeps the column as long as
        // the others.
        kind.push_back(symbol_text(structure_, bond.kind.raw()));
    }
    auto kinds = arrow::Array::utf8_view(kind);
    if (!kinds) return std::unexpected(std::move(kinds.error()));
    auto u32 = arrow::DataType::uint32(), u8 = arrow::DataType::uint8();
    return arrow::RecordBatch::make(
        schema_, {arrow::Array::adopt(u32, std::move(index)), arrow::Array::adopt(u32, std::move(atom_a)),
                  arrow::Array::adopt(u32, std::move(atom_b)), arrow::Array::adopt(u8, std::move(order)),
                  arrow::Array::adopt(u8, std::move(provenance)), std::move(*kinds)});
}

ArrowArrayStream BondTable::arrow_stream() const { return table_stream(*this); }

}  // namespace korvalin::interop::columnar
