#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "core/chunk/parent_mapping.hpp"
#include "core/column/encoded_column.hpp"
#include "core/column/validity.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/element/element.hpp"
#include "core/index/typed_index.hpp"
#include "core/symbol/altloc.hpp"
#include "core/symbol/symbol_id.hpp"

namespace korvalin::core {

struct ResidueTable;

// One atom row as pushed into a chunk builder and read back from a chunk.
struct AtomRecord {
    std::optional<Vec3f> position;
    float occupancy = 0.0f;
    Presence occupancy_presence = Presence::Absent;
    float b_factor = 0.0f;
    Presence b_factor_presence = Presence::Absent;
    SymbolId name = NO_SYMBOL;
    SymbolId auth_name = NO_SYMBOL;     // NO_SYMBOL: the atom has no author name
    SymbolId component_id = NO_SYMBOL;  // NO_SYMBOL: the atom takes its residue's
    AltId alt_id;
    ResidueIndex residue;
    std::uint32_t atom_site_id = 0;
    std::int8_t formal_charge = 0;
    Presence formal_charge_presence = Presence::Absent;
    Element element;

    friend bool operator==(const AtomRecord&, const AtomRecord&) = default;
};

// Facts about a chunk's rows gathered while they were pushed.
struct ChunkSummary {
    static constexpr float kInf = std::numeric_limits<float>::infinity();

    std::optional<float> b_factor_min;
    std::optional<float> b_factor_max;
    std::optional<float> occupancy_min;
    std::optional<float> occupancy_max;
    // Bit e % 128 is set when some row has element number e.
    std::array<std::uint32_t, 4> elements{};
    // Per-axis bounds of the finite coordinates of present positions.
    Vec3f min{kInf, kInf, kInf};
    Vec3f max{-kInf, -kInf, -kInf};
    std::uint32_t residue_min = 0;
    std::uint32_t residue_max = 0;
    bool has_alt_ids = false;
    bool has_absent_positions = false;
    bool has_hydrogen = false;

    bool has_element(std::uint8_t number) const noexcept {
        const unsigned bit = number % 128u;
        return ((elements[bit / 32] >> (bit % 32)) & 1u) != 0;
    }

    friend bool operator==(const ChunkSummary&, const ChunkSummary&) = default;
};

// The columns of one chunk, as the chunk builder fills them.
struct AtomChunkColumns {
    EncodedColumn<std::uint8_t> element;
    EncodedColumn<std::uint32_t> atom_name;
    std::optional<EncodedColumn<std::uint32_t>> auth_name;
    std::optional<EncodedColumn<std::uint32_t>> component_id;
    EncodedColumn<std::uint32_t> alt_id;
    ParentMapping parents;
    EncodedColumn<float> occupancy;
    ValidityMask occupancy_validity;
    EncodedColumn<float> b_factor;
    ValidityMask b_factor_validity;
    EncodedColumn<std::int8_t> formal_charge;
    ValidityMask formal_charge_validity;
    EncodedColumn<std::uint32_t> atom_site_id;
    ValidityMask position_validity;
};

// A contiguous run of atom rows (first_atom ≤ atom < end_atom) stored column
// by column. Positions are not stored here: they live in the structure's
// coordinate block at the atom index. Every accessor takes a row local to the
// chunk (atom − first_atom) and gives nothing for a row it cannot read.
class AtomChunk {
public:
    AtomChunk() = default;
    AtomChunk(std::uint32_t first_atom, std::uint32_t end_atom, ChunkSummary summary, AtomChunkColumns columns) noexcept
        : first_atom_(first_atom), end_atom_(end_atom), summary_(std::move(summary)), columns_(std::move(columns)) {}

    std::uint32_t first_atom() const noexcept { return first_atom_; }
    std::uint32_t end_atom() const noexcept { return end_atom_; }
    std::uint32_t rows() const noexcept { return end_atom_ - first_atom_; }
    bool contains(std::uint32_t atom) const noexcept { return first_atom_ <= atom && atom < end_atom_; }
    const ChunkSummary& summary() const noexcept { return summary_; }
    const AtomChunkColumns& columns() const noexcept { return columns_; }

    // Row accessors.
    std::optional<Element> element(std::uint32_t row) const noexcept;
    std::optional<SymbolId> atom_name(std::uint32_t row) const noexcept;
    // NO_SYMBOL when the chunk has no author-name column or the row cannot be read.
    SymbolId auth_name(std::uint32_t row) const noexcept;
    // NO_SYMBOL when the chunk has no component column or the row cannot be read.
    SymbolId component_id(std::uint32_t row) const noexcept;
    std::optional<AltId> alt_id(std::uint32_t row) const noexcept;
    std::optional<std::uint32_t> atom_site_id(std::uint32_t row) const noexcept;
    std::optional<std::pair<std::int8_t, Presence>> formal_charge(std::uint32_t row) const noexcept;
    // The value with its presence, also when the presence is not Present.
    std::optional<std::pair<float, Presence>> b_factor(std::uint32_t row) const noexcept;
    std::optional<std::pair<float, Presence>> occupancy(std::uint32_t row) const noexcept;
    Presence position_presence(std::uint32_t row) const noexcept { return columns_.position_validity.get(row); }
    std::optional<ResidueIndex> residue(std::uint32_t row, const ResidueTable& residues) const noexcept {
        return columns_.parents.resolve(row, first_atom_, residues);
    }

    // Whole-column views, for zero-copy export (the builder stores both plain).
    std::optional<std::span<const float>> b_factors_plain() const noexcept;
    std::optional<std::span<const float>> occupancies_plain() const noexcept;
    const ValidityMask& b_factor_validity() const noexcept { return columns_.b_factor_validity; }
    const ValidityMask& occupancy_validity() const noexcept { return columns_.occupancy_validity; }
    const ValidityMask& formal_charge_validity() const noexcept { return columns_.formal_charge_validity; }
    const ValidityMask& position_validity() const noexcept { return columns_.position_validity; }
    const ParentMapping& parents() const noexcept { return columns_.parents; }

    // The whole row as a record. A row whose position is present needs the
    // caller's position (read from the coordinate block); nothing without it.
    std::optional<AtomRecord> record(std::uint32_t row, const ResidueTable& residues,
                                     std::optional<Vec3f> position) const noexcept;

private:
    std::uint32_t first_atom_ = 0;
    std::uint32_t end_atom_ = 0;
    ChunkSummary summary_;
    AtomChunkColumns columns_;
};

// The chunk holding an atom: binary search over the chunks' end atoms.
// Null when no chunk holds it.
const AtomChunk* find_chunk(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept;
// The index of that chunk in `chunks`, or chunks.size().
std::size_t find_chunk_index(std::span<const AtomChunk> chunks, std::uint32_t atom) noexcept;

// The atom count of a chunk sequence: the end atom of the last chunk.
inline std::uint32_t atom_count_of(std::span<const AtomChunk> chunks) noexcept {
    return chunks.empty() ? 0 : chunks.back().end_atom();
}

}  // namespace korvalin::core
