/*
 * Converts entity kinds and sequence sources to words, reads kinds back from words, and appends
 * and looks up entity rows. The sequences of all entities share one column: an append adds its
 * monomers at the end and records their 32-bit range, which sequence_of later cuts out again.
 */
#include "core/topology/entity_table.hpp"

#include <array>

#include "core/topology/child_ranges.hpp"

namespace korvalin::core {

namespace {

// Indexed by the value of EntityKind, so the order must follow the enum, with "unknown" last.
constexpr std::array<std::string_view, 5> ENTITY_KIND_LABELS = {"polymer", "non-polymer", "water", "branched",
                                                                "unknown"};

}  // namespace

std::string_view to_string(EntityKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    return i < ENTITY_KIND_LABELS.size() ? ENTITY_KIND_LABELS[i] : "unknown";
}

std::string_view to_string(SequenceSource source) noexcept {
    return source == SequenceSource::Model ? "model" : "file";
}

EntityKind entity_kind_from_word(std::string_view word) noexcept {
    for (std::size_t i = 0; i + 1 < ENTITY_KIND_LABELS.size(); ++i)
        if (ENTITY_KIND_LABELS[i] == word) return static_cast<EntityKind>(i);
    return EntityKind::Unknown;
}

std::expected<EntityIndex, CapacityError> EntityTable::push_with_optional_id(SymbolId entity_id, EntityKind entity_kind,
                                                                             SymbolId entity_description,
                                                                             std::span<const SymbolId> monomers,
                                                                             SequenceSource source) {
    const std::uint64_t c = sequence.size();
    const std::uint64_t k = monomers.size();
    const std::uint64_t rows = size();
    // c and k are bounded first so that their 64-bit sum cannot wrap; the sum must fit 32 bits
    // because it becomes the range's end. With 10 symbols stored, 3 monomers get the range [10,
    // 13). Nothing is appended before this check, so a refusal leaves the table as it was.
    if (c >= MAX_TABLE_ROWS || k >= MAX_TABLE_ROWS || c + k > 0xFFFF'FFFFu || rows >= MAX_TABLE_ROWS)
        return std::unexpected(CapacityError{"entity table"});
    if (!monomers.empty()) {
        auto& seq = sequence.mut();
        seq.insert(seq.end(), monomers.begin(), monomers.end());
    }
    kind.push_back(entity_kind);
    id.push_back(entity_id);
    description.push_back(entity_description);
    sequence_range.push_back({static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c + k)});
    // Rows another writer of the columns left out read as File.
    auto& sources = sequence_source.mut();
    // `rows` was read before `kind` grew, so the new source lands at index `rows`, beside its
    // entity.
    sources.resize(rows, SequenceSource::File);
    sources.push_back(source);
    return EntityIndex(static_cast<std::uint32_t>(rows));
}

std::optional<EntityIndex> EntityTable::find_by_id(SymbolId entity_id) const noexcept {
    if (entity_id == NO_SYMBOL) return std::nullopt;
    for (std::size_t r = 0; r < id.size(); ++r)
        if (id[r] == entity_id) return EntityIndex(static_cast<std::uint32_t>(r));
    return std::nullopt;
}

std::span<const SymbolId> EntityTable::sequence_of(EntityIndex entity) const noexcept {
    if (entity.index() >= sequence_range.size()) return {};
    const auto [start, end] = sequence_range[entity.index()];
    // Tested before the subtraction below, which would wrap for a reversed range.
    if (end < start || end > sequence.size()) return {};
    return sequence.span().subspan(start, end - start);
}

}  // namespace korvalin::core
