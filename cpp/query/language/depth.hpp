#pragma once
// How deeply a syntax tree nests: the number of operators from the root to
// its deepest leaf, where a chain of one binary operator ("a or b or c",
// left-nested) counts as one level, as the evaluation walks such a chain
// without going a level deeper per clause. Every other operator, and every
// clause of a chain that is itself an operator, adds a level. Parentheses
// leave no node, so "((water))" is one level deep, like "water".

#include <cstddef>

#include "query/language/ast.hpp"

namespace korvalin::query {

// The nesting depth of the tree: 1 for a leaf. Walked on an explicit stack.
std::size_t nesting_depth(const Expr& tree);

}  // namespace korvalin::query
