/*
 * Builds an ensemble one model at a time: start_model opens an AtomBuilder on a copy of the
 * prepared payload, and close_model stores what it built. A single symbol table travels from
 * symbols_ into the open builder and back when that closes. finish then gives each model the final
 * table and lowers its metadata.
 */
#include "cif/lower/ragged.hpp"

#include <utility>

namespace korvalin::cif::lower {

RaggedBuilder::RaggedBuilder(const DataBlock& block, const core::ReadOptions& options, core::Diagnostics findings,
                             std::size_t expected_models)
    : block_(&block),
      options_(options),
      metadata_(block),
      prepared_(metadata_.prepare(options)),
      chain_entities_(prepared_.asym_entities),
      symbols_(prepared_.data.symbols),
      findings_(std::move(findings)) {
    closed_.reserve(expected_models);
    numbers_.reserve(expected_models);
}

void RaggedBuilder::start_model(std::int64_t number) {
    // The open model must close first, since that brings the symbol table back into symbols_.
    close_model();
    core::StructureData data(prepared_.data);
    // The model takes the table over, so that its own texts are appended
    // rather than copied with the table.
    data.symbols = std::exchange(symbols_, core::Interner{});
    current_.emplace(std::move(data), core::Diagnostics(prepared_.findings), options_, chain_entities_);
    numbers_.push_back(number);
}

void RaggedBuilder::close_model() {
    if (!current_) return;
    AtomBuilder builder = std::move(*current_);
    current_.reset();
    BuiltAtoms built = std::move(builder).finish();
    symbols_ = std::exchange(built.data.symbols, core::Interner{});
    closed_.push_back(std::move(built));
}

Lowered RaggedBuilder::finish() && {
    close_model();
    std::vector<core::Structure> models;
    models.reserve(closed_.size());
    for (BuiltAtoms& built : closed_) {
        // Only after the last model has closed does the table hold the texts of all of them.
        built.data.symbols = symbols_;
        // The model's findings go straight to the read's collection.
        const std::size_t room = FindingSink::room_of(built.findings);
        // The room had to be measured before this call, which takes the model's findings away.
        findings_.absorb(std::move(built.findings));
        FindingSink sink(findings_, room);
        models.push_back(metadata_.finish_into(std::move(built.data), std::move(built.coordinates), sink));
    }
    closed_.clear();
    return assemble_ragged(*block_, options_, std::move(models), numbers_, std::move(findings_));
}

}  // namespace korvalin::cif::lower
