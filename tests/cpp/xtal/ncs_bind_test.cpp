/*
 * Checks how NCS operators and domains act on small structures built in memory: copying chains,
 * pairing chains, and tracing backbones. An NcsSet reaches the code under test as an extension of
 * the structure, so a test fills the set first and then attaches it with with_extension. Changing
 * the local set later has no effect until it is attached again. Refusals are checked by code and
 * fields: ncs_expanded returns a list of findings, ncs_chain_pairs a single one.
 */
#include <gtest/gtest.h>

#include "core/structure/handles.hpp"
#include "xtal/ncs/ncs_bind.hpp"
#include "assembly_fixture.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::Chains;
using testing::expect_finding;

NcsOperator shift_operator(std::string id, double dx, bool generate) {
    NcsOperator op;
    op.id = std::move(id);
    // Only the diagonal is written, so a pure shift relies on the other matrix entries starting at
    // zero.
    for (int i = 0; i < 3; ++i) op.transform.matrix[i][i] = 1.0;
    op.transform.vector = {dx, 0, 0};
    op.generate = generate;
    return op;
}

// Chains of alanines with CA atoms, each chain `spacing` further along x.
core::Structure ala_chains(std::vector<std::string> labels, int residues, float spacing) {
    // With spacing 10, chains A, B and C lie at x = 0, 10 and 20 with equal y and z, so a shift of
    // 10 lays each chain exactly on the next.
    Chains s;
    float x = 0;
    for (const std::string& label : labels) {
        s.chain(label);
        for (int r = 0; r < residues; ++r) s.residue("ALA", r + 1).atom("CA", "C", {{x, float(r) * 3.8f, 0}});
        x += spacing;
    }
    return s.finish();
}

std::vector<std::string> labels(const core::Structure& s) {
    std::vector<std::string> out;
    // A chain without a label shows up as "?", so it still counts in the comparison instead of
    // vanishing.
    for (const core::ChainRef chain : core::chain_refs(s.data())) out.emplace_back(chain.label().value_or("?"));
    return out;
}

TEST(NcsBind, WithoutNcsNothingChanges) {
    const core::Structure s = ala_chains({"A"}, 2, 0);
    EXPECT_EQ(ncs_set(s), nullptr);
    auto pairs = ncs_chain_pairs(s, NcsPairOptions{1.0, 100, false});
    ASSERT_TRUE(pairs);
    EXPECT_TRUE(pairs->empty());
    auto expanded = ncs_expanded(s);
    ASSERT_TRUE(expanded);
    EXPECT_TRUE(expanded->shares_payload_with(s));

    NcsSet given;
    // An operator with generate false describes copies already present, so expansion must hand
    // back the same payload.
    given.operators.emplace("1", shift_operator("1", 5, false));
    const core::Structure with_given = s.with_extension(given);
    auto same = ncs_expanded(with_given);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->shares_payload_with(with_given));
}

TEST(NcsBind, GenerateOperatorsCopyEveryChainInOrder) {
    NcsSet set;
    set.operators.emplace("1", shift_operator("1", 30, true));
    set.operators.emplace("2", shift_operator("2", 60, true));
    set.operators.emplace("3", shift_operator("3", 90, false));
    const core::Structure s = ala_chains({"A", "B"}, 2, 10).with_extension(set);
    auto expanded = ncs_expanded(s);
    ASSERT_TRUE(expanded) << expanded.error().front().to_string();
    // Copies are grouped by operator, with chains in source order. The suffix counts copies from 2
    // and is not the operator id: operator 1 makes "-2" and operator 2 makes "-3". Operator 3 adds
    // nothing.
    EXPECT_EQ(labels(*expanded), (std::vector<std::string>{"A", "B", "A-2", "B-2", "A-3", "B-3"}));
    const auto positions = (*expanded)->coordinates.current_block()->positions();
    // Atoms 0-3 are the originals, 4-7 come from operator 1 and 8-11 from operator 2. Atom 4 is
    // the first of A-2 (0 + 30) and atom 10 the first of B-3 (10 + 60).
    EXPECT_EQ(positions[4][0], 30.0f);
    EXPECT_EQ(positions[10][0], 70.0f);

    NcsSet bad = set;
    // A diagonal entry of 2 stretches x, so the matrix is no longer a rotation.
    bad.operators.at("2").transform.matrix[0][0] = 2.0;
    auto refused = ncs_expanded(s.with_extension(bad));
    ASSERT_FALSE(refused);
    expect_finding(refused.error().front(), 6012, {{"operator", "2"}});
}

TEST(NcsBind, UndeclaredPairsAreBoundedByThePairLimit) {
    NcsSet set;
    set.operators.emplace("1", shift_operator("1", 10, false));
    set.operators.emplace("2", shift_operator("2", 20, false));
    set.operators.emplace("3", shift_operator("3", 10, true));
    const core::Structure s = ala_chains({"A", "B", "C"}, 4, 10).with_extension(set);
    // The cost is 3 sources x 3 targets x 2 operators = 18, so a limit of 17 refuses and 18
    // passes.
    auto refused = ncs_chain_pairs(s, NcsPairOptions{0.5, 17, false});
    ASSERT_FALSE(refused);
    expect_finding(refused.error(), 6015, {{"limit", "17"}});
    // The huge distance cutoff lets every fit through: 6 ordered pairs of distinct chains x 2
    // operators = 12. Self pairs count towards the cost but are not returned.
    auto pairs = ncs_chain_pairs(s, NcsPairOptions{1e9, 18, false});
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->size(), 12u);
    auto close = ncs_chain_pairs(s, NcsPairOptions{0.5, 18, false});
    ASSERT_TRUE(close);
    // Operator 1 maps A onto B and B onto C; operator 2 maps A onto C.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> found;
    for (const NcsChainPair& p : *close) {
        EXPECT_FALSE(p.declared);
        EXPECT_EQ(p.atoms, 4u);
        EXPECT_NEAR(*p.rmsd, 0.0, 1e-6);
        found.emplace_back(p.source.value(), p.target.value(), p.operator_id);
    }
    EXPECT_EQ(found, (std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>{
                         {0, 1, "1"}, {1, 2, "1"}, {0, 2, "2"}}));
    // Generate operators join only on request (cost 27).
    auto generate = ncs_chain_pairs(s, NcsPairOptions{0.5, 27, true});
    ASSERT_TRUE(generate);
    // Operator 3 repeats the shift of 10, so it adds A to B and B to C to the three pairs above.
    // Equal pairs under different operators are kept apart.
    EXPECT_EQ(generate->size(), 5u);
}

TEST(NcsBind, DeclaredDomainsPairWhateverTheirFit) {
    NcsSet set;
    set.operators.emplace("1", shift_operator("1", 10, false));
    NcsDomains domains;
    NcsDomain first{"d1", "", std::nullopt, {}};
    first.limits.push_back(NcsDomainLimit{{"A", std::nullopt, 1, std::nullopt, std::nullopt},
                                          {"A", std::nullopt, 2, std::nullopt, std::nullopt},
                                          std::nullopt});
    NcsDomain second{"d2", "", std::nullopt, {}};
    second.limits.push_back(NcsDomainLimit{{"B", std::nullopt, 1, std::nullopt, std::nullopt},
                                           {"B", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                           std::nullopt});
    domains.domains = {first, second};
    domains.pairings.push_back(NcsPairing{"", "d1", "d2", "1"});
    // No domain is called "zz". The single pair expected below shows that such a pairing is passed
    // over without an error.
    domains.pairings.push_back(NcsPairing{"", "d1", "zz", "1"});
    set.domains = domains;
    const core::Structure s = ala_chains({"A", "B"}, 3, 10).with_extension(set);
    // A zero cutoff and a zero pair limit would shut out undeclared pairs; declared ones are bound
    // by neither.
    auto pairs = ncs_chain_pairs(s, NcsPairOptions{0.0, 0, false});
    ASSERT_TRUE(pairs) << pairs.error().to_string();
    ASSERT_EQ(pairs->size(), 1u);
    // With no atoms matched there is no rmsd to report, yet the declared pair is still returned.
    EXPECT_FALSE((*pairs)[0].rmsd);
    EXPECT_EQ((*pairs)[0].atoms, 0u);
    EXPECT_TRUE((*pairs)[0].declared);
    EXPECT_EQ((*pairs)[0].operator_id, "1");

    // A domain limit naming an absent chain is an error, unlike a pairing that names an absent
    // domain.
    set.domains.domains[1].limits[0].beg = NcsResidue{std::string(1, 'Q'), std::nullopt, 1, std::nullopt, std::nullopt};
    auto missing = ncs_chain_pairs(s.with_extension(set), NcsPairOptions{0.0, 0, false});
    ASSERT_FALSE(missing);
    expect_finding(missing.error(), 6014, {{"domain", "d2"}, {"label_asym_id", "Q"}});
}

TEST(NcsBind, DomainsByAuthorChains) {
    Chains chains;
    // Labels and author names differ, so a lookup by the wrong one would fail to find the chain.
    for (const auto& [label, auth, x] : {std::tuple{"A", "X", 0.0f}, std::tuple{"B", "Y", 10.0f}}) {
        chains.chain(label, auth);
        for (int r = 0; r < 3; ++r) chains.residue("ALA", r + 1).atom("CA", "C", {{x, float(r) * 3.8f, 0}});
    }
    const auto by_author = [](std::string chain) {
        // Label fields stay empty, which leaves the author chain and number to select residues.
        // Both ends are included: 1 to 3 gives the 3 atoms expected below.
        return NcsDomainLimit{{std::nullopt, std::nullopt, std::nullopt, chain, 1},
                              {std::nullopt, std::nullopt, std::nullopt, chain, 3},
                              "1"};
    };
    NcsSet set;
    set.operators.emplace("1", shift_operator("1", 10, false));
    set.domains.domains = {NcsDomain{"d1", "", std::nullopt, {by_author("X")}},
                           NcsDomain{"d2", "", std::nullopt, {by_author("Y")}}};
    set.domains.pairings.push_back(NcsPairing{"", "d1", "d2", "1"});
    const core::Structure s = chains.finish();
    auto pairs = ncs_chain_pairs(s.with_extension(set), NcsPairOptions{0.0, 0, false});
    ASSERT_TRUE(pairs) << pairs.error().to_string();
    ASSERT_EQ(pairs->size(), 1u);
    EXPECT_EQ((*pairs)[0].source, core::ChainIndex(0));
    EXPECT_EQ((*pairs)[0].target, core::ChainIndex(1));
    EXPECT_EQ((*pairs)[0].atoms, 3u);
    // Exact equality holds because 0 + 10 has no rounding and y and z are unchanged.
    EXPECT_EQ((*pairs)[0].rmsd, 0.0);

    set.domains.domains[1].limits[0] = by_author("Q");
    auto missing = ncs_chain_pairs(s.with_extension(set), NcsPairOptions{0.0, 0, false});
    ASSERT_FALSE(missing);
    // The finding names the kind of chain id the limit used, here the author one.
    expect_finding(missing.error(), 6014, {{"domain", "d2"}, {"auth_asym_id", "Q"}});
}

TEST(NcsBind, BackbonesTraceCaThenC4Prime) {
    Chains s;
    s.chain("A").residue("DA", 1).atom("C4'", "C", {{1, 0, 0}});
    // The CA has no position, and the placed C4' does not stand in for it, so this residue is left
    // out of the trace.
    s.residue("ALA", 2).atom("CA", "C", std::nullopt).atom("C4'", "C", {{2, 0, 0}});
    s.residue("ALA", 3).atom("N", "N", {{3, 0, 0}});
    // A chain with neither trace atom yields no backbone at all, not an empty one.
    s.chain("B").residue("HOH").atom("O", "O", {{0, 0, 0}});
    const std::vector<Backbone> backbones = trace_backbones(s.finish());
    ASSERT_EQ(backbones.size(), 1u);
    EXPECT_EQ(backbones[0].residue_names, (std::vector<std::string>{"DA"}));
    EXPECT_EQ(backbones[0].label, "A");
}

}  // namespace
}  // namespace korvalin::xtal
