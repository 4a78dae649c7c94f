#include "cif/lower/ragged.hpp"

namespace korvalin::cif::lower {

RaggedBuilder::RaggedBuilder(const DataBlock& block, const core::ReadOptions& options, core::Diagnostics findings,
                             std::size_t expected_models)
    : block_(&block),
      options_(options),
      metadata_(block),
      prepared_(metadata_.prepare(options)),
      findings_(std::move(findings)) {
    models_.reserve(expected_models);
    numbers_.reserve(expected_models);
}

void RaggedBuilder::start_model(std::int64_t number) {
    close_model();
    current_.emplace(core::StructureData(prepared_.data), core::Diagnostics(prepared_.findings), options_,
                     prepared_.asym_entities);
    current_model_ = number;
    numbers_.push_back(number);
}

void RaggedBuilder::close_model() {
    if (!current_) return;
    AtomBuilder builder = std::move(*current_);
    current_.reset();
    BuiltAtoms built = std::move(builder).finish();
    const std::size_t room = FindingSink::room_of(built.findings);
    findings_.absorb(std::move(built.findings));
    FindingSink sink(findings_, room);
    models_.push_back(metadata_.finish_into(std::move(built.data), std::move(built.coordinates), sink));
}

Lowered RaggedBuilder::finish() && {
    close_model();
    return assemble_ragged(*block_, options_, std::move(models_), numbers_, std::move(findings_));
}

}  // namespace korvalin::cif::lower
