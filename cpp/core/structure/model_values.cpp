/*
 * Reads, compares and rewrites occupancy and B-factor per model, and extracts single models. The
 * base values sit in the atom chunks with a validity mask, while a model may have its own flat
 * column in the coordinate store that takes their place. In a flat column NaN means "no value",
 * and an empty column means that the chunk rows apply. The differing functions create such columns
 * only where they are needed, apply_model_values writes them back into chunks, and the readers
 * choose between the two sources.
 */
#include "core/structure/model_values.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/structure/coordinate_editor.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

// Marks an atom without a value in flat columns, which have no mask beside them.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::optional<std::pair<float, Presence>> row_value(const AtomChunk& chunk, std::uint32_t row, ModelValue which) {
    return which == ModelValue::Occupancy ? chunk.occupancy(row) : chunk.b_factor(row);
}

// Returns a reference into values, so the argument must outlive its use.
const SharedVec<float>& column_of(const ModelAtomValues& values, ModelValue which) noexcept {
    return which == ModelValue::Occupancy ? values.occupancy : values.b_factor;
}

// Equal values, or no value on both sides (a NaN read is no value).
bool same(float a, float b) noexcept {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // NaN is dealt with above. The a == b part is needed for 0.0f and -0.0f, which have different
    // bits but count as the same value.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || a == b;
}

// A plain float column of these values (stored as their bit patterns).
EncodedColumn<float> plain(std::span<const float> values) {
    std::vector<std::uint32_t> bits(values.size());
    // Keeps the exact bits without numeric conversion: 1.0f is stored as 0x3F800000.
    for (std::size_t i = 0; i < values.size(); ++i) bits[i] = std::bit_cast<std::uint32_t>(values[i]);
    return EncodedColumn<float>(EncodedColumn<float>::Plain{SharedVec<std::uint32_t>(std::move(bits))});
}

// Whether two chunk sequences cut at the same atoms hold the same values
// (decoded chunk by chunk); false where they are cut elsewhere or a column
// does not decode, which the caller then compares row by row.
bool same_chunk_values(std::span<const AtomChunk> a, std::span<const AtomChunk> b, ModelValue which) {
    if (a.size() != b.size()) return false;
    std::vector<float> va, vb;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const AtomChunk& x = a[k];
        const AtomChunk& y = b[k];
        if (x.first_atom() != y.first_atom() || x.end_atom() != y.end_atom()) return false;
        const bool occupancy = which == ModelValue::Occupancy;
        const ValidityMask& mx = occupancy ? x.occupancy_validity() : x.b_factor_validity();
        const ValidityMask& my = occupancy ? y.occupancy_validity() : y.b_factor_validity();
        // Once the masks are equal, testing mx alone is enough in the row loop. Values under rows
        // that are not present are never compared.
        if (!(mx == my)) return false;
        va.resize(x.rows());
        vb.resize(y.rows());
        if (!(occupancy ? x.columns().occupancy : x.columns().b_factor).decode(0, va) ||
            !(occupancy ? y.columns().occupancy : y.columns().b_factor).decode(0, vb))
            return false;
        for (std::uint32_t row = 0; row < x.rows(); ++row) {
            if (mx.get(row) == Presence::Present && !same(va[row], vb[row])) return false;
        }
    }
    return true;
}

}  // namespace

// The span is empty both when the model has no entry and when its entry lacks this column, and
// callers treat the two alike. It points into data, so it must not outlive it.
std::span<const float> own_model_values(const StructureData& data, std::uint32_t model, ModelValue which) noexcept {
    const ModelAtomValues* own = data.coordinates.model_values(model);
    return own == nullptr ? std::span<const float>() : column_of(*own, which).span();
}

std::optional<float> model_value(const StructureData& data, std::uint32_t model, AtomIndex atom,
                                 ModelValue which) noexcept {
    const std::span<const float> own = own_model_values(data, model, which);
    if (!own.empty()) {
        // An own column is final: NaN or an index past its end gives no value and does not fall
        // back to the chunk. With own values 1.0 and NaN, atom 1 has none even if its row holds
        // 0.5.
        if (atom.value() >= own.size() || std::isnan(own[atom.value()])) return std::nullopt;
        return own[atom.value()];
    }
    const AtomChunk* chunk = find_chunk(data.chunks.span(), atom.value());
    if (chunk == nullptr) return std::nullopt;
    // Rows count from the chunk's first atom, so atom 130 in a chunk that starts at 100 is row 30.
    const auto value = row_value(*chunk, atom.value() - chunk->first_atom(), which);
    if (!value || value->second != Presence::Present) return std::nullopt;
    return value->first;
}

std::vector<float> row_value_column(std::span<const AtomChunk> chunks, ModelValue which) {
    // Starting from NaN lets the loop skip rows that are not present. The result is indexed by
    // atom number, so the chunks must cover the atoms from 0 without gaps.
    std::vector<float> out(atom_count_of(chunks), kNaN);
    std::vector<float> decoded;
    for (const AtomChunk& chunk : chunks) {
        const auto& column = which == ModelValue::Occupancy ? chunk.columns().occupancy : chunk.columns().b_factor;
        const ValidityMask& mask =
            which == ModelValue::Occupancy ? chunk.occupancy_validity() : chunk.b_factor_validity();
        decoded.resize(chunk.rows());
        // Decoding the whole column at once is the normal path. If it fails, the rows are read one
        // by one, and those that cannot be read stay NaN.
        const bool whole = column.decode(0, decoded);
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            if (mask.get(row) != Presence::Present) continue;
            if (whole) {
                out[chunk.first_atom() + row] = decoded[row];
            } else if (const auto value = row_value(chunk, row, which)) {
                out[chunk.first_atom() + row] = value->first;
            }
        }
    }
    return out;
}

std::vector<float> model_value_column(const StructureData& data, std::uint32_t model, ModelValue which) {
    const std::span<const float> own = own_model_values(data, model, which);
    // Copies the column, so the result stays valid independently of data.
    if (!own.empty()) return std::vector<float>(own.begin(), own.end());
    return row_value_column(data.chunks.span(), which);
}

bool same_as_rows(std::span<const AtomChunk> chunks, std::span<const float> values, ModelValue which) noexcept {
    // A column of another length never matches, so an empty one counts as different unless there
    // are no atoms.
    if (values.size() != atom_count_of(chunks)) return false;
    for (const AtomChunk& chunk : chunks) {
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            const auto value = row_value(chunk, row, which);
            // Turns a missing or unreadable row into NaN, which same() accepts as equal to a NaN
            // in values.
            const float stored = value && value->second == Presence::Present ? value->first : kNaN;
            if (!same(stored, values[chunk.first_atom() + row])) return false;
        }
    }
    return true;
}

// Leaves a column empty when it repeats the rows of first, which readers take as "use the chunk
// rows". An empty argument therefore ends up as an empty column as well.
ModelAtomValues differing_values(std::span<const AtomChunk> first, std::vector<float> occupancy,
                                 std::vector<float> b_factor) {
    ModelAtomValues out;
    if (!same_as_rows(first, occupancy, ModelValue::Occupancy)) out.occupancy = SharedVec<float>(std::move(occupancy));
    if (!same_as_rows(first, b_factor, ModelValue::BFactor)) out.b_factor = SharedVec<float>(std::move(b_factor));
    return out;
}

ModelAtomValues differing_rows(std::span<const AtomChunk> first, std::span<const AtomChunk> later) {
    ModelAtomValues out;
    // With different atom counts the result is empty, just as for equal values. A caller that
    // needs to tell these apart must compare the counts itself.
    if (atom_count_of(first) != atom_count_of(later)) return out;
    for (const ModelValue which : {ModelValue::Occupancy, ModelValue::BFactor}) {
        // The quick comparison can only prove equality. Its false may just mean that the chunks
        // are cut at other atoms, so the flat comparison below has the final word.
        if (same_chunk_values(first, later, which)) continue;
        std::vector<float> values = row_value_column(later, which);
        if (same_as_rows(first, values, which)) continue;
        (which == ModelValue::Occupancy ? out.occupancy : out.b_factor) = SharedVec<float>(std::move(values));
    }
    return out;
}

// Makes the given columns the base values by rebuilding every chunk with the same atom range.
// Column, mask and summary limits are replaced together, so they keep describing the same values.
void apply_model_values(StructureData& data, const ModelAtomValues& values) {
    if (values.empty()) return;
    std::vector<AtomChunk> chunks;
    chunks.reserve(data.chunks.size());
    std::vector<float> column;
    std::vector<Presence> states;
    for (const AtomChunk& chunk : data.chunks) {
        AtomChunkColumns columns = chunk.columns();
        ChunkSummary summary = chunk.summary();
        for (const ModelValue which : {ModelValue::Occupancy, ModelValue::BFactor}) {
            const SharedVec<float>& own = column_of(values, which);
            // Covers an empty column and one that ends inside this chunk; the chunk then keeps its
            // present values. With 150 values and chunks 0 to 100 and 100 to 200, only the first
            // is changed.
            if (own.size() < chunk.end_atom()) continue;
            column.assign(own.begin() + chunk.first_atom(), own.begin() + chunk.end_atom());
            states.assign(column.size(), Presence::Present);
            // Both stay unset if no atom of the chunk has a value.
            std::optional<float> low, high;
            for (std::size_t i = 0; i < column.size(); ++i) {
                // NaN becomes an absent row with 0.0f as filler and is left out of the limits.
                // From 0.5, NaN, 1.0 come the column 0.5, 0.0, 1.0, an absent middle row and
                // limits 0.5 and 1.0.
                if (std::isnan(column[i])) {
                    states[i] = Presence::Absent;
                    column[i] = 0.0f;
                    continue;
                }
                low = low ? std::min(*low, column[i]) : column[i];
                high = high ? std::max(*high, column[i]) : column[i];
            }
            auto mask = ValidityMask::try_from_iter(states);
            // Without a mask the column is not touched, as new values under the old mask would
            // mark the wrong rows as present.
            if (!mask) continue;
            mask->compact();
            if (which == ModelValue::Occupancy) {
                columns.occupancy = plain(column);
                columns.occupancy_validity = std::move(*mask);
                summary.occupancy_min = low;
                summary.occupancy_max = high;
            } else {
                columns.b_factor = plain(column);
                columns.b_factor_validity = std::move(*mask);
                summary.b_factor_min = low;
                summary.b_factor_max = high;
            }
        }
        chunks.emplace_back(chunk.first_atom(), chunk.end_atom(), std::move(summary), std::move(columns));
    }
    // Assigned after the loop, which is still reading the old chunks until then.
    data.chunks = SharedVec<AtomChunk>(std::move(chunks));
}

// Carries own values over to a new atom selection, where source[i] is the old index of new atom i.
// The result is empty if the store has no such values; otherwise it has one entry per model, which
// may itself be empty.
std::vector<ModelAtomValues> gather_model_values(const CoordinateStore& store, std::span<const std::uint32_t> source) {
    std::vector<ModelAtomValues> out;
    if (!store.has_model_values()) return out;
    out.resize(store.model_count());
    for (std::uint32_t m = 0; m < out.size(); ++m) {
        const ModelAtomValues* own = store.model_values(m);
        if (own == nullptr) continue;
        for (const ModelValue which : {ModelValue::Occupancy, ModelValue::BFactor}) {
            const SharedVec<float>& old = column_of(*own, which);
            if (old.empty()) continue;
            std::vector<float> kept;
            kept.reserve(source.size());
            // Old values 1, 2, 3 with source 2, 0, 7 give 3, 1, NaN. An index past the end still
            // adds an entry, so the column keeps the length of source.
            for (const std::uint32_t atom : source) kept.push_back(atom < old.size() ? old[atom] : kNaN);
            (which == ModelValue::Occupancy ? out[m].occupancy : out[m].b_factor) = SharedVec<float>(std::move(kept));
        }
    }
    return out;
}

std::optional<UnitCell> model_cell(const StructureData& data, std::uint32_t m) noexcept {
    const CoordinateStore& store = data.coordinates;
    if (m >= store.model_count()) return std::nullopt;
    // The most specific source wins: a ragged model's own structure, then the store's cell for
    // this model, then the cell of the whole structure.
    if (store.is_ragged()) return store.ragged_models()[m]->cell;
    if (const auto cells = store.model_cells(); m < cells.size()) return cells[m];
    return data.cell;
}

bool models_differ_in_cell(const StructureData& data) noexcept {
    const std::size_t count = data.coordinates.model_count();
    if (count < 2) return false;
    const std::optional<UnitCell> first = model_cell(data, 0);
    for (std::uint32_t m = 1; m < count; ++m) {
        // Comparing optionals means that a model without a cell differs from one that has a cell.
        if (model_cell(data, m) != first) return true;
    }
    return false;
}

// The index is a position, not the number stored in the model table. Index 5 of 3 models reads
// "model 5 does not exist: the structure has 3 models".
Diagnostic missing_model(std::size_t index, std::size_t count) {
    return Diagnostic(Code::error(6003))
        .with_message("model " + std::to_string(index) + " does not exist: the structure has " + std::to_string(count) +
                      " models, addressed by position from 0")
        .with_context("model", index)
        .with_context("models", count);
}

std::expected<Structure, Findings> model_alone(const Structure& structure, std::uint32_t m) {
    const CoordinateStore& store = structure->coordinates;
    const std::size_t count = store.model_count();
    if (m >= count) return std::unexpected(missing_model(m, count));
    // Ragged models are complete structures already, and a structure with one model is its own
    // answer, so neither case rebuilds anything.
    if (store.is_ragged()) return store.ragged_models()[m];
    if (count == 1) return structure;
    StructureData data = structure.data();
    // Read from the original structure, because data is about to get a store with a single model,
    // in which position m may no longer exist.
    data.cell = model_cell(structure.data(), m);
    data.coordinates = CoordinateStore::shared(store.blocks()[m]);
    // The pointer leads into the original structure's store, so it is still valid after
    // data.coordinates was replaced above.
    if (const ModelAtomValues* own = store.model_values(m)) apply_model_values(data, *own);
    const ModelTable& models = data.topology.models;
    if (m < models.size()) {
        ModelTable one;
        const auto chains = models.chains(ModelIndex(m));
        // The new table has one row, at position 0, with the model's old number and chain range.
        // Chains are not renumbered.
        if (!chains || !one.push(models.number[m], chains->first, chains->end)) {
            return std::unexpected(missing_model(m, count));
        }
        data.topology.models = std::move(one);
    }
    return finish_edit(std::move(data));
}

// Returns a flat matrix with one row per requested model and one column per atom: atom a of the
// k-th model is at k * atoms + a. Models may be listed in any order and more than once.
std::expected<EnsembleValues, Diagnostic> ensemble_values(const Structure& structure,
                                                          std::optional<std::span<const std::uint32_t>> models,
                                                          ModelValue which) {
    if (auto resolved = structure.require_resolved_model(); !resolved) {
        return std::unexpected(std::move(resolved).error());
    }
    const StructureData& data = structure.data();
    const std::size_t count = data.coordinates.model_count();
    EnsembleValues out;
    out.atoms = data.atom_count();
    // No selection means all models, while a selection that is empty gives zero rows.
    out.models = models ? models->size() : count;
    for (std::size_t k = 0; k < out.models; ++k) {
        const std::size_t index = models ? (*models)[k] : k;
        // All positions are checked before any values are gathered, which also makes the narrowing
        // to 32 bits below lossless.
        if (index >= count) return std::unexpected(missing_model(index, count));
    }
    // Decoded once and reused for each model that has no own column.
    const std::vector<float> rows = row_value_column(data.chunks.span(), which);
    out.values.reserve(out.models * out.atoms);
    for (std::size_t k = 0; k < out.models; ++k) {
        const auto index = static_cast<std::uint32_t>(models ? (*models)[k] : k);
        const std::span<const float> own = own_model_values(data, index, which);
        const std::span<const float> from = own.empty() ? std::span<const float>(rows) : own;
        out.values.insert(out.values.end(), from.begin(), from.end());
        // Forces every row to the full atom count so that the next one starts in the right place.
        // With 3 atoms, an own column of 2 values is padded with one NaN.
        out.values.resize((k + 1) * out.atoms, kNaN);
    }
    return out;
}

}  // namespace korvalin::core
