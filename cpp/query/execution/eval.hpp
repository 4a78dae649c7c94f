#pragma once
// Evaluation of a lowered query on one structure within a scope: the plan's
// own nodes, the syntax nodes it carries (logical, relational, membership,
// value, macro and geometric forms), and the result with its warnings.
//
// Every node returns atoms of its scope in ascending order, except that
// "global" evaluates its operand against every atom of the structure. The
// first error ends the evaluation. And/or chains of any length are evaluated
// along the chain, without recursing once per clause; every other operator
// recurses into its operand, so a tree takes stack in proportion to its
// nesting depth, which Query::evaluate_in holds to QueryOptions::max_depth.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/selection/atom_selection.hpp"
#include "core/structure/structure.hpp"
#include "query/execution/plan.hpp"
#include "query/language/ast.hpp"

namespace korvalin::spatial {
class SpatialResolver;
}

namespace korvalin::query {

// Named selections that "$NAME" and "group NAME" look up, by exact bytes.
using NamedGroups = std::map<std::string, core::AtomSelection, std::less<>>;

// The outcome of one evaluation: the selected atoms and the warnings, sorted
// by code.
struct Evaluation {
    std::vector<core::Diagnostic> warnings;
    core::AtomSelection selection;
};

using Selected = std::expected<core::AtomSelection, core::Diagnostic>;

class Context {
public:
    Context(const core::Structure& structure, const core::contract::AnalysisPolicy& policy, const NamedGroups& groups,
            const spatial::SpatialResolver* resolver, std::vector<core::Diagnostic> warnings)
        : structure_(&structure),
          policy_(&policy),
          groups_(&groups),
          resolver_(resolver),
          warnings_(std::move(warnings)) {}

    Selected eval_physical(const PhysicalExpr& node, const core::AtomSelection& scope);
    Selected eval(const Expr& node, const core::AtomSelection& scope);

    Selected membership(Column column, const std::vector<std::string>& values, const core::AtomSelection& scope);
    Selected geometric(const GeometricExpr& form, const core::AtomSelection& scope);
    Selected comparison(const node::Compare& compare, const core::AtomSelection& scope) const;
    Selected atom_selector(const node::Atom& atom, const core::AtomSelection& scope) const;
    Selected chirality(const node::Chirality& chirality, const core::AtomSelection& scope) const;
    Selected smarts(const node::Smarts& smarts, const core::AtomSelection& scope);

    const core::StructureData& data() const noexcept { return structure_->data(); }
    const core::contract::AnalysisPolicy& policy() const noexcept { return *policy_; }
    // The warnings, with one about atoms of unknown element when a predicate
    // that judges by element met some (the most any one such predicate met).
    std::vector<core::Diagnostic> take_warnings() &&;
    // Notes that a predicate judging atoms by element ran over `scope`.
    void judged_by_element(const core::AtomSelection& scope);

private:
    Selected eval_leaf(const Expr& node, const core::AtomSelection& scope);
    Selected eval_same(const node::Same& same, const core::AtomSelection& scope);
    Selected eval_bonded(const node::Bonded& bonded, const core::AtomSelection& scope);
    Selected eval_symbols(const PhysicalExpr& node, const core::AtomSelection& scope) const;

    const core::Structure* structure_;
    const core::contract::AnalysisPolicy* policy_;
    const NamedGroups* groups_;
    const spatial::SpatialResolver* resolver_;
    std::vector<core::Diagnostic> warnings_;
    std::uint64_t unknown_elements_judged_ = 0;
};

// Checks the scope against the structure (E6009, atom = the scope's end),
// then evaluates the plan. On error, the one error and no warnings.
std::expected<Evaluation, core::Findings> evaluate_in(const PhysicalQuery& query, const core::Structure& structure,
                                                      const core::AtomSelection& scope,
                                                      const core::contract::AnalysisPolicy& policy,
                                                      const NamedGroups& groups,
                                                      const spatial::SpatialResolver* resolver);

}  // namespace korvalin::query
