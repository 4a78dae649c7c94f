/*
 * Tests how bond tables are built, queried for neighbours, copied and resolved late. A builder is
 * used up by its finishing call, which sorts the pushed pairs and merges duplicates; columns that
 * are already sorted can be taken whole instead. Neighbour lists are made on the first request and
 * shared by copies of the table. A deferred table carries a fallback and a piece of work that runs
 * on the first access, and counters kept outside the work show how often it ran, also across
 * threads. The last tests cover bond kinds, order words and provenance tags.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/counted_work.hpp"
#include "core/symbol/interner.hpp"

namespace korvalin::core {

namespace {

// Keeps the two atoms in the order given, so tests can push a pair with the larger atom first and
// see the builder turn it round.
BondRecord bond(std::uint32_t a, std::uint32_t b, BondOrder order = BondOrder::Single,
                BondProvenance provenance = BondProvenance::File, OptionalSymbol kind = {}) {
    return BondRecord{AtomIndex(a), AtomIndex(b), kind, order, provenance};
}

// Unwraps the indices to plain numbers so that they compare with literal lists.
std::vector<std::uint32_t> raw(std::span<const AtomIndex> atoms) {
    std::vector<std::uint32_t> out;
    for (AtomIndex a : atoms) out.push_back(a.value());
    return out;
}

// Finishing needs an rvalue builder, hence the move. The availability flag is passed separately
// because it does not follow from the rows: a table may have bonds and still be unavailable.
BondTable table_of(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs, bool available = true) {
    BondTableBuilder builder;
    for (auto [a, b] : pairs) builder.push(bond(a, b));
    return std::move(builder).finish_with_availability(available);
}

using BondWork = testing::CountedWork<BondTable>;
using testing::WorkOutcome;

}  // namespace

TEST(BondTable, DuplicatePairsKeepTheFirstPushed) {
    BondTableBuilder builder;
    // (5, 2) and (2, 5) are one bond. The row that stays has the smaller atom first but keeps the
    // order, provenance and kind of the first push, so nothing of the Triple bond remains.
    builder.push(bond(5, 2, BondOrder::Double, BondProvenance::Ccd, OptionalSymbol(300)));
    builder.push(bond(2, 5, BondOrder::Triple, BondProvenance::User));
    const BondTable table = std::move(builder).finish_with_availability(true);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.row(0), bond(2, 5, BondOrder::Double, BondProvenance::Ccd, OptionalSymbol(300)));
    EXPECT_TRUE(table.available());
}

TEST(BondTable, RowsAreSortedByPair) {
    BondTableBuilder builder;
    // Five pushes give four rows: (9, 3) is turned to (3, 9), and (4, 3) merges with (3, 4).
    // Naming the type of the first entry lets the others be plain braces.
    for (auto [a, b] : {std::pair{9u, 3u}, {1u, 7u}, {3u, 4u}, {1u, 2u}, {4u, 3u}}) builder.push(bond(a, b));
    const BondTable table = std::move(builder).finish_with_availability(false);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const BondRecord& r : table.rows()) pairs.emplace_back(r.atom_a.value(), r.atom_b.value());
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {1, 7}, {3, 4}, {3, 9}}));
    EXPECT_FALSE(table.available());
}

// Columns are taken as a table only when their pairs ascend strictly: a
// pair out of order anywhere (in the blocks of four rows compared together
// or in the rows after them), an equal pair, or atoms at or past 2^31 that
// compare as negative words when their top bit is not minded.
TEST(BondTable, SortedColumnsAreTakenOnlyWhenTheirPairsAscend) {
    const auto columns_of = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
        std::vector<AtomIndex> a, b;
        for (auto [x, y] : pairs) {
            a.emplace_back(x);
            b.emplace_back(y);
        }
        return std::pair{a, b};
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ascending;
    // Gives (0, 0), (0, 1), (1, 2), (1, 3) up to (5, 10), so neighbouring rows differ now in the
    // second atom alone, now in both.
    for (std::uint32_t i = 0; i < 11; ++i) ascending.emplace_back(i / 2, i);
    // From here the first atom crosses 2^31: 0x7FFFFFFF is the largest signed word and 0x80000000
    // the smallest, so a signed comparison would see a fall where the pairs rise.
    ascending.emplace_back(0x7FFF'FFFFu, 1);
    ascending.emplace_back(0x8000'0000u, 0);
    ascending.emplace_back(0x8000'0000u, 0x8000'0001u);
    ascending.emplace_back(0xFFFF'FFFEu, 0xFFFF'FFFFu);
    // Tries each length from 0 to 15, so the rows end on a block of four as well as one, two or
    // three rows after it.
    for (std::size_t rows = 0; rows <= ascending.size(); ++rows) {
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> head(ascending.begin(), ascending.begin() + rows);
        auto [a, b] = columns_of(head);
        std::vector<BondOrder> order(rows, BondOrder::Single);
        std::vector<BondProvenance> provenance(rows, BondProvenance::User);
        std::vector<OptionalSymbol> kind(rows);
        const auto table = BondTableBuilder::from_sorted_columns(a, b, order, provenance, kind, true);
        ASSERT_TRUE(table.has_value()) << rows;
        ASSERT_EQ(table->size(), rows);
        for (std::size_t i = 0; i < rows; ++i) {
            EXPECT_EQ(table->row(i).atom_a.value(), head[i].first);
            EXPECT_EQ(table->row(i).atom_b.value(), head[i].second);
        }
        // Each row made equal to the one before, swapped with it, or given
        // a smaller first atom with a larger second, is refused.
        for (std::size_t i = 1; i < rows; ++i) {
            // Change 2 turns the row after (1, 2) into (0, 3), which a check of the second atom
            // alone would let through.
            for (const int change : {0, 1, 2}) {
                std::vector<std::pair<std::uint32_t, std::uint32_t>> bad = head;
                if (change == 0) bad[i] = bad[i - 1];
                if (change == 1) std::swap(bad[i], bad[i - 1]);
                if (change == 2) {
                    // A first atom of 0 cannot be lowered: it would wrap to 0xFFFFFFFF and the
                    // pair would ascend after all.
                    if (bad[i - 1].first == 0) continue;
                    bad[i] = {bad[i - 1].first - 1, bad[i - 1].second + 1};
                }
                auto [bad_a, bad_b] = columns_of(bad);
                std::vector<BondOrder> bad_order(rows, BondOrder::Single);
                std::vector<BondProvenance> bad_provenance(rows, BondProvenance::User);
                std::vector<OptionalSymbol> bad_kind(rows);
                EXPECT_FALSE(
                    BondTableBuilder::from_sorted_columns(bad_a, bad_b, bad_order, bad_provenance, bad_kind, true))
                    << rows << " " << i << " " << change;
                EXPECT_EQ(bad_a.size(), rows);  // left as they were
            }
        }
    }
    // One bond in four of the columns but no entry in order: columns of unequal length are refused
    // even though their pairs are sorted.
    std::vector<AtomIndex> a{AtomIndex(1)}, b{AtomIndex(2)};
    std::vector<BondOrder> order;
    std::vector<BondProvenance> provenance{BondProvenance::User};
    std::vector<OptionalSymbol> kind(1);
    EXPECT_FALSE(BondTableBuilder::from_sorted_columns(a, b, order, provenance, kind, true));
}

TEST(BondTable, EmptyTables) {
    // A default table is unavailable, whereas a builder that got no bonds can still finish as
    // available. "No bonds" and "bonds not known" thus stay apart, and asking an empty table for
    // neighbours gives an empty list.
    EXPECT_FALSE(BondTable().available());
    EXPECT_TRUE(BondTable().empty());
    EXPECT_TRUE(BondTableBuilder().finish_with_availability(true).available());
    EXPECT_TRUE(BondTable().adjacency(3).neighbours(0).empty());
}

TEST(BondTable, NeighboursAreAscendingAndBoundedByTheAtomCount) {
    BondTableBuilder builder;
    builder.push(bond(2, 7));
    builder.push(bond(7, 9));
    builder.push(bond(1, 7));
    builder.push(bond(7, 12));  // 12 is past the atom count below
    const BondTable table = std::move(builder).finish_with_availability(true);
    const BondAdjacency& adjacency = table.adjacency(10);
    // Pushed as 2, 9, 12 and 1, the neighbours come back sorted, without 12.
    EXPECT_EQ(raw(adjacency.neighbours(7)), (std::vector<std::uint32_t>{1, 2, 9}));
    EXPECT_EQ(raw(adjacency.neighbours(9)), (std::vector<std::uint32_t>{7}));
    // Atoms at or past the count give an empty list, as does atom 0, which is in range but has no
    // bond.
    EXPECT_TRUE(adjacency.neighbours(12).empty());
    EXPECT_TRUE(adjacency.neighbours(10).empty());
    EXPECT_TRUE(adjacency.neighbours(0).empty());
    // Three bonds lie within the count and each is listed from both ends, which makes six. The
    // bond (7, 12) is dropped at both ends.
    EXPECT_EQ(adjacency.neighbour_list.size(), 6u);
}

TEST(BondTable, AdjacencyIsBuiltOnceAndSharedByCopies) {
    BondTableBuilder builder;
    builder.push(bond(0, 1));
    const BondTable table = std::move(builder).finish_with_availability(true);
    const BondTable copy = table;
    EXPECT_TRUE(copy.shares_storage_with(table));

    // Sized before the threads start, so that each thread writes its own element and no lock is
    // needed; the joins come before the reads.
    std::vector<const BondAdjacency*> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = &table.adjacency(2); });
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    // A later call with another count, or through a copy, returns the same lists.
    EXPECT_EQ(&copy.adjacency(100), seen[0]);
    // The count of the first call, 2, stays in force: the 100 asked for later does not rebuild the
    // lists.
    EXPECT_EQ(copy.adjacency(100).atom_count(), 2u);
}

TEST(BondTable, PendingTableRunsItsWorkOnceForEveryCopy) {
    std::atomic<int> runs = 0;
    // The work becomes the sole owner once held is moved into it, so the weak pointer expires
    // exactly when the work is destroyed.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    const BondTable made = table_of({{2, 7}, {7, 9}, {1, 7}});
    // The fallback differs from the work's result in row count (1 against 3) and in availability,
    // so the checks below tell which of the two is in use.
    const BondTable table = BondTable::deferred(
        table_of({{0, 1}}, false), std::make_unique<BondWork>(runs, WorkOutcome::Value, made, std::move(held)));
    const BondTable copy = table;
    // Neither copying the table nor asking whether it is pending starts the work.
    EXPECT_TRUE(table.is_pending());
    EXPECT_EQ(runs.load(), 0);

    // The first access through either copy runs the work; then it is dropped
    // with what it held, and both answer from the one table it gave.
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(table.is_pending());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(table.rows(), made.rows());
    EXPECT_EQ(table.row(2), made.row(2));
    EXPECT_TRUE(table.available());
    EXPECT_TRUE(table.shares_storage_with(copy));
    // The table given by the work is adopted with its storage; its rows are not copied.
    EXPECT_TRUE(table.shares_storage_with(made));
    EXPECT_EQ(raw(table.atom_b().span()), raw(made.atom_b().span()));
    EXPECT_EQ(raw(copy.adjacency(10).neighbours(7)), (std::vector<std::uint32_t>{1, 2, 9}));
    EXPECT_EQ(&table.adjacency(10), &copy.adjacency(10));
    EXPECT_EQ(runs.load(), 1);
}

TEST(BondTable, ConcurrentFirstAccessesShareOneResolution) {
    std::atomic<int> runs = 0;
    const BondTable made = table_of({{0, 1}, {1, 2}});
    const BondTable table =
        BondTable::deferred(BondTable(), std::make_unique<BondWork>(runs, WorkOutcome::Value, made));
    // Holds the threads back until all are started, so that their first accesses overlap as far as
    // possible.
    std::atomic<bool> go = false;
    std::vector<const BondAdjacency*> seen(8);
    std::vector<std::size_t> sizes(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Copied before the wait, while the table is still pending, so eight separate copies
            // compete for one resolution.
            const BondTable mine = table;
            while (!go.load()) std::this_thread::yield();
            // Odd threads come in through size and even ones through rows, so different accessors
            // meet on the first access.
            sizes[t] = t % 2 ? mine.size() : mine.rows().size();
            seen[t] = &mine.adjacency(3);
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(sizes[t], 2u);
        EXPECT_EQ(seen[t], seen[0]);
    }
    EXPECT_EQ(raw(seen[0]->neighbours(1)), (std::vector<std::uint32_t>{0, 2}));
}

TEST(BondTable, PendingWorkThatFailsLeavesTheFallback) {
    // Work may fail by returning nothing or by throwing. Both end at the fallback, and the
    // exception does not reach the reader.
    for (const auto outcome : {WorkOutcome::Nothing, WorkOutcome::Throws}) {
        std::atomic<int> runs = 0;
        const BondTable fallback = table_of({{3, 4}}, false);
        const BondTable table =
            BondTable::deferred(fallback, std::make_unique<BondWork>(runs, outcome, table_of({{0, 1}, {1, 2}})));
        // The work holds a two-row table, so one row and a false availability can come from the
        // fallback alone.
        EXPECT_EQ(table.rows(), fallback.rows());
        EXPECT_FALSE(table.available());
        EXPECT_TRUE(table.shares_storage_with(fallback));
        EXPECT_EQ(table.size(), 1u);
        // Failed work is not tried again, however many accesses follow.
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(BondTable, PendingFallbackIsSettledByTheFirstAccess) {
    // A table deferred over one still pending (a structure enriched twice):
    // the inner work runs when the outer one gives nothing.
    std::atomic<int> inner_runs = 0, outer_runs = 0;
    const BondTable inner = BondTable::deferred(
        BondTable(), std::make_unique<BondWork>(inner_runs, WorkOutcome::Value, table_of({{5, 6}})));
    const BondTable outer =
        BondTable::deferred(inner, std::make_unique<BondWork>(outer_runs, WorkOutcome::Nothing, BondTable()));
    // This one access runs both: the outer work gives nothing, its fallback is pending and is
    // resolved in turn, which gives the bond (5, 6).
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer.row(0), bond(5, 6));
    EXPECT_EQ(inner_runs.load() + outer_runs.load(), 2);
    // Resolving the outer table settles inner itself, not a private copy of it, so a later read of
    // inner does not run its work again.
    EXPECT_FALSE(inner.is_pending());
    EXPECT_TRUE(outer.shares_storage_with(inner));
    // No work: the fallback itself.
    EXPECT_FALSE(BondTable::deferred(table_of({{0, 1}}), nullptr).is_pending());
}

TEST(BondRecord, MetalCoordinationIgnoresAsciiCase) {
    Interner in;
    const auto id = [&](std::string_view text) { return OptionalSymbol(*in.intern(text)); };
    EXPECT_TRUE(bond(0, 1, BondOrder::Single, BondProvenance::File, id("metalc")).is_metal_coordination(in));
    EXPECT_TRUE(bond(0, 1, BondOrder::Single, BondProvenance::File, id("METALC")).is_metal_coordination(in));
    EXPECT_TRUE(bond(0, 1, BondOrder::Single, BondProvenance::File, id("MetalC")).is_metal_coordination(in));
    // The whole word has to match: "metalc1" begins with it and is still refused.
    EXPECT_FALSE(bond(0, 1, BondOrder::Single, BondProvenance::File, id("metalc1")).is_metal_coordination(in));
    EXPECT_FALSE(bond(0, 1, BondOrder::Single, BondProvenance::File, id("disulf")).is_metal_coordination(in));
    EXPECT_FALSE(bond(0, 1).is_metal_coordination(in));
    // An id this interner never issued.
    EXPECT_FALSE(bond(0, 1, BondOrder::Single, BondProvenance::File, OptionalSymbol(9999)).is_metal_coordination(in));
}

TEST(BondOrder, StructConnWordsAndProvenanceTags) {
    EXPECT_EQ(value_order_word(BondOrder::Single), "SING");
    EXPECT_EQ(value_order_word(BondOrder::Aromatic), "AROM");
    EXPECT_EQ(value_order_word(BondOrder::Quadruple), "QUAD");
    // An unknown order has no word, so callers must handle an empty result.
    EXPECT_EQ(value_order_word(BondOrder::Unknown), std::nullopt);
    EXPECT_EQ(provenance_tag(BondProvenance::InferredDistance), "korvalin:inferred-distance");
    EXPECT_EQ(provenance_tag(BondProvenance::File), std::nullopt);
    // File has no tag, and a missing tag reads back as File, so the round trip holds for it as for
    // the tagged ones.
    for (auto p : {BondProvenance::File, BondProvenance::Ccd, BondProvenance::InferredDistance, BondProvenance::User})
        EXPECT_EQ(provenance_from_tag(provenance_tag(p)), p);
    // A tag that is not recognised counts as File too.
    EXPECT_EQ(provenance_from_tag("korvalin:other"), BondProvenance::File);
}

}  // namespace korvalin::core
