#pragma once
// Occupancies, B-factors and cells per model of an ensemble. The atom rows
// hold the first model's values; a later model whose values differ keeps its
// own beside its coordinates (`CoordinateStore::model_values`), and these
// helpers read, build and carry them. Models with cells of their own keep them
// the same way (`CoordinateStore::model_cells`).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/index/typed_index.hpp"
#include "core/structure/coordinate_store.hpp"

namespace korvalin::core {

struct StructureData;

// Which of the two per-model values.
enum class ModelValue : std::uint8_t { Occupancy, BFactor };

// The value of atom `atom` in model `model`: the model's own where it keeps
// one, else the atom row's; none where the model gives no value.
std::optional<float> model_value(const StructureData& data, std::uint32_t model, AtomIndex atom,
                                 ModelValue which) noexcept;

// The model's own column of `which` (NaN where it gives no value); empty when
// the model has the atom rows' values.
std::span<const float> own_model_values(const StructureData& data, std::uint32_t model, ModelValue which) noexcept;

// Every atom's value in model `model`, NaN where the model gives none.
std::vector<float> model_value_column(const StructureData& data, std::uint32_t model, ModelValue which);

// The atom rows' values as one column, NaN where a row's value is not present.
std::vector<float> row_value_column(std::span<const AtomChunk> chunks, ModelValue which);

// Whether a model's column (NaN: no value) says the same as the atom rows.
bool same_as_rows(std::span<const AtomChunk> chunks, std::span<const float> values, ModelValue which) noexcept;

// The columns of a later model that differ from the atom rows of `first`
// (each kept only when it differs; NaN: no value).
ModelAtomValues differing_values(std::span<const AtomChunk> first, std::vector<float> occupancy,
                                 std::vector<float> b_factor);

// The same for a later model built as atom rows of its own.
ModelAtomValues differing_rows(std::span<const AtomChunk> first, std::span<const AtomChunk> later);

// The atom rows of `data` rewritten to hold `values` (for a model made a
// structure of its own). Columns left empty keep the rows' values.
void apply_model_values(StructureData& data, const ModelAtomValues& values);

// Every model's own values carried to a store whose atom k is atom
// `source[k]` of the old one (kDropped: an atom no model keeps is skipped).
std::vector<ModelAtomValues> gather_model_values(const CoordinateStore& store, std::span<const std::uint32_t> source);

// The cell of model m (by position from 0): a ragged model's own, a model's
// own where the models of a dense ensemble have cells of their own, else the
// structure's; none for a model the structure does not have.
std::optional<UnitCell> model_cell(const StructureData& data, std::uint32_t m) noexcept;

// Whether the models do not all have the same cell (every model's cell is
// then written with it, where a format can).
bool models_differ_in_cell(const StructureData& data) noexcept;

// E6003 for a model position the structure does not have.
Diagnostic missing_model(std::size_t index, std::size_t count);

// Model m (by position from 0) as a structure of its own: the model
// structure of a ragged ensemble, the structure itself when it has one model,
// else a copy holding model m's coordinate block alone, that model's chains
// and its own occupancies and B-factors on the atom rows. E6003 for a model
// the structure does not have.
std::expected<Structure, Findings> model_alone(const Structure& structure, std::uint32_t m);

// Every model's (or the listed models') values as one flat array, models ×
// atoms, NaN where a model gives none; fails as `ensemble_positions` does
// (a ragged ensemble, a model that does not exist).
struct EnsembleValues {
    std::vector<float> values;
    std::size_t models = 0;
    std::uint32_t atoms = 0;
};
std::expected<EnsembleValues, Diagnostic> ensemble_values(const Structure& structure,
                                                          std::optional<std::span<const std::uint32_t>> models,
                                                          ModelValue which);

}  // namespace korvalin::core
