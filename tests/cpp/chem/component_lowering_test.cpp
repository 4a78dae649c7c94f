// Lowering of component definitions into the component model, and the
// classification of components.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "chem/provider/lowering.hpp"
#include "component_fixture.hpp"

namespace korvalin::chem::lowering {
namespace {

using testing::Atom;
using testing::Bond;
using testing::dictionary_block;
using testing::parse_document;
using testing::summaries;

// Parses the text and lowers its first block, ignoring later ones. A text that does not parse
// throws in parse_document and a text without blocks throws in at(0), so an error held by the
// result comes from the lowering itself. The parsed document is a temporary that dies with this
// return, so the result must own what the tests read from it.
Lowered lower(std::string_view text) { return component(parse_document(text).blocks.at(0)); }

// The last three chem_comp items are written after the bond loop but still inside the block, so
// the lowering has to gather a category's items from separate places.
TEST(ComponentLowering, ADictionaryBlockLowersWhole) {
    const std::string text = dictionary_block("BNZ", "BNZ", {{"C1"}, {"C2", "C", "0", "Y"}, {"N3", "N", "-1"}},
                                              {{"C1", "C2"}, {"C2", "N3", "?", "Y"}}, "'NON-POLYMER'") +
                             "_chem_comp.formula 'C2 N'\n_chem_comp.one_letter_code X\n"
                             "_chem_comp.mon_nstd_parent_comp_id BEN\n";
    const Lowered lowered = lower(text);
    // The streamed text is evaluated on failure alone; error() must not be called on a result that
    // holds a component.
    ASSERT_TRUE(lowered) << summaries(lowered.error()).front();
    const Component& c = *lowered;
    EXPECT_EQ(c.id, "BNZ");
    EXPECT_EQ(c.name, "test component");
    EXPECT_EQ(c.kind, ComponentKind::NonPolymer);
    EXPECT_EQ(c.formula, "C2 N");
    EXPECT_EQ(c.one_letter_code, 'X');
    EXPECT_EQ(c.parent, "BEN");
    ASSERT_EQ(c.atom_list().size(), 3u);
    EXPECT_EQ(c.atom_list()[1].atom_id, "C2");
    EXPECT_TRUE(c.atom_list()[1].aromatic);
    EXPECT_EQ(c.atom_list()[2].element, core::Element(7));
    EXPECT_EQ(c.atom_list()[2].formal_charge, -1);
    ASSERT_EQ(c.bond_list().size(), 2u);
    EXPECT_EQ(c.bond_list()[0].order, BondOrder::Single);
    // The order token of this bond is "?", which is accepted here because its aromatic flag is Y:
    // the flag supplies the order.
    EXPECT_EQ(c.bond_list()[1].order, BondOrder::Aromatic);
    EXPECT_TRUE(c.bond_list()[1].aromatic);
    EXPECT_EQ(c.bond_list()[1].atom_id_1, "C2");
    EXPECT_FALSE(c.ideal_coordinates);
    EXPECT_FALSE(c.model_coordinates);

    // A copy shares the arrays, and outlives the original.
    auto original = std::make_unique<Component>(c);
    const Component copy = *original;
    EXPECT_EQ(copy.atoms.get(), original->atoms.get());
    // Drops the first owner, so the read below works only if the copy keeps the shared atom array
    // alive.
    original.reset();
    EXPECT_EQ(copy.atom_list()[0].atom_id, "C1");
}

TEST(ComponentLowering, MissingIdentityStopsAtTheFirstItem) {
    // With no chem_comp category there is no row to point at, so the finding names the block
    // instead.
    EXPECT_EQ(summaries(lower("data_XYZ\n_cell.length_a 1\n").error()), std::vector<std::string>{"E2001 block=XYZ"});
    EXPECT_EQ(lower("data_XYZ\n_cell.length_a 1\n").error().front().category, "chem_comp");
    EXPECT_EQ(summaries(lower("data_A\n" + testing::chem_comp("A", "'NON-POLYMER'", "?")).error()),
              std::vector<std::string>{"E2002 item=name row=0"});
    EXPECT_EQ(summaries(lower("data_A\n" + testing::chem_comp("A", "5")).error()),
              std::vector<std::string>{"E2002 item=type row=0"});
    // All three values are bad, yet one finding comes back: the id is checked first and ends the
    // lowering.
    EXPECT_EQ(summaries(lower("data_A\n" + testing::chem_comp("?", "5", "?")).error()),
              std::vector<std::string>{"E2002 item=id row=0"});

    // No atoms and no bonds at all: a component without either.
    const Lowered bare = lower("data_A\n" + testing::chem_comp("A"));
    ASSERT_TRUE(bare);
    // The accessors are called although no atom or bond loop was written; they must give empty
    // lists here.
    EXPECT_TRUE(bare->atom_list().empty());
    EXPECT_TRUE(bare->bond_list().empty());
    EXPECT_EQ(bare->kind, ComponentKind::NonPolymer);
}

TEST(ComponentLowering, EveryTopologyDefectIsReportedInRowOrder) {
    // Atom row 2 repeats C1. Bond row 0 names the unknown C3, row 1 joins C2 to itself, row 2 is
    // good, and row 3 is row 2 with its ends swapped, which counts as a repeat.
    const Lowered lowered = lower(dictionary_block("LIG", "LIG", {{"C1"}, {"C2"}, {"C1"}},
                                                   {{"C1", "C3"}, {"C2", "C2"}, {"C1", "C2"}, {"C2", "C1"}}));
    ASSERT_FALSE(lowered);
    EXPECT_EQ(summaries(lowered.error()),
              (std::vector<std::string>{"E2005 atom_id=C1", "E2005 atom_id_1=C1 atom_id_2=C3",
                                        "E2005 atom_id_1=C2 atom_id_2=C2", "E2005 atom_id_1=C2 atom_id_2=C1"}));
    // Both kinds of defect carry E2005, so the category is what tells an atom finding from a bond
    // finding.
    EXPECT_EQ(lowered.error()[0].category, "chem_comp_atom");
    EXPECT_EQ(lowered.error()[1].category, "chem_comp_bond");

    // An id written three times gives two findings.
    EXPECT_EQ(summaries(lower(dictionary_block("LIG", "LIG", {{"C1"}, {"C1"}, {"C1"}})).error()),
              (std::vector<std::string>{"E2005 atom_id=C1", "E2005 atom_id=C1"}));
}

TEST(ComponentLowering, RowFindingsAreAllGatheredBeforeTheNextStep) {
    // Three bad symbols: three findings, and the bond rows (bad too) are not read.
    const Lowered atoms = lower(
        dictionary_block("LIG", "LIG", {{"C1", "Qq"}, {"C2", "?"}, {"C3", "Zz"}, {"C4"}}, {{"C1", "C2", "AROM"}}));
    ASSERT_FALSE(atoms);
    // Rows count from zero. An unknown symbol gives E2003 and a "?" gives E2002; neither stops the
    // reading of the atom rows after it.
    EXPECT_EQ(summaries(atoms.error()),
              (std::vector<std::string>{"E2003 item=type_symbol row=0", "E2002 item=type_symbol row=1",
                                        "E2003 item=type_symbol row=2"}));
    // Bad bond rows: all of them, and no topology defect (C9 is unknown).
    const Lowered bonds = lower(
        dictionary_block("LIG", "LIG", {{"C1"}, {"C2"}}, {{"C1", "C2", "AROM"}, {"C1", "C9"}, {"C2", "C1", "?"}}));
    ASSERT_FALSE(bonds);
    // Row 1 (C1 to C9) is missing from the list because the topology is checked only once the bond
    // rows have been read without a finding. Row 2 fails on "?" since its aromatic flag is N,
    // unlike the aromatic bond of the first test.
    EXPECT_EQ(summaries(bonds.error()),
              (std::vector<std::string>{"E2003 item=value_order row=0", "E2002 item=value_order row=2"}));
}

TEST(ComponentLowering, AtomCategoryWithoutRowsForAnEmbeddedComponent) {
    // The atom loop belongs to OTH while chem_comp describes LIG, so the category exists but has
    // no row for the component being lowered.
    const cif::Document document =
        parse_document("data_t\n" + testing::chem_comp("LIG") + testing::topology("OTH", {{"C1"}}, {}));
    const cif::DataBlock& block = document.blocks[0];
    const std::vector<std::size_t> none;
    // An empty row list is different from an absent category: a component with no atom category at
    // all lowers fine, whereas this one must fail. The finding says row 0 although no row was
    // selected.
    const Lowered lowered = component_from(*block.find("chem_comp"), 0,
                                           CategoryRows{block.find("chem_comp_atom"), none}, std::nullopt, true);
    ASSERT_FALSE(lowered);
    EXPECT_EQ(summaries(lowered.error()), std::vector<std::string>{"E2002 item=atom_id row=0"});
    EXPECT_EQ(lowered.error()[0].category, "chem_comp_atom");
}

// Builds one LIG block whose atoms are C1, C2 and so on, one per entry of `values`. Each entry
// needs as many tokens as there are `items`, in the same order; otherwise the tokens of the loop
// shift between columns.
std::string coordinate_block(const std::vector<std::string>& items,
                             const std::vector<std::vector<std::string>>& values) {
    std::string text = "data_LIG\n" + testing::chem_comp("LIG") + "loop_\n";
    for (const char* item :
         {"comp_id", "atom_id", "type_symbol", "charge", "pdbx_aromatic_flag", "pdbx_leaving_atom_flag"})
        text.append("_chem_comp_atom.").append(item).append("\n");
    for (const std::string& item : items) text.append("_chem_comp_atom.").append(item).append("\n");
    for (std::size_t i = 0; i < values.size(); ++i) {
        // These six tokens follow the order of the fixed item names above. With i = 0 and the
        // values 1.0 and 2.0 the row reads "LIG C1 C 0 N N 1.0 2.0".
        text.append("LIG C").append(std::to_string(i + 1)).append(" C 0 N N");
        for (const std::string& v : values[i]) text.append(" ").append(v);
        text.append("\n");
    }
    return text;
}

TEST(ComponentLowering, CoordinatesAreCompleteOrAbsent) {
    const std::vector<std::string> both = {"model_Cartn_x",
                                           "model_Cartn_y",
                                           "model_Cartn_z",
                                           "pdbx_model_Cartn_x_ideal",
                                           "pdbx_model_Cartn_y_ideal",
                                           "pdbx_model_Cartn_z_ideal"};
    // One "?" among the ideal values: no ideal coordinates, no finding; the
    // model coordinates are read on their own.
    const Lowered partial = lower(
        coordinate_block(both, {{"1.5", "2", "-3.25", "?", "0.0", "0.0"}, {"4.0", "5.0", "6.0", "1.0", "1.0", "1.0"}}));
    ASSERT_TRUE(partial);
    EXPECT_FALSE(partial->ideal_coordinates);
    ASSERT_TRUE(partial->model_coordinates);
    // The numbers are exact in binary floating point, so plain equality holds. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(*partial->model_coordinates, (ComponentCoordinates{{1.5f, 2.0f, -3.25f}, {4.0f, 5.0f, 6.0f}}));

    // Two of the three items: E2002 for the third at the first row.
    const Lowered two = lower(coordinate_block({"model_Cartn_x", "model_Cartn_y"}, {{"1.0", "2.0"}}));
    ASSERT_FALSE(two);
    // Leaving out a whole item is an error, while a "?" value under an item that is present just
    // drops the set.
    EXPECT_EQ(summaries(two.error()), std::vector<std::string>{"E2002 item=model_Cartn_z row=0"});

    // Beyond the 32-bit float range: E2003 for that item and row.
    const Lowered huge = lower(coordinate_block({"model_Cartn_x", "model_Cartn_y", "model_Cartn_z"},
                                                {{"1.0", "2.0", "3.0"}, {"0.0", "1e39", "0.0"}}));
    ASSERT_FALSE(huge);
    EXPECT_EQ(summaries(huge.error()), std::vector<std::string>{"E2003 item=model_Cartn_y row=1"});

    // A text that is not a number: E2004.
    const Lowered text =
        lower(coordinate_block({"model_Cartn_x", "model_Cartn_y", "model_Cartn_z"}, {{"1.0", "abc", "3.0"}}));
    ASSERT_FALSE(text);
    EXPECT_EQ(summaries(text.error()), std::vector<std::string>{"E2004 item=model_Cartn_y row=0"});
}

TEST(ComponentLowering, CoordinateCountGuardsTheCaller) {
    const cif::Document document = parse_document(coordinate_block({"model_Cartn_x", "model_Cartn_y", "model_Cartn_z"},
                                                                   {{"1.0", "2.0", "3.0"}, {"1.0", "2.0", "3.0"}}));
    const std::vector<std::size_t> rows = {0, 1};
    // The category has two rows but the caller states three atoms. The mismatch is reported rather
    // than returning a coordinate array shorter than the atom list.
    const auto result = coordinates(CategoryRows{document.blocks[0].find("chem_comp_atom"), rows}, false, 3);
    ASSERT_FALSE(result);
    EXPECT_EQ(testing::summary(result.error()), "E3001 expected=3 observed=2");
    // No category and no atoms is a success that holds a null pointer, so the outer dereference is
    // valid and the inner value is what gets compared.
    EXPECT_EQ(*coordinates(std::nullopt, true, 0), nullptr);
}

TEST(ComponentLowering, OneLetterCodeIsASingleAsciiCharacter) {
    // An unsuitable value gives no code instead of a finding. "'é'" is one character to a reader
    // but takes more than one byte in UTF-8, and the unquoted digit 7 must still arrive as a
    // character.
    const std::vector<std::pair<std::string, std::optional<char>>> cases = {
        {"A", 'A'}, {"?", std::nullopt}, {"''", std::nullopt}, {"AB", std::nullopt}, {"'é'", std::nullopt}, {"7", '7'}};
    for (const auto& [token, expected] : cases) {
        SCOPED_TRACE(token);
        const Lowered lowered =
            lower("data_A\n" + testing::chem_comp("A") + "_chem_comp.one_letter_code " + token + "\n");
        ASSERT_TRUE(lowered);
        EXPECT_EQ(lowered->one_letter_code, expected);
    }
}

// Sets just the element and the charge, which are what the classification cases vary; atom ids
// stay at their defaults. The casts narrow, so the atomic number must fit 0 to 255 and the charge
// -128 to 127.
Component atom_set(std::vector<std::pair<int, int>> elements_and_charges) {
    Component c;
    std::vector<ComponentAtom> atoms;
    for (auto [z, q] : elements_and_charges) {
        ComponentAtom a;
        a.element = core::Element(static_cast<std::uint8_t>(z));
        a.formal_charge = static_cast<std::int8_t>(q);
        atoms.push_back(a);
    }
    c.atoms = std::make_shared<const std::vector<ComponentAtom>>(std::move(atoms));
    return c;
}

TEST(ComponentClassification, TypeWordsThenTheNonPolymerRule) {
    // Left without any atoms assigned, yet atom_list() is called on it below, so a default
    // component must still answer with a list.
    const Component none;
    const Component water = atom_set({{8, 0}, {1, 0}, {1, 0}});
    const Component charged_water = atom_set({{8, 0}, {1, 1}, {1, 0}});
    const Component ion = atom_set({{12, 2}});
    const Component lone = atom_set({{6, 0}});
    struct Case {
        std::string type;
        const Component* atoms;
        std::size_t bonds;
        ComponentKind kind;
    };
    // Words are matched whole and without regard to case: "PEPTIDE-LIKE" matches because the
    // hyphen ends the word, "PEPTIDENA" does not. Atoms matter only for NON-POLYMER: neutral H2O
    // is water, and one charged atom without bonds is an ion. Thus "WATER" stays water even with
    // the magnesium atom, and "OTHER" stays other even with water's atoms.
    const std::vector<Case> cases = {
        {"L-PEPTIDE LINKING", &none, 0, ComponentKind::Peptide},
        {"PEPTIDE-LIKE", &none, 0, ComponentKind::Peptide},
        {"L-peptide COOH carboxy terminus", &none, 0, ComponentKind::Peptide},
        {"DNA LINKING", &none, 0, ComponentKind::NucleicAcid},
        {"RNA OH 3 PRIME TERMINUS", &none, 0, ComponentKind::NucleicAcid},
        {"D-saccharide, beta linking", &none, 0, ComponentKind::Saccharide},
        {"lipid", &none, 0, ComponentKind::Lipid},
        {"NON POLYMER", &water, 0, ComponentKind::Other},
        {"PEPTIDENA", &none, 0, ComponentKind::Other},
        {"NON-POLYMER", &water, 2, ComponentKind::Water},
        {"  non-polymer ", &water, 2, ComponentKind::Water},
        {"NON-POLYMER", &charged_water, 2, ComponentKind::NonPolymer},
        {"NON-POLYMER", &ion, 0, ComponentKind::Ion},
        {"NON-POLYMER", &ion, 1, ComponentKind::NonPolymer},
        {"NON-POLYMER", &lone, 0, ComponentKind::NonPolymer},
        {"NON-POLYMER", &none, 0, ComponentKind::NonPolymer},
        {"WATER", &ion, 0, ComponentKind::Water},
        {"water", &none, 0, ComponentKind::Water},
        {"OTHER", &water, 0, ComponentKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Comparing the names makes a failure print readable kinds instead of raw enum values.
        EXPECT_EQ(kind_name(classify_component(c.type, c.atoms->atom_list(), c.bonds)), kind_name(c.kind));
    }
}

TEST(ComponentClassification, DeuteriumCountsAsHydrogen) {
    // The second deuterium is written in lower case and must be read as well. The block has no
    // bonds, so water is recognised from its atoms alone.
    const Lowered heavy_water = lower(dictionary_block("DOD", "DOD", {{"O1", "O"}, {"D1", "D"}, {"D2", "d"}}));
    ASSERT_TRUE(heavy_water) << summaries(heavy_water.error()).front();
    EXPECT_EQ(heavy_water->kind, ComponentKind::Water);
}

}  // namespace
}  // namespace korvalin::chem::lowering
