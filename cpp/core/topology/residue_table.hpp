#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>

#include "core/column/bit_vec.hpp"
#include "core/index/typed_index.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/topology/table_error.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

// Sequence number meaning "absent".
inline constexpr std::int32_t NO_SEQUENCE_NUMBER = std::numeric_limits<std::int32_t>::min();

// One residue row as pushed.
struct ResidueRecord {
    SymbolId name = NO_SYMBOL;                      // label_comp_id
    SymbolId auth_name = NO_SYMBOL;                 // auth_comp_id; NO_SYMBOL when absent
    std::int32_t number = NO_SEQUENCE_NUMBER;       // label_seq_id
    std::int32_t auth_number = NO_SEQUENCE_NUMBER;  // auth_seq_id
    SymbolId insertion_code = NO_SYMBOL;            // pdbx_PDB_ins_code
    bool hetero = false;                            // written as HETATM
};

// One row per residue: its run of atoms, names, numbers, insertion code and
// hetero flag (one bit per residue).
struct ResidueTable {
    SharedVec<std::uint32_t> first_atom;
    SharedVec<std::uint32_t> atom_count;
    SharedVec<SymbolId> name;
    SharedVec<SymbolId> auth_name;
    SharedVec<std::int32_t> number;
    SharedVec<std::int32_t> auth_number;
    SharedVec<SymbolId> insertion_code;
    BitVec hetero;

    std::size_t size() const noexcept { return name.size(); }
    bool empty() const noexcept { return size() == 0; }

    // Appends a residue owning atoms [first, end).
    std::expected<ResidueIndex, TableError> push(const ResidueRecord& record, std::uint32_t first, std::uint32_t end);

    // The residue whose atom range holds `atom`.
    std::optional<ResidueIndex> containing(AtomIndex atom) const noexcept {
        auto row = find_containing(first_atom, atom_count, atom.value());
        return row ? std::optional<ResidueIndex>(ResidueIndex(*row)) : std::nullopt;
    }

    std::optional<ChildRange> atoms(ResidueIndex residue) const noexcept {
        return child_range_of(first_atom, atom_count, residue.index());
    }

    // The author name and number, or the label's where the residue has none
    // (a file without auth_comp_id or auth_seq_id); NO_SYMBOL and
    // NO_SEQUENCE_NUMBER for a row past the table.
    SymbolId auth_name_or_label(std::size_t row) const noexcept {
        if (row < auth_name.size() && auth_name[row] != NO_SYMBOL) return auth_name[row];
        return row < name.size() ? name[row] : NO_SYMBOL;
    }
    std::int32_t auth_number_or_label(std::size_t row) const noexcept {
        if (row < auth_number.size() && auth_number[row] != NO_SEQUENCE_NUMBER) return auth_number[row];
        return row < number.size() ? number[row] : NO_SEQUENCE_NUMBER;
    }

    // Rows past the hetero bits read as not hetero.
    bool is_hetero(ResidueIndex residue) const noexcept { return hetero.test(residue.value()); }

private:
    [[gnu::noinline]] void reserve_first_rows();
};

}  // namespace korvalin::core
