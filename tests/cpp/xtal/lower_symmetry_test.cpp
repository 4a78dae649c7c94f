/*
 * Checks how lower_symmetry settles on one set of symmetry operations from what a CIF may give:
 * listed operations, a Hall symbol, a Hermann-Mauguin name, an international number and the cell.
 * Listed operations decide when present, and if they form a known setting, names or numbers of
 * another group give way with a note. Otherwise the operations come from the setting that the
 * symbols or the number select. Problems that refuse the file come back as findings, while those
 * that let the lowering succeed go to the caller's notes vector.
 */
#include "xtal/lower/symmetry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::Context;
using testing::expect_finding;
using testing::parse_cif;

// Hands back an empty set after a failed lowering, so the caller can go on comparing without
// touching a missing value. EXPECT is used since GoogleTest's fatal ASSERT macros work only in
// functions returning void.
SymmetrySet lowered(std::string_view text) {
    auto set = lower_symmetry(parse_cif(text));
    EXPECT_TRUE(set) << (set ? "" : set.error().primary().to_string());
    return set ? *set : SymmetrySet{};
}

std::vector<core::Diagnostic> symmetry_refused(std::string_view text) {
    return testing::findings_of([](const cif::Document& document) { return lower_symmetry(document); }, text);
}

std::vector<std::string> texts(const SymmetrySet& set) {
    std::vector<std::string> out;
    // text() writes an operation in one standard form, so a file's y+1/2 and 1/2+y both show as
    // 1/2+y.
    for (const auto& op : set.operations) out.push_back(op.id + ":" + op.text());
    return out;
}

TEST(LowerSymmetry, NothingToLower) {
    EXPECT_TRUE(lower_symmetry(cif::Document{})->is_empty());
    EXPECT_TRUE(lowered("data_x\n_entry.id X\n").is_empty());
    EXPECT_TRUE(lowered("data_x\n_cell.length_a 10\n_cell.length_b 10\n_cell.length_c 10\n"
                        "_cell.angle_alpha 80\n_cell.angle_beta 80\n_cell.angle_gamma 80\n")
                    .is_empty());
}

TEST(LowerSymmetry, NumberAloneTakesTheFirstSetting) {
    // With only a number, its first setting supplies operations, symbols and Hall number, while
    // the crystal system is taken from the file alone and stays empty here.
    SymmetrySet p212121 = lowered("data_x\n_symmetry.Int_Tables_number 19\n");
    EXPECT_EQ(p212121.operations.size(), 4u);
    EXPECT_EQ(p212121.hermann_mauguin, "P2_12_12_1");
    EXPECT_EQ(p212121.hall_symbol, "P 2ac 2ab");
    EXPECT_EQ(p212121.hall_number, 115);
    EXPECT_EQ(p212121.international_number, 19);
    EXPECT_FALSE(p212121.choice);
    EXPECT_FALSE(p212121.crystal_system);

    SymmetrySet p21 = lowered("data_x\n_space_group.IT_number 4\n_space_group.crystal_system monoclinic\n");
    EXPECT_EQ(p21.hall_number, 6);
    EXPECT_EQ(p21.choice, "b");
    EXPECT_EQ(p21.crystal_system, "monoclinic");
    EXPECT_EQ(texts(p21), (std::vector<std::string>{"1:x,y,z", "2:-x,1/2+y,-z"}));

    EXPECT_EQ(lowered("data_x\n_symmetry.Int_Tables_number ?\n").is_empty(), true);
    EXPECT_EQ(lowered("data_x\n_symmetry.Int_Tables_number '19'\n").hall_number, 115);
}

TEST(LowerSymmetry, SpaceGroupWinsItemByItem) {
    // The two categories are merged item by item: space_group supplies the number, 4 over 19,
    // while the name is still taken from symmetry because space_group has none. Taking one
    // category whole would lose the name.
    SymmetrySet set = lowered(
        "data_x\n_symmetry.Int_Tables_number 19\n_symmetry.space_group_name_H-M 'P 1 21 1'\n"
        "_space_group.IT_number 4\n");
    EXPECT_EQ(set.international_number, 4);
    EXPECT_EQ(set.hermann_mauguin, "P 1 21 1");
    EXPECT_EQ(set.hall_number, 6);
}

TEST(LowerSymmetry, BadNumbersNameTheItem) {
    struct Case {
        std::string text;
        std::string item;
    };
    // Valid numbers are 1 to 230, so 0 and 231 are the values just outside. 19.0 is refused
    // although it equals 19, because only a plain integer is read. The finding names the item as
    // spelled in the category it came from.
    const Case cases[] = {
        {"_symmetry.Int_Tables_number 0", "Int_Tables_number"},
        {"_symmetry.Int_Tables_number 231", "Int_Tables_number"},
        {"_symmetry.Int_Tables_number 19.0", "Int_Tables_number"},
        {"_symmetry.Int_Tables_number 'P 21'", "Int_Tables_number"},
        {"_space_group.IT_number 231", "IT_number"},
    };
    for (const Case& c : cases) {
        auto findings = symmetry_refused("data_x\n" + c.text + "\n");
        ASSERT_EQ(findings.size(), 1u);
        expect_finding(findings[0], 6015, {{"value", c.item}});
    }
}

TEST(LowerSymmetry, ListedOperationsAreKeptAndNamedAfterTheirGroup) {
    std::vector<core::Diagnostic> notes;
    // The disagreement does not refuse the file: number and choice, which the file does not give,
    // are filled in from the matching setting, and the replaced symbol is kept only in the note.
    auto set = lower_symmetry(
        parse_cif("data_x\n_space_group.name_Hall 'P 2ac 2ab'\n"
                  "loop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n1 x,y,z\n2 -x,y+1/2,-z\n"),
        notes);
    ASSERT_TRUE(set);
    EXPECT_EQ(texts(*set), (std::vector<std::string>{"1:x,y,z", "2:-x,1/2+y,-z"}));
    // The operations are P 1 21 1's: the Hall symbol of group 19 gives way.
    EXPECT_EQ(set->hall_symbol, "P 2yb");
    EXPECT_EQ(set->hall_number, 6);
    EXPECT_EQ(set->international_number, 4);
    EXPECT_EQ(set->choice, "b");
    ASSERT_EQ(notes.size(), 1u);
    testing::expect_coded(notes[0], core::Code::warning(6006),
                          {{"value", "P 2ac 2ab"},
                           {"symbol_number", "19"},
                           {"operations", "P2_1 (4)"},
                           {"category", "space_group_symop"}});

    SymmetrySet equiv = lowered("data_x\nloop_\n_symmetry_equiv.id\n_symmetry_equiv.pos_as_xyz\nA x,y,z\nB -x,-y,z\n");
    EXPECT_EQ(texts(equiv), (std::vector<std::string>{"A:x,y,z", "B:-x,-y,z"}));

    // An empty space_group_symop hides symmetry_equiv; resolution goes on.
    cif::Document document = parse_cif(
        "data_x\n_symmetry.Int_Tables_number 1\n"
        "loop_\n_symmetry_equiv.id\n_symmetry_equiv.pos_as_xyz\n1 x,y,z\n2 -x,-y,-z\n");
    // CIF text cannot express a loop without values, so the empty category is added after parsing.
    document.blocks[0].category_mut("space_group_symop", core::ByteSpan{});
    auto hidden = lower_symmetry(document);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->hall_number, 1);
    EXPECT_EQ(hidden->operations.size(), 1u);
}

TEST(LowerSymmetry, RepeatedOperationsCountOnce) {
    struct Case {
        std::string text;
        std::vector<std::string> operations;
        std::vector<std::pair<core::Code, Context>> notes;
        std::optional<std::uint16_t> number;
        std::optional<std::string> name;
    };
    const std::string loop = "loop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n";
    const std::string c = "space_group_symop";
    // Shifts are compared modulo 1. In the first case 1-z equals -z up to one cell, so row 4
    // repeats row 2 as row 3 repeats row 1, and 4 listed less 2 repeated leaves 2. In the last
    // case y+4/3 equals y+1/3, and no number note follows, since operations that match no setting
    // have no number to set against 19.
    const Case cases[] = {
        // Equal after whole translations; the first row of each is kept.
        {loop + "1 x,y,z\n2 -x,y+1/2,-z\n3 x,y,z\n4 -x,1/2+y,1-z\n",
         {"1:x,y,z", "2:-x,1/2+y,-z"},
         {{core::Code::warning(6005), {{"listed", "4"}, {"repeated", "2"}, {"distinct", "2"}, {"category", c}}}},
         4,
         "P2_1"},
        // A declared number and a name of another group give way.
        {"_symmetry.Int_Tables_number 19\n_symmetry.space_group_name_H-M 'P 1'\n" + loop + "1 x,y,z\n2 -x,y+1/2,-z\n",
         {"1:x,y,z", "2:-x,1/2+y,-z"},
         {{core::Code::error(6018), {{"declared_number", "19"}, {"symbol_number", "4"}, {"category", c}}},
          {core::Code::warning(6006),
           {{"value", "P 1"}, {"symbol_number", "1"}, {"operations", "P2_1 (4)"}, {"category", c}}}},
         4,
         "P2_1"},
        // A name of the same group stays as written.
        {"_symmetry.space_group_name_H-M 'P 21'\n" + loop + "1 x,y,z\n2 -x,y+1/2,-z\n",
         {"1:x,y,z", "2:-x,1/2+y,-z"},
         {},
         4,
         "P 21"},
        // Operations of no setting keep the file's names and number.
        {"_symmetry.Int_Tables_number 19\n" + loop + "1 x,y,z\n2 -x,y+1/3,-z\n2b -x,y+4/3,-z\n",
         {"1:x,y,z", "2:-x,1/3+y,-z"},
         {{core::Code::warning(6005), {{"listed", "3"}, {"repeated", "1"}, {"distinct", "2"}, {"category", c}}}},
         19,
         std::nullopt},
    };
    for (const Case& k : cases) {
        std::vector<core::Diagnostic> notes;
        auto set = lower_symmetry(parse_cif("data_x\n" + k.text), notes);
        ASSERT_TRUE(set) << k.text;
        EXPECT_EQ(texts(*set), k.operations) << k.text;
        EXPECT_EQ(set->international_number, k.number) << k.text;
        EXPECT_EQ(set->hermann_mauguin, k.name) << k.text;
        ASSERT_EQ(notes.size(), k.notes.size()) << k.text;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            testing::expect_coded(notes[i], k.notes[i].first, k.notes[i].second);
        }
    }
}

TEST(LowerSymmetry, EveryBadRowIsReportedInRowOrder) {
    // Eight rows give seven findings, because only row 2 is good. It also takes id 3, so row 3 is
    // the repeat even though its operation is valid. The operation x,x,z is refused because its
    // matrix has determinant 0 and cannot be inverted.
    auto findings = symmetry_refused(
        "data_x\nloop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n"
        "1 x,y,z,\n2 x,x,z\n3 x,y,z\n3 -x,-y,z\n? x,y,z\n5 ?\n6 x+1/0,y,z\n7 x+0.1234567891,y,z\n");
    ASSERT_EQ(findings.size(), 7u);
    const std::string c = "space_group_symop";
    expect_finding(findings[0], 6015, {{"value", "x,y,z,"}, {"category", c}, {"row", "0"}});
    expect_finding(findings[1], 6015, {{"value", "x,x,z"}, {"category", c}, {"row", "1"}});
    expect_finding(findings[2], 6015, {{"value", "id"}, {"category", c}, {"row", "3"}, {"value", "3"}});
    expect_finding(findings[3], 6015, {{"value", "id"}, {"category", c}, {"row", "4"}});
    expect_finding(findings[4], 6015, {{"value", "operation_xyz"}, {"category", c}, {"row", "5"}});
    expect_finding(findings[5], 6015, {{"value", "zero rational denominator"}, {"category", c}, {"row", "6"}});
    // 0.1234567891 is well formed, but it goes past the limit of the expression arithmetic, so it
    // gets 1901 and not the code for bad input.
    expect_finding(findings[6], 1901, {{"limit", "symmetry expression arithmetic"}, {"category", c}, {"row", "7"}});
}

TEST(LowerSymmetry, ShortIdColumnReportsEveryMissingId) {
    // The id is a single item and the operations a loop of three, so the columns differ in length.
    // Row 0 pairs with id 1; rows 1 and 2 have none, and each is reported.
    auto findings =
        symmetry_refused("data_x\n_symmetry_equiv.id 1\nloop_\n_symmetry_equiv.pos_as_xyz\nx,y,z\n-x,-y,z\n-x,y,-z\n");
    ASSERT_EQ(findings.size(), 2u);
    expect_finding(findings[0], 6015, {{"value", "id"}, {"category", "symmetry_equiv"}, {"row", "1"}});
    expect_finding(findings[1], 6015, {{"value", "id"}, {"category", "symmetry_equiv"}, {"row", "2"}});
}

TEST(LowerSymmetry, HallSymbols) {
    SymmetrySet p21 = lowered("data_x\n_space_group.name_Hall 'P 2yb'\n");
    EXPECT_EQ(p21.hall_number, 6);
    EXPECT_EQ(p21.hermann_mauguin, "P2_1");

    // The suffix moves the origin by 3/12 = 1/4 along z. The half turn maps z to -z, so its shift
    // there becomes 1/4 + 1/4 = 1/2, giving 1/2-z. No tabulated setting matches this symbol, so
    // Hall number and name stay empty.
    SymmetrySet derived = lowered("data_x\n_space_group.name_Hall 'P 2yb (0 0 3)'\n_symmetry.Int_Tables_number 4\n");
    EXPECT_EQ(texts(derived), (std::vector<std::string>{"1:x,y,z", "2:-x,1/2+y,1/2-z"}));
    EXPECT_EQ(derived.international_number, 4);
    EXPECT_FALSE(derived.hall_number);
    EXPECT_FALSE(derived.hermann_mauguin);

    // Here a wrong number refuses the file, whereas beside listed operations the same code is only
    // a note.
    auto mismatch = symmetry_refused("data_x\n_space_group.name_Hall 'P 2yb'\n_space_group.IT_number 3\n");
    ASSERT_EQ(mismatch.size(), 1u);
    testing::expect_coded(mismatch[0], core::Code::error(6018), {{"declared_number", "3"}, {"symbol_number", "4"}});
    // The group is recognised as 4 although the shifted symbol has no Hall number, so the declared
    // number is checked here as well.
    auto derived_mismatch =
        symmetry_refused("data_x\n_space_group.name_Hall 'P 2yb (0 0 3)'\n_space_group.IT_number 3\n");
    ASSERT_EQ(derived_mismatch.size(), 1u);
    testing::expect_coded(derived_mismatch[0], core::Code::error(6018),
                          {{"declared_number", "3"}, {"symbol_number", "4"}});
    // Hall symbols are case-sensitive: 2yb is known, 2YB is not.
    auto unknown = symmetry_refused("data_x\n_space_group.name_Hall 'P 2YB'\n");
    ASSERT_EQ(unknown.size(), 1u);
    testing::expect_refusal(unknown[0], 6018, "unknown Hall symbol \"P 2YB\"", {{"value", "P 2YB"}});
}

TEST(LowerSymmetry, HermannMauguinAndCell) {
    SymmetrySet c2 = lowered("data_x\n_symmetry.Int_Tables_number 5\n_symmetry.space_group_name_H-M 'C 1 2 1'\n");
    EXPECT_EQ(c2.hall_number, 9);
    EXPECT_EQ(c2.hermann_mauguin, "C 1 2 1");

    // Group 5 has several settings, and once the name cannot be read the first one is not assumed,
    // as it would be for a number alone. Number and name are kept, and the operations stay empty.
    SymmetrySet unknown = lowered("data_x\n_symmetry.Int_Tables_number 5\n_symmetry.space_group_name_H-M 'Q 9'\n");
    EXPECT_EQ(unknown.international_number, 5);
    EXPECT_EQ(unknown.hermann_mauguin, "Q 9");
    EXPECT_TRUE(unknown.operations.empty());
    EXPECT_FALSE(unknown.hall_number);

    // Names as files write them resolve, with their number.
    SymmetrySet p21n = lowered("data_x\n_symmetry.Int_Tables_number 14\n_symmetry.space_group_name_H-M 'P 21/n'\n");
    EXPECT_EQ(p21n.hall_number, 82);
    EXPECT_EQ(p21n.hermann_mauguin, "P 21/n");
    EXPECT_EQ(p21n.operations.size(), 4u);

    // Group 146 can be described on hexagonal axes (433) or rhombohedral ones (434). A cell with
    // equal lengths and equal angles of 80 degrees selects the second, whether the group came by
    // name or by number; with no cell the first is taken.
    const std::string rhombohedral_cell =
        "_cell.length_a 80\n_cell.length_b 80\n_cell.length_c 80\n"
        "_cell.angle_alpha 80\n_cell.angle_beta 80\n_cell.angle_gamma 80\n";
    EXPECT_EQ(lowered("data_x\n_symmetry.space_group_name_H-M 'R 3'\n" + rhombohedral_cell).hall_number, 434);
    EXPECT_EQ(lowered("data_x\n_symmetry.space_group_name_H-M 'R 3'\n").hall_number, 433);
    EXPECT_EQ(lowered("data_x\n_symmetry.Int_Tables_number 146\n").hall_number, 433);
    EXPECT_EQ(lowered("data_x\n_symmetry.Int_Tables_number 146\n" + rhombohedral_cell).hall_number, 434);
    // An incomplete cell is no cell.
    EXPECT_EQ(lowered("data_x\n_symmetry.Int_Tables_number 146\n_cell.length_a 80\n_cell.angle_alpha 80\n").hall_number,
              433);
}

// A Hermann-Mauguin symbol that names no setting is a finding beside a
// lowering that succeeds: a warning of the symbol, where it was read, and
// whether the number still gave the set its operations.
TEST(LowerSymmetry, UnresolvedNamesAreNoted) {
    // The severity is Strict when the unread name leaves no operations and Loose when the number
    // still supplies them.
    struct Case {
        std::string text;
        std::size_t operations;
        std::optional<core::Severity> severity;  // none: no finding
        Context context;
    };
    // Number 19 has one setting and yields its four operations in spite of the bad name, while
    // number 5 yields none. A blank name counts as no name and makes no note. With listed
    // operations present, the unreadable Q 9 makes no note either.
    const Case cases[] = {
        {"_symmetry.Int_Tables_number 5\n_symmetry.space_group_name_H-M 'Q 9'\n",
         0,
         core::Severity::Strict,
         {{"value", "Q 9"}, {"category", "symmetry"}, {"item", "space_group_name_H-M"}}},
        {"_space_group.name_H-M_alt 'P 21/x'\n",
         0,
         core::Severity::Strict,
         {{"value", "P 21/x"}, {"category", "space_group"}, {"item", "name_H-M_alt"}}},
        {"_symmetry.Int_Tables_number 19\n_symmetry.space_group_name_H-M 'P 21 21 21 (x)'\n",
         4,
         core::Severity::Loose,
         {{"value", "P 21 21 21 (x)"}, {"category", "symmetry"}, {"item", "space_group_name_H-M"}}},
        {"_symmetry.Int_Tables_number 19\n_symmetry.space_group_name_H-M ' '\n", 4, std::nullopt, {}},
        {"_symmetry.space_group_name_H-M ''\n_cell.length_a 10\n", 0, std::nullopt, {}},
        {"_symmetry.Int_Tables_number 14\n_symmetry.space_group_name_H-M 'P 21/n'\n", 4, std::nullopt, {}},
        {"_symmetry.space_group_name_H-M 'Q 9'\nloop_\n_space_group_symop.id\n_space_group_symop.operation_xyz\n"
         "1 x,y,z\n",
         1,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        std::vector<core::Diagnostic> notes;
        auto set = lower_symmetry(parse_cif("data_x\n" + c.text), notes);
        ASSERT_TRUE(set) << c.text;
        EXPECT_EQ(set->operations.size(), c.operations) << c.text;
        if (!c.severity) {
            EXPECT_TRUE(notes.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << c.text;
        expect_finding(notes[0], 6018, c.context);
        EXPECT_EQ(notes[0].severity, *c.severity) << c.text;
    }
}

}  // namespace
}  // namespace korvalin::xtal
