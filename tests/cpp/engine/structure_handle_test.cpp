/*
 * Builds small structures by hand and checks the functions that merge them, read their coordinates
 * and rename their identifiers for transport. The merge is compared with the core merge run on the
 * same inputs, so the two must agree on results and on errors. The coordinate tests swap the
 * coordinate store under a fixed three-atom topology to cover single, per-model, ragged and empty
 * stores. The helpers share one pattern: copy the data out of a finished structure, change one
 * part, and wrap the copy in a new structure, which leaves the source untouched.
 */
#include "engine/structure/handle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/structure_fixture.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/fixture.hpp"
#include "core/structure/merge.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::engine::structure {
namespace {

using chem::testing::Molecule;
using core::Vec3f;

// Lays three atoms on the x axis at shift, shift + 1 and shift + 2, two in the first residue and
// one in the second. With shift 0 an atom's x equals its index, which makes expected positions
// easy to read.
core::Structure two_residues(float shift) {
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", Vec3f{shift, 0, 0}).atom("CA", "C", Vec3f{shift + 1, 0, 0});
    m.residue("GLY").atom("N", "N", Vec3f{shift + 2, 0, 0});
    return m.finish();
}

// Two residues of two atoms, with the entity the merge requires.
core::Structure mergeable() {
    core::StructureData data = core::testing::small_payload(2, 2);
    // Replaces the payload's entities with a single polymer entity whose sequence has two entries,
    // one for each of the two residues. Its id is interned in the symbol table of the same data.
    data.topology.entities = core::EntityTable{};
    (void)data.topology.entities.push_with_optional_id(*data.symbols.intern("1"), core::EntityKind::Polymer,
                                                       core::NO_SYMBOL, std::vector<core::SymbolId>(2, 118));
    return core::Structure(std::move(data));
}

// Callers pass four entries, one for each atom of mergeable(). The fixed name "x" is what makes
// two such structures collide when they are merged.
core::Structure with_annotation(core::Structure s, core::AtomAnnotation column) {
    core::StructureData data = s.data();
    data.annotations.insert("x", std::move(column));
    return core::Structure(std::move(data));
}

// Symbol ids are resolved through the structure that holds the column. An id that does not resolve
// becomes "-", which keeps the output as long as the column.
std::vector<std::string> chain_labels(const core::Structure& s, const core::SharedVec<core::SymbolId>& column) {
    std::vector<std::string> out;
    for (const core::SymbolId id : column) out.emplace_back(s.resolve(id).value_or("-"));
    return out;
}

TEST(StructureHandle, MergeIsTheCoreMerge) {
    const std::vector<core::Structure> inputs{mergeable(), mergeable()};
    const auto merged = merge(inputs);
    const auto core_merged = core::merge_structures(inputs);
    ASSERT_TRUE(merged) << merged.error().front().to_string();
    ASSERT_TRUE(core_merged);
    EXPECT_EQ(core::to_string(*merged), core::to_string(*core_merged));
    EXPECT_EQ((*merged)->topology.residues.first_atom, (*core_merged)->topology.residues.first_atom);
    const auto positions = merged->positions();
    ASSERT_EQ(positions.size(), 8u);
    // Atoms of the second input follow the four of the first, so index 5 is atom 1 of the second
    // structure (5 - 4 = 1).
    EXPECT_EQ(positions[5], (Vec3f{1, 2, 3}));

    // A failure is the core merge's own: columns of one name and two kinds.
    const std::vector<core::Structure> clash{
        with_annotation(mergeable(),
                        *core::IntegerColumn::from_entries(
                            std::vector<std::pair<std::int64_t, core::Presence>>(4, {1, core::Presence::Present}))),
        with_annotation(mergeable(), *core::RealColumn::from_entries(std::vector<std::pair<double, core::Presence>>(
                                         4, {1.0, core::Presence::Present})))};
    // Both columns are named "x", one of integers and one of reals. Comparing the whole errors
    // shows that merge() passes on the core findings unchanged.
    const auto refused = merge(clash);
    const auto core_refused = core::merge_structures(clash);
    ASSERT_FALSE(refused);
    ASSERT_FALSE(core_refused);
    EXPECT_EQ(refused.error(), core_refused.error());
}

core::CoordinateBlock block_of(std::vector<Vec3f> positions) {
    return core::CoordinateBlock::from_positions(positions);
}

// The topology keeps its three atoms while the store is replaced, so the per-model blocks passed
// here hold three positions.
core::Structure with_store(core::CoordinateStore store) {
    core::StructureData data = two_residues(0).data();
    data.coordinates = std::move(store);
    return core::Structure(std::move(data));
}

TEST(StructureHandle, CoordinatesOfTheFirstModel) {
    // The view points into the structure, so the structure is a named variable that outlives it.
    const core::Structure one = two_residues(0);
    const auto view = coordinates(one);
    ASSERT_EQ(view.size(), 3u);
    EXPECT_EQ(view.data(), one.positions().data());  // borrowed, not copied

    const core::Structure per_model = with_store(core::CoordinateStore::per_model(
        {block_of({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), block_of({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}})}));
    // Of the two models the view covers the first, so index 2 is {3, 3, 3} and not {7, 7, 7}.
    const auto first = coordinates(per_model);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[2], (Vec3f{3, 3, 3}));

    // Ragged stores and stores without models give an empty view rather than an error. The
    // temporary structure lives until the end of the full expression, so empty() is called while
    // it still exists.
    EXPECT_TRUE(coordinates(with_store(core::CoordinateStore::ragged({one, one}))).empty());
    EXPECT_TRUE(coordinates(with_store(core::CoordinateStore::per_model({}))).empty());
}

TEST(StructureHandle, SelectionCoordinatesPerModel) {
    const core::Structure one = two_residues(0);
    // Atom 7 lies past the three atoms and is left out; the order stays ascending.
    const Selection selection{one, core::AtomSelection::from_sorted({0, 2, 7})};
    EXPECT_EQ(selection.to_coordinates(0), (std::vector<Vec3f>{{0, 0, 0}, {2, 0, 0}}));
    // There is a single model here, so model 1 does not exist and yields an empty list.
    EXPECT_TRUE(selection.to_coordinates(1).empty());

    const core::Structure per_model = with_store(core::CoordinateStore::per_model(
        {block_of({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), block_of({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}})}));
    const Selection second{per_model, core::AtomSelection::from_sorted({1, 2})};
    // Atoms 1 and 2 are read from the second block. Model 2, one past the last, gives an empty
    // list below.
    EXPECT_EQ(second.to_coordinates(1), (std::vector<Vec3f>{{8, 8, 8}, {7, 7, 7}}));
    EXPECT_TRUE(second.to_coordinates(2).empty());
    // A ragged store gives nothing even for model 0, although it was built from one structure.
    EXPECT_TRUE((Selection{with_store(core::CoordinateStore::ragged({one})), core::AtomSelection::all(3)}
                     .to_coordinates(0)
                     .empty()));
}

// Chains A, A and B; residue numbers with a gap, a negative number and a
// repeat; author numbers and insertion codes.
core::Structure numbered() {
    Molecule m;
    m.chain().residue("ALA").atom("CA", "C", Vec3f{0, 0, 0});
    m.residue("GLY").atom("CA", "C", Vec3f{1, 0, 0});
    m.chain().residue("SER").atom("CA", "C", Vec3f{2, 0, 0});
    m.residue("SER").atom("CA", "C", Vec3f{3, 0, 0});
    m.residue("SER").atom("CA", "C", Vec3f{4, 0, 0});
    m.chain().residue("HOH").atom("O", "O", Vec3f{5, 0, 0});
    core::StructureData data = m.finish_data();
    const core::SymbolId a = m.sym("A");
    const core::SymbolId b = m.sym("B");
    data.topology.chains.label = {a, a, b};
    data.topology.chains.auth_label = {a, a, b};
    // By chain these are 10, 12 for the first, -5, 7, 7 for the second and 3 for the third. The
    // author numbers start out equal, so a later change to the plain numbers alone shows up.
    data.topology.residues.number = {10, 12, -5, 7, 7, 3};
    data.topology.residues.auth_number = {10, 12, -5, 7, 7, 3};
    // The insertion code goes to residue 4, the second one numbered 7, and tells it apart from
    // residue 3.
    const core::SymbolId ins = *data.symbols.intern("A");
    data.topology.residues.insertion_code = {core::NO_SYMBOL, core::NO_SYMBOL, core::NO_SYMBOL, core::NO_SYMBOL, ins,
                                             core::NO_SYMBOL};
    return core::Structure(std::move(data));
}

TEST(StructureHandle, TransportIdentifiers) {
    const core::Structure input = numbered();
    const auto copy = with_transport_identifiers(input);
    ASSERT_TRUE(copy) << copy.error().to_string();
    const auto& chains = (*copy)->topology.chains;
    const auto& residues = (*copy)->topology.residues;
    // Labels are built from the chain's position, so the two chains that were both labelled A
    // become distinct.
    EXPECT_EQ(chain_labels(*copy, chains.label), (std::vector<std::string>{"chain_0", "chain_1", "chain_2"}));
    EXPECT_EQ(chain_labels(*copy, chains.auth_label), (std::vector<std::string>{"A", "A", "B"}));
    // Counting restarts at 1 in each chain: with 2, 3 and 1 residues this gives 1, 2, then 1, 2,
    // 3, then 1.
    EXPECT_EQ(residues.number, (core::SharedVec<std::int32_t>{1, 2, 1, 2, 3, 1}));
    EXPECT_EQ(residues.auth_number, input->topology.residues.auth_number);
    EXPECT_EQ(residues.insertion_code, input->topology.residues.insertion_code);
    EXPECT_EQ(residues.name, input->topology.residues.name);
    EXPECT_EQ(residues.first_atom, input->topology.residues.first_atom);
    EXPECT_EQ(chains.first_residue, input->topology.chains.first_residue);
    EXPECT_EQ(chains.residue_count, input->topology.chains.residue_count);
    // Equal addresses show that the renamed copy shares its coordinates with the input.
    EXPECT_TRUE(copy->positions().data() == input.positions().data());
    // The input keeps its own identifiers.
    EXPECT_EQ(chain_labels(input, input->topology.chains.label), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(input->topology.residues.number[0], 10);
}

// The failures share one code and one severity, so the message is what identifies the damaged
// column.
TEST(StructureHandle, TransportIdentifierFailures) {
    struct Case {
        const char* message;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*damage)(core::StructureData&);
    };
    // The undamaged data has three chains and six residues. The chain columns lose their last
    // entry, atom_count shrinks to two entries, and the name of residue 3 becomes NO_SYMBOL while
    // its column keeps its length.
    const Case cases[] = {
        {"chain lacks an entity", [](core::StructureData& d) { d.topology.chains.entity.mut().pop_back(); }},
        {"chain lacks a polymer classification",
         [](core::StructureData& d) { d.topology.chains.polymer_kind.mut().pop_back(); }},
        {"residue lacks a component",
         [](core::StructureData& d) { d.topology.residues.name.mut()[3] = core::NO_SYMBOL; }},
        {"residue lacks atoms", [](core::StructureData& d) { d.topology.residues.atom_count.mut().resize(2); }},
        {"chain lacks a residue range",
         [](core::StructureData& d) { d.topology.chains.residue_count.mut().pop_back(); }},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the damage of one case out of the next.
        core::StructureData data = numbered().data();
        c.damage(data);
        // Wrapping the damaged data succeeds; the refusal comes from with_transport_identifiers().
        const auto refused = with_transport_identifiers(core::Structure(std::move(data)));
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error().code, core::Code::error(3001));
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(refused.error().severity, core::Severity::Invalidating);
        EXPECT_TRUE(refused.error().context.empty());
    }
}

}  // namespace
}  // namespace korvalin::engine::structure
