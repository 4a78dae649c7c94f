/*
 * Builds the entity and chain tables of a model from one data block and assembles the finished
 * Structure. The plans read the block once and keep texts by index; applying a plan interns those
 * texts into the symbol table of the model at hand, so one plan can serve several models. A new
 * model starts with prepare, while refresh rebuilds the entities and chains of a model that
 * already has chains and reuses its last result when the symbols agree. Finishing attaches the
 * coordinates, applies the remaining plans and validates.
 */
#include "cif/lower/block_lowering.hpp"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "cif/lower/readings.hpp"
#include "core/structure/validate.hpp"

namespace korvalin::cif::lower {
namespace {

using core::Code;
using core::Diagnostic;
using core::SymbolId;

// Blanks around the type and its letter case do not matter. A type outside the table gives
// nothing, so PolymerPlan records no kind for that entity and its chains keep the kind they had.
std::optional<core::PolymerKind> entity_poly_kind(std::string_view type) noexcept {
    static constexpr std::array<std::pair<std::string_view, core::PolymerKind>, 7> kKinds = {{
        {"polypeptide(L)", core::PolymerKind::Protein},
        {"polypeptide(D)", core::PolymerKind::Protein},
        {"polydeoxyribonucleotide", core::PolymerKind::Dna},
        {"polyribonucleotide", core::PolymerKind::Rna},
        {"polydeoxyribonucleotide/polyribonucleotide hybrid", core::PolymerKind::NucleicHybrid},
        {"polysaccharide(D)", core::PolymerKind::Saccharide},
        {"polysaccharide(L)", core::PolymerKind::Saccharide},
    }};
    const std::string_view trimmed = trim_blanks(type);
    for (const auto& [word, kind] : kKinds)
        if (equals_ignoring_case(trimmed, word)) return kind;
    return std::nullopt;
}

// Whether two symbol tables hold the same texts under the same symbols. The
// texts a model added last differ first, so they are compared first.
bool same_symbols(const core::Interner& a, const core::Interner& b) {
    if (a.shares_storage_with(b)) return true;
    const std::uint32_t count = a.local_count();
    if (count != b.local_count()) return false;
    // The test runs before the decrement, so a count of 3 visits 2, 1, 0, and a count of 0
    // compares nothing and reports equal tables.
    for (std::uint32_t i = count; i-- > 0;)
        if (a.resolve(core::FIRST_LOCAL_SYMBOL + i) != b.resolve(core::FIRST_LOCAL_SYMBOL + i)) return false;
    return true;
}

// What a chain keeps while the entity table under it is replaced. It holds the entity's id symbol
// because the old entity index means nothing in the new table. The residues are the half-open
// range from first to end: first 10 with 5 residues gives end 15.
struct ChainSnapshot {
    bool has_entity_id = false;
    SymbolId entity_id = core::NO_SYMBOL;
    SymbolId label = core::NO_SYMBOL;
    SymbolId auth_label = core::NO_SYMBOL;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

}  // namespace

// ---- SymbolIndex --------------------------------------------------------

SymbolIndex::SymbolIndex(const core::EntityTable& entities) {
    // Entities are added in table order and add keeps the first index of an id, so a repeated id
    // resolves to its earliest entity.
    for (std::size_t i = 0; i < entities.size(); ++i) add(entities.id[i], static_cast<std::uint32_t>(i));
}

// The table is indexed by the symbol itself, so a symbol past its end was never added and counts
// as absent.
std::optional<std::uint32_t> SymbolIndex::find(SymbolId id) const noexcept {
    if (id >= first_.size() || first_[id] == kAbsent) return std::nullopt;
    return first_[id];
}

void SymbolIndex::add(SymbolId id, std::uint32_t index) {
    if (id == core::NO_SYMBOL) return;
    // Adding id 5 to an empty index makes six slots, with 0 to 4 marked kAbsent.
    if (id >= first_.size()) first_.resize(std::size_t{id} + 1, kAbsent);
    if (first_[id] == kAbsent) first_[id] = index;
}

// ---- EntityPlan ---------------------------------------------------------

EntityPlan::EntityPlan(const DataBlock& block) {
    std::string scratch;
    // Two buffers are needed because an identifier may be a view into its scratch string, and both
    // loops that use the pair hold two identifiers at the same time.
    std::string scratch2;
    if (const Category* entity = block.find("entity")) {
        std::unordered_map<std::uint32_t, std::uint32_t> sequence_of;  // entity id text -> sequences_
        const Category* seq = block.find("entity_poly_seq");
        const Column* seq_ids = seq != nullptr ? seq->column("entity_id") : nullptr;
        const Column* seq_monomers = seq != nullptr ? seq->column("mon_id") : nullptr;
        // Sequences are collected before the entity rows are read, so that each entity can look up
        // its sequence by id. Without both columns no entity gets one.
        if (seq_ids != nullptr && seq_monomers != nullptr) {
            // Consecutive rows mostly name one entity: a row whose id value
            // equals the last one's (same kind and payload) names the same id.
            // Not for floats: equal numbers may read as different ids (0 and
            // -0, or texts written with other digits).
            std::string last_id;
            const CifValue* last_id_value = nullptr;
            std::uint32_t last_sequence = kNoText;
            // The text index of a monomer text value by its stored bytes:
            // the values of a column often share the storage of equal texts.
            struct Seen {
                const char* data = nullptr;
                std::size_t size = 0;
                std::uint32_t text = kNoText;
            };
            std::array<Seen, 64> seen{};
            const std::size_t rows = seq->row_count();
            for (std::size_t r = 0; r < rows; ++r) {
                const CifValue* id_value = value_in(seq_ids, r);
                const CifValue* mon_value = value_in(seq_monomers, r);
                // A row lacking either value is skipped before any state changes, so the last
                // accepted id stays in force for the next row.
                if (id_value == nullptr || mon_value == nullptr) continue;
                const bool same_id =
                    last_id_value != nullptr && id_value->kind() != ValueKind::Float && *id_value == *last_id_value;
                std::optional<std::string_view> id;
                if (!same_id) {
                    id = id_value->as_identifier(scratch);
                    if (!id) continue;
                }
                const bool mon_is_text = mon_value->kind() == ValueKind::Text;
                std::optional<std::string_view> mon =
                    mon_is_text ? mon_value->text() : mon_value->as_identifier(scratch2);
                if (!mon) continue;
                // A value of another kind can still read as the same id, such as the integer 1
                // after the text "1". Comparing the identifiers then keeps the current sequence
                // and saves the map lookup.
                if (!same_id && (last_sequence == kNoText || *id != last_id)) {
                    // The new index is the size before the append, which is where emplace_back
                    // puts the empty sequence. An id that comes back later continues its old
                    // sequence: ids 1, 2, 1 append to sequences 0, 1, 0.
                    auto [it, added] =
                        sequence_of.try_emplace(texts_.add(*id), static_cast<std::uint32_t>(sequences_.size()));
                    if (added) sequences_.emplace_back();
                    last_sequence = it->second;
                    last_id.assign(*id);
                }
                std::uint32_t mon_text = kNoText;
                // Only text values are remembered by address. Other monomers may be written into
                // scratch2, where one address holds different texts from row to row. A null
                // pointer is kept out because it would match an unused slot and yield kNoText.
                if (mon_is_text && mon->data() != nullptr) {
                    // The slot is taken from six address bits above the lowest four: address
                    // 0x1230 gives 0x123, and its low six bits are 35. Two texts that share a slot
                    // only replace each other, which costs another texts_.add but never gives a
                    // wrong index, since pointer and size are both compared.
                    Seen& slot = seen[(reinterpret_cast<std::uintptr_t>(mon->data()) >> 4) & 63];
                    if (slot.data == mon->data() && slot.size == mon->size()) {
                        mon_text = slot.text;
                    } else {
                        mon_text = texts_.add(*mon);
                        slot = Seen{mon->data(), mon->size(), mon_text};
                    }
                } else {
                    mon_text = texts_.add(*mon);
                }
                // Set only after a row was accepted, so this value belongs to last_sequence, and a
                // row that matches it can append without reading its id.
                last_id_value = id_value;
                sequences_[last_sequence].push_back(mon_text);
            }
        }
        for (std::size_t r = 0, rows = entity->row_count(); r < rows; ++r) {
            auto id = identifier_at(entity, "id", r, scratch);
            if (!id) continue;
            Entity e;
            e.id = texts_.add(*id);
            if (auto type = text_at(entity, "type", r)) e.kind = core::entity_kind_from_word(*type);
            if (auto text = text_at(entity, "pdbx_description", r)) e.description = texts_.add(*text);
            // The lookup by text index works because texts_.add returns the same index for equal
            // texts. Entity rows that repeat an id share one sequence.
            if (auto it = sequence_of.find(e.id); it != sequence_of.end()) e.sequence = it->second;
            entities_.push_back(e);
        }
    }
    if (const Category* asym = block.find("struct_asym")) {
        const Column* ids = asym->column("id");
        const Column* entity_ids = asym->column("entity_id");
        for (std::size_t r = 0, rows = asym->row_count(); r < rows; ++r) {
            auto id = identifier_in(ids, r, scratch);
            auto entity_id = identifier_in(entity_ids, r, scratch2);
            // A pair needs both ids. Repeated chain ids are kept in row order, and the users of
            // the pairs decide which one counts.
            if (!id || !entity_id) continue;
            const std::uint32_t chain = texts_.add(*id);
            asym_.emplace_back(chain, texts_.add(*entity_id));
        }
    }
}

void EntityPlan::apply_entities(core::StructureData& data, core::Diagnostics& findings) const {
    if (entities_.empty()) return;
    // Translates the plan's text indices into symbols of this model; the plan itself stays
    // unchanged.
    ModelSymbols symbols(texts_, data.symbols);
    auto& table = data.topology.entities;
    std::vector<SymbolId> monomers;
    for (const Entity& e : entities_) {
        auto id = symbols.intern(e.id);
        if (!id) continue;
        SymbolId description = core::NO_SYMBOL;
        // A description that cannot be interned is dropped and the entity kept, whereas an entity
        // whose id cannot be interned is skipped whole.
        if (e.description != kNoText) description = symbols.intern(e.description).value_or(core::NO_SYMBOL);
        monomers.clear();
        if (e.sequence != kNoText) {
            monomers.reserve(sequences_[e.sequence].size());
            for (std::uint32_t mon : sequences_[e.sequence])
                if (auto m = symbols.intern(mon)) monomers.push_back(*m);
        }
        // A failed push ends the loop with one finding. The entities pushed before it stay in the
        // table.
        if (!table.push_with_optional_id(*id, e.kind, description, monomers)) {
            findings.push(Diagnostic(Code::error(3001)));
            return;
        }
    }
}

ChainEntityPairs EntityPlan::apply_asym(core::StructureData& data, core::Diagnostics& findings) const {
    ChainEntityPairs pairs;
    if (asym_.empty()) return pairs;
    ModelSymbols symbols(texts_, data.symbols);
    auto& table = data.topology.entities;
    // Indexes the entities already in the table, so apply_entities has to run first. Otherwise an
    // id the block describes would get an Unknown entity here.
    SymbolIndex ids(table);
    for (const auto& [chain_text, entity_text] : asym_) {
        auto chain = symbols.intern(chain_text);
        auto entity = symbols.intern(entity_text);
        if (!chain || !entity) continue;
        std::uint32_t index = 0;
        if (auto found = ids.find(*entity)) {
            index = *found;
        } else {
            auto pushed = table.push_with_optional_id(*entity, core::EntityKind::Unknown, core::NO_SYMBOL, {});
            if (!pushed) {
                findings.push(Diagnostic(Code::error(3001)));
                continue;
            }
            index = pushed->value();
            // Makes the new entity visible to later pairs. If chains A and B both name an
            // undescribed entity 7, A adds it and B finds the same index.
            ids.add(*entity, index);
        }
        pairs.emplace_back(*chain, index);
    }
    return pairs;
}

// ---- PolymerPlan --------------------------------------------------------

PolymerPlan::PolymerPlan(const DataBlock& block) {
    const Category* poly = block.find("entity_poly");
    if (poly == nullptr) return;
    std::string scratch;
    for (std::size_t r = 0, rows = poly->row_count(); r < rows; ++r) {
        auto id = identifier_at(poly, "entity_id", r, scratch);
        if (!id) continue;
        auto type = text_at(poly, "type", r);
        if (!type) continue;
        auto kind = entity_poly_kind(*type);
        // Rows without a known kind must leave before ids_.add, because ids_ and kinds_ are
        // parallel and an id without a kind would shift all later ones.
        if (!kind) continue;
        // A new id gets the next index, equal to the size of kinds_, while a repeated id returns a
        // smaller one. The first row with a known type therefore decides the kind.
        if (ids_.add(*id) == kinds_.size()) kinds_.push_back(*kind);
    }
}

void PolymerPlan::apply(core::StructureData& data) const {
    if (kinds_.empty()) return;
    // A chain takes the kind of its entity when that entity is the first
    // with its id and entity_poly names the id.
    const auto& entities = data.topology.entities;
    auto& chains = data.topology.chains;
    std::unordered_map<std::uint32_t, std::optional<core::PolymerKind>> kind_of;  // by entity
    auto kind = [&](std::uint32_t entity) -> std::optional<core::PolymerKind> {
        // The entry starts out as nothing and is stored before any check, so the early returns
        // below also leave a cached answer and the scan over earlier entities runs at most once
        // per entity.
        auto [it, added] = kind_of.try_emplace(entity);
        if (!added || entity >= entities.size()) return it->second;
        const SymbolId id = entities.id[entity];
        if (id == core::NO_SYMBOL) return std::nullopt;
        for (std::uint32_t i = 0; i < entity; ++i)
            if (entities.id[i] == id) return std::nullopt;
        // The plan knows ids as texts and the model knows them as symbols, so the symbol is
        // resolved back to its text for the lookup.
        if (auto text = data.symbols.resolve(id))
            if (auto k = ids_.find(*text)) it->second = kinds_[*k];
        return it->second;
    };
    for (std::size_t c = 0; c < chains.size() && c < chains.polymer_kind.size(); ++c) {
        // Only chains still marked Other are open to change; a kind set earlier, including None,
        // is kept.
        if (chains.polymer_kind[c] != core::PolymerKind::Other) continue;
        if (auto k = kind(chains.entity[c])) chains.polymer_kind.mut()[c] = *k;
    }
}

// ---- BlockLowering ------------------------------------------------------

BlockLowering::BlockLowering(const DataBlock& block)
    : block_(&block),
      entities_(block),
      polymers_(block),
      connections_(block),
      anisotropy_(block),
      secondary_(block),
      references_(block) {}

PreparedModel BlockLowering::prepare(const core::ReadOptions& options) const {
    PreparedModel out{core::StructureData::empty(), core::Diagnostics::with_capacity(0), {}};
    // Reading only coordinates leaves out the entry data and the cell, but the entities are still
    // filled in.
    if (!options.coordinates_only) {
        read_entry(*block_, out.data);
        read_cell(*block_, out.data);
    }
    entities_.apply_entities(out.data, out.findings);
    out.asym_entities = entities_.apply_asym(out.data, out.findings);
    return out;
}

// Rebuilds the entity table from the plan and attaches each chain to it again by entity id,
// keeping the chain's labels and residue range. The memo is checked only against the symbol table,
// so a memo must stay with one block and one plan, as BlockLowering::refresh does.
void refresh_entities(const DataBlock& block, const EntityPlan& plan, bool keep_entry, core::StructureData& data,
                      core::Diagnostics& findings, EntityMemo* memo) {
    if (!keep_entry) {
        data.metadata = core::EntryMetadata{};
        data.cell.reset();
        read_entry(block, data);
        read_cell(block, data);
    }

    const auto& old_chains = data.topology.chains;
    const auto& old_entities = data.topology.entities;
    std::vector<ChainSnapshot> snapshots;
    snapshots.reserve(old_chains.size());
    // The snapshots must be complete before the entity table is assigned below, because
    // old_entities is a reference and would then show the new entities.
    for (std::size_t c = 0; c < old_chains.size(); ++c) {
        ChainSnapshot s;
        const std::uint32_t entity = old_chains.entity[c];
        if (entity < old_entities.size() && old_entities.id[entity] != core::NO_SYMBOL) {
            s.has_entity_id = true;
            s.entity_id = old_entities.id[entity];
        }
        s.label = old_chains.label[c];
        s.auth_label = old_chains.auth_label[c];
        s.first = old_chains.first_residue[c];
        s.end = s.first + old_chains.residue_count[c];
        snapshots.push_back(s);
    }

    // The entities and struct_asym pairs of the block, with the first entity
    // of each id, the first pair of each chain label and the first entity
    // without an id: taken over from the memo when the symbol tables agree.
    EntityMemo computed;
    const EntityMemo* applied = &computed;
    // The stored tables hold bare symbols, so they fit this model only if each symbol stands for
    // the same text as when they were made. The symbol table after the plans ran is taken over
    // along with them, since the entities may use symbols added by that run.
    if (memo != nullptr && memo->valid && same_symbols(data.symbols, memo->before)) {
        data.symbols = memo->after;
        data.topology.entities = memo->entities;
        for (const core::Diagnostic& d : memo->findings) findings.push(d);
        applied = memo;
    } else {
        data.topology.entities = core::EntityTable{};
        // Copied before the plans run, because applying them interns more texts and later calls
        // compare against the state from before.
        computed.before = data.symbols;
        // The findings go into their own list so that the memo records just those of the plans and
        // can repeat them on reuse. They are copied there before absorb takes the list.
        core::Diagnostics produced;
        plan.apply_entities(data, produced);
        const ChainEntityPairs pairs = plan.apply_asym(data, produced);
        computed.valid = true;
        computed.after = data.symbols;
        computed.entities = data.topology.entities;
        computed.findings = produced.items();
        // Built after apply_asym so that the entities it added are found too.
        computed.ids = SymbolIndex(data.topology.entities);
        for (const auto& [label, index] : pairs) computed.pair_of.add(label, index);
        for (std::size_t i = 0; i < data.topology.entities.size(); ++i) {
            if (data.topology.entities.id[i] == core::NO_SYMBOL) {
                computed.without_id = static_cast<std::uint32_t>(i);
                break;
            }
        }
        findings.absorb(std::move(produced));
        if (memo != nullptr) {
            *memo = std::move(computed);
            // computed has just been moved from, so the lookups below must read the memo instead.
            applied = memo;
        }
    }
    auto& entities = data.topology.entities;
    // Entities added for chains whose entity id the block does not name.
    std::unordered_map<SymbolId, std::uint32_t> added;
    // Looks at the block's own entities first, then at those added for chains. The additions stay
    // out of the applied index because it may be the memo, which must describe the block alone and
    // not one model's chains.
    auto find_entity = [&](SymbolId id) -> std::optional<std::uint32_t> {
        if (auto found = applied->ids.find(id)) return found;
        if (auto it = added.find(id); it != added.end()) return it->second;
        return std::nullopt;
    };

    // All ids named by chains are added before the next loop can append an entity without an id.
    // Chains that share an unknown id get one entity, since find_entity sees the earlier addition.
    for (const ChainSnapshot& s : snapshots) {
        if (!s.has_entity_id || find_entity(s.entity_id)) continue;
        auto pushed = entities.push_with_optional_id(s.entity_id, core::EntityKind::Unknown, core::NO_SYMBOL, {});
        if (!pushed) findings.push(Diagnostic(Code::error(3001)));
        else added.emplace(s.entity_id, pushed->value());
    }

    std::optional<std::uint32_t> without_id = applied->without_id;
    core::ChainTable chains;
    for (const ChainSnapshot& s : snapshots) {
        std::optional<std::uint32_t> entity;
        // A chain takes the entity of its own id, then the struct_asym pair of its label, then the
        // first entity without an id. Only when all three fail is an entity without an id added,
        // and remembering it in without_id lets later chains share it.
        if (s.has_entity_id) entity = find_entity(s.entity_id);
        if (!entity) entity = applied->pair_of.find(s.label);
        if (!entity) entity = without_id;
        if (!entity) {
            auto pushed =
                entities.push_with_optional_id(core::NO_SYMBOL, core::EntityKind::Unknown, core::NO_SYMBOL, {});
            if (!pushed) {
                findings.push(Diagnostic(Code::error(3001)).with_context("cause", pushed.error().message()));
                // The chain is left out of the new table, as it has no entity to point to.
                continue;
            }
            entity = pushed->value();
            without_id = entity;
        }
        // Other marks a polymer chain whose kind PolymerPlan::apply may still fill in; chains of
        // other entities get None and are passed over there. The kinds held before the refresh are
        // not carried over.
        const bool polymer = entities.kind[*entity] == core::EntityKind::Polymer;
        core::ChainRecord record{s.label, s.auth_label, *entity,
                                 polymer ? core::PolymerKind::Other : core::PolymerKind::None};
        if (!chains.push(record, s.first, s.end)) findings.push(Diagnostic(Code::error(3001)));
    }
    data.topology.chains = std::move(chains);
}

// Writes memo_, so calls on one BlockLowering must not overlap between threads.
void BlockLowering::refresh(bool keep_entry, core::StructureData& data, core::Diagnostics& findings) {
    refresh_entities(*block_, entities_, keep_entry, data, findings, &memo_);
}

Lowered BlockLowering::finish(core::StructureData data, core::Diagnostics findings,
                              core::CoordinateStore coordinates) const {
    FindingSink sink(findings);
    core::Structure structure = finish_into(std::move(data), std::move(coordinates), sink);
    return Lowered{std::move(structure), std::move(findings)};
}

core::Structure BlockLowering::finish_into(core::StructureData data, core::CoordinateStore coordinates,
                                           FindingSink& findings) const {
    data.coordinates = std::move(coordinates);
    // Works on the chain kinds set so far, so it has to follow any refresh, which resets them to
    // Other or None.
    polymers_.apply(data);
    connections_.apply(data, findings);
    anisotropy_.apply(data);
    secondary_.apply(data);
    // Validation comes after all plans have changed the data, so its findings describe the model
    // that is returned. They are only collected and do not stop the structure from being built.
    for (core::Diagnostic& d : core::validate(data)) findings.push(std::move(d));
    references_.report(findings);
    // data is moved from here on, so every step that reads or changes it belongs above.
    core::Structure structure(std::move(data));
    if (const auto& references = references_.value()) structure = structure.with_extension(references);
    return structure;
}

}  // namespace korvalin::cif::lower
