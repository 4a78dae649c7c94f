/*
 * Checks radial distributions and coordination numbers on small layouts whose distances can be
 * worked out by hand, then on a stored oracle file and on random point sets. Helpers build the
 * option structs, and each result is tested for success before it is read, so a refusal shows up
 * as a failed assertion. Many cases run once per spatial backend, which ties the backends to the
 * same counts. The two analyses share one error type, so the texts, codes and order of refusals
 * are checked here for both. The random sets compare one worker with four, or the result with a
 * direct loop over pairs.
 */
#include "analysis/trajectory/radial_distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/trajectory/coordination.hpp"
#include "descriptor_fixture.hpp"
#include "interaction_fixture.hpp"
#include "test_paths.hpp"

namespace korvalin::analysis {
namespace {

using core::AtomSelection;
using spatial::Position;
using spatial::SpatialBackend;
using testing::context_with;
using testing::kBackends;
using testing::kInf;
using testing::kNaN;

// Takes the volume after the bounds, although RadialOptions stores it second, so that calls which
// don't care about the normalization can leave it out. The initializer reorders the values, so a
// change to the field order of RadialOptions must be followed here.
RadialOptions radial_options(std::uint64_t bins, float minimum, float maximum, double volume = 1000.0,
                             SpatialBackend backend = SpatialBackend::Auto) {
    return RadialOptions{bins, volume, minimum, maximum, backend};
}

// Drops the bounds and the floating-point distribution, which leaves integers that can be compared
// exactly with a list written by hand.
std::vector<std::uint64_t> counts_of(const std::vector<RadialBin>& bins) {
    std::vector<std::uint64_t> out;
    for (const RadialBin& b : bins) out.push_back(b.count);
    return out;
}

// The pair count a distribution divides by, read back from one shell.
double pairs_behind(const RadialBin& bin, double volume) {
    // Solves distribution = count · volume / (pairs · shell) for the pairs, where shell is 4π/3 ·
    // (u³ − l³). For the shell 0.5 to 1.5 with 3 of 13 pairs in a volume of 1000, the shell volume
    // is about 13.61 and the distribution about 16.95, which leads back to 13. The bin must have a
    // nonzero count: an empty one gives 0/0, a NaN.
    const double l = bin.lower, u = bin.upper;
    const double shell = (u * u * u - l * l * l) * 12.566370614359172 / 3.0;
    return static_cast<double>(bin.count) / bin.distribution / shell * volume;
}

TEST(RadialPairCount, SameDisjointAndOverlappingSelections) {
    struct Case {
        AtomSelection first, second;
        std::uint64_t pairs;
    };
    // With p and q atoms and D shared ones, the expected count is p·q − D − D(D−1)/2: the first
    // term removed is each shared atom paired with itself, the second the shared pairs met from
    // both sides. Equal selections are the case p = q = D: 36 − 6 − 15 = 15 for six atoms. The
    // single atom {3} against itself gives 1 − 1 − 0 = 0.
    const Case cases[] = {
        {AtomSelection::all(6), AtomSelection::all(6), 15},  // n(n-1)/2
        {AtomSelection::range(0, 6), AtomSelection::from_sorted({0, 1, 2, 3, 4, 5}), 15},
        {AtomSelection::range(0, 2), AtomSelection::range(2, 6), 8},           // p·q
        {AtomSelection::range(0, 4), AtomSelection::range(2, 6), 16 - 2 - 1},  // D = 2
        {AtomSelection::range(0, 5), AtomSelection::range(1, 6), 25 - 4 - 6},  // D = 4
        {AtomSelection::from_sorted({3}), AtomSelection::from_sorted({3}), 0},
        {AtomSelection::empty(), AtomSelection::all(6), 0},
    };
    // The function returns an optional, so an empty result, as for a count that doesn't fit, also
    // differs from the plain number and fails.
    for (const Case& c : cases) EXPECT_EQ(possible_pair_count(c.first, c.second), c.pairs);
    // The largest selections that 32-bit sizes allow. The product (2³² − 1)(2³² − 2) is still
    // below 2⁶⁴, so the expected value is computed without wrapping before it is halved. The two
    // sides are built in different forms but hold the same atoms, and must be counted as one
    // selection.
    EXPECT_EQ(possible_pair_count(AtomSelection::all(0xFFFFFFFFu), AtomSelection::range(0, 0xFFFFFFFFu)),
              std::optional<std::uint64_t>{0xFFFFFFFFull * 0xFFFFFFFEull / 2});

    // Six atoms on a line 1 apart; first {0..3}, second {2..5}: every pair of
    // distinct atoms with one in each side, shared pair {2, 3} once.
    std::vector<Position> line;
    for (int k = 0; k < 6; ++k) line.push_back({static_cast<float>(k), 0, 0});
    for (const SpatialBackend backend : kBackends) {
        // Bounds of 0.5 and 5.5 with five shells put the whole-number distances in the middle of
        // unit-wide shells, so rounding at an edge can't move a pair into the next one.
        auto bins = radial_distribution(line, AtomSelection::range(0, 4), AtomSelection::range(2, 6),
                                        radial_options(5, 0.5f, 5.5f, 1000.0, backend), nullptr, context_with(1));
        ASSERT_TRUE(bins) << bins.error().message();
        // The pairs (distance): {0,2} 2, {0,3} 3, {0,4} 4, {0,5} 5, {1,2} 1,
        // {1,3} 2, {1,4} 3, {1,5} 4, {2,3} 1, {2,4} 2, {2,5} 3, {3,4} 1,
        // {3,5} 2: 13 = 16 - 2 - 1; {0,1} has no atom of `second`.
        EXPECT_EQ(counts_of(*bins), (std::vector<std::uint64_t>{3, 4, 3, 2, 1}));
        // Each of the five shells holds at least one pair, which pairs_behind needs. All must give
        // the same 13, so the divisor is the number of possible pairs and not the number found
        // within the cutoff.
        for (const RadialBin& b : *bins) EXPECT_NEAR(pairs_behind(b, 1000.0), 13.0, 1e-9);
    }
}

TEST(RadialDistribution, NoPossiblePairGivesZeroBins) {
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}};
    // Three ways to have no pair: the only atom on both sides is the same one, the first side is
    // empty, or the second is.
    for (const auto& [first, second] : {std::pair{AtomSelection::from_sorted({1}), AtomSelection::from_sorted({1})},
                                        std::pair{AtomSelection::empty(), AtomSelection::all(2)},
                                        std::pair{AtomSelection::all(2), AtomSelection::empty()}}) {
        auto bins = radial_distribution(points, first, second, radial_options(4, 0.0f, 2.0f), nullptr, context_with(1));
        // Having nothing to count is a success, and the caller still gets one bin per requested
        // shell.
        ASSERT_TRUE(bins);
        ASSERT_EQ(bins->size(), 4u);
        for (const RadialBin& b : *bins) {
            EXPECT_EQ(b.count, 0u);
            // Dividing by zero possible pairs would give NaN, which compares unequal to 0.0, so
            // this line also shows that the division doesn't reach the result.
            EXPECT_EQ(b.distribution, 0.0);
        }
    }
}

TEST(RadialDistribution, ShellEdgesMinimumAndMaximum) {
    // Pairs from atom 0 at 1, 2 and 3 (and between the others); minimum 1,
    // maximum 3, 2 shells of width 1.
    const std::vector<Position> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    // The second selection leaves out atom 0, so the pairs are just 0-1, 0-2 and 0-3, at distances
    // 1, 2 and 3. The pair at 2 lies on the inner edge and belongs to the upper shell, since
    // shells include their lower bound and exclude their upper one.
    auto bins = radial_distribution(line, AtomSelection::from_sorted({0}), AtomSelection::range(1, 4),
                                    radial_options(2, 1.0f, 3.0f), nullptr, context_with(1));
    ASSERT_TRUE(bins);
    // The distributions are copied from the result itself, so the comparison is about bounds and
    // counts; the normalization is checked by other tests.
    EXPECT_EQ(*bins, (std::vector<RadialBin>{{1.0f, 2.0f, 1, (*bins)[0].distribution},
                                             {2.0f, 3.0f, 1, (*bins)[1].distribution}}))
        << "d = minimum in shell 0, d = maximum not counted";
    // d = 0 counts only with a minimum of 0 (of either sign).
    const std::vector<Position> twin = {{1, 1, 1}, {1, 1, 1}};
    for (const float minimum : {0.0f, -0.0f}) {
        auto at_zero = radial_distribution(twin, AtomSelection::all(2), AtomSelection::all(2),
                                           radial_options(1, minimum, 1.0f), nullptr, context_with(1));
        ASSERT_TRUE(at_zero);
        EXPECT_EQ(at_zero->front().count, 1u);
        // Zero compares equal to negative zero, so a lower bound of either sign passes.
        EXPECT_EQ(at_zero->front().lower, 0.0f);
    }
    // The square of 1e-30 is too small for a float and becomes 0. A comparison of squared
    // distances in float would therefore let the pair at distance 0 in, although its distance is
    // below the minimum.
    auto above_zero = radial_distribution(twin, AtomSelection::all(2), AtomSelection::all(2),
                                          radial_options(1, 1e-30f, 1.0f), nullptr, context_with(1));
    ASSERT_TRUE(above_zero);
    EXPECT_EQ(above_zero->front().count, 0u);
}

TEST(RadialDistribution, PeriodicBoxCountsEachPairOnce) {
    // A 4 Å cube, cutoff 3.9 reaches the images of every neighbour; each
    // pair still counts once, at its minimum-image distance.
    const auto box = *spatial::PeriodicBox::from_cell(4, 4, 4, 90, 90, 90);
    // Along x, atoms 0 and 1 are 3 apart directly and 1 apart through the cell wall. Both
    // distances lie within the cutoff, so a search that reported images separately would find the
    // pair twice.
    const std::vector<Position> points = {{0.5f, 0.5f, 0.5f}, {3.5f, 0.5f, 0.5f}, {2.5f, 0.5f, 0.5f}};
    for (const SpatialBackend backend : kBackends) {
        auto bins = radial_distribution(points, AtomSelection::all(3), AtomSelection::all(3),
                                        radial_options(4, 0.0f, 3.9f, 64.0, backend), &box, context_with(1));
        ASSERT_TRUE(bins) << bins.error().message();
        // Minimum-image distances: {0,1} 1, {0,2} 2, {1,2} 1.
        EXPECT_EQ(counts_of(*bins), (std::vector<std::uint64_t>{0, 2, 1, 0}));
    }
}

TEST(RadialError, OptionErrorsInOrderWithTheirTextsAndCodes) {
    using K = RadialError::Kind;
    struct Case {
        RadialOptions options;
        K kind;
    };
    // Rows with more than one bad option fix the order of the checks: bounds, then bin count, then
    // volume. Zero bins with a maximum of NaN is reported as InvalidBounds, and zero bins with a
    // NaN volume as NoBins. Callers see one error at a time, so reordering the checks changes what
    // they are told.
    const Case cases[] = {
        {radial_options(1, -1.0f, 2.0f), K::InvalidBounds},
        {radial_options(1, 2.0f, 2.0f), K::InvalidBounds},
        {radial_options(1, 3.0f, 2.0f), K::InvalidBounds},
        {radial_options(1, 0.0f, kInf), K::InvalidBounds},
        {radial_options(1, kNaN, 2.0f), K::InvalidBounds},
        {radial_options(1, 0.0f, kNaN), K::InvalidBounds},
        {radial_options(0, 0.0f, kNaN), K::InvalidBounds},
        {radial_options(0, -1.0f, 2.0f, 0.0), K::InvalidBounds},
        {radial_options(0, 0.0f, 2.0f), K::NoBins},
        {radial_options(0, 0.0f, 2.0f, kNaN), K::NoBins},
        {radial_options(1, 0.0f, 2.0f, 0.0), K::InvalidVolume},
        {radial_options(1, 0.0f, 2.0f, -5.0), K::InvalidVolume},
        {radial_options(1, 0.0f, 2.0f, std::numeric_limits<double>::infinity()), K::InvalidVolume},
        {radial_options(1, 0.0f, 2.0f, std::numeric_limits<double>::quiet_NaN()), K::InvalidVolume},
    };
    const std::vector<Position> points = {{0, 0, 0}};
    for (const Case& c : cases) {
        // One atom against itself has no possible pair, so these refusals also show that the
        // options are checked before the shortcut that returns zero bins.
        auto refused = radial_distribution(points, AtomSelection::all(1), AtomSelection::all(1), c.options, nullptr,
                                           context_with(1));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, c.kind) << c.options.minimum_distance << " " << c.options.maximum_distance;
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
    }
    // The accepted side of the limits: −0.0 is not less than zero, and 4.9e-324 is the smallest
    // positive double, so the volume only has to be above zero.
    EXPECT_TRUE(radial_distribution(points, AtomSelection::all(1), AtomSelection::all(1),
                                    radial_options(1, -0.0f, 2.0f, 4.9e-324), nullptr, context_with(1)))
        << "-0.0 and a subnormal volume pass";

    EXPECT_EQ(RadialError::of(K::InvalidBounds).message(),
              "radial bounds must be finite, non-negative, and increasing");
    EXPECT_EQ(RadialError::of(K::NoBins).message(), "at least one radial bin is required");
    EXPECT_EQ(RadialError::of(K::InvalidVolume).message(), "normalization volume must be finite and positive");
    // The overflow error is built directly here, not provoked by a selection. Unlike the three
    // option errors, which share code 5101, it has a code of its own.
    EXPECT_EQ(RadialError::of(K::PairCountOverflow).message(),
              "possible radial pair count exceeds the supported integer domain");
    EXPECT_EQ(RadialError::of(K::PairCountOverflow).to_diagnostic().code, core::Code::error(1903));
    const core::Diagnostic bounds = RadialError::of(K::InvalidBounds).to_diagnostic();
    EXPECT_EQ(bounds.severity, core::Severity::Invalidating);
    EXPECT_EQ(bounds.message(), "radial bounds must be finite, non-negative, and increasing");
    EXPECT_TRUE(bounds.context.empty());

    // Spatial failures keep their own text, code, context and help.
    auto outside = radial_distribution(points, AtomSelection::from_sorted({0, 3}), AtomSelection::all(1),
                                       radial_options(1, 0.0f, 2.0f), nullptr, context_with(1));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), RadialError::from_spatial(spatial::SpatialError::atom_out_of_bounds(3)));
    const core::Diagnostic spatial = outside.error().to_diagnostic();
    EXPECT_EQ(spatial.code, core::Code::error(6009));
    EXPECT_EQ(spatial.message(), "atom 3 is outside the coordinate array");
    EXPECT_EQ(spatial.context_value("atom"), "3");
    EXPECT_TRUE(spatial.context_value("remedy").has_value());
}

TEST(RadialDistribution, UnaffordableBinCountIsRefusedNotAllocated) {
    const std::vector<Position> points = {{0, 0, 0}};
    // A small budget with no scratch space makes the bin storage the thing that can't be afforded,
    // whatever memory the machine running the test has.
    auto context = *core::ExecutionContext::builder()
                        .workers(1)
                        .scratch_bytes(0)
                        .memory_budget(*core::MemoryBudget::create(1 << 20))
                        .build();
    // The first count is far beyond the budget but its size in bytes still fits in 64 bits. For
    // the second, 2⁶⁴ − 1, the size in bytes doesn't fit, and a wrapped product could look small
    // enough to allow. Both must end in the same refusal.
    for (const std::uint64_t bins : {std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        auto refused = radial_distribution(points, AtomSelection::all(1), AtomSelection::all(1),
                                           radial_options(bins, 0.0f, 2.0f), nullptr, context);
        ASSERT_FALSE(refused);
        // The outer kind only says that a spatial error is carried inside; the reason for the
        // refusal is in the nested one.
        EXPECT_EQ(refused.error().kind, RadialError::Kind::Spatial);
        EXPECT_EQ(refused.error().spatial.kind, spatial::SpatialError::Kind::MemoryBudgetExceeded);
    }
}

// The oracle file: positions, then per case its two ranges and one line per
// shell (lower upper count distribution).
struct WaterOracle {
    std::vector<Position> points;
    struct Case {
        std::string name;
        // Half-open atom ranges, handed to AtomSelection::range as they stand.
        std::uint32_t first_begin, first_end, second_begin, second_end;
        std::vector<RadialBin> bins;
    };
    std::vector<Case> cases;

    WaterOracle() {
        // A file that can't be opened isn't reported here: the loop reads nothing and both lists
        // stay empty, which the size assertions in the test then catch.
        std::ifstream in(KORVALIN_TEST_DATA_DIR "/analysis/water_oxygens.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream row(line);
            std::string word;
            row >> word;
            // A heading only. What a row of numbers means depends on whether a case has been seen
            // yet, so the positions must come before the first case in the file.
            if (word == "positions") continue;
            if (word == "case") {
                Case c;
                row >> c.name >> c.first_begin >> c.first_end >> c.second_begin >> c.second_end;
                // Stored with no bins yet; the shell rows that follow are added to the last case
                // until the next case line.
                cases.push_back(c);
                continue;
            }
            // Reading the word has already consumed the first number of the row, so the line is
            // parsed again from its start.
            std::istringstream values(line);
            if (cases.empty()) {
                Position p;
                values >> p[0] >> p[1] >> p[2];
                points.push_back(p);
            } else {
                RadialBin b;
                values >> b.lower >> b.upper >> b.count >> b.distribution;
                cases.back().bins.push_back(b);
            }
        }
    }
};

TEST(RadialDistribution, RealWaterBoxMatchesTheNumPyOracle) {
    const WaterOracle oracle;
    // These sizes must hold before the loops run: with no cases loaded, the loop below would
    // compare nothing and pass.
    ASSERT_EQ(oracle.points.size(), 720u);
    ASSERT_EQ(oracle.cases.size(), 2u);
    for (const auto& c : oracle.cases) {
        for (const SpatialBackend backend : kBackends) {
            // 35 shells from 2 to 9 are 0.2 wide. No periodic box is passed, so the volume of
            // 27000 serves only the normalization and distances are taken directly, without
            // images.
            auto bins = radial_distribution(oracle.points, AtomSelection::range(c.first_begin, c.first_end),
                                            AtomSelection::range(c.second_begin, c.second_end),
                                            radial_options(35, 2.0f, 9.0f, 27000.0, backend), nullptr, context_with(1));
            ASSERT_TRUE(bins) << bins.error().message();
            ASSERT_EQ(bins->size(), c.bins.size());
            for (std::size_t k = 0; k < c.bins.size(); ++k) {
                // Edges are compared exactly, not within a tolerance, so they must be computed
                // with the same float rounding as those in the file. The distribution may differ
                // by a few units in the last place, which is what EXPECT_DOUBLE_EQ allows.
                EXPECT_EQ((*bins)[k].lower, c.bins[k].lower) << c.name << " shell " << k;
                EXPECT_EQ((*bins)[k].upper, c.bins[k].upper) << c.name << " shell " << k;
                EXPECT_EQ((*bins)[k].count, c.bins[k].count) << c.name << " shell " << k;
                EXPECT_DOUBLE_EQ((*bins)[k].distribution, c.bins[k].distribution) << c.name << " shell " << k;
            }
        }
    }
}

// -- coordination numbers -------------------------------------------------------

CoordinationOptions shell(float minimum, float maximum, SpatialBackend backend = SpatialBackend::Auto) {
    // Both bounds of a coordination shell are inclusive, while a radial distribution leaves its
    // maximum out.
    return CoordinationOptions{minimum, maximum, backend};
}

TEST(Coordination, ClusterSelfExclusionAndSelectionForms) {
    // The largest distance here is about 0.71, between two of the atoms on the axes, so a cutoff
    // of 2 makes each atom a neighbour of the other four.
    const std::vector<Position> cluster = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0.3f, 0.3f, 0.3f}};
    for (const SpatialBackend backend : kBackends) {
        const auto all = AtomSelection::all(5);
        auto same = coordination_numbers(cluster, all, all, shell(0.0f, 2.0f, backend), nullptr, context_with(1));
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, (std::vector<std::uint32_t>(5, 4)));
        // A range and a sorted list of the same atoms count as one selection.
        auto forms =
            coordination_numbers(cluster, AtomSelection::range(0, 5), AtomSelection::from_sorted({0, 1, 2, 3, 4}),
                                 shell(0.0f, 2.0f, backend), nullptr, context_with(1));
        ASSERT_TRUE(forms);
        EXPECT_EQ(*forms, *same);
        // The result has one entry per atom of the first selection, in its order, so entry 0
        // belongs to atom 4 here.
        auto one = coordination_numbers(cluster, AtomSelection::from_sorted({4}), all, shell(0.0f, 2.0f, backend),
                                        nullptr, context_with(1));
        ASSERT_TRUE(one);
        EXPECT_EQ(*one, (std::vector<std::uint32_t>{4})) << "the atom is not its own neighbour";
    }
}

TEST(Coordination, BothBoundsInclusiveAndCoincidentAtoms) {
    // Neighbours of atom 0 at exactly 1 and exactly 2, one at 0.5 and one at
    // 2.5; atom 5 sits on atom 0.
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 0.5f}, {2.5f, 0, 0}, {0, 0, 0}};
    for (const SpatialBackend backend : kBackends) {
        // Atoms 1 to 4 lie at 1, 2, 0.5 and 2.5 from atom 0. The two on the bounds are counted and
        // the other two are not, which gives 2.
        auto counts = coordination_numbers(points, AtomSelection::from_sorted({0}), AtomSelection::range(1, 5),
                                           shell(1.0f, 2.0f, backend), nullptr, context_with(1));
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, (std::vector<std::uint32_t>{2}));
        // Atom 5 has the same position as atom 0 but another index. It counts as a neighbour, so
        // an atom is excluded from its own count by index and not by a distance of zero.
        auto touching = coordination_numbers(points, AtomSelection::from_sorted({0}), AtomSelection::from_sorted({5}),
                                             shell(0.0f, 1.0f, backend), nullptr, context_with(1));
        ASSERT_TRUE(touching);
        EXPECT_EQ(*touching, (std::vector<std::uint32_t>{1}));
    }
}

TEST(Coordination, EmptySidesRefusedAtomsPeriodicImagesAndErrors) {
    const std::vector<Position> points = {{0, 0, 0}, {1, 0, 0}, {kNaN, 0, 0}};
    const auto finite = AtomSelection::range(0, 2);
    auto no_first =
        coordination_numbers(points, AtomSelection::empty(), finite, shell(0.0f, 2.0f), nullptr, context_with(1));
    ASSERT_TRUE(no_first);
    // The length follows the first selection: an empty first side gives an empty list, while an
    // empty second side gives a zero for each first atom.
    EXPECT_TRUE(no_first->empty());
    auto no_second =
        coordination_numbers(points, finite, AtomSelection::empty(), shell(0.0f, 2.0f), nullptr, context_with(1));
    ASSERT_TRUE(no_second);
    EXPECT_EQ(*no_second, (std::vector<std::uint32_t>{0, 0}));
    // An atom without a finite position is refused on either side.
    for (const auto& [first, second] :
         {std::pair{AtomSelection::all(3), finite}, std::pair{finite, AtomSelection::all(3)}}) {
        auto with_nan = coordination_numbers(points, first, second, shell(0.0f, 2.0f), nullptr, context_with(1));
        ASSERT_FALSE(with_nan);
        EXPECT_EQ(with_nan.error().message(), "atom 2 has a non-finite coordinate");
    }

    const auto box = *spatial::PeriodicBox::from_cell(3, 3, 3, 90, 90, 90);
    // The atoms are 2 apart directly and 1 apart through the cell wall, both within the cutoff of
    // 2.9, yet each atom must count the other once.
    const std::vector<Position> pair = {{0.5f, 0.5f, 0.5f}, {2.5f, 0.5f, 0.5f}};
    for (const SpatialBackend backend : kBackends) {
        auto wrapped = coordination_numbers(pair, AtomSelection::all(2), AtomSelection::all(2),
                                            shell(0.0f, 2.9f, backend), &box, context_with(1));
        ASSERT_TRUE(wrapped) << wrapped.error().message();
        EXPECT_EQ(*wrapped, (std::vector<std::uint32_t>{1, 1})) << "one neighbour, not one per image";
    }

    for (const auto& [minimum, maximum] :
         {std::pair{2.0f, 2.0f}, std::pair{-1.0f, 2.0f}, std::pair{0.0f, kInf}, std::pair{kNaN, 2.0f}}) {
        // The selections include the atom with the NaN coordinate, so InvalidBounds here means
        // that the bounds are checked before the positions. Equal bounds are refused too, although
        // an inclusive shell could hold a pair at exactly that distance.
        auto refused = coordination_numbers(points, AtomSelection::all(3), AtomSelection::all(3),
                                            shell(minimum, maximum), nullptr, context_with(1));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, RadialError::Kind::InvalidBounds);
    }
    // The first side holds the NaN atom and the second an index past the end; the index is the
    // error reported.
    auto outside = coordination_numbers(points, AtomSelection::all(3), AtomSelection::from_sorted({7}),
                                        shell(0.0f, 2.0f), nullptr, context_with(1));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), RadialError::from_spatial(spatial::SpatialError::atom_out_of_bounds(7)));
}

// A slab of random points dense enough that the pair engine splits the
// search into many blocks: the analyses give the same answer on one worker
// and on four, for one selection and for two overlapping ones.
TEST(RadialDistribution, WorkerCountDoesNotChangeShellsOrCoordination) {
    // The fixed seed repeats the same points from run to run with one standard library. Another
    // library may turn the random numbers into other floats, which does no harm, as results are
    // compared only with each other.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> across(0.0f, 60.0f), through(0.0f, 12.0f);
    std::vector<Position> slab(20000);
    for (Position& p : slab) p = {across(random), across(random), through(random)};
    const auto all = AtomSelection::all(20000);
    // The two ranges share atoms 8000 to 11999, so pairs inside the overlap could be met from both
    // sides and must still count once, whichever block finds them.
    const auto low = AtomSelection::range(0, 12000), high = AtomSelection::range(8000, 20000);
    for (const auto& [first, second] : {std::pair{all, all}, std::pair{low, high}}) {
        // 75 shells are kept per block; 5000 are filled on the calling thread.
        for (const std::uint64_t bins : {std::uint64_t{75}, std::uint64_t{5000}}) {
            auto one =
                radial_distribution(slab, first, second, radial_options(bins, 0.5f, 5.0f), nullptr, context_with(1));
            auto four =
                radial_distribution(slab, first, second, radial_options(bins, 0.5f, 5.0f), nullptr, context_with(4));
            ASSERT_TRUE(one && four);
            // Exact equality, distributions included: the counts are integers, so adding up the
            // blocks in another order can't change them, and equal counts must give equal
            // quotients.
            EXPECT_EQ(*one, *four) << bins << " shells";
        }
        auto one = coordination_numbers(slab, first, second, shell(1.0f, 4.0f), nullptr, context_with(1));
        auto four = coordination_numbers(slab, first, second, shell(1.0f, 4.0f), nullptr, context_with(4));
        ASSERT_TRUE(one && four);
        EXPECT_EQ(*one, *four);
    }
}

// One group counted block by block on a dense grid, at one worker and at
// four, against every pair compared directly: groups of every third atom,
// one holding an atom without coordinates (no place in the cell list, count
// 0) and one whose members all have places, and a shell that leaves out the
// closest pairs.
TEST(RadialDistribution, CoordinationOfOneGroupMatchesEveryPairCompared) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> across(0.0f, 40.0f);
    std::vector<Position> box(9000);
    for (Position& p : box) p = {across(random), across(random), across(random)};
    // 300 is a multiple of 3, so this atom is in the group with offset 0 and not in the one with
    // offset 1. It lies at least 50 from the rest, far beyond the shell, so its expected count is
    // 0.
    box[300] = {-50.0f, 0.0f, 0.0f};  // a lone atom outside the cube
    for (const std::uint32_t offset : {0u, 1u}) {
        std::vector<std::uint32_t> members;
        for (std::uint32_t k = offset; k < box.size(); k += 3) members.push_back(k);
        const auto group = AtomSelection::from_sorted(members);
        std::vector<std::uint32_t> expected(members.size(), 0);
        // Visits each pair from both sides, so every member collects its own count. This must stay
        // independent of the spatial search, since it is the reference the search is measured
        // against.
        for (std::size_t a = 0; a < members.size(); ++a) {
            for (std::size_t b = 0; b < members.size(); ++b) {
                if (a == b) continue;
                const Position& p = box[members[a]];
                const Position& q = box[members[b]];
                const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
                // The brackets fix the order of the additions, and with it the float rounding,
                // which can decide whether a pair very close to a bound is counted.
                const float d2 = (dx * dx + dy * dy) + dz * dz;
                // Squares are compared to avoid a square root. Both limits, 2.25 and 12.25, are
                // exact in float, and both are inclusive, as in the shell passed below.
                if (d2 >= 1.5f * 1.5f && d2 <= 3.5f * 3.5f) ++expected[a];
            }
        }
        for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
            auto counts = coordination_numbers(box, group, group, shell(1.5f, 3.5f), nullptr, context_with(workers));
            ASSERT_TRUE(counts) << workers << " workers, offset " << offset;
            // Entry k of both lists belongs to members[k], so the lists can be compared directly;
            // with four workers the counts must still come back in the order of the selection.
            EXPECT_EQ(*counts, expected) << workers << " workers, offset " << offset;
        }
    }
}

}  // namespace
}  // namespace korvalin::analysis
