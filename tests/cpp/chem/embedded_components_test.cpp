// Component definitions embedded in an mmCIF input.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chem/provider/embedded.hpp"
#include "component_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::parse_document;
using testing::summaries;

// chem_comp rows of (id, name, type) tokens.
std::string chem_comp_loop(const std::vector<std::vector<std::string>>& rows) {
    // The tokens go into the loop as given, so callers put their own quotes around text such as
    // 'comp a' and write ? for an unknown value.
    return testing::loop("chem_comp", {"id", "name", "type"}, rows);
}

// chem_comp_atom rows of (comp_id, atom_id) in the embedded style: no charge
// or leaving-atom item unless `charges` are given.
std::string atom_loop(const std::vector<std::pair<std::string, std::string>>& atoms,
                      const std::vector<std::string>& charges = {}) {
    // Symbol C and aromatic flag N are the same for each atom, so tests differ only in ids and
    // charges. When charges are given there must be at least one per atom, because they are read
    // by the atom's index.
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        rows.push_back({atoms[i].first, atoms[i].second, "C", "N"});
        if (!charges.empty()) rows.back().push_back(charges[i]);
    }
    // The item names must match the row width built above: four cells without charges, five with
    // them. Leaving the charge item out altogether is different from listing it with unknown
    // values, and ChargeItemPresenceMarksTheSource relies on that.
    if (charges.empty())
        return testing::loop("chem_comp_atom", {"comp_id", "atom_id", "type_symbol", "pdbx_aromatic_flag"}, rows);
    return testing::loop("chem_comp_atom", {"comp_id", "atom_id", "type_symbol", "pdbx_aromatic_flag", "charge"}, rows);
}

// Each bond is given as component id, first atom and second atom; all three tokens must be there
// since they are read by position.
std::string bond_loop(const std::vector<std::vector<std::string>>& bonds) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& b : bonds) rows.push_back({b[0], b[1], b[2], "SING", "N"});
    return testing::loop("chem_comp_bond", {"comp_id", "atom_id_1", "atom_id_2", "value_order", "pdbx_aromatic_flag"},
                         rows);
}

// The document is local and gone on return while the provider lives on, so whatever get() later
// needs must be held by the provider itself. A failure is thrown with the first finding's summary,
// which ends the calling test with a readable message.
std::shared_ptr<const EmbeddedProvider> take(std::string_view text) {
    cif::Document document = parse_document(text);
    auto provider = EmbeddedProvider::take_from(document, "embedded");
    if (!provider) throw std::runtime_error(testing::summary(provider.error().front()));
    return *provider;
}

// Returns the summaries of all findings. If the input is accepted the result is the single word
// "taken", so the comparison in the test fails with a clear difference and no error list is read
// from a successful result.
std::vector<std::string> failure(std::string_view text) {
    cif::Document document = parse_document(text);
    auto provider = EmbeddedProvider::take_from(document, "embedded");
    if (provider) return {"taken"};
    return summaries(provider.error());
}

// An error and an absent component both give an empty list, so comparing with a non-empty list
// also checks that the component was found. The ids keep the order of atom_list().
std::vector<std::string> atom_ids(const ComponentAnswer& answer) {
    std::vector<std::string> ids;
    if (answer && *answer)
        for (const ComponentAtom& atom : (*answer)->atom_list()) ids.push_back(atom.atom_id);
    return ids;
}

TEST(EmbeddedScan, RunsGroupRowsByComponent) {
    // The digit in each atom name is its row number, A5 being row 5, so the expected spans can be
    // read off the names.
    const cif::Document document = parse_document("data_x\n" + atom_loop({{"A", "A0"},
                                                                          {"A", "A1"},
                                                                          {"A", "A2"},
                                                                          {"B", "B3"},
                                                                          {"B", "B4"},
                                                                          {"A", "A5"},
                                                                          {"A", "A6"},
                                                                          {"A", "A7"},
                                                                          {"?", "X8"},
                                                                          {"A", "A9"}}));
    const std::vector<embedded::Run> runs = embedded::runs(*document.blocks[0].find("chem_comp_atom"));
    std::vector<std::string> spans;
    // Ends are exclusive: A's first run covers rows 0, 1 and 2 and prints as 0-3. The runs are
    // ordered by id and then by start, which is why B:3-5 comes after A:9-10 although its rows lie
    // earlier.
    for (const embedded::Run& run : runs)
        spans.push_back(std::string(run.id.view()) + ":" + std::to_string(run.start) + "-" + std::to_string(run.end));
    // The "?" row belongs to no run and splits A's last stretch.
    EXPECT_EQ(spans, (std::vector<std::string>{"A:0-3", "A:5-8", "A:9-10", "B:3-5"}));
    // The three runs 0-3, 5-8 and 9-10 open out into seven rows in ascending order; row 8 is
    // missing because its id is unknown.
    EXPECT_EQ(embedded::rows_of(embedded::runs_of(runs, "A")), (std::vector<std::size_t>{0, 1, 2, 5, 6, 7, 9}));
    EXPECT_EQ(embedded::rows_of(embedded::runs_of(runs, "B")), (std::vector<std::size_t>{3, 4}));
    // An id without rows gives an empty range, and so does a different case of a known id: "a"
    // does not match "A".
    EXPECT_TRUE(embedded::runs_of(runs, "C").empty());
    EXPECT_TRUE(embedded::runs_of(runs, "a").empty());
}

TEST(EmbeddedScan, TextIdentifiersAreSharedWithTheDocument) {
    const cif::Document document = parse_document("data_x\n" + atom_loop({{"LIG", "C1"}, {"7", "C2"}}));
    const cif::Category& atoms = *document.blocks[0].find("chem_comp_atom");
    const auto text = embedded::shared_id(atoms, "comp_id", 0);
    ASSERT_TRUE(text);
    // Equal text would not be enough here: the id has to use the same storage as the value in the
    // column, not a copy of it. For the bare token 7 below only the spelling is checked.
    EXPECT_TRUE(text->shares_storage_with(*atoms.column("comp_id")->values[0].shared()));
    EXPECT_EQ(embedded::shared_id(atoms, "comp_id", 1)->view(), "7");
    // The loop has rows 0 and 1, so row 2 lies past the end. That and a column that does not exist
    // both give no id.
    EXPECT_FALSE(embedded::shared_id(atoms, "comp_id", 2));
    EXPECT_FALSE(embedded::shared_id(atoms, "missing", 0));
}

TEST(EmbeddedProvider, InterleavedDefinitionsLowerFromAllTheirRows) {
    // Component A's atoms lie in rows 0 to 2 and 5 to 7 with B's between them, and its bonds are
    // rows 0 and 2 of the bond loop. Reading just the first stretch would lose half the atoms and
    // the second bond.
    const auto provider = take(
        "data_x\n" +
        chem_comp_loop(
            {{"A", "'comp a'", "'NON-POLYMER'"}, {"B", "'comp b'", "'NON-POLYMER'"}, {"NOATOMS", "?", "?"}}) +
        atom_loop(
            {{"A", "A0"}, {"A", "A1"}, {"A", "A2"}, {"B", "B3"}, {"B", "B4"}, {"A", "A5"}, {"A", "A6"}, {"A", "A7"}}) +
        bond_loop({{"A", "A0", "A5"}, {"B", "B3", "B4"}, {"A", "A7", "A1"}}));
    // There is one source for the block, not one for each component in it. The assertion has to
    // stop the test here because the next line reads element 0.
    ASSERT_EQ(provider->sources().size(), 1u);
    EXPECT_FALSE(provider->sources()[0].has_charge());
    EXPECT_EQ(provider->version(), "embedded");
    const ComponentAnswer a = provider->get("A");
    EXPECT_EQ(atom_ids(a), (std::vector<std::string>{"A0", "A1", "A2", "A5", "A6", "A7"}));
    ASSERT_EQ((*a)->bond_list().size(), 2u);
    // Index 1 is the bond from the third row of the loop, A7 to A1, with its atoms in the order
    // written.
    EXPECT_EQ((*a)->bond_list()[1].atom_id_1, "A7");
    EXPECT_EQ(atom_ids(provider->get("B")), (std::vector<std::string>{"B3", "B4"}));
    // A chem_comp row without atom rows defines nothing and is not checked.
    EXPECT_FALSE(provider->get("NOATOMS").value());
    // Ids are matched by case. An unknown id is a successful answer that holds no component, so
    // value() can be called on it.
    EXPECT_FALSE(provider->get("a").value());
}

TEST(EmbeddedProvider, TakesTheCategoriesOutOfTheDocument) {
    // Block x mixes what must go and what must stay: the three component categories and an
    // unrelated cell item. Its only bond row names B, which has no atoms. Block y has a chem_comp
    // row for Q but no atom loop.
    cif::Document document = parse_document("data_x\n" + chem_comp_loop({{"A", "'comp a'", "'NON-POLYMER'"}}) +
                                            atom_loop({{"A", "C1"}}) + bond_loop({{"B", "C1", "C2"}}) +
                                            "_cell.length_a 5\n"
                                            "data_y\n" +
                                            chem_comp_loop({{"Q", "'only'", "'NON-POLYMER'"}}));
    auto provider = EmbeddedProvider::take_from(document, "embedded");
    ASSERT_TRUE(provider);
    // Just block x yields a source, since nothing in block y is defined by atom rows.
    EXPECT_EQ((*provider)->sources().size(), 1u);
    const cif::DataBlock& block = document.blocks[0];
    EXPECT_EQ(block.find("chem_comp"), nullptr);
    EXPECT_EQ(block.find("chem_comp_atom"), nullptr);
    EXPECT_EQ(block.find("chem_comp_bond"), nullptr);
    EXPECT_NE(block.find("cell"), nullptr);
    // A bond category with no rows for A: A has no bonds and is valid.
    EXPECT_TRUE((*provider)->get("A").value()->bond_list().empty());
    EXPECT_FALSE((*provider)->get("Q").value());

    // Documents that define nothing give a provider without sources.
    for (const std::string& text :
         {std::string("data_x\n_cell.length_a 5\n"), "data_x\n" + chem_comp_loop({{"A", "'a'", "'NON-POLYMER'"}}),
          "data_x\n" + chem_comp_loop({{"A", "'a'", "'NON-POLYMER'"}}) + atom_loop({{"B", "C1"}})}) {
        // The three texts have no component category, a chem_comp row without atoms, and atoms of
        // B beside a chem_comp row for A. An id therefore needs both a chem_comp row and atom
        // rows, and lacking either is not an error.
        EXPECT_TRUE(take(text)->sources().empty()) << text;
    }
}

TEST(EmbeddedProvider, ChargeItemPresenceMarksTheSource) {
    // Both charges are unknown, so has_charge() can be true just because the item is listed in the
    // loop.
    const auto charged = take("data_x\n" + chem_comp_loop({{"A", "'a'", "'NON-POLYMER'"}}) +
                              atom_loop({{"A", "C1"}, {"A", "C2"}}, {"?", "?"}));
    EXPECT_TRUE(charged->sources()[0].has_charge());
    // An unknown charge is read as 0.
    EXPECT_EQ(charged->get("A").value()->atom_list()[1].formal_charge, 0);
}

TEST(EmbeddedProvider, AnIdentifierDefinedTwiceFailsWithOneFinding) {
    // The two rows differ in name but share the id, and the result is one finding for the id, not
    // one for each row.
    const std::string first = chem_comp_loop({{"LIG", "'one'", "'NON-POLYMER'"}, {"LIG", "'two'", "'NON-POLYMER'"}});
    EXPECT_EQ(failure("data_x\n" + first + atom_loop({{"LIG", "C1"}})), std::vector<std::string>{"E2005 id=LIG"});
    // The same block text is used twice, so even two identical definitions count as a repeat: ids
    // must be unique over the whole document, not only within a block.
    const std::string block = chem_comp_loop({{"LIG", "'one'", "'NON-POLYMER'"}}) + atom_loop({{"LIG", "C1"}});
    EXPECT_EQ(failure("data_x\n" + block + "data_y\n" + block), std::vector<std::string>{"E2005 id=LIG"});
    // Distinct ids across blocks are fine.
    EXPECT_EQ(take("data_x\n" + block + "data_y\n" + chem_comp_loop({{"OTH", "'o'", "'NON-POLYMER'"}}) +
                   atom_loop({{"OTH", "C1"}}))
                  ->sources()
                  .size(),
              2u);
}

// The lists are compared whole, so each case also checks that nothing further is reported. The LIG
// row that is bad twice, for example, brings two E2002 findings and no E2005 for the repeated id.
TEST(EmbeddedProvider, AnyBadDefinitionFailsTheWholeDocument) {
    const std::string atoms = atom_loop({{"LIG", "C1"}});
    // A bare 5 is not accepted as a type. The row in the finding counts from 0 within the
    // category.
    EXPECT_EQ(failure("data_x\n" + chem_comp_loop({{"LIG", "'l'", "5"}}) + atoms),
              std::vector<std::string>{"E2002 item=type row=0"});
    // The unknown name is an error here because LIG has atom rows; the NOATOMS row above has the
    // same ? and passes because it has none.
    EXPECT_EQ(failure("data_x\n" + chem_comp_loop({{"LIG", "?", "'NON-POLYMER'"}}) + atoms),
              std::vector<std::string>{"E2002 item=name row=0"});
    // A repeated bad definition brings its findings twice, and every block's
    // findings are listed.
    EXPECT_EQ(failure("data_x\n" + chem_comp_loop({{"LIG", "'l'", "5"}, {"LIG", "'l'", "5"}}) + atoms + "data_y\n" +
                      chem_comp_loop({{"BAD", "'b'", "'NON-POLYMER'"}}) + atom_loop({{"BAD", "C1"}, {"BAD", "C1"}})),
              (std::vector<std::string>{"E2002 item=type row=0", "E2002 item=type row=1", "E2005 atom_id=C1"}));
    // Topology defects and coordinates.
    EXPECT_EQ(failure("data_x\n" + chem_comp_loop({{"LIG", "'l'", "'NON-POLYMER'"}}) + atom_loop({{"LIG", "C1"}}) +
                      bond_loop({{"LIG", "C1", "C2"}})),
              std::vector<std::string>{"E2005 atom_id_1=C1 atom_id_2=C2"});
    // The header lists ten items, so each row appended to it needs ten values: four for the atom,
    // three ideal coordinates and three model coordinates.
    const std::string coordinates =
        "data_x\n" + chem_comp_loop({{"LIG", "'l'", "'NON-POLYMER'"}}) +
        "loop_\n_chem_comp_atom.comp_id\n_chem_comp_atom.atom_id\n"
        "_chem_comp_atom.type_symbol\n_chem_comp_atom.pdbx_aromatic_flag\n"
        "_chem_comp_atom.pdbx_model_Cartn_x_ideal\n_chem_comp_atom.pdbx_model_Cartn_y_ideal\n"
        "_chem_comp_atom.pdbx_model_Cartn_z_ideal\n_chem_comp_atom.model_Cartn_x\n"
        "_chem_comp_atom.model_Cartn_y\n_chem_comp_atom.model_Cartn_z\n";
    // C1 lacks its ideal x. One gap drops the ideal set for the whole component, C2's complete
    // values included, while the model set is complete and stays with both atoms.
    const auto skipped = take(coordinates + "LIG C1 C N ? 0.0 0.0 1.0 2.0 3.0\nLIG C2 C N 1.0 1.0 1.0 1.0 2.0 3.0\n");
    const ComponentRef lig = skipped->get("LIG").value();
    EXPECT_FALSE(lig->ideal_coordinates);
    ASSERT_TRUE(lig->model_coordinates);
    EXPECT_EQ(lig->model_coordinates->size(), 2u);
    // 1e39 is above the largest 32-bit float, about 3.4e38. A value that cannot be held fails the
    // document, unlike an unknown one, which only drops its set.
    EXPECT_EQ(failure(coordinates + "LIG C1 C N 0.0 0.0 0.0 1e39 2.0 3.0\n"),
              std::vector<std::string>{"E2003 item=model_Cartn_x row=0"});
}

TEST(EmbeddedProvider, ConcurrentRequestsShareOneLowering) {
    const auto provider = take("data_x\n" + chem_comp_loop({{"LIG", "'l'", "'NON-POLYMER'"}}) +
                               atom_loop({{"LIG", "C1"}, {"LIG", "C2"}, {"LIG", "C3"}}));
    // The threads spin on this flag until all eight exist, so their requests start close together
    // and have a chance to overlap.
    std::atomic<bool> go{false};
    std::vector<ComponentRef> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Each thread writes only its own element and the vector is not resized meanwhile, so
            // no lock is needed.
            seen[t] = provider->get("LIG").value();
        });
    }
    go.store(true);
    // The join must come before seen is read, as it is what makes the threads' writes visible
    // here.
    for (auto& thread : threads) thread.join();
    // Comparing addresses shows that one object was handed to all. The references in seen keep the
    // objects alive, so an equal address cannot come from reused memory.
    for (const ComponentRef& component : seen) EXPECT_EQ(component.get(), seen[0].get());
    // A request made after the others have finished must get that object as well.
    EXPECT_EQ(provider->get("LIG").value().get(), seen[0].get());
}

}  // namespace
}  // namespace korvalin::chem
