/*
 * Removes residues that have no atoms, then chains left without residues and entities left without
 * chains, and renumbers the rows that remain. Survivors are marked from residues up to entities,
 * then copied into a fresh topology while two maps record the new row of each old entity and
 * residue. Atom chunks and secondary structure are rewritten through the residue map. The input is
 * assigned to only after the last check, so a returned diagnostic means the data was not modified,
 * and none means success.
 */
#include <limits>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/remap.hpp"

namespace korvalin::core {
namespace {

// Marks an old row that has no new row in the entity and residue maps.
constexpr std::uint32_t kDropped = 0xFFFF'FFFFu;

Diagnostic inconsistent() { return Diagnostic(Code::error(3001)); }
Diagnostic missing_field(std::string_view field) { return Diagnostic(Code::error(3001)).with_context("field", field); }

// Some columns may be shorter than their table; a row past the end reads as the given absent
// value.
template <typename T>
T value_or(const SharedVec<T>& column, std::size_t row, T absent) {
    return row < column.size() ? column[row] : absent;
}

}  // namespace

std::optional<Diagnostic> compact_hierarchy(StructureData& data) {
    const Topology& old = data.topology;
    const ResidueTable& residues = old.residues;
    const ChainTable& chains = old.chains;
    const EntityTable& entities = old.entities;
    const ModelTable& models = old.models;

    const std::uint64_t residue_rows = residues.name.size();
    // Checked before the row count is narrowed to 32 bits.
    if (residue_rows >= MAX_TABLE_ROWS) return inconsistent();
    const auto R = static_cast<std::uint32_t>(residue_rows);

    // Which rows survive.
    std::vector<std::uint8_t> keep_residue(R, 0);
    for (std::uint32_t r = 0; r < R; ++r) {
        auto range = residues.atoms(ResidueIndex(r));
        // A residue whose atom range cannot be read is treated like one with an empty range and
        // dropped.
        keep_residue[r] = range && !range->empty();
    }
    std::vector<std::uint8_t> keep_chain(chains.label.size(), 0);
    for (std::size_t c = 0; c < keep_chain.size(); ++c) {
        auto range = chains.residues(ChainIndex(static_cast<std::uint32_t>(c)));
        if (!range || range->empty()) continue;
        // One surviving residue is enough to keep the chain. Models have no such mark: each one is
        // copied, even when none of its chains survive.
        for (std::uint32_t r = range->first; r < range->end && r < R; ++r) {
            if (keep_residue[r]) {
                keep_chain[c] = 1;
                break;
            }
        }
    }
    std::vector<std::uint8_t> keep_entity(entities.kind.size(), 0);
    for (std::size_t c = 0; c < keep_chain.size(); ++c) {
        if (!keep_chain[c] || c >= chains.entity.size()) continue;
        const std::uint32_t e = chains.entity[c];
        // An entity row out of range is passed over here; the copy below reports it as an error
        // when it reaches the chain.
        if (e < keep_entity.size()) keep_entity[e] = 1;
    }

    Topology fresh;
    std::vector<std::uint32_t> entity_map(entities.kind.size(), kDropped);
    for (std::size_t e = 0; e < keep_entity.size(); ++e) {
        if (!keep_entity[e]) continue;
        std::span<const SymbolId> monomers;
        if (e < entities.sequence_range.size()) {
            auto [start, end] = entities.sequence_range[e];
            // A sequence range that is reversed or runs past the stored sequence leaves the
            // monomer list empty instead of failing.
            if (start <= end && end <= entities.sequence.size())
                monomers = entities.sequence.span().subspan(start, end - start);
        }
        auto pushed = fresh.entities.push_with_optional_id(value_or(entities.id, e, NO_SYMBOL), entities.kind[e],
                                                           value_or(entities.description, e, NO_SYMBOL), monomers,
                                                           entities.source_of(e));
        if (!pushed) return inconsistent();
        entity_map[e] = pushed->value();
    }

    std::vector<std::uint32_t> residue_map(R, kDropped);
    // With per-model coordinates the models share one set of chains, which must be copied only
    // once. The first model does the copying, and later ones must name the same old range and
    // receive the same new one. If two models cover old chains 0 to 3 (end excluded) and one chain
    // is dropped, both end up with 0 to 2.
    const bool shared_topology = data.coordinates.is_per_model();
    std::optional<ChildRange> first_old_chains;
    std::optional<ChildRange> first_new_chains;
    for (std::size_t m = 0; m < models.number.size(); ++m) {
        auto chain_range = models.chains(ModelIndex(static_cast<std::uint32_t>(m)));
        if (!chain_range) return missing_field("model chains");
        const std::int32_t number = models.number[m];
        if (shared_topology && first_old_chains) {
            if (*chain_range != *first_old_chains) return missing_field("dense model chains");
            if (!fresh.models.push(number, first_new_chains->first, first_new_chains->end)) return inconsistent();
            continue;
        }
        // The table size before and after the copy gives the model's new half-open chain range, so
        // a model whose chains were all dropped gets an empty one. Residue ranges of chains are
        // found the same way.
        const auto model_first_chain = static_cast<std::uint32_t>(fresh.chains.size());
        for (std::uint32_t c = chain_range->first; c < chain_range->end; ++c) {
            if (c >= keep_chain.size() || !keep_chain[c]) continue;
            auto residue_range = chains.residues(ChainIndex(c));
            if (!residue_range) return missing_field("chain residues");
            const auto chain_first_residue = static_cast<std::uint32_t>(fresh.residues.size());
            for (std::uint32_t r = residue_range->first; r < residue_range->end && r < R; ++r) {
                if (!keep_residue[r]) continue;
                auto atoms = residues.atoms(ResidueIndex(r));
                if (!atoms) return missing_field("residue atoms");
                if (r >= residues.name.size()) return missing_field("residue component");
                // Atoms keep their rows, so each residue starts where the previous kept one ends,
                // and only the size is taken from the old range. Old ranges 0-3, 3-3 and 3-8 (ends
                // excluded) become 0-3 and 3-8. This relies on the kept residues following the
                // order of the atom rows.
                std::uint32_t first = 0;
                const std::size_t n = fresh.residues.size();
                if (n > 0) {
                    const std::uint64_t end =
                        std::uint64_t{fresh.residues.first_atom[n - 1]} + fresh.residues.atom_count[n - 1];
                    first = end > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(end);
                }
                // Added in 64 bits so that an end beyond the 32-bit range is detected rather than
                // wrapped.
                const std::uint64_t end = std::uint64_t{first} + atoms->size();
                if (end > std::numeric_limits<std::uint32_t>::max()) return inconsistent();
                ResidueRecord record{
                    residues.name[r],
                    value_or(residues.auth_name, r, NO_SYMBOL),
                    value_or(residues.number, r, NO_SEQUENCE_NUMBER),
                    value_or(residues.auth_number, r, NO_SEQUENCE_NUMBER),
                    value_or(residues.insertion_code, r, NO_SYMBOL),
                    residues.hetero.test(r),
                };
                auto pushed = fresh.residues.push(record, first, static_cast<std::uint32_t>(end));
                if (!pushed) return inconsistent();
                residue_map[r] = pushed->value();
            }
            if (c >= chains.entity.size()) return missing_field("chain entity");
            if (c >= chains.polymer_kind.size()) return missing_field("polymer kind");
            const std::uint32_t old_entity = chains.entity[c];
            // A surviving chain must point to a copied entity; this also catches entity rows that
            // the marking step passed over.
            if (old_entity >= entity_map.size() || entity_map[old_entity] == kDropped) return inconsistent();
            ChainRecord record{chains.label[c], value_or(chains.auth_label, c, NO_SYMBOL), entity_map[old_entity],
                               chains.polymer_kind[c]};
            auto pushed =
                fresh.chains.push(record, chain_first_residue, static_cast<std::uint32_t>(fresh.residues.size()));
            if (!pushed) return inconsistent();
        }
        const auto model_end_chain = static_cast<std::uint32_t>(fresh.chains.size());
        if (!fresh.models.push(number, model_first_chain, model_end_chain)) return inconsistent();
        if (shared_topology) {
            // Reached only for the first model in the shared case, since later ones continue
            // above.
            first_old_chains = *chain_range;
            first_new_chains = ChildRange{model_first_chain, model_end_chain};
        }
    }

    // Chunks again, with the new residue rows; atoms keep their rows, so the
    // coordinate store stays as it is.
    if (data.coordinates.is_ragged() || data.coordinates.current_block() == nullptr)
        return Diagnostic(Code::error(6003));
    const CoordinateBlock& block = *data.coordinates.current_block();
    ChunkBuilder builder;
    for (const AtomChunk& chunk : data.chunks) {
        builder.close();
        for (std::uint32_t atom = chunk.first_atom(); atom < chunk.end_atom(); ++atom) {
            // Stays empty when the coordinate block is incomplete or has no position for the atom.
            std::optional<Vec3f> position;
            if (block.is_complete())
                if (const Vec3f* p = block.position(atom)) position = *p;
            // The record is addressed relative to its chunk and decoded against the old residue
            // table, so it yields an old residue row. The old topology must therefore stay in
            // place until this loop is done.
            auto record = chunk.record(atom - chunk.first_atom(), residues, position);
            if (!record) return inconsistent();
            const std::uint32_t r = record->residue.value();
            // Dropped residues own no atoms, so an atom that points to one means the chunks and
            // the residue table disagree.
            if (r >= R || residue_map[r] == kDropped) return inconsistent();
            record->residue = ResidueIndex(residue_map[r]);
            builder.push(*record);
        }
    }
    std::vector<AtomChunk> rebuilt = std::move(builder).finish().chunks;

    // Secondary structure follows the surviving residues.
    const SharedVec<SecondaryStructure>& old_states = data.secondary.structure();
    const SharedVec<SecondarySource>& old_sources = data.secondary.source();
    const std::size_t S = old_states.size();
    const std::size_t T = old_sources.size();
    // Captures by reference and is shared by both length checks, so either failure reports the
    // same three counts.
    auto mismatch = [&] {
        return Diagnostic(Code::error(3011))
            .with_context("annotation", "secondary structure")
            .with_context("states", S)
            .with_context("sources", T)
            .with_context("residues", R);
    };
    // Both columns must have equal length and be either empty or hold one entry per old residue;
    // anything else cannot be matched to rows.
    if (S != T) return mismatch();
    if (S != 0) {
        if (S != R) return mismatch();
        // Nothing needs filtering when the residue count is unchanged, so the columns stay as they
        // are.
        if (fresh.residues.size() != R) {
            std::vector<SecondaryStructure> states;
            std::vector<SecondarySource> sources;
            for (std::uint32_t r = 0; r < R; ++r) {
                if (residue_map[r] == kDropped) continue;
                // Entries are appended in old row order, so each new row must equal the number
                // appended so far. Keeping old rows 0, 2 and 3 needs the map to give 0, 1 and 2;
                // residues copied in another order would receive the wrong states, so that fails.
                if (residue_map[r] != states.size()) return inconsistent();
                states.push_back(old_states[r]);
                sources.push_back(old_sources[r]);
            }
            data.secondary = SecondaryTable(SharedVec<SecondaryStructure>(std::move(states)),
                                            SharedVec<SecondarySource>(std::move(sources)));
        }
    }
    // No failure is returned from here on. The topology is replaced last because the table
    // references taken at the top of the function point into the old one.
    data.chunks = SharedVec<AtomChunk>(std::move(rebuilt));
    data.topology = std::move(fresh);
    return std::nullopt;
}

}  // namespace korvalin::core
