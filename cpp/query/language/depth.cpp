/*
 * Measures the depth with an explicit stack of nodes and their levels, so a very deep tree cannot
 * exhaust the call stack.
 */
#include "query/language/depth.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace korvalin::query {

std::size_t nesting_depth(const Expr& tree) {
    std::vector<std::pair<const Expr*, std::size_t>> stack{{&tree, 1}};
    std::size_t deepest = 0;
    std::array<const Expr*, 2> children{};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const std::size_t n = node->children(children);
        const bool chain = node->kind() == ExprKind::And || node->kind() == ExprKind::Or;
        // In "a or b or c" both "or" nodes get level 1 and the leaves 2; in "a or (b or c)" the
        // right "or" gets 2 and its leaves 3.
        for (std::size_t i = 0; i < n; ++i) {
            // The left operand of a chain node of the same kind continues the chain.
            const bool continues = chain && i == 0 && children[0]->kind() == node->kind();
            stack.emplace_back(children[i], continues ? depth : depth + 1);
        }
    }
    return deepest;
}

}  // namespace korvalin::query
