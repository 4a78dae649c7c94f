#pragma once
// struct_conn rows lowered to the bond table. Each partner of a connection is
// named twice, by label and by author identifiers; it resolves to an atom when
// exactly one atom carries the label key (else the author key). Connections
// to symmetry images are reported (W3013) and partners that match no single
// atom raise E3006.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cif/document/document.hpp"
#include "core/bond/bond_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// The identity of one partner on one side (label or author).
struct AtomKey {
    core::SymbolId asym = core::NO_SYMBOL;
    std::optional<std::int32_t> seq;
    core::SymbolId comp = core::NO_SYMBOL;
    core::SymbolId atom = core::NO_SYMBOL;
    std::optional<core::SymbolId> alt;

    friend bool operator==(const AtomKey&, const AtomKey&) = default;
};

enum class PartnerSide : std::uint8_t { Label, Author };

// The key of partner 1 or 2 of a struct_conn row; none when its chain,
// component or atom is not a symbol of the structure.
std::optional<AtomKey> row_key(const Category& struct_conn, std::size_t row, int partner, PartnerSide side,
                               const core::StructureData& data);

// The operator texts of the block: operation_xyz of space_group_symop, else
// pos_as_xyz of symmetry_equiv (text values only, in row order).
std::vector<std::string> symmetry_operators(const DataBlock& block);

// Whether a ptnrN_symmetry value names the identity ("1_555", "1", an
// operator written x,y,z).
bool is_identity_symmetry(const CifValue* value, const std::vector<std::string>& operators);

// pdbx_value_order (text, ASCII case ignored) as a bond order.
core::BondOrder bond_order_of(const CifValue* value) noexcept;
// details (text, exact) as a bond provenance.
core::BondProvenance bond_provenance_of(const CifValue* value) noexcept;

// Replaces the bond table from struct_conn; nothing happens without struct_conn.
void lower_struct_conn(const DataBlock& block, core::StructureData& data, core::Diagnostics& findings);

}  // namespace korvalin::cif::lower
