/*
 * Checks a secondary structure table whose content may be deferred: it then carries work to run
 * and a fallback table. The first read of either column, through any copy, runs the work once and
 * settles the result for the copies that share it. If the work gives nothing or throws, the
 * fallback is the answer. The tests count runs with an atomic counter, compare column addresses to
 * prove that storage is shared, and watch a weak pointer to see when the work is destroyed.
 */
#include "core/structure/secondary_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/counted_work.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core {
namespace {

using S = SecondaryStructure;
using Source = SecondarySource;

// Builds a settled table with one source for every state. The length is read before the states are
// moved away, so both columns come out equally long.
SecondaryTable states_table(std::vector<S> states, Source source) {
    const std::size_t n = states.size();
    return SecondaryTable(SharedVec<S>(std::move(states)), SharedVec<Source>(std::vector<Source>(n, source)));
}

using SecondaryWork = testing::CountedWork<SecondaryTable>;
using testing::WorkOutcome;

// Builds a table whose work counts itself in runs and then yields made. The work takes over held,
// so a weak pointer to the same object expires once the work is gone.
SecondaryTable pending_table(std::atomic<int>& runs, SecondaryTable made, std::shared_ptr<int> held = nullptr,
                             SecondaryTable fallback = {}) {
    return SecondaryTable::deferred(
        std::move(fallback),
        std::make_unique<SecondaryWork>(runs, WorkOutcome::Value, std::move(made), std::move(held)));
}

TEST(SecondaryTable, PendingTableRunsItsWorkOnceForEveryCopy) {
    std::atomic<int> runs = 0;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    const SecondaryTable made = states_table({S::Coil, S::AlphaHelix, S::AlphaHelix}, Source::Dssp);
    // The fallback has one row and the work's table three, so the size read below tells which of
    // them answered.
    const SecondaryTable table = pending_table(runs, made, std::move(held), states_table({S::Strand}, Source::File));
    // Copies of the table and of a payload holding it, made before the first access.
    StructureData payload;
    payload.secondary = table;
    const StructureData payload_copy = payload;
    const SecondaryTable copy = table;
    EXPECT_TRUE(copy.is_pending());
    EXPECT_EQ(runs.load(), 0);

    // The first access through any copy runs the work; then it is dropped
    // with what it held, and all answer from the one table it gave.
    ASSERT_EQ(payload_copy.secondary.source().size(), 3u);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(table.is_pending());
    EXPECT_FALSE(payload.secondary.is_pending());
    EXPECT_TRUE(watch.expired());
    for (const SecondaryTable* t :
         std::vector<const SecondaryTable*>{&table, &copy, &payload.secondary, &payload_copy.secondary}) {
        // Equal addresses show that the copies read the same storage as the table given to the
        // work, not equal duplicates of it.
        EXPECT_EQ(t->structure().span().data(), made.structure().span().data());
        EXPECT_EQ(t->source().span().data(), made.source().span().data());
    }
    EXPECT_EQ(table.structure()[1], S::AlphaHelix);
    EXPECT_EQ(runs.load(), 1);
}

TEST(SecondaryTable, ConcurrentFirstAccessesShareOneResolution) {
    std::atomic<int> runs = 0;
    const SecondaryTable table =
        pending_table(runs, states_table({S::Strand, S::Strand, S::Turn, S::Coil}, Source::Dssp));
    // Holds the threads back until all eight have been started, so that their first reads are
    // likely to overlap.
    std::atomic<bool> go = false;
    std::vector<const S*> seen(8);
    std::vector<std::size_t> sizes(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread reads through its own copy, so the single run must be enforced by state
            // the copies share.
            const SecondaryTable mine = table;
            while (!go.load()) std::this_thread::yield();
            // Odd threads come in through the source column and even ones through the structure
            // column, since either may be the first access.
            sizes[t] = t % 2 ? mine.source().size() : mine.structure().size();
            seen[t] = mine.structure().span().data();
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(sizes[t], 4u);
        EXPECT_EQ(seen[t], seen[0]);
    }
    EXPECT_EQ(table.structure()[2], S::Turn);
}

TEST(SecondaryTable, WritingReplacesThePendingState) {
    std::atomic<int> runs = 0;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    StructureData data;
    data.secondary = pending_table(runs, states_table({S::Coil}, Source::Dssp), std::move(held));
    const StructureData before = data;  // still holds the pending table
    // The assignment lets go of this payload's pending table without reading it, so the counter
    // stays at 0.
    data.secondary = states_table({S::Strand, S::Strand}, Source::File);
    EXPECT_FALSE(data.secondary.is_pending());
    EXPECT_EQ(data.secondary.structure().size(), 2u);
    EXPECT_EQ(data.secondary.source()[1], Source::File);
    EXPECT_EQ(runs.load(), 0);

    // The copy made before the write still resolves to the work's table; with
    // the last holder gone the work goes too, never having run for the write.
    EXPECT_TRUE(before.secondary.is_pending());
    EXPECT_EQ(before.secondary.structure()[0], S::Coil);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(watch.expired());
}

TEST(SecondaryTable, PendingWorkThatFailsLeavesTheFallback) {
    // Work that returns nothing and work that throws must look the same to the reader: no
    // exception leaves the accessors.
    for (const auto outcome : {WorkOutcome::Nothing, WorkOutcome::Throws}) {
        std::atomic<int> runs = 0;
        const SecondaryTable fallback = states_table({S::AlphaHelix, S::Unknown}, Source::File);
        const SecondaryTable table = SecondaryTable::deferred(
            fallback, std::make_unique<SecondaryWork>(runs, outcome, states_table({S::Coil}, Source::Dssp)));
        EXPECT_EQ(table.structure().span().data(), fallback.structure().span().data());
        EXPECT_EQ(table.source().size(), 2u);
        // The two reads above cost one run: a failure is settled too and is not tried again on the
        // next access.
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(SecondaryTable, PendingFallbackIsSettledByTheFirstAccess) {
    // A table deferred over one still pending (a structure enriched twice):
    // the inner work runs when the outer one gives nothing.
    std::atomic<int> inner_runs = 0, outer_runs = 0;
    const SecondaryTable inner = pending_table(inner_runs, states_table({S::Bend, S::Coil}, Source::Dssp));
    // The outer work runs and yields nothing, which makes the outer table read its fallback and so
    // run the inner work. That is one run each, two in total, and afterwards both tables share the
    // inner result.
    const SecondaryTable outer = SecondaryTable::deferred(
        inner, std::make_unique<SecondaryWork>(outer_runs, WorkOutcome::Nothing, SecondaryTable()));
    ASSERT_EQ(outer.structure().size(), 2u);
    EXPECT_EQ(outer.structure()[0], S::Bend);
    EXPECT_EQ(inner_runs.load() + outer_runs.load(), 2);
    EXPECT_FALSE(inner.is_pending());
    EXPECT_EQ(outer.source().span().data(), inner.source().span().data());
    // No work: the fallback itself.
    EXPECT_FALSE(SecondaryTable::deferred(states_table({S::Coil}, Source::File), nullptr).is_pending());
}

}  // namespace
}  // namespace korvalin::core
