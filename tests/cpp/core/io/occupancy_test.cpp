/*
 * Checks how occupancies outside zero to one are found and what each policy does with them. A scan
 * yields a count and the first offending row with its value; applying a policy turns that into a
 * finding and then keeps the structure, refuses it or returns a clamped copy. Test structures come
 * from optional values, where an empty one marks an absent row, and an optional chunk size, so the
 * cases can place offenders around mask words, chunk boundaries and ensemble members.
 */
#include "core/io/occupancy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/io/structure_fixture.hpp"

namespace korvalin::core {

using namespace korvalin::core::fixture;

TEST(Occupancy, BoundsAndAbsentValuesAreInRange) {
    // Both bounds are inclusive, and -0.0 compares equal to zero, so it is no offender. The absent
    // row stores 5 but must not be counted.
    const Structure s = make_structure({0.0f, 1.0f, -0.0f, std::nullopt, 0.5f});
    const occupancy::Scan result = occupancy::scan(s);
    EXPECT_EQ(result.count, 0u);
    EXPECT_FALSE(result.first.has_value());
    Diagnostics findings;
    auto kept = occupancy::apply(s, OccupancyPolicy::Reject, findings);
    ASSERT_TRUE(kept.has_value());
    // With nothing to report, even Reject hands back the same payload instead of a copy.
    EXPECT_TRUE(kept->shares_payload_with(s));
    EXPECT_TRUE(findings.empty());
}

TEST(Occupancy, FirstOffenderInStructureOrder) {
    std::vector<std::optional<float>> values(9, 0.5f);
    values[7] = 1.5f;
    values[2] = -0.2f;
    values[5] = kNaN;
    // Offenders are set in the order 7, 2, 5, yet row 2 must come first. The finding's context
    // lists the count, the first row and its value: 3, 2 and -0.2.
    const Structure s = make_structure(values);
    const occupancy::Scan result = occupancy::scan(s);
    EXPECT_EQ(result.count, 3u);
    ASSERT_TRUE(result.first.has_value());
    EXPECT_EQ(result.first->first, 2u);
    EXPECT_EQ(occupancy::finding(Code::error(3009), result).context, context("3", "2", "-0.2"));
}

// Every value present: the whole column is tested first, eight values a
// step and the rest one by one; an offender of each kind is found at every
// place of a step and in the tail.
TEST(Occupancy, OffenderOfEveryKindFoundAtEveryPlace) {
    const float kInf = std::numeric_limits<float>::infinity();
    for (const float bad : {-0.25f, 1.25f, kNaN, kInf, -kInf}) {
        // Nineteen rows make two steps of eight and a tail of three, so at covers each position in
        // both paths.
        for (std::uint32_t at = 0; at < 19; ++at) {
            std::vector<std::optional<float>> values(19, 0.5f);
            // The two bounds sit next to the offender, wrapping at the end: for at = 18 they land
            // in rows 0 and 1. A test that wrongly rejects a bound would raise the count above 1.
            values[(at + 1) % 19] = -0.0f;
            values[(at + 2) % 19] = 1.0f;
            values[at] = bad;
            const occupancy::Scan result = occupancy::scan(make_structure(values));
            EXPECT_EQ(result.count, 1u) << bad << " at " << at;
            ASSERT_TRUE(result.first.has_value()) << bad << " at " << at;
            EXPECT_EQ(result.first->first, at) << bad;
        }
    }
}

// Columns with few values present, as PQR files have none: only present
// rows count (absent ones hold 5), across the words of the mask, within a
// chunk with none present and past chunk boundaries.
TEST(Occupancy, SparseValuesAreFoundInEveryWordOfTheMask) {
    std::vector<std::optional<float>> values(300, std::nullopt);
    // Rows 63, 64 and 65 straddle a 64-bit boundary, with the offender between two valid
    // neighbours.
    for (const std::size_t row : {0u, 63u, 65u, 127u, 256u}) values[row] = 0.5f;
    values[64] = 1.5f;
    values[270] = -0.5f;
    values[299] = kNaN;
    // Chunks of 128 cover rows 0 to 127, 128 to 255 and 256 to 299. The middle one has no value
    // present, so the scan has to pass over it to reach rows 270 and 299.
    const Structure s = make_structure(values, 128);
    ASSERT_EQ(s->chunks.size(), 3u);
    const occupancy::Scan result = occupancy::scan(s);
    EXPECT_EQ(result.count, 3u);
    ASSERT_TRUE(result.first.has_value());
    EXPECT_EQ(result.first->first, 64u);
    EXPECT_EQ(result.first->second, 1.5f);

    EXPECT_EQ(occupancy::scan(make_structure(std::vector<std::optional<float>>(200, std::nullopt))).count, 0u);
    std::vector<std::optional<float>> last_only(130, std::nullopt);
    last_only[129] = 2.0f;
    const occupancy::Scan tail = occupancy::scan(make_structure(last_only));
    EXPECT_EQ(tail.count, 1u);
    ASSERT_TRUE(tail.first.has_value());
    EXPECT_EQ(tail.first->first, 129u);
}

TEST(Occupancy, KeepReportsAndKeepsTheStructure) {
    const Structure s = make_structure({0.5f, 1.5f, 0.5f});
    Diagnostics findings;
    auto kept = occupancy::apply(s, OccupancyPolicy::Keep, findings);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->shares_payload_with(s));
    // finish is called on an rvalue, so findings is given up here and must not be used afterwards.
    const auto list = std::move(findings).finish();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].code, Code::error(3009));
    EXPECT_EQ(list[0].severity, Severity::Strict);
    EXPECT_EQ(list[0].message(), "occupancy outside the zero-to-one range");
    EXPECT_EQ(list[0].context, context("1", "1", "1.5"));
}

TEST(Occupancy, RejectFailsWithTheFinding) {
    Diagnostics findings;
    EXPECT_FALSE(occupancy::apply(make_structure({2.0f}), OccupancyPolicy::Reject, findings).has_value());
    const auto list = std::move(findings).finish();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].context, context("1", "0", "2"));
}

TEST(Occupancy, ClampKeepsChunkBoundariesAndTheSource) {
    std::vector<std::optional<float>> values(12, 0.25f);
    values[7] = 1.5f;
    values[2] = -0.2f;
    values[4] = std::nullopt;
    // Chunks of 6 put row 7 at place 1 of the second chunk and leave row 4 at place 4 of the
    // first.
    const Structure source = make_structure(values, 6);
    ASSERT_EQ(source->chunks.size(), 2u);
    Diagnostics findings;
    auto clamped = occupancy::apply(source, OccupancyPolicy::Clamp, findings);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_FALSE(clamped->shares_payload_with(source));

    const auto list = std::move(findings).finish();
    ASSERT_EQ(list.size(), 1u);
    // Clamping reports a loose warning with its own code, where Keep reports the strict error
    // 3009. The context still describes the values before the change.
    EXPECT_EQ(list[0].code, Code::warning(3014));
    EXPECT_EQ(list[0].severity, Severity::Loose);
    EXPECT_EQ(list[0].context, context("2", "2", "-0.2"));

    ASSERT_EQ((*clamped)->chunks.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ((*clamped)->chunks[c].first_atom(), source->chunks[c].first_atom());
        EXPECT_EQ((*clamped)->chunks[c].end_atom(), source->chunks[c].end_atom());
    }
    const std::vector<float> after = occupancies_of(*clamped);
    EXPECT_EQ(after[2], 0.0f);
    EXPECT_EQ(after[7], 1.0f);
    EXPECT_EQ(after[4], 5.0f);  // absent: left as stored
    EXPECT_EQ((*clamped)->chunks[1].occupancy_validity().get(1), Presence::Present);
    EXPECT_EQ((*clamped)->chunks[0].occupancy_validity().get(4), Presence::Absent);
    EXPECT_EQ(occupancies_of(source)[7], 1.5f);  // the source is untouched
    EXPECT_EQ(occupancy::scan(*clamped).count, 0u);
    // A column that clamping does not concern keeps its value, even in the row whose occupancy
    // changed.
    EXPECT_EQ((*clamped)->chunks[1].b_factor(1)->first, 17.0f);
}

TEST(Occupancy, RaggedEnsembleReportsTheMembersOwnIndex) {
    StructureData data;
    // The members have 2, 4 and 1 atoms. The first offender is the last atom of the second member,
    // so its index is 3; counted across the ensemble it would be 5.
    data.coordinates = CoordinateStore::ragged(
        {make_structure({0.5f, 0.5f}), make_structure({0.5f, 0.5f, 0.5f, -1.0f}), make_structure({3.0f})});
    const Structure ensemble(std::move(data));
    const occupancy::Scan result = occupancy::scan(ensemble);
    EXPECT_EQ(result.count, 2u);
    ASSERT_TRUE(result.first.has_value());
    EXPECT_EQ(result.first->first, 3u);
    EXPECT_EQ(result.first->second, -1.0f);

    auto clamped = occupancy::clamped(ensemble);
    ASSERT_TRUE(clamped.has_value());
    EXPECT_EQ(occupancy::scan(*clamped).count, 0u);
    EXPECT_EQ(occupancies_of((*clamped)->coordinates.ragged_models()[2]), std::vector<float>{1.0f});
}

}  // namespace korvalin::core
