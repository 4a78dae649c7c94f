#pragma once
// Named queries: the store of definitions that "$name" and "group name"
// references stand for, and the walks that find references in a tree.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "query/execution/query.hpp"
#include "query/language/ast.hpp"

namespace korvalin::query {

// Whether any node of the tree is a reference. Stops at the first one.
bool has_reference(const Expr& tree);
// Inserts the name of every reference of the tree, each once; the names are
// borrowed from the tree and come out of the set in ascending byte order.
void collect_references(const Expr& tree, std::set<std::string_view>& names);

// The store of named query definitions, ordered by name (byte order). Plain
// value without locking: define and remove need exclusive access, the rest
// shared access.
class QueryAliases {
public:
    // Definitions may nest this deep below the resolved query.
    static constexpr std::size_t kMaxDepth = 64;

    // Stores the query under the name and returns the one it replaces. A name
    // that is not a query name (an ASCII letter or "_", then ASCII letters,
    // digits and "_") is refused with E4001, context "name", and nothing is
    // stored.
    std::expected<std::optional<Query>, core::Diagnostic> define(std::string_view name, Query query);
    // Removes a definition and returns it; nothing when the name is not defined.
    std::optional<Query> remove(std::string_view name);
    // A copy of the stored query.
    std::optional<Query> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    std::size_t size() const noexcept { return definitions_.size(); }
    // Every name in ascending byte order.
    std::vector<std::string_view> names() const;

    // The query with every reference replaced by its definition, recursively.
    // A query without references comes back unchanged. Otherwise the result's
    // text is the canonical text of the substituted tree, and its warnings are
    // the query's own followed by each definition's (once, when its expansion
    // completes), sorted by code. Fails with exactly one error: E4005 for an
    // undefined name (context "name"), E4006 for a cycle (context "cycle",
    // "a -> b -> a"), E4007 when definitions nest deeper than kMaxDepth
    // (context "name"); of several faults the leftmost in the tree is met
    // first; then nesting_error when the substituted tree nests deeper than
    // the options allow. The store is not changed.
    std::expected<Query, core::Findings> resolve(const Query& query, const QueryOptions& options = {}) const;

private:
    std::map<std::string, Query, std::less<>> definitions_;
};

}  // namespace korvalin::query
