/*
 * Checks queries from text to tree and back: compiled texts are compared with the expected
 * canonical text, warnings, reference names, fingerprints and nesting depth. Compiling through the
 * fixture's `compiled` records a test failure and hands back a fallback query, so later lines can
 * still run; where a refusal is expected, the tests call Query::compile directly or use `failure`.
 * Canonical text parenthesises operands, which makes the grouping of a tree visible in a plain
 * string comparison. Evaluation is touched in the nesting-limit test alone, on a structure of one
 * atom.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "query/api/aliases.hpp"
#include "query/api/column_builder.hpp"
#include "query/execution/fingerprint.hpp"
#include "query/language/depth.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::codes;
using testing::compiled;

// Lookup ignores letter case but needs the whole name: `bfactors`, a trailing space and the empty
// string find nothing. Several names may lead to one column, as TempFactor and bfactor both give
// BFactor, while the debug name and the keyword are one spelling each.
TEST(Columns, FromName) {
    const std::vector<std::pair<std::string, std::optional<Column>>> cases = {
        {"name", Column::AtomName},
        {"NAME", Column::AtomName},
        {"Name", Column::AtomName},
        {"TempFactor", Column::BFactor},
        {"bfactor", Column::BFactor},
        {"x", Column::X},
        {"label_resid", Column::LabelResidueId},
        {"assembly", Column::Assembly},
        {"segment", std::nullopt},
        {"residue", std::nullopt},
        {"bfactors", std::nullopt},
        {"", std::nullopt},
        {"NAMÉ", std::nullopt},
        {"nAme ", std::nullopt},
    };
    for (const auto& [text, column] : cases) EXPECT_EQ(column_from_name(text), column) << text;
    EXPECT_EQ(column_debug_name(Column::BFactor), "BFactor");
    EXPECT_EQ(column_keyword(Column::BFactor), "bfactor");
    EXPECT_EQ(column_debug_name(Column::ResidueId), "ResidueId");
    // The comparison columns: 0 to 5, 19 and 26 to 37.
    std::string comparable;
    // Builds one digit per column in enum order, so adding or moving a column changes the expected
    // 38 digits below.
    for (std::size_t i = 0; i < kColumnCount; ++i) comparable += is_comparable(static_cast<Column>(i)) ? '1' : '0';
    EXPECT_EQ(comparable, "11111100000000000001000000111111111111");
    EXPECT_EQ(macro_keyword(MacroKind::PlddtVeryLow), "plddt_very_low");
    EXPECT_EQ(static_cast<int>(*macro_from_name("Helix_310")), 23);
}

TEST(ColumnBuilder, BuildsOneValueVerbatimWithAQuotedSourceText) {
    // The builder does not interpret its argument: `label:A` stays a single value of the chain
    // column, and the quotes in the source text keep the colon part of that value.
    auto [tree, text] = kChainBuilder.eq("label:A");
    const auto& values = tree.as<node::Values>();
    EXPECT_EQ(values.column, Column::Chain);
    EXPECT_EQ(values.values, std::vector<std::string>{"label:A"});
    EXPECT_EQ(text, "chain \"label:A\"");

    static constexpr char kAwkward[] = "a\tb\rc\nd\0e\"f\\g\x01h\u2028é";
    // The explicit length keeps the embedded NUL; constructing from the pointer alone would stop
    // after `d`. Subtracting 1 drops just the literal's own terminator.
    const std::string awkward(kAwkward, sizeof(kAwkward) - 1);
    EXPECT_EQ(kAtomNameBuilder.eq(awkward).second, "name \"a\\tb\\rc\\nd\\0e\\\"f\\\\g\\u{1}h\\u{2028}é\"");
    EXPECT_EQ(kAtomNameBuilder.eq(awkward).first.as<node::Values>().values.front(), awkward);

    const Query query = kResidueNameBuilder.query("HOH");
    EXPECT_EQ(query.text(), "resname \"HOH\"");
    EXPECT_TRUE(query.warnings().empty());
    // The two source texts differ in their quotes, yet the fingerprints agree, so quoting must not
    // enter the fingerprint.
    EXPECT_EQ(query.fingerprint(), compiled("resname HOH").fingerprint());
}

TEST(Combinators, TextTreeAndWarnings) {
    // The first query carries warning W4002 and the second W4001, which is what lets the checks
    // below tell the merged order from the operand order.
    const Query a = compiled("x == 1");
    const Query b = compiled("water or ion and lipid");
    const Query both = Query(a) & Query(b);
    // The combined text wraps each operand's source as it was written, whereas the tree's
    // canonical text also shows that `and` binds tighter than `or`.
    EXPECT_EQ(both.text(), "(x == 1) and (water or ion and lipid)");
    EXPECT_EQ(to_text(both.tree()), "(x == 1) and ((water) or ((ion) and (lipid)))");
    EXPECT_EQ(codes(both.warnings()), (std::vector<std::string>{"W4001", "W4002"}));
    EXPECT_EQ(codes((Query(b) | Query(a)).warnings()), (std::vector<std::string>{"W4001", "W4002"}));
    EXPECT_EQ((Query(b) | Query(a)).text(), "(water or ion and lipid) or (x == 1)");

    // Equal warnings from both operands are both kept; merging does not remove duplicates.
    const Query twice = Query(a) | Query(a);
    EXPECT_EQ(codes(twice.warnings()), (std::vector<std::string>{"W4002", "W4002"}));

    // Double negation is not simplified away, and negating adds no further copy of the operand's
    // warning.
    const Query negated = !!Query(b);
    EXPECT_EQ(negated.text(), "not (not (water or ion and lipid))");
    EXPECT_EQ(to_text(negated.tree()), "not (not ((water) or ((ion) and (lipid))))");
    EXPECT_EQ(codes(negated.warnings()), (std::vector<std::string>{"W4001"}));
}

TEST(Combinators, MergedWarningsSortErrorsFirstAndKeepEqualCodesInOrder) {
    using core::Code;
    using core::Diagnostic;
    // Error 4003 has the highest number but still comes first, so severity outranks the number.
    // The context value `n` marks which list each 4002 came from: the left one must stay ahead of
    // the right one.
    const auto merged =
        merged_warnings({Diagnostic(Code::warning(4002)).with_context("n", "1"), Diagnostic(Code::warning(4001))},
                        {Diagnostic(Code::warning(4002)).with_context("n", "2"), Diagnostic(Code::error(4003))});
    EXPECT_EQ(codes(merged), (std::vector<std::string>{"E4003", "W4001", "W4002", "W4002"}));
    EXPECT_EQ(merged[2].context_value("n"), "1");
    EXPECT_EQ(merged[3].context_value("n"), "2");
}

TEST(Query, ReferencesAreSortedAndDistinct) {
    // `$a` and `group a` name the same reference, and the repeated `$b` is reported once.
    EXPECT_EQ(compiled("$b or group a or $b").references(), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(compiled("$a or ($b and not $a)").references(), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(compiled("within 5 of $x and byres (not $y)").references(), (std::vector<std::string_view>{"x", "y"}));
    // Uppercase sorts before lowercase, so `B` precedes `my site`.
    EXPECT_EQ(compiled("group 'my site' or $B").references(), (std::vector<std::string_view>{"B", "my site"}));
    // After a column keyword, `$x` is an ordinary value to match and not a reference.
    EXPECT_TRUE(compiled("name $x").references().empty());
    EXPECT_TRUE(compiled("point 1 2 3 4 or water").references().empty());
    EXPECT_FALSE(has_reference(compiled("name $x or water").tree()));
    EXPECT_TRUE(has_reference(compiled("water and same residue as $x").tree()));
}

TEST(Query, CopiesAreIndependent) {
    std::optional<Query> original = compiled("name CA and within 5 of (resname HEM or $site)");
    const Query copy = *original;
    // The text is taken before the original is destroyed, so a copy that shared nodes with it
    // would show up in the comparison below.
    const std::string text = to_text(original->tree());
    original.reset();
    EXPECT_EQ(to_text(copy.tree()), text);

    // The same rule at the level of a single expression: overwriting the source must leave the
    // earlier copy intact.
    Expr smarts = node::Smarts{{}, "[#6]"};
    std::optional<Expr> kept = smarts;
    smarts = Expr();
    EXPECT_EQ(kept->as<node::Smarts>().source, "[#6]");
}

// Trees as deep as the text is long: everything but the evaluation runs on an
// explicit stack, here on a thread whose stack is far too small for
// recursion. The nesting limit is lifted to build the deep ones.
TEST(Query, DeepTreesNeverExhaustTheStack) {
    constexpr int kDepth = 100'000;
    const QueryOptions unbounded{.max_depth = std::numeric_limits<std::size_t>::max()};
    std::string chain = "name CA";
    std::string parens;
    std::string nots;
    std::string prefixes;
    // Adds 99,999 operands to the first one, with names cycling through n0 to n6, hence the seven
    // distinct references expected later.
    for (int i = 1; i < kDepth; ++i) chain.append(" or $n").append(std::to_string(i % 7));
    parens.append(kDepth, '(').append("water").append(kDepth, ')');
    for (int i = 0; i < kDepth; ++i) nots += "not ";
    nots += "water";
    for (int i = 0; i < kDepth; ++i) prefixes += (i % 2) ? "byres " : "within 1 of ";
    prefixes += "water";

    // The queries are locals of this body, so compiling, printing, copying and destroying them
    // happen on the small stack. A failed ASSERT leaves just this lambda.
    testing::on_small_stack([&] {
        // No lifted limit is needed for the chain or the parentheses: a run of one operator counts
        // as one level, and parentheses leave no node.
        auto or_chain = Query::compile(chain);
        ASSERT_TRUE(or_chain.has_value());
        const std::string printed = to_text(or_chain->tree());
        // The chain leans left, so its first operand sits inside every `or`. With three operands
        // the text is ((name CA) or ($n1)) or ($n2), which opens with two parentheses, one fewer
        // than the operands.
        EXPECT_TRUE(printed.starts_with(std::string(kDepth - 1, '(') + "name CA) or ($n1)"));
        EXPECT_EQ(or_chain->references().size(), 7u);
        EXPECT_TRUE(has_reference(or_chain->tree()));
        const Query copy = *or_chain;
        EXPECT_EQ(copy.fingerprint(), or_chain->fingerprint());

        auto nested = Query::compile(parens);
        ASSERT_TRUE(nested.has_value());
        EXPECT_EQ(to_text(nested->tree()), "water");

        auto negations = Query::compile(nots, unbounded);
        ASSERT_TRUE(negations.has_value());
        const Query negations_copy = *negations;
        // Each negation adds `not (` and `)`, six characters, around the five of `water`; a single
        // one gives `not (water)`, 11 characters.
        EXPECT_EQ(to_text(negations_copy.tree()).size(), kDepth * 6 + 5u);
        // An even number of negations is logically just `water`, but the fingerprint follows the
        // tree as written.
        EXPECT_NE(negations->fingerprint(), compiled("water").fingerprint());

        auto modifiers = Query::compile(prefixes, unbounded);
        ASSERT_TRUE(modifiers.has_value());
        EXPECT_EQ(fingerprint_of(Expr(modifiers->tree())), modifiers->fingerprint());

        // Combining keeps nesting: the canonical text of the chain, negated.
        const Query combined = (!Query(*or_chain)) & Query(*negations);
        EXPECT_EQ(combined.references().size(), 7u);
    });
}

TEST(Nesting, ChainsCountOnceAndEveryOtherOperatorAddsALevel) {
    // Depth counts nodes on the longest path, with a leaf as 1. `water and ion or protein` is or,
    // and, water: 3. Parentheses that regroup a chain to the right break its run, so the nested
    // `or` case reaches 4.
    const struct {
        const char* text;
        std::size_t depth;
    } cases[] = {
        {"water", 1},
        {"((water))", 1},
        {"water or ion or protein or name CA", 2},
        {"water and ion or protein", 3},
        {"water or (ion or (protein or name CA))", 4},
        {"not not water", 3},
        {"within 5 of byres same residue as bonded 2 (global water)", 6},
        {"chain A label:B auth:C", 2},
        {"point 1 2 3 4", 1},
        {"not (water or not ion)", 4},
    };
    for (const auto& c : cases) {
        const Query q = compiled(c.text);
        EXPECT_EQ(nesting_depth(q.tree()), c.depth) << c.text;
        // The canonical text nests exactly as deep: its parentheses leave no node.
        EXPECT_EQ(nesting_depth(compiled(to_text(q.tree())).tree()), c.depth) << c.text;
    }
}

TEST(Nesting, TreesPastTheLimitAreRefusedWhereverTheyAreMade) {
    const QueryOptions three{.max_depth = 3};
    EXPECT_TRUE(Query::compile("not not water", three).has_value());
    // The levels are within, not, not and water: 4 against a limit of 3. The span must cover the
    // whole text, line break included.
    auto deep = Query::compile("within 1 of\n (not not water)", three);
    ASSERT_FALSE(deep.has_value());
    const core::Diagnostic& d = deep.error().primary();
    EXPECT_EQ(d.code, core::Code::error(4001));
    EXPECT_EQ(d.message(), "the selection nests 4 levels deep, past the limit of 3");
    EXPECT_EQ(d.context_value("depth"), "4");
    EXPECT_EQ(d.context_value("limit"), "3");
    ASSERT_TRUE(d.span.has_value());
    EXPECT_EQ(d.span->start.byte_offset, 0u);
    EXPECT_EQ(d.span->end, std::string_view("within 1 of\n (not not water)").size());

    // The default limit: 256 levels compile, 257 do not.
    std::string text = "water";
    // Adds 255 negations to the leaf, giving exactly 256 levels; the `byres` below makes it 257.
    for (int i = 1; i < 256; ++i) text = "not " + text;
    EXPECT_TRUE(Query::compile(text).has_value());
    EXPECT_EQ(failure("byres (" + text + ")").context_value("depth"), "257");

    // Combined queries and resolved names are held to the limit when they are
    // evaluated and resolved.
    const core::Structure s = testing::structure_of({{"A", "", {{"HOH", {"O"}}}}});
    const auto all = core::AtomSelection::all(s.data().atom_count());
    // Negation itself does not refuse the fourth level. The limit passed to evaluation decides,
    // and that refusal carries no span.
    const Query combined = !compiled("not not water");
    EXPECT_TRUE(combined.evaluate_in(s, all, {}, {}, nullptr).has_value());
    const auto refused = combined.evaluate_in(s, all, {}, {}, nullptr, three);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().primary().context_value("depth"), "4");
    EXPECT_FALSE(refused.error().primary().span.has_value());

    QueryAliases store;
    // Stored as 3 levels, while `not $w` has 2, so both pass the limit alone. Replacing the name
    // puts `not` above the stored tree and makes 4.
    ASSERT_TRUE(store.define("w", compiled("not not water")).has_value());
    EXPECT_TRUE(store.resolve(compiled("not $w")).has_value());
    const auto resolved = store.resolve(compiled("not $w"), three);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().primary().message(), "the selection nests 4 levels deep, past the limit of 3");
}

}  // namespace
}  // namespace korvalin::query
