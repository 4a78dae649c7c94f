#pragma once
// A compiled query lowered against one structure and identifier namespace:
// constant subtrees folded, plain identifier columns resolved, text lists on
// symbol columns turned into sets of the structure's symbols, and the
// cheaper side of an atom-local conjunction put first. Every other node is
// kept as a copy of its syntax tree and evaluated by the tree evaluator.
//
// Plans can be as deep as the trees they come from (a chain of 10^5 "or"
// clauses), so lowering, the structural tests and destruction walk chains
// and stacks instead of recursing.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/contract/policy_fields.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/structure/structure_data.hpp"
#include "query/language/ast.hpp"

namespace korvalin::query {

class PhysicalExpr {
public:
    enum class Kind : std::uint8_t { All = 0, Nothing = 1, And = 2, Or = 3, Not = 4, Symbols = 5, Logical = 6 };

    static PhysicalExpr all() { return PhysicalExpr(Kind::All); }
    static PhysicalExpr nothing() { return PhysicalExpr(Kind::Nothing); }
    static PhysicalExpr both(Kind kind, PhysicalExpr first, PhysicalExpr second);  // And or Or
    static PhysicalExpr negation(PhysicalExpr operand);
    // A non-empty, ascending set of the structure's symbols on a resolved column.
    static PhysicalExpr symbols(Column column, std::vector<core::SymbolId> set);
    static PhysicalExpr logical(Expr expr);

    PhysicalExpr(PhysicalExpr&&) noexcept = default;
    PhysicalExpr& operator=(PhysicalExpr&&) noexcept;
    ~PhysicalExpr();

    Kind kind() const noexcept { return kind_; }
    // And, Or: both; Not: first.
    const PhysicalExpr* first() const noexcept { return first_.get(); }
    const PhysicalExpr* second() const noexcept { return second_.get(); }
    Column column() const noexcept { return column_; }
    const std::vector<core::SymbolId>& symbol_set() const noexcept { return symbols_; }
    const Expr* expr() const noexcept { return expr_.get(); }
    // The two structural tests, settled when the node is built.
    bool is_atom_local() const noexcept { return atom_local_; }
    bool is_excluding() const noexcept { return excludes_; }

private:
    explicit PhysicalExpr(Kind kind) noexcept : kind_(kind) {}
    void release_children() noexcept;

    Kind kind_ = Kind::All;
    Column column_ = Column::LabelChain;
    bool atom_local_ = true;
    bool excludes_ = false;
    std::unique_ptr<PhysicalExpr> first_;
    std::unique_ptr<PhysicalExpr> second_;
    std::vector<core::SymbolId> symbols_;
    std::unique_ptr<Expr> expr_;
};

// A lowered query: its warnings sorted by code and the plan root.
struct PhysicalQuery {
    std::vector<core::Diagnostic> warnings;
    PhysicalExpr root = PhysicalExpr::all();
};

// Lowers a tree; appends W4003 for each text list naming no symbol of the
// structure. Never fails.
PhysicalExpr lower(const Expr& expr, const core::StructureData& data, core::contract::Namespace space,
                   std::vector<core::Diagnostic>& warnings);

// Whether the node's truth for an atom depends on that atom alone.
bool atom_local(const PhysicalExpr& node) noexcept;
bool logical_atom_local(const Expr& node) noexcept;
// Whether a negation is reachable through and/or nodes alone.
bool excludes(const PhysicalExpr& node) noexcept;
bool logical_excludes(const Expr& node) noexcept;

}  // namespace korvalin::query
