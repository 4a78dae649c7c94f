/*
 * Builds graphs from small structures and checks edges, features and refusals. Most tests take a
 * straight chain of atoms whose distances are easy to work out, adjust a GraphOptions value and
 * compare the flat output arrays. Edge indices are stored as all first nodes followed by all
 * second nodes, and feature values run row by row. The last test covers the parsing of option
 * words and needs no structure.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure_data.hpp"
#include "interop/graph/build.hpp"

namespace korvalin::interop::graph {
namespace {

// Atoms on the x axis 1.5 apart (one residue), bonded in a chain with the
// given orders; no B-factors.
core::Structure chain(std::size_t atoms, const std::vector<core::BondOrder>& orders) {
    core::StructureData data;
    core::ChunkBuilder builder;
    core::ResidueRecord residue;
    residue.name = *data.symbols.intern("LIG");
    // All atoms belong to this one residue, so a residue-level graph of the chain has a single
    // node.
    EXPECT_TRUE(data.topology.residues.push(residue, 0, static_cast<std::uint32_t>(atoms)));
    for (std::size_t i = 0; i < atoms; ++i) {
        core::AtomRecord atom;
        atom.position = core::Vec3f{1.5f * static_cast<float>(i), 0, 0};
        atom.residue = core::ResidueIndex(0);
        atom.name = *data.symbols.intern("C");
        builder.push(atom);
    }
    core::ChainRecord c;
    c.label = *data.symbols.intern("A");
    EXPECT_TRUE(data.topology.chains.push(c, 0, 1));
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    core::BondTableBuilder bonds;
    // Bond i joins atoms i and i + 1, so `orders` may hold at most atoms - 1 entries.
    for (std::size_t i = 0; i < orders.size(); ++i) {
        core::BondRecord record;
        record.atom_a = core::AtomIndex(static_cast<std::uint32_t>(i));
        record.atom_b = core::AtomIndex(static_cast<std::uint32_t>(i + 1));
        record.order = orders[i];
        bonds.push(record);
    }
    // Passing true marks bond data as available even when `orders` is empty; tests use chain(2,
    // {}) with bond edges and still get a graph.
    data.bonds = std::move(bonds).finish_with_availability(true);
    return core::Structure(std::move(data));
}

// The neighbor count is left at 0, so tests with KNearest set k themselves. Radius and Contacts
// need a cutoff, since 0 is refused for a radius search.
GraphOptions options(EdgeKind::Kind kind, float cutoff = 0.0f) {
    GraphOptions o;
    o.edges = EdgeKind{kind, cutoff, 0};
    return o;
}

TEST(GraphBuild, BondOrderOfAromaticBondsAndAbsentCodes) {
    const auto s = chain(3, {core::BondOrder::Aromatic, core::BondOrder::Unknown});
    GraphOptions o = options(EdgeKind::Kind::Bonds);
    o.edge_features = {EdgeFeature::BondOrder};
    auto refused = graph(s, o, core::ExecutionContext{});
    ASSERT_FALSE(refused);
    // The row in the message is the edge: edge 0 is aromatic and has a value, edge 1 has an
    // unknown order and no fill value was given.
    EXPECT_EQ(refused.error().message(), "feature bond_order is absent at row 1");
    EXPECT_EQ(refused.error().code(), 6103);
    o.missing = -1.0f;
    auto filled = graph(s, o, core::ExecutionContext{});
    ASSERT_TRUE(filled);
    // An aromatic bond counts as 1.5, and the fill value replaces the unknown order.
    EXPECT_EQ(filled->edge_features.values, (std::vector<float>{1.5f, -1.0f}));
    // Read as 0, 1 followed by 1, 2, this means the edges 0-1 and 1-2; each bond appears once, not
    // in both directions.
    EXPECT_EQ(filled->edge_index, (std::vector<std::int64_t>{0, 1, 1, 2}));
}

TEST(GraphBuild, ContactsLeaveOutBondedPairsButKeepOneThreePairs) {
    const auto s = chain(4, {core::BondOrder::Single, core::BondOrder::Single, core::BondOrder::Single});
    // Neighbors are 1.5 apart, so the 3.1 cutoff reaches atoms two steps away at 3.0 but not three
    // steps away at 4.5.
    auto contacts = graph(s, options(EdgeKind::Kind::Contacts, 3.1f), core::ExecutionContext{});
    ASSERT_TRUE(contacts);
    // Pairs within 3.1: 0-1, 1-2, 2-3 (bonded, dropped), 0-2 and 1-3 (kept).
    EXPECT_EQ(contacts->edge_index, (std::vector<std::int64_t>{0, 1, 2, 3}));
    auto radius = graph(s, options(EdgeKind::Kind::Radius, 3.1f), core::ExecutionContext{});
    ASSERT_TRUE(radius);
    // A radius graph keeps the bonded pairs: three bonds plus the two pairs at distance 3.0.
    EXPECT_EQ(radius->edge_count, 5u);
}

TEST(GraphBuild, MissingBFactorsAreFilledOrRefused) {
    const auto s = chain(2, {});
    GraphOptions o = options(EdgeKind::Kind::Bonds);
    o.node_features = {NodeFeature::BFactor};
    // The atoms carry no B-factor, so every value in this column comes from the fill.
    o.missing = 0.0f;
    auto filled = graph(s, o, core::ExecutionContext{});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->node_features.values, (std::vector<float>{0.0f, 0.0f}));
    // NaN does not work as a fill, and the error concerns the parameter, not the absent feature.
    o.missing = std::nanf("");
    auto refused = graph(s, o, core::ExecutionContext{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid graph construction parameter");
    // A request whose values are all present never looks at the fill value.
    o.node_features = {NodeFeature::PositionX};
    EXPECT_TRUE(graph(s, o, core::ExecutionContext{}));
}

TEST(GraphBuild, RequestErrorsComeInBuildOrder) {
    const auto s = chain(2, {});
    GraphOptions o = options(EdgeKind::Kind::Radius, 2.0f);
    // Each step below clears the previous cause before setting the next, so one refusal is seen at
    // a time. Here it is the same feature requested twice.
    o.edge_features = {EdgeFeature::Distance, EdgeFeature::Distance};
    EXPECT_EQ(graph(s, o, {}).error().message(), "feature distance is unsupported for this graph configuration");
    o.edge_features = {};
    // Directed edges are refused for a radius graph; the message ties them to nearest-neighbor
    // edges.
    o.direction = EdgeDirection::Directed;
    EXPECT_EQ(graph(s, o, {}).error().message(),
              "feature directed_non_knn_edges is unsupported for this graph configuration");
    o.direction = EdgeDirection::Undirected;
    // The chain has no unit cell, which a periodic graph requires.
    o.periodic = true;
    auto periodic = graph(s, o, {});
    EXPECT_EQ(periodic.error().message(), "periodic graph export requires a valid unit cell");
    EXPECT_EQ(periodic.error().code(), 5004);
    o.periodic = false;
    o.edges.cutoff = 0.0f;
    EXPECT_EQ(graph(s, o, {}).error().code(), 5101);
}

TEST(GraphBuild, SearchEdgesRefuseAnAtomWithoutAFinitePosition) {
    core::StructureData data = chain(4, {}).data();
    // The block replaces all positions at once; only the x of atom 1 is not finite. The other
    // three atoms are in range of each other, so silently skipping atom 1 would still give a
    // plausible graph.
    std::vector<core::Vec3f> positions{{0, 0, 0}, {NAN, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    data.coordinates = core::CoordinateStore::shared(core::CoordinateBlock::from_positions(positions));
    const core::Structure s(std::move(data));
    for (const auto kind : {EdgeKind::Kind::Contacts, EdgeKind::Kind::Radius, EdgeKind::Kind::KNearest}) {
        GraphOptions o = options(kind, 5.0f);
        // k must be set here because options() leaves it at 0, and the refusal has to come from
        // the coordinate, not from the edge parameters.
        if (kind == EdgeKind::Kind::KNearest) {
            o.edges.k = 2;
            o.direction = EdgeDirection::Directed;
        }
        auto refused = graph(s, o, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "atom 1 has a non-finite coordinate");
        EXPECT_EQ(refused.error().to_diagnostic().code, core::Code::error(5101));
    }
    // Bond edges search nothing: the atom keeps its node, its position is a missing feature.
    GraphOptions bonds = options(EdgeKind::Kind::Bonds);
    bonds.node_features = {NodeFeature::PositionX};
    bonds.missing = -7.0f;
    auto built = graph(s, bonds, {});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->node_count, 4u);
    // Only the missing position takes the fill of -7; atoms 0, 2 and 3 keep their own x values,
    // and no row is dropped.
    EXPECT_EQ(built->node_features.values, (std::vector<float>{0, -7, 1, 2}));
}

TEST(GraphBuild, ResidueNodesSitAtTheMeanAndCountTheirAtoms) {
    const auto s = chain(3, {core::BondOrder::Single});
    GraphOptions o = options(EdgeKind::Kind::KNearest);
    // A single residue has no neighbor to find, so k = 1 gives zero edges and no error.
    o.edges.k = 1;
    o.nodes = NodeLevel::Residues;
    o.node_features = {NodeFeature::AtomCount, NodeFeature::PositionX};
    auto built = graph(s, o, {});
    ASSERT_TRUE(built);
    // Atoms at 0, 1.5 and 3 have a mean x of 1.5. The two values follow the order of the requested
    // features: count, then position.
    EXPECT_EQ(built->node_features.values, (std::vector<float>{3.0f, 1.5f}));
    EXPECT_EQ(built->edge_count, 0u);
    // An element belongs to an atom, so residue nodes refuse the feature.
    o.node_features = {NodeFeature::Element};
    EXPECT_EQ(graph(s, o, {}).error().message(), "feature element is unsupported for this graph configuration");
    // The feature list is emptied first, or the element refusal above could hide the one about
    // bond edges.
    o.node_features = {};
    o.edges = EdgeKind{EdgeKind::Kind::Bonds};
    EXPECT_EQ(graph(s, o, {}).error().message(),
              "feature bond_edges_for_residues is unsupported for this graph configuration");
}

TEST(GraphWords, ParseAndRefuseKeepingTheWord) {
    EXPECT_EQ(EdgeKind::from_parts("k_nearest", std::nullopt, 4)->kind, EdgeKind::Kind::KNearest);
    EXPECT_EQ(*parse_node_feature("b_factor"), NodeFeature::BFactor);
    EXPECT_EQ(*parse_edge_feature("bond_order"), EdgeFeature::BondOrder);
    EXPECT_EQ(*parse_node_feature("position_x"), NodeFeature::PositionX);
    // Words must match exactly: no case folding, no trimming, and empty text is refused as well.
    // The error returns the word unchanged, spaces included, so a caller can show what was typed.
    for (const char* word : {"Atoms", " atoms", "atoms ", ""}) {
        auto refused = parse_node_level(word);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().value, word);
        EXPECT_EQ(refused.error().expected, "atoms, residues");
    }
    EXPECT_EQ(parse_node_level("chains").error().message(),
              "invalid policy value for nodes: chains (expected atoms, residues)");
    // The cutoff is right, but a neighbor count does not belong to a radius. A known word with
    // wrong companions reports what that word needs, not the list of words.
    EXPECT_EQ(EdgeKind::from_parts("radius", 1.0f, 3).error().message(),
              "invalid policy value for edges: radius (expected radius with a cutoff and no neighbors)");
    EXPECT_EQ(EdgeKind::from_parts("bonds", 1.0f, std::nullopt).error().expected,
              "bonds, which takes no cutoff or neighbors");
    // Both conditions fail here: a cutoff is given and the neighbor count is absent.
    auto knn = EdgeKind::from_parts("k_nearest", 1.0f, std::nullopt);
    EXPECT_EQ(knn.error().value, "k_nearest");
    EXPECT_EQ(knn.error().expected, "k-nearest with neighbors and no cutoff");
    // The accepted words are pinned in this order, so a new feature must be added to this text
    // too.
    EXPECT_EQ(parse_node_feature("mass").error().expected,
              "element, formal_charge, partial_charge, b_factor, occupancy, atom_count, position_x, position_y, "
              "position_z");
    EXPECT_EQ(parse_edge_feature("mass").error().expected, "distance, bond_order");
}

}  // namespace
}  // namespace korvalin::interop::graph
