#pragma once
// The structure handle seen by the atom-selection language: evaluating a
// compiled query with a spatial resolver, and the texts query completion
// proposes.

#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "query/execution/eval.hpp"
#include "query/execution/query.hpp"
#include "query/language/completion.hpp"

namespace korvalin::engine::structure {

// Evaluates `query` over every atom of `structure` on the calling thread,
// with a spatial resolver built for this call from the policy (automatic
// backend) and the context. E1904 when the context is cancelled before the
// call (nothing is evaluated) or after it (the evaluation is discarded);
// the resolver's diagnostic when it cannot be built (E5004 for a periodic
// policy without a unit cell); else the evaluation or its findings.
std::expected<query::Evaluation, core::Findings> select_with_options(const core::Structure& structure,
                                                                     const query::Query& query,
                                                                     const core::contract::AnalysisPolicy& policy,
                                                                     const query::NamedGroups& named,
                                                                     const core::ExecutionContext& context);

// The cancellation checks around an evaluation: E1904 without calling
// `evaluate` when the context is already cancelled, E1904 instead of its
// result when the context is cancelled once it returns.
std::expected<query::Evaluation, core::Findings> between_cancellation_checks(
    const core::ExecutionContext& context,
    const std::function<std::expected<query::Evaluation, core::Findings>()>& evaluate);

// The completion texts of a structure handle: distinct atom names, chain
// labels and residue names in order of first occurrence. Keeps the handle
// alive; the texts borrow its payload.
class HandleValues final : public query::StructureValues {
public:
    explicit HandleValues(core::Structure structure) : structure_(std::move(structure)), texts_(structure_) {}
    HandleValues(const HandleValues&) = delete;
    HandleValues& operator=(const HandleValues&) = delete;

    std::vector<std::string_view> atom_names() const override { return texts_.atom_names(); }
    std::vector<std::string_view> chain_labels() const override { return texts_.chain_labels(); }
    std::vector<std::string_view> residue_names() const override { return texts_.residue_names(); }

private:
    core::Structure structure_;
    query::StructureTexts texts_;
};

}  // namespace korvalin::engine::structure
