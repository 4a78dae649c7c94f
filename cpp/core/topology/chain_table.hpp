#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/index/typed_index.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/topology/table_error.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// Kind of polymer a chain forms.
enum class PolymerKind : std::uint8_t {
    None = 0,
    Protein = 1,
    Dna = 2,
    Rna = 3,
    NucleicHybrid = 4,
    Saccharide = 5,
    Other = 6,
};

// "none", "protein", "dna", "rna", "nucleic-hybrid", "saccharide", "other".
std::string_view to_string(PolymerKind kind) noexcept;
std::optional<PolymerKind> polymer_kind_from_label(std::string_view label) noexcept;

// One chain row as pushed.
struct ChainRecord {
    SymbolId label = NO_SYMBOL;       // label_asym_id
    SymbolId auth_label = NO_SYMBOL;  // auth_asym_id; NO_SYMBOL when absent
    std::uint32_t entity = 0;         // EntityIndex of the chain's entity
    PolymerKind polymer_kind = PolymerKind::None;
};

// One row per chain: its run of residues, labels, entity and polymer kind.
struct ChainTable {
    SharedVec<std::uint32_t> first_residue;
    SharedVec<std::uint32_t> residue_count;
    SharedVec<SymbolId> label;
    SharedVec<SymbolId> auth_label;
    SharedVec<std::uint32_t> entity;
    SharedVec<PolymerKind> polymer_kind;

    std::size_t size() const noexcept { return label.size(); }
    bool empty() const noexcept { return size() == 0; }

    // Appends a chain owning residues [first, end).
    std::expected<ChainIndex, TableError> push(const ChainRecord& record, std::uint32_t first, std::uint32_t end);

    // The chain whose residue range holds `residue`.
    std::optional<ChainIndex> containing(ResidueIndex residue) const noexcept {
        auto row = find_containing(first_residue, residue_count, residue.value());
        return row ? std::optional<ChainIndex>(ChainIndex(*row)) : std::nullopt;
    }

    std::optional<ChildRange> residues(ChainIndex chain) const noexcept {
        return child_range_of(first_residue, residue_count, chain.index());
    }

    // The author label, or the label itself where the chain has none (a file
    // without auth_asym_id); NO_SYMBOL for a row past the table.
    SymbolId auth_label_or_label(std::size_t row) const noexcept {
        if (row < auth_label.size() && auth_label[row] != NO_SYMBOL) return auth_label[row];
        return row < label.size() ? label[row] : NO_SYMBOL;
    }

    // A row past the polymer-kind column reads as None.
    PolymerKind polymer_kind_of(ChainIndex chain) const noexcept {
        return chain.index() < polymer_kind.size() ? polymer_kind[chain.index()] : PolymerKind::None;
    }
};

}  // namespace korvalin::core
