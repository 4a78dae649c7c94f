#pragma once
// Streamed atom_site lowering: complete atom_site rows go one by one to the
// shared atom builder, one builder per model as the models stream past. The
// first model is kept whole; a later model that repeats its atoms keeps only
// its coordinates (a frame); once a later model differs, every model is kept
// whole (a ragged ensemble), and the models of a ragged ensemble share one
// symbol table.

#include <cstdint>
#include <optional>
#include <vector>

#include "cif/lower/atom_builder.hpp"
#include "cif/lower/atom_site_row.hpp"
#include "cif/lower/entry.hpp"
#include "core/io/read_options.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/diagnostic/diagnostic.hpp"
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

// A later model that repeats the first model's atoms: its coordinates only,
// and whether its occupancies or B-factors differ from the first model's.
struct StreamFrameParts {
    core::Diagnostics findings;
    core::CoordinateBlock coordinates;
    std::int64_t number = 1;
    bool values_differ = false;
};

// The models collected by a read: a first model with its frames, or (once a
// model differed) the list of whole models in file order.
struct StreamedModels {
    std::optional<StreamModelParts> first;
    std::vector<StreamFrameParts> frames;
    std::optional<std::vector<StreamModelParts>> ragged;

    bool empty() const noexcept { return !first && !ragged; }
};

class RowLowering {
public:
    // `capacity` sizes the first model (0: no hint); `options` must outlive this.
    RowLowering(const core::ReadOptions& options, std::size_t capacity) : options_(options), capacity_(capacity) {}

    // The block's prepared payload from which every model starts.
    void install(lower::PreparedModel prepared);
    bool has_builder() const noexcept { return prepared_.has_value(); }
    // The loop has an atom_site item outside the lowered fields: a second
    // model makes the result ragged.
    void set_unrecognised_items(bool on) noexcept { unrecognised_ = on; }

    // Lowers one complete row; `index` is its 0-based position in the loop.
    void end_row(const lower::AtomSiteRow& row, std::uint64_t index);
    // Finishes the model being lowered, if any.
    void close_model();

    StreamedModels finish() &&;

private:
    std::optional<std::int64_t> current_model_;
    std::optional<core::StructureData> prepared_;
    lower::ChainEntities pairs_;
    std::optional<lower::AtomBuilder> builder_;
    bool expecting_ = false;  // the open builder compares against the first model
    StreamedModels collected_;
    std::optional<core::Structure> first_handle_;
    const core::ReadOptions& options_;
    std::size_t capacity_;
    bool unrecognised_ = false;
    bool accepting_ = true;
};

}  // namespace korvalin::cif::reader
