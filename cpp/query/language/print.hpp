#pragma once
// The canonical text of a syntax tree: every operand of and, or, not,
// global, byres, same, bonded and of the geometric forms in parentheses,
// keywords and columns in their canonical lower-case form, numbers in their
// shortest exact decimal form without an exponent, and every value with the
// least quoting that reads back as the same value. Compiling the canonical
// text gives the same tree again, except that a comparison value that is not
// exactly a 32-bit float is read back through one.

#include <string>
#include <string_view>

#include "query/language/ast.hpp"

namespace korvalin::query {

// Appends the canonical text of a tree. Never fails; any depth.
void write_expr(std::string& out, const Expr& tree);
// Appends "(", the canonical text of a tree, and ")".
void group(std::string& out, const Expr& tree);
// The canonical text of a tree.
std::string to_text(const Expr& tree);
// Appends a text with a backslash before every double quote and backslash.
void escape_into(std::string& out, std::string_view text);

}  // namespace korvalin::query
