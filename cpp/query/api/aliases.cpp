/*
 * Expands named references in a parsed query tree and keeps the store of definitions they point
 * to. A resolve call hands the tree to a Resolver, whose substitute() and definition() call each
 * other: the first copies a tree, the second supplies the expanded tree for a name. Their shared
 * state is the chain of names being expanded, the finished expansions and the gathered warnings.
 * The resulting tree is then checked for nesting depth and printed back to text, so the new
 * query's text and tree agree.
 */
#include "query/api/aliases.hpp"

#include <utility>

#include "query/language/print.hpp"
#include "query/language/walk.hpp"

namespace korvalin::query {
namespace {

using core::Code;
using core::Diagnostic;

// The working state of one resolve call.
class Resolver {
public:
    // Keeps a reference to the definitions and borrows its names from their keys, so the map must
    // outlive the resolver and stay unchanged meanwhile.
    Resolver(const std::map<std::string, Query, std::less<>>& definitions, std::vector<Diagnostic> findings)
        : definitions_(definitions), findings_(std::move(findings)) {}

    // A copy of the tree with every reference replaced, made on an explicit
    // stack in pre-order, left before right, so that the leftmost faulty
    // reference is the one reported. Recursion happens only through
    // definition(), which the depth limit bounds.
    std::expected<Expr, Diagnostic> substitute(const Expr& tree) {
        Expr root;
        // Each pair is a node to copy and the place its copy goes. Children live in their own
        // boxes, so these pointers stay good while the vector grows.
        std::vector<std::pair<const Expr*, Expr*>> work{{&tree, &root}};
        while (!work.empty()) {
            auto [source, target] = work.back();
            work.pop_back();
            if (const auto* ref = source->get_if<node::Reference>()) {
                auto expansion = definition(ref->name);
                if (!expansion) return std::unexpected(std::move(expansion.error()));
                *target = std::move(*expansion);
                continue;
            }
            if (!source->has_children()) {
                *target = *source;
                continue;
            }
            *target = shallow_copy(*source);
            std::array<const ExprPtr*, 2> from{};
            std::array<ExprPtr*, 2> to{};
            const std::size_t n = source->child_slots(from);
            target->child_slots(to);
            // Pushed right to left because the stack pops the last entry first: with two children,
            // slot 1 goes in before slot 0, and the whole left subtree is finished before the
            // right one starts.
            for (std::size_t i = n; i-- > 0;) {
                if (!*from[i]) continue;
                *to[i] = box(Expr());  // overwritten when the pair is taken
                work.emplace_back(from[i]->get(), to[i]->get());
            }
        }
        return root;
    }

    std::vector<Diagnostic> take_findings() && { return std::move(findings_); }

private:
    std::expected<Expr, Diagnostic> definition(const std::string& name) {
        const auto found = definitions_.find(name);
        if (found == definitions_.end()) {
            return std::unexpected(Diagnostic(Code::error(4005)).with_context("name", name));
        }
        // A finished name is answered with a copy and adds its warnings no second time. A name
        // still being expanded is not in this map yet, so a cycle can't be hidden here.
        if (auto done = resolved_.find(name); done != resolved_.end()) return done->second;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            if (stack_[i] == name) {
                std::string cycle;
                // Starts at the first occurrence of the name, leaving out what merely led to the
                // cycle: with x, a, b on the stack and a requested, the text is "a -> b -> a".
                for (std::size_t j = i; j < stack_.size(); ++j) {
                    cycle += stack_[j];
                    cycle += " -> ";
                }
                cycle += name;
                return std::unexpected(Diagnostic(Code::error(4006)).with_context("cycle", cycle));
            }
        }
        // Tested after the cycle search, so a loop met at full depth is still reported as a cycle.
        // With 64 names open, a further new one is refused.
        if (stack_.size() >= QueryAliases::kMaxDepth) {
            return std::unexpected(Diagnostic(Code::error(4007)).with_context("name", name));
        }
        stack_.push_back(found->first);
        auto expanded = substitute(found->second.tree());
        // Popped before the error check, so the stack is balanced on both paths.
        stack_.pop_back();
        if (!expanded) return std::unexpected(std::move(expanded.error()));
        const auto& own = found->second.warnings();
        findings_.insert(findings_.end(), own.begin(), own.end());
        // The memo takes a copy first; the next line moves the tree out.
        resolved_.emplace(found->first, *expanded);
        return std::move(*expanded);
    }

    const std::map<std::string, Query, std::less<>>& definitions_;
    std::vector<Diagnostic> findings_;
    // Names being expanded, outermost first.
    std::vector<std::string_view> stack_;
    std::map<std::string_view, Expr> resolved_;
};

Diagnostic invalid_name(std::string_view name) {
    return Diagnostic(Code::error(4001))
        .with_message("a query name is a letter or underscore followed by letters, digits or underscores")
        .with_context("name", name);
}

}  // namespace

bool has_reference(const Expr& tree) {
    return !walk_preorder(tree, [](const Expr& node) { return node.kind() != ExprKind::Reference; });
}

void collect_references(const Expr& tree, std::set<std::string_view>& names) {
    walk_preorder(tree, [&names](const Expr& node) {
        if (const auto* ref = node.get_if<node::Reference>()) names.insert(ref->name);
        return true;
    });
}

std::expected<std::optional<Query>, Diagnostic> QueryAliases::define(std::string_view name, Query query) {
    if (!is_query_name(name)) return std::unexpected(invalid_name(name));
    auto found = definitions_.find(name);
    if (found == definitions_.end()) {
        definitions_.emplace(std::string(name), std::move(query));
        return std::optional<Query>();
    }
    // The old query is moved out before the assignment overwrites it. The key stays in place, so
    // views handed out by names() survive a redefinition.
    std::optional<Query> previous(std::move(found->second));
    found->second = std::move(query);
    return previous;
}

std::optional<Query> QueryAliases::remove(std::string_view name) {
    auto found = definitions_.find(name);
    if (found == definitions_.end()) return std::nullopt;
    std::optional<Query> removed(std::move(found->second));
    definitions_.erase(found);
    return removed;
}

std::optional<Query> QueryAliases::get(std::string_view name) const {
    auto found = definitions_.find(name);
    if (found == definitions_.end()) return std::nullopt;
    return found->second;
}

bool QueryAliases::contains(std::string_view name) const { return definitions_.find(name) != definitions_.end(); }

// The views borrow the map's keys: one dangles once its definition is removed or the store is
// destroyed.
std::vector<std::string_view> QueryAliases::names() const {
    std::vector<std::string_view> out;
    out.reserve(definitions_.size());
    for (const auto& [name, query] : definitions_) out.push_back(name);
    return out;
}

std::expected<Query, core::Findings> QueryAliases::resolve(const Query& query, const QueryOptions& options) const {
    if (!has_reference(query.tree())) return query;
    Resolver resolver(definitions_, query.warnings());
    auto tree = resolver.substitute(query.tree());
    if (!tree) return std::unexpected(core::Findings(std::move(tree.error())));
    // Checked again here because substitution can deepen a tree whose parts were each within the
    // limit.
    if (auto deep = nesting_error(*tree, options)) return std::unexpected(core::Findings(std::move(*deep)));
    std::vector<Diagnostic> findings = std::move(resolver).take_findings();
    sort_by_code(findings);
    // Printed before the tree is moved into the result.
    std::string text = to_text(*tree);
    return Query(std::move(text), std::move(*tree), std::move(findings));
}

}  // namespace korvalin::query
