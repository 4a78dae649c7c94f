#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/index/typed_index.hpp"
#include "core/symbol/symbol_id.hpp"
#include "core/topology/table_error.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

enum class EntityKind : std::uint8_t {
    Polymer = 0,
    NonPolymer = 1,
    Water = 2,
    Branched = 3,
    Unknown = 4,
};

// "polymer", "non-polymer", "water", "branched", "unknown".
std::string_view to_string(EntityKind kind) noexcept;
// The mmCIF _entity.type word, compared exactly; any other word is Unknown.
EntityKind entity_kind_from_word(std::string_view word) noexcept;

// Where an entity's monomer sequence came from. `File`: the file gives it
// (mmCIF entity_poly_seq, PDB SEQRES). `Model`: the file gives none, so it
// was built from the modelled residues; it then holds only what was
// modelled and says nothing of the residues the model lacks.
enum class SequenceSource : std::uint8_t {
    File = 0,
    Model = 1,
};

// "file", "model".
std::string_view to_string(SequenceSource source) noexcept;

// One row per entity, plus the monomer sequences of all entities back to back.
struct EntityTable {
    SharedVec<EntityKind> kind;
    SharedVec<SymbolId> id;                                             // NO_SYMBOL when the entity has none
    SharedVec<SymbolId> description;                                    // NO_SYMBOL when absent
    SharedVec<std::pair<std::uint32_t, std::uint32_t>> sequence_range;  // [start, end) in sequence
    SharedVec<SymbolId> sequence;
    SharedVec<SequenceSource> sequence_source;  // rows beyond the column read as File

    std::size_t size() const noexcept { return kind.size(); }
    bool empty() const noexcept { return size() == 0; }

    // Appends an entity; `entity_id` and `entity_description` are NO_SYMBOL
    // for none. A copy of an entity passes on its `source_of`.
    std::expected<EntityIndex, CapacityError> push_with_optional_id(SymbolId entity_id, EntityKind entity_kind,
                                                                    SymbolId entity_description,
                                                                    std::span<const SymbolId> monomers,
                                                                    SequenceSource source = SequenceSource::File);

    // The lowest entity whose id equals `entity_id`; NO_SYMBOL never matches.
    std::optional<EntityIndex> find_by_id(SymbolId entity_id) const noexcept;

    // The monomer sequence of an entity (empty for a missing row or a range
    // outside `sequence`).
    std::span<const SymbolId> sequence_of(EntityIndex entity) const noexcept;

    // Where the entity's sequence came from (File for a row beyond the column).
    SequenceSource source_of(std::size_t entity) const noexcept {
        return entity < sequence_source.size() ? sequence_source[entity] : SequenceSource::File;
    }
};

}  // namespace korvalin::core
