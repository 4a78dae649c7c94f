// Site points, the cell grid and the distance link between two levels.

#include <cmath>
#include <limits>

#include "fx/motif_fixture.hpp"
#include "fx/stream/cells.hpp"
#include "fx/stream/grid.hpp"

namespace korvalin::fx {
namespace {

// The infinite range ends and positions below use this value, so the tests cover arithmetic in
// which inf - inf and 0 * inf give NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected values fit one rule: the reach is the larger of target + tolerance and the upper
// end of the range, a negative reach counts as 0, and the size is reach * (1 + 1e-6) + 1e-6. For
// 3.0 and 0.5 that is 3.5 + 0.0000035 + 0.000001 = 3.5000045.
TEST(CellGrid, CellSizeFollowsTheReach) {
    EXPECT_DOUBLE_EQ(cell_size_for({std::nullopt, 3.0, 0.5}), 3.5000045);
    EXPECT_DOUBLE_EQ(cell_size_for({std::pair{0.0, 10.0}, 3.0, 0.5}), 10.000011);
    EXPECT_DOUBLE_EQ(cell_size_for({std::pair{0.0, 1.0}, 3.0, 0.5}), 3.5000045);  // a smaller hi changes nothing
    // -2.0 + 1.0 lies below zero, so just the margin of 1e-6 remains and a division by the cell
    // size stays defined.
    EXPECT_DOUBLE_EQ(cell_size_for({std::nullopt, -2.0, 1.0}), 0.000001);
    EXPECT_EQ(cell_size_for({std::pair{0.0, kInf}, 3.0, 0.5}), kInf);
    // A NaN upper end is passed over, and target and tolerance alone decide.
    EXPECT_DOUBLE_EQ(cell_size_for({std::pair{0.0, std::nan("")}, 3.0, 0.5}), 3.5000045);
}

TEST(CellGrid, CellKeys) {
    // Keys round down, not towards zero: truncation would put -0.5 and 0.5 into the same cell 0.
    EXPECT_EQ(cell_key({-0.5f, 0.5f, 0.0f}, 1.0), (CellKey{-1, 0, 0}));
    // 1e30 / 1e-6 is 1e36, far beyond 64 bits, where a plain conversion to an integer is
    // undefined. The key clamps to the nearer limit instead, and NaN becomes 0.
    EXPECT_EQ(cell_key({1e30f, -1e30f, std::nanf("")}, 1e-6),
              (CellKey{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0}));
    EXPECT_EQ(cell_key({1e30f, -3.0f, 7.0f}, kInf), (CellKey{0, 0, 0}));
}

// Builds the points of one candidate. Atom numbers restart at 0 in each call, so they tell
// alternatives apart within a candidate but not between candidates.
std::vector<SitePoint> points(std::initializer_list<core::Vec3f> positions) {
    std::vector<SitePoint> out;
    std::uint32_t atom = 0;
    for (const core::Vec3f& p : positions) out.push_back({core::AtomIndex(atom++), p});
    return out;
}

TEST(CellGrid, DenseOrSparseIndex) {
    // The outer index is the candidate number. Two points span about 1001 cells per axis, roughly
    // 1e9 in all, so a dense table would be nearly all empty.
    const std::vector<std::vector<SitePoint>> far = {points({{0, 0, 0}}), points({{1000.5f, 1000.5f, 1000.5f}})};
    const Grid sparse = Grid::build(1.0, far);
    ASSERT_TRUE(std::holds_alternative<SparseCells>(sparse.cells));
    ASSERT_EQ(sparse.cell({1000, 1000, 1000}).size(), 1u);
    EXPECT_EQ(sparse.cell({1000, 1000, 1000})[0].candidate, 1u);
    EXPECT_TRUE(sparse.cell({1, 1, 1}).empty());

    std::vector<std::vector<SitePoint>> box;
    for (int i = 0; i < 100; ++i) {
        // The added 0.5 puts each point in the middle of its cell, away from rounding at the
        // borders. The keys fill a box of 10 x 10 x 7 cells, small enough for the dense form.
        box.push_back(points({{static_cast<float>(i % 10) + 0.5f, static_cast<float>((i / 10) % 10) + 0.5f,
                               static_cast<float>(i % 7) + 0.5f}}));
    }
    const Grid dense = Grid::build(1.0, box);
    ASSERT_TRUE(std::holds_alternative<DenseCells>(dense.cells));
    // One offset more than there are cells, so that the last cell has an end as well as a start.
    EXPECT_EQ(std::get<DenseCells>(dense.cells).offsets.size(), 10u * 10u * 7u + 1u);
    std::size_t total = 0;
    // The loops run past the box on both sides. A flat index computed without a bounds check would
    // return another cell's points there, which the key comparison would catch.
    for (std::int64_t x = -1; x <= 10; ++x) {
        for (std::int64_t y = -1; y <= 10; ++y) {
            for (std::int64_t z = -1; z <= 10; ++z) {
                for (const GridPoint& g : dense.cell({x, y, z})) {
                    EXPECT_EQ(cell_key(g.position, 1.0), (CellKey{x, y, z}));
                    ++total;
                }
            }
        }
    }
    EXPECT_EQ(total, 100u);
    const Grid empty = Grid::build(1.0, {});
    EXPECT_TRUE(empty.cell({0, 0, 0}).empty());
}

// The grid must be built with the cell size of the same admitted distance that the link carries,
// since the query relies on both.
Link link_of(AdmittedDistance admitted, std::vector<std::vector<SitePoint>> earlier,
             const std::vector<std::vector<SitePoint>>& later) {
    Link link;
    link.admitted = admitted;
    link.earlier_points = std::move(earlier);
    link.grid = Grid::build(cell_size_for(admitted), later);
    return link;
}

TEST(CellGrid, LinkQuery) {
    const AdmittedDistance three{std::nullopt, 3.0, 0.5};
    // Later candidate 0 has two admitted alternatives, 1 one at 2.4 (not
    // admitted), 2 one at 3.5 (the edge), 3 none positioned.
    const Link link = link_of(three, {points({{0, 0, 0}}), {}},
                              {points({{3, 0, 0}, {0, 3.2f, 0}}), points({{0, 0, 2.4f}}), points({{-3.5f, 0, 0}}), {}});
    EXPECT_EQ(link.admitted_for(0), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(link.admitted_for(1).empty());  // an earlier candidate without points
    EXPECT_TRUE(link.admitted_for(7).empty());

    // A range up to +inf puts every point in one cell and admits any finite distance.
    const Link unbounded = link_of({std::pair{0.0, kInf}, 3.0, 0.5}, {points({{0, 0, 0}})},
                                   {points({{1e6f, 0, 0}}), points({{-5, 0, 0}})});
    EXPECT_EQ(unbounded.admitted_for(0), (std::vector<std::uint32_t>{0, 1}));
}

TEST(CellGrid, NonFinitePositionsNeverPass) {
    testing::Molecule m;
    m.residue("AAA")
        .atom("X", "C", core::Vec3f{0, 0, 0})
        .atom("Y", "C", core::Vec3f{std::numeric_limits<float>::infinity(), 0, 0})
        .atom("Z", "C", std::nullopt);
    const core::Structure s = m.finish();
    const SiteAtoms sites = {
        {AtomSite{"a", "X"}, {core::AtomIndex(0), core::AtomIndex(1), core::AtomIndex(2), core::AtomIndex(9)}}};
    const std::vector<SitePoint> found = site_points(s, sites, AtomSite{"a", "X"});
    ASSERT_EQ(found.size(), 2u);  // the unpositioned atom and the one beyond the structure are left out
    EXPECT_EQ(found[0].position, (core::Vec3f{0, 0, 0}));
    EXPECT_TRUE(std::isinf(found[1].position[0]));
    EXPECT_TRUE(std::isnan(found[1].position[1]) && std::isnan(found[1].position[2]));
    EXPECT_TRUE(site_points(s, sites, AtomSite{"a", "W"}).empty());

    // The range admits every ordered distance, so only NaN can fail it. Earlier candidate 0 is the
    // non-finite point and matches nothing; candidate 1 is the origin and matches just the origin.
    const Link link = link_of({std::pair{-kInf, kInf}, 0.0, 0.0}, {{found[1]}, {found[0]}}, {{found[0]}, {found[1]}});
    EXPECT_TRUE(link.admitted_for(0).empty());
    EXPECT_EQ(link.admitted_for(1), (std::vector<std::uint32_t>{0}));
}

TEST(CellGrid, ExtremeKeysStayInRange) {
    // Points so far out that their keys saturate: the query neither wraps
    // around nor misses the partner in its own cell.
    const AdmittedDistance reach{std::nullopt, 0.0, 1.0};
    // The partner at the identical position has distance 0 and passes the reach of 1.0, while the
    // point at the origin does not.
    const Link link =
        link_of(reach, {points({{3e38f, 3e38f, -3e38f}})}, {points({{3e38f, 3e38f, -3e38f}}), points({{0, 0, 0}})});
    const CellKey k = cell_key({3e38f, 3e38f, -3e38f}, cell_size_for(reach));
    EXPECT_EQ(k[0], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(k[2], std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(link.admitted_for(0), (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace korvalin::fx
