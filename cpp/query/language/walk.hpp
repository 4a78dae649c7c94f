#pragma once
// Walks over a syntax tree on an explicit stack, so that a tree of any depth
// is walked without growing the call stack.

#include <array>
#include <vector>

#include "query/language/ast.hpp"

namespace korvalin::query {

// Calls visit(node) for every node in pre-order, the left child before the
// right one. visit returns false to stop the whole walk; walk_preorder
// returns false when it was stopped.
template <typename Visit>
bool walk_preorder(const Expr& root, Visit&& visit) {
    std::vector<const Expr*> stack{&root};
    std::array<const Expr*, 2> children{};
    while (!stack.empty()) {
        const Expr* node = stack.back();
        stack.pop_back();
        if (!visit(*node)) return false;
        for (std::size_t i = node->children(children); i-- > 0;) stack.push_back(children[i]);
    }
    return true;
}

}  // namespace korvalin::query
