/*
 * Exercises building a CellGrid from keyed entries, its choice between empty, dense and sparse
 * layouts, and the neighbour walk over its cells. The walk is checked against brute_force, which
 * compares keys directly and does not depend on a layout: expect_neighbours_match builds a grid,
 * asserts its layout, then compares both answers for the occupied cells. A NeighbourCursor is
 * handed from call to call, so the order of visiting cells is part of the check. The last test
 * covers turning coordinates into keys.
 */
#include "chem/grid/cell_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace korvalin::chem {
namespace {

using Entries = std::vector<GridEntry<std::uint32_t>>;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The payloads of every neighbour range of cell c, in range order.
std::vector<std::uint32_t> neighbour_payloads(const CellGrid<std::uint32_t>& grid, std::size_t c,
                                              NeighbourCursor& cursor) {
    std::vector<EntryRange> ranges;
    grid.neighbours(c, cursor, ranges);
    std::vector<std::uint32_t> out;
    for (EntryRange r : ranges) {
        // An empty range counts as a failure: the walk has to leave unoccupied neighbours out.
        EXPECT_FALSE(r.empty());
        for (std::uint32_t k = r.begin; k < r.end; ++k) out.push_back(grid.entries()[k]);
    }
    return out;
}

// What a neighbour walk must find: every entry whose key differs from `home`
// by at most one on each axis.
std::vector<std::uint32_t> brute_force(const Entries& entries, const CellKey& home) {
    std::vector<std::uint32_t> out;
    for (const auto& e : entries) {
        // The difference is taken in 64 bits because kMax - kMin is 4294967295, which overflows a
        // 32-bit subtraction.
        const auto near = [](std::int32_t a, std::int32_t b) { return std::llabs(std::int64_t{a} - b) <= 1; };
        if (near(e.key.x, home.x) && near(e.key.y, home.y) && near(e.key.z, home.z)) out.push_back(e.payload);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Payloads are the running index, so they stay unique where keys repeat: 400 entries with spread 4
// draw from 9 * 9 * 9 = 729 keys, and a lost or doubled entry still shows in the sorted lists.
Entries grid_cloud(std::uint32_t n, std::int32_t spread, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> coordinate(-spread, spread);
    Entries entries;
    for (std::uint32_t i = 0; i < n; ++i) {
        entries.push_back({{coordinate(random), coordinate(random), coordinate(random)}, i});
    }
    return entries;
}

// Every home cell, visited in layout order with one cursor and again in
// reverse with a fresh one, sees exactly the brute-force neighbours.
void expect_neighbours_match(const Entries& entries, GridLayout layout) {
    const CellGrid<std::uint32_t> grid = CellGrid<std::uint32_t>::build(entries);
    ASSERT_EQ(grid.layout(), layout);
    NeighbourCursor forward, backward;
    for (std::size_t c = 0; c < grid.cell_count(); ++c) {
        // A dense grid also counts the unoccupied cells of its box, and those are no home cells to
        // walk from.
        if (grid.cell(c).empty()) continue;
        std::vector<std::uint32_t> found = neighbour_payloads(grid, c, forward);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, brute_force(entries, grid.cell_key(c))) << "cell " << c;
    }
    // Compares before it decrements, so the body sees cell_count() - 1 down to 0; a condition c >=
    // 0 would hold for every unsigned value and never end the loop.
    for (std::size_t c = grid.cell_count(); c-- > 0;) {
        if (grid.cell(c).empty()) continue;
        std::vector<std::uint32_t> found = neighbour_payloads(grid, c, backward);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, brute_force(entries, grid.cell_key(c))) << "cell " << c;
    }
}

TEST(CellGrid, NoEntriesGiveAnEmptyGrid) {
    const CellGrid<std::uint32_t> grid = CellGrid<std::uint32_t>::build({});
    EXPECT_EQ(grid.layout(), GridLayout::Empty);
    EXPECT_EQ(grid.cell_count(), 0u);
    EXPECT_TRUE(grid.entries().empty());
}

TEST(CellGrid, OneEntryGivesADenseGridOfOneCell) {
    const CellGrid<std::uint32_t> grid = CellGrid<std::uint32_t>::build({{{-7, 3, kMax}, 42}});
    ASSERT_EQ(grid.layout(), GridLayout::Dense);
    ASSERT_EQ(grid.cell_count(), 1u);
    EXPECT_EQ(grid.cell(0), (EntryRange{0, 1}));
    EXPECT_EQ(grid.cell_key(0), (CellKey{-7, 3, kMax}));
    NeighbourCursor cursor;
    EXPECT_EQ(neighbour_payloads(grid, 0, cursor), std::vector<std::uint32_t>{42});
}

TEST(CellGrid, DenseExactlyWhenTheBoxFitsTheLayoutRule) {
    struct Case {
        std::uint64_t entries;
        CellKey hi;
        bool dense;
    };
    const CellKey origin{0, 0, 0};
    // These rows give a limit of 16 cells per entry plus 4096, with a ceiling of 4194304. For
    // 300000 entries the first part alone would allow 4804096, yet 2049 * 2048 = 4196352 must
    // already be sparse. The 1 << 40 row has 2^93 cells, which wraps to 0 in 64 bits and would
    // pass for a small box.
    for (const Case& c : {
             Case{1, {4111, 0, 0}, true},                                        // 4112 = 16 + 4096 cells
             Case{1, {4112, 0, 0}, false}, Case{2, {31, 0, 128}, true},          // 32 * 129 = 4128 = 32 + 4096
             Case{2, {31, 0, 129}, false}, Case{300000, {2047, 2047, 0}, true},  // 4194304 = 4190208 + 4096
             Case{300000, {2048, 2047, 0}, false},
             Case{1ull << 40, {kMax, kMax, kMax}, false},  // the cell count overflows
         }) {
        EXPECT_EQ(is_dense_layout(c.entries, origin, c.hi), c.dense)
            << c.entries << " entries up to " << c.hi.x << "," << c.hi.y << "," << c.hi.z;
    }
    EXPECT_FALSE(is_dense_layout(2, {kMin, kMin, kMin}, {kMax, kMax, kMax}));

    // Two entries allow 32 + 4096 = 4128 cells. x from 0 to 4128 makes 4129, one too many; the
    // sparse grid then counts its two occupied cells, where the dense one counts all 4112 of its
    // box.
    const CellGrid<std::uint32_t> dense = CellGrid<std::uint32_t>::build({{{0, 0, 0}, 0}, {{4111, 0, 0}, 1}});
    const CellGrid<std::uint32_t> sparse = CellGrid<std::uint32_t>::build({{{0, 0, 0}, 0}, {{4128, 0, 0}, 1}});
    EXPECT_EQ(dense.layout(), GridLayout::Dense);
    EXPECT_EQ(dense.cell_count(), 4112u);
    EXPECT_EQ(sparse.layout(), GridLayout::Sparse);
    EXPECT_EQ(sparse.cell_count(), 2u);
}

TEST(CellGrid, EntriesSharingAKeyFormOneCellInTheCallersOrder) {
    // The order 4, 2, 9, 1 is neither rising nor falling, so a grouping that is not stable shows
    // up. The key at 1 << 30 stretches the box past the dense limit and repeats the check for the
    // sparse layout.
    const Entries same{{{5, 5, 5}, 4}, {{1, 1, 1}, 8}, {{5, 5, 5}, 2}, {{5, 5, 5}, 9}, {{5, 5, 5}, 1}};
    Entries scattered = same;
    scattered.push_back({{1 << 30, 0, 0}, 3});
    for (const Entries& entries : {same, scattered}) {
        const CellGrid<std::uint32_t> grid = CellGrid<std::uint32_t>::build(entries);
        std::vector<std::uint32_t> cell;
        for (std::size_t c = 0; c < grid.cell_count(); ++c) {
            if (grid.cell_key(c) != CellKey{5, 5, 5}) continue;
            for (std::uint32_t k = grid.cell(c).begin; k < grid.cell(c).end; ++k) cell.push_back(grid.entries()[k]);
        }
        EXPECT_EQ(cell, (std::vector<std::uint32_t>{4, 2, 9, 1})) << "layout " << static_cast<int>(grid.layout());
    }
}

TEST(CellGrid, SparseAndDenseCloudsFindTheSameNeighboursAsBruteForce) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        expect_neighbours_match(grid_cloud(400, 4, seed), GridLayout::Dense);
        expect_neighbours_match(grid_cloud(400, 1000, seed), GridLayout::Sparse);
        // The tight cloud again with one far entry, which forces the sparse
        // layout without adding a neighbour to any other cell.
        Entries forced = grid_cloud(400, 4, seed);
        forced.push_back({{100000, 0, 0}, 9999});
        expect_neighbours_match(forced, GridLayout::Sparse);
    }
}

TEST(CellGrid, WidelySpreadClustersFindTheirNeighbours) {
    // Keys so wide apart that their codes take the whole 64 bits: clusters of
    // touching cells around random centres.
    std::mt19937 random(5);
    std::uniform_int_distribution<std::int32_t> wide(0, 1 << 30);
    Entries entries;
    for (std::uint32_t c = 0; c < 100; ++c) {
        const CellKey centre{wide(random), wide(random), 0};
        for (std::uint32_t k = 0; k < 4; ++k) {
            // k gives the offsets (0,0), (1,0), (0,1) and (1,1), and z is drawn from 0 to 2, so
            // two members of a cluster may lie two apart in z and not be neighbours; brute_force
            // settles which are.
            entries.push_back({{centre.x + static_cast<std::int32_t>(k % 2),
                                centre.y + static_cast<std::int32_t>(k / 2), static_cast<std::int32_t>(random() % 3)},
                               c * 4 + k});
        }
    }
    expect_neighbours_match(entries, GridLayout::Sparse);
}

TEST(CellGrid, SparseCellsAtTheEndsOfTheKeyRangeStillFindTheirNeighbours) {
    // Two touching pairs, one at each end of x. A step from kMax to x + 1 must not wrap round to
    // kMin, or the walk could leave its own end of the range.
    const Entries entries{{{kMax, 0, 0}, 1}, {{kMax - 1, 1, 0}, 2}, {{kMin, kMin, 0}, 3}, {{kMin + 1, kMin, 1}, 4}};
    const CellGrid<std::uint32_t> grid = CellGrid<std::uint32_t>::build(entries);
    ASSERT_EQ(grid.layout(), GridLayout::Sparse);
    NeighbourCursor cursor;
    for (std::size_t c = 0; c < grid.cell_count(); ++c) {
        // One axis within one step of an end makes a key extreme: kMax - 1 and kMin + 1 count,
        // while kMax - 2 and kMin + 2 below do not.
        EXPECT_TRUE(is_extreme_key(grid.cell_key(c)));
        std::vector<std::uint32_t> found = neighbour_payloads(grid, c, cursor);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());  // saturated keys may repeat a cell
        EXPECT_EQ(found, brute_force(entries, grid.cell_key(c))) << "cell " << c;
    }
    EXPECT_FALSE(is_extreme_key({kMax - 2, kMin + 2, 0}));
}

TEST(CellKey, FloorsEachCoordinateOverTheEdgeInSinglePrecision) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floor, not truncation: -0.5 / 4 = -0.125 goes to -1, where a cast would give 0.
    EXPECT_EQ(cell_key_divided(-0.5f, 0.0f, 3.99f, 4.0f), (CellKey{-1, 0, 0}));
    EXPECT_EQ(cell_key_divided(8.0f, -8.0f, 12.1f, 4.0f), (CellKey{2, -2, 3}));
    EXPECT_EQ(cell_key_scaled(1.5f, -1.5f, 4.0f, 0.5f), (CellKey{0, -1, 2}));
    EXPECT_EQ(cell_key_divided(-4.0f, -1e-30f, -0.0f, 4.0f), (CellKey{-1, -1, 0}));
    // The range applies to the quotient: 3e9 does not fit a 32-bit key, but 3e9 / 2 does.
    EXPECT_EQ(cell_key_divided(-1e9f, 3e9f, 1e9f, 2.0f), (CellKey{-500000000, 1500000000, 500000000}));
    EXPECT_EQ(cell_key_divided(-2147483648.0f, 0.0f, 0.0f, 1.0f), (CellKey{kMin, 0, 0}));
    // 2^31 is one past kMax. A float cannot hold kMax itself and rounds it up to 2^31, so a bound
    // of "at most float(kMax)" would let this value in.
    EXPECT_EQ(cell_key_divided(2147483648.0f, 0.0f, 0.0f, 1.0f), std::nullopt);
    EXPECT_EQ(cell_key_divided(0.0f, -1e10f, 0.0f, 1.0f), std::nullopt);
    EXPECT_EQ(cell_key_divided(nan, 0.0f, 0.0f, 4.0f), std::nullopt);
    EXPECT_EQ(cell_key_divided(0.0f, 0.0f, inf, 4.0f), std::nullopt);
}

}  // namespace
}  // namespace korvalin::chem
