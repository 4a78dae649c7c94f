#pragma once
// Streamed atom_site lowering: complete atom_site rows go one by one to the
// shared atom builder, one builder per model as the models stream past. The
// first model is kept whole; a later model that repeats its atoms keeps only
// its coordinates (a frame); once a later model differs, every model is kept
// whole (a ragged ensemble), and the models of a ragged ensemble share one
// symbol table. The atom_site items that no atom field holds are compared too:
// a later model repeats its atoms only when it also repeats those values row
// by row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cif/lower/atom_builder.hpp"
#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/text_row.hpp"
#include "cif/lower/entry.hpp"
#include "core/io/read_options.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::cif::reader {

// A model kept whole.
struct StreamModelParts {
    core::StructureData data;
    core::Diagnostics findings;
    core::CoordinateBlock coordinates;
    std::int64_t number = 1;
};

// A later model that repeats the first model's atoms: its coordinates, and
// its occupancies and B-factors where they differ from the first model's.
struct StreamFrameParts {
    core::Diagnostics findings;
    core::CoordinateBlock coordinates;
    std::int64_t number = 1;
    core::ModelAtomValues values;
};

// The models collected by a read: a first model with its frames, or (once a
// model differed) the list of whole models in file order.
struct StreamedModels {
    std::optional<StreamModelParts> first;
    std::vector<StreamFrameParts> frames;
    std::optional<std::vector<StreamModelParts>> ragged;

    bool empty() const noexcept { return !first && !ragged; }
};

// The compared values of every row of one model, owned, in row order, to be
// compared row by row with the rows of another model. Values are equal when
// both are "?", both ".", texts of the same bytes, integers of the same value
// or floats that compare equal.
class ModelValues {
public:
    void clear();
    // Appends one row's values.
    void append(std::span<const CifValueRef> values);
    std::uint64_t rows() const noexcept { return rows_; }

    // Starts a comparison at the first row.
    void rewind() noexcept;
    // Whether the next row holds `values`; false past the last row.
    bool next_equals(std::span<const CifValueRef> values);

private:
    std::vector<std::uint8_t> kinds_;   // the ValueKind of each value
    std::vector<std::uint64_t> words_;  // an integer, a float's bits, or a text's offset and length
    std::string texts_;
    std::size_t width_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t read_rows_ = 0;
    std::size_t read_value_ = 0;
    std::size_t read_word_ = 0;
};

class RowLowering {
public:
    // `capacity` sizes the first model (0: no hint); `options` must outlive this.
    RowLowering(const core::ReadOptions& options, std::size_t capacity) : options_(options), capacity_(capacity) {}

    // The block's prepared payload from which every model starts.
    void install(lower::PreparedModel prepared);
    bool has_builder() const noexcept { return prepared_.has_value(); }
    // The loop has atom_site items outside the lowered fields, whose values
    // each row passes to `end_row`, so that later models are compared in them.
    void set_compared_items(bool on) noexcept { compared_items_ = on; }

    // Lowers one complete row; `index` is its 0-based position in the loop,
    // `compared` the values of its compared items in loop order.
    void end_row(const lower::TextRow& row, std::uint64_t index, std::span<const CifValueRef> compared = {});
    // The same for a row whose values were read beforehand.
    void end_row(const lower::ScannedRow& row, std::uint64_t index, std::span<const CifValueRef> compared = {});
    // Finishes the model being lowered, if any.
    void close_model();

    StreamedModels finish() &&;

private:
    // `end_row` for a row of model `model`.
    template <typename Row>
    void lower_row(const Row& row, std::int64_t model, std::uint64_t index, std::span<const CifValueRef> compared);

    std::optional<std::int64_t> current_model_;
    std::optional<core::StructureData> prepared_;
    lower::ChainEntities pairs_;
    std::optional<lower::AtomBuilder> builder_;
    bool expecting_ = false;  // the open builder compares against the first model
    StreamedModels collected_;
    std::optional<core::Structure> first_handle_;
    const core::ReadOptions& options_;
    std::size_t capacity_;
    bool compared_items_ = false;
    ModelValues first_values_;      // the compared values of the first model
    std::uint64_t model_rows_ = 0;  // rows of the open model
    bool values_match_ = true;      // the open model repeats the first model's compared values
    bool accepting_ = true;
};

}  // namespace korvalin::cif::reader
