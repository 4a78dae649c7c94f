#pragma once
// Builds the per-model structures of a ragged ensemble (models that do not
// describe the same atoms) when rows arrive model by model: one atom builder
// and one structure per model, the block's metadata read once. The models
// share one symbol table, handed from each model to the next while their
// atoms are read; `finish` gives every model the final table, then lowers
// the metadata onto each. The caller feeds each model's rows to `current()`,
// then calls `close_model` and `finish`.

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
    // Closes the current model, if any; nothing happens otherwise.
    void close_model();
    // The builder of the open model, or null.
    AtomBuilder* current() noexcept { return current_ ? &*current_ : nullptr; }

    // The models closed so far.
    std::size_t model_count() const noexcept { return closed_.size(); }
    const std::vector<std::int64_t>& numbers() const noexcept { return numbers_; }

    // Closes the open model, lowers the metadata onto every model and
    // assembles the top-level structure.
    Lowered finish() &&;

private:
    const DataBlock* block_;
    core::ReadOptions options_;
    BlockLowering metadata_;
    PreparedModel prepared_;
    ChainEntities chain_entities_;
    std::optional<AtomBuilder> current_;
    // The symbol table of the models read so far.
    core::Interner symbols_;
    core::Diagnostics findings_;
    std::vector<BuiltAtoms> closed_;
    std::vector<std::int64_t> numbers_;
};

}  // namespace korvalin::cif::lower
