#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {

class ResidueRef;

namespace detail {

// Handles of type Ref for the rows [first, end) of a payload.
template <typename Ref, typename Index>
auto row_handles(const StructureData& data, std::uint32_t first, std::uint32_t end) {
    return std::views::iota(first, end) |
           std::views::transform([d = &data](std::uint32_t row) { return Ref(*d, Index(row)); });
}

inline std::uint32_t clamp_rows(std::size_t rows) noexcept {
    return static_cast<std::uint32_t>(std::min<std::size_t>(rows, 0xFFFFFFFFu));
}

}  // namespace detail

// Borrowed views of one row of a structure payload. A handle may name a row
// that does not exist; every accessor then gives none. Handles must not
// outlive the payload they borrow, and texts they return borrow its symbol
// table.

class AtomRef {
public:
    AtomRef(const StructureData& data, AtomIndex index) noexcept : data_(&data), index_(index) {}

    AtomIndex index() const noexcept { return index_; }
    const StructureData& data() const noexcept { return *data_; }

    std::optional<std::uint32_t> atom_site_id() const noexcept;
    std::optional<std::string_view> name() const noexcept;
    // The author atom name; none when the atom has none (no fall back to name).
    std::optional<std::string_view> auth_name() const noexcept;
    // The atom's own component, else its residue's name.
    std::optional<SymbolId> component_id() const noexcept;
    std::optional<std::string_view> component_name() const noexcept;
    // Outer none: the row cannot be read; inner none: no alternate location.
    std::optional<std::optional<AltId>> alt_id() const noexcept;
    std::optional<std::string_view> alt_label() const noexcept;
    std::optional<Element> element() const noexcept;
    std::optional<ResidueRef> residue() const noexcept;
    std::optional<std::int8_t> formal_charge() const noexcept;
    std::optional<float> occupancy() const noexcept;
    std::optional<float> b_factor() const noexcept;
    // The position in the current coordinate block, when marked present.
    std::optional<Vec3f> position() const noexcept;

private:
    struct Located {
        const AtomChunk* chunk;
        std::uint32_t row;
    };
    std::optional<Located> locate() const noexcept;

    const StructureData* data_;
    AtomIndex index_;
};

class ResidueRef {
public:
    ResidueRef(const StructureData& data, ResidueIndex index) noexcept : data_(&data), index_(index) {}

    ResidueIndex index() const noexcept { return index_; }
    const StructureData& data() const noexcept { return *data_; }

    std::optional<std::string_view> name() const noexcept;
    std::optional<std::string_view> auth_name() const noexcept;
    std::optional<std::string_view> ins_code() const noexcept;
    // The first atom of the residue, in atom order, with this atom name.
    std::optional<AtomRef> atom(std::string_view atom_name) const noexcept;
    // The residue's atom indices [first, end); empty when unreadable.
    ChildRange atom_range() const noexcept;
    auto atoms() const {
        const ChildRange range = atom_range();
        return detail::row_handles<AtomRef, AtomIndex>(*data_, range.first, range.end);
    }

private:
    const StructureData* data_;
    ResidueIndex index_;
};

class ChainRef {
public:
    ChainRef(const StructureData& data, ChainIndex index) noexcept : data_(&data), index_(index) {}

    ChainIndex index() const noexcept { return index_; }
    const StructureData& data() const noexcept { return *data_; }

    std::optional<std::string_view> label() const noexcept;
    std::optional<std::string_view> auth_label() const noexcept;
    // The chain's residue rows [first, end); empty when unreadable.
    ChildRange residue_range() const noexcept;
    auto residues() const {
        const ChildRange range = residue_range();
        return detail::row_handles<ResidueRef, ResidueIndex>(*data_, range.first, range.end);
    }

private:
    const StructureData* data_;
    ChainIndex index_;
};

class ModelRef {
public:
    ModelRef(const StructureData& data, ModelIndex index) noexcept : data_(&data), index_(index) {}

    ModelIndex index() const noexcept { return index_; }
    const StructureData& data() const noexcept { return *data_; }

    ChildRange chain_range() const noexcept;
    auto chains() const {
        const ChildRange range = chain_range();
        return detail::row_handles<ChainRef, ChainIndex>(*data_, range.first, range.end);
    }

private:
    const StructureData* data_;
    ModelIndex index_;
};

// Every chain, residue and atom row of a payload as handles, in index order
// (rows past 2^32 - 1 are skipped).
inline auto chain_refs(const StructureData& data) {
    return detail::row_handles<ChainRef, ChainIndex>(data, 0, detail::clamp_rows(data.topology.chains.size()));
}
inline auto residue_refs(const StructureData& data) {
    return detail::row_handles<ResidueRef, ResidueIndex>(data, 0, detail::clamp_rows(data.topology.residues.size()));
}
inline auto atom_refs(const StructureData& data) {
    return detail::row_handles<AtomRef, AtomIndex>(data, 0, data.atom_count());
}

// The chain's residue names in residue order.
std::vector<SymbolId> observed_sequence(const ChainRef& chain);
// The (sequence number, monomer) positions of the chain's entity sequence that
// no residue of the chain occupies, in sequence order; numbering from 1.
std::vector<std::pair<std::int32_t, SymbolId>> missing_residues(const ChainRef& chain);

}  // namespace korvalin::core
