/*
 * Checks how a space-group setting is found from a list of operations, a Hall symbol, a
 * Hermann-Mauguin symbol with a cell, or a declared number, and how it is written into a symmetry
 * set. Catalogue lookups are judged by serial number, which is one more than the index into
 * settings(). Hall symbols may end in a parenthesised basis: it is split off, applied to the
 * operations by conjugation, and the result is matched with the catalogue again. What matches no
 * entry remains a derived setting with its own operations. Refusals are checked by code and
 * context.
 */
#include "xtal/space_group/resolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "xtal_test_support.hpp"

namespace korvalin::xtal::space_group {
namespace {

using xtal::testing::expect_finding;

// Renders the operations in list order as canonical triplets, so that comparisons leave the ids
// out.
std::vector<std::string> texts(const std::vector<SymmetryOperation>& operations) {
    std::vector<std::string> out;
    for (const SymmetryOperation& op : operations) out.push_back(op.text());
    return out;
}

TEST(SettingOfOperations, FindsTheSettingWhateverTheOrder) {
    auto rhombohedral = space_group_by_hermann_mauguin("R 3:R");
    ASSERT_TRUE(rhombohedral.has_value());
    // Works on a copy, so reversing and editing the list leaves the catalogue entry untouched.
    std::vector<SymmetryOperation> ops = (*rhombohedral)->operations;
    std::reverse(ops.begin(), ops.end());
    auto found = setting_of_operations(ops);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, *rhombohedral);
    // A translation of a whole cell is the same operation.
    ops.front().translation[0] = Rational{1, 1};
    EXPECT_EQ(setting_of_operations(ops).value(), *rhombohedral);
    // An operation listed twice counts once.
    ops.push_back(ops.front());
    EXPECT_EQ(setting_of_operations(ops).value(), *rhombohedral);
    ops.pop_back();
    // Operations that are no group of the catalogue.
    ops.pop_back();
    // The first pop removed the duplicate; this second one takes away a real operation. An
    // incomplete list is no error: the call succeeds and holds a null pointer.
    EXPECT_EQ(setting_of_operations(ops).value(), nullptr);
}

TEST(FoldRepeated, KeepsTheFirstOfEachOperationInOrder) {
    const Rotation minus_x{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    std::vector<SymmetryOperation> ops = {
        {"a", {}, kIdentityRotation},
        {"b", {Rational{}, Rational{1, 2}, Rational{}}, minus_x},
        {"c", {Rational{1, 1}, Rational{}, Rational{-1, 1}}, kIdentityRotation},
        {"d", {Rational{}, Rational{-1, 2}, Rational{}}, minus_x},
        {"e", {Rational{}, Rational{1, 4}, Rational{}}, minus_x},
    };
    // "c" repeats "a" because 1 and -1 are whole translations, and "d" repeats "b" because -1/2
    // and 1/2 differ by one cell. "e" has the same rotation as "b" but is shifted by 1/4, so it
    // stays. The return value is the number removed.
    EXPECT_EQ(fold_repeated(ops), 2u);
    std::vector<std::string> ids;
    for (const SymmetryOperation& op : ops) ids.push_back(op.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "e"}));
    EXPECT_EQ(fold_repeated(ops), 0u);
}

TEST(ResolveHall, CatalogueNamesAndBasesThatComeBackToTheCatalogue) {
    struct Case {
        std::string symbol;
        std::uint16_t serial;
    };
    // Extra blanks and bases that change nothing keep serial 6. A shift is counted in twelfths of
    // the cell, so (0 0 12) is a whole cell and drops out. The triplet (z,x,y) permutes the axes
    // and so reaches a different catalogue setting, serial 7.
    const Case cases[] = {
        {"P 2yb", 6},
        {"P   2yb", 6},
        {" P 2yb\t", 6},
        {"P 2yb (0 0 0)", 6},
        {"P 2yb (x,y,z)", 6},
        {"P 2yb (0 0 12)", 6},
        {"P 2yb ( x, y, z )", 6},
        {"C 2 2 -1ac", 322},
        {"P 31 2 (0 0 4)", 440},
        {"P 2yb (z,x,y)", 7},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_hall(c.symbol);
        ASSERT_TRUE(resolved) << c.symbol << ": " << resolved.error().to_string();
        ASSERT_TRUE(resolved->is_catalogue()) << c.symbol;
        EXPECT_EQ(resolved->setting->hall_number, c.serial) << c.symbol;
        // The plain catalogue lookup must agree with the resolver whenever the result is in the
        // catalogue.
        EXPECT_EQ((*space_group_by_hall(c.symbol))->hall_number, c.serial) << c.symbol;
    }
}

TEST(ResolveHall, DerivedSettings) {
    auto shifted = resolve_hall("P 2yb (0 0 3)");
    ASSERT_TRUE(shifted);
    ASSERT_FALSE(shifted->is_catalogue());
    EXPECT_EQ(shifted->international_number, 4);
    // The shift is 3/12 = 1/4 along z. The screw operation negates z, so the shift enters twice:
    // 1/4 + 1/4 = 1/2. The 1/2 along y is unaffected.
    EXPECT_EQ(texts(shifted->operations), (std::vector<std::string>{"x,y,z", "-x,1/2+y,1/2-z"}));
    EXPECT_EQ(shifted->operations[1].id, "2");
    // The catalogue lookup has no entry to point to for a derived setting, so it refuses a symbol
    // that resolve_hall accepts.
    expect_finding(space_group_by_hall("P 2yb (0 0 3)").error(), 6018, {});

    // Taken back through serial 440's own origin shift, then shifted by 1/12.
    auto screw = resolve_hall("P 31 2 (0 0 1)");
    ASSERT_TRUE(screw);
    ASSERT_FALSE(screw->is_catalogue());
    EXPECT_EQ(screw->international_number, 151);
    auto derived = texts(screw->operations);
    // Serial 440 has 2/3-z with its shift of 4/12. Undoing that shift takes off 2 * 4/12 = 2/3,
    // and applying 1/12 adds 2 * 1/12 = 1/6.
    EXPECT_NE(std::find(derived.begin(), derived.end(), "-y,-x,1/6-z"), derived.end());
    auto catalogue = texts((*settings())[439].operations);
    EXPECT_NE(std::find(catalogue.begin(), catalogue.end(), "-y,-x,2/3-z"), catalogue.end());
}

TEST(ResolveHall, Refusals) {
    struct Case {
        std::string symbol;
        std::string basis;  // the rendered inner finding, or empty for none
    };
    // Letter case matters, and a bare "P 31 2" is refused although the same core with a shift
    // resolves. Only a basis written with commas carries an inner finding; a malformed numeric
    // shift gives none.
    const Case cases[] = {
        {"P 2YB", ""},
        {"p 2yb", ""},
        {"P 31 2", ""},
        {"Q 9 (0 0 1)", ""},
        {"P 2yb (0 0)", ""},
        {"P 2yb (0 0 a)", ""},
        {"P 2yb (0 0 3", ""},
        {"P 2yb (x,y)",
         "error[KORVALIN-E6015]: crystallographic symmetry metadata or algebraic operation is malformed"},
        {"P 2yb (x,x,z)",
         "error[KORVALIN-E6015]: crystallographic symmetry metadata or algebraic operation is malformed"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_hall(c.symbol);
        ASSERT_FALSE(resolved) << c.symbol;
        xtal::testing::Context context;
        if (!c.basis.empty()) context.emplace_back("basis", c.basis);
        // The value is the whole symbol as passed in, even when only its basis is at fault.
        context.emplace_back("value", c.symbol);
        xtal::testing::expect_refusal(resolved.error(), 6018, "unknown Hall symbol \"" + c.symbol + "\"", context);
    }
}

TEST(ResolveHall, SplitBasis) {
    auto shift = split_basis("P 2yb (0 0 -1)");
    ASSERT_TRUE(shift);
    EXPECT_EQ(shift->core, "P 2yb");
    EXPECT_EQ(shift->basis.id, "basis");
    EXPECT_EQ(shift->basis.translation[2], (Rational{-1, 12}));
    // The split keeps the shift as written: twelve twelfths give 1, not 0. Reduction to one cell
    // comes later, when operations are conjugated.
    EXPECT_EQ(split_basis("P 2yb (+0 0 12)")->basis.translation[2], (Rational{1, 1}));
    auto triplet = split_basis("P 1 (y,x,-z+1/2)");
    ASSERT_TRUE(triplet);
    EXPECT_EQ(triplet->basis.text(), "y,x,1/2-z");
    // Without a parenthesised basis there is nothing to split, and the result is empty.
    EXPECT_FALSE(split_basis("P 2yb"));
}

TEST(ResolveHall, Conjugation) {
    Rotation swap{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    EXPECT_EQ(*unimodular_inverse(swap), swap);
    Rotation shear{{{1, 1, 0}, {0, 1, 0}, {0, 0, 1}}};
    // The shear maps x to x+y, so its inverse maps x to x-y.
    EXPECT_EQ(*unimodular_inverse(shear), (Rotation{{{1, -1, 0}, {0, 1, 0}, {0, 0, 1}}}));
    // A determinant of 2 would need an inverse with halves, which an integer rotation cannot hold.
    expect_finding(unimodular_inverse(Rotation{{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}}).error(), 6018, {});

    SymmetryOperation basis{"basis", {Rational{}, Rational{}, Rational{1, 4}}, kIdentityRotation};
    SymmetryOperation screw{
        "2", {Rational{}, Rational{1, 2}, Rational{}}, Rotation{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}};
    // The last argument is a zero-based position, and the new id is that position plus one: 6
    // gives "7". The screw's own id "2" is not kept.
    auto moved = conjugate(basis, screw, 6);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->id, "7");
    EXPECT_EQ(moved->text(), "-x,1/2+y,1/2-z");
    // Translations come out in [0, 1).
    SymmetryOperation back{"basis", {Rational{}, Rational{}, Rational{-1, 4}}, kIdentityRotation};
    // Moving back by 1/4 takes 2 * 1/4 from the 1/2 along z, which restores the original screw.
    EXPECT_EQ(conjugate(back, *moved, 0)->text(), "-x,1/2+y,-z");
}

TEST(ResolveHall, OperationKeysIgnoreIdsAndWholeTranslations) {
    std::vector<SymmetryOperation> a = {{"1", {Rational{3, 2}, Rational{}, Rational{}}, kIdentityRotation},
                                        {"2", {Rational{-1, 2}, Rational{}, Rational{}}, kIdentityRotation}};
    // 3/2 and -1/2 both reduce to 1/2, so the two operations share one key.
    EXPECT_EQ(operation_key(a).size(), 1u);
    EXPECT_EQ(operation_key(a).begin()->translation[0], (Rational{1, 2}));
}

TEST(ResolveHermannMauguin, CellChoosesRhombohedralAxes) {
    const core::UnitCell rhombohedral{50, 50, 50, 80, 80, 80};
    const core::UnitCell hexagonal{50, 50, 120, 90, 90, 120};
    // With NaN angles the cell cannot be recognised as rhombohedral, so the choice falls back to
    // hexagonal axes.
    const core::UnitCell nan_angles{50, 50, 50, std::nan(""), std::nan(""), std::nan("")};
    struct Case {
        std::string symbol;
        std::optional<core::UnitCell> cell;
        std::uint16_t serial;
    };
    // The cell decides only for a bare "R 3", and without a cell the hexagonal setting 433 is
    // taken. A suffix or the letter H overrides the cell, and "P 1" ignores it. Serial 0 marks a
    // symbol that must be refused.
    const Case cases[] = {
        {"R 3", rhombohedral, 434}, {"R 3", hexagonal, 433},      {"R 3", std::nullopt, 433},
        {"R 3", nan_angles, 433},   {"R 3:H", rhombohedral, 433}, {"H 3", rhombohedral, 433},
        {"R 3:R", hexagonal, 434},  {"P 1", rhombohedral, 1},     {"R 5", rhombohedral, 0},
    };
    for (const Case& c : cases) {
        auto found = space_group_by_hermann_mauguin_in_cell(c.symbol, c.cell);
        if (c.serial == 0) {
            EXPECT_FALSE(found) << c.symbol;
            continue;
        }
        ASSERT_TRUE(found) << c.symbol;
        EXPECT_EQ((*found)->hall_number, c.serial) << c.symbol;
    }
}

TEST(ResolveNumber, CheckAndApply) {
    EXPECT_TRUE(check_number(4, 4));
    // An undeclared number cannot disagree with the symbol.
    EXPECT_TRUE(check_number(std::nullopt, 4));
    xtal::testing::expect_refusal(check_number(5, 4).error(), 6018,
                                  "space-group number 5 disagrees with the symbol, a setting of group 4",
                                  {{"declared_number", "5"}, {"symbol_number", "4"}});

    const SpaceGroupSetting& p21 = (*settings())[5];
    SymmetrySet set;
    set.hermann_mauguin = "P 1 21 1";
    // A leftover choice must be replaced by that of the applied setting.
    set.choice = "stale";
    ASSERT_TRUE(apply(set, p21));
    EXPECT_EQ(set.hermann_mauguin, "P 1 21 1");
    EXPECT_EQ(set.hall_symbol, "P 2yb");
    EXPECT_EQ(set.choice, "b");
    EXPECT_EQ(set.hall_number, 6);
    EXPECT_EQ(set.international_number, 4);
    EXPECT_EQ(set.operations, p21.operations);

    SymmetrySet p1;
    p1.choice = "b";
    ASSERT_TRUE(apply(p1, (*settings())[0]));
    // Serial 1 has no choice, so the old one is cleared rather than kept beside a setting it does
    // not belong to.
    EXPECT_FALSE(p1.choice);

    SymmetrySet declared;
    declared.international_number = 3;
    SymmetrySet before = declared;
    EXPECT_EQ(xtal::testing::context_of(apply(declared, p21).error()),
              (xtal::testing::Context{{"declared_number", "3"}, {"symbol_number", "4"}}));
    // The set's own number 3 conflicts with group 4. A refused call must leave every field as it
    // was, so that the caller never holds a half-updated set.
    EXPECT_EQ(declared, before);
}

}  // namespace
}  // namespace korvalin::xtal::space_group
