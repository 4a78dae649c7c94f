/*
 * Checks bond inference from distances and covalent radii. Small molecules go through infer_bonds
 * with chosen options, and the atom pairs of the returned structure are compared with the expected
 * ones. The tests cover the distance limits, atoms without a radius, the chain restriction, bonds
 * already present and the refusals. At the end a random cloud is searched with several backends
 * and worker counts, and the result is held against a plain loop over all pairs.
 */
#include "engine/structure/bonds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "chem/structure_fixture.hpp"
#include "chem/table_fixture.hpp"
#include "chem/tables/table_memory.hpp"
#include "core/structure/coordinate_store.hpp"

namespace korvalin::engine::structure {
namespace {

using chem::testing::Molecule;
using core::Vec3f;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

const chem::CovalentRadii& covalent() {
    // Decoded once on first use. The static handle keeps the table alive, so the returned
    // reference stays valid for later tests.
    static const chem::SharedTable<chem::CovalentRadii> table =
        chem::from_memory<chem::CovalentRadii>(*chem::builtin_tables()->entry("pyykko-covalent", "covalent"))->table;
    return table->table;
}

core::ExecutionContext workers(std::size_t n) { return core::ExecutionContext::builder().workers(n).finish(); }

// With these defaults two carbons of radius 0.75 bond from 0.4 up to 1.15 * 1.5 = 1.725.
BondInferenceOptions options(float scale = 1.15f, float lower = 0.4f) {
    BondInferenceOptions o;
    o.scale = scale;
    o.lower_bound = lower;
    return o;
}

BondInferenceReport inferred(const core::Structure& s, const BondInferenceOptions& o = options(),
                             const chem::CovalentRadii& table = covalent(), std::size_t threads = 1) {
    auto report = infer_bonds(s, table, o, workers(threads));
    EXPECT_TRUE(report) << (report ? "" : report.error().primary().to_string());
    // After a failure the caller gets a default report, with the error already recorded.
    return report ? std::move(*report) : BondInferenceReport{};
}

// Keeps the stored order of rows and of the atoms within a row, so comparing the result also
// checks sorting and that the smaller atom comes first.
Pairs pairs_of(const core::Structure& s) {
    Pairs out;
    for (const core::BondRecord& b : s->bonds.rows()) out.emplace_back(b.atom_a.value(), b.atom_b.value());
    return out;
}

core::Structure two(std::string_view a, std::string_view b, float distance) {
    Molecule m;
    m.chain().residue("LIG").atom("A1", a, Vec3f{0, 0, 0}).atom("A2", b, Vec3f{distance, 0, 0});
    return m.finish();
}

// ASSERT macros return from the function they stand in, so a failure here ends this helper but not
// the calling test.
void expect_refused(const std::expected<BondInferenceReport, core::Findings>& result, std::uint16_t code) {
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().diagnostics.size(), 1u);
    EXPECT_EQ(result.error().primary().code, core::Code::error(code));
}

TEST(InferBonds, CarbonsWithinTheScaledRadiusSumBond) {
    const core::Structure input = two("C", "C", 1.54f);
    const BondInferenceReport report = inferred(input);
    ASSERT_EQ(report.structure->bonds.size(), 1u);
    const core::BondRecord bond = report.structure->bonds.row(0);
    EXPECT_EQ(bond, (core::BondRecord{core::AtomIndex(0), core::AtomIndex(1), core::OptionalSymbol{},
                                      core::BondOrder::Single, core::BondProvenance::InferredDistance}));
    EXPECT_TRUE(report.structure->bonds.available());
    EXPECT_TRUE(report.atoms_without_radius.empty());
    // The input is untouched and the new payload shares its other stores.
    EXPECT_TRUE(input->bonds.empty());
    // Equal pointers show that the coordinates are shared and not copied.
    EXPECT_EQ(report.structure.positions().data(), input.positions().data());

    // 0.3 lies under the lower bound of 0.4, and 1.8 lies over the cutoff of 1.725.
    EXPECT_TRUE(inferred(two("C", "C", 0.3f)).structure->bonds.empty());
    EXPECT_TRUE(inferred(two("C", "C", 1.8f)).structure->bonds.empty());
}

TEST(InferBonds, BothLimitsAreInclusive) {
    // Exactly representable squares: 0.5² at lower bound 0.5, and 1.5² at
    // scale 1 for two carbons of radius 0.75.
    EXPECT_EQ(pairs_of(inferred(two("C", "C", 0.5f), options(1.15f, 0.5f)).structure), (Pairs{{0, 1}}));
    EXPECT_EQ(pairs_of(inferred(two("C", "C", 1.5f), options(1.0f, 0.4f)).structure), (Pairs{{0, 1}}));

    // The rule itself at the limits in 32-bit floats, and one step beyond.
    const std::vector<float> radii{0.75f, 0.71f};
    // Neither atom has a chain, and with the chain restriction off that does not matter.
    const std::vector<std::optional<std::uint32_t>> chains(2);
    const BondedPairs none{core::BondTable{}};
    const BondInferenceOptions o = options(1.15f, 0.4f);
    const PairRule rule(radii, chains, none, o);
    // The grouping matters: float products round at each step, so multiplying in another order
    // could land one step away and upset the exact checks below. The value is about 1.3225 *
    // 2.1316 = 2.819, a squared distance, as accepts() takes.
    const float upper = (1.15f * 1.15f) * ((0.75f + 0.71f) * (0.75f + 0.71f));
    const float lower = 0.4f * 0.4f;
    EXPECT_TRUE(rule.accepts(0, 1, upper));
    EXPECT_FALSE(rule.accepts(0, 1, std::nextafter(upper, 10.0f)));
    EXPECT_TRUE(rule.accepts(0, 1, lower));
    EXPECT_FALSE(rule.accepts(0, 1, std::nextafter(lower, 0.0f)));
}

TEST(InferBonds, AtomsWithoutRadiusAreListedAndNeverBonded) {
    Molecule m;
    // X has a blank element and sits 0.8 from C1 and 0.7 from C2, both above the lower bound, so
    // distance alone would not rule it out.
    m.chain().residue("LIG").atom("C1", "C", Vec3f{0, 0, 0}).atom("X", "", Vec3f{0.8f, 0, 0});
    m.atom("C2", "C", Vec3f{1.5f, 0, 0}).atom("S", "S", Vec3f{0, 1.5f, 0});
    const core::Structure input = m.finish();
    const BondInferenceReport report = inferred(input);
    EXPECT_EQ(report.atoms_without_radius, (std::vector<std::uint32_t>{1}));
    // C2 and S are 1.5 from C1 but about 2.12 from each other, which is too far for a bond.
    EXPECT_EQ(pairs_of(report.structure), (Pairs{{0, 2}, {0, 3}}));

    // An element the table lacks has no radius either.
    const auto carbon_only = chem::CovalentRadii::decode(
        chem::testing::headers("c") + "C 0.75\n", chem::TableIdentity::supplied("f", "supplied", "x", "unspecified"));
    ASSERT_TRUE(carbon_only);
    const BondInferenceReport partial = inferred(input, options(), carbon_only->table);
    // The sulfur in row 3 now joins the list and loses its bond to atom 0. The list is in
    // ascending atom order.
    EXPECT_EQ(partial.atoms_without_radius, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(pairs_of(partial.structure), (Pairs{{0, 2}}));
}

TEST(InferBonds, SameChainOnly) {
    Molecule m;
    m.chain().residue("A").atom("C1", "C", Vec3f{0, 0, 0});
    m.chain().residue("B").atom("C2", "C", Vec3f{1.5f, 0, 0});
    // After end_chain() the residue belongs to no chain, which atom_chains reports as an empty
    // value.
    m.end_chain().residue("X").atom("C3", "C", Vec3f{10, 0, 0}).atom("C4", "C", Vec3f{11.5f, 0, 0});
    const core::Structure input = m.finish();
    EXPECT_EQ(atom_chains(input.data()),
              (std::vector<std::optional<std::uint32_t>>{0u, 1u, std::nullopt, std::nullopt}));
    BondInferenceOptions o = options();
    // By default a bond may cross chains, so atoms 0 and 1 are joined although their chains
    // differ.
    EXPECT_EQ(pairs_of(inferred(input, o).structure), (Pairs{{0, 1}, {2, 3}}));
    o.same_chain_only = true;
    // Two atoms without a chain count as the same chain, so 2-3 survives the restriction.
    EXPECT_EQ(pairs_of(inferred(input, o).structure), (Pairs{{2, 3}}));
}

TEST(InferBonds, InputBondsAreKeptAndNotRepeated) {
    Molecule m;
    m.chain().residue("LIG").atom("C1", "C", Vec3f{0, 0, 0}).atom("C2", "C", Vec3f{1.5f, 0, 0});
    m.atom("C3", "C", Vec3f{3.0f, 0, 0}).atom("O", "O", Vec3f{20, 0, 0});
    core::StructureData data = m.finish_data();
    // Stored larger atom first, with a kind and order of its own.
    core::BondTableBuilder builder;
    // These atoms are 20 apart, so inference could not find this bond; it is in the result only
    // because input bonds are kept.
    builder.records.push_back(core::BondRecord{core::AtomIndex(3), core::AtomIndex(0), core::OptionalSymbol{},
                                               core::BondOrder::Double, core::BondProvenance::File});
    // These atoms are 1.5 apart and would also be found by distance. The Triple order checked
    // below shows that the input record wins over an inferred single bond.
    builder.records.push_back(core::BondRecord{core::AtomIndex(2), core::AtomIndex(1), core::OptionalSymbol{},
                                               core::BondOrder::Triple, core::BondProvenance::File});
    data.bonds = std::move(builder).finish_with_availability(false);
    const core::Structure input(std::move(data));

    const BondInferenceReport once = inferred(input);
    // Input pairs come out with the smaller atom first and sorted among the new ones: 3-0 becomes
    // 0-3 and lands between 0-1 and 1-2.
    EXPECT_EQ(pairs_of(once.structure), (Pairs{{0, 1}, {0, 3}, {1, 2}}));
    EXPECT_EQ(once.structure->bonds.row(1).order, core::BondOrder::Double);
    EXPECT_EQ(once.structure->bonds.row(2).order, core::BondOrder::Triple);
    EXPECT_EQ(once.structure->bonds.row(0).provenance, core::BondProvenance::InferredDistance);
    // The input marked its bonds as not available; after inference they are.
    EXPECT_TRUE(once.structure->bonds.available());

    const BondInferenceReport twice = inferred(once.structure);
    // A second run adds and changes nothing, as each pair it finds is already there.
    EXPECT_EQ(twice.structure->bonds.rows(), once.structure->bonds.rows());
}

TEST(InferBonds, RefusedOptions) {
    const core::Structure input = two("C", "C", 1.5f);
    core::StructureData ragged_data = input.data();
    ragged_data.coordinates = core::CoordinateStore::ragged({input, input});
    const core::Structure ragged(std::move(ragged_data));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The scale must be finite and above zero, which excludes -0 as well. The lower bound must be
    // finite and not negative.
    const std::pair<float, float> bad[] = {{-1.0f, 0.4f}, {0.0f, 0.4f},   {-0.0f, 0.4f}, {nan, 0.4f},
                                           {inf, 0.4f},   {1.15f, -0.1f}, {1.15f, inf},  {1.15f, nan}};
    for (const auto& [scale, lower] : bad) {
        // The ragged structure would be refused by itself, so getting 4002 for it too shows that
        // the options are checked before the coordinates.
        for (const core::Structure* s : {&input, &ragged}) {
            const auto refused = infer_bonds(*s, covalent(), options(scale, lower), workers(1));
            expect_refused(refused, 4002);
            EXPECT_EQ(refused.error().primary().context_value("parameter"), "bond inference");
        }
    }
    const auto ensemble = infer_bonds(ragged, covalent(), options(), workers(1));
    expect_refused(ensemble, 6008);
    // The finding carries no text or context of its own.
    EXPECT_FALSE(ensemble.error().primary().explicit_message);
    EXPECT_TRUE(ensemble.error().primary().context.empty());

    // A positive lower bound above the cutoff: nothing has a radius here.
    const core::Structure empty;
    expect_refused(infer_bonds(empty, covalent(), options(1.15f, 0.4f), workers(1)), 4002);
    // With no atoms there is no largest radius and the cutoff is 0. A lower bound of 0 does not
    // exceed that, so the call succeeds with an empty result.
    const BondInferenceReport nothing = inferred(empty, options(1.15f, 0.0f));
    EXPECT_TRUE(nothing.structure->bonds.empty());
    EXPECT_TRUE(nothing.atoms_without_radius.empty());
    // A lower bound past the scaled diameter of the largest radius.
    expect_refused(infer_bonds(input, covalent(), options(1.0f, 1.6f), workers(1)), 4002);
    // Positive subnormal scale and -0 lower bound pass.
    EXPECT_TRUE(infer_bonds(input, covalent(), options(1e-45f, -0.0f), workers(1)));
}

TEST(InferBonds, CancelledSearchIsAnInternalFailureWithTheSearchText) {
    const core::Structure input = two("C", "C", 1.5f);
    const core::ExecutionContext context = workers(1);
    // Cancelled before the call, so the outcome does not depend on timing.
    context.cancellation().cancel();
    const auto refused = infer_bonds(input, covalent(), options(), context);
    expect_refused(refused, 9001);
    const spatial::SpatialError cancelled = spatial::SpatialError::cancelled();
    EXPECT_EQ(refused.error().primary().message(), cancelled.message());
}

// A few thousand protein-like atoms: residues of N, C, C, O and side-chain
// carbons 1.2 to 1.9 Å apart, chains folded into a box, some overlapping.
core::Structure cloud(std::uint32_t residues) {
    // A fixed seed repeats the same cloud on each run with a given standard library. No test
    // relies on particular coordinates.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Molecule m;
    Vec3f at{0, 0, 0};
    const char* elements[] = {"N", "C", "C", "O", "C", "S", "H"};
    for (std::uint32_t r = 0; r < residues; ++r) {
        // A new chain every 40 residues; 300 residues give 8 chains and 2100 atoms. The position
        // is not reset, so the last atom of one chain lies near the first of the next, which gives
        // the chain restriction pairs to reject.
        if (r % 40 == 0) m.chain();
        m.residue("RES");
        for (const char* e : elements) {
            Vec3f step{unit(random), unit(random), unit(random)};
            // The small addend prevents a division by zero if all three components are zero.
            const float len = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]) + 1e-6f;
            const float want = 1.2f + 0.7f * (unit(random) + 1.0f) / 2.0f;
            // Adding 30 before fmod keeps a negative coordinate in the box: 0.5 - 1.2 becomes
            // 29.3. A step across the edge therefore puts neighbours far apart, because distances
            // here do not wrap.
            for (int k = 0; k < 3; ++k) at[k] = std::fmod(at[k] + step[k] / len * want + 30.0f, 30.0f);
            m.atom(e, e, at);
        }
    }
    return m.finish();
}

TEST(InferBonds, EveryBackendAndWorkerCountGivesTheSameBonds) {
    const core::Structure input = cloud(300);
    BondInferenceOptions o = options();
    o.same_chain_only = true;
    const Pairs reference = pairs_of(inferred(input, o).structure);
    // Guards the comparisons below from passing on empty or nearly empty lists.
    EXPECT_GT(reference.size(), 1000u);

    // A direct check of every pair by the same rule.
    ASSERT_EQ(input->chunks.size(), 1u);
    const auto positions = input.positions();
    const auto chains = atom_chains(input.data());
    Pairs direct;
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
        // Taking j above i in ascending order yields the same row order as the inferred bonds, so
        // the lists can be compared without sorting.
        for (std::uint32_t j = i + 1; j < positions.size(); ++j) {
            const float dx = positions[i][0] - positions[j][0], dy = positions[i][1] - positions[j][1],
                        dz = positions[i][2] - positions[j][2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            // Reads the radius unchecked, so each element used in cloud() must be in the table.
            const float ri = *covalent().radius(*input->chunks[0].element(i));
            const float rj = *covalent().radius(*input->chunks[0].element(j));
            const float sum = ri + rj;
            // Uses float and the same grouping of products as the limit test above, with both ends
            // inclusive, so pairs close to a limit are decided alike.
            if (chains[i] == chains[j] && d2 >= 0.4f * 0.4f && d2 <= (1.15f * 1.15f) * (sum * sum))
                direct.emplace_back(i, j);
        }
    }
    EXPECT_EQ(reference, direct);

    for (const auto backend : {spatial::SpatialBackend::BruteForce, spatial::SpatialBackend::CellList,
                               spatial::SpatialBackend::KdTree, spatial::SpatialBackend::NeighborList}) {
        o.backend = backend;
        // Four workers may finish parts of the search in any order, yet the rows must match the
        // single-worker reference exactly, order included.
        for (const std::size_t threads : {1u, 4u}) {
            EXPECT_EQ(pairs_of(inferred(input, o, covalent(), threads).structure), reference)
                << spatial::backend_name(backend) << " " << threads;
        }
    }
}

}  // namespace
}  // namespace korvalin::engine::structure
