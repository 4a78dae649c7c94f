/*
 * Builds small structures with chosen distances and checks which atom pairs the clash search
 * reports. Atoms go through the fixture's builder into a structure, `run` searches it with given
 * options and worker count, and `overlap_pairs` reduces the resulting table to index pairs where
 * the overlap itself does not matter. Most tests take their options from a `ClashStore`, under
 * whose radii two carbons touch at 3.0, so an overlap is 3.0 minus the distance. The cases cover
 * the tolerance, exclusions through bonds and alternate locations, and equal results from every
 * search backend.
 */
#include "validate/geometry/steric_overlap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "validate_fixture.hpp"

namespace korvalin::validate {
namespace {

using spatial::SpatialBackend;
using testing::context_with;
using testing::Molecule;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Each atom in a residue of its own: (element, position, alternate location).
struct Placed {
    std::string_view element;
    core::Vec3f at;
    std::string_view alt = {};
};

// A residue per atom keeps bond perception within a residue from excluding any pair, so distance,
// location and explicit bonds decide alone.
core::StructureData apart(const std::vector<Placed>& atoms) {
    Molecule m;
    m.chain();
    for (const Placed& a : atoms) m.residue("LIG").atom(a.element, a.element, a.at, a.alt);
    return analysis::testing::finish_data(m);
}

ClashTable run(const core::Structure& s, const ClashOptions& options, std::size_t workers = 1) {
    auto table = clashes_with(s, options, context_with(workers));
    EXPECT_TRUE(table) << table.error().message();
    // A failed search yields an empty table, so the calling test can go on after the recorded
    // failure.
    return table ? std::move(*table) : ClashTable{};
}

// Keeps the row order of the table, so comparing the result also checks the order of the pairs.
Pairs overlap_pairs(const ClashTable& t) {
    Pairs out;
    for (std::size_t k = 0; k < t.size(); ++k) out.emplace_back(t.first[k], t.second[k]);
    return out;
}

TEST(Clashes, OverlapMustExceedTheTolerance) {
    const testing::ClashStore store;
    const core::Structure at_2_5(apart({{"C", {0, 0, 0}}, {"C", {2.5f, 0, 0}}}));
    const ClashTable reported = run(at_2_5, store.options(0.4f));
    ASSERT_EQ(reported.size(), 1u);
    // 3.0 - 2.5 = 0.5, above the tolerance of 0.4. These values are exact in binary, which lets
    // the next check hit equality at 0.5.
    EXPECT_EQ(reported.row(0), (Clash{0, 1, 0.5f}));
    EXPECT_EQ(run(at_2_5, store.options(0.5f)).size(), 0u) << "an overlap equal to the tolerance is no clash";

    const ClashTable nominal =
        run(core::Structure(apart({{"C", {0, 0, 0}}, {"C", {2.6f, 0, 0}}})), store.options(0.4f));
    ASSERT_EQ(nominal.size(), 1u);
    // Nominally 3.0 - 2.6 equals the tolerance, but 2.6f is slightly below 2.6. The overlap of
    // 0.400000095 is then larger than 0.4f, about 0.400000006, and the pair is reported: no margin
    // is added for rounding.
    EXPECT_EQ(double{nominal.overlap[0]}, 0.40000009536743164);
}

TEST(Clashes, NothingToSearchGivesAnEmptyTable) {
    const testing::ClashStore store;
    const core::Structure unknown(apart({{"", {0, 0, 0}}, {"Xe", {0.5f, 0, 0}}}));
    EXPECT_EQ(run(unknown, store.options(0.4f, true)).size(), 0u) << "no atom has a radius";
    const core::Structure close(apart({{"C", {0, 0, 0}}, {"C", {0.5f, 0, 0}}}));
    // The search cutoff is the largest possible contact distance minus the tolerance, here 3.0 -
    // 3.0 = 0. That leaves nothing to search and is not an error.
    EXPECT_EQ(run(close, store.options(3.0f, true)).size(), 0u) << "tolerance of twice the largest radius";
    const core::Structure closer(apart({{"C", {0, 0, 0}}, {"C", {0.05f, 0, 0}}}));
    // The cutoff is 3.0 - 2.9 = 0.1, and the distance of 0.05 gives an overlap of 2.95.
    EXPECT_EQ(run(closer, store.options(2.9f)).size(), 1u) << "within the cutoff of 0.1";

    // The tolerance enters the cutoff by subtraction, so NaN stays NaN and minus infinity becomes
    // plus infinity. Both therefore surface as a cutoff error.
    for (const float bad : {std::nanf(""), -std::numeric_limits<float>::infinity()}) {
        const auto failed = clashes_with(close, store.options(bad), context_with(1));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "cutoff must be finite and non-negative");
    }
}

TEST(Clashes, DefaultProfileResolvesWithoutAnIonicTable) {
    const chem::testing::TempDir dir;
    const auto store = chem::TableStore::with_data_dir(dir.str());
    const auto options =
        ClashOptions::resolve(chem::TableRequest<chem::VdwRadii>::profile(), SpatialBackend::Auto, *store, 0.4f);
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_TRUE(options->exclude_one_four && options->perceive_bonds);
    // The default profile gives carbon 1.7, not the 1.5 that the other tests count on through
    // `ClashStore`.
    EXPECT_EQ(options->radii.radius(core::Element(6)), 1.7f);
}

TEST(Clashes, BondsWithinOneResidueAreNoClash) {
    const testing::ClashStore store;
    Molecule m;
    // No bond table is set. At 1.5 apart the overlap is 1.5, so perceiving the bond is what keeps
    // the pair out.
    m.chain().residue("LIG").atom("C1", "C", core::Vec3f{0, 0, 0}).atom("C2", "C", core::Vec3f{1.5f, 0, 0});
    core::StructureData data = analysis::testing::finish_data(m);
    const core::Structure s(std::move(data));
    EXPECT_EQ(overlap_pairs(run(s, store.options(0.4f, true))), Pairs{});
    EXPECT_EQ(overlap_pairs(run(s, store.options(0.4f, false))), (Pairs{{0, 1}}));
}

TEST(Clashes, OneThreeNeverOneFourOnRequest) {
    const testing::ClashStore store;
    // 0-1-2-3 bonded around a square of side 1.5: 0-2 and 1-3 are 1-3 pairs,
    // 0-3 a 1-4 pair, all overlapping.
    core::StructureData data =
        apart({{"C", {0, 0, 0}}, {"C", {1.5f, 0, 0}}, {"C", {1.5f, 1.5f, 0}}, {"C", {0, 1.5f, 0}}});
    // Atoms 3 and 0 are left unbonded on purpose: a bond there would make them direct neighbours
    // and not the ends of a 1-4 path.
    testing::set_bonds(data, {{0, 1}, {1, 2}, {2, 3}});
    const core::Structure s(std::move(data));
    ClashOptions options = store.options(0.4f);
    EXPECT_EQ(overlap_pairs(run(s, options)), Pairs{});
    // Lifts the 1-4 exclusion alone. The diagonals, about 2.12 long with an overlap near 0.88,
    // must still stay out as 1-3 pairs.
    options.exclude_one_four = false;
    EXPECT_EQ(overlap_pairs(run(s, options)), (Pairs{{0, 3}}));
}

TEST(Clashes, PerceivedBondsBetweenResiduesOnlyForDisulfides) {
    const testing::ClashStore store;
    // A ligand carbon pressed 1.5 from a protein carbon, and two cysteine
    // sulfurs 1.9 apart (within the bonding reach of two sulfurs).
    Molecule m;
    m.chain().residue("ALA").atom("CB", "C", core::Vec3f{0, 0, 0});
    m.residue("LIG").atom("C1", "C", core::Vec3f{1.5f, 0, 0}).end_chain();
    // The sulfurs lie 20 away from the carbons, so the two contacts cannot interact.
    m.chain().residue("CYS").atom("SG", "S", core::Vec3f{0, 20, 0});
    m.residue("CYS").atom("SG", "S", core::Vec3f{1.9f, 20, 0});
    const core::Structure s = analysis::testing::finish(m);
    EXPECT_EQ(overlap_pairs(run(s, store.options(0.4f, true))), (Pairs{{0, 1}}));
    EXPECT_EQ(overlap_pairs(run(s, store.options(0.4f, false))), (Pairs{{0, 1}, {2, 3}}));
}

TEST(Clashes, ExclusiveAlternateLocationsNeverClash) {
    const testing::ClashStore store;
    // At a distance of 2 the overlap is 1.0, so the differing locations are the reason no clash is
    // reported. With one location blank the same contact counts.
    const core::Structure ab(apart({{"C", {0, 0, 0}, "A"}, {"C", {2, 0, 0}, "B"}}));
    EXPECT_EQ(run(ab, store.options(0.4f)).size(), 0u);
    const core::Structure a_blank(apart({{"C", {0, 0, 0}, "A"}, {"C", {2, 0, 0}}}));
    EXPECT_EQ(run(a_blank, store.options(0.4f)).size(), 1u);
}

TEST(Clashes, SameTableForEveryBackendAndWorkerCount) {
    const testing::ClashStore store;
    // 600 atoms in residues of six on a jittered grid 1.4 apart.
    Molecule m;
    m.chain();
    for (std::uint32_t k = 0; k < 600; ++k) {
        if (k % 6 == 0) m.residue("LIG");
        // The jitter is computed from k and not drawn at random, so every run searches the same
        // coordinates. The grid is 10 by 10 by 6.
        const float x = static_cast<float>(k % 10) * 1.4f + static_cast<float>((k * 7) % 5) * 0.1f;
        const float y = static_cast<float>((k / 10) % 10) * 1.4f;
        const float z = static_cast<float>(k / 100) * 1.4f + static_cast<float>((k * 3) % 7) * 0.05f;
        m.atom(testing::numbered('C', k % 6), k % 9 == 0 ? "N" : "C", core::Vec3f{x, y, z});
    }
    const core::Structure s = analysis::testing::finish(m);
    ClashOptions options = store.options(0.4f, true);
    const ClashTable reference = run(s, options);
    // Makes sure the comparisons below do not pass on an empty or nearly empty table.
    ASSERT_GT(reference.size(), 100u);
    for (std::size_t k = 1; k < reference.size(); ++k) {
        EXPECT_LT(reference.first[k], reference.second[k]);
        // Strictly rising pairs mean that rows are sorted by first and then second atom, and that
        // no pair occurs twice.
        EXPECT_LT(std::pair(reference.first[k - 1], reference.second[k - 1]),
                  std::pair(reference.first[k], reference.second[k]));
    }
    for (const SpatialBackend backend : {SpatialBackend::BruteForce, SpatialBackend::CellList, SpatialBackend::KdTree,
                                         SpatialBackend::NeighborList, SpatialBackend::Auto}) {
        options.spatial_backend = backend;
        for (const std::size_t workers : {1u, 4u}) {
            // The reference came from one worker with the store's own backend setting. Neither the
            // order in which a backend finds pairs nor the split among workers may show in the
            // result.
            EXPECT_EQ(run(s, options, workers), reference) << spatial::backend_name(backend) << " x" << workers;
        }
    }
}

}  // namespace
}  // namespace korvalin::validate
