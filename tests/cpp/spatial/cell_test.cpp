/*
 * Checks how cell lists are built and searched, mostly by comparing them with an independent
 * answer: the cell that raw_cell gives a position, a build in one pass, or the reference pair
 * search. The build tests cover the empty, dense, sparse and periodic grids, the argument checks,
 * the memory accounting and the equality of parallel and serial builds. The search tests then run
 * sequential, parallel and block-wise searches over such lists and expect the same pairs from
 * them. Cutoffs are plain lengths here, apart from the block search, which takes the square. A
 * list can be searched up to the cutoff it was built with, not beyond.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "spatial/backends/brute.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/backends/cell/query_order.hpp"
#include "spatial/backends/cell/unique.hpp"
#include "spatial/model/distance.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using testing::context_with;
using testing::cubic_box;
using testing::iota;
using testing::kNaN;
using testing::reference_pairs;
using testing::Scene;

// The two grid limits used unless a test needs others: the factor by which a cell edge is widened,
// and the largest number of cells allowed before a build has to widen its cells or leave the dense
// grid.
constexpr float kGrowth = 2.0f;
constexpr std::uint64_t kCells = 1'000'000;

// For inputs that have to build: an error is reported as a test failure with its message. Tests
// that expect a refusal call CellList directly and inspect the error instead.
CellList build(Positions positions, std::span<const std::uint32_t> selection, const PeriodicBox* box, float cutoff) {
    auto list = CellList::build_with_options(positions, selection, box, cutoff, kGrowth, kCells);
    EXPECT_TRUE(list) << (list ? "" : list.error().message());
    return std::move(*list);
}

TEST(CellListBuild, EmptyWhenNoAtomIsFinite) {
    const std::vector<Position> positions{{kNaN, 0, 0}, {0, kNaN, 0}};
    const auto all = iota(2);
    const CellList list = build(positions, all, nullptr, 1.0f);
    EXPECT_EQ(list.grid(), CellGrid::Empty);
    // One NaN coordinate is enough to leave an atom out, so no atom remains. Searching such a list
    // must succeed with no pairs rather than return an error.
    EXPECT_TRUE(list.pairs(all, 1.0f)->empty());
    EXPECT_TRUE(cell::unique::pairs_same_selection_with_order(list, all, true, 1.0f)->empty());
}

TEST(CellListBuild, CutoffZeroIsOneDenseCell) {
    const std::vector<Position> positions{{0, 0, 0}, {5, 5, 5}, {kNaN, 0, 0}, {-3, 2, 1}};
    const CellList list = build(positions, iota(4), nullptr, 0.0f);
    EXPECT_EQ(list.grid(), CellGrid::Dense);
    // A cutoff of 0 gives no usable cell size, so the edge becomes 1. The atoms span 8 units on x,
    // yet there is one cell, which holds them all except atom 2, whose x is NaN.
    EXPECT_EQ(list.edge(), 1.0f);
    EXPECT_EQ(list.dims(), (CellDims{1, 1, 1}));
    EXPECT_EQ(std::vector<std::uint32_t>(list.atoms().begin(), list.atoms().end()),
              (std::vector<std::uint32_t>{0, 1, 3}));
}

TEST(CellListBuild, SparseWhenTheDenseGridIsTooLarge) {
    auto positions = testing::random_points(1000, 0, 1000, 3);
    // Atoms 0 and 1 pin the bounding box to 0..1000 on each axis, so the dimensions below do not
    // depend on the random points.
    positions[0] = {0, 0, 0};
    positions[1] = {1000, 1000, 1000};
    const CellList list = build(positions, iota(1000), nullptr, 1.0f);
    EXPECT_EQ(list.grid(), CellGrid::Sparse);
    // 1002^3 is 1,006,012,008 cells against a limit of 1,000,000, so just the occupied cells are
    // stored. Cell k of that list owns the atoms from starts[k] up to starts[k + 1], hence one
    // more start than there are cells.
    EXPECT_EQ(list.dims(), (CellDims{1002, 1002, 1002}));
    EXPECT_EQ(list.starts().size(), list.occupied().size() + 1);
    EXPECT_TRUE(std::is_sorted(list.occupied().begin(), list.occupied().end()));
    EXPECT_EQ(list.atoms().size(), 1000u);
}

TEST(CellListBuild, DenseCellsKeepSelectionOrderAndTheMaxCornerLandsInTheLastCell) {
    const std::vector<Position> positions{{0, 0, 0}, {2.5f, 0, 0}, {0.5f, 0, 0}, {2, 0, 0}, {0.2f, 0, 0}};
    const std::vector<std::uint32_t> selection{4, 0, 1, 2, 3};
    const CellList list = build(positions, selection, nullptr, 1.0f);
    ASSERT_EQ(list.grid(), CellGrid::Dense);
    EXPECT_EQ(list.dims(), (CellDims{3, 1, 1}));
    auto first = cell::coords::members_of_cell(list, 0);
    ASSERT_TRUE(first);
    // With edge 1, x values 0.2, 0 and 0.5 fall in cell 0, and its atoms come in the order of the
    // selection, 4, 0, 2, not by index. Cell 1 stays empty; x = 2.5, the largest, falls in cell 2.
    EXPECT_EQ(std::vector<std::uint32_t>(first->begin(), first->end()), (std::vector<std::uint32_t>{4, 0, 2}));
    auto last = cell::coords::members_of_cell(list, 2);
    EXPECT_EQ(std::vector<std::uint32_t>(last->begin(), last->end()), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(list.max_occupancy(), 3u);
    // The grid has cells 0 to 2, so key 3 yields no value, unlike an existing cell without atoms.
    EXPECT_FALSE(cell::coords::members_of_cell(list, 3));
    // Points below the origin land in cell 0, beyond the grid in the last cell.
    EXPECT_EQ(*cell::coords::raw_cell(list.origin(), list.dims(), {-7, -1, 0}, 1.0f), (CellDims{0, 0, 0}));
    EXPECT_EQ(*cell::coords::raw_cell(list.origin(), list.dims(), {70, 0, 0}, 1.0f), (CellDims{2, 0, 0}));
    // Infinite and NaN positions have no cell.
    const float inf = std::numeric_limits<float>::infinity();
    for (const Position& odd : {Position{-inf, 0, 0}, Position{0, inf, 0}, Position{0, 0, std::nanf("")}}) {
        EXPECT_FALSE(cell::coords::raw_cell(list.origin(), list.dims(), odd, 1.0f));
    }
}

TEST(CellListBuild, EveryDenseCellIsTheCheckedCellOfItsAtoms) {
    // Quotients that fall exactly on cell boundaries, just beside them (an
    // edge that binary fractions cannot hold), at the origin, on the far
    // corner and past the last whole cell, signed zeros: each atom must sit in
    // the cell raw_cell gives its position.
    std::vector<Position> positions;
    // The multiples of 0.3 run up to 3.6 and are mirrored below zero on y; nextafter gives the
    // closest float on either side. A cell pass that rounds differently from raw_cell would move
    // such an atom into the neighbouring cell.
    for (int i = 0; i <= 12; ++i) {
        const float v = static_cast<float>(i) * 0.3f;
        positions.push_back({v, -v, 0.0f});
        positions.push_back({std::nextafter(v, 10.0f), std::nextafter(-v, -10.0f), -0.0f});
        positions.push_back({std::nextafter(v, -10.0f), 0.5f * v, v});
    }
    positions.push_back({-0.0f, 3.6f, 1e-30f});
    positions.push_back({3.6f, -3.6f, 3.6f});
    for (const float cutoff : {0.3f, 0.45f, 1.0f, 0.7f, 5.0f}) {
        const CellList list = build(positions, iota(positions.size()), nullptr, cutoff);
        ASSERT_EQ(list.grid(), CellGrid::Dense) << cutoff;
        const CellDims dims = list.dims();
        std::size_t seen = 0;
        // A dense grid has one start per cell and a closing one. Writing key + 1 < size() keeps
        // the unsigned arithmetic from wrapping should there be no starts.
        for (std::uint64_t key = 0; key + 1 < list.starts().size(); ++key) {
            for (std::uint64_t slot = list.starts()[key]; slot < list.starts()[key + 1]; ++slot) {
                const std::uint32_t atom = list.atoms()[slot];
                const auto c = cell::coords::raw_cell(list.origin(), dims, positions[atom], list.edge());
                ASSERT_TRUE(c);
                // Keys run fastest along z, then y, then x. With dims (3, 4, 5), cell (2, 1, 3)
                // has the key (2 * 4 + 1) * 5 + 3 = 48.
                EXPECT_EQ(((*c)[0] * dims[1] + (*c)[1]) * dims[2] + (*c)[2], key) << cutoff << " atom " << atom;
                ++seen;
            }
        }
        // The loop above looks just at atoms that are in the list; the count shows that none was
        // lost.
        EXPECT_EQ(seen, positions.size()) << cutoff;
    }
}

TEST(CellListBuild, AtomsTakenTwoAtATimeLandInTheirCheckedCells) {
    // The dense cell pass takes atoms in pairs where it can: a non-finite
    // atom breaks a pair at every offset (every 5th, 7th and 11th listed
    // atom), the lists have odd lengths, and the atoms sit on cell walls,
    // beside them, at the origin and in the last cell of each axis; a cutoff
    // of 0 makes one cell that every atom is clamped into. Short lists and
    // ones long enough to be located in chunks on the workers, built serially
    // and on 4 workers, in selection order and backwards: every finite atom in
    // the cell raw_cell gives it, once.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Position> positions;
    for (int i = 0; i < 9001; ++i) {
        // Steps of 0.25, 0.5 and 1.25 are exact in binary, so many atoms lie precisely on the
        // walls of the cutoffs tried below, and nextafter puts others one float away from them.
        const float a = static_cast<float>(i % 23) * 0.25f;
        const float b = static_cast<float>(i % 17) * 0.5f;
        const float c = static_cast<float>(i % 5) * 1.25f;
        switch (i % 4) {
            case 0: positions.push_back({a, b, c}); break;
            case 1: positions.push_back({std::nextafter(a, 100.0f), std::nextafter(b, -100.0f), c}); break;
            case 2: positions.push_back({c, a, std::nextafter(b, 100.0f)}); break;
            default: positions.push_back({b, c, a}); break;
        }
        // The three rules write to different axes, so they can meet in one atom: atom 18 gets NaN
        // on x and infinity on y. The list of length 3 has finite atoms alone, as atom 3 is the
        // first one spoiled.
        if (i % 5 == 3) positions.back()[i % 3] = kNaN;
        if (i % 7 == 4) positions.back()[(i + 1) % 3] = inf;
        if (i % 11 == 6) positions.back()[(i + 2) % 3] = -inf;
    }
    for (const std::size_t length : {std::size_t{3}, std::size_t{37}, std::size_t{9001}}) {
        std::vector<std::uint32_t> forwards = iota(length);
        std::vector<std::uint32_t> backwards(forwards.rbegin(), forwards.rend());
        for (const auto* selection : {&forwards, &backwards}) {
            for (const float cutoff : {0.75f, 1.0f, 1.25f, 2.5f, 0.0f}) {
                // Zero workers stands for the plain serial entry point; 1 and 4 go through
                // build_in, which is also asked to keep the selection positions. Either way the
                // atoms must end up in the same cells.
                for (const std::size_t workers : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
                    auto built = workers == 0 ? CellList::build_with_options(positions, *selection, nullptr, cutoff,
                                                                             kGrowth, kCells)
                                              : CellList::build_in(positions, *selection, nullptr, cutoff, kGrowth,
                                                                   kCells, context_with(workers), true);
                    ASSERT_TRUE(built);
                    const CellList& list = *built;
                    ASSERT_EQ(list.grid(), CellGrid::Dense) << cutoff;
                    const CellDims dims = list.dims();
                    std::vector<int> seen(positions.size(), 0);
                    for (std::uint64_t key = 0; key + 1 < list.starts().size(); ++key) {
                        for (std::uint64_t slot = list.starts()[key]; slot < list.starts()[key + 1]; ++slot) {
                            const std::uint32_t atom = list.atoms()[slot];
                            ASSERT_TRUE(is_finite(positions[atom])) << atom;
                            const auto c = cell::coords::raw_cell(list.origin(), dims, positions[atom], list.edge());
                            ASSERT_TRUE(c);
                            ASSERT_EQ(((*c)[0] * dims[1] + (*c)[1]) * dims[2] + (*c)[2], key)
                                << length << " " << cutoff << " " << workers << " atom " << atom;
                            ++seen[atom];
                        }
                    }
                    // Counting per atom catches an atom that was placed twice while another was
                    // lost, which a total would hide. Non-finite atoms must not appear at all.
                    for (const std::uint32_t atom : *selection) {
                        EXPECT_EQ(seen[atom], is_finite(positions[atom]) ? 1 : 0) << length << " atom " << atom;
                    }
                }
            }
        }
    }
}

TEST(CellListBuild, TheOriginKeepsTheFirstOfEqualZerosAndSkipsNonFinitePositions) {
    const float inf = std::numeric_limits<float>::infinity();
    // Zeros of both signs on every axis, listed in both orders; a position
    // with one coordinate infinite or NaN counts on no axis, not even where
    // its other coordinates would lower the minimum.
    const std::vector<Position> positions{{0.0f, -0.0f, 2.0f},
                                          {-0.0f, 0.0f, -0.0f},
                                          {-5.0f, -5.0f, inf},
                                          {1.0f, std::nanf(""), -9.0f},
                                          {3.0f, 4.0f, 0.0f}};
    // The flags say whether the origin's sign bit is set on each axis. Forwards, x meets 0.0
    // first, y meets -0.0 first, and on z the -0.0 of atom 1 comes before the 0.0 of atom 4,
    // giving false, true, true. Backwards, atom 4 sets z, atom 1 sets x and y, and each flag
    // flips.
    for (const auto& [selection, signs] :
         {std::pair{std::vector<std::uint32_t>{0, 1, 2, 3, 4}, std::array<bool, 3>{false, true, true}},
          std::pair{std::vector<std::uint32_t>{4, 3, 2, 1, 0}, std::array<bool, 3>{true, false, false}}}) {
        const CellList list = build(positions, selection, nullptr, 1.0f);
        ASSERT_EQ(list.grid(), CellGrid::Dense);
        for (int k = 0; k < 3; ++k) {
            // 0.0f and -0.0f compare equal, so this line cannot tell them apart; the sign bit
            // check after it can.
            EXPECT_EQ(list.origin()[k], 0.0f) << k;
            EXPECT_EQ(std::signbit(list.origin()[k]), signs[k]) << k;
        }
        // The maxima 3, 4 and 2 over an origin of 0 give 4, 5 and 3 cells. Had atom 2 or 3
        // counted, the origin would be -5 on x and y or -9 on z, and the grid larger.
        EXPECT_EQ(list.dims(), (CellDims{4, 5, 3}));
        EXPECT_EQ(list.atoms().size(), 3u);
    }
}

TEST(CellListBuild, PeriodicDimensions) {
    const PeriodicBox box = cubic_box(10);
    const std::pair<float, CellDims> cases[] = {
        {3.0f, {3, 3, 3}}, {4.0f, {2, 2, 2}}, {20.0f, {1, 1, 1}}, {0.0f, {1, 1, 1}}};
    for (const auto& [cutoff, dims] : cases) {
        // The count is the number of whole cutoffs that fit in the box, at least one: 10 / 3 gives
        // 3, 10 / 4 gives 2, 10 / 20 gives 1. A cutoff of 0 also gives one cell.
        EXPECT_EQ(*cell::periodic_grid::periodic_dimensions(box, kCells, cutoff, kGrowth), dims) << cutoff;
    }
    // Counts 8 (512 cells > 8), then widened: 8, 8, 8, 6, 3, 1.
    EXPECT_EQ(*cell::periodic_grid::periodic_dimensions(cubic_box(100), 8, 1.0f, 2.0f), (CellDims{1, 1, 1}));
    // Steps wrap at the box walls: x goes from 0 to -1 and so to 2, y from 2 to 3 and so to 0, and
    // z stays 1, which makes key 19.
    EXPECT_EQ(*cell::periodic_grid::periodic_neighbour({3, 3, 3}, {0, 2, 1}, {-1, 1, 0}), (2 * 3 + 0) * 3 + 1u);
}

TEST(CellListBuild, Checks) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 1, 1}};
    const std::vector<std::uint32_t> good{0, 1};
    const std::vector<std::uint32_t> bad{0, 2};
    auto ctx = context_with(1);
    // Expects a refusal that leaves no bytes reserved in the shared context, and returns the error
    // for comparison. A list that builds after all yields a default error, so the caller's
    // comparison still has a value to work on.
    auto fails = [&](std::span<const std::uint32_t> sel, float cutoff, float growth, std::uint64_t cells) {
        auto list = CellList::build_in(positions, sel, nullptr, cutoff, growth, cells, ctx);
        EXPECT_FALSE(list);
        EXPECT_EQ(ctx.memory()->used(), 0u);
        return list ? SpatialError{} : list.error();
    };
    EXPECT_EQ(fails(good, -1.0f, 2.0f, 10), SpatialError::invalid_cutoff());
    EXPECT_EQ(fails(good, kNaN, 2.0f, 10), SpatialError::invalid_cutoff());
    // Index 2 is one past the two positions, and the error names the offending index.
    EXPECT_EQ(fails(bad, 1.0f, 2.0f, 10), SpatialError::atom_out_of_bounds(2));
    EXPECT_EQ(fails(good, 1.0f, 2.0f, 0), SpatialError::invalid_option(SpatialOption::CellGridMaximumCellCount));
    EXPECT_EQ(fails(good, 1.0f, 1.0f, 10), SpatialError::invalid_option(SpatialOption::CellGridEdgeGrowthFactor));
    // Negative zero counts as a cutoff of 0, not as a negative one.
    EXPECT_TRUE(CellList::build_in(positions, good, nullptr, -0.0f, 2.0f, 10, ctx));
    // Coordinates whose cell number cannot be represented.
    const std::vector<Position> far{{0, 0, 0}, {1e30f, 0, 0}};
    // The quotient 1e30 / 1e-30 is 1e60, far beyond any 64-bit cell number.
    auto huge = CellList::build_with_options(far, good, nullptr, 1e-30f, kGrowth, kCells);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), SpatialError::numeric_range());
    // Sparse keys are 128-bit: 2^46 cells per axis are too many in all, 2^33
    // are not.
    const std::vector<Position> spread{{0, 0, 0}, {1e6f, 1e6f, 1e6f}, {1e6f, 1e6f, 1e6f}};
    const std::vector<std::uint32_t> three{0, 1, 2};
    // 1e6 / 1e-8 is 1e14 cells per axis, about 2^46.5, and the cube of that, near 2^139, does not
    // fit in 128 bits. With 1e-4 it is 1e10 per axis, about 2^33, and the cube near 2^100 does.
    EXPECT_EQ(CellList::build_with_options(spread, three, nullptr, 1e-8f, kGrowth, kCells).error(),
              SpatialError::numeric_range());
    auto wide = CellList::build_with_options(spread, three, nullptr, 1e-4f, kGrowth, kCells);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->grid(), CellGrid::Sparse);
    // Atoms 1 and 2 share a position and make the single pair, so the large keys are searched as
    // well as built.
    EXPECT_EQ(cell::unique::pairs_same_selection_with_order(*wide, three, true, 1e-4f)->size(), 1u);
    ctx.cancellation().cancel();
    // The index, the cutoff and the cell count are all invalid here, so getting the cancelled
    // error shows that cancellation is looked at before the arguments. This stays last because
    // fails uses the same ctx, now cancelled.
    EXPECT_EQ(fails(bad, -1.0f, 2.0f, 0), SpatialError::cancelled());
}

TEST(CellListBuild, ReservesTheEstimateAndKeepsTheBytesHeld) {
    const auto positions = testing::random_points(500, 0, 20, 11);
    const auto all = iota(500);
    const PeriodicBox cube = cubic_box(20);
    // The cast gives both entries of the braced list one type, which the loop needs to deduce it.
    for (const PeriodicBox* box : {static_cast<const PeriodicBox*>(nullptr), &cube}) {
        const auto ctx = context_with(1);
        {
            auto list = CellList::build_in(positions, all, box, 2.0f, kGrowth, kCells, ctx);
            ASSERT_TRUE(list);
            EXPECT_GT(list->held_bytes(), 0u);
            // After the build the reservation has been brought to the bytes really held, and the
            // context counts the same number. The inner scope ends the list's life before the
            // check that its bytes went back.
            EXPECT_EQ(list->reserved_bytes(), list->held_bytes());
            EXPECT_EQ(ctx.memory()->used(), list->held_bytes());
            EXPECT_GE(ctx.memory()->peak_used(), list->held_bytes());
        }
        EXPECT_EQ(ctx.memory()->used(), 0u);
    }
    // A refused reservation allocates nothing and keeps nothing.
    const auto tight = context_with(1, 1000);
    auto refused = CellList::build_in(positions, all, nullptr, 2.0f, kGrowth, kCells, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);
    EXPECT_EQ(refused.error().memory.available, 1000u);
    EXPECT_EQ(tight.memory()->used(), 0u);
    EXPECT_EQ(tight.memory()->peak_used(), 0u);
}

TEST(CellListBuild, WorkersBuildLongSelectionsAsOnePassDoes) {
    // Long enough to be scanned, located and binned in several chunks; every
    // third atom listed (backwards, so selection order is not index order),
    // some not finite. In the second scene the atoms of a slab are pulled into
    // a clump: hundreds of atoms per cell there, empty cells where they were.
    // The first 5,000 listed atoms are built too: one short chunk per task.
    auto uniform = testing::random_points(60'000, 0, 40, 5);
    for (std::size_t k = 0; k < uniform.size(); k += 997) uniform[k][k % 3] = kNaN;
    auto clumped = uniform;
    for (auto& p : clumped) {
        // Atoms with x from 12 up to 28, about two fifths of them, shrink into a corner about 0.8
        // by 2 by 2. A NaN on x fails the comparison and one on another axis survives the scaling,
        // so the same atoms stay non-finite in both scenes.
        if (p[0] >= 12 && p[0] < 28) p = {p[0] * 0.05f, p[1] * 0.05f, p[2] * 0.05f};
    }
    std::vector<std::uint32_t> listed;
    // Gives 20,000 indices from 59999 down to 2, so an atom's index and its position in the
    // selection differ.
    for (std::uint32_t k = 60'000; k >= 3; k -= 3) listed.push_back(k - 1);
    const PeriodicBox cube = cubic_box(40);
    struct Case {
        const PeriodicBox* box;
        float cutoff;
        CellGrid grid;
    };
    for (const auto* positions : {&uniform, &clumped}) {
        // At cutoff 0.05 a dense grid would need about 800 cells per axis, over 500 million in
        // all, which forces the sparse one. Cutoff 2 needs about 20 per axis and stays below the
        // limit.
        for (const Case& c : {Case{nullptr, 2.0f, CellGrid::Dense}, Case{nullptr, 0.05f, CellGrid::Sparse},
                              Case{&cube, 2.0f, CellGrid::Periodic}}) {
            auto a = CellList::build_with_options(*positions, listed, c.box, c.cutoff, kGrowth, kCells);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->grid(), c.grid);
            // The spoiled atoms are 997 * m for m from 0 to 60. Those listed leave remainder 2
            // when divided by 3, which means m = 2, 5, ..., 59: 20 atoms.
            EXPECT_EQ(a->atoms().size(), listed.size() - 20);
            if (c.grid == CellGrid::Dense && positions == &clumped) {
                // A dense grid has a start for each cell plus one, while occupied() names the
                // cells with atoms, so the difference is the empty cells. The slab covers about 8
                // layers of 20 by 20, or 3200.
                EXPECT_GT(a->starts().size() - 1 - a->occupied().size(), 3000u);  // the emptied slab
                EXPECT_GT(a->max_occupancy(), 100u);
            }
            const std::span<const std::uint32_t> head(listed.data(), 5000);
            auto short_one = CellList::build_with_options(*positions, head, c.box, c.cutoff, kGrowth, kCells);
            ASSERT_TRUE(short_one);
            for (std::size_t workers : {1, 2, 3, 4, 8}) {
                // Each one-pass list goes with the selection it was built from. The parallel build
                // must match it element for element for every worker count, so results cannot
                // depend on how the work was split.
                for (const auto& [one_pass, selection] :
                     {std::pair{&*a, std::span<const std::uint32_t>(listed)}, std::pair{&*short_one, head}}) {
                    auto b = CellList::build_in(*positions, selection, c.box, c.cutoff, kGrowth, kCells,
                                                context_with(workers));
                    ASSERT_TRUE(b);
                    EXPECT_EQ(one_pass->origin(), b->origin());
                    EXPECT_EQ(one_pass->dims(), b->dims());
                    EXPECT_TRUE(std::ranges::equal(one_pass->atoms(), b->atoms()))
                        << workers << " " << selection.size();
                    EXPECT_TRUE(std::ranges::equal(one_pass->starts(), b->starts()))
                        << workers << " " << selection.size();
                    EXPECT_TRUE(std::ranges::equal(one_pass->occupied(), b->occupied()))
                        << workers << " " << selection.size();
                    EXPECT_EQ(one_pass->max_occupancy(), b->max_occupancy());
                    EXPECT_EQ(one_pass->held_bytes(), b->held_bytes());
                    // The selection positions are kept on request alone, so an ordinary build does
                    // not pay for them.
                    EXPECT_TRUE(b->listed_order().empty());
                    // Built to keep each place's position in the selection: the same
                    // list, and on a dense grid every place names its atom.
                    auto kept = CellList::build_in(*positions, selection, c.box, c.cutoff, kGrowth, kCells,
                                                   context_with(workers), true);
                    ASSERT_TRUE(kept);
                    EXPECT_TRUE(std::ranges::equal(b->atoms(), kept->atoms()));
                    EXPECT_TRUE(std::ranges::equal(b->starts(), kept->starts()));
                    // Built to keep the coordinates too: a dense list hands over, once,
                    // each place's atom's coordinates as it placed them; other grids
                    // keep none.
                    auto placed = CellList::build_in(*positions, selection, c.box, c.cutoff, kGrowth, kCells,
                                                     context_with(workers), true, true);
                    ASSERT_TRUE(placed);
                    EXPECT_TRUE(std::ranges::equal(kept->atoms(), placed->atoms()));
                    // Read before the coordinates are taken, while the list still owns them,
                    // because the sum checked below includes their bytes.
                    const std::uint64_t held = placed->held_bytes();
                    const CellList::Coordinates coordinates = placed->take_coordinates();
                    // The first call moved the arrays out, so a second one must find them empty.
                    EXPECT_TRUE(placed->take_coordinates().x.empty());
                    const auto order = kept->listed_order();
                    // Sparse and periodic lists accept both requests but keep nothing extra, hence
                    // the unchanged byte count. The checks after this branch apply to the dense
                    // grid.
                    if (c.grid != CellGrid::Dense) {
                        EXPECT_TRUE(order.empty());
                        EXPECT_TRUE(coordinates.x.empty() && coordinates.y.empty() && coordinates.z.empty());
                        EXPECT_EQ(held, kept->held_bytes());
                        continue;
                    }
                    EXPECT_TRUE(std::ranges::equal(order, placed->listed_order()));
                    // Three floats per place, 12 bytes, come on top of the 4 bytes per place for
                    // the selection position.
                    EXPECT_EQ(held, kept->held_bytes() + 12 * order.size());
                    ASSERT_EQ(coordinates.x.size(), order.size());
                    ASSERT_EQ(coordinates.y.size(), order.size());
                    ASSERT_EQ(coordinates.z.size(), order.size());
                    for (std::size_t p = 0; p < order.size(); ++p) {
                        const Position& at = (*positions)[placed->atoms()[p]];
                        ASSERT_EQ(at, (Position{coordinates.x[p], coordinates.y[p], coordinates.z[p]}))
                            << workers << " " << p;
                    }
                    ASSERT_EQ(order.size(), kept->atoms().size());
                    for (std::size_t p = 0; p < order.size(); ++p) {
                        ASSERT_LT(order[p], selection.size());
                        // listed_order holds positions in the selection, not atom indices: looking
                        // one up in the selection must give the atom at that place. As the
                        // selection runs backwards, mixing up the two would show.
                        ASSERT_EQ(selection[order[p]], kept->atoms()[p]) << workers << " " << p;
                    }
                    EXPECT_EQ(kept->held_bytes(), b->held_bytes() + 4 * order.size());
                    EXPECT_EQ(kept->reserved_bytes(), kept->held_bytes());
                }
            }
        }
    }
}

TEST(CellListSearch, CutoffUpToTheBuiltOne) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}};
    const auto all = iota(2);
    const CellList list = build(positions, all, nullptr, 1.0f);
    // Only cells near the query are searched, and they are sized for the built cutoff, so a larger
    // one could miss pairs and is refused. A cutoff equal to the built one is allowed and includes
    // the pair at distance exactly 1.
    EXPECT_EQ(list.pairs(all, 1.5f).error(), SpatialError::invalid_cutoff());
    EXPECT_EQ(cell::unique::pairs_same_selection_with_order(list, all, true, 1.01f).error(),
              SpatialError::invalid_cutoff());
    EXPECT_EQ(list.pairs(all, 1.0f)->size(), 1u);
    EXPECT_TRUE(list.pairs(all, 0.5f)->empty());
    const std::vector<std::uint32_t> bad{0, 7};
    EXPECT_EQ(list.pairs(bad, 1.0f).error(), SpatialError::atom_out_of_bounds(7));
}

TEST(CellListSearch, DiagonalNeighboursAndCellsTwoApart) {
    // Cells of edge 1 from the origin 0: atom 1 is in the diagonal neighbour
    // cell, atom 2 two cells away.
    const std::vector<Position> positions{{0.9f, 0.9f, 0.9f}, {1.1f, 1.1f, 1.1f}, {2.1f, 0.9f, 0.9f}, {0, 0, 0}};
    const auto all = iota(4);
    const CellList list = build(positions, all, nullptr, 1.0f);
    const auto pairs = cell::unique::pairs_same_selection_with_order(list, all, true, 1.0f);
    EXPECT_EQ(*pairs, reference_pairs(positions, all, all, nullptr, 1.0f));
    EXPECT_TRUE(std::any_of(pairs->begin(), pairs->end(), [](const NeighborPair& p) { return p.i == 0 && p.j == 1; }));
}

TEST(CellListSearch, SmallPeriodicGridsSearchEachCellOnce) {
    for (float cutoff : {4.0f, 6.0f}) {  // dims (2, 2, 2) and (1, 1, 1)
        const PeriodicBox box = cubic_box(10);
        // With two cells on an axis, the steps -1 and +1 wrap to the same neighbour; with one
        // cell, all steps wrap back to the cell itself. Visiting a cell once per step would report
        // its pairs repeatedly.
        const std::vector<Position> positions{{0.5f, 5, 5}, {9.5f, 5, 5}, {5, 0.2f, 9.9f}, {5, 9.8f, 0.1f}, {5, 5, 5}};
        const auto all = iota(5);
        const CellList list = build(positions, all, &box, cutoff);
        const auto unique = cell::unique::pairs_same_selection_with_order(list, all, false, cutoff);
        ASSERT_TRUE(unique);
        const auto expected = reference_pairs(positions, all, all, &box, cutoff);
        EXPECT_EQ(unique->size(), expected.size());  // no pair twice even unsorted
        auto sorted = *unique;
        // Sorting also drops repeats and would hide a pair found twice, which is why the size is
        // compared before this.
        brute::canonicalise(sorted);
        EXPECT_EQ(sorted, expected);
        EXPECT_EQ(*list.pairs(all, cutoff), expected);
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const NeighborPair& p) {
            return p.i == 0 && p.j == 1 && p.distance_squared == 1.0f;
        }));
    }
}

TEST(CellListSearch, AnAtomListedTwiceIsNeverPairedWithItself) {
    const std::vector<Position> positions{{0, 0, 0}, {0.5f, 0, 0}, {9, 9, 9}};
    // Atom 1 sits in its cell twice at distance 0 from itself, and atom 0 meets it twice. Neither
    // may show in the result: no pair (1, 1), and (0, 1) once.
    const std::vector<std::uint32_t> twice{0, 1, 1, 2};
    const PeriodicBox cube = cubic_box(20);
    for (const PeriodicBox* box : {static_cast<const PeriodicBox*>(nullptr), &cube}) {
        const CellList list = build(positions, twice, box, 1.0f);
        const auto unique = cell::unique::pairs_same_selection_with_order(list, twice, true, 1.0f);
        ASSERT_EQ(unique->size(), 1u);
        EXPECT_EQ((*unique)[0].i, 0u);
        EXPECT_EQ((*unique)[0].j, 1u);
        EXPECT_EQ(list.pairs(twice, 1.0f)->size(), 1u);
    }
}

TEST(CellListSearch, MatchesTheReferenceOnEveryGrid) {
    for (const Scene& layout : testing::scenes()) {
        const PeriodicBox* box = layout.box_or_null();
        const auto all = iota(static_cast<std::uint32_t>(layout.positions.size()));
        const CellList list = build(layout.positions, all, box, layout.cutoff);
        const auto expected = reference_pairs(layout.positions, all, all, box, layout.cutoff);
        // Guards against a scene with hardly any pairs, where the comparisons below would pass
        // without proving much.
        ASSERT_GT(expected.size(), 100u) << layout.name;

        auto ordered = cell::unique::pairs_same_selection_with_order(list, all, true, layout.cutoff);
        EXPECT_EQ(*ordered, expected) << layout.name;
        auto unordered = cell::unique::pairs_same_selection_with_order(list, all, false, layout.cutoff);
        EXPECT_EQ(unordered->size(), expected.size()) << layout.name;
        auto resorted = *unordered;
        brute::canonicalise(resorted);
        EXPECT_EQ(resorted, expected) << layout.name;

        // A subset of queries, some outside the list, against the list.
        std::vector<std::uint32_t> queries;
        // Every seventh atom is a query while the list starts at atom 100, so queries 0, 7, ...,
        // 98 are not in the list themselves and still have to find their partners there.
        for (std::uint32_t k = 0; k < all.size(); k += 7) queries.push_back(k);
        const std::vector<std::uint32_t> targets(all.begin() + 100, all.end());
        const CellList partial = build(layout.positions, targets, box, layout.cutoff);
        EXPECT_EQ(*partial.pairs(queries, layout.cutoff),
                  reference_pairs(layout.positions, queries, targets, box, layout.cutoff))
            << layout.name;
        // A smaller search cutoff than the built one.
        EXPECT_EQ(*list.pairs(queries, layout.cutoff * 0.5f),
                  reference_pairs(layout.positions, queries, all, box, layout.cutoff * 0.5f))
            << layout.name;
    }
}

TEST(CellListSearch, ParallelBlocksGiveTheSequentialResult) {
    for (const Scene& layout : testing::scenes()) {
        if (layout.box) continue;
        const auto all = iota(static_cast<std::uint32_t>(layout.positions.size()));
        const CellList list = build(layout.positions, all, nullptr, layout.cutoff);
        const auto sequential = cell::unique::pairs_same_selection_with_order(list, all, false, layout.cutoff);
        const auto canonical = cell::unique::pairs_same_selection_with_order(list, all, true, layout.cutoff);
        for (std::size_t workers : {1, 2, 8}) {
            const auto ctx = context_with(workers);
            for (std::size_t block_cells : {1, 7, 64}) {
                auto merged =
                    cell::unique::pairs_same_selection_parallel(list, all, layout.cutoff, true, block_cells, 4096, ctx);
                // Neither the number of workers nor the number of cells per block may change the
                // result.
                ASSERT_TRUE(merged);
                EXPECT_EQ(*merged, *canonical) << layout.name << " " << workers;
                auto appended = cell::unique::pairs_same_selection_parallel(list, all, layout.cutoff, false,
                                                                            block_cells, 4096, ctx);
                // Even unsorted, the blocks are joined in a fixed order, so the list equals the
                // sequential one pair for pair, whichever worker finishes first.
                EXPECT_EQ(*appended, *sequential) << layout.name << " " << workers;
            }
            EXPECT_EQ(ctx.memory()->used(), 0u);
        }
        // Blocks are independent: concatenated, they hold every pair once.
        const cell::unique::CellBlockSearch search(list, layout.cutoff * layout.cutoff);
        std::vector<NeighborPair> joined;
        // Blocks of 5 occupied cells, the last possibly shorter: 12 cells would need blocks 0, 1
        // and 2.
        for (std::size_t b = 0; b * 5 < search.occupied_cells(); ++b) {
            auto part = search.block(b, 5, true);
            joined.insert(joined.end(), part->begin(), part->end());
        }
        // Nothing removes repeats between blocks here, so equal sizes mean that no pair was
        // reported by two of them.
        EXPECT_EQ(joined.size(), canonical->size());
        EXPECT_TRUE(search.block(1'000'000, 5, true)->empty());
    }
}

TEST(CellListSearch, ParallelWindowFailures) {
    const auto positions = testing::random_points(2000, 0, 20, 9);
    const auto all = iota(2000);
    const CellList list = build(positions, all, nullptr, 2.0f);
    auto cancelled = context_with(4);
    cancelled.cancellation().cancel();
    EXPECT_EQ(cell::unique::pairs_same_selection_parallel(list, all, 2.0f, true, 64, 4096, cancelled).error(),
              SpatialError::cancelled());
    const auto tight = context_with(4, 1000);
    auto refused = cell::unique::pairs_same_selection_parallel(list, all, 2.0f, true, 64, 4096, tight);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpatialError::Kind::MemoryBudgetExceeded);
    // The context is still the one too small for the search, so this error shows that the cutoff
    // is checked before memory is asked for.
    EXPECT_EQ(cell::unique::pairs_same_selection_parallel(list, all, 3.0f, true, 64, 4096, tight).error(),
              SpatialError::invalid_cutoff());
}

}  // namespace
}  // namespace korvalin::spatial

namespace korvalin::spatial {
namespace {

TEST(CellListSearch, AtomsInSpaceOrderAreSearchedByQuery) {
    auto positions = testing::chain(5000, 31);
    // One unusable atom in the middle of the chain: it must give no pairs and must not stop the
    // numbering from counting as following space.
    positions[40] = {kNaN, 0, 0};
    const auto all = iota(5000);
    const CellList list = build(positions, all, nullptr, 2.5f);
    // Makes sure the scene has the property under test; otherwise the comparisons below could pass
    // without exercising a numbering that follows space.
    ASSERT_TRUE(cell::detail::follows_space(list, all));
    const auto expected = reference_pairs(positions, all, all, nullptr, 2.5f);
    EXPECT_EQ(*cell::unique::pairs_same_selection_with_order(list, all, true, 2.5f), expected);
    EXPECT_EQ(*cell::unique::pairs_same_selection_with_order(list, all, true, 1.3f),
              reference_pairs(positions, all, all, nullptr, 1.3f));
    // A sub-selection, still in order.
    std::vector<std::uint32_t> some;
    for (std::uint32_t k = 0; k < 5000; ++k) {
        // Leaves out atoms 3, 10, 17 and so on, so the selection still ascends but its positions
        // no longer equal the atom indices.
        if (k % 7 != 3) some.push_back(k);
    }
    const CellList partial = build(positions, some, nullptr, 2.5f);
    ASSERT_TRUE(cell::detail::follows_space(partial, some));
    EXPECT_EQ(*cell::unique::pairs_same_selection_with_order(partial, some, true, 2.5f),
              reference_pairs(positions, some, some, nullptr, 2.5f));
    const cell::detail::QueryOrderSearch search(list, all, 2.5f);
    // Counting over the full range of queries has to agree with the number of pairs a search
    // returns.
    EXPECT_EQ(search.count(0, 5000), expected.size());
    for (std::size_t workers : {1, 8}) {
        EXPECT_EQ(*cell::unique::pairs_same_selection_parallel(list, all, 2.5f, true, 3, 4096, context_with(workers)),
                  expected);
    }
    // Random numbering does not follow space; a selection out of order never does.
    const auto scattered = testing::random_points(5000, 0, 40, 32);
    EXPECT_FALSE(cell::detail::follows_space(build(scattered, all, nullptr, 2.5f), all));
    // The same chain, and so the same closeness between consecutive atoms, but with descending
    // indices: the order of the selection alone rules it out.
    const std::vector<std::uint32_t> reversed(all.rbegin(), all.rend());
    EXPECT_FALSE(cell::detail::follows_space(build(positions, reversed, nullptr, 2.5f), reversed));
}

TEST(CellListSearch, ScatteredNumberingOfAModestSystemIsSearchedByQuery) {
    // Partners spread over every word and summary word of the row bits, an
    // unusable atom among them, the cutoff below the list's.
    auto positions = testing::random_points(9000, 0, 40, 33);
    positions[4100] = {0, kNaN, 0};
    const auto all = iota(9000);
    const CellList list = build(positions, all, nullptr, 2.5f);
    // The two assertions pin down the case: the numbering does not follow space, yet the list is
    // small enough for searching in index order to pay.
    ASSERT_FALSE(cell::detail::follows_space(list, all));
    ASSERT_TRUE(cell::detail::index_order_pays(list, all));
    for (float cutoff : {2.5f, 1.1f, 0.0f}) {
        const auto expected = reference_pairs(positions, all, all, nullptr, cutoff);
        EXPECT_EQ(*cell::unique::pairs_same_selection_with_order(list, all, true, cutoff), expected) << cutoff;
    }
    const auto expected = reference_pairs(positions, all, all, nullptr, 2.5f);
    for (std::size_t workers : {1, 8}) {
        // The parallel search must give the same sorted pairs for this scattered numbering too,
        // with small blocks and with more workers than one.
        EXPECT_EQ(*cell::unique::pairs_same_selection_parallel(list, all, 2.5f, true, 5, 4096, context_with(workers)),
                  expected);
    }
    // Beyond 2^18 positions only a numbering that follows space goes by query.
    const auto many = testing::random_points((std::size_t{1} << 18) + 1, 0, 140, 34);
    const auto every = iota(static_cast<std::uint32_t>(many.size()));
    // 2^18 + 1 is 262,145 atoms, one past the limit, so the answer turns to false although the
    // points are scattered just as those above.
    EXPECT_FALSE(cell::detail::index_order_pays(build(many, every, nullptr, 2.5f), every));
}

}  // namespace
}  // namespace korvalin::spatial
