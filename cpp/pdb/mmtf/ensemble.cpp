// Comparing MMTF models and joining them into one structure or an ensemble.

#include <utility>

#include "core/structure/model_values.hpp"
#include "pdb/mmtf/reader.hpp"
#include "pdb/mmtf/rows.hpp"

namespace korvalin::pdb::mmtf::reader {

namespace {

using core::Diagnostic;
using validation::schema_error;

// Two symbols name the same text (or are both none). Payloads copied from
// one template share their symbol storage, so equal ids settle it there.
bool same_text(const core::StructureData& a, core::SymbolId x, const core::StructureData& b, core::SymbolId y) {
    // Unequal ids still fall through to the text comparison, and equal ids from separate storage
    // prove nothing, because an id has meaning only within its own symbol table.
    if (a.symbols.shares_storage_with(b.symbols) && x == y) return true;
    return a.symbols.resolve(x) == b.symbols.resolve(y);
}

// A missing chunk, an atom without an alternate location and one without a label all give
// NO_SYMBOL, so the comparison treats them alike.
core::SymbolId alt_label(const core::AtomChunk* chunk, std::uint32_t row) {
    const auto alt = chunk ? chunk->alt_id(row) : std::nullopt;
    if (!alt) return core::NO_SYMBOL;
    return alt->label().value_or(core::NO_SYMBOL);
}

Diagnostic chain_overflow() {
    return schema_error("MMTF index exceeds unsigned 32-bit range").with_context("field", "chain count");
}

}  // namespace

namespace topology {

// The row count comes from `a` alone, so the caller must already know that both sides have equally
// many atoms; same_topology checks this first. Positions, occupancies and B factors are not
// compared, since models of one ensemble may differ in them.
bool same_atom_topology(const core::StructureData& a, const core::StructureData& b) {
    const std::uint32_t n = a.atom_count();
    RowCursor ca(a.chunks.span()), cb(b.chunks.span());
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto [chunk_a, row_a] = ca.at(i);
        const auto [chunk_b, row_b] = cb.at(i);
        // With no chunk on either side there is nothing left to compare and the rows so far have
        // matched, so the answer is true; a chunk on one side alone is a mismatch.
        if (!chunk_a || !chunk_b) return chunk_a == chunk_b;
        if (!same_text(a, chunk_a->atom_name(row_a).value_or(core::NO_SYMBOL), b,
                       chunk_b->atom_name(row_b).value_or(core::NO_SYMBOL))) {
            return false;
        }
        if (chunk_a->element(row_a) != chunk_b->element(row_b)) return false;
        if (!same_text(a, alt_label(chunk_a, row_a), b, alt_label(chunk_b, row_b))) return false;
        if (chunk_a->formal_charge(row_a) != chunk_b->formal_charge(row_b)) return false;
        // The models of a dense ensemble share model 0's position marks.
        if (chunk_a->position_presence(row_a) != chunk_b->position_presence(row_b)) return false;
    }
    return true;
}

bool same_topology(const core::StructureData& a, const core::StructureData& b) {
    // The size checks come before the loops because each loop indexes both sides with one counter.
    if (a.atom_count() != b.atom_count()) return false;
    const auto& ra = a.topology.residues;
    const auto& rb = b.topology.residues;
    const auto& ca = a.topology.chains;
    const auto& cb = b.topology.chains;
    if (ra.size() != rb.size() || ca.size() != cb.size()) return false;
    if (a.bonds.size() != b.bonds.size()) return false;
    // Bonds are compared by position, so the same bonds stored in another order count as a
    // different topology.
    for (std::size_t k = 0; k < a.bonds.size(); ++k) {
        if (a.bonds.row(k) != b.bonds.row(k)) return false;
    }
    for (std::size_t k = 0; k < ca.size(); ++k) {
        if (!same_text(a, ca.label[k], b, cb.label[k]) || !same_text(a, ca.auth_label[k], b, cb.auth_label[k]) ||
            ca.polymer_kind[k] != cb.polymer_kind[k]) {
            return false;
        }
    }
    for (std::size_t k = 0; k < ra.size(); ++k) {
        if (!same_text(a, ra.name[k], b, rb.name[k]) || ra.auth_number[k] != rb.auth_number[k] ||
            ra.number[k] != rb.number[k] || !same_text(a, ra.insertion_code[k], b, rb.insertion_code[k]) ||
            ra.is_hetero(core::ResidueIndex(static_cast<std::uint32_t>(k))) !=
                rb.is_hetero(core::ResidueIndex(static_cast<std::uint32_t>(k)))) {
            return false;
        }
    }
    // The walk over the atoms comes last, after the cheaper tables have had their chance to settle
    // the answer.
    return same_atom_topology(a, b);
}

core::ModelAtomValues model_values(const core::StructureData& a, const core::StructureData& b) {
    // Values are paired by row, so models of unequal size give an empty result instead of a
    // partial comparison.
    if (a.atom_count() != b.atom_count()) return {};
    return core::differing_values(a.chunks.span(), core::row_value_column(b.chunks.span(), core::ModelValue::Occupancy),
                                  core::row_value_column(b.chunks.span(), core::ModelValue::BFactor));
}

}  // namespace topology

namespace ensemble {

std::expected<core::CoordinateBlock, Diagnostic> take_frame(core::StructureData& payload) {
    // The payload is left with a default store, on the error path too, so it must be given new
    // coordinates before it is used as a model.
    core::CoordinateStore old = std::exchange(payload.coordinates, core::CoordinateStore());
    if (!old.is_shared()) return std::unexpected(schema_error("MMTF model builder produced an ensemble"));
    return old.blocks().front();
}

std::expected<void, Diagnostic> push_model(core::StructureData& payload, std::uint64_t index,
                                           std::uint64_t chain_count) {
    // `index` counts from 0 and the stored model number from 1. Index 2147483646 gives 2147483647,
    // the largest signed 32-bit value; the next one is refused before the addition could overflow.
    if (index >= 2147483647u) return std::unexpected(schema_error("too many models"));
    // The model spans chains 0 to chain_count. The cast would drop high bits, so callers check
    // that the count is below 2^32 first.
    if (auto pushed = payload.topology.models.push(static_cast<std::int32_t>(index) + 1, 0,
                                                   static_cast<std::uint32_t>(chain_count));
        !pushed) {
        return std::unexpected(
            schema_error("model table rejected a row").with_context("cause", pushed.error().message()));
    }
    return {};
}

std::expected<core::Structure, Diagnostic> dense_ensemble(core::StructureData model0,
                                                          std::vector<core::CoordinateBlock> frames,
                                                          std::vector<core::ModelAtomValues> values) {
    // A payload from build_model_data already holds its own model row. Clearing the table keeps
    // that row from standing beside the ones pushed below.
    model0.topology.models = core::ModelTable{};
    const std::size_t chains = model0.topology.chains.size();
    if (chains >= (std::uint64_t{1} << 32)) return std::unexpected(chain_overflow());
    // The frames share one set of chains: three frames over two chains give models 1, 2 and 3,
    // each spanning chains 0 to 2.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (auto ok = push_model(model0, i, chains); !ok) return std::unexpected(std::move(ok.error()));
    }
    model0.coordinates = core::CoordinateStore::per_model(std::move(frames), std::move(values));
    return core::Structure(std::move(model0));
}

// Used when model `k` cannot share the topology of those before it. `frames` holds models 0 to
// k-1, while `bonds` and `ranges` are indexed by model number. With five ranges and k = 2, two
// copies of model 0 take the frames, `model_k` follows, and models 3 and 4 are built from the
// file, so the list keeps file order.
std::expected<core::Structure, Diagnostic> build_ragged_after_mismatch(
    const Shared& shared, std::span<const std::vector<bonds::GlobalBond>> bonds, std::span<const ModelRange> ranges,
    const core::StructureData& model0, std::vector<core::CoordinateBlock> frames,
    std::span<const core::ModelAtomValues> values, std::uint32_t k, core::StructureData model_k) {
    std::vector<core::Structure> models;
    models.reserve(ranges.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        core::StructureData copy = model0;
        copy.topology.models = core::ModelTable{};
        const std::size_t chains = copy.topology.chains.size();
        if (chains >= (std::uint64_t{1} << 32)) return std::unexpected(chain_overflow());
        if (auto ok = push_model(copy, i, chains); !ok) return std::unexpected(std::move(ok.error()));
        // The frame is moved out of the list, so each one serves a single copy.
        copy.coordinates = core::CoordinateStore::shared(std::move(frames[i]));
        // `values` may be shorter than `frames`; a copy without an entry keeps the occupancies and
        // B factors of model 0.
        if (i < values.size()) core::apply_model_values(copy, values[i]);
        models.emplace_back(std::move(copy));
    }
    models.emplace_back(std::move(model_k));
    for (std::uint32_t m = k + 1; m < ranges.size(); ++m) {
        auto payload = build_model_data(shared, bonds[m], m, ranges[m]);
        if (!payload) return std::unexpected(std::move(payload.error()));
        models.emplace_back(std::move(*payload));
    }
    core::StructureData top = core::StructureData::empty();
    // front() exists even with no frames, because `model_k` was added unconditionally. Metadata
    // and cell are read here, before the list is moved into the coordinate store.
    top.metadata = models.front()->metadata;
    top.cell = models.front()->cell;
    for (std::size_t j = 0; j < models.size(); ++j) {
        if (j >= 2147483647u) return std::unexpected(schema_error("MMTF model count exceeds signed 32-bit range"));
        // The outer structure has no chains of its own, so its model rows span an empty range; the
        // contents live in the structures of the ragged store.
        if (auto pushed = top.topology.models.push(static_cast<std::int32_t>(j) + 1, 0, 0); !pushed) {
            return std::unexpected(
                schema_error("model table rejected a row").with_context("cause", pushed.error().message()));
        }
    }
    top.coordinates = core::CoordinateStore::ragged(std::move(models));
    return core::Structure(std::move(top));
}

}  // namespace ensemble

}  // namespace korvalin::pdb::mmtf::reader
