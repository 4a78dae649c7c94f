/*
 * Checks a set of atom indices that is held in one of several forms: empty, all, range, runs,
 * bitmap or sorted list. from_sorted and from_runs pick the form from the shape of the members,
 * iterators read them back one by one or as runs, and union_of, intersect and difference combine
 * two sets of different forms. Many tests pin the form as well as the members, since it decides
 * how storage is used and shared. The last test compares pairs of forms with plain arrays of
 * flags.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "core/selection/atom_selection.hpp"

namespace korvalin::core {
using Kind = AtomSelection::Kind;
using Runs = std::vector<AtomRun>;

namespace {

// Half-open: iota(4, 10) gives 4 to 9. `from` must not exceed `to`, or the unsigned difference
// wraps to a huge size.
std::vector<std::uint32_t> iota(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> v(to - from);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// std::get throws when the selection has another form, so a caller has to be sure of the kind. The
// same goes for bitmap_bits.
Runs runs_of(const AtomSelection& s) {
    const auto& r = std::get<AtomSelection::Runs>(s.form()).runs;
    return Runs(r.begin(), r.end());
}

std::uint32_t bitmap_bits(const AtomSelection& s) { return std::get<AtomSelection::Bitmap>(s.form()).bits; }

}  // namespace

// `indices` must be strictly ascending, as from_sorted requires.
struct FormCase {
    std::vector<std::uint32_t> indices;
    Kind kind;
};

class FromSorted : public ::testing::TestWithParam<FormCase> {};

// Whatever form is chosen, len(), to_vector() and contains() have to give the same members back.
TEST_P(FromSorted, ChoosesTheFormByDensityAndKeepsTheMembers) {
    const auto& c = GetParam();
    AtomSelection s = AtomSelection::from_sorted(c.indices);
    EXPECT_EQ(s.kind(), c.kind);
    EXPECT_EQ(s.len(), c.indices.size());
    EXPECT_EQ(s.to_vector(), c.indices);
    for (std::uint32_t i : c.indices) EXPECT_TRUE(s.contains(i));
    // The run iterator gives the same members (never 2^32 - 1) as maximal runs.
    std::vector<std::uint32_t> from_runs;
    RunIter runs(s);
    std::optional<AtomRun> last;
    for (auto run = runs.next(); run; run = runs.next()) {
        ASSERT_LT(run->start, run->end);
        if (last) {
            // Strictly less, because an end equal to the next start would mean two touching runs
            // that should have been one.
            EXPECT_LT(last->end, run->start);
        }
        for (std::uint32_t i = run->start; i < run->end; ++i) from_runs.push_back(i);
        last = run;
    }
    std::vector<std::uint32_t> expected = c.indices;
    // A run's end is exclusive and held in 32 bits, so index 2^32 - 1 would need an end of 2^32,
    // which does not fit. The selection itself keeps that member; only the runs leave it out.
    std::erase(expected, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(from_runs, expected);
}

TEST(RunIter, JoinsTouchingRunsAndCrossesBitmapWords) {
    const auto collect = [](const AtomSelection& s) {
        Runs out;
        RunIter it(s);
        for (auto run = it.next(); run; run = it.next()) out.push_back(*run);
        return out;
    };
    RunList touching;
    // These runs are put into the form directly, without from_runs to tidy them. The iterator
    // itself has to join {0, 5} and {5, 8} into {0, 8} and skip the empty {9, 9}.
    for (AtomRun run : {AtomRun{0, 5}, AtomRun{5, 8}, AtomRun{9, 9}, AtomRun{10, 12}}) touching.push_back(run);
    EXPECT_EQ(collect(AtomSelection::Runs{touching}), (Runs{{0, 8}, {10, 12}}));
    std::vector<std::uint32_t> v = {0, 2, 4, 6};
    // 60 to 70 crosses from the first 64-bit word into the second, and 127 with 128 crosses into
    // the third. A run cut at the word border would come out as {60, 64} and {64, 71}.
    for (std::uint32_t i = 60; i < 71; ++i) v.push_back(i);
    v.insert(v.end(), {127, 128});
    const AtomSelection bitmap = AtomSelection::from_sorted(v);
    ASSERT_EQ(bitmap.kind(), Kind::Bitmap);
    EXPECT_EQ(collect(bitmap), (Runs{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {60, 71}, {127, 129}}));
    EXPECT_EQ(collect(AtomSelection::all(0)), Runs{});
    EXPECT_EQ(collect(AtomSelection::range(3, 9)), (Runs{{3, 9}}));
}

// Several cases sit at a border. Two members within 32 bits make a bitmap, but within 33 bits a
// sorted list. Two runs of four members stay runs, while two runs of two become a bitmap. A single
// 7 is a range, but a single 4294967295 is not, since its exclusive end would not fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromSorted,
    ::testing::Values(FormCase{{}, Kind::Empty}, FormCase{{7}, Kind::Range}, FormCase{{3, 4, 5}, Kind::Range},
                      FormCase{{0, 1, 2, 3, 10, 11, 12, 13}, Kind::Runs}, FormCase{{0, 1, 3, 4}, Kind::Bitmap},
                      FormCase{{0, 2}, Kind::Bitmap}, FormCase{{0, 31}, Kind::Bitmap}, FormCase{{0, 32}, Kind::Sorted},
                      FormCase{{0, 5, 63, 64, 65, 100, 127, 128, 130, 150}, Kind::Bitmap},
                      FormCase{{4294967295u}, Kind::Sorted}, FormCase{{5, 4294967295u}, Kind::Sorted}));

// The length counts bits up to the last member and is not rounded up to whole words: members 0 and
// 31 give 32, not 64.
TEST(FromSorted, BitmapLengthIsLastPlusOne) {
    EXPECT_EQ(bitmap_bits(AtomSelection::from_sorted({0, 1, 3, 4})), 5u);
    EXPECT_EQ(bitmap_bits(AtomSelection::from_sorted({0, 31})), 32u);
}

// from_sorted uses the runs form for at most four runs. Five solid blocks of 100 therefore get
// another form, however regular they are.
TEST(FromSorted, FiveBlocksNeverBecomeRuns) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t block = 0; block < 5; ++block)
        for (std::uint32_t i = 0; i < 100; ++i) v.push_back(block * 1000 + i);
    AtomSelection s = AtomSelection::from_sorted(v);
    EXPECT_NE(s.kind(), Kind::Runs);
    EXPECT_EQ(s.to_vector(), v);
    // Four blocks stay runs, held inline.
    v.resize(400);
    // The first 400 values are the blocks at 0, 1000, 2000 and 3000.
    AtomSelection four = AtomSelection::from_sorted(v);
    ASSERT_EQ(four.kind(), Kind::Runs);
    EXPECT_FALSE(std::get<AtomSelection::Runs>(four.form()).runs.on_heap());
}

#ifndef NDEBUG
// Ascending order is the caller's duty. The refusal is tested only where assertions are compiled
// in.
TEST(FromSortedDeathTest, RefusesIndicesOutOfOrder) {
    EXPECT_DEATH(AtomSelection::from_sorted({3, 1}), "strictly ascending");
}
#endif

// Unlike from_sorted, this takes its input in any order: {1, 2} moves to the front, {3, 7} and {7,
// 9} join to {3, 9}, and {5, 5} disappears.
TEST(FromRuns, DropsEmptyAndMergesTouchingRuns) {
    AtomSelection s = AtomSelection::from_runs({{5, 5}, {3, 7}, {7, 9}, {1, 2}});
    ASSERT_EQ(s.kind(), Kind::Runs);
    EXPECT_EQ(runs_of(s), (Runs{{1, 2}, {3, 9}}));
    EXPECT_EQ(AtomSelection::from_runs({{4, 8}}).kind(), Kind::Range);
    // A run whose end lies before its start, such as {9, 2}, counts as empty and does not wrap to
    // a huge length.
    EXPECT_EQ(AtomSelection::from_runs({{4, 4}, {9, 2}}).kind(), Kind::Empty);
    // Any number of runs is allowed here, beyond the inline four.
    Runs many;
    for (std::uint32_t i = 0; i < 10; ++i) many.push_back({i * 10, i * 10 + 5});
    AtomSelection m = AtomSelection::from_runs(many);
    EXPECT_EQ(runs_of(m), many);
    EXPECT_EQ(m.len(), 50u);
}

TEST(AtomSelection, MembershipAtEdges) {
    AtomSelection bitmap = AtomSelection::from_sorted({0, 2});
    // The bitmap is 3 bits long. Index 3 is just past its length but still within the stored word,
    // and 1000 is past the storage, so both limits are tried.
    EXPECT_FALSE(bitmap.contains(3));
    EXPECT_FALSE(bitmap.contains(1000));
    AtomSelection runs = AtomSelection::from_runs({{0, 4}, {10, 14}});
    EXPECT_TRUE(runs.contains(13));
    // Run ends are exclusive, so 4 and 14 are outside although 13 is a member.
    EXPECT_FALSE(runs.contains(4));
    EXPECT_FALSE(runs.contains(14));
    EXPECT_EQ(AtomSelection::all(0).len(), 0u);
    EXPECT_TRUE(AtomSelection::range(5, 5).to_vector().empty());
    EXPECT_TRUE(AtomSelection::range(5, 5).is_empty());
}

// The loop goes one step past the last member, where the hint must be 0 and next() must give
// nothing.
TEST(AtomSelection, SizeHintCountsWhatIsLeft) {
    for (const AtomSelection& s :
         {AtomSelection::all(9), AtomSelection::from_sorted({0, 1, 2, 3, 10, 11, 12, 13}),
          AtomSelection::from_sorted({0, 32, 70}), AtomSelection::from_sorted({1, 3, 5, 64, 65, 70})}) {
        SelectionIter it = s.iter();
        std::uint64_t n = s.len();
        for (std::uint64_t k = 0; k <= n; ++k) {
            EXPECT_EQ(it.size_hint(), n - k);
            auto v = it.next();
            EXPECT_EQ(v.has_value(), k < n);
        }
    }
}

// Copying a bitmap shares its words and does not duplicate them. The original lives in a
// unique_ptr so that it can be destroyed first, which shows that the copy keeps the words alive.
TEST(AtomSelection, BitmapCopiesShareWords) {
    auto first = std::make_unique<AtomSelection>(AtomSelection::from_sorted({0, 2, 5}));
    AtomSelection copy = *first;
    EXPECT_TRUE(std::get<AtomSelection::Bitmap>(copy.form())
                    .words.shares_storage_with(std::get<AtomSelection::Bitmap>(first->form()).words));
    first.reset();
    EXPECT_EQ(copy.to_vector(), (std::vector<std::uint32_t>{0, 2, 5}));
}

// ---- set algebra ----

TEST(SetAlgebra, UnionShapes) {
    // All means the whole structure, so it absorbs the other operand even where that lies past its
    // count: all(10) joined with 20 to 29 stays at 10 members.
    AtomSelection u = union_of(AtomSelection::all(10), AtomSelection::range(20, 30));
    ASSERT_EQ(u.kind(), Kind::All);
    EXPECT_EQ(u.len(), 10u);
    AtomSelection touching = union_of(AtomSelection::range(0, 5), AtomSelection::range(5, 10));
    ASSERT_EQ(touching.kind(), Kind::Range);
    EXPECT_EQ(touching.to_vector(), iota(0, 10));
    AtomSelection sorted = union_of(AtomSelection::from_sorted({1, 100}), AtomSelection(AtomSelection::Sorted{{2}}));
    EXPECT_EQ(sorted.to_vector(), (std::vector<std::uint32_t>{1, 2, 100}));
    // The operands are put into sorted form by hand, past the usual choice of form. The result 1,
    // 2, 3 has its form chosen anew and becomes a range.
    AtomSelection dense =
        union_of(AtomSelection(AtomSelection::Sorted{{1, 3}}), AtomSelection(AtomSelection::Sorted{{2}}));
    EXPECT_EQ(dense.kind(), Kind::Range);
}

TEST(SetAlgebra, IntersectShapes) {
    // All leaves the other operand as it is, so 20 to 29 survive although all(10) counts only ten
    // atoms. A plain range from 0 to 10 would give nothing.
    AtomSelection r = intersect(AtomSelection::all(10), AtomSelection::range(20, 30));
    EXPECT_EQ(r.kind(), Kind::Range);
    EXPECT_EQ(r.len(), 10u);
    EXPECT_EQ(intersect(AtomSelection::range(0, 5), AtomSelection::range(5, 10)).kind(), Kind::Empty);
    AtomSelection runs = intersect(AtomSelection::from_runs({{0, 10}, {20, 30}}), AtomSelection::range(5, 25));
    ASSERT_EQ(runs.kind(), Kind::Runs);
    EXPECT_EQ(runs_of(runs), (Runs{{5, 10}, {20, 25}}));
    std::vector<std::uint32_t> big;
    // 500,000 even indices against three probes: 4 and 999998 are found, 7 is odd and drops out.
    for (std::uint32_t i = 0; i < 1000000; i += 2) big.push_back(i);
    AtomSelection probe =
        intersect(AtomSelection::from_sorted(big), AtomSelection(AtomSelection::Sorted{{4, 7, 999998}}));
    EXPECT_EQ(probe.to_vector(), (std::vector<std::uint32_t>{4, 999998}));
}

TEST(SetAlgebra, DifferenceShapes) {
    // Between two All operands the counts do matter: ten atoms less the first four leave 4 to 9,
    // and the other way round nothing is left.
    EXPECT_EQ(difference(AtomSelection::all(10), AtomSelection::all(4)).to_vector(), iota(4, 10));
    EXPECT_EQ(difference(AtomSelection::all(4), AtomSelection::all(10)).kind(), Kind::Empty);
    AtomSelection hole = difference(AtomSelection::all(10), AtomSelection::range(3, 5));
    ASSERT_EQ(hole.kind(), Kind::Runs);
    EXPECT_EQ(runs_of(hole), (Runs{{0, 3}, {5, 10}}));
    EXPECT_EQ(difference(AtomSelection::all(10), AtomSelection::range(0, 5)).kind(), Kind::Range);
    EXPECT_EQ(difference(AtomSelection::all(10), AtomSelection::range(0, 10)).kind(), Kind::Empty);
    // 0 to 4 are removed, which leaves 6 and 8. Two members in 9 bits are dense enough for a
    // bitmap, although the input was a sorted list.
    AtomSelection tail = difference(AtomSelection(AtomSelection::Sorted{{2, 4, 6, 8}}), AtomSelection::all(5));
    ASSERT_EQ(tail.kind(), Kind::Bitmap);
    EXPECT_EQ(bitmap_bits(tail), 9u);
    EXPECT_EQ(tail.to_vector(), (std::vector<std::uint32_t>{6, 8}));
    // b with no member returns a in its own form, words shared.
    AtomSelection bm = AtomSelection::from_sorted({0, 2, 5});
    AtomSelection same = difference(bm, AtomSelection::range(7, 7));
    EXPECT_TRUE(std::get<AtomSelection::Bitmap>(same.form())
                    .words.shares_storage_with(std::get<AtomSelection::Bitmap>(bm.form()).words));
}

TEST(SetAlgebra, DifferenceOfAllAndBitmap) {
    // A bitmap over 100 atoms missing 37 and 51.
    std::vector<std::uint64_t> words = {~std::uint64_t{0}, (std::uint64_t{1} << 36) - 1};
    words[0] &= ~(std::uint64_t{1} << 37);
    words[0] &= ~(std::uint64_t{1} << 51);
    AtomSelection b = AtomSelection::Bitmap{SharedVec<std::uint64_t>(words), 100};
    AtomSelection d = difference(AtomSelection::all(100), b);
    EXPECT_EQ(d.kind(), Kind::Bitmap);
    EXPECT_EQ(d.to_vector(), (std::vector<std::uint32_t>{37, 51}));
    // Every index below n present: nothing is left.
    AtomSelection full = AtomSelection::from_sorted({0, 1, 2, 3, 5, 7, 9, 11, 13});
    ASSERT_EQ(full.kind(), Kind::Bitmap);
    // Members 5 to 13 lie past the count of 4 and must not disturb the result.
    EXPECT_EQ(difference(AtomSelection::all(4), full).kind(), Kind::Empty);
}

TEST(SetAlgebra, RangeLikePairsAllocateNothingUpToFourRuns) {
    AtomSelection a = AtomSelection::from_runs({{0, 100}, {200, 300}});
    AtomSelection b = AtomSelection::from_runs({{50, 60}, {250, 4000000000u}});
    // {50, 60} splits the first run in two and {250, 4000000000} cuts the second one short, so
    // three runs remain and fit inline.
    AtomSelection d = difference(a, b);
    ASSERT_EQ(d.kind(), Kind::Runs);
    EXPECT_EQ(runs_of(d), (Runs{{0, 50}, {60, 100}, {200, 250}}));
    EXPECT_FALSE(std::get<AtomSelection::Runs>(d.form()).runs.on_heap());
    // Huge runs are handled in time proportional to the runs.
    AtomSelection u = union_of(a, b);
    EXPECT_EQ(runs_of(u), (Runs{{0, 100}, {200, 4000000000u}}));
}

// A brute-force cross-check of every form pair against std::set semantics.
TEST(SetAlgebra, AgreesWithPlainSetsForEveryFormPair) {
    std::vector<AtomSelection> forms = {
        AtomSelection::empty(),
        AtomSelection::all(50),
        AtomSelection::range(10, 40),
        AtomSelection::range(7, 7),
        AtomSelection::from_runs({{0, 5}, {20, 25}, {48, 70}}),
        AtomSelection(AtomSelection::Sorted{{3, 21, 49, 60, 200}}),
        AtomSelection::from_sorted({1, 3, 5, 7, 9, 11, 13, 30, 31, 45}),
    };
    auto members = [](const AtomSelection& s, std::uint32_t universe) {
        std::vector<bool> m(universe);
        // Members at or past `universe` are skipped, which keeps the write inside the vector.
        for (std::uint32_t i : s)
            if (i < universe) m[i] = true;
        return m;
    };
    // Larger than 200, the highest member in any of the forms, so no member is cut off.
    const std::uint32_t U = 256;
    for (const auto& a : forms) {
        for (const auto& b : forms) {
            auto ma = members(a, U), mb = members(b, U);
            // `All` stands for every atom of the structure: resolve it against
            // a structure of 50 atoms, where every other operand lives too.
            auto check = [&](const AtomSelection& r, auto op, const char* name) {
                auto mr = members(r, U);
                for (std::uint32_t i = 0; i < U; ++i) {
                    bool want = op(ma[i], mb[i]);
                    // Joining all(50) with the list that holds 60 drops the 60, which plain sets
                    // would keep. Pairs without All are compared over the full universe.
                    if (i >= 50 && (a.kind() == Kind::All || b.kind() == Kind::All)) continue;
                    EXPECT_EQ(mr[i], want) << name << " at " << i;
                }
                auto v = r.to_vector();
                EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
                // is_sorted lets repeated members pass, so the count is compared with len() as
                // well.
                EXPECT_EQ(v.size(), r.len());
            };
            check(union_of(a, b), [](bool x, bool y) { return x || y; }, "union");
            check(intersect(a, b), [](bool x, bool y) { return x && y; }, "intersect");
            check(difference(a, b), [](bool x, bool y) { return x && !y; }, "difference");
        }
    }
}

}  // namespace korvalin::core
