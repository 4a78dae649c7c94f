/*
 * Checks how an assembly view turns a structure plus operators, or plus explicit chain placements,
 * into instance records and a list of transforms. Small helpers build operators, generators and a
 * one-assembly set by hand, so that the expected counts and matrices follow from simple
 * arithmetic. The first tests go from an operator expression to the expanded copies, their
 * grouping and the refusals; the later ones start from placements and ask the view for neighbour
 * pairs and links between copies. Failures are compared by code and by the context values they
 * carry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "chem/radii/bond_reach.hpp"
#include "xtal/assembly/view.hpp"
#include "assembly_fixture.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::Chains;
using testing::expect_finding;

// An operator rotating by `degrees` about axis (0 x, 1 y, 2 z), then moving
// by `shift` along x.
Operator rotation_operator(std::string id, int axis, double degrees, double shift = 0.0) {
    const double a = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    AffineTransform t;
    // Taking the other two axes in cyclic order keeps the rotation right-handed about each axis:
    // for axis 2, i is 0 and j is 1, so 90 degrees carries x to y; for axis 1, i is 2 and j is 0,
    // so it carries z to x.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    t.matrix[axis][axis] = 1.0;
    t.matrix[i][i] = c;
    t.matrix[i][j] = -s;
    t.matrix[j][i] = s;
    t.matrix[j][j] = c;
    t.vector[0] = shift;
    return Operator{std::move(id), t};
}

// The limit is applied while the expression is parsed; the view gets a limit of its own in the
// tests.
Generator generator(std::string_view expression, std::vector<std::string> chains,
                    std::uint64_t limit = DEFAULT_INSTANCE_LIMIT) {
    auto parsed = OperExpression::parse_with_limit(expression, limit);
    EXPECT_TRUE(parsed.has_value()) << expression;
    return Generator{*parsed, std::move(chains)};
}

// The set holds a single assembly, "1", and the operators are keyed by their own ids, which is how
// the expressions refer to them.
AssemblySet assembly_set(std::vector<Generator> generators, std::vector<Operator> operators) {
    AssemblySet set;
    AssemblyDef def;
    def.id = "1";
    def.generators = std::move(generators);
    set.assemblies.emplace("1", std::move(def));
    for (Operator& op : operators) set.operators.emplace(op.id, std::move(op));
    return set;
}

// Chain A (index 0) owns atoms 0 and 1, chain B (index 1) owns atom 2; the atom ranges and chain
// indices expected below rest on this.
core::Structure two_chains() {
    Chains s;
    s.chain("A").residue("GLY", 1).atom("CA", "C", {{1, 0, 0}}).atom("C", "C", {{2, 0, 0}});
    s.chain("B").residue("GLY", 1).atom("CA", "C", {{0, 5, 0}});
    return s.finish();
}

// Operator k turns by 6k degrees about z and shifts by k along x, so no two are equal, and the
// shift alone tells which operator a transform came from.
std::vector<Operator> z_rotations(int count) {
    std::vector<Operator> ops;
    for (int k = 1; k <= count; ++k) ops.push_back(rotation_operator(std::to_string(k), 2, 6.0 * k, k));
    return ops;
}

TEST(AssemblyView, GeneratorRecordsRunOperatorThenChain) {
    const core::Structure s = two_chains();
    const AssemblySet set = assembly_set({generator("1-60", {"A", "B"})}, z_rotations(60));
    auto view = AssemblyView::with_limit(s, set, "1", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->name(), "1");
    ASSERT_EQ(view->instances().size(), 120u);
    EXPECT_EQ(view->transforms().size(), 60u);
    for (std::uint32_t k = 0; k < 120; ++k) {
        const InstanceRecord& r = view->instances()[k];
        EXPECT_EQ(r.instance_id, k);
        // Both chains are placed under one operator before the next operator starts: records 0 and
        // 1 share transform 0, records 2 and 3 transform 1, giving 60 x 2 = 120 records.
        EXPECT_EQ(r.transform, k / 2);
        EXPECT_EQ(r.chain.value(), k % 2);
    }
    EXPECT_EQ(view->instances()[0].atom_start, 0u);
    EXPECT_EQ(view->instances()[0].atom_end, 2u);
    EXPECT_EQ(view->instances()[1].atom_start, 2u);
    EXPECT_EQ(view->instances()[1].atom_end, 3u);
    // Index 4 is operator "5", whose shift is 5.
    EXPECT_EQ(view->transforms()[4].translation[0], 5.0);
}

TEST(AssemblyView, ProductAppliesRightmostOperatorFirst) {
    const core::Structure s = two_chains();
    std::vector<Operator> ops = z_rotations(60);
    // Without shifts the products are pure rotations, so comparing the rotation parts is enough.
    for (Operator& op : ops) op.transform.vector = {};
    ops.push_back(rotation_operator("X0", 0, 90.0));
    const AssemblySet set = assembly_set({generator("(X0)(1-60)", {"A"})}, ops);
    auto view = AssemblyView::with_limit(s, set, "1", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->transforms().size(), 60u);
    const auto rigid = [](const Operator& op) {
        // Flattens the nested matrix row by row, entry (i, j) at i * 3 + j, to compare it with the
        // view's rotations.
        geom::Mat3 m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i * 3 + j] = op.transform.matrix[i][j];
        return m;
    };
    const geom::Mat3 x0 = rigid(set.operators.at("X0"));
    for (int k = 1; k <= 60; ++k) {
        // With column vectors, x0 times rotation k applies k first and X0 second. The two rotate
        // about different axes, so the reverse order would in general give another matrix.
        const geom::Mat3 expected = geom::multiply(x0, rigid(set.operators.at(std::to_string(k))));
        const geom::Mat3& got = view->transforms()[k - 1].rotation;
        for (int e = 0; e < 9; ++e) EXPECT_NEAR(got[e], expected[e], 1e-12) << k;
    }
}

TEST(AssemblyView, EqualTransformsOfTwoGeneratorsGroupTogether) {
    const core::Structure s = two_chains();
    const AssemblySet set =
        assembly_set({generator("1", {"A"}), generator("1", {"B"}), generator("2", {})}, z_rotations(2));
    auto view = AssemblyView::with_limit(s, set, "1", DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(view);
    // The empty chain list adds neither records nor a transform.
    ASSERT_EQ(view->transforms().size(), 2u);
    // The first two generators each add their own entry although both use operator "1"; only
    // groups_by_transform() merges them, by value.
    EXPECT_EQ(view->transforms()[0], view->transforms()[1]);
    const auto groups = view->groups_by_transform();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].second, (std::vector<core::ChainIndex>{core::ChainIndex(0), core::ChainIndex(1)}));
}

TEST(AssemblyView, UnknownDefinitionsAndLimits) {
    const core::Structure s = two_chains();
    const auto failure = [&](const AssemblySet& set, std::string_view id = "1") {
        auto view = AssemblyView::with_limit(s, set, id, DEFAULT_INSTANCE_LIMIT);
        EXPECT_FALSE(view);
        // Reading error() from a view that was built is not allowed, so an unexpected success
        // yields a diagnostic with code 0, which matches none of the codes expected below.
        return view ? core::Diagnostic(core::Code::error(0)) : view.error();
    };
    expect_finding(failure(assembly_set({generator("1", {"A", "Z"})}, z_rotations(1))), 6013, {{"label_asym_id", "Z"}});
    // Operators 7, 8 and 9 are all undefined, and the first product would already need 9. Naming 7
    // means that the expression is checked from left to right, not product by product.
    expect_finding(failure(assembly_set({generator("(1,7,8)(9)", {"A"})}, z_rotations(1))), 6013, {{"operator", "7"}});
    expect_finding(failure(assembly_set({generator("1", {"A"})}, z_rotations(1)), "2"), 6002, {{"assembly", "2"}});

    std::vector<Operator> many;
    for (int k = 1; k <= 1000; ++k) many.push_back(rotation_operator(std::to_string(k), 2, 0.0));
    // 1000 x 100 products for two chains make 200000 instances. The products alone would just fit
    // the limit, so it is the instances that are counted.
    expect_finding(failure(assembly_set({generator("(1-1000)(1-100)", {"A", "B"})}, many)), 6011,
                   {{"assembly", "1"}, {"limit", "100000"}, {"instances", "200000"}});
    auto one_chain = AssemblyView::with_limit(s, assembly_set({generator("(1-1000)(1-100)", {"A"})}, many), "1",
                                              DEFAULT_INSTANCE_LIMIT);
    ASSERT_TRUE(one_chain);
    // With one chain the count equals the limit exactly, and that is still accepted.
    EXPECT_EQ(one_chain->instances().size(), 100000u);

    // No assembly set is attached to this structure yet, which gives the same code as an unknown
    // id; with_extension() attaches one below.
    auto missing = assembly(s, "1");
    ASSERT_FALSE(missing);
    expect_finding(missing.error(), 6002, {{"assembly", "1"}});
    auto declared = assembly(s.with_extension(assembly_set({generator("1", {"B"})}, z_rotations(1))), "1");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->instances().size(), 1u);
}

TEST(AssemblyView, PlacementsShareOnlyEqualTransforms) {
    const core::Structure s = two_chains();
    auto empty = AssemblyView::from_placements(s, "none", {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->instances().empty());
    EXPECT_TRUE(empty->transforms().empty());

    geom::Rigid moved;
    moved.translation = {1, 2, 3};
    geom::Rigid nan_rigid;
    nan_rigid.translation[1] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ChainPlacement> placements{{core::ChainIndex(0), moved},
                                                 {core::ChainIndex(1), {}},
                                                 {core::ChainIndex(1), moved},
                                                 {core::ChainIndex(0), nan_rigid},
                                                 {core::ChainIndex(1), nan_rigid}};
    auto view = AssemblyView::from_placements(s, "mine", placements);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->name(), "mine");
    std::vector<std::uint64_t> indices;
    for (const InstanceRecord& r : view->instances()) indices.push_back(r.transform);
    // Transforms are numbered by first appearance: the shift gets 0, the identity 1, and the
    // repeated shift 0 again. NaN differs from itself, so the two NaN placements get 2 and 3
    // instead of sharing one.
    EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1, 0, 2, 3}));

    // The structure has chains 0 and 1, so 2 is the first index out of range.
    auto bad = AssemblyView::from_placements(s, "bad", std::vector<ChainPlacement>{{core::ChainIndex(2), {}}});
    ASSERT_FALSE(bad);
    expect_finding(bad.error(), 6013, {{"chain", "2"}});
}

TEST(AssemblyView, NeighborsNeedAnExistingModel) {
    const core::ExecutionContext context;
    Chains ensemble;
    ensemble.chain("A").residue("GLY").atom("CA", "C", {{0, 0, 0}}).atom("C", "C", std::nullopt);
    // Gives a second coordinate block while the model table keeps its single entry, so
    // neighbors(1) below goes by coordinate blocks, not by the table.
    ensemble.extra_model({{0, 0, 1}, {0, 0, 0}});
    const core::Structure s = ensemble.finish();
    geom::Rigid shifted;
    shifted.translation = {0, 0, 2};
    auto view = AssemblyView::from_placements(
        s, "x", std::vector<ChainPlacement>{{core::ChainIndex(0), {}}, {core::ChainIndex(0), shifted}});
    ASSERT_TRUE(view);
    // Model 0: the atom without position takes no part.
    auto pairs = view->neighbors(0, spatial::SpatialBackend::Auto, context, 2.5f);
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 1u);
    // The first atom lies at z = 0 in one copy and at z = 2 in the other; the last field is the
    // squared distance, 4.
    EXPECT_EQ((*pairs)[0], (InstanceAtomPair{0, 0, 1, 0, 4.0f}));
    // Model 1: both atoms placed.
    pairs = view->neighbors(1, spatial::SpatialBackend::BruteForce, context, 1.5f);
    ASSERT_TRUE(pairs);
    // The atoms lie at z = 1 and 0 in the first copy and at 3 and 2 in the second. Three pairs are
    // 1 apart: one inside each copy and one between them (1 and 2). The pair at 0 and 2 is beyond
    // the cutoff of 1.5.
    EXPECT_EQ(pairs->size(), 3u);
    auto missing = view->neighbors(2, spatial::SpatialBackend::Auto, context, 2.0f);
    ASSERT_FALSE(missing);
    expect_finding(missing.error(), 6003, {{"model", "2"}});

    core::StructureData ragged = core::StructureData::empty();
    ragged.topology = s->topology;
    ragged.chunks = s->chunks;
    // A view can be built over ragged coordinates, but neighbors() then refuses even model 0, with
    // the code used for a missing model.
    ragged.coordinates = core::CoordinateStore::ragged({s, s});
    auto ragged_view = AssemblyView::from_placements(core::Structure(std::move(ragged)), "r",
                                                     std::vector<ChainPlacement>{{core::ChainIndex(0), {}}});
    ASSERT_TRUE(ragged_view);
    auto refused = ragged_view->neighbors(0, spatial::SpatialBackend::Auto, context, 2.0f);
    ASSERT_FALSE(refused);
    expect_finding(refused.error(), 6003, {{"model", "0"}});
}

// Keys are atomic numbers: carbon, nitrogen and iron. The flag is set for iron alone, which the
// links test needs to keep a metal contact out.
chem::BondReach reach_table() {
    chem::BondReach reach;
    reach.set(core::Element(6), {1.55f, false});
    reach.set(core::Element(7), {1.45f, false});
    reach.set(core::Element(26), {2.95f, true});
    return reach;
}

TEST(AssemblyView, CovalentLinksJoinDifferentCopiesOnly) {
    const core::ExecutionContext context;
    Chains s;
    s.chain("A").residue("LIG").atom("C1", "C", {{0, 0, 0}}).atom("C2", "C", {{1.54f, 0, 0}});
    s.chain("B").residue("FE").atom("FE", "Fe", {{0, 10, 0}});
    s.chain("C").residue("NH3").atom("N", "N", {{2.1f, 10, 0}});
    const core::Structure structure = s.finish();
    geom::Rigid shift;
    shift.translation = {1.54, 0, 0};
    geom::Rigid far;
    far.translation = {4.2, 0, 0};
    // Along x, the carbons of the three copies of chain A lie at 0 and 1.54, at 1.54 and 3.08, and
    // at 4.2 and 5.74.
    auto view = AssemblyView::from_placements(structure, "links",
                                              std::vector<ChainPlacement>{{core::ChainIndex(0), {}},
                                                                          {core::ChainIndex(0), shift},
                                                                          {core::ChainIndex(0), far},
                                                                          {core::ChainIndex(1), {}},
                                                                          {core::ChainIndex(2), {}}});
    ASSERT_TRUE(view);
    auto links = view->covalent_links(0, reach_table(), context);
    ASSERT_TRUE(links) << links.error().to_string();
    // Carbons 1.54 A apart in two copies link; the bonded pair inside one
    // copy, atoms on top of each other (d2 below 0.16), copies 0 and 2 (2.66
    // A apart) and iron 2.1 A from nitrogen (a metal) do not.
    EXPECT_EQ(*links, (std::vector<AssemblyBond>{{0, 0, 1, 0}, {0, 1, 1, 1}, {1, 1, 2, 0}}));
}

}  // namespace
}  // namespace korvalin::xtal
