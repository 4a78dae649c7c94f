/*
 * Checks how apply_component_chemistry joins neighbouring residues with polymer links under a
 * distance-and-rules policy. Small two-residue structures go through one helper, which reduces the
 * result to the linked atom pairs and the W3302 texts, so each case compares a whole outcome at
 * once. Atom numbers in the expected pairs follow the order in which the structure is built: left
 * CA 0, left C 1, right N atoms from 2, right CA last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chem/annotate/component_chemistry.hpp"
#include "chemistry_fixture.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::Molecule;

// All three bonds stay inside the residue, so a bond between residues can come only from the link
// policy.
ComponentRef peptide(std::string id = "PEP") {
    return testing::definition(std::move(id), ComponentKind::Peptide, {{"N", "N"}, {"CA"}, {"C"}, {"O", "O"}},
                               {{"N", "CA"}, {"CA", "C"}, {"C", "O", BondOrder::Double}});
}

// Performs no check on either argument, which lets the tests build unusable policies too. An
// explicit {} for rules means an empty list, not the default C-to-N rule.
PolymerLinkPolicy policy(float angstrom, std::vector<PolymerLinkRule> rules = {
                                             {"C", "N", ComponentKind::Peptide, ComponentKind::Peptide}}) {
    return PolymerLinkPolicy{angstrom, std::make_shared<const std::vector<PolymerLinkRule>>(std::move(rules))};
}

struct RightN {
    float x;
    std::string alt = {};
};

// Two peptide residues in one chain: the left C at the origin, the left CA
// behind it, and the right residue's N atoms on the x axis.
core::Structure linked_pair(const std::vector<RightN>& right, std::string left_alt = {}) {
    Molecule m;
    m.chain().residue("PEP").atom("CA", "C", core::Vec3f{-1.5f, 0, 0}).atom("C", "C", core::Vec3f{0, 0, 0}, left_alt);
    m.residue("PEP");
    for (const RightN& n : right) m.atom("N", "N", core::Vec3f{n.x, 0, 0}, n.alt);
    // Needs at least one entry in right, since front() on an empty vector is undefined.
    m.atom("CA", "C", core::Vec3f{right.front().x + 1.5f, 0, 0});
    return m.finish();
}

// Equality compares both lists in order, so expected links must be written in the order of the
// bond rows.
struct Linked {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    std::vector<std::string> breaks;
    friend bool operator==(const Linked&, const Linked&) = default;
};

Linked link(const core::Structure& s, std::optional<PolymerLinkPolicy> p) {
    const auto applied = apply_component_chemistry(s, *testing::provider_of({peptide()}), std::move(p));
    // EXPECT rather than ASSERT, because ASSERT needs a void function; on failure an empty result
    // goes back to the caller.
    EXPECT_TRUE(applied) << (applied ? "" : applied.error().to_string());
    Linked out;
    if (!applied) return out;
    for (const core::BondRecord& b : applied->structure->bonds.rows()) {
        // Bonds of any other order, such as those inside a residue, are left out of the
        // comparison.
        if (b.order != core::BondOrder::PolymerLink) continue;
        EXPECT_EQ(b.provenance, core::BondProvenance::Ccd);
        EXPECT_FALSE(b.kind.has_value());
        out.links.emplace_back(b.atom_a.value(), b.atom_b.value());
    }
    for (const core::Diagnostic& d : applied->diagnostics) {
        if (d.code == core::Code::warning(3302)) out.breaks.push_back(testing::describe(d));
    }
    return out;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Texts = std::vector<std::string>;

TEST(PolymerLinks, DistanceWindowAndLimit) {
    struct Case {
        float angstrom;
        float distance;
        Pairs links;
        Texts breaks;
    };
    const std::string prefix = "W3302 left residue=0 right residue=1 reason=";
    for (const Case& c : {
             // The limit is inclusive (1.5 at 1.5 links), but it is not the only bound: C-N at 1.7
             // is too far even under a limit of 2.0, and 1.1 is too short.
             Case{2.0f, 1.33f, {{1, 2}}, {}},
             Case{2.0f, 1.7f, {}, {prefix + "too far"}},
             Case{2.0f, 1.1f, {}, {prefix + "too short"}},
             Case{1.5f, 1.55f, {}, {prefix + "too far"}},
             Case{1.5f, 1.5f, {{1, 2}}, {}},
         }) {
        const Linked got = link(linked_pair({{c.distance}}), policy(c.angstrom));
        EXPECT_EQ(got.links, c.links) << c.angstrom << " " << c.distance;
        EXPECT_EQ(got.breaks, c.breaks) << c.angstrom << " " << c.distance;
    }
    // Elements outside the table: C-C from 0.8 Å up to the limit.
    const auto ca_ca = policy(2.0f, {{"CA", "CA", ComponentKind::Peptide, ComponentKind::Peptide}});
    // The right CA lands at -2.0 + 1.5 = -0.5, which is 1.0 Å from the left CA; these are atoms 0
    // and 3.
    EXPECT_EQ(link(linked_pair({{-2.0f}}), ca_ca).links, (Pairs{{0, 3}}));  // CA at -1.5 and 0.5: 2.0 Å
}

TEST(PolymerLinks, CompetingAndAlternateAttachments) {
    const std::string ambiguous = "W3302 left residue=0 right residue=1 reason=ambiguous attachment candidates";
    // A gap of 0.03 Å between two candidates is too small to choose and gives a warning instead of
    // a link; at 0.07 Å, in the next case, the nearer N wins.
    EXPECT_EQ(link(linked_pair({{1.33f}, {1.36f}}), policy(2.0f)), (Linked{{}, {ambiguous}}));
    EXPECT_EQ(link(linked_pair({{1.33f}, {1.40f}}), policy(2.0f)), (Linked{{{1, 2}}, {}}));
    // Different alternate labels do not compete, although only 0.02 Å apart: the unlabelled left C
    // links to both.
    EXPECT_EQ(link(linked_pair({{1.33f, "A"}, {1.35f, "B"}}), policy(2.0f)), (Linked{{{1, 2}, {1, 3}}, {}}));
    // Only a left A and a right B: never paired, nothing evaluated or reported.
    EXPECT_EQ(link(linked_pair({{1.33f, "B"}}, "A"), policy(2.0f)), (Linked{{}, {}}));
    // Two rules naming the same atoms give one candidate.
    const PolymerLinkRule rule{"C", "N", ComponentKind::Peptide, ComponentKind::Peptide};
    EXPECT_EQ(link(linked_pair({{1.33f}}), policy(2.0f, {rule, rule})), (Linked{{{1, 2}}, {}}));
    // A pair of kinds no rule names, and no policy at all: nothing.
    EXPECT_EQ(
        link(linked_pair({{1.7f}}), policy(2.0f, {{"C", "N", ComponentKind::Peptide, ComponentKind::NucleicAcid}})),
        (Linked{{}, {}}));
    // With the C-N policy, 1.7 would report a break and 1.33 would link, so two empty results show
    // that neither happens without a policy.
    EXPECT_EQ(link(linked_pair({{1.7f}}), std::nullopt), (Linked{{}, {}}));
    EXPECT_EQ(link(linked_pair({{1.33f}}), std::nullopt), (Linked{{}, {}}));
}

TEST(PolymerLinks, UnusablePoliciesFailBeforeAnyWork) {
    const testing::CountingProvider provider(testing::provider_of({peptide()}));
    const core::Structure s = linked_pair({{1.33f}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // An empty rule list and a null rule pointer are separate cases, and both are refused with the
    // same error as a bad distance.
    std::vector<PolymerLinkPolicy> bad{policy(0.0f), policy(-1.0f),    policy(inf),
                                       policy(nan),  policy(2.0f, {}), PolymerLinkPolicy{2.0f, nullptr}};
    for (const PolymerLinkPolicy& p : bad) {
        const auto applied = apply_component_chemistry(s, provider, p);
        ASSERT_FALSE(applied) << p.angstrom;
        EXPECT_EQ(testing::describe(applied.error()),
                  "E4003 required=finite positive polymer-link distance and attachment rules");
        EXPECT_FALSE(applied.error().explicit_message);
    }
    // Must precede the next call, whose policy is valid and may query the provider.
    EXPECT_TRUE(provider.asked().empty());
    // The smallest positive float is still finite and positive, so it marks the lower edge of what
    // is accepted.
    EXPECT_TRUE(apply_component_chemistry(s, provider, policy(std::numeric_limits<float>::denorm_min())));
}

}  // namespace
}  // namespace korvalin::chem
