#pragma once
// The records that pass between the MMTF reader's stages: the decoded
// columns, the range of every model, the bonds placed in their model, and
// the helpers every stage builds its findings with.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"
#include "pdb/mmtf/schema.hpp"

namespace korvalin::pdb::mmtf::reader {

// The decoded file: the map itself and its binary columns, decoded once.
struct Decoded {
    schema::File file;
    std::vector<float> x, y, z;
    std::vector<std::int32_t> group_ids, group_types;
    std::vector<std::string> chain_ids;
    std::vector<std::int32_t> bond_atoms, bond_orders, bond_resonances;
    std::optional<std::vector<float>> b_factors, occupancies;
    std::optional<std::vector<std::int32_t>> atom_ids, sequence_indices;
    std::optional<std::vector<std::uint8_t>> alt_locs, ins_codes;
    std::optional<std::vector<std::string>> chain_names;
};

// The file-wide positions of one model: chains, groups and atoms.
struct ModelRange {
    std::uint64_t first_chain = 0, chain_count = 0;
    std::uint64_t first_group = 0, group_count = 0;
    std::uint64_t first_atom = 0, atom_count = 0;
};

namespace bonds {

// A bond of the file-wide list placed in its model (model-local atoms).
struct GlobalBond {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint8_t order = 6;
};

}  // namespace bonds

// The bond-order code of pair k from the resonance and order lists: 4 for a
// resonance of 1, else 0-3 for orders 1-4, else 6.
std::uint8_t order_code(std::span<const std::int32_t> orders, std::span<const std::int32_t> resonances,
                        std::size_t k) noexcept;

namespace validation {

// E1401 (the file's counts, indices or lengths do not fit together) with the
// text as its message and no context.
core::Diagnostic schema_error(std::string_view message);
// The text interned in the payload's symbols; E1901 ("limit" "identifier
// dictionary", "value" the text) when the interner is full.
std::expected<core::SymbolId, core::Diagnostic> intern(core::StructureData& payload, std::string_view text);

}  // namespace validation

}  // namespace korvalin::pdb::mmtf::reader
