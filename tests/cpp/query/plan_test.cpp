// Lowering a query against a structure, the scope check and the plan's own
// nodes, the compiled query's plan and derivations, and chains of 10^5
// clauses lowered and evaluated on a small stack.

#include <gtest/gtest.h>

#include "eval_fixture.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::Builder;
using testing::codes;
using testing::compiled;
using testing::run;
using Kind = PhysicalExpr::Kind;
using core::contract::Namespace;

// Chain A: GLY 1 (N CA C), LIG 2 (C1); chain B: HOH 3 (O).
core::Structure small(bool with_ca = true) {
    // Without CA the second atom is named CX instead of being left out, so the atom indices 0 to 4
    // mean the same in both variants.
    Builder b;
    b.chain("A", "A").residue("GLY", 1).atom("N", "N").atom(with_ca ? "CA" : "CX", "C").atom("C", "C");
    b.residue("LIG", 2, "", true).atom("C1", "C");
    b.chain("B", "B").residue("HOH", 3).atom("O", "O");
    return std::move(b).structure();
}

// Changes only the identifier namespace; the rest of the policy keeps its defaults.
core::contract::AnalysisPolicy plan_with_namespace(Namespace space) {
    core::contract::AnalysisPolicy policy;
    policy.identifiers = space;
    return policy;
}

// The kind of the root node shows how far a clause was lowered: to a constant, to a symbol set, or
// left as a Logical syntax node.
TEST(Lowering, FoldsConstantsResolvesColumnsAndOrdersConjunctions) {
    const core::Structure s = small();
    const auto label = plan_with_namespace(Namespace::Label);
    EXPECT_EQ(compiled("not all").plan(s, label).root.kind(), Kind::Nothing);
    EXPECT_EQ(compiled("not none").plan(s, label).root.kind(), Kind::All);
    // A constant operand decides or drops out: "or all" swallows the name test, and in the next
    // line the none disappears and leaves the chain test as the root.
    EXPECT_EQ(compiled("name CA or all").plan(s, label).root.kind(), Kind::All);
    EXPECT_EQ(compiled("none or chain A").plan(s, label).root.kind(), Kind::Symbols);

    // The chain test is placed first although it was written second.
    const PhysicalQuery both = compiled("name CA and chain A").plan(s, label);
    ASSERT_EQ(both.root.kind(), Kind::And);
    EXPECT_EQ(both.root.first()->kind(), Kind::Symbols);
    EXPECT_EQ(both.root.first()->column(), Column::LabelChain);
    EXPECT_EQ(both.root.second()->column(), Column::LabelAtomName);
    EXPECT_TRUE(both.warnings.empty());

    // A within clause on the left keeps its place, so here the chain test stays second.
    const PhysicalQuery kept = compiled("within 5 of resname HEM and chain A").plan(s, label);
    ASSERT_EQ(kept.root.kind(), Kind::And);
    EXPECT_EQ(kept.root.first()->kind(), Kind::Logical);
    EXPECT_EQ(kept.root.second()->column(), Column::LabelChain);

    // Under auth the plain columns take the author forms; under explicit
    // they stay syntax nodes, while qualified ones are lowered.
    EXPECT_EQ(compiled("name CA").plan(s, {}).root.column(), Column::AuthAtomName);
    EXPECT_EQ(compiled("name CA").plan(s, plan_with_namespace(Namespace::Explicit)).root.kind(), Kind::Logical);
    EXPECT_EQ(compiled("label_name CA").plan(s, plan_with_namespace(Namespace::Explicit)).root.kind(), Kind::Symbols);
    // The None in the list keeps the whole clause a syntax node; with plain texts only, the same
    // column becomes a symbol set.
    EXPECT_EQ(compiled("altloc A None").plan(s, label).root.kind(), Kind::Logical);
    EXPECT_EQ(compiled("altloc A B").plan(s, label).root.kind(), Kind::Symbols);
    for (const char* text : {"resid 10", "model 1", "element Fe", "entity_type polymer", "record_type HETATM"}) {
        EXPECT_EQ(compiled(text).plan(s, label).root.kind(), Kind::Logical) << text;
    }
}

// Uses the variant without CA, so a name can be a known symbol and yet belong to no atom of the
// structure.
TEST(Lowering, SymbolSetsWarnOnlyForTextsUnknownToTheStructure) {
    const core::Structure s = small(false);
    const PhysicalQuery missing = compiled("chain ZZ").plan(s, {});
    // No symbol exists for ZZ, so the set is empty, the node folds to Nothing and the plan carries
    // the warning.
    EXPECT_EQ(missing.root.kind(), Kind::Nothing);
    EXPECT_EQ(codes(missing.warnings), std::vector<std::string>{"W4003"});

    // CA is a canonical symbol: a non-empty set that selects nothing here.
    const PhysicalQuery canonical = compiled("name CA").plan(s, {});
    ASSERT_EQ(canonical.root.kind(), Kind::Symbols);
    EXPECT_FALSE(canonical.root.symbol_set().empty());
    const auto result = run(s, "name CA");
    EXPECT_TRUE(result.atoms.empty());
    EXPECT_TRUE(result.warnings.empty());

    // A glob collects every matching symbol, canonical or interned.
    const PhysicalQuery glob = compiled("resname L*").plan(s, {});
    ASSERT_EQ(glob.root.kind(), Kind::Symbols);
    EXPECT_EQ(run(s, "resname L*").atoms, testing::list({3}));
    // The pattern needs exactly two characters, so it finds CX at index 1 and C1 at index 3 but
    // not C at index 2.
    EXPECT_EQ(run(s, "name C?").atoms, testing::list({1, 3}));
}

TEST(Plan, ScopeBeyondTheAtomsIsRefused) {
    const core::Structure s = small();
    const std::uint32_t n = s.data().atom_count();
    // Indices start at 0, so n is one past the last atom. The error counts atoms from 1 and
    // therefore reports n + 1, which is 6 for these five atoms.
    const auto at_end = run(s, "all", {}, core::AtomSelection::from_sorted({0, n}));
    ASSERT_TRUE(at_end.error);
    EXPECT_EQ(at_end.error->code, core::Code::error(6009));
    EXPECT_EQ(at_end.error->context_value("atom"), std::to_string(n + 1));
    // The last valid index is accepted, which pins the limit from the other side.
    EXPECT_FALSE(run(s, "all", {}, core::AtomSelection::from_sorted({0, n - 1})).error);

    // The only bit set is atom 0, which exists; the declared length of n + 1 is enough for the
    // scope to be refused.
    core::AtomSelection::Bitmap bitmap{core::SharedVec<std::uint64_t>(std::vector<std::uint64_t>{1}), n + 1};
    const auto long_bitmap = run(s, "all", {}, core::AtomSelection(bitmap));
    ASSERT_TRUE(long_bitmap.error);
    EXPECT_EQ(long_bitmap.error->code, core::Code::error(6009));
}

TEST(Plan, AndSkipsItsRightOperandAfterAnEmptyLeftWhileOrEvaluatesBoth) {
    const core::Structure s = small(false);  // no CA, no bonds
    // The bonded clause fails on a structure without bonds, so the missing error shows that it was
    // not evaluated once the left side came out empty.
    const auto skipped = run(s, "name CA and bonded 1 all");
    EXPECT_FALSE(skipped.error);
    EXPECT_TRUE(skipped.atoms.empty());
    EXPECT_TRUE(skipped.warnings.empty());
    // An empty left side settles nothing for an or, so the right side runs and its error becomes
    // the result.
    const auto failed = run(s, "name CA or bonded 1 all");
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, core::Code::error(4003));
    EXPECT_EQ(failed.error->context_value("required"), "bond graph");
    // In an empty scope the plan's nodes do no work.
    EXPECT_TRUE(run(s, "all or name N", {}, core::AtomSelection::empty()).atoms.empty());
    // The complement is taken within the scope, so negating a name in an empty scope still gives
    // no atoms.
    EXPECT_TRUE(run(s, "not name N", {}, core::AtomSelection::empty()).atoms.empty());
}

TEST(Query, PlanSortsWarningsAndDerivationsKeepThem) {
    const core::Structure s = small();
    // The compiled query lists its warnings in the order they arose: one for each equality test,
    // then the one for mixing and with or. The plan and the evaluation return them sorted by code.
    EXPECT_EQ(codes(compiled("x == 1 and y == 2 or z > 0").warnings()),
              (std::vector<std::string>{"W4002", "W4002", "W4001"}));
    EXPECT_EQ(codes(compiled("x == 1 and y == 2 or z > 0").plan(s, {}).warnings),
              (std::vector<std::string>{"W4001", "W4002", "W4002"}));
    const auto evaluated = run(s, "x == 1 and y == 2 or z > 0");
    EXPECT_EQ(codes(evaluated.warnings), (std::vector<std::string>{"W4001", "W4002", "W4002"}));

    // Derivation wraps the old text in parentheses, which keeps its meaning whatever operators it
    // contains, and the distance is written without needless decimals.
    Query within = compiled("resname HOH").within(5.0f);
    EXPECT_EQ(within.text(), "within 5 of (resname HOH)");
    EXPECT_EQ(compiled("resname HOH").within(2.5f).text(), "within 2.5 of (resname HOH)");
    EXPECT_EQ(within.tree().kind(), ExprKind::Geometric);
    // Applying the same derivation twice nests two nodes instead of folding them, and the warning
    // of the inner query is carried along once, not once per layer.
    Query twice = compiled("x == 1").by_residue().by_residue();
    EXPECT_EQ(twice.text(), "byres (byres (x == 1))");
    EXPECT_EQ(twice.tree().as<node::ByResidue>().operand->kind(), ExprKind::ByResidue);
    EXPECT_EQ(codes(twice.warnings()), std::vector<std::string>{"W4002"});
}

// Work that recursed once per clause would go 100000 levels deep and overflow the small stack, so
// these chains must be handled without such recursion.
TEST(Plan, LongOrChainsAreLoweredAndEvaluatedOnASmallStack) {
    const core::Structure s = small();
    constexpr int kClauses = 100000;
    std::string plain = "name N";
    std::string nested = "name N";
    for (int k = 1; k < kClauses; ++k) {
        // Odd steps add C1 at index 3 and even steps index 2; with N at index 0 the union is 0, 2,
        // 3 however long the chain grows.
        plain += k % 2 ? " or name C1" : " or index 2";
        nested += k % 2 ? " or name C1" : " or index 2";
    }
    const Query lowered = compiled(plain);
    // Removing O takes away nothing, as index 4 is not in the chain, so both queries must give the
    // same atoms.
    const Query logical = compiled("global (" + nested + ") and not name O");
    // Both queries are already compiled at this point, so parsing does not run on the small stack.
    // A fatal assertion inside returns from the lambda only.
    testing::on_small_stack([&] {
        const auto a = lowered.evaluate_in(s, core::AtomSelection::all(s.data().atom_count()), {}, {}, nullptr);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->selection.to_vector(), testing::list({0, 2, 3}));
        const auto b = logical.evaluate_in(s, core::AtomSelection::all(s.data().atom_count()), {}, {}, nullptr);
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->selection.to_vector(), testing::list({0, 2, 3}));
    });
}

}  // namespace
}  // namespace korvalin::query
