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
namespace {

template <class T>
arrow::Array adopt(arrow::DataType type, std::vector<T> values) {
    auto n = static_cast<std::int64_t>(values.size());
    return *arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n);
}

}  // namespace

BondTable::BondTable(core::Structure structure) : structure_(std::move(structure)) {
    auto schema = std::make_shared<arrow::Schema>();
    auto decode = [](const char* name, arrow::DataType type, std::optional<std::string_view> extension = {}) {
        return field(name, type, false, extension, ExportCost::Decode);
    };
    schema->fields = {
        decode("bond_index", arrow::DataType::uint32()),
        decode("atom_a", arrow::DataType::uint32(), extension_name::atom_index),
        decode("atom_b", arrow::DataType::uint32(), extension_name::atom_index),
        decode("order", arrow::DataType::uint8()),
        decode("provenance", arrow::DataType::uint8()),
        field("kind", arrow::DataType::utf8_view(), true, std::nullopt, ExportCost::Decode),
    };
    schema_ = std::move(schema);
}

std::size_t BondTable::batch_count() const noexcept { return fixed_batch_count(structure_->bonds.size()); }

std::expected<arrow::RecordBatch, arrow::ArrowError> BondTable::batch(std::uint64_t k) const {
    const core::BondTable& bonds = structure_->bonds;
    auto rows = fixed_batch_rows(k, bonds.size());
    if (!rows) return std::unexpected(std::move(rows.error()));
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    auto b0 = static_cast<std::uint32_t>(std::min(rows->first, kMax));
    auto b1 = static_cast<std::uint32_t>(std::min(rows->second, kMax));
    std::size_t n = b1 - b0;
    std::vector<std::uint32_t> index, atom_a, atom_b;
    std::vector<std::uint8_t> order, provenance;
    std::vector<std::optional<std::string_view>> kind;
    for (auto* column : {&index, &atom_a, &atom_b}) column->reserve(n);
    order.reserve(n);
    provenance.reserve(n);
    kind.reserve(n);
    std::size_t stored = std::min({bonds.atom_a().size(), bonds.atom_b().size(), bonds.order().size(),
                                   bonds.provenance().size(), bonds.kind().size()});
    for (std::uint32_t i = b0; i < b1; ++i) {
        if (i >= stored) return std::unexpected(arrow::ArrowError::invalid_argument("bond row is absent"));
        core::BondRecord bond = bonds.row(i);
        index.push_back(i);
        atom_a.push_back(bond.atom_a.value());
        atom_b.push_back(bond.atom_b.value());
        order.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.order) + 1));
        provenance.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(bond.provenance) + 1));
        kind.push_back(symbol_text(structure_, bond.kind.raw()));
    }
    auto kinds = arrow::Array::utf8_view(kind);
    if (!kinds) return std::unexpected(std::move(kinds.error()));
    return arrow::RecordBatch::make(
        schema_, {adopt(arrow::DataType::uint32(), std::move(index)), adopt(arrow::DataType::uint32(), std::move(atom_a)),
                  adopt(arrow::DataType::uint32(), std::move(atom_b)), adopt(arrow::DataType::uint8(), std::move(order)),
                  adopt(arrow::DataType::uint8(), std::move(provenance)), std::move(*kinds)});
}

ArrowArrayStream BondTable::arrow_stream() const { return table_stream(*this); }

ContactArrowTable::ContactArrowTable(std::shared_ptr<const ContactTable> contacts) : contacts_(std::move(contacts)) {
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        field("first", arrow::DataType::uint32(), false, std::nullopt, ExportCost::Copy),
        field("second", arrow::DataType::uint32(), false, std::nullopt, ExportCost::Copy),
        field("distance", arrow::DataType::float32(), false, std::nullopt, ExportCost::Copy),
    };
    schema_ = std::move(schema);
}

std::expected<arrow::RecordBatch, arrow::ArrowError> ContactArrowTable::batch(std::uint64_t k) const {
    if (k != 0 || contacts_->empty()) {
        return std::unexpected(arrow::ArrowError::invalid_argument("contact table batch index is out of bounds"));
    }
    return arrow::RecordBatch::make(schema_, {adopt(arrow::DataType::uint32(), contacts_->first),
                                              adopt(arrow::DataType::uint32(), contacts_->second),
                                              adopt(arrow::DataType::float32(), contacts_->distance)});
}

ArrowArrayStream ContactArrowTable::arrow_stream() const { return table_stream(*this); }

}  // namespace korvalin::interop::columnar
