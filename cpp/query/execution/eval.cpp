/*
 * Evaluates a query plan against one structure, turning an expression tree and a scope of atoms
 * into the selected atoms or a diagnostic. evaluate_in checks the scope, builds a Context and
 * starts eval_physical, which answers symbol tests from the columns and hands logical nodes to
 * eval, whose leaves go on to eval_leaf. Scopes pass down the tree and selections come back up,
 * and an error from a step ends the evaluation. The Context gathers warnings and the
 * unknown-element count along the way, so take_warnings has to come last: it moves the warnings
 * out.
 */
#include "query/execution/eval.hpp"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "core/chunk/decoded_columns.hpp"
#include "core/structure/unknown_elements.hpp"
#include "query/execution/annotation.hpp"
#include "query/execution/connectivity.hpp"
#include "query/language/expand.hpp"
#include "query/language/macros.hpp"
#include "query/language/values.hpp"

namespace korvalin::query {
namespace {

using core::AtomSelection;
using Kind = PhysicalExpr::Kind;

// The clauses of a left-nested chain of one kind: the leftmost operand, then
// the right operands from the innermost outward. `step` gives the left and
// right operand of a chain node, or nulls for any other node.
template <typename Node, typename Step>
std::vector<const Node*> chain_clauses(const Node& root, Step&& step) {
    // For ((a and b) and c) the loop collects c, then b, the leftover a is added last, and the
    // reversal gives a, b, c. The loop keeps a long chain from costing one recursion level per
    // clause. The root is returned even when it is no chain node, so the result has at least one
    // clause and callers may use front().
    std::vector<const Node*> rights;
    const Node* node = &root;
    for (auto [left, right] = step(*node); left != nullptr; std::tie(left, right) = step(*node)) {
        rights.push_back(right);
        node = left;
    }
    rights.push_back(node);
    std::reverse(rights.begin(), rights.end());
    return rights;
}

// The conjunction rule along a chain: each clause runs in the result so far
// when it is atom-local or some earlier clause excludes, else in the scope;
// an empty result so far ends the chain.
template <typename Node, typename Eval, typename Local, typename Excludes>
Selected conjunction(const std::vector<const Node*>& clauses, const AtomSelection& scope, Eval&& eval, Local&& local,
                     Excludes&& excludes) {
    // The first clause has no result before it, so it sees the full scope.
    auto acc = eval(*clauses.front(), scope);
    if (!acc) return acc;
    bool excluding = excludes(*clauses.front());
    for (std::size_t k = 1; k < clauses.size(); ++k) {
        // The remaining clauses are not run at all, so errors or warnings they would have raised
        // do not appear.
        if (acc->is_empty()) return acc;
        const Node& right = *clauses[k];
        const bool right_local = local(right);
        // Narrowing can change what a clause that looks beyond single atoms selects. Say the scope
        // holds residue atoms 10 to 14, the result so far is 10 and 11, and the clause expands
        // atom 12 to its residue: in the full scope it gives 10 to 14 and the intersection 10 and
        // 11, but in the narrowed one the seed is gone and nothing is left.
        auto next = eval(right, right_local || excluding ? *acc : scope);
        if (!next) return next;
        // An atom-local clause run in the result so far (it holds no
        // "global") selects a subset of it: the intersection is that subset.
        acc = right_local ? std::move(*next) : intersect(*acc, *next);
        // Once set, the flag stays set, so one excluding clause narrows the scope of the clauses
        // after it.
        excluding = excluding || excludes(right);
    }
    return acc;
}

// Clauses run in the same full scope, whatever earlier ones selected, and their results are
// merged. A chain stops early on an error, not on a result that already fills the scope.
template <typename Node, typename Eval>
Selected disjunction(const std::vector<const Node*>& clauses, const AtomSelection& scope, Eval&& eval) {
    auto acc = eval(*clauses.front(), scope);
    for (std::size_t k = 1; acc && k < clauses.size(); ++k) {
        auto next = eval(*clauses[k], scope);
        if (!next) return next;
        acc = union_of(*acc, *next);
    }
    return acc;
}

// Gives the two operands of a node of the wanted kind. The null pair for other kinds is what ends
// the loop in chain_clauses.
std::pair<const PhysicalExpr*, const PhysicalExpr*> physical_step(const PhysicalExpr& node, Kind kind) {
    if (node.kind() != kind) return {nullptr, nullptr};
    return {node.first(), node.second()};
}

// The logical tree's counterpart of physical_step, with the chain's kind chosen by the node type
// T.
template <typename T>
std::pair<const Expr*, const Expr*> logical_step(const Expr& node) {
    const auto* pair = node.get_if<T>();
    if (pair == nullptr) return {nullptr, nullptr};
    return {pair->left.get(), pair->right.get()};
}

// The set must be in ascending order, because sets of more than eight symbols are searched by
// bisection; shorter ones are scanned, and a single symbol is compared directly. An empty set
// contains nothing.
inline bool contains_sorted(const std::vector<core::SymbolId>& set, core::SymbolId id) noexcept {
    if (set.size() == 1) return set.front() == id;
    if (set.size() <= 8) return std::find(set.begin(), set.end(), id) != set.end();
    return std::binary_search(set.begin(), set.end(), id);
}

// The atoms of the scope in chains that pass `keep(chain index)`, ascending.
template <typename Keep>
AtomSelection atoms_of_chains(const core::StructureData& data, const AtomSelection& scope, Keep&& keep) {
    std::vector<std::uint32_t> kept;
    walk_residues(data, [&](std::uint32_t chain, std::uint32_t, core::ChildRange atoms) {
        if (!keep(chain)) return true;
        for (std::uint32_t a = atoms.first; a < atoms.end; ++a) {
            if (scope.contains(a)) kept.push_back(a);
        }
        return true;
    });
    // The walk goes residue by residue, which need not be ascending atom order, while from_sorted
    // takes ascending indices. Sorting first also puts repeats side by side, which unique needs to
    // drop them.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return AtomSelection::from_sorted(std::move(kept));
}

// One past the highest atom the scope can name, or nothing for a scope without atoms. evaluate_in
// compares it with the atom count.
std::optional<std::uint64_t> scope_bound(const AtomSelection& scope) noexcept {
    return std::visit(
        [](const auto& form) -> std::optional<std::uint64_t> {
            using F = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<F, AtomSelection::Empty>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<F, AtomSelection::All>) {
                return form.n;
            } else if constexpr (std::is_same_v<F, AtomSelection::Range>) {
                return form.end;
            } else if constexpr (std::is_same_v<F, AtomSelection::Runs>) {
                if (form.runs.empty()) return std::nullopt;
                return form.runs.back().end;
            } else if constexpr (std::is_same_v<F, AtomSelection::Sorted>) {
                if (form.indices.empty()) return std::nullopt;
                // The sum is taken in 64 bits so that the largest 32-bit index cannot wrap to 0,
                // then capped to the 32-bit range. A last index of 7 gives 8.
                return std::min<std::uint64_t>(std::uint64_t{form.indices.back()} + 1, 0xFFFFFFFFu);
            } else {
                // This form reports its `bits` field, not its highest selected atom.
                return form.bits;
            }
        },
        scope.form());
}

// The atoms of the scope whose element is unknown (0, or past the periodic
// table); chunks without such an atom are passed over by their summaries.
std::uint64_t unknown_elements_in(const core::StructureData& data, const AtomSelection& scope) {
    std::uint64_t count = 0;
    core::DecodedColumns columns;
    for (const core::AtomChunk& chunk : data.chunks.span()) {
        // The mask is kept in 32-bit words, so bit 23 of word 3 stands for element 3 * 32 + 23 =
        // 119, and the constant covers bits 23 to 31 of that word. The summary speaks for the
        // whole chunk, so a chunk that passes this test still needs the row loop to find which
        // atoms are meant and whether they are in the scope.
        const auto& bits = chunk.summary().elements;
        // Bit 0 and bits 119-127 of the element-presence mask.
        if ((bits[0] & 1u) == 0 && (bits[3] & 0xFF80'0000u) == 0) continue;
        columns.view(chunk);
        for (std::uint32_t r = 0; r < chunk.rows(); ++r) {
            // A row whose element cannot be read is of unknown element too.
            if (core::is_unknown_element(columns.element_number(r)) && scope.contains(chunk.first_atom() + r)) ++count;
        }
    }
    return count;
}

}  // namespace

// Keeps the largest count met in one scope, not a sum: a query that tests elements twice over the
// same 5 atoms of unknown element reports 5, not 10.
void Context::judged_by_element(const AtomSelection& scope) {
    if (scope.is_empty()) return;
    unknown_elements_judged_ = std::max(unknown_elements_judged_, unknown_elements_in(data(), scope));
}

// Adds the unknown-element warning, if there is one to give, and hands the list over. It can be
// called on an expiring Context alone, because the list is moved out.
std::vector<core::Diagnostic> Context::take_warnings() && {
    if (const std::uint64_t n = unknown_elements_judged_; n > 0) {
        std::string text = std::to_string(n);
        text += n == 1 ? " atom of unknown element was judged by element: no element or hydrogen selection matches "
                         "it and `heavy` takes it in; "
                       : " atoms of unknown element were judged by element: no element or hydrogen selection "
                         "matches them and `heavy` takes them in; ";
        text += core::kInferElementsRemedy;
        warnings_.push_back(core::Diagnostic(core::Code::warning(6004))
                                .with_message(text)
                                .with_field("missing_element")
                                .with_context("atoms", std::to_string(n)));
    }
    return std::move(warnings_);
}

// Walks the plan tree. And and Or chains are flattened first, so recursion goes into their clauses
// and not down the chain itself.
Selected Context::eval_physical(const PhysicalExpr& node, const AtomSelection& scope) {
    switch (node.kind()) {
        case Kind::All: return scope;
        case Kind::Nothing: return AtomSelection::empty();
        case Kind::Not: {
            auto inner = eval_physical(*node.first(), scope);
            if (!inner) return inner;
            // The complement is taken within the given scope, so a negation does not bring in
            // atoms from outside it.
            return difference(scope, *inner);
        }
        case Kind::Or: {
            const auto clauses = chain_clauses(node, [](const PhysicalExpr& n) { return physical_step(n, Kind::Or); });
            return disjunction(clauses, scope,
                               [this](const PhysicalExpr& n, const AtomSelection& s) { return eval_physical(n, s); });
        }
        case Kind::And: {
            const auto clauses = chain_clauses(node, [](const PhysicalExpr& n) { return physical_step(n, Kind::And); });
            return conjunction(
                clauses, scope, [this](const PhysicalExpr& n, const AtomSelection& s) { return eval_physical(n, s); },
                [](const PhysicalExpr& n) { return atom_local(n); }, [](const PhysicalExpr& n) { return excludes(n); });
        }
        case Kind::Symbols: return eval_symbols(node, scope);
        case Kind::Logical: return eval(*node.expr(), scope);
    }
    return AtomSelection::empty();
}

// Evaluates a logical node by the same rules as eval_physical, adding the nodes that look beyond
// single atoms; the rest goes to eval_leaf.
Selected Context::eval(const Expr& node, const AtomSelection& scope) {
    switch (node.kind()) {
        case ExprKind::All: return scope;
        case ExprKind::Nothing: return AtomSelection::empty();
        case ExprKind::And: {
            const auto clauses = chain_clauses(node, logical_step<node::And>);
            return conjunction(
                clauses, scope, [this](const Expr& n, const AtomSelection& s) { return eval(n, s); },
                [](const Expr& n) { return logical_atom_local(n); }, [](const Expr& n) { return logical_excludes(n); });
        }
        case ExprKind::Or: {
            const auto clauses = chain_clauses(node, logical_step<node::Or>);
            return disjunction(clauses, scope, [this](const Expr& n, const AtomSelection& s) { return eval(n, s); });
        }
        case ExprKind::Not: {
            auto inner = eval(*node.as<node::Not>().operand, scope);
            if (!inner) return inner;
            return difference(scope, *inner);
        }
        // The operand sees the whole structure and its result is not cut back to the scope here.
        // Callers that need it inside their scope intersect it themselves, as conjunction does for
        // clauses that are not atom-local.
        case ExprKind::Global: return eval(*node.as<node::Global>().operand, AtomSelection::all(data().atom_count()));
        case ExprKind::ByResidue: {
            // The seed is searched in the scope, so a residue counts when one of its atoms inside
            // the scope matches.
            auto seed = eval(*node.as<node::ByResidue>().operand, scope);
            if (!seed) return seed;
            return same_residue(data(), scope, *seed);
        }
        case ExprKind::Same: return eval_same(node.as<node::Same>(), scope);
        case ExprKind::Bonded: return eval_bonded(node.as<node::Bonded>(), scope);
        default: return eval_leaf(node, scope);
    }
}

Selected Context::eval_leaf(const Expr& node, const AtomSelection& scope) {
    switch (node.kind()) {
        case ExprKind::Geometric: return geometric(node.as<GeometricExpr>(), scope);
        case ExprKind::Compare: return comparison(node.as<node::Compare>(), scope);
        case ExprKind::Values: {
            const auto& values = node.as<node::Values>();
            return membership(values.column, values.values, scope);
        }
        case ExprKind::Reference: {
            const std::string& name = node.as<node::Reference>().name;
            const auto found = groups_->find(name);
            // A stored group may hold atoms outside the current scope, hence the intersection.
            if (found != groups_->end()) return intersect(scope, found->second);
            // An unknown group name is a warning and selects nothing; the query goes on, so "not"
            // of such a group yields the whole scope.
            warnings_.push_back(core::Diagnostic(core::Code::warning(4003)).with_context("group", name));
            return AtomSelection::empty();
        }
        case ExprKind::Atom: return atom_selector(node.as<node::Atom>(), scope);
        case ExprKind::Macro: {
            const MacroKind macro = node.as<node::Macro>().macro;
            // These four macros decide by element, so the scope is noted for the unknown-element
            // warning before the selection is made.
            if (macro == MacroKind::Hydrogen || macro == MacroKind::Heavy || macro == MacroKind::PolarHydrogen ||
                macro == MacroKind::NonpolarHydrogen) {
                judged_by_element(scope);
            }
            return macro_selection(*structure_, scope, macro);
        }
        case ExprKind::Chirality: return chirality(node.as<node::Chirality>(), scope);
        case ExprKind::Smarts: return smarts(node.as<node::Smarts>(), scope);
        default: return eval(node, scope);
    }
}

// Finds the seed atoms in the scope, then takes the scope's atoms that share the chosen property
// with at least one of them.
Selected Context::eval_same(const node::Same& same, const AtomSelection& scope) {
    auto seed = eval(*same.operand, scope);
    if (!seed) return seed;
    const core::StructureData& d = data();
    const SameRelation relation = same.key.relation();
    // Tested ahead of the empty-seed shortcut, so a structure without a bond graph gives E4003
    // even when the operand selects nothing.
    if (relation == SameRelation::Fragment && !d.bonds.available()) return std::unexpected(missing_data("bond graph"));
    // Segment is handled as a column relation with a fixed column. For the Column relation the key
    // must name a column, as it is dereferenced unchecked. Both pass even an empty seed on to
    // same_column.
    if (relation == SameRelation::Column || relation == SameRelation::Segment) {
        const Column column = relation == SameRelation::Segment ? Column::SegmentId : *same.key.column();
        return same_column(d, scope, *seed, column, policy_->identifiers, policy_->vdw_radii);
    }
    // The Model case depends on this shortcut: it returns the whole scope, which would be wrong if
    // no seed atom existed to share a model with.
    if (seed->is_empty()) return AtomSelection::empty();
    switch (relation) {
        case SameRelation::Residue: return same_residue(d, scope, *seed);
        case SameRelation::Model: return scope;
        case SameRelation::Chain:
        case SameRelation::Entity: {
            const bool by_entity = relation == SameRelation::Entity;
            // Holds chain indices for the Chain relation and entity indices for Entity. With seed
            // atoms in chains 0 and 2, both of entity 1, the keys are {0, 2} or {1}.
            std::unordered_set<std::uint32_t> keys;
            for (auto it = seed->begin(); it != std::nullopt; ++it) {
                const auto at = context_of(d, *it);
                // Seed atoms that cannot be placed in the topology, or whose chain has no entity
                // when entities are compared, add no key.
                if (!at) continue;
                const std::uint32_t chain = at->chain.index().value();
                if (!by_entity) {
                    keys.insert(chain);
                } else if (const auto entity = table_cell(d.topology.chains.entity, chain)) {
                    keys.insert(*entity);
                }
            }
            if (keys.empty()) return AtomSelection::empty();
            return atoms_of_chains(d, scope, [&](std::uint32_t chain) {
                if (!by_entity) return keys.contains(chain);
                const auto entity = table_cell(d.topology.chains.entity, chain);
                // A chain without an entity matches nothing, so two such chains do not count as
                // the same entity.
                return entity && keys.contains(*entity);
            });
        }
        case SameRelation::Fragment: {
            TraversalState state = traversal_state(d.atom_count(), *seed);
            // No level limit: the walk ends when a level reaches no new atom, which leaves whole
            // connected fragments marked.
            walk_bonds(state, d.bonds.adjacency(d.atom_count()), std::nullopt);
            return selection_from_seen(scope, state);
        }
        default: return AtomSelection::empty();
    }
}

// Takes the scope's atoms within `count` bonds of the seed, the seed included. In a chain of atoms
// 0-1-2-3 with seed 0 and a count of 2, the walk reaches 0, 1 and 2.
Selected Context::eval_bonded(const node::Bonded& bonded, const AtomSelection& scope) {
    auto seed = eval(*bonded.operand, scope);
    if (!seed) return seed;
    const core::StructureData& d = data();
    if (!d.bonds.available()) return std::unexpected(missing_data("bond graph"));
    // Zero bonds leave the seed itself. It is still intersected, since a "global" operand can
    // select atoms outside the scope. The bond graph test comes before this, so a count of 0 needs
    // bonds too.
    if (bonded.count == 0) return intersect(scope, *seed);
    if (seed->is_empty()) return AtomSelection::empty();
    TraversalState state = traversal_state(d.atom_count(), *seed);
    walk_bonds(state, d.bonds.adjacency(d.atom_count()), bonded.count);
    return selection_from_seen(scope, state);
}

namespace {

// Whether some atom carries a component of its own (an alternate location
// of another residue identity than its residue's).
bool has_own_components(const core::StructureData& data) {
    for (const core::AtomChunk& chunk : data.chunks) {
        const auto& column = chunk.columns().component_id;
        if (!column) continue;
        // A constant column has one value for the whole chunk, so a single comparison settles it
        // without reading rows.
        if (const auto* constant = std::get_if<core::EncodedColumn<std::uint32_t>::Constant>(&column->form())) {
            if (constant->value == core::NO_SYMBOL) continue;
            return true;
        }
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) {
            if (chunk.component_id(row) != core::NO_SYMBOL) return true;
        }
    }
    return false;
}

// Appends `first_atom + row` to `kept` for each row of [from, to) that has a
// value (`has_value`) in `set` (`value_of`); the values are looked at once
// per row, the set's size once per block. A function of its own, so that
// the walk's size does not keep its appends from being inlined.
template <typename HasValue, typename ValueOf>
[[gnu::noinline, gnu::flatten]] void keep_rows(std::vector<std::uint32_t>& kept, const std::vector<core::SymbolId>& set,
                                               std::uint32_t first_atom, std::uint32_t from, std::uint32_t to,
                                               HasValue has_value, ValueOf value_of) {
    // Choosing the single-symbol loop here keeps the set's size test out of the per-row work.
    if (set.size() == 1) {
        const core::SymbolId wanted = set.front();
        for (std::uint32_t row = from; row < to; ++row) {
            if (has_value(row) && value_of(row) == wanted) kept.push_back(first_atom + row);
        }
    } else {
        for (std::uint32_t row = from; row < to; ++row) {
            // has_value has to be asked first: for alternate locations value_of subtracts 1, which
            // would wrap on a stored 0.
            if (has_value(row) && contains_sorted(set, value_of(row))) kept.push_back(first_atom + row);
        }
    }
}

}  // namespace

// Selects the scope's atoms whose value in a symbol column is in the node's set. The set goes to
// contains_sorted, so it must be ascending.
Selected Context::eval_symbols(const PhysicalExpr& node, const AtomSelection& scope) const {
    const core::StructureData& d = data();
    const Column column = node.column();
    // Checked before the empty shortcuts, so a missing annotation is an error even for an empty
    // scope.
    if (auto ok = require_available(d, column); !ok) return std::unexpected(std::move(ok.error()));
    const auto& set = node.symbol_set();
    if (set.empty() || scope.is_empty()) return AtomSelection::empty();
    const auto& chains = d.topology.chains;
    const auto& residues = d.topology.residues;
    // Three ways to read a column: chain and residue columns are tested once per chain or residue
    // and give whole runs of atoms, atom names and alternate locations are scanned chunk by chunk,
    // and the rest is looked up atom by atom.
    switch (column) {
        case Column::LabelChain:
        case Column::AuthChain:
        case Column::Entity:
        case Column::LabelResidueName:
        case Column::AuthResidueName:
        case Column::InsertionCode: {
            // Runs are gathered over the whole structure as half-open ranges; the scope is applied
            // once at the end.
            std::vector<core::AtomRun> runs;
            // Residue names are the atoms' own where alternate locations
            // carry other residue identities.
            const bool by_atom =
                (column == Column::LabelResidueName || column == Column::AuthResidueName) && has_own_components(d);
            // The chunk of the last atom looked up, kept across residues because neighbouring
            // atoms mostly share one.
            const core::AtomChunk* chunk = nullptr;
            // Chain indices are 32 bits wide, so the count is capped before the cast below could
            // wrap.
            const std::size_t count = std::min<std::size_t>(chains.size(), 0xFFFFFFFFu);
            for (std::size_t c = 0; c < count; ++c) {
                const auto rr = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
                if (!rr) continue;
                std::optional<core::SymbolId> chain_value;
                if (column == Column::LabelChain) chain_value = present_symbol(table_cell(chains.label, c));
                if (column == Column::AuthChain) chain_value = present_symbol(chains.auth_label_or_label(c));
                if (column == Column::Entity) {
                    // The entity column takes two steps: the chain gives an entity index, and the
                    // entity table gives the id symbol to compare. A gap in either leaves no value
                    // and the chain is passed over.
                    const auto entity = table_cell(chains.entity, c);
                    if (entity) chain_value = present_symbol(table_cell(d.topology.entities.id, *entity));
                }
                const bool chain_level =
                    column == Column::LabelChain || column == Column::AuthChain || column == Column::Entity;
                // A chain-level value holds for the whole chain, so a mismatch skips its residues;
                // after a match they are added below without a test of their own.
                if (chain_level && !(chain_value && contains_sorted(set, *chain_value))) continue;
                for (std::uint32_t r = rr->first; r < rr->end; ++r) {
                    if (!chain_level) {
                        std::optional<core::SymbolId> value;
                        if (column == Column::LabelResidueName) value = present_symbol(table_cell(residues.name, r));
                        if (column == Column::AuthResidueName) value = present_symbol(residues.auth_name_or_label(r));
                        if (column == Column::InsertionCode)
                            value = present_symbol(table_cell(residues.insertion_code, r));
                        if (by_atom) {
                            const auto atoms = residues.atoms(core::ResidueIndex(r));
                            if (!atoms) continue;
                            // Decided once per residue and used for the atoms that carry no
                            // component of their own.
                            const bool residue_matches = value && contains_sorted(set, *value);
                            for (std::uint32_t a = atoms->first; a < atoms->end; ++a) {
                                if (chunk == nullptr || !chunk->contains(a)) {
                                    chunk = core::find_chunk(d.chunks.span(), a);
                                }
                                const core::SymbolId own =
                                    chunk != nullptr ? chunk->component_id(a - chunk->first_atom()) : core::NO_SYMBOL;
                                // An atom's own component overrides the residue's name in both
                                // directions. In a residue named SER with one atom of its own
                                // component THR, the set {THR} keeps just that atom, and {SER}
                                // keeps the others.
                                if (own != core::NO_SYMBOL ? !contains_sorted(set, own) : !residue_matches) continue;
                                // Adjacent atoms extend the last run: atoms 4, 5 and 7 become [4,
                                // 6) and [7, 8).
                                if (!runs.empty() && runs.back().end == a) {
                                    runs.back().end = a + 1;
                                } else {
                                    runs.push_back({a, a + 1});
                                }
                            }
                            continue;
                        }
                        // A residue without a value matches no set.
                        if (!value || !contains_sorted(set, *value)) continue;
                    }
                    const auto atoms = residues.atoms(core::ResidueIndex(r));
                    if (atoms && !atoms->empty()) runs.push_back({atoms->first, atoms->end});
                }
            }
            AtomSelection found = selection_from_runs(runs);
            // With a scope that covers the structure the intersection would change nothing, so it
            // is skipped.
            if (covers_structure(d, scope)) return found;
            return intersect(found, scope);
        }
        case Column::LabelAtomName:
        case Column::AuthAtomName:
        case Column::AlternateLocation: {
            // Each chunk's columns are decoded once, sequentially, when the
            // walk enters it; a plain column is read where it lies.
            std::vector<std::uint32_t> kept;
            const auto chunks = d.chunks.span();
            // The current chunk, which moves forward only. This relies on the scope's runs and the
            // chunks both ascending; an earlier run coming later would miss its atoms.
            std::size_t k = 0;
            // Starts at an index no chunk has, so the first chunk entered is loaded.
            std::size_t loaded = chunks.size();
            core::DecodedColumns columns;
            // These spans belong to the chunk named by `loaded` and are set again at each load.
            std::span<const std::uint32_t> values;
            std::span<const std::uint32_t> auth_values;
            // Whether the rows are read one by one (a column that does not
            // decode whole).
            bool by_rows = false;
            // The rows [from, to) of the loaded chunk whose value is in the
            // set, appended as atom indices, for a chunk whose column does
            // not decode whole.
            const auto scan_by_rows = [&](std::uint32_t first_atom, std::uint32_t from, std::uint32_t to) {
                // NO_SYMBOL for no value.
                const auto row_value = [&](std::uint32_t row) -> core::SymbolId {
                    if (column == Column::AlternateLocation) {
                        return columns.alt_id(row).label().value_or(core::NO_SYMBOL);
                    }
                    if (column == Column::AuthAtomName) {
                        // The author's name wins where there is one; otherwise control falls
                        // through to the plain atom name.
                        if (const core::SymbolId auth = columns.auth_name(row); auth != core::NO_SYMBOL) return auth;
                    }
                    return columns.atom_name(row);
                };
                for (std::uint32_t row = from; row < to; ++row) {
                    const core::SymbolId value = row_value(row);
                    if (value != core::NO_SYMBOL && contains_sorted(set, value)) kept.push_back(first_atom + row);
                }
            };
            // The same from the decoded columns; the column's form is decided
            // once per block, not once per atom.
            const auto scan_rows = [&](std::uint32_t first_atom, std::uint32_t from, std::uint32_t to) {
                // Rows past the end of the decoded values are left out, which keeps the lookups
                // below inside the span.
                to = std::min<std::uint64_t>(to, values.size());
                const std::span<const std::uint32_t> v = values;
                const std::span<const std::uint32_t> a = auth_values;
                const auto always = [](std::uint32_t) { return true; };
                // Stored alternate locations lie one above their symbol, so a stored 5 is compared
                // as symbol 4.
                if (column == Column::AlternateLocation) {
                    // 0 is no alternate location.
                    keep_rows(
                        kept, set, first_atom, from, to, [v](std::uint32_t row) { return v[row] != 0; },
                        [v](std::uint32_t row) { return v[row] - 1; });
                } else if (!a.empty()) {
                    // An author name that is absent, or past the end of its column, falls back to
                    // the atom name in the same row.
                    keep_rows(kept, set, first_atom, from, to, always, [v, a](std::uint32_t row) {
                        return row < a.size() && a[row] != core::NO_SYMBOL ? a[row] : v[row];
                    });
                } else {
                    keep_rows(kept, set, first_atom, from, to, always, [v](std::uint32_t row) { return v[row]; });
                }
            };
            kept.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(scope.len(), d.atom_count())));
            for_each_run(scope, [&](std::uint32_t start, std::uint32_t end) {
                std::uint32_t atom = start;
                while (atom < end) {
                    while (k < chunks.size() && chunks[k].end_atom() <= atom) ++k;
                    // Leaves the callback for this run alone; later runs find `k` still at the end
                    // and return here too.
                    if (k == chunks.size()) return;
                    const core::AtomChunk& chunk = chunks[k];
                    // A run may start before the chunk does, when atoms between two chunks belong
                    // to neither. The position jumps to the chunk, and the run is finished if it
                    // ended in that gap.
                    atom = std::max(atom, chunk.first_atom());
                    if (atom >= end) return;
                    // Several runs can fall in one chunk, and this keeps the columns from being
                    // decoded again for each.
                    if (loaded != k) {
                        loaded = k;
                        columns.view(chunk);
                        const auto whole =
                            column == Column::AlternateLocation ? columns.alt_ids() : columns.atom_names();
                        const bool with_auth = column == Column::AuthAtomName && columns.has_auth_names();
                        const auto auth = with_auth ? columns.auth_names() : std::nullopt;
                        // An author column that exists but does not decode whole also forces the
                        // row scan. Otherwise its empty span would look like a chunk without
                        // author names.
                        by_rows = !whole || (with_auth && !auth);
                        values = whole.value_or(std::span<const std::uint32_t>());
                        auth_values = auth.value_or(std::span<const std::uint32_t>());
                    }
                    // A run is cut at chunk borders. With chunks of 100 atoms, the run [90, 210)
                    // is scanned as rows 90 to 100, 0 to 100 and 0 to 10 of three chunks, ends
                    // excluded.
                    const std::uint32_t stop = std::min(end, chunk.end_atom());
                    if (by_rows) scan_by_rows(chunk.first_atom(), atom - chunk.first_atom(), stop - chunk.first_atom());
                    else scan_rows(chunk.first_atom(), atom - chunk.first_atom(), stop - chunk.first_atom());
                    atom = stop;
                }
            });
            return AtomSelection::from_sorted(std::move(kept));
        }
        default: {
            std::vector<std::uint32_t> kept;
            // Walking the scope in its ascending order lets the kept atoms go to from_sorted as
            // they are. Atoms without a context or a value are left out.
            for (auto it = scope.begin(); it != std::nullopt; ++it) {
                const auto at = context_of(d, *it);
                if (!at) continue;
                const auto value = symbol_value(d, *at, column);
                if (value && contains_sorted(set, *value)) kept.push_back(*it);
            }
            return AtomSelection::from_sorted(std::move(kept));
        }
    }
}

// Entry point: checks the scope, evaluates the plan and returns the selection with its warnings.
// On failure the error is returned alone, and warnings gathered so far are dropped.
std::expected<Evaluation, core::Findings> evaluate_in(const PhysicalQuery& query, const core::Structure& structure,
                                                      const AtomSelection& scope,
                                                      const core::contract::AnalysisPolicy& policy,
                                                      const NamedGroups& groups,
                                                      const spatial::SpatialResolver* resolver) {
    const std::uint32_t atoms = structure.data().atom_count();
    // The bound is exclusive, so it may equal the atom count: with 100 atoms, a highest index of
    // 99 gives 100 and passes, while index 100 gives 101 and ends in E6009.
    if (const auto bound = scope_bound(scope); bound && *bound > atoms) {
        return std::unexpected(core::Findings(core::Diagnostic(core::Code::error(6009)).with_context("atom", *bound)));
    }
    Context context(structure, policy, groups, resolver, query.warnings);
    auto selected = context.eval_physical(query.root, scope);
    if (!selected) return std::unexpected(core::Findings(std::move(selected.error())));
    Evaluation out{std::move(context).take_warnings(), std::move(*selected)};
    // Orders warnings by code; the stable sort leaves those of equal code in the order they were
    // raised.
    std::stable_sort(out.warnings.begin(), out.warnings.end(),
                     [](const core::Diagnostic& a, const core::Diagnostic& b) { return a.code < b.code; });
    return out;
}

}  // namespace korvalin::query
