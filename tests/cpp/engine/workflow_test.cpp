/*
 * Tests workflow graphs from construction through compilation to execution, mostly with hand-built
 * nodes that carry a Blob, so that sizes, keys and dependencies can be set freely. The builder
 * tests check what is refused while a graph grows; the compile tests check validation, node order,
 * merging, removal of unused nodes and the peak memory estimate. The run tests count calls,
 * compare value addresses or watch a weak pointer to see when operations run and when values are
 * freed. A graph is compiled first, and the compiled form can then be run repeatedly with
 * different inputs and contexts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/execution/context.hpp"
#include "engine/workflow/compile.hpp"
#include "engine/workflow/graph.hpp"
#include "engine/workflow/nodes.hpp"

namespace korvalin::engine::workflow {

// A value type of these tests only.
struct Blob {
    // Grows by one with each counting() step, so the final tag shows how many such steps a value
    // passed through.
    int tag = 0;
};
// Supplies the name that type errors print, as in "expected blob". A specialization cannot be
// placed in the unnamed namespace below, because the template belongs to the enclosing one.
template <>
struct ValueName<Blob> {
    static constexpr std::string_view value = "blob";
};

namespace {

const TypeIdentity kBlob = value_type<Blob>().identity;

// A node of a hand-built graph: an input without dependencies, or an
// operation node holding a Blob with the given dependencies.
GraphNode blob_node(std::vector<std::size_t> dependencies, std::uint64_t bytes = 0,
                    std::optional<std::string> key = std::nullopt) {
    GraphNode node;
    // The type list has to be sized before the next line moves the dependencies away.
    node.dependency_types.assign(dependencies.size(), kBlob);
    node.dependencies = std::move(dependencies);
    // A node left without a key is not merged with another, even an identical one.
    node.dedup_key = std::move(key);
    node.operation_name = "test.blob";
    node.estimated_output_bytes = bytes;
    node.output_type_name = "blob";
    node.output_type = kBlob;
    // The default operation ignores its inputs and returns a fresh Blob; tests that care about
    // behaviour replace it.
    node.operation = std::make_shared<const Operation>(
        [](std::span<const Value>, const core::ExecutionContext&) -> std::expected<Value, WorkflowError> {
            return Value::make(Blob{});
        });
    return node;
}

// An input differs from an operation node in having a name and no operation: its value comes from
// the caller of run().
GraphNode blob_input(std::string name, std::uint64_t bytes = 0) {
    GraphNode node = blob_node({}, bytes);
    node.operation_name = "input";
    node.operation = nullptr;
    node.input_name = std::move(name);
    return node;
}

std::string compile_error(const Workflow& graph) {
    auto compiled = graph.compile();
    // A graph that compiles yields the text "compiled", so an unexpected success appears as a
    // readable mismatch.
    return compiled ? std::string("compiled") : compiled.error().message();
}

// A slot is the node's index in the source graph, so the list shows which original node runs at
// which step.
std::vector<std::size_t> run_order(const CompiledWorkflow& compiled) {
    std::vector<std::size_t> order;
    for (const CompiledNode& node : compiled.nodes()) order.push_back(node.slot);
    return order;
}

// A run is admitted by comparing its estimate with this budget, and a single byte decides: the
// tests below refuse 110 and accept 111.
core::ExecutionContext context_with_budget(std::uint64_t bytes) {
    return *core::ExecutionContext::builder()
                .workers(1)
                .scratch_bytes(0)
                .memory_budget(*core::MemoryBudget::create(bytes))
                .build();
}

// An operation node that counts its calls and returns a copy of its input's
// tag plus one.
Operation counting(std::shared_ptr<std::atomic<int>> calls) {
    // The counter is captured as a shared pointer, so the operation and the test see the same
    // count however long the compiled graph lives.
    return
        [calls](std::span<const Value> inputs, const core::ExecutionContext&) -> std::expected<Value, WorkflowError> {
            ++*calls;
            // The node needs a Blob as its first dependency, since inputs[0] is read directly.
            return Value::make(Blob{inputs[0].get<Blob>()->tag + 1});
        };
}

TEST(WorkflowBuilder, RefusalsAndGraphIds) {
    Workflow graph;
    Workflow other;
    EXPECT_GE(graph.graph_id(), 1u);
    // Ids rise in order of construction, and the counter already stands past the last one handed
    // out.
    EXPECT_GT(other.graph_id(), graph.graph_id());
    const std::uint64_t next = NEXT_GRAPH_ID.load();
    EXPECT_GT(next, other.graph_id());

    EXPECT_EQ(graph.input<Positions>("").error(), WorkflowBuildError::empty_name());
    auto coords = graph.input<Positions>("coords");
    ASSERT_TRUE(coords);
    EXPECT_EQ(coords->index(), 0u);
    // Input names are unique across types: a double cannot reuse the name of a position list.
    auto again = graph.input<double>("coords");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "duplicate workflow input: coords");

    auto foreign = other.input<Positions>("coords");
    ASSERT_TRUE(foreign);
    // The foreign node has index 0 and the position type, just like coords, so index and type
    // alone would accept it. The graph it belongs to is what tells the two apart.
    EXPECT_EQ(add_centroid(graph, *foreign).error().message(), "node belongs to another workflow");
    EXPECT_EQ(add_rmsd(graph, *coords, *foreign).error().message(), "node belongs to another workflow");
    EXPECT_EQ(graph.output("x", *foreign).error().message(), "node belongs to another workflow");
    EXPECT_EQ(graph.nodes().size(), 1u);  // failed calls add nothing

    auto centre = add_centroid(graph, *coords);
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->index(), 1u);
    EXPECT_EQ(graph.output("", *centre).error().message(), "workflow names must not be empty");
    ASSERT_TRUE(graph.output("coords", *centre));  // an output may share an input's name
    ASSERT_TRUE(graph.output("centre", *centre));  // and a node may be published twice
    // The name is refused even though it is offered with a different node this time.
    EXPECT_EQ(graph.output("centre", *coords).error().message(), "duplicate workflow output: centre");
    EXPECT_EQ(graph.outputs().size(), 2u);
}

TEST(WorkflowBuilder, DependencyTypesAreFixedWhenNodesAreAdded) {
    // Handles are typed: a node that wants positions cannot be given a float.
    static_assert(std::is_invocable_v<decltype(&add_centroid), Workflow&, Node<Positions>>);
    static_assert(!std::is_invocable_v<decltype(&add_centroid), Workflow&, Node<double>>);
    static_assert(!std::is_invocable_v<decltype(&add_atom_contacts), Workflow&, Node<Positions>, float>);

    Workflow graph;
    auto mobile = graph.input<Positions>("mobile");
    auto deviation = add_rmsd(graph, *mobile, *mobile);  // one node twice
    ASSERT_TRUE(deviation);
    // Node 0 is the input, so the rmsd node sits at index 1. Using one node for both arguments
    // still gives two dependency entries, one per argument position.
    const GraphNode& node = graph.nodes()[1];
    EXPECT_EQ(node.dependencies, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(node.dependency_types[0], value_type<Positions>().identity);
    EXPECT_EQ(node.output_type, value_type<double>().identity);
    EXPECT_EQ(node.dedup_key, "geometry.rmsd");
    // Handles recovered from indices carry the type test.
    EXPECT_TRUE(graph.node_at<Positions>(0));
    EXPECT_FALSE(graph.node_at<double>(0));
    EXPECT_TRUE(graph.node_at<double>(1));
    // Index 2 is past the two nodes and fails just as a wrong type does.
    EXPECT_FALSE(graph.node_at<double>(2));
}

TEST(WorkflowCompile, RefusedGraphs) {
    // No outputs wins over a cycle.
    EXPECT_EQ(compile_error(Workflow({blob_node({1}), blob_node({0})}, {})), "workflow has no outputs");
    // Node 0 exists in the graphs below, so they have an output and fail on their own defect
    // instead.
    const std::vector<WorkflowOutput> out0 = {{"out", 0, kBlob}};
    // A dependency past the node list, in a graph of five nodes.
    std::vector<GraphNode> five = {blob_input("a"), blob_node({0}), blob_node({0, 7}), blob_node({9}), blob_node({0})};
    // With five nodes, indices 7 and 9 are both missing; the report names node 2, the earlier of
    // the two offenders.
    EXPECT_EQ(compile_error(Workflow(five, out0)), "node 2 references missing dependency 7");
    // Cycles: two nodes on each other, one node on itself.
    EXPECT_EQ(compile_error(Workflow({blob_node({1}), blob_node({0})}, out0)), "workflow graph contains a cycle");
    // The output is the input itself and does not need the node that depends on itself. The graph
    // is still refused, so an unused node does not escape the cycle check.
    EXPECT_EQ(compile_error(Workflow({blob_input("a"), blob_node({1})}, out0)), "workflow graph contains a cycle");
    // A dependency of another type than expected, and a type list of another length.
    std::vector<GraphNode> typed = {blob_input("a"), blob_node({0})};
    // Node 0 produces a Blob while node 1 now claims to expect a double.
    typed[1].dependency_types[0] = value_type<double>().identity;
    EXPECT_EQ(compile_error(Workflow(typed, out0)), "node 1 has an incompatible dependency type");
    // An empty type list against one dependency gives the same error as a wrong type.
    typed[1].dependency_types.clear();
    EXPECT_EQ(compile_error(Workflow(typed, out0)), "node 1 has an incompatible dependency type");
}

TEST(WorkflowCompile, SmallestTopologicalOrderWithForwardReferences) {
    // Inputs 0 and 1, node 2 on 1, node 3 on 0: after 0 the ready set holds 1
    // and 3, and 1 comes first.
    Workflow graph({blob_input("a"), blob_input("b"), blob_node({1}), blob_node({0})},
                   {{"x", 2, kBlob}, {"y", 3, kBlob}});
    auto compiled = graph.compile();
    ASSERT_TRUE(compiled);
    // Once 1 has run, nodes 2 and 3 are both ready and 2 goes first. Taking the smallest ready
    // index leaves a single possible order.
    EXPECT_EQ(run_order(*compiled), (std::vector<std::size_t>{0, 1, 2, 3}));
    // A node may name a later one.
    Workflow forward({blob_node({1}), blob_input("a")}, {{"x", 0, kBlob}});
    ASSERT_TRUE(forward.compile());
    // Node 0 depends on node 1, so slot 1 runs first although its index is larger.
    EXPECT_EQ(run_order(*forward.compile()), (std::vector<std::size_t>{1, 0}));
    for (std::size_t k = 0; k < compiled->explanation().nodes.size(); ++k) {
        EXPECT_EQ(compiled->explanation().nodes[k].ordinal, k);
    }
}

TEST(WorkflowCompile, MergesKeyedNodesAndDropsDeadOnes) {
    Workflow graph;
    auto coords = graph.input<Positions>("coords");
    auto first = add_centroid(graph, *coords);
    // Has the same key and the same dependency as the first centroid, which makes it a duplicate.
    // The matrix added next is not published and so counts as dead.
    auto second = add_centroid(graph, *coords);
    auto unused = add_distance_matrix(graph, *coords);
    ASSERT_TRUE(first && second && unused);
    ASSERT_TRUE(graph.output("a", *first));
    ASSERT_TRUE(graph.output("b", *second));
    auto compiled = graph.compile();
    ASSERT_TRUE(compiled);
    const Explanation& e = compiled->explanation();
    // The counts add up: 4 nodes, less 1 merged and 1 dead, leave 2 to run.
    EXPECT_EQ(e.logical_node_count, 4u);
    EXPECT_EQ(e.physical_node_count, 2u);
    EXPECT_EQ(e.common_subexpressions_eliminated, 1u);
    EXPECT_EQ(e.dead_nodes_eliminated, 1u);
    EXPECT_EQ(e.spatial_consumers, 0u);
    ASSERT_EQ(compiled->outputs().size(), 2u);
    // The second centroid was node 2, but its output is redirected to slot 1, where the first one
    // lives.
    EXPECT_EQ(compiled->outputs()[0].slot, 1u);
    EXPECT_EQ(compiled->outputs()[1].slot, 1u);
    // Indexed by source node: the input is read once, by the surviving centroid, the centroid
    // serves two outputs, and the merged and dead nodes count 0.
    EXPECT_EQ(compiled->use_counts(), (std::vector<std::size_t>{1, 2, 0, 0}));
    EXPECT_EQ(e.nodes[1].operation_name, "geometry.centroid");
    EXPECT_EQ(e.nodes[1].cost, CostClass::Borrow);

    // Nodes without a key never merge; atom contacts merge only at bit-equal
    // cutoffs.
    Workflow plain({blob_input("a"), blob_node({0}), blob_node({0})}, {{"x", 1, kBlob}, {"y", 2, kBlob}});
    EXPECT_EQ(plain.compile()->explanation().common_subexpressions_eliminated, 0u);
    Workflow contacts;
    auto structure = contacts.input<core::Structure>("structure");
    // The literal 4.500000001f rounds to 4.5f, since neighbouring floats near 4.5 are about 4.8e-7
    // apart. The three nodes therefore hold two distinct cutoffs.
    for (const float cutoff : {4.5f, 4.500000001f, 5.0f}) {
        auto node = add_atom_contacts(contacts, *structure, cutoff);
        ASSERT_TRUE(contacts.output("c" + std::to_string(node->index()), *node));
    }
    // The key ends in the hexadecimal bit pattern of the float. Using the bits keeps 0.0f and
    // -0.0f apart, although they compare equal as numbers.
    EXPECT_EQ(atom_contacts_key(4.5f), "analysis.atom_contacts:40900000");
    EXPECT_NE(atom_contacts_key(0.0f), atom_contacts_key(-0.0f));
    auto merged = contacts.compile();
    EXPECT_EQ(merged->explanation().common_subexpressions_eliminated, 1u);
    // Counted after merging, so the nodes at 4.5 and 5.0 remain.
    EXPECT_EQ(merged->explanation().spatial_consumers, 2u);

    // The graph is unchanged by compiling and may grow and compile again.
    ASSERT_TRUE(graph.output("m", *unused));
    // Publishing the matrix makes it live, while the earlier compiled graph keeps the count it was
    // built with.
    EXPECT_EQ(graph.compile()->explanation().dead_nodes_eliminated, 0u);
    EXPECT_EQ(compiled->explanation().dead_nodes_eliminated, 1u);
}

TEST(WorkflowCompile, PeakEstimateFollowsTheRun) {
    // input (100 bytes) -> a (10) -> b (1), output b: a's value is added before
    // the input's is released.
    std::vector<GraphNode> chain = {blob_input("in", 100), blob_node({0}, 10), blob_node({1}, 1)};
    // The input takes 100 and adding a gives 110. Releasing the input leaves 10, and b raises that
    // to 11, so 110 is the peak.
    EXPECT_EQ(Workflow(chain, {{"b", 2, kBlob}}).compile()->explanation().estimated_peak_bytes, 110u);
    // Publishing the input keeps it to the end, so adding b gives 100 + 10 + 1 = 111.
    EXPECT_EQ(Workflow(chain, {{"b", 2, kBlob}, {"in", 0, kBlob}}).compile()->explanation().estimated_peak_bytes, 111u);
    // Sizes saturate instead of wrapping.
    std::vector<GraphNode> huge = {blob_input("in", UINT64_MAX), blob_node({0}, 5)};
    // UINT64_MAX + 5 would wrap to 4 and make the estimate look tiny.
    EXPECT_EQ(Workflow(huge, {{"b", 1, kBlob}}).compile()->explanation().estimated_peak_bytes, UINT64_MAX);
}

// Holds one compiled chain and a call counter, built anew for each test, so counts start at 0.
// Because the input is also an output, the estimate is 100 + 10 + 1 = 111 bytes; b2 names the same
// node as b and adds nothing.
class WorkflowRun : public ::testing::Test {
protected:
    // in -> a -> b, outputs b and in; a and b count their calls.
    void SetUp() override {
        std::vector<GraphNode> nodes = {blob_input("in", 100), blob_node({0}, 10), blob_node({1}, 1)};
        // Replaces the default operation, so that the tag grows by one in a and again in b.
        nodes[1].operation = std::make_shared<const Operation>(counting(calls));
        nodes[2].operation = std::make_shared<const Operation>(counting(calls));
        // The compiled graph has to stand on its own, since the Workflow is a temporary that is
        // gone after this statement.
        compiled = std::make_shared<const CompiledWorkflow>(
            *Workflow(nodes, {{"b", 2, kBlob}, {"in", 0, kBlob}, {"b2", 2, kBlob}}).compile());
    }
    // Initialised with the fixture object, so it exists before SetUp() captures it.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<const CompiledWorkflow> compiled;
};

TEST_F(WorkflowRun, BudgetAndCancellationFailBeforeAnyOperation) {
    const WorkflowInputs inputs = {{"in", Value::make(Blob{1})}};
    // One byte short of the 111 that the chain needs.
    auto refused = compiled->run(inputs, context_with_budget(110));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WorkflowError::Kind::MemoryEstimate);
    EXPECT_EQ(refused.error().message(),
              "workflow needs an estimated 111 bytes but the context permits 110; raise the memory budget: "
              "ExecutionContext(memory_budget=...), or set environment variable KORVALIN_MEMORY_BUDGET");
    // What is already reserved counts against the budget; the message names the limit.
    const auto context = context_with_budget(1000);
    // With 950 of 1000 bytes taken, 50 are left, which is below 111. The reservation is kept in a
    // variable so that it lasts through the run.
    auto held = context.try_reserve(950);
    ASSERT_TRUE(held);
    EXPECT_EQ(compiled->run(inputs, context).error(), WorkflowError::memory_estimate(111, 1000));
    EXPECT_EQ(*calls, 0);

    const auto cancelled = context_with_budget(1000);
    cancelled.cancellation().cancel();
    // The budget of 1000 is ample here, so the cancelled token is what stops the run.
    auto stopped = compiled->run(inputs, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "workflow execution cancelled");
    EXPECT_EQ(*calls, 0);
    // A budget equal to the estimate is enough. The two calls counted next are one for a and one
    // for b.
    EXPECT_TRUE(compiled->run(inputs, context_with_budget(111)));
    EXPECT_EQ(*calls, 2);
}

TEST_F(WorkflowRun, InputBinding) {
    Workflow graph;
    auto coords = graph.input<Positions>("coords");
    ASSERT_TRUE(graph.output("c", *add_centroid(graph, *coords)));
    auto centroid = graph.compile();
    const auto context = context_with_budget(1 << 20);
    EXPECT_EQ(centroid->run({}, context).error().message(), "missing workflow input: coords");
    EXPECT_EQ(centroid->run({{"coords", Value::make(2.0)}}, context).error().message(),
              "workflow input \"coords\" has the wrong type; expected position list");
    // A supplied but empty Value is reported as a wrong type, not as a missing input.
    EXPECT_EQ(centroid->run({{"coords", Value()}}, context).error().kind, WorkflowError::Kind::InputType);
    // Quotes and control characters in names are escaped.
    EXPECT_EQ(WorkflowError::input_type("a\"b\n", "float").message(),
              "workflow input \"a\\\"b\\n\" has the wrong type; expected float");
}

TEST_F(WorkflowRun, OutputsShareValuesAndRunsAreIndependent) {
    const auto context = context_with_budget(1 << 20);
    // Kept in a variable so that its address can be compared with that of the published value.
    const Value one = Value::make(Blob{1});
    auto first = compiled->run({{"in", one}}, context);
    auto second = compiled->run({{"in", Value::make(Blob{10})}}, context);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->graph_id, compiled->graph_id());
    // The input published as an output is the value supplied.
    EXPECT_EQ(first->values.at("in").address(), one.address());
    // Two outputs of one slot hold one value.
    EXPECT_EQ(first->values.at("b").address(), first->values.at("b2").address());
    // Two counting steps turn 1 into 3, and 10 into 12 in the other run. The first result is read
    // after the second run and is unaffected by it.
    EXPECT_EQ((*first->get<Blob>("b"))->tag, 3);
    EXPECT_EQ((*second->get<Blob>("b"))->tag, 12);
    // Asking for the wrong type and asking for an unknown name give different errors.
    EXPECT_EQ(first->get<double>("b").error().message(), "workflow result \"b\" has the wrong requested type");
    EXPECT_EQ(first->get<Blob>("zz").error().message(), "workflow result is unavailable: zz");
}

TEST_F(WorkflowRun, IntermediatesAreReleasedAfterTheirLastUse) {
    // in -> a -> b, then c on the input alone, run after b: by then a's value
    // has had its last use and is gone.
    auto watched = std::make_shared<std::weak_ptr<const Blob>>();
    auto released_before_c = std::make_shared<bool>(false);
    // Node 3 needs just the input, but with ties going to the smallest index it runs last, after b
    // has consumed a's value.
    std::vector<GraphNode> nodes = {blob_input("in"), blob_node({0}), blob_node({1}), blob_node({0})};
    nodes[1].operation = std::make_shared<const Operation>(
        [watched](std::span<const Value>, const core::ExecutionContext&) -> std::expected<Value, WorkflowError> {
            auto value = std::make_shared<const Blob>();
            *watched = value;
            // Hands over the very pointer that is watched, so the weak pointer expires when the
            // last holder lets go of the value.
            return Value::share(value);
        });
    // The check sits inside c because a check after run() returns could not tell an early release
    // from cleanup at the end.
    nodes[3].operation = std::make_shared<const Operation>(
        [watched, released_before_c](std::span<const Value>,
                                     const core::ExecutionContext&) -> std::expected<Value, WorkflowError> {
            *released_before_c = watched->expired();
            return Value::make(Blob{});
        });
    auto run = Workflow(nodes, {{"b", 2, kBlob}, {"c", 3, kBlob}})
                   .compile()
                   ->run({{"in", Value::make(Blob{})}}, context_with_budget(1 << 20));
    ASSERT_TRUE(run);
    EXPECT_TRUE(*released_before_c);
}

TEST_F(WorkflowRun, OperationFailuresNameTheOperationOnce) {
    // Builds a graph with one operation that returns the given error, so the two cases below
    // differ in the error alone.
    auto failing = [](WorkflowError error) {
        std::vector<GraphNode> nodes = {blob_input("in"), blob_node({0})};
        nodes[1].operation_name = "geometry.rmsd";
        nodes[1].operation = std::make_shared<const Operation>(
            [error](std::span<const Value>, const core::ExecutionContext&) -> std::expected<Value, WorkflowError> {
                return std::unexpected(error);
            });
        return Workflow(nodes, {{"x", 1, kBlob}})
            .compile()
            ->run({{"in", Value::make(Blob{})}}, context_with_budget(1 << 20));
    };
    // Another kind is wrapped, keeping its text; an operation failure is not wrapped again.
    EXPECT_EQ(failing(WorkflowError::type_mismatch("blob")).error().message(),
              "operation \"geometry.rmsd\" failed: internal workflow type mismatch; expected blob");
    // The name "inner" is kept and the node's own name does not appear.
    EXPECT_EQ(failing(WorkflowError::operation("inner", "why")).error().message(), "operation \"inner\" failed: why");
}

}  // namespace
}  // namespace korvalin::engine::workflow
