/*
 * Rewrites a syntax tree into a plan from the leaves up. lower keeps finished plans on a result
 * stack: text lists go through lower_values, and/or/not through the combine functions, which fold
 * constants and may swap the sides of an "and", and other nodes are wrapped as copies of their
 * syntax. Each plan node settles its two structural flags when it is built, from its children or
 * its syntax tree, so later tests cost nothing. Symbol sets hold ids from the structure passed in,
 * so a plan belongs to that structure.
 */
#include "query/execution/plan.hpp"

#include <algorithm>

#include "core/symbol/canonical.hpp"
#include "query/language/glob.hpp"
#include "query/language/values.hpp"

namespace korvalin::query {
namespace {

using Kind = PhysicalExpr::Kind;
using core::contract::Namespace;

// The column a text list is lowered on, or none when it stays a syntax node.
std::optional<Column> lowered_column(Column column, Namespace space) noexcept {
    switch (column) {
        case Column::Chain:
        case Column::ResidueName:
        case Column::AtomName:
            // Without a namespace to choose by, the list stays a syntax node; Context::membership
            // answers an unqualified column under Explicit with error 6001.
            if (space == Namespace::Explicit) return std::nullopt;
            return resolved_column(column, space);
        case Column::LabelChain:
        case Column::AuthChain:
        case Column::LabelResidueName:
        case Column::AuthResidueName:
        case Column::LabelAtomName:
        case Column::AuthAtomName:
        case Column::Entity:
        case Column::SegmentId:
        case Column::InsertionCode:
        case Column::AlternateLocation: return column;
        default: return std::nullopt;
    }
}

bool is_none_word(std::string_view value) noexcept { return equals_ascii_folded(value, "none"); }

bool has_glob_character(std::string_view value) noexcept {
    // A backslash counts too, so a value with an escape goes to the glob matcher and not to the
    // exact lookup.
    return value.find_first_of("*?[\\") != std::string_view::npos;
}

PhysicalExpr lower_values(const Expr& expr, const node::Values& values, const core::StructureData& data,
                          Namespace space, std::vector<core::Diagnostic>& warnings) {
    const auto column = lowered_column(values.column, space);
    if (!column) return PhysicalExpr::logical(shallow_copy(expr));
    // On this column Context::membership carries the word "none" as a flag beside the globs, which
    // a symbol set has no place for. One such word keeps the whole list a syntax node.
    if (*column == Column::AlternateLocation && std::any_of(values.values.begin(), values.values.end(), is_none_word)) {
        return PhysicalExpr::logical(shallow_copy(expr));
    }
    std::vector<Glob> globs;
    std::vector<core::SymbolId> set;
    for (const std::string& value : values.values) {
        if (has_glob_character(value)) {
            // Globs are only collected here, so that one pass over the symbols below can test them
            // all together.
            globs.emplace_back(value);
        } else if (const auto id = data.symbols.get(value)) {
            // A value the symbol table does not know is dropped without notice as long as another
            // value of the list finds a symbol.
            set.push_back(*id);
        }
    }
    if (!globs.empty()) {
        auto test = [&](core::SymbolId id, std::string_view text) {
            for (const Glob& glob : globs) {
                if (glob.matches(text)) {
                    set.push_back(id);
                    return;
                }
            }
        };
        // Canonical symbols take the ids below CANONICAL_SYMBOL_COUNT and the structure's own
        // follow from there. The canonical ones are tested whether or not an atom uses them, so a
        // glob can give a non-empty set, and no warning, yet select no atom.
        for (core::SymbolId id = 0; id < core::CANONICAL_SYMBOL_COUNT; ++id) {
            if (const auto text = core::canonical_text(id)) test(id, *text);
        }
        const std::uint32_t locals = data.symbols.local_count();
        for (std::uint32_t k = 0; k < locals; ++k) {
            const core::SymbolId id = core::CANONICAL_SYMBOL_COUNT + k;
            if (const auto text = data.symbols.resolve(id)) test(id, *text);
        }
    }
    // A literal and a glob can add the same id, as "CA" and "C*" do, and PhysicalExpr::symbols
    // expects an ascending set.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    // An empty value list ends here as well. The constant is then folded by the parents, while the
    // warning stays.
    if (set.empty()) {
        warnings.emplace_back(core::Code::warning(4003));
        return PhysicalExpr::nothing();
    }
    return PhysicalExpr::symbols(*column, std::move(set));
}

// A rough rank, lower meaning cheaper, used only to order the sides of an "and". It does not add
// up subtrees: a nested and/or/not counts 2 whatever it holds.
int cost_rank(const PhysicalExpr& node) noexcept {
    switch (node.kind()) {
        case Kind::Symbols:
            switch (node.column()) {
                case Column::LabelAtomName:
                case Column::AuthAtomName:
                case Column::AlternateLocation: return 2;
                default: return 1;
            }
        case Kind::Logical: return node.expr()->kind() == ExprKind::Geometric ? 5 : 3;
        default: return 2;
    }
}

PhysicalExpr combine_and(PhysicalExpr left, PhysicalExpr right) {
    // Tested before All, so "all and nothing" gives nothing. The discarded side is never
    // evaluated, so errors or warnings it would have raised do not appear.
    if (left.kind() == Kind::Nothing || right.kind() == Kind::Nothing) return PhysicalExpr::nothing();
    if (left.kind() == Kind::All) return right;
    if (right.kind() == Kind::All) return left;
    // With a comparison (rank 3) on the left and a chain set (rank 1) on the right, the chain set
    // goes first; equal ranks keep their order. Both sides must be atom-local because a geometric
    // form evaluates its operand within the scope it is given, so changing what runs before it
    // could change its result.
    if (cost_rank(right) < cost_rank(left) && atom_local(left) && atom_local(right)) {
        return PhysicalExpr::both(Kind::And, std::move(right), std::move(left));
    }
    return PhysicalExpr::both(Kind::And, std::move(left), std::move(right));
}

PhysicalExpr combine_or(PhysicalExpr left, PhysicalExpr right) {
    if (left.kind() == Kind::All || right.kind() == Kind::All) return PhysicalExpr::all();
    if (left.kind() == Kind::Nothing) return right;
    if (right.kind() == Kind::Nothing) return left;
    return PhysicalExpr::both(Kind::Or, std::move(left), std::move(right));
}

PhysicalExpr combine_not(PhysicalExpr operand) {
    if (operand.kind() == Kind::All) return PhysicalExpr::nothing();
    // A negated list that names no known symbol therefore becomes All, not an empty selection.
    if (operand.kind() == Kind::Nothing) return PhysicalExpr::all();
    return PhysicalExpr::negation(std::move(operand));
}

// Whether every leaf reached from the root through and/or (and not, when
// `through_not`) passes `leaf`; walked on an explicit stack.
template <typename Leaf>
bool all_leaves(const Expr& root, bool through_not, Leaf&& leaf) {
    std::vector<const Expr*> stack{&root};
    while (!stack.empty()) {
        const Expr* node = stack.back();
        stack.pop_back();
        if (const auto* a = node->get_if<node::And>()) {
            stack.push_back(a->left.get());
            stack.push_back(a->right.get());
        } else if (const auto* o = node->get_if<node::Or>()) {
            stack.push_back(o->left.get());
            // With through_not false a Not reaches the leaf test instead of being opened, which is
            // how logical_excludes finds it.
            stack.push_back(o->right.get());
        } else if (const auto* n = node->get_if<node::Not>(); n != nullptr && through_not) {
            stack.push_back(n->operand.get());
        } else if (!leaf(*node)) {
            return false;
        }
    }
    return true;
}

bool logical_leaf_local(const Expr& node) noexcept {
    switch (node.kind()) {
        case ExprKind::All:
        case ExprKind::Nothing:
        case ExprKind::Compare:
        case ExprKind::Values:
        case ExprKind::Reference:
        case ExprKind::Atom: return true;
        // An atom's element alone decides these two.
        case ExprKind::Macro: {
            const MacroKind macro = node.as<node::Macro>().macro;
            return macro == MacroKind::Hydrogen || macro == MacroKind::Heavy;
        }
        // Unlisted kinds count as not local, which merely forgoes the swap in combine_and. A kind
        // may be listed above only if its answer for an atom cannot change with the scope.
        default: return false;
    }
}

}  // namespace

PhysicalExpr PhysicalExpr::both(Kind kind, PhysicalExpr first, PhysicalExpr second) {
    PhysicalExpr out(kind);
    out.first_ = std::make_unique<PhysicalExpr>(std::move(first));
    out.second_ = std::make_unique<PhysicalExpr>(std::move(second));
    // The flags start as local and not excluding, so every builder of an inner node has to set
    // them from its children.
    out.atom_local_ = out.first_->atom_local_ && out.second_->atom_local_;
    out.excludes_ = out.first_->excludes_ || out.second_->excludes_;
    return out;
}

PhysicalExpr PhysicalExpr::negation(PhysicalExpr operand) {
    PhysicalExpr out(Kind::Not);
    out.first_ = std::make_unique<PhysicalExpr>(std::move(operand));
    out.atom_local_ = out.first_->atom_local_;
    out.excludes_ = true;
    return out;
}

// Neither sorts nor checks the set, and keeps the default flags: a symbol test is atom-local and
// excludes nothing.
PhysicalExpr PhysicalExpr::symbols(Column column, std::vector<core::SymbolId> set) {
    PhysicalExpr out(Kind::Symbols);
    out.column_ = column;
    out.symbols_ = std::move(set);
    return out;
}

PhysicalExpr PhysicalExpr::logical(Expr expr) {
    PhysicalExpr out(Kind::Logical);
    out.expr_ = std::make_unique<Expr>(std::move(expr));
    out.atom_local_ = logical_atom_local(*out.expr_);
    out.excludes_ = logical_excludes(*out.expr_);
    return out;
}

void PhysicalExpr::release_children() noexcept {
    // Children are moved onto a heap stack and destroyed there one level at a
    // time, so a deep plan never recurses.
    std::vector<std::unique_ptr<PhysicalExpr>> stack;
    if (first_) stack.push_back(std::move(first_));
    if (second_) stack.push_back(std::move(second_));
    while (!stack.empty()) {
        // The node dies at the end of this pass with both children already moved out, so its
        // destructor's own call to release_children finds nothing to do.
        std::unique_ptr<PhysicalExpr> node = std::move(stack.back());
        stack.pop_back();
        if (node->first_) stack.push_back(std::move(node->first_));
        if (node->second_) stack.push_back(std::move(node->second_));
    }
}

PhysicalExpr& PhysicalExpr::operator=(PhysicalExpr&& other) noexcept {
    if (this != &other) {
        // The old children go before anything is read from other, so other must not be a node
        // below this one. Afterwards other keeps its kind but has lost its children, and is fit
        // only to be destroyed or assigned to.
        release_children();
        kind_ = other.kind_;
        column_ = other.column_;
        atom_local_ = other.atom_local_;
        excludes_ = other.excludes_;
        first_ = std::move(other.first_);
        second_ = std::move(other.second_);
        symbols_ = std::move(other.symbols_);
        expr_ = std::move(other.expr_);
    }
    return *this;
}

PhysicalExpr::~PhysicalExpr() { release_children(); }

bool atom_local(const PhysicalExpr& node) noexcept { return node.is_atom_local(); }

// Looks through negations because the opposite of an atom-local test is atom-local too.
bool logical_atom_local(const Expr& node) noexcept { return all_leaves(node, true, logical_leaf_local); }

bool excludes(const PhysicalExpr& node) noexcept { return node.is_excluding(); }

bool logical_excludes(const Expr& node) noexcept {
    // The walk fails at the first Not it meets, hence the outer negation. A Not inside a geometric
    // operand is not reached and does not count.
    return !all_leaves(node, false, [](const Expr& n) { return n.kind() != ExprKind::Not; });
}

PhysicalExpr lower(const Expr& expr, const core::StructureData& data, Namespace space,
                   std::vector<core::Diagnostic>& warnings) {
    // Post-order on an explicit stack: each frame lowers one node once its
    // children are on the result stack.
    struct Frame {
        const Expr* node;
        bool expanded;
    };
    std::vector<Frame> frames{{&expr, false}};
    std::vector<PhysicalExpr> results;
    while (!frames.empty()) {
        Frame frame = frames.back();
        frames.pop_back();
        const Expr& node = *frame.node;
        const ExprKind kind = node.kind();
        const bool inner = kind == ExprKind::And || kind == ExprKind::Or || kind == ExprKind::Not;
        if (inner && !frame.expanded) {
            // The node goes back beneath its children and is met again, now expanded, once their
            // results are ready.
            frames.push_back({&node, true});
            std::array<const Expr*, 2> kids{};
            const std::size_t n = node.children(kids);
            // Pushed in reverse so that the left child is lowered first; its result then lies
            // below the right one's, and warnings are appended from left to right.
            for (std::size_t k = n; k-- > 0;) frames.push_back({kids[k], false});
            continue;
        }
        switch (kind) {
            case ExprKind::All: results.push_back(PhysicalExpr::all()); break;
            case ExprKind::Nothing: results.push_back(PhysicalExpr::nothing()); break;
            case ExprKind::And:
            case ExprKind::Or: {
                // The right side is on top. For "a and (b or c)" the stack holds a, b, c; the "or"
                // replaces b and c with one plan, which the "and" then pops first.
                PhysicalExpr right = std::move(results.back());
                results.pop_back();
                PhysicalExpr left = std::move(results.back());
                results.pop_back();
                results.push_back(kind == ExprKind::And ? combine_and(std::move(left), std::move(right))
                                                        : combine_or(std::move(left), std::move(right)));
                break;
            }
            case ExprKind::Not: {
                PhysicalExpr operand = std::move(results.back());
                results.pop_back();
                results.push_back(combine_not(std::move(operand)));
                break;
            }
            case ExprKind::Values:
                results.push_back(lower_values(node, node.as<node::Values>(), data, space, warnings));
                break;
            // The whole subtree is copied, so text lists inside a geometric operand do not become
            // symbol sets.
            default: results.push_back(PhysicalExpr::logical(Expr(node))); break;
        }
    }
    return std::move(results.back());
}

}  // namespace korvalin::query
