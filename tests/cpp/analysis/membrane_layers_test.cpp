/*
 * Tests identify_leaflets, which joins selected sites within a distance of each other into
 * connected groups. Each test lays out points whose groups are known from the geometry or found by
 * a slow direct comparison, then compares plain lists of site indices. The expected lists rely on
 * one ordering rule: sites ascend within a leaflet, and leaflets follow their smallest site. The
 * same input is repeated over backends, selection forms, periodic boxes or worker counts where
 * these must not alter the answer.
 */
#include "analysis/trajectory/membrane_layers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "descriptor_fixture.hpp"
#include "interaction_fixture.hpp"

namespace korvalin::analysis {
namespace {

using spatial::Position;
using spatial::SpatialBackend;
using spatial::SpatialError;
using testing::context_with;
using testing::kBackends;
using testing::kInf;
using testing::kNaN;

// Copies the site lists out, so it can be given the dereferenced result of a temporary call.
std::vector<std::vector<std::uint32_t>> sites_of(const std::vector<Leaflet>& leaflets) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const Leaflet& l : leaflets) out.push_back(l.sites);
    return out;
}

// Runs on one worker; a null box means plain distances without wrapping. Tests that vary the
// worker count or cancel the context call identify_leaflets themselves.
spatial::SpatialResult<std::vector<Leaflet>> leaflets(const std::vector<Position>& points,
                                                      const core::AtomSelection& sites, float distance,
                                                      const spatial::PeriodicBox* box = nullptr,
                                                      SpatialBackend backend = SpatialBackend::Auto) {
    return identify_leaflets(points, sites, distance, backend, box, context_with(1));
}

using Groups = std::vector<std::vector<std::uint32_t>>;

TEST(Leaflets, DistanceIsInclusiveAndZeroJoinsOnlyIdenticalPositions) {
    const std::vector<Position> pair = {{0, 0, 0}, {3, 0, 0}};
    EXPECT_EQ(sites_of(*leaflets(pair, core::AtomSelection::all(2), 3.0f)), (Groups{{0, 1}}));
    EXPECT_EQ(sites_of(*leaflets(pair, core::AtomSelection::all(2), 2.999f)), (Groups{{0}, {1}}));

    // The third point differs from the others by about 0.0001 in z, which float still resolves
    // near 1, so a zero distance must leave it alone.
    const std::vector<Position> stacked = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1.0001f}};
    for (const float zero : {0.0f, -0.0f}) {
        for (const SpatialBackend backend : kBackends) {
            auto found = leaflets(stacked, core::AtomSelection::all(3), zero, nullptr, backend);
            ASSERT_TRUE(found) << found.error().message();
            EXPECT_EQ(sites_of(*found), (Groups{{0, 1}, {2}}));
        }
    }
}

TEST(Leaflets, InvalidDistanceFailsFirstEvenForAnEmptySelection) {
    const std::vector<Position> points = {{0, 0, 0}};
    // The square of -1e-30 underflows to zero in float, so the sign has to be tested on the
    // distance itself and not on its square.
    for (const float bad : {kNaN, kInf, -kInf, -1.0f, -1e-30f}) {
        // Site 5 does not exist among the single point, yet the cutoff error is expected: the
        // distance is judged before the sites.
        for (const auto& sites :
             {core::AtomSelection::all(1), core::AtomSelection::empty(), core::AtomSelection::from_sorted({5})}) {
            auto refused = leaflets(points, sites, bad);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), SpatialError::invalid_cutoff());
            EXPECT_EQ(refused.error().message(), "cutoff must be finite and non-negative");
        }
    }
    EXPECT_EQ(sites_of(*leaflets(points, core::AtomSelection::empty(), 1.0f)), Groups{});
    EXPECT_EQ(sites_of(*leaflets(points, core::AtomSelection::all(1), 1.0f)), (Groups{{0}}));
}

TEST(Leaflets, NonFiniteSiteIsRefusedAndOutOfRangeSiteFails) {
    const std::vector<Position> points = {{0, 0, 0}, {kNaN, 0, 0}, {0.5f, 0, 0}, {0, kInf, 0}};
    for (const SpatialBackend backend : kBackends) {
        auto refused = leaflets(points, core::AtomSelection::all(4), 2.0f, nullptr, backend);
        ASSERT_FALSE(refused);
        // Sites 1 and 3 are both non-finite, and the lower one is reported.
        EXPECT_EQ(refused.error(), SpatialError::non_finite_coordinate(1));
        EXPECT_EQ(refused.error().message(), "atom 1 has a non-finite coordinate");
        // Sites are what is looked at: without the broken ones the rest group.
        auto found = leaflets(points, core::AtomSelection::from_sorted({0, 2}), 2.0f, nullptr, backend);
        ASSERT_TRUE(found);
        EXPECT_EQ(sites_of(*found), (Groups{{0, 2}}));
        // With four points the valid indices end at 3, so 4 is the first of the two bad sites and
        // the one named.
        auto outside = leaflets(points, core::AtomSelection::from_sorted({0, 4, 9}), 2.0f, nullptr, backend);
        ASSERT_FALSE(outside);
        EXPECT_EQ(outside.error(), SpatialError::atom_out_of_bounds(4));
        EXPECT_EQ(outside.error().message(), "atom 4 is outside the coordinate array");
    }
}

TEST(Leaflets, SitesAcrossTheBoxJoinOnlyWithAPeriodicBox) {
    const auto box = *spatial::PeriodicBox::from_cell(20, 20, 20, 90, 90, 90);
    // The first two points are 19 apart directly but 1 apart through the face of the 20-wide box,
    // within the 1.5 cutoff. The third is 9.5 from either and stays alone in both cases.
    const std::vector<Position> points = {{0.5f, 5, 5}, {19.5f, 5, 5}, {10, 5, 5}};
    for (const SpatialBackend backend : kBackends) {
        EXPECT_EQ(sites_of(*leaflets(points, core::AtomSelection::all(3), 1.5f, nullptr, backend)),
                  (Groups{{0}, {1}, {2}}));
        EXPECT_EQ(sites_of(*leaflets(points, core::AtomSelection::all(3), 1.5f, &box, backend)), (Groups{{0, 1}, {2}}));
    }
}

// Two planes of sites 1 apart within a plane and 30 apart across, in a box
// of 40 x 40 x 60, with strays far from both; the site order interleaves
// the planes and the strays.
struct Bilayer {
    std::vector<Position> points;
    Groups expected;

    Bilayer() {
        std::vector<std::uint32_t> upper, lower;
        for (int i = 0; i < 12; ++i) {
            for (int j = 0; j < 12; ++j) {
                // Neighbours along x or y are 1 apart and join at the 1.2 used by the test, while
                // diagonal ones at about 1.41 do not; the plane is connected through its rows and
                // columns.
                const float x = 2.0f + 1.0f * i, y = 2.0f + 1.0f * j;
                lower.push_back(static_cast<std::uint32_t>(points.size()));
                points.push_back({x, y, 15.0f});
                upper.push_back(static_cast<std::uint32_t>(points.size()));
                points.push_back({x, y, 45.0f});
            }
            // Placed after six of the twelve rows, so the strays interrupt the numbering of both
            // planes.
            if (i == 5) {
                points.push_back({30.0f, 30.0f, 30.0f});
                points.push_back({35.0f, 20.0f, 5.0f});
            }
        }
        // Six rows of 12 columns in two planes come first, which makes the first stray site 144
        // and the second 145.
        const std::uint32_t stray = static_cast<std::uint32_t>(2 * 12 * 6);
        expected = {lower, upper, {stray}, {stray + 1}};
        // The lists start with different sites, so comparing them as vectors orders them by
        // smallest site: the lower plane with 0, the upper with 1, then the strays.
        std::sort(expected.begin(), expected.end());
    }
};

TEST(Leaflets, BilayerGivesTwoLeafletsAndStraysWhateverTheBackendAndSelectionForm) {
    const Bilayer layer;
    const auto n = static_cast<std::uint32_t>(layer.points.size());
    const auto box = *spatial::PeriodicBox::from_cell(40, 40, 60, 90, 90, 90);
    std::vector<std::uint32_t> every(n);
    for (std::uint32_t k = 0; k < n; ++k) every[k] = k;
    core::AtomSelection::Bitmap bits;
    bits.bits = n;
    // Rounds up to whole words: 290 sites need (290 + 63) / 64 = 5. Site k is bit k % 64 of word k
    // / 64.
    bits.words.mut().assign((n + 63) / 64, 0);
    for (std::uint32_t k = 0; k < n; ++k) bits.words.mut()[k / 64] |= std::uint64_t{1} << (k % 64);
    // Five representations of the same set. Run ends are exclusive, so the two runs meeting at 100
    // leave nothing out.
    const std::vector<core::AtomSelection> forms = {core::AtomSelection::all(n), core::AtomSelection::range(0, n),
                                                    core::AtomSelection::from_runs({{0, 100}, {100, n}}),
                                                    core::AtomSelection(core::AtomSelection::Sorted{every}),
                                                    core::AtomSelection(bits)};
    ASSERT_EQ(forms[2].kind(), core::AtomSelection::Kind::Range) << "adjacent runs merge";
    // Without site 100 (a lower-plane site): two runs, a list and a bitmap.
    std::vector<std::uint32_t> gap;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (k != 100) gap.push_back(k);
    }
    core::AtomSelection::Bitmap gap_bits = bits;
    // Site 100 is bit 36 of word 1.
    gap_bits.words.mut()[1] &= ~(std::uint64_t{1} << (100 - 64));
    const std::vector<core::AtomSelection> gapped = {core::AtomSelection::from_runs({{0, 100}, {101, n}}),
                                                     core::AtomSelection(core::AtomSelection::Sorted{gap}),
                                                     core::AtomSelection(gap_bits)};
    ASSERT_EQ(gapped[0].kind(), core::AtomSelection::Kind::Runs);
    Groups without = layer.expected;
    // Site 100 is an inner point of the lower plane, so its neighbours stay connected around the
    // hole and no leaflet splits. That plane is the first list because it holds site 0.
    std::erase(without[0], 100u);
    for (const SpatialBackend backend : kBackends) {
        // The cast gives both list entries the same pointer type, which the loop needs to deduce
        // one. The box changes no group here: the planes are 30 apart in z either way round the 60
        // edge.
        for (const spatial::PeriodicBox* b : {static_cast<const spatial::PeriodicBox*>(nullptr), &box}) {
            for (const auto& sites : forms) {
                auto found = leaflets(layer.points, sites, 1.2f, b, backend);
                ASSERT_TRUE(found) << found.error().message();
                EXPECT_EQ(sites_of(*found), layer.expected);
            }
            for (const auto& sites : gapped) {
                auto found = leaflets(layer.points, sites, 1.2f, b, backend);
                ASSERT_TRUE(found) << found.error().message();
                EXPECT_EQ(sites_of(*found), without);
            }
        }
    }
    EXPECT_EQ(layer.expected.front().front(), 0u) << "the leaflet holding site 0 comes first";
}

TEST(Leaflets, ChainOfSitesIsOneLeaflet) {
    std::vector<Position> chain;
    // Neighbours are 0.9 apart and second neighbours 1.8, so with a cutoff of 1.0 the ends are
    // linked only through all the sites between them.
    for (int k = 0; k < 200; ++k) chain.push_back({0.9f * static_cast<float>(k), 0, 0});
    for (const SpatialBackend backend : kBackends) {
        auto found = leaflets(chain, core::AtomSelection::all(200), 1.0f, nullptr, backend);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().sites.size(), 200u);
    }
}

// Two dense sheets and a few strays, enough pairs that the pair engine
// runs many blocks joining into the one set at once: the same leaflets on
// one worker and on four.
TEST(Leaflets, WorkerCountDoesNotChangeTheLeaflets) {
    // A smaller and a larger, sparser pair of sheets.
    for (const std::uint32_t per_sheet : {20000u, 40000u}) {
        // The fixed seed gives each run the same points.
        std::mt19937 random(5);
        const float side = per_sheet == 20000u ? 60.0f : 170.0f;  // the larger sheets sparser, still connected
        std::uniform_real_distribution<float> across(0.0f, side), through(0.0f, 4.0f);
        std::vector<Position> points;
        for (const float level : {0.0f, 30.0f}) {
            for (std::uint32_t k = 0; k < per_sheet; ++k) {
                // The sheets fill z from 0 to 4 and from 30 to 34, leaving a gap of about 26
                // against a cutoff of 4.
                points.push_back({across(random), across(random), level + through(random)});
            }
        }
        // The strays are 10 apart and at least 100 from the sheets, so each forms its own leaflet.
        // Added last, they also come last in the result.
        for (int k = 0; k < 5; ++k) points.push_back({-100.0f - 10.0f * static_cast<float>(k), 0, 0});
        const auto sites = core::AtomSelection::all(static_cast<std::uint32_t>(points.size()));
        auto one = identify_leaflets(points, sites, 4.0f, SpatialBackend::Auto, nullptr, context_with(1));
        auto four = identify_leaflets(points, sites, 4.0f, SpatialBackend::Auto, nullptr, context_with(4));
        ASSERT_TRUE(one && four);
        EXPECT_EQ(sites_of(*one), sites_of(*four));
        // Two sheets and five strays make seven.
        ASSERT_EQ(one->size(), 7u);
        EXPECT_EQ((*one)[0].sites.size(), per_sheet);
        EXPECT_EQ((*one)[1].sites.size(), per_sheet);
    }
}

// Many small clusters of every other atom in a box, a few without
// coordinates, at one worker and at four: the components of every pair
// compared directly, ordered by smallest site.
TEST(Leaflets, ScatteredSitesMatchEveryPairCompared) {
    std::mt19937 random(9);
    std::uniform_real_distribution<float> across(0.0f, 30.0f);
    std::vector<Position> points(6000);
    for (Position& p : points) p = {across(random), across(random), across(random)};
    // Three sites far below the others, each alone.
    for (const std::size_t k : {10u, 2000u, 5998u}) points[k] = {0.0f, -10.0f - static_cast<float>(k), 0.0f};
    std::vector<std::uint32_t> members;
    for (std::uint32_t k = 0; k < points.size(); k += 2) members.push_back(k);
    // Components by repeated relabelling to the smallest connected label.
    std::vector<std::uint32_t> label(members.size());
    // Labels are positions in `members`, not atom indices. Since `members` ascends, the smallest
    // label also belongs to the smallest site.
    for (std::uint32_t k = 0; k < label.size(); ++k) label[k] = k;
    // Labels only ever go down, so the sweeps end; by then each connected group carries one label.
    // Each sweep looks at about 4.5 million pairs of the 3000 members, so more points quickly cost
    // time.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t a = 0; a < members.size(); ++a) {
            for (std::size_t b = a + 1; b < members.size(); ++b) {
                const Position& p = points[members[a]];
                const Position& q = points[members[b]];
                const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                if (!((dx * dx + dy * dy) + dz * dz <= 1.8f * 1.8f) || label[a] == label[b]) continue;
                label[a] = label[b] = std::min(label[a], label[b]);
                changed = true;
            }
        }
    }
    Groups expected;
    std::vector<std::size_t> group_of(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
        // The smallest member of a group keeps its own position as label and is met first, so
        // group_of is set before any other member reads it.
        if (label[k] == k) {
            group_of[k] = expected.size();
            expected.emplace_back();
        }
        expected[group_of[label[k]]].push_back(members[k]);
    }
    // Together these two bounds keep the input meaningful: neither one big cluster nor almost
    // nothing but single sites.
    ASSERT_GT(expected.size(), 100u);
    ASSERT_LT(expected.size(), members.size() - 100);
    const auto sites = core::AtomSelection::from_sorted(members);
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        auto found = identify_leaflets(points, sites, 1.8f, SpatialBackend::Auto, nullptr, context_with(workers));
        ASSERT_TRUE(found) << workers << " workers";
        EXPECT_EQ(sites_of(*found), expected) << workers << " workers";
    }
}

// More leaflets than a block counts per leaflet: a line of 12,000 sites,
// every third one joined to the next, the rest alone, a few without
// coordinates; the same leaflets at one worker and at four.
TEST(Leaflets, ManyLeafletsAreNumberedBySmallestSiteAtAnyWorkerCount) {
    std::vector<Position> points;
    for (std::uint32_t k = 0; k < 12000; ++k) {
        // Each triple starts 10 after the last, with offsets 0, 1 and 5. At a cutoff of 2 the
        // first two join, while the third is 4 from the second and 5 from the next triple.
        const float x = static_cast<float>(k / 3) * 10.0f + (k % 3 == 0 ? 0.0f : (k % 3 == 1 ? 1.0f : 5.0f));
        points.push_back({x, 0.0f, 0.0f});
    }
    for (const std::uint32_t k : {7u, 6001u, 11999u}) points[k][1] = 10.0f;  // lifted off the line
    // Sites 6 and 6000 lose their partners; 11999 was alone.
    Groups expected;
    for (std::uint32_t k = 0; k < 12000; ++k) {
        // Sites 7 and 6001 are second members of their triples, so lifting them by 10 splits two
        // pairs.
        const bool joined = k % 3 == 1 && k != 7 && k != 6001;
        if (joined) {
            // The partner k - 1 was pushed in the step just before, so its group is the last one.
            expected.back().push_back(k);
        } else {
            expected.push_back({k});
        }
    }
    // 4000 triples give 8000 leaflets and the two split pairs add two more, 8002 in all.
    ASSERT_GT(expected.size(), 8000u);
    const auto sites = core::AtomSelection::all(static_cast<std::uint32_t>(points.size()));
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        auto found = identify_leaflets(points, sites, 2.0f, SpatialBackend::Auto, nullptr, context_with(workers));
        ASSERT_TRUE(found) << workers << " workers";
        EXPECT_EQ(sites_of(*found), expected) << workers << " workers";
    }
}

// Two rows of sites, listed in runs that switch rows (single sites, short
// and long runs), a site without coordinates in the middle of the longest
// run: each row is one leaflet with its sites ascending and the stray site
// one alone, ordered by smallest site, at one worker and at four.
TEST(Leaflets, SitesListedInRunsOfEitherRowGiveTheTwoRows) {
    const std::vector<std::vector<std::uint32_t>> patterns = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // every other site
        {3, 1, 5, 2, 1, 7, 4, 1, 1, 6},
        {40, 40},
    };
    for (const auto& runs : patterns) {
        // max_element picks the first of equal runs, so exactly one run receives the lone site.
        const std::size_t longest = static_cast<std::size_t>(std::max_element(runs.begin(), runs.end()) - runs.begin());
        std::vector<Position> points;
        Groups rows(2);
        Groups expected;
        float along[2] = {0.0f, 0.0f};
        for (std::size_t r = 0; r < runs.size(); ++r) {
            for (std::uint32_t k = 0; k < runs[r]; ++k) {
                // In the second pattern the longest run is the 7, after 12 sites, and the lone
                // site goes in before its fourth member as site 15. With runs of 1 the middle is
                // 0, so the lone site becomes site 0.
                if (r == longest && k == runs[r] / 2) {
                    expected.push_back({static_cast<std::uint32_t>(points.size())});
                    points.push_back({along[0], -10.0f, 0.0f});  // a lone site
                }
                const std::size_t row = r % 2;
                rows[row].push_back(static_cast<std::uint32_t>(points.size()));
                // Each row advances on its own counter, so its sites stay 1 apart however the runs
                // alternate. The rows are 3 apart, twice the 1.5 cutoff, and never join.
                points.push_back({along[row], row == 0 ? 0.0f : 3.0f, 0.0f});
                along[row] += 1.0f;
            }
        }
        expected.insert(expected.end(), rows.begin(), rows.end());
        // The lone site may come before or between the first sites of the two rows, so the order
        // has to be worked out for each pattern.
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
        const auto sites = core::AtomSelection::all(static_cast<std::uint32_t>(points.size()));
        for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
            auto found = identify_leaflets(points, sites, 1.5f, SpatialBackend::Auto, nullptr, context_with(workers));
            ASSERT_TRUE(found) << workers << " workers";
            EXPECT_EQ(sites_of(*found), expected) << workers << " workers, " << runs.size() << " runs";
        }
    }
}

TEST(Leaflets, CancelledContextFails) {
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}};
    const auto context = context_with(1);
    // Cancelled before the call, so the input is valid and the only reason to fail is the context.
    // The caller gets an error, not a partial list.
    context.cancellation().cancel();
    auto refused = identify_leaflets(points, core::AtomSelection::all(2), 1.5f, SpatialBackend::Auto, nullptr, context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SpatialError::cancelled());
}

}  // namespace
}  // namespace korvalin::analysis
