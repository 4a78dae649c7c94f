#pragma once
// The metadata of one data block read once and applied to each model of the
// block in turn. Reading entity (with entity_poly_seq), struct_asym,
// entity_poly, struct_conn, the anisotropy rows, the secondary-structure
// ranges and the sequence references gives plain values that name their
// identifiers by text; applying them to a model interns those texts into the
// model's own symbol table in the order the categories name them and matches
// them against the model's atoms. Every model of an ensemble thus gets what
// reading the categories for it alone would give (symbols, tables, findings
// and their order), while the block is read once and no step walks every
// row of another model.

#include <cstdint>
#include <optional>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/lower/anisotropy.hpp"
#include "cif/lower/atom_builder.hpp"
#include "cif/lower/bonds.hpp"
#include "cif/lower/entry.hpp"
#include "cif/lower/finding_sink.hpp"
#include "cif/lower/references.hpp"
#include "cif/lower/secondary.hpp"
#include "cif/lower/text_table.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/read_options.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::lower {

// entity rows (with their entity_poly_seq monomers) and struct_asym pairs.
class EntityPlan {
public:
    explicit EntityPlan(const DataBlock& block);

    // Appends the entities of the entity category, as `read_entities` does.
    void apply_entities(core::StructureData& data, core::Diagnostics& findings) const;
    // Ties the struct_asym chains to entities, adding the entities they name
    // that the table lacks, as `read_asym_entities` does.
    ChainEntityPairs apply_asym(core::StructureData& data, core::Diagnostics& findings) const;

private:
    struct Entity {
        std::uint32_t id = kNoText;
        core::EntityKind kind = core::EntityKind::Unknown;
        std::uint32_t description = kNoText;
        std::uint32_t sequence = kNoText;  // into sequences_
    };
    TextTable texts_;
    std::vector<Entity> entities_;
    std::vector<std::vector<std::uint32_t>> sequences_;          // monomer texts of one entity id
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asym_;  // (chain, entity) texts
};

// The polymer kind entity_poly gives each entity id (its first row decides).
class PolymerPlan {
public:
    explicit PolymerPlan(const DataBlock& block);

    // Chains whose polymer kind is still "other" take the kind of their entity.
    void apply(core::StructureData& data) const;

private:
    TextTable ids_;
    std::vector<core::PolymerKind> kinds_;  // by entity id text
};

// A first-wins map from symbols to indices (the first entity of each id, as
// `EntityTable::find_by_id` finds it, say), indexed by symbol: the symbols of
// one table are dense.
class SymbolIndex {
public:
    SymbolIndex() = default;
    explicit SymbolIndex(const core::EntityTable& entities);

    std::optional<std::uint32_t> find(core::SymbolId id) const noexcept;
    // Keeps the index a symbol already has.
    void add(core::SymbolId id, std::uint32_t index);

private:
    static constexpr std::uint32_t kAbsent = 0xFFFF'FFFFu;
    std::vector<std::uint32_t> first_;
};

// The entities, struct_asym pairs and symbol table that applying an entity
// plan to a fresh entity table last gave, with the symbol table it started
// from: a model whose symbol table holds the same texts under the same
// symbols gets the same result without interning the texts again.
struct EntityMemo {
    bool valid = false;
    core::Interner before;
    core::Interner after;
    core::EntityTable entities;
    std::vector<core::Diagnostic> findings;
    SymbolIndex ids;                          // the first entity of each id
    SymbolIndex pair_of;                      // the entity of the first struct_asym pair of each chain label
    std::optional<std::uint32_t> without_id;  // the first entity without an id
};

// `refresh` with the block's entity plan, remembering its result in `memo`
// when one is given.
void refresh_entities(const DataBlock& block, const EntityPlan& plan, bool keep_entry, core::StructureData& data,
                      core::Diagnostics& findings, EntityMemo* memo = nullptr);

class BlockLowering {
public:
    // The block must outlive this value.
    explicit BlockLowering(const DataBlock& block);

    const DataBlock& block() const noexcept { return *block_; }

    // An empty payload with the block's entry metadata and cell (unless
    // `coordinates_only`), entities and struct_asym pairs: `prepare_model`.
    PreparedModel prepare(const core::ReadOptions& options) const;

    // Resolves the entities of a payload whose chains were tied to entities
    // while the block was still being read: `refresh`. Models whose symbol
    // tables agree share the entity tables and symbols it gives.
    void refresh(bool keep_entry, core::StructureData& data, core::Diagnostics& findings);

    // Lowers the metadata onto a payload built from atom_site rows, validates
    // it and seals it. Never fails.
    Lowered finish(core::StructureData data, core::Diagnostics findings, core::CoordinateStore coordinates) const;

    // The same for one model of an ensemble, its findings going through the
    // sink (to the read's collection, say).
    core::Structure finish_into(core::StructureData data, core::CoordinateStore coordinates,
                                FindingSink& findings) const;

private:
    const DataBlock* block_;
    EntityPlan entities_;
    PolymerPlan polymers_;
    ConnectionPlan connections_;
    AnisotropyPlan anisotropy_;
    SecondaryPlan secondary_;
    ReferencesPlan references_;
    EntityMemo memo_;
};

}  // namespace korvalin::cif::lower
