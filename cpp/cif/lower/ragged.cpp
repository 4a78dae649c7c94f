#include "cif/lower/ragged.hpp"

namespace korvalin::cif::lower {

RaggedBuilder::RaggedBuilder(const DataBlock& block, const core::ReadOptions& options, core::Diagnostics findings,
                             std::size_t expected_models)
    : block_(&block), options_(options), findings_(std::move(findings)) {
    models_.reserve(expected_models);
    numbers_.reserve(expected_models);
}

void RaggedBuilder::start_model(std::int64_t number) {
    close_model();
    PreparedModel prepared = prepare_model(*block_, options_, {});
    current_.emplace(std::move(prepared.data), std::move(prepared.findings), options_,
                     std::move(prepared.asym_entities));
    current_model_ = number;
    numbers_.push_back(number);
}

void RaggedBuilder::close_model() {
    if (!current_) return;
    AtomBuilder builder = std::move(*current_);
    current_.reset();
    BuiltAtoms built = std::move(builder).finish();
    Lowered model = finish_model(*block_, std::move(built.data), std::move(built.findings),
                                 std::move(built.coordinates));
    findings_.absorb(std::move(model.findings));
    models_.push_back(std::move(model.structure));
}

Lowered RaggedBuilder::finish() && {
    close_model();
    return assemble_ragged(*block_, options_, std::move(models_), numbers_, std::move(findings_));
}

}  // namespace korvalin::cif::lower
