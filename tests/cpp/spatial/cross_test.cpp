/*
 * Checks the search for pairs between two separate point sets, where each result holds an index
 * into the first set, an index into the second and their squared distance. The tests cover
 * wrapping across a box face, sorted output that is identical on each backend, empty inputs, and
 * the refusals for memory, cutoff and total point count.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "spatial/cross/cross.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::cubic_box;

using testing::kAllBackends;

TEST(CrossPairs, AcrossAFaceOfTheBox) {
    const PeriodicBox box = cubic_box(10);
    const std::vector<Position> first{{0.2f, 1, 1}, {5, 5, 5}};
    const std::vector<Position> second{{9.9f, 1, 1}, {0.2f, 1, 1}};
    for (SpatialBackend backend : kAllBackends) {
        // Point 0 of the first set is 0.3 from point 0 of the second through the face at x = 0,
        // hence 0.09 squared. The point at (5, 5, 5) has no partner.
        auto pairs = cross::cross_pairs_periodic(first, second, backend, 0.5f, &box, context_with(2));
        ASSERT_TRUE(pairs) << backend_name(backend);
        ASSERT_EQ(pairs->size(), 2u) << backend_name(backend);
        // The distance is copied from the result itself, so this line checks only the two indices;
        // the next one checks the distance with a tolerance for rounding.
        EXPECT_EQ((*pairs)[0], (CrossPair{0, 0, (*pairs)[0].distance_squared}));
        EXPECT_NEAR((*pairs)[0].distance_squared, 0.09f, 1e-5f);
        // The same point in both sets pairs at 0; points of one set never pair.
        EXPECT_EQ((*pairs)[1], (CrossPair{0, 1, 0.0f}));
    }
}

TEST(CrossPairs, SortedOnEveryBackend) {
    const auto first = testing::random_points(900, 0, 15, 40);
    const auto second = testing::random_points(700, 0, 15, 41);
    const auto ctx = context_with(3);
    std::vector<CrossPair> expected;
    // The nested loops emit pairs by first index, then second, so comparing whole vectors checks
    // the order as well as the members. Distances are compared exactly, and the cutoff is
    // inclusive.
    for (std::uint32_t a = 0; a < first.size(); ++a) {
        for (std::uint32_t b = 0; b < second.size(); ++b) {
            const float d2 = euclidean_distance_squared(first[a], second[b]);
            if (d2 <= 1.5f * 1.5f) expected.push_back({a, b, d2});
        }
    }
    ASSERT_GT(expected.size(), 100u);
    for (SpatialBackend backend : kAllBackends) {
        EXPECT_EQ(*cross::cross_pairs_periodic(first, second, backend, 1.5f, nullptr, ctx), expected)
            << backend_name(backend);
        EXPECT_TRUE(cross::cross_pairs_periodic({}, second, backend, 1.5f, nullptr, ctx)->empty());
        EXPECT_TRUE(cross::cross_pairs_periodic(first, {}, backend, 1.5f, nullptr, ctx)->empty());
    }
    // The returned vectors were temporaries and are gone, so the shared context must be back at
    // zero.
    EXPECT_EQ(ctx.memory()->used(), 0u);
}

TEST(CrossPairs, Limits) {
    const std::vector<Position> one{{0, 0, 0}};
    const std::vector<Position> two{{0, 0, 0}, {1, 0, 0}};
    // 12 bytes per point of the combined copy.
    auto refused = cross::cross_pairs_periodic(one, two, SpatialBackend::Auto, 1.0f, nullptr, context_with(1, 35));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::memory_budget_exceeded(core::MemoryBudgetError::exceeded(36, 35)));
    EXPECT_EQ(cross::cross_pairs_periodic(one, two, SpatialBackend::Auto, -1.0f, nullptr, context_with(1)).error(),
              SpatialError::invalid_cutoff());
    // 2^32 points together have no index for the last; the span names
    // inaccessible address space and nothing is read.
    const std::size_t count = (std::size_t{1} << 32) - 1;
    // PROT_NONE makes any read of the span fault, so the size check has to come before the points
    // are touched. MAP_NORESERVE avoids setting swap aside for the roughly 51 GB range.
    void* space =
        mmap(nullptr, count * sizeof(Position), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    const Positions many(static_cast<const Position*>(space), count);
    EXPECT_EQ(cross::cross_pairs_periodic(many, one, SpatialBackend::Auto, 1.0f, nullptr, context_with(1)).error(),
              SpatialError::numeric_range());
    munmap(space, count * sizeof(Position));
}

}  // namespace
}  // namespace korvalin::spatial
