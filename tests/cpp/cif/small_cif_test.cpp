/*
 * Parses short CIF texts, lowers each to a small-molecule structure and compares the result with
 * what the text says. The texts go through one helper, which parses and then lowers with or
 * without the legacy names. The successful cases check fields of the structure, down to absent
 * values and the order of atoms. The failing cases are built from shared pieces of text and
 * compare the whole error message, so a change of wording in the reader has to be made here too.
 */
#include "cif/small/small_cif.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cif/document/document_sink.hpp"

namespace korvalin::cif::small_cif {
namespace {

// The error handed back comes from the lowering step, since a text that does not parse is a test
// failure of its own. With `legacy` left false, only the dotted item names are looked up.
std::expected<SmallCifStructure, SmallCifError> lower_text(const std::string& text, bool legacy = false) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value());
    return lower_small_cif_with_options(parsed->value, legacy);
}

// The sample mixes spellings on purpose: angles as "90" and "90.0", fractions as "0", ".5" and
// "+0.5", and "?" both as a whole symmetry row and as single atom fields. The bond names its atoms
// by label, so those labels must match the atom loop.
const char* const kCrystal = R"(data_nacl
_cell.length_a 5.64
_cell.length_b 5.64
_cell.length_c 5.64
_cell.angle_alpha 90
_cell.angle_beta 90.0
_cell.angle_gamma 90
_space_group.name_H-M_alt 'F m -3 m'
_space_group.IT_number 225
loop_
_space_group_symop.operation_xyz
x,y,z
?
-x,-y,-z
loop_
_atom_site.label
_atom_site.type_symbol
_atom_site.fract_x
_atom_site.fract_y
_atom_site.fract_z
_atom_site.occupancy
_atom_site.U_iso_or_equiv
_atom_site.charge
Na1 Na 0 0 0 1 0.01 +1
Cl1 Cl 0.5 .5 +0.5 ? ? -1
loop_
_geom_bond.atom_site_label_1
_geom_bond.atom_site_label_2
_geom_bond.distance
_geom_bond.site_symmetry_2
_geom_bond.type
Na1 Cl1 2.82 1_555 sing
)";

TEST(SmallCif, ReadsAtomsCellSymmetryAndBondsAsWritten) {
    auto s = lower_text(kCrystal);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    // The name is the block header without its `data_` prefix.
    EXPECT_EQ(s->name, "nacl");
    ASSERT_TRUE(s->cell.has_value());
    EXPECT_EQ((*s->cell)[0], 5.64);
    // The cell holds the three lengths and then alpha, beta and gamma, so index 4 is beta.
    EXPECT_EQ((*s->cell)[4], 90.0);
    EXPECT_EQ(s->space_group, "F m -3 m");
    EXPECT_EQ(s->space_group_number, 225);
    // The "?" row between the two operations is dropped and leaves no empty entry behind.
    EXPECT_EQ(s->symmetry_operations, (std::vector<std::string>{"x,y,z", "-x,-y,-z"}));
    ASSERT_EQ(s->atoms.size(), 2u);
    EXPECT_EQ(s->atoms[0].label, "Na1");
    // The charge stays text, so its plus sign survives.
    EXPECT_EQ(s->atoms[0].charge, "+1");
    EXPECT_EQ(s->atoms[0].u_iso, 0.01);
    EXPECT_EQ(s->atoms[1].fract, (std::array<double, 3>{0.5, 0.5, 0.5}));  // ".5" and "+0.5" are numbers
    // The loop has no Cartesian columns, so the position is absent rather than zero.
    EXPECT_EQ(s->atoms[1].cartn, std::nullopt);
    EXPECT_EQ(s->atoms[1].occupancy, std::nullopt);
    ASSERT_EQ(s->bonds.size(), 1u);
    // Bonds refer to atoms by index in file order: label Na1 becomes 0 and Cl1 becomes 1.
    EXPECT_EQ(s->bonds[0].first, 0u);
    EXPECT_EQ(s->bonds[0].second, 1u);
    EXPECT_EQ(s->bonds[0].distance, 2.82);
    EXPECT_EQ(s->bonds[0].site_symmetry, "1_555");
    EXPECT_EQ(s->bonds[0].bond_type, "sing");
}

TEST(SmallCif, CoreNamesNeedTheLegacyFlag) {
    const std::string text =
        "data_x\n_cell_length_a 3\n_cell_length_b 4\n_cell_length_c 5\n_cell_angle_alpha 90\n"
        "_cell_angle_beta 90\n_cell_angle_gamma 120\n_symmetry_space_group_name_H-M 'P 1'\n"
        "_symmetry_Int_Tables_number 1\nloop_\n_symmetry_equiv_pos_as_xyz\nx,y,z\n"
        "loop_\n_atom_site_label\n_atom_site_type_symbol\n_atom_site_Cartn_x\n_atom_site_Cartn_y\n"
        "_atom_site_Cartn_z\nc1 C 1 2 3\nC1 C 4 5 6\n";
    // With the flag, names such as `_cell_length_a` are read like `_cell.length_a`, and the
    // symmetry items map to the same fields as their `_space_group` counterparts.
    auto legacy = lower_text(text, true);
    ASSERT_TRUE(legacy.has_value()) << legacy.error().message();
    ASSERT_EQ(legacy->atoms.size(), 2u);  // c1 and C1 are different labels
    EXPECT_EQ(legacy->atoms[1].cartn, (std::array<double, 3>{4, 5, 6}));
    EXPECT_EQ(legacy->space_group, "P 1");
    EXPECT_EQ(legacy->space_group_number, 1);
    EXPECT_EQ(legacy->symmetry_operations, std::vector<std::string>{"x,y,z"});
    EXPECT_EQ((*legacy->cell)[5], 120.0);
    // Without the flag the same text has no atom table that the reader knows, so the read fails
    // for that reason and does not return an empty structure.
    auto dotted = lower_text(text, false);
    ASSERT_FALSE(dotted.has_value());
    EXPECT_EQ(dotted.error().message(), "small-molecule CIF has no atom-site table");
}

// `name` becomes the suffix of the test's name, so it must be unique and made of letters and
// digits. `message` is compared in full.
struct Failure {
    const char* name;
    std::string text;
    const char* message;
};

// The label and type columns are fixed; `header` adds further columns, and `rows` must fill all of
// them in that order. The result ends with the rows, so cell items or another loop can follow.
std::string atoms(const std::string& header, const std::string& rows) {
    return "data_x\nloop_\n_atom_site.label\n_atom_site.type_symbol\n" + header + rows;
}
const std::string kFract = "_atom_site.fract_x\n_atom_site.fract_y\n_atom_site.fract_z\n";
// Gamma is left out so that each case can add its own. Used alone, the text is the case of five
// parameters out of six.
const std::string kGoodCell =
    "_cell.length_a 1\n_cell.length_b 1\n_cell.length_c 1\n_cell.angle_alpha 90\n_cell.angle_beta 90\n";

class SmallCifFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(SmallCifFailures, FailWithTheirMessage) {
    auto s = lower_text(GetParam().text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), GetParam().message);
    // The conversion to a diagnostic must keep the message word for word.
    EXPECT_EQ(s.error().to_diagnostic().message(), GetParam().message);
}

// Absent and repeated labels share one message, as do the different faults of a cell. "MissingZ"
// leaves out a whole column, while "MalformedUncertainty" has an unclosed bracket, a letter and an
// empty bracket. A cell angle of 180 is refused here, although an angle of 0 passes in a later
// test. In the last case the label C9 is in the bond loop but not in the atom loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmallCifFailures,
    ::testing::Values(Failure{"Empty", "data_x\n_cell.length_a 3\n", "small-molecule CIF has no atom-site table"},
                      Failure{"DuplicateLabel", atoms(kFract, "C1 C 0 0 0\nC1 C 1 1 1\n"),
                              "small-molecule CIF atom labels are absent or duplicated"},
                      Failure{"UnknownLabel", atoms(kFract, "? C 0 0 0\n"),
                              "small-molecule CIF atom labels are absent or duplicated"},
                      Failure{"MissingZ", atoms("_atom_site.fract_x\n_atom_site.fract_y\n", "C1 C 0 0\n"),
                              "small-molecule CIF coordinates are incomplete or malformed"},
                      Failure{"MalformedUncertainty", atoms(kFract, "C1 C 0.1234(5 0.2(x) 0.3()\n"),
                              "small-molecule CIF coordinates are incomplete or malformed"},
                      Failure{"UnknownTypeSymbol",
                              "data_x\nloop_\n_atom_site.label\n_atom_site.type_symbol\n" + kFract + "C1 ? 0 0 0\n",
                              "small-molecule CIF atom type symbol is absent"},
                      Failure{"AngleOf180", atoms(kFract, "C1 C 0 0 0\n") + kGoodCell + "_cell.angle_gamma 180\n",
                              "small-molecule CIF unit cell is incomplete or invalid"},
                      Failure{"ZeroLength",
                              atoms(kFract, "C1 C 0 0 0\n") +
                                  "_cell.length_a 0\n_cell.length_b 1\n_cell.length_c 1\n_cell.angle_alpha 90\n"
                                  "_cell.angle_beta 90\n_cell.angle_gamma 90\n",
                              "small-molecule CIF unit cell is incomplete or invalid"},
                      Failure{"FiveOfSix", atoms(kFract, "C1 C 0 0 0\n") + kGoodCell,
                              "small-molecule CIF unit cell is incomplete or invalid"},
                      Failure{"BondToAbsentAtom",
                              atoms(kFract, "C1 C 0 0 0\n") +
                                  "loop_\n_geom_bond.atom_site_label_1\n_geom_bond.atom_site_label_2\nC1 C9\n",
                              "small-molecule CIF bond references an absent atom"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmallCif, ValuesWithStandardUncertaintiesRead) {
    auto s = lower_text(atoms(kFract, "C1 C 0.1234(5) -0.2(1) 0.3\n") +
                        "_cell.length_a 10.234(2)\n_cell.length_b 11\n_cell.length_c 12\n"
                        "_cell.angle_alpha 90\n_cell.angle_beta 97.51(3)\n_cell.angle_gamma 90\n");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_TRUE(s->atoms[0].fract.has_value());
    // The bracketed uncertainty is dropped before conversion: "0.1234(5)" must give exactly the
    // double of 0.1234, and "0.3" needs no bracket at all.
    EXPECT_EQ(*s->atoms[0].fract, (std::array<double, 3>{0.1234, -0.2, 0.3}));
    ASSERT_TRUE(s->cell.has_value());
    EXPECT_EQ((*s->cell)[0], 10.234);
    EXPECT_EQ((*s->cell)[4], 97.51);
}

TEST(SmallCif, ZeroAngleAndUnknownOccupancyPass) {
    // Gamma completes the cell with 0, the lower end that is still accepted. The "?" occupancy
    // becomes an absent value and does not fail the atom.
    auto s =
        lower_text(atoms(kFract + "_atom_site.occupancy\n", "C1 C 0 0 0 ?\n") + kGoodCell + "_cell.angle_gamma 0\n");
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ((*s->cell)[5], 0.0);
    EXPECT_EQ(s->atoms[0].occupancy, std::nullopt);
    // No bond loop means an empty list, not an error.
    EXPECT_TRUE(s->bonds.empty());
}

}  // namespace
}  // namespace korvalin::cif::small_cif
