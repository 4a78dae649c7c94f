/*
 * Builds small CIF texts from shared headers and row helpers, lowers them with lower_assemblies,
 * and checks the resulting set or the ordered findings. Lowering runs in stages, operators, then
 * assemblies, then generators, and findings in one stage keep the later stages from adding theirs.
 * Findings count rows from 0 within their category, while matrix and vector items keep the CIF's
 * indices from 1.
 */
#include "xtal/lower/assemblies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::expect_finding;
using testing::parse_cif;

const std::string kOperHeader =
    "loop_\n_pdbx_struct_oper_list.id\n"
    "_pdbx_struct_oper_list.matrix[1][1]\n_pdbx_struct_oper_list.matrix[1][2]\n_pdbx_struct_oper_list.matrix[1][3]\n"
    "_pdbx_struct_oper_list.vector[1]\n"
    "_pdbx_struct_oper_list.matrix[2][1]\n_pdbx_struct_oper_list.matrix[2][2]\n_pdbx_struct_oper_list.matrix[2][3]\n"
    "_pdbx_struct_oper_list.vector[2]\n"
    "_pdbx_struct_oper_list.matrix[3][1]\n_pdbx_struct_oper_list.matrix[3][2]\n_pdbx_struct_oper_list.matrix[3][3]\n"
    "_pdbx_struct_oper_list.vector[3]\n";

// An operator row in the header's order: the matrix row by row, each row
// followed by its vector component.
std::string oper(std::string id, std::string m11 = "1", std::string v3 = "0", std::string m22 = "1") {
    // The id is pasted in unquoted, so one with a blank must bring its own quotes. With
    // matrix[3][3] fixed at 1, oper("2", "-1", "12.5", "-1") is a half turn about z with a shift
    // of 12.5 along it.
    return id + " " + m11 + " 0 0 0  0 " + m22 + " 0 0  0 0 1 " + v3 + "\n";
}

const std::string kAssembly =
    "loop_\n_pdbx_struct_assembly.id\n_pdbx_struct_assembly.details\n_pdbx_struct_assembly.oligomeric_count\n"
    "1 author_defined_assembly 2\n2 ? ?\n";

std::vector<core::Diagnostic> refused(std::string_view text) { return testing::findings_of(lower_assemblies, text); }

TEST(LowerAssemblies, ReadsOperatorsAssembliesAndGenerators) {
    auto set = lower_assemblies(
        parse_cif("data_x\n" + kOperHeader + oper("1") + oper("2", "-1", "12.5", "-1") + oper("' 1'") + kAssembly +
                  "loop_\n_pdbx_struct_assembly_gen.assembly_id\n_pdbx_struct_assembly_gen.oper_expression\n"
                  "_pdbx_struct_assembly_gen.asym_id_list\n1 '(1,2)' ' A , B,,C '\n1 1 D\n2 1-2 E\n"));
    // ASSERT ends the test here, because the lines below dereference a result that holds no set
    // after a failure.
    ASSERT_TRUE(set) << set.error().primary().to_string();
    ASSERT_EQ(set->operators.size(), 3u);
    // The quoted id keeps its leading blank and so stays apart from 1.
    EXPECT_TRUE(set->operators.contains(" 1"));
    const Operator& two = set->operators.at("2");
    EXPECT_EQ(two.transform.matrix[0][0], -1.0);
    EXPECT_EQ(two.transform.vector[2], 12.5);

    const AssemblyDef& first = set->assemblies.at("1");
    EXPECT_EQ(first.details, "author_defined_assembly");
    EXPECT_EQ(first.oligomeric_count, 2u);
    ASSERT_EQ(first.generators.size(), 2u);
    // Chain names are trimmed, and the empty entry between the two commas is dropped.
    EXPECT_EQ(first.generators[0].chains, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(first.generators[0].expression.count(), 2u);
    EXPECT_EQ(first.generators[1].chains, (std::vector<std::string>{"D"}));
    const AssemblyDef& second = set->assemblies.at("2");
    EXPECT_FALSE(second.details);
    EXPECT_FALSE(second.oligomeric_count);
    EXPECT_EQ(second.generators[0].expression.count(), 2u);
}

TEST(LowerAssemblies, OperatorsAloneAndNothing) {
    auto only = lower_assemblies(parse_cif("data_x\n" + kOperHeader + oper("1")));
    ASSERT_TRUE(only);
    EXPECT_EQ(only->operators.size(), 1u);
    EXPECT_TRUE(only->assemblies.empty());
    EXPECT_TRUE(lower_assemblies(cif::Document{})->assemblies.empty());
}

TEST(LowerAssemblies, OperatorFindingsStopBeforeAssemblies) {
    // Rows 0 to 6 hold an unknown element, a non-number, a stretched matrix, a mirror, a good row,
    // its repeat and an unknown id. The blank assembly id at the end adds no sixth finding,
    // because operator findings end the lowering first.
    auto findings = refused("data_x\n" + kOperHeader + oper("1", "?") + oper("2", "1", "abc") +
                            oper("3", "1.001", "0", "1.001") + oper("4", "1", "0", "-1") + oper("5") + oper("5") +
                            oper("?") + kAssembly + "_pdbx_struct_assembly.id ' '\n");
    ASSERT_EQ(findings.size(), 5u);
    const std::string c = "pdbx_struct_oper_list";
    expect_finding(findings[0], 6012, {{"category", c}, {"item", "matrix[1][1]"}, {"row", "0"}});
    expect_finding(findings[1], 6012, {{"category", c}, {"item", "vector[3]"}, {"row", "1"}});
    expect_finding(findings[2], 6012, {{"category", c}, {"item", "matrix"}, {"row", "2"}});
    // Row 3 is a mirror, which passes.
    expect_finding(findings[3], 6012, {{"category", c}, {"item", "id"}, {"row", "5"}, {"value", "5"}});
    expect_finding(findings[4], 6012, {{"category", c}, {"item", "id"}, {"row", "6"}});
}

TEST(LowerAssemblies, BlankIdIsReported) {
    // A quoted blank is a present value, unlike ?, yet counts as no id.
    auto findings = refused("data_x\n" + kOperHeader + oper("' '"));
    ASSERT_EQ(findings.size(), 1u);
    expect_finding(findings[0], 6012, {{"category", "pdbx_struct_oper_list"}, {"item", "id"}, {"row", "0"}});
}

TEST(LowerAssemblies, ValidRotation) {
    AffineTransform identity;
    identity.matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    EXPECT_TRUE(valid_rotation(identity));
    AffineTransform mirror = identity;
    mirror.matrix[2][2] = -1;
    EXPECT_TRUE(valid_rotation(mirror));
    AffineTransform scaled = identity;
    for (int i = 0; i < 3; ++i) scaled.matrix[i][i] = 1.001;
    EXPECT_FALSE(valid_rotation(scaled));
    AffineTransform shifted = identity;
    // The matrix is still the identity, so this fails only because the vector is checked for NaN
    // too.
    shifted.vector[0] = std::nan("");
    EXPECT_FALSE(valid_rotation(shifted));
    AffineTransform sheared = identity;
    // The determinant stays 1, but rows 0 and 1 now have a dot product of 0.01, so a determinant
    // check alone would miss this.
    sheared.matrix[0][1] = 0.01;
    EXPECT_FALSE(valid_rotation(sheared));
}

TEST(LowerAssemblies, AssemblyFindingsStopBeforeGenerators) {
    // Row 0 is refused for its count, yet its id is remembered, which makes row 1 a repeat.
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, and the unknown count in row 3
    // is allowed. Generator assembly 9 does not exist, but that stage adds no finding here.
    auto findings = refused(
        "data_x\nloop_\n_pdbx_struct_assembly.id\n_pdbx_struct_assembly.oligomeric_count\n"
        "1 -1\n1 2\n2 4294967296\n3 ?\n"
        "_pdbx_struct_assembly_gen.assembly_id 9\n_pdbx_struct_assembly_gen.oper_expression 1\n"
        "_pdbx_struct_assembly_gen.asym_id_list A\n");
    ASSERT_EQ(findings.size(), 3u);
    const std::string c = "pdbx_struct_assembly";
    expect_finding(findings[0], 6012, {{"category", c}, {"item", "oligomeric_count"}, {"row", "0"}});
    expect_finding(findings[1], 6012, {{"category", c}, {"item", "id"}, {"row", "1"}, {"value", "1"}});
    expect_finding(findings[2], 6012, {{"category", c}, {"item", "oligomeric_count"}, {"row", "2"}});
}

TEST(LowerAssemblies, GeneratorFindings) {
    // No operators are given and still the last row passes: the lowering does not check that an
    // expression's operators exist.
    auto findings = refused("data_x\n" + kAssembly +
                            "loop_\n_pdbx_struct_assembly_gen.assembly_id\n_pdbx_struct_assembly_gen.oper_expression\n"
                            "_pdbx_struct_assembly_gen.asym_id_list\n"
                            "1 '1 - 3' A\n1 '(1-400)(1-300)' A\n1 1 ' , '\n9 1 A\n? ? ?\n1 1 A\n");
    // An expression past the instance limit (row 1) is no finding.
    ASSERT_EQ(findings.size(), 6u);
    const std::string c = "pdbx_struct_assembly_gen";
    expect_finding(findings[0], 6010, {{"expression", "1 - 3"}, {"row", "0"}});
    expect_finding(findings[1], 6012, {{"category", c}, {"item", "asym_id_list"}, {"row", "2"}});
    expect_finding(findings[2], 6013, {{"assembly", "9"}, {"row", "3"}});
    // Row 4 lacks all three values and gives three findings; a missing assembly_id is 6012, while
    // 6013 is for an id that names no assembly.
    expect_finding(findings[3], 6012, {{"category", c}, {"item", "assembly_id"}, {"row", "4"}});
    expect_finding(findings[4], 6012, {{"category", c}, {"item", "oper_expression"}, {"row", "4"}});
    expect_finding(findings[5], 6012, {{"category", c}, {"item", "asym_id_list"}, {"row", "4"}});
}

TEST(LowerAssemblies, ExpressionPastTheLimitKeepsTheAssemblyUnparsed) {
    auto set = lower_assemblies(
        parse_cif("data_x\n" + kOperHeader + oper("1") + kAssembly +
                  "loop_\n_pdbx_struct_assembly_gen.assembly_id\n_pdbx_struct_assembly_gen.oper_expression\n"
                  "_pdbx_struct_assembly_gen.asym_id_list\n1 1 A\n1 '(1-400)(1-300)' B,C\n"));
    ASSERT_TRUE(set) << set.error().diagnostics.front().to_string();
    const AssemblyDef& def = set->assemblies.at("1");
    // (1-400)(1-300) stands for 400 x 300 = 120000 instances. That one row moves the whole
    // assembly to unparsed, even expression 1, which is readable alone, so generators stays empty
    // instead of partly filled.
    EXPECT_TRUE(def.generators.empty());
    ASSERT_EQ(def.unparsed.size(), 2u);
    EXPECT_EQ(def.unparsed[0].expression, "1");
    EXPECT_EQ(def.unparsed[1].expression, "(1-400)(1-300)");
    EXPECT_EQ(def.unparsed[1].chains, (std::vector<std::string>{"B", "C"}));
}

}  // namespace
}  // namespace korvalin::xtal
