/*
 * Checks which atoms StructureSpatial picks for geometric requests, how it refuses bad input and
 * how it keeps the indices it builds. structure_of makes a structure from bare positions,
 * context_for prepares it for one backend and policy, and atoms unpacks a selection into a plain
 * index list. The within, layer and face-crossing tests loop over kRoads and expect the same atoms
 * from each backend. Expected lists are ascending, and an atom at exactly the radius counts as
 * inside. Errors are compared by code and, in some cases, by a context entry that names the cause.
 */
#include <gtest/gtest.h>

#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "spatial/planning/matching.hpp"
#include "spatial/planning/structure_spatial.hpp"
#include "spatial_fixture.hpp"

namespace korvalin::spatial {
namespace {

using core::AtomSelection;
using core::contract::AnalysisPolicy;
using core::contract::PeriodicPolicy;
using testing::context_with;
using testing::kNaN;

using Indices = std::vector<std::uint32_t>;

// Atom k of the structure is positions[k], and the expected index lists count on this. The cell
// can be left out so that a test can see the periodic policies refuse a structure without one.
core::Structure structure_of(const std::vector<Position>& positions, std::optional<core::UnitCell> cell = {}) {
    core::StructureData data = core::StructureData::empty();
    auto block = core::CoordinateBlock::with_capacity(positions.size());
    for (const Position& p : positions) block.push(p);
    data.coordinates = core::CoordinateStore::shared(std::move(block));
    data.cell = cell;
    return core::Structure(std::move(data));
}

AnalysisPolicy periodic(PeriodicPolicy value) {
    AnalysisPolicy policy;
    policy.periodic = value;
    return policy;
}

// For constructions that must succeed, since the value is moved out right after the check. Cases
// that expect a refusal call new_with_options directly and look at its error.
StructureSpatial context_for(const core::Structure& structure, const core::ExecutionContext& ctx,
                             SpatialBackend backend = SpatialBackend::Auto, const AnalysisPolicy& policy = {}) {
    auto made = StructureSpatial::new_with_options(structure, policy, {.backend = backend}, ctx);
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return std::move(*made);
}

// A failed selection is recorded as a test failure and turned into an empty list, so the caller
// can go on to its comparison. Where an empty result is expected, a failure still shows, because
// the check here has already fired.
Indices atoms(const std::expected<AtomSelection, core::Diagnostic>& selection) {
    EXPECT_TRUE(selection) << (selection ? "" : selection.error().to_string());
    return selection ? selection->to_vector() : Indices{};
}

// A diagnostic with only a code: no message, no context.
void expect_bare(const core::Diagnostic& d, std::uint16_t code) {
    EXPECT_EQ(d.code, core::Code::error(code));
    EXPECT_FALSE(d.explicit_message);
    EXPECT_TRUE(d.context.empty());
}

// The roads an operator can take: the engine (brute force, neighbour list)
// and the cached index (cell list, kd-tree).
constexpr SpatialBackend kRoads[] = {SpatialBackend::BruteForce, SpatialBackend::NeighborList, SpatialBackend::CellList,
                                     SpatialBackend::KdTree};

// The policy decides first and the cell second: without a periodic policy a cell is ignored, and
// with one a missing cell or a cell with an edge of 0 is an error.
TEST(StructureSpatial, Construction) {
    const auto ctx = context_with(1);
    const auto with_cell = structure_of({{0, 0, 0}}, core::UnitCell{10, 10, 10, 90, 90, 90});
    const auto without = structure_of({{0, 0, 0}});
    // "none" never makes a box, even with a cell.
    EXPECT_EQ(context_for(with_cell, ctx).periodic_box(), nullptr);
    EXPECT_NE(context_for(with_cell, ctx, SpatialBackend::Auto, periodic(PeriodicPolicy::Pbc)).periodic_box(), nullptr);
    for (PeriodicPolicy policy : {PeriodicPolicy::Pbc, PeriodicPolicy::MinimumImage}) {
        auto refused = StructureSpatial::new_with_options(without, periodic(policy), {}, ctx);
        ASSERT_FALSE(refused);
        expect_bare(refused.error(), 5004);
    }
    const auto flat = structure_of({{0, 0, 0}}, core::UnitCell{10, 0, 10, 90, 90, 90});
    expect_bare(StructureSpatial::new_with_options(flat, periodic(PeriodicPolicy::Pbc), {}, ctx).error(), 5004);
    // An option error is not bare, as its context names the option. The policy is left at its
    // default here, so the missing cell cannot be what is refused.
    SpatialOptions bad;
    bad.kd_query_ratio = 0;
    auto invalid = StructureSpatial::new_with_options(without, {}, bad, ctx);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, core::Code::error(4002));
    EXPECT_EQ(invalid.error().context_value("spatial_option"), "kd_query_ratio");
    EXPECT_FALSE(invalid.error().explicit_message);
    // The placeholder cell is a cube of edge 1.
    const auto placeholder = structure_of({{0, 0, 0}}, core::UnitCell{});
    EXPECT_NE(context_for(placeholder, ctx, SpatialBackend::Auto, periodic(PeriodicPolicy::Pbc)).periodic_box(),
              nullptr);
}

TEST(StructureSpatial, IndexCache) {
    const auto positions = testing::random_points(300, 0, 20, 5);
    const auto structure = structure_of(positions);
    const auto ctx = context_with(1);
    const auto candidates = AtomSelection::range(0, 150);
    const auto reference = AtomSelection::range(150, 300);
    // A kd-tree serves every radius; a cell list only its own.
    const auto kd = context_for(structure, ctx, SpatialBackend::KdTree);
    // Both queries share one reference, so the tree built for radius 4 is found again for radius 6
    // and the count stays at 1. The cell list below needs an entry for 4 and one for 6; its third
    // call repeats 6 and adds nothing.
    EXPECT_TRUE(kd.within(candidates, reference, 4.0f));
    EXPECT_TRUE(kd.within(candidates, reference, 6.0f));
    EXPECT_EQ(kd.cached_entries(), 1u);
    const auto cells = context_for(structure, ctx, SpatialBackend::CellList);
    EXPECT_TRUE(cells.within(candidates, reference, 4.0f));
    EXPECT_TRUE(cells.within(candidates, reference, 6.0f));
    EXPECT_TRUE(cells.within(candidates, reference, 6.0f));
    EXPECT_EQ(cells.cached_entries(), 2u);

    // At most 64 entries; a further key is built for each use.
    const auto cache = context_for(structure, ctx);
    std::vector<std::shared_ptr<const CachedIndex>> kept;
    // Each k gives a different key, so the loop fills the cache exactly. Keeping the pointers lets
    // a later check show that key 5 returns the very same index.
    for (std::uint32_t k = 0; k < 64; ++k) kept.push_back(*cache.cached_index({2, 0, {k}}, 2, 1.0f));
    EXPECT_EQ(cache.cached_entries(), 64u);
    EXPECT_EQ(*cache.cached_index({2, 0, {5}}, 2, 1.0f), kept[5]);
    // Both results stay alive together, so unequal pointers mean two separate builds and not one
    // address used twice.
    const auto first = *cache.cached_index({2, 0, {64}}, 2, 1.0f);
    const auto second = *cache.cached_index({2, 0, {64}}, 2, 1.0f);
    EXPECT_NE(first, second);
    EXPECT_EQ(cache.cached_entries(), 64u);
    // A failed build caches nothing and fails again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Atom 400 lies past the 300 positions, which makes the build fail.
        auto failed = cache.cached_index({1, 0, {400}}, 1, 1.0f);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, core::Code::error(6009));
    }
}

// A small reference far inside a large candidate set: the cell list is built
// over the reference alone, and candidates beyond its grid, near or far,
// must be judged as on every other road.
TEST(StructureSpatial, WithinFromASmallReferenceReachesBeyondItsGrid) {
    std::vector<Position> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};  // reference
    positions.push_back({5.9f, 0, 0});                                    // 4.9 beyond the grid
    positions.push_back({1, -4.99f, 0});
    positions.push_back({1, 1, 5.0f});  // exactly 5 from atom 2
    positions.push_back({6.2f, 0, 0});  // just out of reach
    positions.push_back({100, 100, 100});
    positions.push_back({-100, 0, 0});
    const auto structure = structure_of(positions);
    const auto ctx = context_with(1);
    const auto candidates = AtomSelection::range(0, static_cast<std::uint32_t>(positions.size()));
    const auto reference = AtomSelection::range(0, 3);
    for (SpatialBackend road : kRoads) {
        const auto spatial = context_for(structure, ctx, road);
        // Atoms 0 to 2 are reference and candidate at once and are kept. Atom 3 is 5.9 - 1 = 4.9
        // from atom 1 and atom 4 is 4.99 from it, while atom 6 is 6.2 - 1 = 5.2 away and stays
        // out.
        EXPECT_EQ(atoms(spatial.within(candidates, reference, 5.0f)), (Indices{0, 1, 2, 3, 4, 5}))
            << backend_name(road);
    }
}

// The ranges overlap on atoms 200 to 299, so 100 candidates are reference atoms themselves. Within
// keeps them, around and beyond leave them out, and the counts below rest on that.
TEST(StructureSpatial, WithinAroundBeyondOnEveryRoad) {
    auto positions = testing::random_points(400, 0, 12, 9);
    positions[3] = {kNaN, 0, 0};
    positions[20] = positions[250];  // a candidate on a reference atom
    positions[30] = {1, 1, 1};
    positions[260] = {4, 5, 1};  // exactly 5 from atom 30
    const auto structure = structure_of(positions);
    const auto ctx = context_with(2);
    const auto candidates = AtomSelection::range(0, 300);
    const auto reference = AtomSelection::range(200, 400);
    // The definition, pair by pair.
    auto expected_within = [&](float r) {
        Indices out;
        for (std::uint32_t c = 0; c < 300; ++c) {
            // A reference atom is within at every radius, with no distance test. Another candidate
            // needs one reference atom at d^2 <= r^2, which atom 3 with its NaN cannot have.
            bool in = c >= 200;
            for (std::uint32_t t = 200; t < 400 && !in; ++t) {
                in = is_finite(positions[c]) && is_finite(positions[t]) &&
                     euclidean_distance_squared(positions[c], positions[t]) <= r * r;
            }
            if (in) out.push_back(c);
        }
        return out;
    };
    for (SpatialBackend road : kRoads) {
        const auto spatial = context_for(structure, ctx, road);
        const std::string label(backend_name(road));
        for (float r : {0.0f, 1.5f, 5.0f}) {
            const Indices within = atoms(spatial.within(candidates, reference, r));
            EXPECT_EQ(within, expected_within(r)) << label << " " << r;
            const Indices around = atoms(spatial.resolve({GeometricRequest::Within{false, r, candidates, reference}}));
            const Indices beyond = atoms(spatial.resolve({GeometricRequest::Beyond{r, candidates, reference}}));
            for (std::uint32_t c : around) EXPECT_LT(c, 200u) << label;
            for (std::uint32_t c : beyond) {
                EXPECT_LT(c, 200u) << label;
                EXPECT_FALSE(std::binary_search(within.begin(), within.end(), c)) << label;
            }
            // The 200 candidates outside the reference must all be accounted for by the two
            // results. That includes the NaN atom 3, although no distance can be measured for it.
            EXPECT_EQ(around.size() + beyond.size() + 100, 300u) << label;
            // The iso-distance layer from 0 is within.
            EXPECT_EQ(atoms(spatial.iso_layer(0.0f, r, candidates, reference)), within) << label;
        }
        // Radius 0: the reference atoms and the candidate lying on one.
        const Indices zero = atoms(spatial.within(candidates, reference, 0.0f));
        // The list is ascending, so candidate 20, which was put on atom 250, comes ahead of 200 to
        // 299. A front of 20 also shows that no lower candidate slipped in.
        EXPECT_EQ(zero.front(), 20u) << label;
        // d^2 = r^2 is within.
        const Indices edge = atoms(spatial.within(AtomSelection::range(30, 31), AtomSelection::range(260, 261), 5.0f));
        EXPECT_EQ(edge, Indices{30}) << label;
        // The sign has to be checked before squaring, because r * r would make -1 select like 1.
        EXPECT_EQ(spatial.within(candidates, reference, -1.0f).error().code, core::Code::error(4002)) << label;
        EXPECT_EQ(spatial.within(candidates, reference, kNaN).error().code, core::Code::error(4002)) << label;
    }
    // An empty reference: nothing within or around, every candidate beyond.
    const auto spatial = context_for(structure, ctx);
    const AtomSelection none;
    EXPECT_TRUE(atoms(spatial.within(candidates, none, 3.0f)).empty());
    EXPECT_EQ(atoms(spatial.resolve({GeometricRequest::Beyond{3.0f, candidates, none}})).size(), 300u);
}

// Both ends belong to a layer: atom 1 at distance 1 is in the layer from 1 to 3 and in the one
// from 0 to 1. Atom 4 lies on the reference atom without being one and counts with distance 0.
TEST(StructureSpatial, IsoLayer) {
    const std::vector<Position> positions{{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, {6, 0, 0}, {0, 0, 0}};
    const auto structure = structure_of(positions);
    const auto ctx = context_with(1);
    const auto candidates = AtomSelection::all(5);
    const auto reference = AtomSelection::range(0, 1);
    for (SpatialBackend road : kRoads) {
        const auto spatial = context_for(structure, ctx, road);
        // Nearest reference distances: 0 (itself), 1, 2.5, 6, 0.
        EXPECT_EQ(atoms(spatial.iso_layer(1.0f, 3.0f, candidates, reference)), (Indices{1, 2})) << backend_name(road);
        EXPECT_EQ(atoms(spatial.iso_layer(0.0f, 1.0f, candidates, reference)), (Indices{0, 1, 4}))
            << backend_name(road);
        auto reversed = spatial.iso_layer(3.0f, 1.0f, candidates, reference);
        ASSERT_FALSE(reversed);
        EXPECT_EQ(reversed.error().code, core::Code::error(4002));
        EXPECT_EQ(reversed.error().context_value("geometry"), "invalid radius interval");
    }
}

// Unlike within, these operators measure from a single centre. From the origin atoms 1 and 5 are 2
// away and atoms 2 and 3 are 5 away; atom 4 has a NaN and appears in none of the results.
TEST(StructureSpatial, RadialOperators) {
    const std::vector<Position> positions{{0, 0, 0}, {2, 0, 0}, {0, 0, 5}, {3, 4, 0}, {kNaN, 0, 0}, {0, 0, -2}};
    const auto structure = structure_of(positions);
    const auto ctx = context_with(1);
    const auto spatial = context_for(structure, ctx);
    const auto all = AtomSelection::all(6);
    const auto origin = AtomSelection::range(0, 1);
    using R = GeometricRequest;
    EXPECT_EQ(atoms(spatial.resolve({R::SphZone{2.0f, all, origin}})), (Indices{0, 1, 5}));
    EXPECT_EQ(atoms(spatial.resolve({R::SphLayer{2.0f, 5.0f, all, origin}})), (Indices{1, 2, 3, 5}));
    // The cylinder measures from the z axis, inside the band of z offsets.
    EXPECT_EQ(atoms(spatial.resolve({R::CyZone{2.0f, 5.0f, -1.0f, all, origin}})), (Indices{0, 1, 2}));
    // In the zone above, atom 5 drops out because its z of -2 is under the lower bound of -1. In
    // this layer atoms 0, 2 and 5 lie on the axis, inside the inner radius of 1, and atom 3 is at
    // exactly 5.
    EXPECT_EQ(atoms(spatial.resolve({R::CyLayer{1.0f, 5.0f, 5.0f, -5.0f, all, origin}})), (Indices{1, 3}));
    // An upper bound below the lower selects nothing.
    EXPECT_TRUE(atoms(spatial.resolve({R::CyZone{10.0f, -1.0f, 1.0f, all, origin}})).empty());
    // "point" measures from its own centre; zero radius: atoms on it.
    EXPECT_EQ(atoms(spatial.resolve({R::Point{3, 4, 0, 0.0f, all}})), (Indices{3}));
    EXPECT_EQ(atoms(spatial.resolve({R::Point{0, 0, 0, 0.0f, all}})), (Indices{0}));
    // The centre is the mean of the finite reference atoms.
    EXPECT_EQ(atoms(spatial.resolve({R::SphZone{0.0f, all, AtomSelection::range(0, 2)}})), Indices{});
    // Atoms 0 and 1 average to (1, 0, 0), where no atom sits, hence nothing at radius 0. Each is
    // exactly 1 from that centre, hence both at radius 1.
    EXPECT_EQ(atoms(spatial.resolve({R::SphZone{1.0f, all, AtomSelection::range(0, 2)}})), (Indices{0, 1}));

    // An empty reference fails before the interval is looked at.
    const AtomSelection none;
    expect_bare(spatial.resolve({R::SphLayer{5.0f, 1.0f, all, none}}).error(), 5003);
    // Atom 4 is the NaN atom, so this reference has no finite position to average and fails like
    // an empty one.
    expect_bare(spatial.resolve({R::SphZone{1.0f, all, AtomSelection::range(4, 5)}}).error(), 5003);
    auto reversed = spatial.resolve({R::SphLayer{5.0f, 1.0f, all, origin}});
    EXPECT_EQ(reversed.error().context_value("geometry"), "invalid radius interval");
    EXPECT_EQ(spatial.resolve({R::Point{0, 0, 0, -1.0f, all}}).error().code, core::Code::error(4002));
    // Atoms without a position.
    auto past = spatial.resolve({R::Point{0, 0, 0, 1.0f, AtomSelection::range(0, 7)}});
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), matching::atom_out_of_bounds(6));
    EXPECT_EQ(past.error().context_value("atom"), "6");
    // The reference is checked like the candidates. It runs up to atom 8, but the first one past
    // the six positions is reported.
    EXPECT_EQ(spatial.resolve({R::SphZone{1.0f, all, AtomSelection::range(0, 9)}}).error(),
              matching::atom_out_of_bounds(6));
}

// Atoms 0 and 1 are 9.2 apart inside the box but 10 - 9.2 = 0.8 through the face, so under 1. Atom
// 2 is 4.5 from atom 0 at its nearest.
TEST(StructureSpatial, PeriodicDistances) {
    // Across a face of a box of edge 10.
    const std::vector<Position> positions{{0.5f, 5, 5}, {9.7f, 5, 5}, {5, 5, 5}};
    const auto structure = structure_of(positions, core::UnitCell{10, 10, 10, 90, 90, 90});
    const auto ctx = context_with(1);
    for (SpatialBackend road : kRoads) {
        const auto spatial = context_for(structure, ctx, road, periodic(PeriodicPolicy::Pbc));
        EXPECT_EQ(atoms(spatial.within(AtomSelection::range(1, 3), AtomSelection::range(0, 1), 1.0f)), (Indices{1}))
            << backend_name(road);
    }
    const auto spatial = context_for(structure, ctx, SpatialBackend::Auto, periodic(PeriodicPolicy::Pbc));
    // A free point is measured through the faces too: atom 0 is 0.3 away and atom 1 is 0.2 + 0.3 =
    // 0.5 away, both inside 0.6.
    EXPECT_EQ(atoms(spatial.resolve({GeometricRequest::Point{0.2f, 5, 5, 0.6f, AtomSelection::all(3)}})),
              (Indices{0, 1}));
}

}  // namespace
}  // namespace korvalin::spatial
