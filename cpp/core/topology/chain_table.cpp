/*
 * Converts polymer kinds to and from their labels and appends chain rows, whose fields are spread
 * over parallel columns.
 */
#include "core/topology/chain_table.hpp"

#include <array>

namespace korvalin::core {

namespace {

// Indexed by the enumerator's value, so the order must follow PolymerKind.
constexpr std::array<std::string_view, 7> POLYMER_KIND_LABELS = {"none",           "protein",    "dna",  "rna",
                                                                 "nucleic-hybrid", "saccharide", "other"};

}  // namespace

std::string_view to_string(PolymerKind kind) noexcept {
    // A value outside the enumeration, such as 7 cast from raw data, reads as "none".
    const auto i = static_cast<std::size_t>(kind);
    return i < POLYMER_KIND_LABELS.size() ? POLYMER_KIND_LABELS[i] : "none";
}

std::optional<PolymerKind> polymer_kind_from_label(std::string_view label) noexcept {
    for (std::size_t i = 0; i < POLYMER_KIND_LABELS.size(); ++i)
        if (POLYMER_KIND_LABELS[i] == label) return static_cast<PolymerKind>(i);
    return std::nullopt;
}

std::expected<ChainIndex, TableError> ChainTable::push(const ChainRecord& record, std::uint32_t first,
                                                       std::uint32_t end) {
    const std::uint64_t rows = size();
    // Both checks come before the first push_back, so a rejected row leaves the columns at equal
    // length.
    if (rows >= MAX_TABLE_ROWS) return std::unexpected(TableError::capacity("chain table"));
    if (end < first) return std::unexpected(TableError::reversed_range("chain"));
    first_residue.push_back(first);
    // The range is stored as start and count: [10, 14) becomes 10 and 4, and an empty range is
    // accepted with count 0.
    residue_count.push_back(end - first);
    label.push_back(record.label);
    auth_label.push_back(record.auth_label);
    entity.push_back(record.entity);
    polymer_kind.push_back(record.polymer_kind);
    return ChainIndex(static_cast<std::uint32_t>(rows));
}

}  // namespace korvalin::core
