#pragma once
// Builds the per-model structures of a ragged ensemble (models that do not
// describe the same atoms) when rows arrive model by model: one atom builder
// and one finished structure per model, the block's metadata read once. The caller feeds each model's rows to
// `current()`, then calls `close_model` and `finish`.

#include <cstdint>
#include <optional>
#include <vector>

#include "cif/document/document.hpp"
#include "cif/lower/atom_builder.hpp"
#include "cif/lower/block_lowering.hpp"
#include "cif/lower/entry.hpp"
#include "core/io/read_options.hpp"

namespace korvalin::cif::lower {

class RaggedBuilder {
public:
    RaggedBuilder(const DataBlock& block, const core::ReadOptions& options, core::Diagnostics findings,
                  std::size_t expected_models);

    // Closes the current model and opens a fresh one for `number`.
    void start_model(std::int64_t number);
    // Finishes the current model, if any; nothing happens otherwise.
    void close_model();
    // The builder of the open model, or null.
    AtomBuilder* current() noexcept { return current_ ? &*current_ : nullptr; }

    const std::vector<core::Structure>& models() const noexcept { return models_; }
    const std::vector<std::int64_t>& numbers() const noexcept { return numbers_; }

    // Closes the open model and assembles the top-level structure.
    Lowered finish() &&;

private:
    const DataBlock* block_;
    core::ReadOptions options_;
    BlockLowering metadata_;
    PreparedModel prepared_;
    std::optional<std::int64_t> current_model_;
    std::optional<AtomBuilder> current_;
    core::Diagnostics findings_;
    std::vector<core::Structure> models_;
    std::vector<std::int64_t> numbers_;
};

}  // namespace korvalin::cif::lower
