/*
 * Checks lower_ncs, which turns the struct_ncs categories of a CIF into a map of operators and
 * lists of ensembles, domains and pairings. Operators come first, and findings there end the
 * lowering; the domain categories are then read together, so that their findings add up. Pairings
 * must also name operators and domains that exist. The tests share the column headers, and the
 * values in a row must follow the header's order.
 */
#include "xtal/lower/ncs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::expect_finding;
using testing::parse_cif;

const std::string kNcsOperHeader =
    "loop_\n_struct_ncs_oper.id\n_struct_ncs_oper.code\n_struct_ncs_oper.details\n"
    "_struct_ncs_oper.matrix[1][1]\n_struct_ncs_oper.matrix[1][2]\n_struct_ncs_oper.matrix[1][3]\n"
    "_struct_ncs_oper.vector[1]\n"
    "_struct_ncs_oper.matrix[2][1]\n_struct_ncs_oper.matrix[2][2]\n_struct_ncs_oper.matrix[2][3]\n"
    "_struct_ncs_oper.vector[2]\n"
    "_struct_ncs_oper.matrix[3][1]\n_struct_ncs_oper.matrix[3][2]\n_struct_ncs_oper.matrix[3][3]\n"
    "_struct_ncs_oper.vector[3]\n";

std::string ncs_oper(std::string id, std::string code, std::string m11 = "1") {
    // Only matrix[1][1] varies and the vector is zero, so an m11 of -1 gives a mirror and 2 a
    // stretch along x.
    return id + " " + code + " ? " + m11 + " 0 0 0  0 1 0 0  0 0 1 0\n";
}

// Domain 1 appears in ensembles 1 and 2, so a domain is identified by id and ensemble together;
// domain 3 has no ensemble.
const std::string kDomains =
    "loop_\n_struct_ncs_dom.id\n_struct_ncs_dom.pdbx_ens_id\n_struct_ncs_dom.details\n"
    "1 1 'chain A'\n2 1 ?\n1 2 ?\n3 ? ?\n";

const std::string kLimitHeader =
    "loop_\n_struct_ncs_dom_lim.dom_id\n_struct_ncs_dom_lim.pdbx_ens_id\n_struct_ncs_dom_lim.pdbx_component_id\n"
    "_struct_ncs_dom_lim.beg_label_asym_id\n_struct_ncs_dom_lim.beg_label_comp_id\n"
    "_struct_ncs_dom_lim.beg_label_seq_id\n_struct_ncs_dom_lim.beg_auth_asym_id\n"
    "_struct_ncs_dom_lim.beg_auth_seq_id\n"
    "_struct_ncs_dom_lim.end_label_asym_id\n_struct_ncs_dom_lim.end_label_comp_id\n"
    "_struct_ncs_dom_lim.end_label_seq_id\n_struct_ncs_dom_lim.end_auth_asym_id\n"
    "_struct_ncs_dom_lim.end_auth_seq_id\n";

const std::string kPairingHeader =
    "loop_\n_struct_ncs_ens_gen.ens_id\n_struct_ncs_ens_gen.dom_id_1\n_struct_ncs_ens_gen.dom_id_2\n"
    "_struct_ncs_ens_gen.oper_id\n";

std::vector<core::Diagnostic> ncs_refused(std::string_view text) { return testing::findings_of(lower_ncs, text); }

TEST(LowerNcs, ReadsEverySection) {
    auto set =
        lower_ncs(parse_cif("data_x\n" + kNcsOperHeader + ncs_oper("1", "GIVEN") + ncs_oper("2", "Generate", "-1") +
                            "_struct_ncs_ens.id 1\n_struct_ncs_ens.point_group C2\n" + kDomains + kLimitHeader +
                            "1 ? 1 A MET 1 A 1 A GLY 12A A 40\n1 2 1 B ? ? ? ? B . . . .\n1 ? 2 C ? ? ? ? C ? ? ? ?\n"
                            "1 ? 3 ? ? ? D 5 ? ? ? D 9\n" +
                            kPairingHeader + "1 1 2 2\n? 1 3 1\n"));
    ASSERT_TRUE(set) << set.error().primary().to_string();
    ASSERT_EQ(set->operators.size(), 2u);
    // Codes are matched without regard to case: GIVEN and Generate are both read.
    EXPECT_FALSE(set->operators.at("1").generate);
    EXPECT_TRUE(set->operators.at("2").generate);
    EXPECT_EQ(set->operators.at("2").transform.matrix[0][0], -1.0);
    ASSERT_EQ(set->domains.ensembles.size(), 1u);
    EXPECT_EQ(set->domains.ensembles[0].point_group, "C2");
    const auto& domains = set->domains.domains;
    ASSERT_EQ(domains.size(), 4u);
    EXPECT_EQ(domains[0].details, "chain A");
    // An unknown ensemble is stored as empty text, not as a missing value, and the second pairing
    // below is treated alike.
    EXPECT_EQ(domains[3].ens_id, "");
    // A limit without pdbx_ens_id goes to the first domain of its id; one
    // with pdbx_ens_id 2 to the domain of that ensemble.
    ASSERT_EQ(domains[0].limits.size(), 3u);
    const NcsDomainLimit& first = domains[0].limits[0];
    EXPECT_EQ(first.component_id, "1");
    EXPECT_EQ(first.beg, (NcsResidue{"A", "MET", 1, "A", 1}));
    // The 12A in the file is not a whole number, so the label sequence number is left unset; the
    // rest of the row is kept and no finding is made.
    EXPECT_EQ(first.end, (NcsResidue{"A", "GLY", std::nullopt, "A", 40}));
    EXPECT_EQ(domains[0].limits[1].component_id, "2");
    // Residues given by author chain and number only, as refinement programs write them.
    EXPECT_EQ(domains[0].limits[2].beg, (NcsResidue{std::nullopt, std::nullopt, std::nullopt, "D", 5}));
    EXPECT_EQ(domains[0].limits[2].end, (NcsResidue{std::nullopt, std::nullopt, std::nullopt, "D", 9}));
    ASSERT_EQ(domains[2].limits.size(), 1u);
    EXPECT_EQ(domains[2].limits[0].beg, (NcsResidue{"B", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_EQ(set->domains.pairings.size(), 2u);
    EXPECT_EQ(set->domains.pairings[1], (NcsPairing{"", "1", "3", "1"}));
}

TEST(LowerNcs, OperatorsAloneAndNothing) {
    auto only = lower_ncs(parse_cif("data_x\n" + kNcsOperHeader + ncs_oper("1", "given", "2")));
    ASSERT_TRUE(only);
    EXPECT_EQ(only->operators.size(), 1u);  // a scaled matrix is kept here
    EXPECT_TRUE(only->domains.empty());
    EXPECT_TRUE(lower_ncs(cif::Document{})->empty());
}

TEST(LowerNcs, OperatorsByNumber) {
    NcsSet set;
    for (const char* id : {"10", "A", "2", "007", "8", "b", "1"}) set.operators[id].id = id;
    std::vector<std::string> ids;
    for (const NcsOperator* op : operators_by_number(set)) ids.push_back(op->id);
    // Numbers are ordered by value, so 007 falls between 2 and 8, and 10 comes last among them,
    // where text order would put 10 before 2. Ids that are not numbers follow.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "007", "8", "10", "A", "b"}));
    EXPECT_TRUE(operators_by_number(NcsSet{}).empty());
}

TEST(LowerNcs, OperatorFindings) {
    // Codes are neither trimmed nor matched by prefix, so "given." and " given" are refused. Row 2
    // fails in id, code and matrix and gives three findings in that order. The ensemble's missing
    // id is not reported, because operator findings stop the lowering before it.
    auto findings = ncs_refused("data_x\n" + kNcsOperHeader + ncs_oper("1", "given.") + ncs_oper("2", "' given'") +
                                ncs_oper("?", "?", "x") + ncs_oper("4", "Generate") + ncs_oper("4", "given") +
                                "_struct_ncs_ens.id ?\n");
    ASSERT_EQ(findings.size(), 6u);
    const std::string c = "struct_ncs_oper";
    expect_finding(findings[0], 6014, {{"category", c}, {"item", "code"}, {"row", "0"}, {"value", "given."}});
    expect_finding(findings[1], 6014, {{"category", c}, {"item", "code"}, {"row", "1"}, {"value", " given"}});
    expect_finding(findings[2], 6014, {{"category", c}, {"item", "id"}, {"row", "2"}});
    expect_finding(findings[3], 6014, {{"category", c}, {"item", "code"}, {"row", "2"}});
    expect_finding(findings[4], 6014, {{"category", c}, {"item", "matrix[1][1]"}, {"row", "2"}});
    // Rows 3 and 4 are valid apart from sharing id 4; the finding goes to the later one.
    expect_finding(findings[5], 6014, {{"category", c}, {"item", "id"}, {"row", "4"}, {"value", "4"}});
}

TEST(LowerNcs, DomainFindingsAreCollectedAcrossCategories) {
    // The pairings are written first in the file but reported last: findings follow the order
    // ensembles, limits, pairings. The limit rows fail, in turn, for an end with no residue, a
    // domain 3 that is not in ensemble 1, an unknown domain 9 and a start without its number.
    auto findings = ncs_refused("data_x\n" + kPairingHeader + "1 1 ? 1\n" + kLimitHeader +
                                "1 ? ? A ? ? ? ? ? ? ? ? ?\n3 1 ? A ? ? ? ? A ? ? ? ?\n9 ? ? A ? ? ? ? A ? ? ? ?\n"
                                // An author chain without its number names no residue.
                                "1 ? ? ? ? ? X ? ? ? ? X 3\n" +
                                kDomains + "_struct_ncs_ens.id ' '\n");
    ASSERT_EQ(findings.size(), 6u);
    expect_finding(findings[0], 6014, {{"category", "struct_ncs_ens"}, {"item", "id"}, {"row", "0"}});
    const std::string lim = "struct_ncs_dom_lim";
    // These four limit findings carry dom_id as their item, whether the domain or a residue is the
    // cause, so the row is what tells them apart.
    expect_finding(findings[1], 6014, {{"category", lim}, {"item", "dom_id"}, {"row", "0"}});
    expect_finding(findings[2], 6014, {{"category", lim}, {"item", "dom_id"}, {"row", "1"}});
    expect_finding(findings[3], 6014, {{"category", lim}, {"item", "dom_id"}, {"row", "2"}});
    expect_finding(findings[4], 6014, {{"category", lim}, {"item", "dom_id"}, {"row", "3"}});
    expect_finding(findings[5], 6014, {{"category", "struct_ncs_ens_gen"}, {"item", "oper_id"}, {"row", "0"}});
}

TEST(LowerNcs, PairingsMustNameOperatorsAndDomains) {
    // Row 1 names unknown domain 7 and row 2 unknown domain 8, yet one finding comes back: the
    // check ends at the first bad pairing. Its value is that pairing's operator id, 2, not the
    // domain's.
    auto unknown_domain = ncs_refused("data_x\n" + kNcsOperHeader + ncs_oper("1", "given") + ncs_oper("2", "given") +
                                      kDomains + kPairingHeader + "1 1 2 1\n1 1 7 2\n1 8 8 1\n");
    ASSERT_EQ(unknown_domain.size(), 1u);
    expect_finding(unknown_domain[0], 6014, {{"category", "struct_ncs_ens_gen"}, {"value", "2"}});

    // Domains 1 and 2 exist here; the pairing fails because operator 1 does not.
    auto no_operators = ncs_refused("data_x\n" + kDomains + kPairingHeader + "1 1 2 1\n");
    ASSERT_EQ(no_operators.size(), 1u);
    expect_finding(no_operators[0], 6014, {{"category", "struct_ncs_ens_gen"}, {"value", "1"}});
}

}  // namespace
}  // namespace korvalin::xtal
