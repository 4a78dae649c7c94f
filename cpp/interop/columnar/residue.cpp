#include "interop/columnar/residue.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/structure/structure_data.hpp"
#include "interop/columnar/extension.hpp"
#include "interop/columnar/stream.hpp"

namespace korvalin::interop::columnar {
namespace {

namespace ext = extension_name;

arrow::Field decode_u32(const char* name, std::optional<std::string_view> extension = std::nullopt) {
    return field(name, arrow::DataType::uint32(), false, extension, ExportCost::Decode);
}

// An array of the values, with nulls where `present` is cleared.
template <class T>
std::expected<arrow::Array, arrow::ArrowError> nullable(arrow::DataType type, std::vector<T> values,
                                                        std::vector<std::uint8_t> present, std::int64_t nulls) {
    auto n = static_cast<std::int64_t>(values.size());
    if (nulls == 0) return arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n);
    return arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n,
                                   arrow::Buffer::adopt(std::move(present)), nulls);
}

template <class T>
arrow::Array plain(arrow::DataType type, std::vector<T> values) {
    auto n = static_cast<std::int64_t>(values.size());
    return *arrow::Array::primitive(type, arrow::Buffer::adopt(std::move(values)), n);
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
        std::size_t i = r - b0;
        if (r < stored.size() && stored[r] != core::NO_SEQUENCE_NUMBER) {
            values[i] = stored[r];
            present[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
        } else {
            ++nulls;
        }
    }
    return nullable(arrow::DataType::int32(), std::move(values), std::move(present), nulls);
}

std::pair<std::uint32_t, std::uint32_t> clamp32(std::pair<std::size_t, std::size_t> rows) {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    return {static_cast<std::uint32_t>(std::min(rows.first, kMax)), static_cast<std::uint32_t>(std::min(rows.second, kMax))};
}

}  // namespace

ResidueTable::ResidueTable(core::Structure structure) : structure_(std::move(structure)) {
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        decode_u32("residue_index", ext::residue_index),
        decode_u32("chain_index", ext::chain_index),
        decode_u32("first_atom"),
        decode_u32("atom_count"),
        decode_u32("label_comp_id", ext::symbol_id),
        field("label_seq_id", arrow::DataType::int32(), true, std::nullopt, ExportCost::Decode),
        field("auth_seq_id", arrow::DataType::int32(), true, std::nullopt, ExportCost::Decode),
    };
    schema_ = std::move(schema);
}

std::size_t ResidueTable::row_count() const noexcept { return structure_->topology.residues.size(); }
std::size_t ResidueTable::batch_count() const noexcept { return fixed_batch_count(row_count()); }
std::pair<std::size_t, std::size_t> ResidueTable::batch_rows(std::size_t k) const noexcept {
    return fixed_window_rows(k, row_count());
}

std::expected<arrow::RecordBatch, arrow::ArrowError> ResidueTable::batch(std::uint64_t k) const {
    auto rows = fixed_batch_rows(k, row_count());
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto [b0, b1] = clamp32(*rows);
    const core::ResidueTable& residues = structure_->topology.residues;
    const core::ChainTable& chains = structure_->topology.chains;
    std::span<const std::uint32_t> first_atom = residues.first_atom.span();
    std::span<const std::uint32_t> atom_count = residues.atom_count.span();
    std::span<const core::SymbolId> names = residues.name.span();
    std::size_t n = b1 - b0;
    std::vector<std::uint32_t> index, chain, first, count, comp;
    for (auto* column : {&index, &chain, &first, &count, &comp}) column->reserve(n);
    for (std::uint32_t r = b0; r < b1; ++r) {
        index.push_back(r);
        if (auto c = chains.containing(core::ResidueIndex(r))) chain.push_back(c->value());
        if (auto range = core::child_range_of(first_atom, atom_count, r)) {
            first.push_back(range->first);
            count.push_back(range->size());
        }
        if (r < names.size()) comp.push_back(names[r]);
    }
    auto label_seq = sequence_numbers(residues.number.span(), b0, b1);
    if (!label_seq) return std::unexpected(std::move(label_seq.error()));
    auto auth_seq = sequence_numbers(residues.auth_number.span(), b0, b1);
    if (!auth_seq) return std::unexpected(std::move(auth_seq.error()));
    auto u32 = arrow::DataType::uint32();
    return arrow::RecordBatch::make(schema_, {plain(u32, std::move(index)), plain(u32, std::move(chain)),
                                              plain(u32, std::move(first)), plain(u32, std::move(count)),
                                              plain(u32, std::move(comp)), std::move(*label_seq),
                                              std::move(*auth_seq)});
}

std::expected<ArrowArrayStream, arrow::ArrowError> ResidueTable::arrow_stream_rows(std::uint64_t start,
                                                                                   std::uint64_t end) const {
    return window_stream(*this, start, end);
}

ChainTable::ChainTable(core::Structure structure) : structure_(std::move(structure)) {
    auto schema = std::make_shared<arrow::Schema>();
    schema->fields = {
        decode_u32("chain_index", ext::chain_index),
        decode_u32("label_asym_id", ext::symbol_id),
        decode_u32("entity_index", ext::entity_index),
        decode_u32("first_residue"),
        decode_u32("residue_count"),
    };
    schema_ = std::move(schema);
}

std::size_t ChainTable::row_count() const noexcept { return structure_->topology.chains.size(); }
std::size_t ChainTable::batch_count() const noexcept { return fixed_batch_count(row_count()); }
std::pair<std::size_t, std::size_t> ChainTable::batch_rows(std::size_t k) const noexcept {
    return fixed_window_rows(k, row_count());
}

std::expected<arrow::RecordBatch, arrow::ArrowError> ChainTable::batch(std::uint64_t k) const {
    auto rows = fixed_batch_rows(k, row_count());
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto [b0, b1] = clamp32(*rows);
    const core::ChainTable& chains = structure_->topology.chains;
    std::span<const core::SymbolId> labels = chains.label.span();
    std::span<const std::uint32_t> entities = chains.entity.span();
    std::size_t n = b1 - b0;
    std::vector<std::uint32_t> index, label, entity, first, count;
    for (auto* column : {&index, &label, &entity, &first, &count}) column->reserve(n);
    for (std::uint32_t c = b0; c < b1; ++c) {
        index.push_back(c);
        if (c < labels.size()) label.push_back(labels[c]);
        if (c < entities.size()) entity.push_back(entities[c]);
        if (auto range = core::child_range_of(chains.first_residue.span(), chains.residue_count.span(), c)) {
            first.push_back(range->first);
            count.push_back(range->size());
        }
    }
    auto u32 = arrow::DataType::uint32();
    return arrow::RecordBatch::make(schema_, {plain(u32, std::move(index)), plain(u32, std::move(label)),
                                              plain(u32, std::move(entity)), plain(u32, std::move(first)),
                                              plain(u32, std::move(count))});
}

std::expected<ArrowArrayStream, arrow::ArrowError> ChainTable::arrow_stream_rows(std::uint64_t start,
                                                                                 std::uint64_t end) const {
    return window_stream(*this, start, end);
}

}  // namespace korvalin::interop::columnar
