/*
 * Checks how atom selections become lists of indices. checked_indices turns one selection into a
 * list, borrowed or owned, or reports the first index out of bounds. IndexWorkspace does this for
 * a query and a target selection together, shares one list when same_selection holds, and keeps
 * the bytes of its owned lists reserved on the context until it is destroyed. The tests fix the
 * results, the exact byte charges and which error wins when several apply.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "spatial/queries/indices.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using core::AtomSelection;
using testing::context_with;

// Copies a span into a vector, because std::span has no equality operator to compare with.
std::vector<std::uint32_t> as_vector(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

// Ranges and runs are half-open, so the run {1, 3} gives 1 and 2. Bitmaps count from the lowest
// bit: 0b100101 has bits 0, 2 and 5 set.
TEST(CheckedIndices, EveryFormMaterialisesInOrder) {
    core::RunList runs;
    runs.push_back({1, 3});
    runs.push_back({6, 8});
    const std::pair<AtomSelection, std::vector<std::uint32_t>> cases[] = {
        {AtomSelection::empty(), {}},
        {AtomSelection::all(4), {0, 1, 2, 3}},
        {AtomSelection::range(2, 5), {2, 3, 4}},
        {AtomSelection(AtomSelection::Runs{runs}), {1, 2, 6, 7}},
        {AtomSelection(AtomSelection::Sorted{{0, 5, 9}}), {0, 5, 9}},
        {AtomSelection(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{0b100101}, 64}), {0, 2, 5}},
    };
    for (const auto& [selection, expected] : cases) {
        auto list = checked_indices(selection, 10);
        ASSERT_TRUE(list);
        EXPECT_EQ(as_vector(list->indices()), expected);
        // A sorted selection already holds its indices, so the list borrows them and the selection
        // must outlive it. An empty list owns nothing either; the other forms have to be written
        // out into storage of their own.
        EXPECT_EQ(list->is_owned(), selection.kind() != AtomSelection::Kind::Sorted && !expected.empty());
    }
}

// With 10 atoms the error names the first listed index that is 10 or more, which need not be 10
// itself. The run {12, 20} gives 12, while {8, 14} starts inside the array and gives 10.
TEST(CheckedIndices, FirstIndexPastTheArray) {
    core::RunList runs;
    runs.push_back({1, 3});
    runs.push_back({12, 20});
    core::RunList straddling;
    straddling.push_back({1, 3});
    straddling.push_back({8, 14});
    const std::pair<AtomSelection, std::uint32_t> cases[] = {
        {AtomSelection::all(12), 10},  // the count itself
        {AtomSelection::range(11, 13), 11},
        {AtomSelection(AtomSelection::Runs{runs}), 12},
        {AtomSelection(AtomSelection::Runs{straddling}), 10},
        {AtomSelection(AtomSelection::Sorted{{0, 10, 11}}), 10},
        {AtomSelection(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{1ull << 40}, 64}), 40},
        {AtomSelection(
             AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{(1ull << 3) | (1ull << 11) | (1ull << 40)}, 64}),
         11},
    };
    for (const auto& [selection, bad] : cases) {
        auto list = checked_indices(selection, 10);
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error(), SpatialError::atom_out_of_bounds(bad));
    }
}

TEST(IndexWorkspace, LongBitmapsListTheSameOnAnyWorkerCount) {
    // Long enough to be unpacked in parts: scattered members, runs of full
    // and empty words, and a last word that is only partly used.
    constexpr std::uint32_t kBits = 100'003;
    std::mt19937 rng(7);
    // Rounding up gives 1563 words; the last one uses 35 of its 64 bits, since 1562 x 64 = 99968.
    std::vector<std::uint64_t> words((kBits + 63) / 64, 0);
    std::vector<std::uint32_t> members;
    for (std::uint32_t i = 0; i < kBits; ++i) {
        const std::size_t w = i / 64;
        // In each stretch of 97 words the first 5 are full, the next 6 empty and the rest hold
        // about one member in three. The fixed seed makes the bitmap the same on each run.
        const bool member = w % 97 < 5 ? true : w % 97 < 11 ? false : rng() % 3 == 0;
        if (!member) continue;
        words[w] |= std::uint64_t{1} << (i % 64);
        members.push_back(i);
    }
    const AtomSelection bitmap(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>(words), kBits});
    const AtomSelection other = AtomSelection::all(kBits);
    for (std::size_t workers : {1, 2, 3, 4, 8}) {
        const auto ctx = context_with(workers);
        auto ws = IndexWorkspace::create(bitmap, other, kBits, ctx);
        ASSERT_TRUE(ws) << workers;
        EXPECT_EQ(as_vector(ws->queries()), members) << workers;
        // A member past the coordinates is found as in one pass: the first.
        auto short_of = IndexWorkspace::create(bitmap, bitmap, members[members.size() / 2], ctx);
        ASSERT_FALSE(short_of) << workers;
        EXPECT_EQ(short_of.error(), SpatialError::atom_out_of_bounds(members[members.size() / 2])) << workers;
    }
}

// Ten indices of 4 bytes are charged once, and the target span points at the query list's own
// storage.
TEST(IndexWorkspace, SameObjectBuildsOneList) {
    const auto ctx = context_with(1);
    const AtomSelection all = AtomSelection::all(10);
    auto ws = IndexWorkspace::create(all, all, 10, ctx);
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->has_separate_targets());
    EXPECT_EQ(ws->reserved_bytes(), 40u);
    EXPECT_EQ(ctx.memory()->used(), 40u);
    EXPECT_EQ(ws->targets().data(), ws->queries().data());
}

// Both selections name atoms 0 to 9, but the forms are not compared by content across kinds. Two
// lists are built and charged at 40 bytes each, with equal contents.
TEST(IndexWorkspace, DifferentFormsAreTwoSelections) {
    const auto ctx = context_with(1);
    const AtomSelection all = AtomSelection::all(10);
    const AtomSelection range = AtomSelection::range(0, 10);
    auto ws = IndexWorkspace::create(all, range, 10, ctx);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->has_separate_targets());
    EXPECT_EQ(ws->reserved_bytes(), 80u);
    EXPECT_EQ(as_vector(ws->queries()), as_vector(ws->targets()));
}

// The two selections have equal contents in separate storage. The workspace keeps only the query
// side's indices and reserves nothing, so the query selection must stay alive as long as the
// workspace is used.
TEST(IndexWorkspace, EqualListsAreBorrowedOnce) {
    const auto ctx = context_with(1);
    const AtomSelection a(AtomSelection::Sorted{{1, 4, 6}});
    const AtomSelection b(AtomSelection::Sorted{{1, 4, 6}});
    auto ws = IndexWorkspace::create(a, b, 10, ctx);
    ASSERT_TRUE(ws);
    EXPECT_FALSE(ws->has_separate_targets());
    EXPECT_EQ(ws->reserved_bytes(), 0u);
    EXPECT_FALSE(ws->query_list().is_owned());
    EXPECT_EQ(ws->queries().data(), std::get<AtomSelection::Sorted>(a.form()).indices.data());
}

// Selections are the same when form and contents agree; separate storage does not matter.
// Different forms compare as different even when they hold the same atoms, as all(5) and range(0,
// 5) do. For bitmaps the bit length counts too: equal words with lengths 64 and 65 differ.
TEST(IndexWorkspace, SameSelectionRules) {
    core::RunList r1;
    r1.push_back({0, 3});
    core::RunList r2;
    r2.push_back({0, 3});
    core::RunList r3;
    r3.push_back({0, 4});
    const core::SharedVec<std::uint64_t> words{0b1011};
    struct Case {
        AtomSelection a;
        AtomSelection b;
        bool same;
    };
    const Case cases[] = {
        {AtomSelection::empty(), AtomSelection::empty(), true},
        {AtomSelection::all(5), AtomSelection::all(5), true},
        {AtomSelection::all(5), AtomSelection::all(6), false},
        {AtomSelection::all(5), AtomSelection::range(0, 5), false},
        {AtomSelection::range(1, 5), AtomSelection::range(1, 5), true},
        {AtomSelection(AtomSelection::Runs{r1}), AtomSelection(AtomSelection::Runs{r2}), true},
        {AtomSelection(AtomSelection::Runs{r1}), AtomSelection(AtomSelection::Runs{r3}), false},
        {AtomSelection(AtomSelection::Bitmap{words, 64}), AtomSelection(AtomSelection::Bitmap{words, 64}), true},
        {AtomSelection(AtomSelection::Bitmap{words, 64}),
         AtomSelection(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{0b1011}, 64}), true},
        {AtomSelection(AtomSelection::Bitmap{words, 64}), AtomSelection(AtomSelection::Bitmap{words, 65}), false},
        {AtomSelection(AtomSelection::Sorted{{1, 2}}), AtomSelection(AtomSelection::Sorted{{1, 3}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(same_selection(c.a, c.b), c.same);
}

// With no atoms at all, creation still succeeds and yields two empty spans over one shared list.
TEST(IndexWorkspace, EmptySelectionsTakeAZeroByteReservation) {
    const auto ctx = context_with(1);
    auto ws = IndexWorkspace::create(AtomSelection::empty(), AtomSelection::empty(), 0, ctx);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->queries().empty());
    EXPECT_FALSE(ws->has_separate_targets());
    EXPECT_EQ(ws->reserved_bytes(), 0u);
}

// Pins the order of the checks: cancellation first, then the memory budget, then the indices. Each
// block sets up several failures or a full context and expects the earliest one in that order.
TEST(IndexWorkspace, FailureOrder) {
    const AtomSelection bad(AtomSelection::Sorted{{3, 10}});
    const AtomSelection all = AtomSelection::all(10);
    {
        // A set token beats an invalid index and a full budget.
        auto ctx = context_with(1, 1);
        ctx.cancellation().cancel();
        auto ws = IndexWorkspace::create(bad, all, 10, ctx);
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error(), SpatialError::cancelled());
    }
    {
        // A full budget beats an invalid index: requested 4 x count.
        auto ctx = context_with(1, 30);
        // The sorted query list is borrowed and costs nothing, so the 40 bytes requested are those
        // of the ten targets.
        auto ws = IndexWorkspace::create(bad, all, 10, ctx);
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(40, 30)));
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
    {
        // Over its limit already: available 0.
        auto ctx = context_with(1, 100);
        // The reservation has to stay alive through the call below; if it were dropped first, the
        // 40 bytes would fit.
        auto held = ctx.try_reserve(100);
        ASSERT_TRUE(held);
        auto ws = IndexWorkspace::create(all, all, 10, ctx);
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(40, 0)));
    }
    {
        // The query list is checked first, and nothing stays reserved.
        auto ctx = context_with(1);
        const AtomSelection also_bad = AtomSelection::all(12);
        auto ws = IndexWorkspace::create(bad, also_bad, 10, ctx);
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error(), SpatialError::atom_out_of_bounds(10));
        // The queries are valid this time, so the error comes from the target list. The query list
        // made for this call must give its bytes back, as the zero below confirms.
        auto ws2 = IndexWorkspace::create(all, also_bad, 10, ctx);
        ASSERT_FALSE(ws2);
        EXPECT_EQ(ws2.error(), SpatialError::atom_out_of_bounds(10));
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
}

// Atoms 2, 5 and 6 each have one non-finite coordinate: a NaN, a negative and a positive infinity.
// Refuse must report the lowest such atom listed in either selection, while Skip must accept all
// the cases.
TEST(IndexWorkspace, NonFiniteAtomsRefusedUnlessSkipped) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<Position> positions(8, Position{0.0f, 0.0f, 0.0f});
    positions[2][1] = kNaN;
    positions[5][0] = -kInf;
    positions[6][2] = kInf;
    const auto ctx = context_with(1);
    const AtomSelection all = AtomSelection::all(8);
    const AtomSelection high = AtomSelection::range(5, 8);
    const AtomSelection clean(AtomSelection::Sorted{{0, 1, 3, 4, 7}});
    // The members are references, so the selections declared above must outlive the table. An
    // empty refused means that creation succeeds.
    struct Case {
        const AtomSelection& queries;
        const AtomSelection& targets;
        std::optional<std::uint32_t> refused;
    };
    const Case cases[] = {
        {all, all, 2},       // one list: its first
        {high, all, 2},      // the lowest of either list, not the query list's first
        {clean, high, 5},    //
        {clean, clean, {}},  // only listed atoms are looked at
    };
    for (const Case& c : cases) {
        auto refused = IndexWorkspace::create(c.queries, c.targets, positions, ctx, NonFiniteAtoms::Refuse);
        if (c.refused) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), SpatialError::non_finite_coordinate(*c.refused));
        } else {
            EXPECT_TRUE(refused);
        }
        auto skipped = IndexWorkspace::create(c.queries, c.targets, positions, ctx, NonFiniteAtoms::Skip);
        ASSERT_TRUE(skipped);
    }
    // Bounds come first: an index past the array is reported as such.
    auto outside = IndexWorkspace::create(AtomSelection::all(9), all, positions, ctx, NonFiniteAtoms::Refuse);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), SpatialError::atom_out_of_bounds(8));
    EXPECT_EQ(ctx.memory()->used(), 0u);
}

// Bits in the second word start at 64, so bit 63 there is atom 127, and bits 1 and 2 are atoms 65
// and 66.
TEST(IndexWorkspace, BitmapsUnpackedAsCheckedAndCharged) {
    // Two bitmaps over two words: unpacked in order and charged 4 bytes a
    // member; one with a member past the atoms fails at that member.
    const AtomSelection a(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{0b1011, 1ull << 63}, 128});
    const AtomSelection b(AtomSelection::Bitmap{core::SharedVec<std::uint64_t>{1ull << 5, 0b110}, 128});
    const auto ctx = context_with(1);
    auto ws = IndexWorkspace::create(a, b, 128, ctx);
    ASSERT_TRUE(ws);
    EXPECT_EQ(as_vector(ws->queries()), (std::vector<std::uint32_t>{0, 1, 3, 127}));
    EXPECT_EQ(as_vector(ws->targets()), (std::vector<std::uint32_t>{5, 65, 66}));
    // Four query members and three target members make 28 bytes: the charge follows the members,
    // not the 128 bits.
    EXPECT_EQ(ctx.memory()->used(), 4u * 7);
    // With 100 atoms the queries now pass, their highest member being 66, and the target member
    // 127 is reported.
    auto outside = IndexWorkspace::create(b, a, 100, ctx);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), SpatialError::atom_out_of_bounds(127));
}

// The charge must follow the workspace through a move and be released when the last owner goes out
// of scope.
TEST(IndexWorkspace, ReleasesItsReservationWhenDropped) {
    const auto ctx = context_with(1);
    {
        // The selections are temporaries. That works here because the all and range forms are
        // written into owned lists; a sorted selection would be borrowed and would have to live
        // longer.
        auto ws = IndexWorkspace::create(AtomSelection::all(100), AtomSelection::range(5, 50), 100, ctx);
        ASSERT_TRUE(ws);
        // 100 query indices plus 45 target indices, 4 bytes each.
        EXPECT_EQ(ctx.memory()->used(), 4u * 145);
        // The lists must stay readable from the new object, which now holds the reservation in
        // place of ws.
        IndexWorkspace moved = std::move(*ws);
        EXPECT_EQ(moved.targets().size(), 45u);
        EXPECT_EQ(moved.targets()[0], 5u);
    }
    // Both the moved-from and the moved-to workspace are destroyed by now, and the charge has been
    // given back.
    EXPECT_EQ(ctx.memory()->used(), 0u);
}

}  // namespace
}  // namespace korvalin::spatial
