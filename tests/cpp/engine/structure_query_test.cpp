/*
 * Runs text queries against one five-atom structure and checks the selected atom indices, the
 * error codes of refused runs, and the distinct names gathered from the structure. Query text goes
 * through compiled() before it is evaluated. Cancellation is tested both through
 * select_with_options() and directly on the wrapper that checks before and after a callback.
 */
#include "engine/structure/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/structure_fixture.hpp"

namespace korvalin::engine::structure {
namespace {

using chem::testing::Molecule;
using core::Vec3f;

// Atom indices follow the order of adding: 0 to 3 lie in the first chain at x = 0, 1.5, 3 and 10,
// and 4 is the oxygen at x = 4.
core::Structure small() {
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", Vec3f{0, 0, 0}).atom("CA", "C", Vec3f{1.5f, 0, 0});
    m.residue("GLY").atom("N", "N", Vec3f{3, 0, 0});
    m.residue("ALA").atom("CB", "C", Vec3f{10, 0, 0});
    m.chain().residue("HOH").atom("O", "O", Vec3f{4, 0, 0});
    return m.finish();
}

query::Query compiled(std::string_view text) {
    auto q = query::Query::compile(text);
    EXPECT_TRUE(q);
    return std::move(*q);
}

TEST(StructureQuery, SelectsOverEveryAtomWithASpatialResolver) {
    const core::ExecutionContext context;
    const auto picked = select_with_options(small(), compiled("within 2 of name O"), {}, {}, context);
    ASSERT_TRUE(picked) << picked.error().primary().to_string();
    // The oxygen at x = 4 matches itself and atom 2 is 1 away. Atom 1 is 2.5 away and falls
    // outside.
    EXPECT_EQ(picked->selection.to_vector(), (std::vector<std::uint32_t>{2, 4}));

    query::NamedGroups named;
    named.emplace("site", core::AtomSelection::from_sorted({1, 3}));
    const auto grouped = select_with_options(small(), compiled("group site and element C"), {}, named, context);
    ASSERT_TRUE(grouped) << grouped.error().primary().to_string();
    // Both members of the group are carbons, so the element test drops neither.
    EXPECT_EQ(grouped->selection.to_vector(), (std::vector<std::uint32_t>{1, 3}));
}

TEST(StructureQuery, Cancellation) {
    const core::ExecutionContext before;
    before.cancellation().cancel();
    bool evaluated = false;
    // The flag shows whether the callback was entered; with the token already cancelled it must
    // not be.
    const auto refused = between_cancellation_checks(before, [&]() -> std::expected<query::Evaluation, core::Findings> {
        evaluated = true;
        return query::Evaluation{};
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().primary().code, core::Code::error(1904));
    EXPECT_FALSE(evaluated);
    EXPECT_EQ(select_with_options(small(), compiled("all"), {}, {}, before).error().primary().code,
              core::Code::error(1904));

    // Cancelled while evaluating: the finished evaluation is discarded.
    const core::ExecutionContext during;
    const auto discarded =
        between_cancellation_checks(during, [&]() -> std::expected<query::Evaluation, core::Findings> {
            during.cancellation().cancel();
            return query::Evaluation{{}, core::AtomSelection::all(5)};
        });
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error().primary().code, core::Code::error(1904));
}

TEST(StructureQuery, PeriodicPolicyWithoutACell) {
    core::contract::AnalysisPolicy policy;
    policy.periodic = core::contract::PeriodicPolicy::Pbc;
    // The structure has no cell, so the periodic query fails instead of falling back to plain
    // distances.
    const auto refused =
        select_with_options(small(), compiled("within 2 of name O"), policy, {}, core::ExecutionContext{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().primary().code, core::Code::error(5004));
}

TEST(StructureQuery, CompletionValues) {
    const HandleValues values(small());
    EXPECT_EQ(values.residue_names(), (std::vector<std::string_view>{"ALA", "GLY", "HOH"}));
    // Names come in order of first appearance and without repeats: the second N adds nothing, nor
    // does the second ALA above.
    EXPECT_EQ(values.atom_names(), (std::vector<std::string_view>{"N", "CA", "CB", "O"}));
    EXPECT_EQ(values.chain_labels(), (std::vector<std::string_view>{"A", "B"}));
}

}  // namespace
}  // namespace korvalin::engine::structure
