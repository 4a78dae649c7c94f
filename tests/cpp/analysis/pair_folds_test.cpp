/*
 * Checks the folds that take atom pairs one at a time and add them to a histogram, a map of
 * closest residue distances or a pair of contact counts. The folds are called by hand with chosen
 * pairs, so that limits, NaN and indices past a table can be tested one by one. The histogram, the
 * contact list and the kept counts are also run through the pair search on real points. Partial
 * results may come from several blocks, so merging them must not change the outcome.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/interaction/atom_pairs.hpp"
#include "analysis/interaction/reference_contacts.hpp"
#include "analysis/interaction/residue_contacts.hpp"
#include "analysis/trajectory/pair_distribution.hpp"
#include "core/execution/context.hpp"
#include "spatial/model/distance.hpp"
#include "descriptor_fixture.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using spatial::Position;
using testing::context_with;
using testing::kNaN;

TEST(DistanceHistogram, BinsFromTheMinimumAndDropsThePastLastBin) {
    // Four bins of width 0.5 from 1.0 cover 1.0 up to but not including 3.0. The value 2.9 gives
    // 1.9 / 0.5 = 3.8 and lands in bin 3, while 3.0 would need bin 4. The fold receives squared
    // distances.
    const DistanceHistogramFold fold{1.0f, 0.5f};
    std::vector<std::uint64_t> counts(4, 0);
    for (const float r : {1.0f, 1.2f, 2.9f, 3.0f, 3.5f, 0.99f}) fold(counts, 0, 1, r * r);
    // NaN has to be rejected before it becomes a bin number, as converting it to an integer is
    // undefined.
    fold(counts, 0, 1, kNaN);
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 0, 0, 1}));

    // Through the engine: pairs at 1, 2 and 3 from atom 0 along x, maximum 3.
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // With the same selection on both sides an unordered pair counts once and an atom is not
    // paired with itself. That leaves three pairs at 1, two at 2 and one at 3; self pairs would
    // put 4 into bin 0.
    const auto all = core::AtomSelection::all(4);
    auto histogram = pair_distance_histogram(points, nullptr, all, all, 0.0f, 3.0f, 3, spatial::SpatialBackend::Auto,
                                             context_with(1));
    ASSERT_TRUE(histogram);
    EXPECT_EQ(*histogram, (std::vector<std::uint64_t>{0, 3, 2}));  // the pair at exactly 3 falls past the last bin
}

TEST(AtomContacts, DistanceIsMeasuredAgainNotTakenFromTheSquare) {
    // For these coordinates the reported distance and the root of the float square differ by
    // rounding. The exact comparisons below catch a change from one to the other, on both
    // backends.
    const std::vector<Position> points = {{-1.7026828527450562f, 2.884287118911743f, -1.9680516719818115f},
                                          {-0.4650211036205292f, -3.65958309173584f, -0.9688701629638672f}};
    const auto all = core::AtomSelection::all(2);
    for (const auto backend : {spatial::SpatialBackend::BruteForce, spatial::SpatialBackend::CellList}) {
        auto contacts = collect_contacts(points, nullptr, all, all, 7.0f, backend, context_with(2));
        ASSERT_TRUE(contacts);
        ASSERT_EQ(contacts->size(), 1u);
        EXPECT_EQ(contacts->front().distance, 6.734419822692871f);
        EXPECT_NE(contacts->front().distance, std::sqrt(spatial::euclidean_distance_squared(points[0], points[1])));
    }
    const auto box = *spatial::PeriodicBox::from_cell(10, 10, 10, 90, 90, 90);
    // The atoms are 9 apart directly and 1 apart across the face, so the 1.5 cutoff finds them
    // just through the box.
    const std::vector<Position> across = {{0.5f, 0, 0}, {9.5f, 0, 0}};
    auto wrapped = collect_contacts(across, &box, all, all, 1.5f, spatial::SpatialBackend::Auto, context_with(1));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(*wrapped, (std::vector<Contact>{{0, 1, 1.0f}}));
}

TEST(ResidueContacts, SeparationRuleAndClosestDistance) {
    // Atoms 0-3: residues 10, 12, 13 of chain 0 and residue 11 of chain 1;
    // atom 4 belongs to no residue.
    const std::vector<ResidueEntry> atoms = {{1, 10, 0}, {1, 12, 0}, {1, 13, 0}, {1, 11, 1}, {0, 0, 0}};
    const ResidueContactFold fold{atoms, 2};
    ResiduePairMap map;
    fold(map, 0, 1, 4.0f);  // separation 2 = minimum: not stored
    fold(map, 0, 2, 5.0f);  // separation 3: stored
    fold(map, 0, 3, 6.0f);  // other chain, one apart: stored
    fold(map, 1, 1, 1.0f);  // one residue
    fold(map, 0, 4, 1.0f);  // no residue
    fold(map, 2, 9, 1.0f);  // past the table
    EXPECT_EQ(map.size(), 2u);
    // Keys use residue numbers, not atom indices, and this fold stores the distance exactly as it
    // was passed in.
    EXPECT_EQ(map.find(residue_pair_key(10, 13)), 5.0f);
    EXPECT_EQ(map.find(residue_pair_key(10, 11)), 6.0f);

    ResiduePairMap second;
    keep_closest(second, 10, 13, 2.0f);
    // A comparison with NaN is false, so the value must be written such that the stored 2.0
    // survives.
    keep_closest(second, 10, 13, kNaN);
    ResiduePairMap third;
    keep_closest(third, 10, 13, 3.0f);
    keep_closest(third, 1, 2, 7.0f);
    // Residues 10 and 13 occur in all three maps with 5, 2 and 3, and the smallest wins. The pairs
    // 10-11 and 1-2 occur in one map each and are carried over, giving three entries.
    const ResiduePairMap united = unite_closest({map, second, third});
    EXPECT_EQ(united.find(residue_pair_key(10, 13)), 2.0f);
    EXPECT_EQ(united.find(residue_pair_key(1, 2)), 7.0f);
    EXPECT_EQ(united.size(), 3u);
}

TEST(NativeContacts, UnmappedContactCountsButIsNotKept) {
    const std::vector<Position> target = {{0, 0, 0}, {1, 0, 0}, {10, 0, 0}};
    // Entry k is the target index of reference atom k: 0 goes to 1, 1 to 0, 3 to 2, and atom 2 has
    // no partner.
    const std::vector<std::optional<std::uint32_t>> map = {1, 0, std::nullopt, 2};
    const CountKept matched{target, kept_threshold_squared(1.0f, 0.5f), std::span(map)};
    KeptCounts counts;
    // The last argument is 0 in these calls, yet the pair 0-3 is not kept: the decision rests on
    // the distance measured in the target.
    matched(counts, 0, 1, 0.0f);  // -> target 1 and 0, 1 apart: kept
    matched(counts, 0, 2, 0.0f);  // atom 2 unmapped
    matched(counts, 0, 3, 0.0f);  // -> target 1 and 2, 9 apart
    matched(counts, 1, 7, 0.0f);  // past the table
    EXPECT_EQ(counts, (KeptCounts{4, 1}));

    // Without a map the atom index is used in the target directly, so index 5 lies past its three
    // positions. The pair 0-1 is exactly at the limit with no tolerance and is still kept.
    const CountKept identity{target, kept_threshold_squared(1.0f, 0.0f), std::nullopt};
    KeptCounts by_index;
    identity(by_index, 0, 1, 0.0f);
    identity(by_index, 1, 2, 0.0f);
    identity(by_index, 2, 5, 0.0f);
    EXPECT_EQ(by_index, (KeptCounts{3, 1}));

    // Through the engine with several blocks: the sums do not depend on them.
    std::vector<Position> reference;
    // Fills a 20 x 10 x 10 lattice with unit spacing, x fastest: k = 437 becomes (17, 1, 2).
    for (int k = 0; k < 2000; ++k)
        reference.push_back({static_cast<float>(k % 20), static_cast<float>(k / 20 % 10), static_cast<float>(k / 200)});
    const auto all = core::AtomSelection::all(2000);
    auto one = count_kept_contacts(reference, reference, all, std::nullopt, 1.0f, 0.0f,
                                   spatial::SpatialBackend::CellList, context_with(1));
    auto many = count_kept_contacts(reference, reference, all, std::nullopt, 1.0f, 0.0f,
                                    spatial::SpatialBackend::CellList, context_with(4));
    ASSERT_TRUE(one && many);
    EXPECT_EQ(*one, *many);
    EXPECT_EQ(one->reference, one->kept);
    // Lattice neighbours along x, y and z: 1900 + 1800 + 1800 = 5500. Diagonal pairs are at least
    // 1.41 apart and miss the cutoff of 1.
    EXPECT_EQ(one->reference, 19u * 100 + 20u * 9 * 10 + 20u * 10 * 9);
}

}  // namespace
}  // namespace korvalin::analysis
