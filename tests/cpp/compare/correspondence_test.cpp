/*
 * Checks how chains and residues of two structures are matched. Structures are built in memory,
 * chain_sequences turns their chains into one-letter strings, and those strings drive identity,
 * chain assignment and residue mapping; a separate route pairs residues by their numbers without
 * aligning. Chemistry comes from a test provider, so a residue it does not know is an error rather
 * than a guess. Refused requests share one diagnostic code and message and differ in their context
 * items, which expect_e4003 compares in full.
 */
#include "compare/matching/correspondence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "complex_fixture.hpp"

namespace korvalin::compare {
namespace {

using testing::Complex;
using Items = std::vector<core::ContextItem>;

// A structure of chains, each given as (label, one-letter sequence over the
// fixture's amino acids), residues numbered from 1, no atoms.
core::Structure chains(std::vector<std::pair<std::string, std::string>> list) {
    // The label serves as both the label and the auth identifier, so either namespace finds the
    // chain. A character outside the six known codes, such as '.', becomes a water.
    Complex c;
    for (const auto& [label, sequence] : list) {
        c.chain(label, label);
        std::int32_t number = 1;
        for (const char code : sequence) {
            const char* name = code == 'A'   ? "ALA"
                               : code == 'D' ? "ASP"
                               : code == 'G' ? "GLY"
                               : code == 'F' ? "PHE"
                               : code == 'Y' ? "TYR"
                               : code == 'V' ? "VAL"
                                             : "HOH";
            c.residue(name, number++);
        }
    }
    return c.finish();
}

// Code and message are the same for these failures; the context items tell one cause from another,
// so their order and text matter.
void expect_e4003(const core::Diagnostic& d, const Items& items) {
    EXPECT_EQ(d.code, core::Code::error(4003));
    EXPECT_EQ(d.message(), "selection requires data this structure does not carry");
    EXPECT_EQ(d.context, items);
}

TEST(ChainSequences, CodesChainsAndReportsMissingChemistry) {
    // XPP is a known peptide component without a one-letter code, which sets it apart from UNK,
    // which the provider lacks altogether.
    const auto p =
        testing::provider({{"XPP", testing::component("XPP", chem::ComponentKind::Peptide, std::nullopt, {"CA"}, {})}});
    // Waters carry no code and a chain of waters has no sequence.
    const auto ok = chain_sequences(chains({{"A", "AD.G"}, {"W", ".."}}), *p, core::contract::Namespace::Label);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::vector<ChainSequence>{{"A", "ADG"}}));

    // The component lookup itself fails here, so the context asks for the component and not for
    // its code.
    Complex unknown;
    unknown.chain("A").residue("ALA", 1).residue("UNK", 2);
    expect_e4003(chain_sequences(unknown.finish(), *p, core::contract::Namespace::Label).error(),
                 {{"required", "CCD component for sequence mapping"}, {"component", "UNK"}});
    // The component is found, but a polymer residue without a code cannot be skipped as a water
    // is: it would silently shorten the sequence.
    Complex uncoded;
    uncoded.chain("A").residue("XPP", 1);
    expect_e4003(chain_sequences(uncoded.finish(), *p, core::contract::Namespace::Label).error(),
                 {{"required", "CCD one-letter polymer code"}, {"component", "XPP"}});

    // The explicit namespace fails only once a chain has a coded residue.
    EXPECT_TRUE(chain_sequences(chains({{"W", ".."}}), *p, core::contract::Namespace::Explicit).has_value());
    expect_e4003(chain_sequences(chains({{"W", ".."}, {"A", "A"}}), *p, core::contract::Namespace::Explicit).error(),
                 {{"namespace", "explicit chain namespace required"}});
}

TEST(ChainSequences, IdentityOverAlignedPairs) {
    // Three of the four aligned pairs agree, giving 3 / 4. An empty sequence has no aligned pair
    // and yields 0 instead of dividing by zero.
    const seq::Scoring scoring{1, -1, -2, -1};
    EXPECT_EQ(identity("ACGT", "ACGA", scoring).value(), 0.75);
    EXPECT_EQ(identity("", "ACGA", scoring).value(), 0.0);
}

TEST(ChainSequences, ResiduesPairAlongAlignedChainsAndSequencesPlace) {
    const auto p = testing::provider();
    const auto reference = chains({{"A", "ADGF"}, {"B", "VVV"}});
    const auto target = chains({{"X", "AGF"}});
    // The mapping's identity of 0.0 does not filter anything out, and a target chain that does not
    // exist contributes no pairs instead of failing the call.
    const std::vector<ChainMapping> mappings{{"A", "X", 0.0}, {"B", "none", 0.0}};
    const auto pairs = map_residues(reference, target, mappings, *p, core::contract::Namespace::Label, seq::Scoring{});
    ASSERT_TRUE(pairs.has_value());
    using R = core::ResidueIndex;
    // The alignment leaves D, reference residue 1, against a gap, so later pairs shift: reference
    // 2 meets target 1. Indices count through the whole structure, not within a chain.
    EXPECT_EQ(*pairs, (ResiduePairs{{R(0), R(0)}, {R(2), R(1)}, {R(3), R(2)}}));

    const auto placed = map_sequence_to_structure("VV", reference, *p, core::contract::Namespace::Auth, seq::Scoring{});
    ASSERT_TRUE(placed.has_value());
    ASSERT_EQ(placed->size(), 2u);
    // VV fits at more than one place in VVV, so the test fixes the chain and not the exact
    // residues. Chain A holds indices 0 to 3.
    EXPECT_GE((*placed)[0].second.value(), 4u);  // residues of the second chain
    expect_e4003(
        map_sequence_to_structure("VV", reference, *p, core::contract::Namespace::Explicit, seq::Scoring{}).error(),
        {{"namespace", "explicit residue namespace required"}});
}

TEST(ChainSequences, ResiduesPairByIdentifier) {
    const auto p = testing::provider();
    // Reference: 10 and 10A in chain A (label numbers 1 and 2), then 11.
    Complex ref;
    // Arguments after the name are the label number, the insertion code and the author number.
    ref.chain("A", "A").residue("ALA", 1, "", 10).residue("GLY", 2, "A", 10).residue("VAL", 3, "", 11);
    Complex mod;
    mod.chain("A", "A").residue("ALA", 1, "", 10).residue("GLY", 2, "", 10).residue("ASP", 3, "", 11);
    const auto reference = ref.finish();
    const auto model = mod.finish();
    using R = core::ResidueIndex;
    // Under auth 10A finds nothing (10 is ALA's key); 11 has another name.
    EXPECT_EQ(pair_residues_by_identifier(reference, model, *p, core::contract::Namespace::Auth).value(),
              (std::vector<ResidueCorrespondence>{{R(0), R(0)}, {std::nullopt, R(1)}, {std::nullopt, R(2)}}));
    // Under label the insertion code is ignored: 2 pairs with 2.
    EXPECT_EQ(pair_residues_by_identifier(reference, model, *p, core::contract::Namespace::Label).value(),
              (std::vector<ResidueCorrespondence>{{R(0), R(0)}, {R(1), R(1)}, {std::nullopt, R(2)}}));
    expect_e4003(pair_residues_by_identifier(reference, model, *p, core::contract::Namespace::Explicit).error(),
                 {{"namespace", "explicit chain namespace required"}});
}

TEST(ChainSequences, ResiduesPairByTheIdentifiersBothStructuresCarry) {
    const auto p = testing::provider();
    // This marks a number the structure lacks; it must be treated as absent, or two missing
    // numbers would look like a match.
    constexpr std::int32_t kNone = core::NO_SEQUENCE_NUMBER;
    using core::contract::Namespace;
    using R = core::ResidueIndex;
    // Both namespaces: label numbers 1, 2; author numbers 10, 11.
    Complex full;
    full.chain("A", "A").residue("ALA", 1, "", 10).residue("GLY", 2, "", 11);
    // Written without author identifiers, and without label numbers.
    Complex no_auth;
    no_auth.chain("A").residue("ALA", 1, "", kNone).residue("GLY", 2, "", kNone);
    Complex no_label;
    no_label.chain("A", "A").residue("ALA", kNone, "", 10).residue("GLY", kNone, "", 11);
    const auto both = full.finish();
    const auto label_only = no_auth.finish();
    const auto auth_only = no_label.finish();
    // In all six cases below the same two residues pair, whichever numbering ends up being used.
    const std::vector<ResidueCorrespondence> paired{{R(0), R(0)}, {R(1), R(1)}};
    struct Case {
        const core::Structure* reference;
        const core::Structure* model;
        Namespace ns;
    };
    // The requested namespace is a preference: if one of the structures lacks it, the numbering
    // both carry is used. For example both against label_only under Auth compares label numbers 1
    // and 2, since the model has no author numbers.
    for (const Case& c :
         {Case{&label_only, &label_only, Namespace::Auth}, Case{&auth_only, &auth_only, Namespace::Label},
          Case{&both, &label_only, Namespace::Auth}, Case{&label_only, &both, Namespace::Auth},
          Case{&both, &auth_only, Namespace::Label}, Case{&both, &both, Namespace::Auth}}) {
        EXPECT_EQ(pair_residues_by_identifier(*c.reference, *c.model, *p, c.ns).value(), paired);
    }
    // Label numbers 1, 2 are never read against author numbers 10, 11.
    EXPECT_EQ(pair_residues_by_identifier(label_only, auth_only, *p, Namespace::Label).value(),
              (std::vector<ResidueCorrespondence>{{std::nullopt, R(0)}, {std::nullopt, R(1)}}));
}

TEST(ChainAssignment, HomodimerPrimaryAndAlternatives) {
    const auto p = testing::provider();
    // All four chain pairs have identity 1, so the tie has to be broken in a fixed way. The
    // primary assignment uses a target chain once; qualifying pairs it leaves out become
    // alternatives.
    const auto got = assign_chains(chains({{"A", "ADGF"}, {"B", "ADGF"}}), chains({{"X", "ADGF"}, {"Y", "ADGF"}}), *p,
                                   core::contract::Namespace::Label, 0.5, seq::Scoring{});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->primary, (std::vector<ChainMapping>{{"A", "X", 1.0}, {"B", "Y", 1.0}}));
    EXPECT_EQ(got->alternatives, (std::vector<ChainMapping>{{"A", "Y", 1.0}, {"B", "X", 1.0}}));
}

TEST(ChainAssignment, OrdersByReferenceThenIdentityThenTarget) {
    const auto p = testing::provider();
    // B is 0.9 to X, A is 0.8 to Y; the cross pairs do not qualify.
    const auto sorted = assign_chains(chains({{"B", "DDDDDDDDDA"}, {"A", "FFFFFFFFAA"}}),
                                      chains({{"X", "DDDDDDDDDD"}, {"Y", "FFFFFFFFFF"}}), *p,
                                      core::contract::Namespace::Label, 0.75, seq::Scoring{});
    ASSERT_TRUE(sorted.has_value());
    EXPECT_EQ(sorted->primary, (std::vector<ChainMapping>{{"A", "Y", 0.8}, {"B", "X", 0.9}}));
    EXPECT_TRUE(sorted->alternatives.empty());

    // A's primary is W (1.0); the others qualify, 0.5 exactly at the minimum.
    const auto alternatives =
        assign_chains(chains({{"A", "DDDDDDDDDD"}}),
                      chains({{"Y", "AAAAADDDDD"}, {"X", "DDDDDAAAAA"}, {"Z", "DDDDDDDDDA"}, {"W", "DDDDDDDDDD"}}), *p,
                      core::contract::Namespace::Label, 0.5, seq::Scoring{});
    ASSERT_TRUE(alternatives.has_value());
    EXPECT_EQ(alternatives->primary, (std::vector<ChainMapping>{{"A", "W", 1.0}}));
    // Z leads by identity. X and Y tie at 0.5 and come out by target identifier, although Y was
    // given before X.
    EXPECT_EQ(alternatives->alternatives,
              (std::vector<ChainMapping>{{"A", "Z", 0.9}, {"A", "X", 0.5}, {"A", "Y", 0.5}}));
}

TEST(ChainAssignment, RejectsMinimumOutsideTheUnitRange) {
    const auto p = testing::provider();
    const auto s = chains({{"A", "AD"}});
    // The accepted range is 0 to 1. NaN needs its own case because it compares false against both
    // bounds. The context prints the value in short form, so 2.0 appears as "2".
    const std::vector<std::pair<double, std::string>> cases{
        {1.5, "1.5"}, {std::nan(""), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"}, {2.0, "2"}};
    for (const auto& [value, text] : cases) {
        expect_e4003(assign_chains(s, s, *p, core::contract::Namespace::Label, value, seq::Scoring{}).error(),
                     {{"min_identity", text}});
    }
    // An empty reference gives an empty assignment.
    EXPECT_EQ(assign_chains(chains({}), s, *p, core::contract::Namespace::Label, 1.0, seq::Scoring{}).value(),
              ChainAssignment{});
}

}  // namespace
}  // namespace korvalin::compare
