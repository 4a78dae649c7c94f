#pragma once
// Internal to the interaction analyses: what they read of single atoms
// (alternate location, element, names, residue, position) through the
// atom's chunk, and the named annotation columns they consult.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/annotation/atom_annotations.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::analysis {

class AtomFacts {
public:
    explicit AtomFacts(const core::Structure& structure)
        : data_(structure.data()), chunks_(structure.data().chunks.span()), positions_(structure.positions()) {}

    const core::StructureData& data() const noexcept { return data_; }
    std::uint32_t atom_count() const noexcept { return data_.atom_count(); }
    std::span<const core::Vec3f> positions() const noexcept { return positions_; }

    // The raw alternate-location value: 0 for none, also for an atom no chunk
    // holds.
    std::uint32_t alt(std::uint32_t atom) const noexcept;
    // The atomic number; none when unknown or the atom lies in no chunk.
    std::optional<std::uint8_t> element(std::uint32_t atom) const noexcept;
    std::optional<std::uint32_t> residue(std::uint32_t atom) const noexcept;
    // The component identifier (the atom's own, else its residue's) as text.
    std::optional<std::string_view> component(std::uint32_t atom) const noexcept;
    std::optional<std::string_view> name(std::uint32_t atom) const noexcept;
    // Whether the atom's component is histidine under any protonation-state
    // name (`parent_residue`). Histidine is never a charged group of the salt
    // bridges and cation-pi contacts, whatever formal charge its atoms carry:
    // a component dictionary's histidine is the doubly protonated cation.
    bool histidine(std::uint32_t atom) const noexcept;
    // The position when the atom's validity bit is set and the block reaches it.
    std::optional<core::Vec3f> position(std::uint32_t atom) const noexcept;

    // Per-atom byte vectors of the whole structure, read chunk by chunk.
    std::vector<std::uint32_t> alts() const;
    // Bit 0: hydrogen (element 1); bit 1: has a position (as `position`).
    static constexpr std::uint8_t kHydrogen = 1;
    static constexpr std::uint8_t kPositioned = 2;
    std::vector<std::uint8_t> atom_flags() const;

private:
    const core::AtomChunk* chunk(std::uint32_t atom) const noexcept { return core::find_chunk(chunks_, atom); }

    const core::StructureData& data_;
    std::span<const core::AtomChunk> chunks_;
    std::span<const core::Vec3f> positions_;
};

// Calls visit(atom, chain_start) for every atom row the chains reach, chain
// by chain, residue by residue, in row order; chain_start marks the atoms of
// each chain's first residue. Ranges whose end passes 32 bits count as empty.
template <class Visit>
void for_each_chain_atom(const core::StructureData& data, Visit&& visit) {
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const std::uint64_t first_residue = chains.first_residue[c];
        const std::uint64_t residue_end = first_residue + chains.residue_count[c];
        if (residue_end > 0xFFFF'FFFFull) continue;
        for (std::uint64_t r = first_residue; r < residue_end && r < residues.size(); ++r) {
            const std::uint64_t first_atom = residues.first_atom[r];
            const std::uint64_t atom_end = first_atom + residues.atom_count[r];
            if (atom_end > 0xFFFF'FFFFull) continue;
            for (std::uint64_t a = first_atom; a < atom_end; ++a)
                visit(static_cast<std::uint32_t>(a), r == first_residue);
        }
    }
}

// Two atoms may interact unless both carry an alternate location and the two
// differ.
inline bool altloc_compatible(std::uint32_t a, std::uint32_t b) noexcept { return a == 0 || b == 0 || a == b; }

// The named column when it holds booleans (integers); null otherwise.
const core::BooleanColumn* boolean_annotation(const core::StructureData& data, std::string_view name) noexcept;
const core::IntegerColumn* integer_annotation(const core::StructureData& data, std::string_view name) noexcept;

// A present true value (a present value) of the column at `row`.
inline bool flagged(const core::BooleanColumn* column, std::uint32_t row) noexcept {
    if (column == nullptr || row >= column->row_count()) return false;
    const auto value = column->value(row);
    return value && *value;
}
inline std::optional<std::int64_t> integer_at(const core::IntegerColumn* column, std::uint32_t row) noexcept {
    if (column == nullptr || row >= column->row_count()) return std::nullopt;
    return column->value(row);
}

// Why a periodic request has no box.
struct CellFault {
    enum class Kind : std::uint8_t { Missing, Placeholder, Degenerate };
    Kind kind = Kind::Missing;
    spatial::SpatialError error;  // Degenerate
};

// None when not periodic; else the box of the structure's cell, refused when
// the cell is absent, the placeholder (unless allowed) or degenerate.
std::expected<std::optional<spatial::PeriodicBox>, CellFault> periodic_box_of(const core::Structure& structure,
                                                                              bool periodic, bool allow_placeholder);

}  // namespace korvalin::analysis
