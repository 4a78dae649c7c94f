// Item readers, row views and the quick topology test of component rows.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chem/provider/items.hpp"
#include "chem/provider/views.hpp"
#include "component_fixture.hpp"

namespace korvalin::chem::lowering {
namespace {

using testing::Atom;
using testing::Bond;
using testing::parse_document;

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A document with one single-row category: `defaults` with `changes` applied
// (a change to none removes the item).
cif::Document single_row(std::string_view category, Items defaults, const Items& changes) {
    // A change overwrites the slot of the same name and keeps its position; an unknown name is
    // appended. Removal happens in two steps: the slot is set to none here and skipped when the
    // text is written. `defaults` is a copy, so the shared baselines stay intact between cases.
    for (const auto& [item, value] : changes) {
        bool found = false;
        for (auto& slot : defaults) {
            if (slot.first == item) {
                slot.second = value;
                found = true;
            }
        }
        if (!found) defaults.emplace_back(item, value);
    }
    std::string text = "data_t\n";
    // Values are written as raw tokens, so any quotes in a case are part of the input: `'1.0'`
    // arrives as a quoted string and `1.0` as a bare number.
    for (const auto& [item, value] : defaults)
        if (value) text.append("_").append(category).append(".").append(item).append(" ").append(*value).append("\n");
    return parse_document(text);
}

// Baseline for the atom cases. Unchanged it reads as "C1 Z6 q0 ar0 lv0 st255", so any difference
// in an expected string comes from the case's own changes.
const Items kAtom = {{"atom_id", "C1"},
                     {"type_symbol", "C"},
                     {"charge", "0"},
                     {"pdbx_aromatic_flag", "N"},
                     {"pdbx_leaving_atom_flag", "N"},
                     {"pdbx_stereo_config", "N"}};
// Baseline for the bond cases, which reads as "C1-C2 order0 ar0 st2" when unchanged.
const Items kBond = {{"atom_id_1", "C1"},
                     {"atom_id_2", "C2"},
                     {"value_order", "SING"},
                     {"pdbx_aromatic_flag", "N"},
                     {"pdbx_stereo_config", "N"}};

// Flags print as 0 or 1 and the stereo enumeration as its number. In the cases below R is 0, S is
// 1, MIXED is 2, and 255 means no configuration, so renumbering the enumeration would break the
// expected strings.
std::string describe(const AtomView& v) {
    return std::string(v.atom_id.view()) + " Z" + std::to_string(v.element.atomic_number()) + " q" +
           std::to_string(v.formal_charge) + " ar" + std::to_string(v.aromatic) + " lv" + std::to_string(v.leaving) +
           " st" + std::to_string(static_cast<int>(v.stereo));
}

// In the cases below the orders run from 0 for SING through DOUB and TRIP to 3 for QUAD, with 4
// for aromatic. Stereo is 0 for E, 1 for Z and 2 for none.
std::string describe(const BondView& v) {
    return std::string(v.atom_id_1.view()) + "-" + std::string(v.atom_id_2.view()) + " order" +
           std::to_string(static_cast<int>(v.order)) + " ar" + std::to_string(v.aromatic) + " st" +
           std::to_string(static_cast<int>(v.stereo));
}

// What a view of row 0 gives: its description, or "E<code> <item>" (the
// finding's row checked on the way).
template <class View>
std::string outcome(const std::expected<View, core::Diagnostic>& view) {
    // Overload resolution on the view type picks the matching describe, which lets atom and bond
    // tests share this helper.
    if (view) return describe(*view);
    EXPECT_EQ(testing::context(view.error(), "row"), "0");
    return testing::code_text(view.error().code.number) + " " + testing::context(view.error(), "item");
}

// `embedded` is passed to atom_view alone; bond_view has no such parameter, so the bond cases
// leave it false.
struct RowCase {
    Items changes;
    bool embedded;
    std::string expected;
};

// E2002 stands for an absent item, E2003 for a value that is readable but not allowed, and E2004
// for a charge that is not written as an integer. A charge of 127 fits and 128 gives E2003, as the
// range is that of a signed byte.
TEST(ComponentViews, AtomRowsReadExactlyTheDictionarySpellings) {
    // The embedded flag relaxes two items: charge and the leaving-atom flag may be missing as
    // columns and then read as 0. A leaving flag that is present as `?` still fails, and the
    // aromatic flag is required in both modes. An unknown charge, by contrast, reads as 0 with or
    // without the flag.
    const std::vector<RowCase> cases = {
        {{}, false, "C1 Z6 q0 ar0 lv0 st255"},
        // Charges.
        {{{"charge", "?"}}, true, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"charge", "?"}}, false, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"charge", "."}}, false, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"charge", std::nullopt}}, true, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"charge", std::nullopt}}, false, "E2002 charge"},
        {{{"charge", "127"}}, false, "C1 Z6 q127 ar0 lv0 st255"},
        {{{"charge", "-128"}}, false, "C1 Z6 q-128 ar0 lv0 st255"},
        {{{"charge", "128"}}, false, "E2003 charge"},
        {{{"charge", "-129"}}, false, "E2003 charge"},
        {{{"charge", "'+1'"}}, false, "C1 Z6 q1 ar0 lv0 st255"},
        {{{"charge", "'1.0'"}}, false, "E2004 charge"},
        {{{"charge", "1.0"}}, false, "E2004 charge"},
        {{{"charge", "one"}}, false, "E2004 charge"},
        // Element symbols.
        {{{"type_symbol", "' x '"}}, false, "C1 Z0 q0 ar0 lv0 st255"},
        {{{"type_symbol", "X"}}, false, "C1 Z0 q0 ar0 lv0 st255"},
        {{{"type_symbol", "d"}}, false, "C1 Z1 q0 ar0 lv0 st255"},
        {{{"type_symbol", "FE"}}, false, "C1 Z26 q0 ar0 lv0 st255"},
        {{{"type_symbol", "?"}}, false, "E2002 type_symbol"},
        {{{"type_symbol", "12"}}, false, "E2002 type_symbol"},
        {{{"type_symbol", std::nullopt}}, true, "E2002 type_symbol"},
        {{{"type_symbol", "Qq"}}, false, "E2003 type_symbol"},
        // Flags.
        {{{"pdbx_leaving_atom_flag", "y"}}, false, "C1 Z6 q0 ar0 lv1 st255"},
        {{{"pdbx_leaving_atom_flag", "yes"}}, false, "E2003 pdbx_leaving_atom_flag"},
        {{{"pdbx_leaving_atom_flag", "?"}}, true, "E2002 pdbx_leaving_atom_flag"},
        {{{"pdbx_leaving_atom_flag", std::nullopt}}, true, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"pdbx_leaving_atom_flag", std::nullopt}}, false, "E2002 pdbx_leaving_atom_flag"},
        {{{"pdbx_aromatic_flag", "Y"}}, false, "C1 Z6 q0 ar1 lv0 st255"},
        {{{"pdbx_aromatic_flag", std::nullopt}}, true, "E2002 pdbx_aromatic_flag"},
        // Atom ids: a number is an identifier too.
        {{{"atom_id", "12"}}, false, "12 Z6 q0 ar0 lv0 st255"},
        {{{"atom_id", "?"}}, false, "E2002 atom_id"},
        // Stereo configuration.
        {{{"pdbx_stereo_config", "MIXED"}}, false, "C1 Z6 q0 ar0 lv0 st2"},
        {{{"pdbx_stereo_config", "r"}}, false, "C1 Z6 q0 ar0 lv0 st0"},
        {{{"pdbx_stereo_config", "S"}}, false, "C1 Z6 q0 ar0 lv0 st1"},
        {{{"pdbx_stereo_config", "?"}}, false, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"pdbx_stereo_config", std::nullopt}}, false, "C1 Z6 q0 ar0 lv0 st255"},
        {{{"pdbx_stereo_config", "RS"}}, false, "E2003 pdbx_stereo_config"},
        // The first failing item in reading order is the one reported.
        {{{"type_symbol", "?"}, {"charge", "x"}}, false, "E2002 type_symbol"},
        {{{"charge", "x"}, {"atom_id", "?"}}, false, "E2004 charge"},
    };
    for (const RowCase& c : cases) {
        // The document is a named local because the category below is a reference into it; a
        // temporary would leave that reference dangling.
        const cif::Document document = single_row("chem_comp_atom", kAtom, c.changes);
        const cif::Category& category = *document.blocks[0].find("chem_comp_atom");
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(outcome(atom_view(category, 0, c.embedded)), c.expected);
    }
}

// The aromatic flag is decisive: with Y the order is 4 even if value_order says SING or is
// missing. With N the word is required and must be one of four, in any letter case, so AROM is
// refused as a word.
TEST(ComponentViews, BondOrderComesFromTheWordOrTheAromaticFlag) {
    const std::vector<RowCase> cases = {
        {{}, false, "C1-C2 order0 ar0 st2"},
        {{{"pdbx_aromatic_flag", "Y"}, {"value_order", std::nullopt}}, false, "C1-C2 order4 ar1 st2"},
        {{{"pdbx_aromatic_flag", "y"}, {"value_order", "SING"}}, false, "C1-C2 order4 ar1 st2"},
        {{{"value_order", "AROM"}}, false, "E2003 value_order"},
        {{{"value_order", "doub"}}, false, "C1-C2 order1 ar0 st2"},
        {{{"value_order", "TRIP"}}, false, "C1-C2 order2 ar0 st2"},
        {{{"value_order", "Quad"}}, false, "C1-C2 order3 ar0 st2"},
        {{{"value_order", "DELO"}}, false, "E2003 value_order"},
        {{{"value_order", std::nullopt}}, false, "E2002 value_order"},
        {{{"pdbx_aromatic_flag", "?"}}, false, "E2002 pdbx_aromatic_flag"},
        {{{"atom_id_2", "?"}}, false, "E2002 atom_id_2"},
        {{{"pdbx_stereo_config", "e"}}, false, "C1-C2 order0 ar0 st0"},
        {{{"pdbx_stereo_config", "Z"}}, false, "C1-C2 order0 ar0 st1"},
        {{{"pdbx_stereo_config", "X"}}, false, "E2003 pdbx_stereo_config"},
    };
    for (const RowCase& c : cases) {
        const cif::Document document = single_row("chem_comp_bond", kBond, c.changes);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(outcome(bond_view(*document.blocks[0].find("chem_comp_bond"), 0)), c.expected);
    }
}

TEST(ComponentViews, FindingsCarryCategoryItemAndRowAsContextOnly) {
    const cif::Document document = parse_document(
        "data_t\n" + testing::loop("chem_comp_atom", {"atom_id", "type_symbol"}, {{"C1", "C"}, {"C2", "?"}}));
    const cif::Category& category = *document.blocks[0].find("chem_comp_atom");
    // The second row lacks its element symbol, and the aromatic flag has no column at all. The
    // symbol is read first, so it is the item the finding names.
    const auto view = atom_view(category, 1, /*embedded=*/true);
    ASSERT_FALSE(view);
    const core::Diagnostic& finding = view.error();
    EXPECT_EQ(finding.code, core::Code::error(2002));
    EXPECT_EQ(finding.severity, core::Severity::Invalidating);
    EXPECT_EQ(finding.message(), "required item absent");
    // The text comes from the code, not from a message stored in the finding.
    EXPECT_FALSE(finding.explicit_message);
    EXPECT_EQ(finding.category, "chem_comp_atom");
    EXPECT_EQ(testing::summary(finding), "E2002 item=type_symbol row=1");
    // Item and row travel as context entries, while the finding's own field and row members stay
    // unset.
    EXPECT_FALSE(finding.field);
    EXPECT_FALSE(finding.row_present);

    // The severities differ: an absent item is Invalidating, whereas a value that is not allowed
    // is merely Strict.
    EXPECT_EQ(invalid_value("chem_comp_bond", "value_order", 3).severity, core::Severity::Strict);
    EXPECT_EQ(wrong_type("chem_comp", "type", 0).message(), "value has the wrong type for its item");

    // A row beyond every column reads as absent items.
    EXPECT_EQ(testing::summary(atom_view(category, 5, true).error()), "E2002 item=type_symbol row=5");
}

struct NumberCase {
    const char* token;
    // If set, the token must parse to exactly this number and `code` is ignored.
    std::optional<double> value;  // or the code below
    std::uint16_t code = 0;
};

TEST(ComponentItems, RequiredNumbersAreFiniteDecimals) {
    // The position of a case is its row number, and the identifier checks at the end address rows
    // 4, 5 and 11 directly. Inserting or reordering cases means adjusting those numbers. Overflow
    // counts as a wrong type: `1e999` has no finite double and gives 2004, as does a spelled-out
    // `inf`.
    const std::vector<NumberCase> cases = {
        {"'-'", std::nullopt, 2004},
        {".5", 0.5},
        {"'-.5'", -0.5},
        {"1e999", std::nullopt, 2004},
        {"3", 3.0},
        {"?", std::nullopt, 2002},
        {".", std::nullopt, 2002},
        {"'inf'", std::nullopt, 2004},
        {"'+2.5e1'", 25.0},
        {"'1.5x'", std::nullopt, 2004},
        {"''", std::nullopt, 2004},
        {"1.25", 1.25},
    };
    // The tokens form a single column `v` in one loop, which makes the case index and the row
    // index the same.
    std::vector<std::vector<std::string>> rows;
    for (const NumberCase& c : cases) rows.push_back({c.token});
    const cif::Document document = parse_document("data_t\n" + testing::loop("t", {"v"}, rows));
    const cif::Category& category = *document.blocks[0].find("t");
    for (std::size_t row = 0; row < cases.size(); ++row) {
        SCOPED_TRACE(cases[row].token);
        const auto number = required_number(category, "v", row);
        if (cases[row].value) {
            ASSERT_TRUE(number);
            // Exact comparison works since the expected values, such as 0.5 and 1.25, have exact
            // binary representations.
            EXPECT_EQ(*number, *cases[row].value);
        } else {
            ASSERT_FALSE(number);
            EXPECT_EQ(testing::summary(number.error()),
                      testing::code_text(cases[row].code) + " item=v row=" + std::to_string(row));
        }
    }
    // A missing column and a row beyond the end are both reported as an absent item, with the
    // requested row in the finding.
    EXPECT_EQ(testing::summary(required_number(category, "w", 0).error()), "E2002 item=w row=0");
    EXPECT_EQ(testing::summary(required_number(category, "v", 99).error()), "E2002 item=v row=99");
    EXPECT_EQ(required_identifier(category, "v", 5).error().code, core::Code::error(2002));
    // A numeric token is also an identifier and is returned as text, so row 11 gives "1.25".
    EXPECT_EQ(*required_identifier(category, "v", 11), "1.25");
    EXPECT_EQ(*required_identifier(category, "v", 4), "3");
}

// `valid` is the verdict expected from both the free function and the reused checker; the label
// appears in failure messages.
struct TopologyCase {
    const char* label;
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
    bool valid;
};

// A definition is consistent when its rows are readable, atom ids are unique, and each bond joins
// two different known atoms with no pair repeated in either direction.
TEST(ComponentViews, TopologyTestRefusesInconsistentDefinitions) {
    // Ids compare case-sensitively, but numbers compare by value: `1` and `1.0` are one id, so the
    // bond `2.0`-`1` repeats `1`-`2`. The cases with ids of seven or more bytes apply the
    // uniqueness, pair and unknown-id rules to longer names, also mixed with short ones.
    const std::vector<TopologyCase> cases = {
        {"chain", {{"C1"}, {"C2"}, {"C3"}}, {{"C1", "C2"}, {"C3", "C2"}}, true},
        {"repeated atom id", {{"C1"}, {"C2"}, {"C1"}}, {}, false},
        {"bond to an unknown id", {{"C1"}, {"C2"}}, {{"C1", "C3"}}, false},
        {"self bond", {{"C1"}, {"C2"}}, {{"C2", "C2"}}, false},
        {"one pair both ways", {{"C1"}, {"C2"}}, {{"C1", "C2"}, {"C2", "C1"}}, false},
        {"letter case makes two atoms", {{"c1"}, {"C1"}}, {{"c1", "C1"}}, true},
        {"an unreadable atom row", {{"C1"}, {"C2", "Qq"}}, {}, false},
        {"an unreadable bond row", {{"C1"}, {"C2"}}, {{"C1", "C2", "AROM"}}, false},
        {"aromatic flag instead of an order", {{"C1"}, {"C2"}}, {{"C1", "C2", "?", "Y"}}, true},
        {"ids written as numbers", {{"1"}, {"2"}, {"3"}, {"C4"}}, {{"1", "2"}, {"3", "2"}, {"C4", "3"}}, true},
        {"numbers that read as one id", {{"1"}, {"1.0"}}, {}, false},
        {"a bond named by another spelling of a number", {{"1"}, {"2"}}, {{"1.0", "2"}}, true},
        {"one pair both ways as numbers", {{"1"}, {"2"}}, {{"1", "2"}, {"2.0", "1"}}, false},
        {"an id and its prefix", {{"C"}, {"C1"}}, {{"C1", "C"}}, true},
        {"ids of seven and eight bytes", {{"ABCDEFG"}, {"ABCDEFGH"}}, {{"ABCDEFG", "ABCDEFGH"}}, true},
        {"repeated long id", {{"ABCDEFGH"}, {"C1"}, {"ABCDEFGH"}}, {}, false},
        {"one pair of long ids both ways",
         {{"LONGNAME1"}, {"LONGNAME2"}},
         {{"LONGNAME1", "LONGNAME2"}, {"LONGNAME2", "LONGNAME1"}},
         false},
        {"a bond to a long id no atom has", {{"C1"}, {"C2"}}, {{"C1", "C2"}, {"C2", "ABCDEFGHI"}}, false},
        {"a bond to a short id beside long ones", {{"ABCDEFGH"}, {"C1"}}, {{"C1", "ABCDEFGH"}, {"C1", "C2"}}, false},
    };
    // One check reused for every case gives the verdicts of a fresh one.
    TopologyCheck reused;
    // Valid and invalid cases alternate on purpose of coverage: ids or pairs left over from a
    // refused definition would alter the verdict of a later one, since C1 and C2 recur throughout.
    for (const TopologyCase& c : cases) {
        SCOPED_TRACE(c.label);
        const cif::Document document = parse_document("data_t\n" + testing::topology("LIG", c.atoms, c.bonds));
        const cif::Category* atoms = document.blocks[0].find("chem_comp_atom");
        const cif::Category* bonds = document.blocks[0].find("chem_comp_bond");
        std::vector<std::size_t> atom_rows(atoms->row_count());
        // The checks work on lists of row indices, so selecting the whole category means listing 0
        // to n-1.
        std::iota(atom_rows.begin(), atom_rows.end(), std::size_t{0});
        std::vector<std::size_t> bond_rows(bonds ? bonds->row_count() : 0);
        std::iota(bond_rows.begin(), bond_rows.end(), std::size_t{0});
        // A definition may have no bond category. The free function then gets an empty optional
        // and the checker a null pointer, both with no bond rows to look at.
        std::optional<CategoryRows> bond_list;
        if (bonds) bond_list = CategoryRows{bonds, bond_rows};
        // The same rows go through two entry points, which must agree on the verdict.
        EXPECT_EQ(topology_is_valid(CategoryRows{atoms, atom_rows}, bond_list), c.valid);
        const AtomItems atom_items(*atoms);
        std::optional<BondItems> bond_items;
        if (bonds) bond_items.emplace(*bonds);
        EXPECT_EQ(reused.valid(&atom_items, atom_rows, bond_items ? &*bond_items : nullptr, bond_rows), c.valid);
    }
}

TEST(ComponentViews, TopologyOfNoRows) {
    const cif::Document document =
        parse_document("data_t\n" + testing::topology("LIG", {{"C1"}, {"C2"}}, {{"C1", "C2"}}));
    const cif::Category* atoms = document.blocks[0].find("chem_comp_atom");
    const cif::Category* bonds = document.blocks[0].find("chem_comp_bond");
    const std::vector<std::size_t> none;
    const std::vector<std::size_t> first = {0};
    // Selecting no atoms is consistent as long as no bond is selected either.
    EXPECT_TRUE(topology_is_valid(CategoryRows{atoms, none}, std::nullopt));
    EXPECT_TRUE(topology_is_valid(CategoryRows{atoms, none}, CategoryRows{bonds, none}));
    // Bond row 0 joins C1 and C2, which exist in the category but are not among the selected atom
    // rows. Bond ends are thus matched against the selection, not against the whole category.
    EXPECT_FALSE(topology_is_valid(CategoryRows{atoms, none}, CategoryRows{bonds, first}));
}

}  // namespace
}  // namespace korvalin::chem::lowering
