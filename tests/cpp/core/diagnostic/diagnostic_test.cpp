/*
 * Checks single findings, the small list that holds their context, and the bounded collection that
 * gathers them. A Diagnostic takes its severity and message from its code until builder calls
 * override them. Diagnostics keeps findings up to a ceiling, counts the rest, and tracks the worst
 * severity over both. finish() consumes the collection and returns the kept findings sorted,
 * followed by one W1901 summary if anything was counted. Several tests feed equal findings by two
 * routes, such as push and extend or push and emplace, and require the same finished list.
 */
#include "core/diagnostic/diagnostic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalin::core {
namespace {

// A finding that covers the single byte at offset. The ordering tests read that offset back
// through span->start.
Diagnostic spanned(Code code, std::uint64_t offset) {
    return Diagnostic(code).at(ByteSpan{Position{offset, 1, offset + 1}, offset + 1});
}

TEST(Diagnostic, StartsFromTheRegistry) {
    const Diagnostic d(Code::error(1001));
    EXPECT_EQ(d.severity, Severity::Breaking);
    EXPECT_EQ(d.message(), "format could not be determined");
    // The row is zero by default, so it means something only when row_present is set.
    EXPECT_FALSE(d.row_present);
    EXPECT_EQ(d.row, 0u);
    // With no explicit message set, message() looks its text up by the code.
    EXPECT_FALSE(d.span || d.category || d.field || d.explicit_message);
    EXPECT_TRUE(d.context.empty());

    // A code the registry does not know still gives a usable finding: the most severe level, a
    // fixed message and the number padded to four digits.
    const Diagnostic unregistered(Code::error(7));
    EXPECT_EQ(unregistered.severity, Severity::Breaking);
    EXPECT_EQ(unregistered.message(), "unregistered diagnostic code");
    EXPECT_EQ(unregistered.to_string(), "error[KORVALIN-E0007]: unregistered diagnostic code");
}

TEST(Diagnostic, BuildersReplaceMessageAndAppendContext) {
    std::string owned = "owned";
    // Gives the string far more room than its text needs, so that the capacity check below can
    // tell whether the context item kept the oversized buffer.
    owned.reserve(100);
    // A second message replaces the first, while context items add up even under the same key. An
    // integer value is stored as its decimal text.
    Diagnostic d = Diagnostic(Code::error(6102))
                       .with_message("first")
                       .with_message("execution worker budget must be non-zero")
                       .with_context("key", "a")
                       .with_context("key", std::move(owned))
                       .with_context("count", std::uint64_t{42});
    EXPECT_EQ(d.message(), "execution worker budget must be non-zero");
    EXPECT_EQ(d.to_string(), "error[KORVALIN-E6102]: execution worker budget must be non-zero");
    ASSERT_EQ(d.context.size(), 3u);
    EXPECT_EQ(d.context[0], (ContextItem{"key", "a"}));
    EXPECT_EQ(d.context[1], (ContextItem{"key", "owned"}));
    EXPECT_LT(d.context[1].value.capacity(), 100u);
    EXPECT_EQ(d.context[2], (ContextItem{"count", "42"}));
    // With a repeated key the first item wins.
    EXPECT_EQ(d.context_value("key"), "a");

    Diagnostic lvalue(Code::warning(1001));
    // On a named object the builder calls change the object itself, and the second span replaces
    // the first. The chain above runs on a temporary instead.
    lvalue.with_message("x").at(ByteSpan{Position{3, 1, 4}, 5}).at(ByteSpan{Position{7, 2, 1}, 9});
    EXPECT_EQ(lvalue.span->start.byte_offset, 7u);
    // W1001 and E1001 share a number but are separate codes.
    EXPECT_EQ(lvalue.to_string(), "warning[KORVALIN-W1001]: x");

    const Diagnostic copy = d;
    EXPECT_EQ(copy, d);
}

TEST(ContextItems, BehaveLikeAVectorInlineAndOnTheHeap) {
    // Counts on both sides of the inline room; values past the short-string
    // size so that moves and copies of the strings themselves are exercised.
    for (std::size_t n = 0; n <= ContextItems::kInline + 3; ++n) {
        SCOPED_TRACE(n);
        std::vector<ContextItem> expected;
        ContextItems items;
        for (std::size_t i = 0; i < n; ++i) {
            ContextItem item{"label " + std::to_string(i), std::string(20 + i, static_cast<char>('a' + i))};
            expected.push_back(item);
            items.push_back(item);
        }
        EXPECT_EQ(items, expected);
        EXPECT_EQ(items.size(), n);
        // The heap is used only once the inline room is exceeded, so the capacity must stay zero
        // up to and including kInline items.
        EXPECT_EQ(items.heap_capacity() == 0, n <= ContextItems::kInline);
        // Index n is one past the last item. For an empty list this is index 0.
        EXPECT_THROW(static_cast<void>(items.at(n)), std::out_of_range);

        ContextItems copy = items;
        EXPECT_EQ(copy, items);
        ContextItems moved = std::move(copy);
        EXPECT_EQ(moved, expected);
        EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty, as a vector's is
        // Starts with three items so that the assignments have old contents to replace, both when
        // the new list is shorter and when it is longer.
        ContextItems assigned{{"old", "item"}, {"x", "y"}, {"z", "w"}};
        assigned = moved;
        EXPECT_EQ(assigned, expected);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, expected);
        EXPECT_TRUE(moved.empty());           // NOLINT
        moved.emplace_back("after", "move");  // a moved-from list is usable again
        EXPECT_EQ(moved, (std::vector<ContextItem>{{"after", "move"}}));

        // An item of the list itself appended while the list grows, whole or
        // from views of its texts (built in place when there is room).
        if (n > 0) {
            // The argument refers to an item inside the list. If growth moves the storage, the new
            // item has to be built before the old storage is released.
            items.push_back(items.front());
            EXPECT_EQ(items.back(), expected.front());
            EXPECT_EQ(items.size(), n + 1);
            // The label comes from the first item and the value from the last, which the push
            // above made a copy of the first. The views must stay readable until both texts are
            // copied.
            items.emplace_back(std::string_view(items.front().label), std::string_view(items.back().value));
            EXPECT_EQ(items.back(), (ContextItem{expected.front().label, expected.front().value}));
            EXPECT_EQ(items.size(), n + 2);
        }
        items.clear();
        EXPECT_TRUE(items.empty());
    }
}

TEST(Diagnostics, KeepsTheCeilingAndAppendsOneSuppressionSummary) {
    Diagnostics collection;
    // One finding more than the ceiling of 10,000. Offsets fall from 20,000 while the severities
    // alternate, so sorting has to rearrange nearly everything.
    for (std::uint64_t i = 0; i < 10'001; ++i) {
        // Alternate severities and positions so the final order differs from push order.
        Diagnostic d = spanned(i % 2 == 0 ? Code::warning(1002) : Code::error(1202), 20'000 - i);
        collection.push(std::move(d));
    }
    EXPECT_EQ(collection.size(), 10'000u);
    EXPECT_EQ(collection.suppressed_count(), 1u);
    // The dropped one was pushed last: offset 20,000 - 10,000 = 10,000, a warning.
    const auto out = std::move(collection).finish();
    ASSERT_EQ(out.size(), 10'001u);
    // The bound of i + 2 leaves the summary out of the ordering check; it has no span to read.
    for (std::size_t i = 0; i + 2 < out.size(); ++i) {
        const auto& a = out[i];
        const auto& b = out[i + 1];
        ASSERT_TRUE(a.severity > b.severity ||
                    (a.severity == b.severity && a.span->start.byte_offset < b.span->start.byte_offset));
    }
    EXPECT_EQ(out.front().code, Code::error(1202));
    // Errors have odd i, so the smallest error offset belongs to i = 9,999: 20,000 - 9,999 =
    // 10,001.
    EXPECT_EQ(out.front().span->start.byte_offset, 10'001u);
    EXPECT_EQ(out[9'999].code, Code::warning(1002));
    // The last kept warning is the one pushed first, with i = 0 and offset 20,000.
    EXPECT_EQ(out[9'999].span->start.byte_offset, 20'000u);
    const Diagnostic& summary = out.back();
    EXPECT_EQ(summary.code, Code::warning(1901));
    EXPECT_EQ(summary.severity, Severity::Info);
    EXPECT_EQ(summary.message(), "further findings were suppressed");
    EXPECT_FALSE(summary.span);
    ASSERT_EQ(summary.context.size(), 2u);
    EXPECT_EQ(summary.context[0], (ContextItem{"suppressed", "1"}));
    EXPECT_EQ(summary.context[1], (ContextItem{"retained", "10000"}));
}

TEST(Diagnostics, DroppedFindingsStillSetWorst) {
    Diagnostics collection;
    // Without findings there is no worst severity, not even the lowest one.
    EXPECT_FALSE(collection.worst());
    for (int i = 0; i < 10'000; ++i) collection.push(Diagnostic(Code::error(1001)));
    EXPECT_EQ(collection.worst(), Severity::Breaking);
    // Neither of the two is kept, since the collection is full of Breaking findings. Both are
    // counted, and as they rank lower they leave the worst severity where it was.
    collection.push(Diagnostic(Code::warning(1001)));
    collection.push(Diagnostic(Code::error(1202)));
    EXPECT_EQ(collection.size(), 10'000u);
    EXPECT_EQ(collection.suppressed_count(), 2u);
    EXPECT_EQ(collection.worst(), Severity::Breaking);
}

// Past the ceiling an error takes the place of the last retained finding of
// the lowest severity below its own; warnings never displace, and once no
// lesser finding is left the errors are dropped too.
TEST(Diagnostics, AnErrorPastTheCeilingTakesTheLeastSevereFindingsPlace) {
    Diagnostics collection;
    // Loose ranks above the Info findings that fill the rest, so this one must survive while any
    // Info finding is left to displace.
    collection.push(Diagnostic(Code::warning(1001)).with_message("loose"));  // Loose
    for (int i = 1; i < 10'000; ++i) collection.push(Diagnostic(Code::warning(1002)).with_context("i", i));
    collection.push(Diagnostic(Code::warning(1001)));  // a warning past the ceiling: dropped
    // Loose would outrank the Info findings, but only errors may displace, so keeps answers no.
    EXPECT_FALSE(collection.keeps(Severity::Loose));
    EXPECT_TRUE(collection.keeps(Severity::Breaking));
    EXPECT_TRUE(collection.keeps(Severity::Breaking));                      // asking twice takes no place
    collection.push(Diagnostic(Code::error(1202)).with_message("first"));   // Invalidating
    // The last place now holds an Invalidating error, so the search for the last Info finding ends
    // one place earlier, at index 9,998.
    collection.push(Diagnostic(Code::error(1001)).with_message("second"));  // Breaking
    EXPECT_EQ(collection.size(), 10'000u);
    // The dropped warning plus the two Info findings that lost their places.
    EXPECT_EQ(collection.suppressed_count(), 3u);
    const auto& items = collection.items();
    EXPECT_EQ(items[9'999].message(), "first");  // the last Info finding's place
    EXPECT_EQ(items[9'998].message(), "second");
    EXPECT_EQ(items[0].message(), "loose");
    const auto out = std::move(collection).finish();
    // The places taken do not decide the final order: finish puts Breaking ahead of Invalidating.
    EXPECT_EQ(out[0].message(), "second");
    EXPECT_EQ(out[1].message(), "first");
    EXPECT_EQ(out.back().context_value("suppressed"), "3");

    // Only errors left: a further error is dropped, whatever its severity.
    Diagnostics errors;
    for (int i = 0; i < 10'000; ++i) errors.push(Diagnostic(Code::error(1001)).with_context("i", i));
    // Displacing needs a finding of strictly lower severity, and all of these are equal. The last
    // item is therefore still number 9999.
    errors.push(Diagnostic(Code::error(1001)).with_message("late"));
    EXPECT_EQ(errors.items().back().context_value("i"), "9999");
    EXPECT_EQ(errors.suppressed_count(), 1u);
}

TEST(Diagnostics, CapacityRaisesButNeverLowersTheCeiling) {
    // The ceiling is the larger of the requested capacity and 10,000, so a small capacity cannot
    // cause findings to be dropped early.
    EXPECT_EQ(Diagnostics::with_capacity(20'000).ceiling(), 20'000u);
    EXPECT_EQ(Diagnostics::with_capacity(5).ceiling(), 10'000u);
    EXPECT_EQ(Diagnostics().ceiling(), 10'000u);
}

// Higher severity comes first, then the lower start offset with spanless findings after those with
// a span, then the code. At offset 100 this puts E2005 ahead of W3202 although it was pushed
// later. Findings equal in all of these keep their push order, as "a" and "b" do.
TEST(Diagnostics, OrdersBySeverityThenSpanThenCodeStably) {
    Diagnostics collection;
    collection.push(Diagnostic(Code::error(3009)));                      // Strict, no span
    collection.push(spanned(Code::error(3009), 500));                    // Strict, 500
    collection.push(spanned(Code::warning(3202), 100));                  // Strict, 100 (warning)
    collection.push(spanned(Code::error(2005), 100));                    // Strict, 100 (error)
    collection.push(Diagnostic(Code::warning(1002)).with_message("a"));  // Info
    collection.push(Diagnostic(Code::warning(1002)).with_message("b"));  // Info, same key
    collection.push(Diagnostic(Code::error(1001)));                      // Breaking, no span
    collection.push(Diagnostic(Code::warning(1001)));                    // Loose
    const auto out = std::move(collection).finish();
    ASSERT_EQ(out.size(), 8u);
    // Severity outranks the span rule: this finding has no span and still comes first.
    EXPECT_EQ(out[0].code, Code::error(1001));
    EXPECT_EQ(out[1].code, Code::error(2005));
    EXPECT_EQ(out[2].code, Code::warning(3202));
    EXPECT_EQ(out[3].code, Code::error(3009));
    EXPECT_TRUE(out[3].span);
    EXPECT_EQ(out[4].code, Code::error(3009));
    EXPECT_FALSE(out[4].span);
    EXPECT_EQ(out[5].code, Code::warning(1001));
    EXPECT_EQ(out[6].message(), "a");
    EXPECT_EQ(out[7].message(), "b");
}

TEST(Diagnostics, ExtendPushesInListOrderWithoutSummaryWhenNothingDropped) {
    Diagnostics collection;
    std::vector<Diagnostic> list;
    list.push_back(Diagnostic(Code::warning(1002)).with_message("1"));
    list.push_back(Diagnostic(Code::warning(1002)).with_message("2"));
    collection.extend(std::move(list));
    const auto out = std::move(collection).finish();
    // No summary is added when nothing was suppressed.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message(), "1");
    EXPECT_EQ(out[1].message(), "2");
}

TEST(Diagnostics, ExtendKeepsWhatPushingOneByOneKeeps) {
    // A list past the ceiling with its worst finding beyond it, extended into
    // an empty collection (taken whole) and into one already holding findings.
    const auto list = [] {
        std::vector<Diagnostic> out;
        for (int i = 0; i < 10'003; ++i) out.push_back(Diagnostic(Code::warning(1002)).with_context("i", i));
        out.push_back(Diagnostic(Code::error(1001)));
        return out;
    };
    // With 0 findings already held, 10,004 arrive and 4 are suppressed; with 5 already held it is
    // 9. The final error displaces an Info finding in both cases.
    for (const int already : {0, 5}) {
        Diagnostics extended, pushed;
        for (Diagnostics* c : {&extended, &pushed}) {
            for (int i = 0; i < already; ++i) c->push(Diagnostic(Code::warning(1001)));
        }
        extended.extend(list());
        for (Diagnostic& d : list()) pushed.push(std::move(d));
        EXPECT_EQ(extended.size(), 10'000u) << already;
        EXPECT_EQ(extended.suppressed_count(), pushed.suppressed_count()) << already;
        EXPECT_EQ(extended.worst(), Severity::Breaking) << already;
        // Comparing the finished lists also covers which findings were kept, their order and the
        // summary's numbers.
        EXPECT_EQ(std::move(extended).finish(), std::move(pushed).finish()) << already;
    }
}

// A finished collection handed on (a reader's findings taken up by the read
// entry) brings its summary's count, not one more finding.
TEST(Diagnostics, ExtendFoldsAFinishedCollectionsSummaryIntoTheCount) {
    for (const int already : {0, 5}) {
        Diagnostics reader;
        // The reader keeps 10,000 and counts 2,000, so its finished list has 10,001 entries, the
        // last being the summary.
        for (int i = 0; i < 12'000; ++i) reader.push(Diagnostic(Code::warning(1002)));
        Diagnostics entry;
        for (int i = 0; i < already; ++i) entry.push(Diagnostic(Code::warning(1001)));
        entry.extend(std::move(reader).finish());
        EXPECT_EQ(entry.size(), 10'000u) << already;
        // The summary adds its 2,000 to the count. When 5 findings were already held, 5 of the
        // incoming ones no longer fit, which makes 2,005.
        EXPECT_EQ(entry.suppressed_count(), 2'000u + already) << already;
        const auto out = std::move(entry).finish();
        EXPECT_EQ(out.back().code, Code::warning(1901));
        EXPECT_EQ(out.back().context_value("suppressed"), std::to_string(2'000 + already));
        // Exactly one summary may remain: the reader's own must not be kept beside the new one.
        EXPECT_EQ(
            std::count_if(out.begin(), out.end(), [](const Diagnostic& d) { return d.code == Code::warning(1901); }),
            1);
    }
}

TEST(Diagnostics, AbsorbKeepsBothCeilingsDropsAndTheWorstSeverity) {
    Diagnostics first;
    // Leaves a single free place below the ceiling.
    for (int i = 0; i < 9'999; ++i) first.push(Diagnostic(Code::warning(1002)));
    Diagnostics second;
    for (int i = 0; i < 10'002; ++i) second.push(Diagnostic(Code::warning(1002)));
    second.push(Diagnostic(Code::error(1001)));  // dropped by its own ceiling
    first.absorb(std::move(second));
    EXPECT_EQ(first.size(), 10'000u);
    // The second collection had already counted 3 of its 10,003 findings. Merging 9,999 and 10,000
    // kept findings leaves 9,999 over the ceiling, and the two counts add up.
    EXPECT_EQ(first.suppressed_count(), 3u + 9'999u);
    EXPECT_EQ(first.worst(), Severity::Breaking);
}

TEST(Diagnostics, AbsorbingManySmallListsMovesTheListRarely) {
    // One list per model of a many-model file: the kept list must grow
    // geometrically, not to the exact size each time.
    Diagnostics collection;
    collection.push(Diagnostic(Code::warning(1001)));
    int moves = 0;
    // The address of the first item stands in for the storage: when it changes, the list has been
    // moved.
    const Diagnostic* where = collection.items().data();
    for (int model = 0; model < 5'000; ++model) {
        Diagnostics one;
        one.push(Diagnostic(Code::warning(1002)));
        collection.absorb(std::move(one));
        if (collection.items().data() != where) {
            ++moves;
            where = collection.items().data();
        }
    }
    EXPECT_EQ(collection.size(), 5'001u);
    // Doubling from one item reaches 5,001 in about 13 moves, so the limit leaves some slack.
    // Growing to the exact size would move the list at nearly every one of the 5,000 calls.
    EXPECT_LE(moves, 20);
}

TEST(Diagnostics, AbsorbIntoAnEmptyCollectionKeepsItsOwnCeiling) {
    Diagnostics roomy = Diagnostics::with_capacity(20'000);
    for (int i = 0; i < 15'000; ++i) roomy.push(Diagnostic(Code::warning(1002)).with_context("i", i));
    // These two are only counted, so their severity must reach the new collection without any
    // finding to carry it.
    roomy.count(Severity::Invalidating, 2);
    Diagnostics collection;
    // Taking over the whole list of 15,000 would exceed the receiving ceiling, so only the first
    // 10,000 stay, in their original order.
    collection.absorb(std::move(roomy));
    ASSERT_EQ(collection.size(), 10'000u);
    EXPECT_EQ(collection.items().front().context_value("i"), "0");
    EXPECT_EQ(collection.items().back().context_value("i"), "9999");
    // 5,000 findings cut off by the smaller ceiling plus the 2 counted before.
    EXPECT_EQ(collection.suppressed_count(), 5'002u);
    EXPECT_EQ(collection.worst(), Severity::Invalidating);
}

TEST(Diagnostics, CountedFindingsActLikeFindingsPushedPastTheCeiling) {
    // Full of errors, so that no finding past the ceiling takes a place.
    Diagnostics pushed;
    Diagnostics counted;
    for (Diagnostics* c : {&pushed, &counted}) {
        for (int i = 0; i < 10'000; ++i) c->push(Diagnostic(Code::error(1001)));
    }
    pushed.push(Diagnostic(Code::error(1001)));
    pushed.push(Diagnostic(Code::warning(1001)));
    pushed.push(Diagnostic(Code::warning(1001)));
    // Matches the three pushes above: one Breaking and two Loose. The count of zero must add
    // nothing.
    counted.count(Severity::Breaking);
    counted.count(Severity::Loose, 2);
    counted.count(Severity::Breaking, 0);
    for (const Diagnostics* c : {&pushed, &counted}) {
        EXPECT_EQ(c->size(), 10'000u);
        EXPECT_EQ(c->suppressed_count(), 3u);
        EXPECT_EQ(c->worst(), Severity::Breaking);
    }
    EXPECT_EQ(std::move(pushed).finish(), std::move(counted).finish());
}

TEST(Diagnostics, FindingsBuiltInPlaceActLikeFindingsPushed) {
    // Mixed with pushed ones, out of order, past the ceiling, with room taken
    // beforehand and without.
    Diagnostics pushed;
    Diagnostics placed;
    // Room for only three findings, so the later ones still need the list to grow.
    placed.reserve(3);
    for (std::uint64_t i = 0; i < 10'003; ++i) {
        const Code code = i % 3 == 0 ? Code::error(1202) : Code::warning(3203);
        // Finding 5 gets the lowest offset of all, so the findings do not arrive in sorted order.
        const std::uint64_t offset = i == 5 ? 1 : 100 + i;
        pushed.push(spanned(code, offset).with_context("atom name", "CA"));
        if (i % 3 == 0) {
            placed.push(spanned(code, offset).with_context("atom name", "CA"));
        } else if (Diagnostic* d = placed.emplace(code)) {
            // emplace hands back the finding in the collection's own storage with just its code
            // set. It has to be filled in before another finding is added, since growth can move
            // it.
            d->span = ByteSpan{Position{offset, 1, offset + 1}, offset + 1};
            d->context.push_back({"atom name", "CA"});
        } else {
            // A null result is expected only once the collection is full. The finding has been
            // counted by then, so the caller has nothing left to do.
            EXPECT_GE(i, 10'000u);
        }
    }
    EXPECT_EQ(placed.size(), pushed.size());
    EXPECT_EQ(placed.suppressed_count(), 3u);
    EXPECT_EQ(placed.worst(), pushed.worst());
    EXPECT_EQ(std::move(placed).finish(), std::move(pushed).finish());

    // Past the ceiling an error is built in the place of the last warning;
    // once only errors are left nothing is built.
    Diagnostics full;
    for (int i = 0; i < 10'000; ++i) full.push(Diagnostic(Code::warning(1002)));
    // Only an error can displace, so this warning gets no place even though it outranks the Info
    // findings.
    EXPECT_EQ(full.emplace(Code::warning(1001)), nullptr);
    Diagnostic* displacing = full.emplace(Code::error(1001));
    ASSERT_NE(displacing, nullptr);
    // The new finding sits in the last place itself, so the pointer stays within the kept list and
    // nothing is shifted.
    EXPECT_EQ(displacing, &full.items().back());
    EXPECT_EQ(displacing->code, Code::error(1001));
    EXPECT_EQ(full.worst(), Severity::Breaking);
    // The refused warning and the displaced Info finding count once each.
    EXPECT_EQ(full.suppressed_count(), 2u);
    Diagnostics errors;
    for (int i = 0; i < 10'000; ++i) errors.push(Diagnostic(Code::error(1001)));
    EXPECT_EQ(errors.emplace(Code::error(1001)), nullptr);
    EXPECT_EQ(errors.suppressed_count(), 1u);
}

TEST(Diagnostics, CountAddsToTheSummaryAndTheWorstSeverityWithoutKeeping) {
    Diagnostics collection;
    // The explicit severity overrides the one that the registry gives for W1002.
    collection.push(Diagnostic(Code::warning(1002)).with_severity(Severity::Loose));
    collection.count(Severity::Breaking, 0);  // nothing counted, nothing raised
    EXPECT_EQ(collection.worst(), Severity::Loose);
    EXPECT_EQ(collection.suppressed_count(), 0u);
    collection.count(Severity::Breaking, 3);
    collection.count(Severity::Strict);
    // Counting stores nothing, so the size stays at the one pushed finding while the count reaches
    // 3 + 1 = 4.
    EXPECT_EQ(collection.size(), 1u);
    EXPECT_EQ(collection.suppressed_count(), 4u);
    EXPECT_EQ(collection.worst(), Severity::Breaking);
    // The only kept finding is a Loose warning, so this answer comes from the counted severities.
    EXPECT_TRUE(collection.has_errors());

    // Counting saturates like pushing past the ceiling does, and a collection
    // that only counted is not empty.
    Diagnostics counted;
    counted.count(Severity::Info, std::numeric_limits<std::uint64_t>::max());
    // The count stays at the maximum; a wrapping addition would leave 4 and make the summary far
    // too small.
    counted.count(Severity::Info, 5);
    EXPECT_FALSE(counted.empty());
    EXPECT_EQ(counted.suppressed_count(), std::numeric_limits<std::uint64_t>::max());

    const auto out = std::move(collection).finish();
    // The kept finding and the summary. The summary appears although the ceiling was never
    // reached, because counting alone calls for it.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].code, Code::warning(1901));
    EXPECT_EQ(out[1].context_value("suppressed"), "4");
    EXPECT_EQ(out[1].context_value("retained"), "1");
}

TEST(Findings, FromOneDiagnosticHoldsExactlyIt) {
    // Wraps a single finding as a full set of findings, and primary() then returns that one.
    const Findings findings = Findings::from(Diagnostic(Code::error(7101)).with_message("m"));
    ASSERT_EQ(findings.diagnostics.size(), 1u);
    EXPECT_EQ(findings.primary().message(), "m");
}

}  // namespace
}  // namespace korvalin::core
