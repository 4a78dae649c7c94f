/*
 * Calls the workflow's geometry and contact operations directly with hand-made values, and then
 * through compiled graphs. A direct call passes an array of values and a context, and the result
 * is read back by type; two helpers wrap that round trip. The direct calls share one context with
 * a roomy budget, while the matrix run that must fail brings its own small one. The last test
 * joins the operations in a single graph and checks their results together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "chem/structure_fixture.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/workflow/compile.hpp"
#include "engine/workflow/nodes.hpp"

namespace korvalin::engine::workflow {
namespace {

// One worker and no scratch memory leave the budget as the setting that varies. The matrix test
// relies on this: from a budget of 1000 it expects exactly 1000 bytes to be available.
core::ExecutionContext nodes_context_with_budget(std::uint64_t bytes) {
    return *core::ExecutionContext::builder()
                .workers(1)
                .scratch_bytes(0)
                .memory_budget(*core::MemoryBudget::create(bytes))
                .build();
}

// Built on the first call and then shared, so the returned reference stays valid for later tests.
// The budget is 1 << 24 = 16777216 bytes.
const core::ExecutionContext& context() {
    static const core::ExecutionContext ctx = nodes_context_with_budget(1 << 24);
    return ctx;
}

// The node succeeds even for an empty list; the absence of a centroid is carried inside the
// returned Centroid, not as an error.
Centroid centroid_of(Positions positions) {
    const Value in[] = {Value::make(std::move(positions))};
    auto out = centroid_node(in, context());
    EXPECT_TRUE(out);
    return *out->get<Centroid>();
}

// Hands an operation error back to the caller so that a test can inspect it, unlike centroid_of(),
// which expects success.
std::expected<double, WorkflowError> rmsd_of(Positions mobile, Positions reference) {
    const Value in[] = {Value::make(std::move(mobile)), Value::make(std::move(reference))};
    auto out = rmsd_node(in, context());
    if (!out) return std::unexpected(out.error());
    return *out->get<double>();
}

TEST(WorkflowNodes, Centroid) {
    EXPECT_FALSE(centroid_of({}));
    // One position comes back widened to 64-bit floats, exactly.
    EXPECT_EQ(centroid_of({{0.1f, -2.5f, 3.0f}}), (geom::Vec3{double(0.1f), -2.5, 3.0}));
    EXPECT_EQ(centroid_of({{0, 0, 0}, {1, 2, 3}, {2, 4, 6}}), (geom::Vec3{1, 2, 3}));
    // Non-finite positions are not filtered.
    EXPECT_TRUE(std::isnan((*centroid_of({{std::nanf(""), 0, 0}}))[0]));
}

TEST(WorkflowNodes, Rmsd) {
    // An empty pair gives 0 rather than the NaN that dividing 0 by 0 would produce.
    EXPECT_EQ(rmsd_of({}, {}), 0.0);
    const Positions a = {{0, 0, 0}, {1, 0, 0}, {0, 3, 0}};
    const Positions b = {{0, 0, 1}, {1, 2, 0}, {0, 3, 0}};
    // The squared distances are 1, 4 and 0, so their mean is 5 / 3. The sets are not fitted onto
    // each other first, which would lower the value.
    EXPECT_DOUBLE_EQ(*rmsd_of(a, b), std::sqrt(5.0 / 3.0));
    EXPECT_EQ(*rmsd_of(a, b), *rmsd_of(b, a));
    auto unequal = rmsd_of(a, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    ASSERT_FALSE(unequal);
    EXPECT_EQ(unequal.error().kind, WorkflowError::Kind::Operation);
    EXPECT_EQ(unequal.error().message(),
              "operation \"geometry.rmsd\" failed: the two sets do not have the same number of positions");
}

TEST(WorkflowNodes, DistanceMatrixUnderTheContextBudget) {
    const Positions points = {{0, 0, 0}, {3, 4, 0}, {0, 0, 1}};
    const Value in[] = {Value::make(points)};
    auto matrix = distance_matrix_node(in, context());
    ASSERT_TRUE(matrix);
    const auto* m = matrix->get<geom::DistanceMatrix>();
    ASSERT_EQ(m->rows, 3u);
    // Points 0 and 1 form a 3-4-5 triangle. The matrix is stored flat with three entries per row,
    // so 3 * 2 + 0 is row 2, column 0.
    EXPECT_EQ(m->data[1], 5.0);
    EXPECT_EQ(m->data[3 * 2 + 0], 1.0);

    // A budget too small for the matrix fails the node, inside a run that was
    // admitted: the failure is the operation's, not a memory-budget refusal.
    Workflow graph;
    auto coords = graph.input<Positions>("coords");
    ASSERT_TRUE(graph.output("m", *add_distance_matrix(graph, *coords)));
    // A hundred positions need 100 * 100 * 8 = 80000 bytes of doubles, far above the 1000 allowed.
    auto run = graph.compile()->run({{"coords", Value::make(Positions(100))}}, nodes_context_with_budget(1000));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, WorkflowError::Kind::Operation);
    EXPECT_EQ(run.error().name, "geometry.distance_matrix");
    EXPECT_TRUE(run.error().message().starts_with(
        "operation \"geometry.distance_matrix\" failed: geometry.distance_matrix requested 80000 bytes with 1000 bytes "
        "available"))
        << run.error().message();
}

TEST(WorkflowNodes, AtomContactsOverAllAtoms) {
    chem::testing::Molecule m;
    m.chain().residue("UNK").atom("A", "C", core::Vec3f{0, 0, 0}).atom("B", "C", core::Vec3f{1, 0, 0});
    m.atom("C", "C", core::Vec3f{5, 0, 0}).atom("D", "C", core::Vec3f{5.5f, 0, 0});
    const Value in[] = {Value::make(m.finish())};
    auto table = atom_contacts_operation(1.5f)(in, context());
    ASSERT_TRUE(table);
    const auto* contacts = table->get<analysis::ContactTable>();
    // Pair 0-1 at distance 1 and pair 2-3 at 0.5 pass the cutoff of 1.5, while atoms 1 and 2 are 4
    // apart. A pair is listed once, lower index first, and atoms of the same residue are not
    // excluded.
    EXPECT_EQ(contacts->first, (std::vector<std::uint32_t>{0, 2}));
    EXPECT_EQ(contacts->second, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(contacts->distance, (std::vector<float>{1.0f, 0.5f}));
    // An empty structure has no contacts; a bad cutoff fails when the node runs.
    const Value empty[] = {Value::make(core::Structure())};
    EXPECT_EQ(atom_contacts_operation(1.5f)(empty, context())->get<analysis::ContactTable>()->size(), 0u);
    auto refused = atom_contacts_operation(-1.0f)(in, context());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "operation \"analysis.atom_contacts\" failed: cutoff must be finite and non-negative");
}

TEST(WorkflowNodes, InputsOfAnotherTypeAreReportedNotConverted) {
    // Two values are supplied because rmsd_node reads two inputs, which leaves the type as the
    // thing that is wrong.
    const Value wrong[] = {Value::make(2.0), Value::make(2.0)};
    for (const auto& node : {Operation(centroid_node), Operation(distance_matrix_node), Operation(rmsd_node)}) {
        auto out = node(wrong, context());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), "internal workflow type mismatch; expected position list");
    }
    EXPECT_EQ(atom_contacts_operation(1.0f)(wrong, context()).error().message(),
              "internal workflow type mismatch; expected structure");
}

TEST(WorkflowNodes, OneCompiledGraphOfEveryNode) {
    Workflow graph;
    auto mobile = graph.input<Positions>("mobile");
    auto reference = graph.input<Positions>("reference");
    auto structure = graph.input<core::Structure>("structure");
    // The mobile positions feed the centroid and the rmsd, and the reference feeds the rmsd and
    // the matrix, so an input has to survive until its last consumer has run.
    ASSERT_TRUE(graph.output("centre", *add_centroid(graph, *mobile)));
    ASSERT_TRUE(graph.output("rmsd", *add_rmsd(graph, *mobile, *reference)));
    ASSERT_TRUE(graph.output("matrix", *add_distance_matrix(graph, *reference)));
    ASSERT_TRUE(graph.output("contacts", *add_atom_contacts(graph, *structure, 4.0f)));
    // An input can be published directly, with no operation in between.
    ASSERT_TRUE(graph.output("structure", *structure));
    auto compiled = graph.compile();
    ASSERT_TRUE(compiled);
    chem::testing::Molecule m;
    m.chain().residue("UNK").atom("A", "C", core::Vec3f{0, 0, 0}).atom("B", "C", core::Vec3f{1, 0, 0});
    const WorkflowInputs inputs = {{"mobile", Value::make(Positions{{0, 0, 0}, {2, 0, 0}})},
                                   {"reference", Value::make(Positions{{0, 0, 0}, {2, 0, 1}})},
                                   {"structure", Value::make(m.finish())}};
    auto results = compiled->run(inputs, context());
    ASSERT_TRUE(results) << results.error().message();
    // The first * unwraps the expected and the second follows the pointer to the stored value. The
    // mean of x = 0 and x = 2 is 1.
    EXPECT_EQ(**results->get<Centroid>("centre"), (geom::Vec3{1, 0, 0}));
    // The squared distances are 0 and 1, which average to 0.5.
    EXPECT_DOUBLE_EQ(**results->get<double>("rmsd"), std::sqrt(0.5));
    EXPECT_EQ((*results->get<geom::DistanceMatrix>("matrix"))->rows, 2u);
    EXPECT_EQ((*results->get<analysis::ContactTable>("contacts"))->size(), 1u);
    EXPECT_EQ((*results->get<core::Structure>("structure"))->data().atom_count(), 2u);
}

}  // namespace
}  // namespace korvalin::engine::workflow
