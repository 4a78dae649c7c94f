// Site candidates: which residues fill a component and which atoms fill
// each referenced site.

#include "chem/provider/memory_provider.hpp"
#include "fx/mapping/candidates.hpp"
#include "fx/motif_fixture.hpp"

namespace korvalin::fx {
namespace {

using testing::Molecule;
using Policy = core::contract::EquivalencePolicy;

// 0 HIS, 1 ASP, 2 ZN, 3 HOH, 4 XYZ, 5 HEM, 6 HIS with two NE2, 7 HIS without NE2.
core::Structure structure() {
    // Atoms are numbered in the order they are added, and the expected vectors further down rely
    // on that: residue 0 holds atoms 0 and 1, ASP holds 2 to 5 (OD1 is 4, OD2 is 5), residue 6
    // holds 10 to 12. Inserting an atom or residue before the end shifts the numbers that follow.
    Molecule m;
    m.residue("HIS").atom("ND1", "N", core::Vec3f{0, 0, 0}).atom("NE2", "N", core::Vec3f{2, 0, 0});
    m.residue("ASP")
        .atom("CB", "C", core::Vec3f{0, 5, 0})
        .atom("CG", "C", core::Vec3f{1, 5, 0})
        .atom("OD1", "O", core::Vec3f{2, 5, 0})
        .atom("OD2", "O", core::Vec3f{2, 6, 0});
    m.residue("ZN").atom("ZN", "ZN", core::Vec3f{5, 5, 5});
    m.residue("HOH").atom("O", "O", core::Vec3f{9, 9, 9});
    m.residue("XYZ").atom("X1", "C", core::Vec3f{8, 0, 0});
    m.residue("HEM").atom("FE", "FE", core::Vec3f{0, 8, 0});
    m.residue("HIS")
        .atom("ND1", "N", core::Vec3f{0, 0, 10})
        .atom("NE2", "N", core::Vec3f{2, 0, 10}, "A")
        .atom("NE2", "N", core::Vec3f{2, 0.2f, 10}, "B");
    m.residue("HIS").atom("ND1", "N", core::Vec3f{0, 0, 20});
    return m.finish();
}

// Each bond is a pair of atom names from the same list. The lists are filled through mutable
// shared pointers and then moved into the component, which is handed out as const.
chem::ComponentRef definition(std::string id, chem::ComponentKind kind, const std::vector<std::string>& atoms,
                              const std::vector<std::pair<std::string, std::string>>& bonds = {}) {
    chem::Component c;
    c.id = std::move(id);
    c.kind = kind;
    auto list = std::make_shared<std::vector<chem::ComponentAtom>>();
    for (const std::string& name : atoms) {
        chem::ComponentAtom a;
        a.atom_id = name;
        a.element = *core::Element::from_symbol(name.substr(0, 1));
        list->push_back(a);
    }
    auto links = std::make_shared<std::vector<chem::ComponentBond>>();
    for (const auto& [a, b] : bonds) links->push_back(chem::ComponentBond{a, b});
    c.atoms = std::move(list);
    c.bonds = std::move(links);
    return std::make_shared<const chem::Component>(std::move(c));
}

const chem::MemoryProvider& dictionary() {
    using K = chem::ComponentKind;
    // Built on the first call and kept until the program ends, so a pointer to it can be handed to
    // a plan. XYZ has no entry on purpose, which makes it the unknown component of the selection
    // cases. ASP is the one entry with bonds; they let the dictionary pair OD1 with OD2, as both
    // hang on CG.
    static const chem::MemoryProvider provider("test",
                                               chem::ComponentMap{
                                                   {"ASP", definition("ASP", K::Peptide, {"CB", "CG", "OD1", "OD2"},
                                                                      {{"CB", "CG"}, {"CG", "OD1"}, {"CG", "OD2"}})},
                                                   {"HIS", definition("HIS", K::Peptide, {"ND1", "NE2"})},
                                                   {"ZN", definition("ZN", K::Ion, {"ZN"})},
                                                   {"HOH", definition("HOH", K::Water, {"O"})},
                                                   {"HEM", definition("HEM", K::NonPolymer, {"FE"})},
                                               });
    return provider;
}

// The residues of the component `x` in a motif that holds it beside a HIS
// component h with one distance constraint on h.
std::vector<std::uint32_t> residues_of(std::string_view component_x, std::string_view x_constraint,
                                       const chem::ComponentProvider* provider) {
    // The component text lands directly under the [components.x] header, so it must be plain key
    // lines. The constraint text follows a finished table, so it must open its own [[constraints]]
    // table or be empty. When it is empty, no constraint refers to x and the component's own keys
    // alone choose the residues.
    const std::string body = "[components.h]\nrole = \"residue\"\ncomponent_ids = [\"HIS\"]\n[components.x]\n" +
                             std::string(component_x) +
                             "\n[[constraints]]\nkind = \"distance\"\nname = \"h\"\nfirst = \"h.ND1\"\nsecond = "
                             "\"h.ND1\"\ntarget = 0\ntolerance = 1\n" +
                             std::string(x_constraint);
    const auto definition = testing::motif(body);
    const auto plan = testing::plan_of(structure(), definition, PlanAdmission::all(), provider);
    std::vector<std::uint32_t> out;
    // Index 1 is x, since h comes before it both in the text and alphabetically. The order of the
    // candidates is kept, so the comparison with the expected list checks order as well as
    // membership.
    for (const Candidate& c : plan->candidates()[1]) out.push_back(c.residue.value());
    return out;
}

// Refers to x.NE2, which makes NE2 an atom that a residue must have to be a candidate for x.
constexpr std::string_view kSiteNe2 =
    "[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\nfirst = \"x.NE2\"\nsecond = \"h.ND1\"\nmin_distance = "
    "0\n";

// The component and constraint strings are TOML fragments that residues_of pastes into its motif;
// with_dictionary set to false means a null provider.
struct SelectionCase {
    // Becomes the suffix of the GoogleTest name, so it must be unique within the list and hold
    // only letters, digits and underscores.
    const char* label;
    std::string component;
    std::string constraint;
    bool with_dictionary;
    std::vector<std::uint32_t> expected;
};

// Only the TEST_P below uses this fixture. The plain TESTs with the same suite name derive from
// testing::Test and have no parameter.
class CandidateSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(CandidateSelection, Residues) {
    const SelectionCase& c = GetParam();
    EXPECT_EQ(residues_of(c.component, c.constraint, c.with_dictionary ? &dictionary() : nullptr), c.expected);
}

// Without a dictionary the listed ids decide alone: HIS fills a metal role, and a bare metal role
// finds nothing. With one, a known component must also fit the role, so HEM is refused as a
// residue but accepted as a cofactor. XYZ, which the dictionary lacks, is taken when listed and
// left out when only a role is given, so the bare ligand role yields just HEM, residue 5. No HIS
// has CE1, hence the empty result for that required atom. Ids and atom names match by exact case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateSelection,
    ::testing::Values(
        // Residue 7 lacks the referenced NE2; residue 6 offers two.
        SelectionCase{
            "his_by_name", "role = \"residue\"\ncomponent_ids = [\"HIS\"]", std::string(kSiteNe2), false, {0, 6}},
        SelectionCase{"his_any_role_without_dictionary",
                      "role = \"metal\"\ncomponent_ids = [\"HIS\"]",
                      std::string(kSiteNe2),
                      false,
                      {0, 6}},
        SelectionCase{"required_atom_missing",
                      "role = \"residue\"\ncomponent_ids = [\"HIS\"]\nrequired_atoms = [\"ND1\", \"CE1\"]",
                      "",
                      false,
                      {}},
        SelectionCase{"required_atom_present",
                      "role = \"residue\"\ncomponent_ids = [\"HIS\"]\nrequired_atoms = [\"NE2\"]",
                      "",
                      false,
                      {0, 6}},
        SelectionCase{"case_differs",
                      "role = \"residue\"\ncomponent_ids = [\"HIS\"]",
                      "[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\nfirst = \"x.ne2\"\nsecond = "
                      "\"h.ND1\"\nmin_distance = 0\n",
                      false,
                      {}},
        SelectionCase{"id_case_differs", "role = \"residue\"\ncomponent_ids = [\"his\"]", "", false, {}},
        SelectionCase{"metal_without_dictionary", "role = \"metal\"", "", false, {}},
        SelectionCase{"metal_with_dictionary", "role = \"metal\"", "", true, {2}},
        SelectionCase{"unknown_listed", "role = \"ligand\"\ncomponent_ids = [\"XYZ\"]", "", true, {4}},
        SelectionCase{"unknown_unlisted", "role = \"ligand\"", "", true, {5}},
        SelectionCase{"role_disagrees", "role = \"residue\"\ncomponent_ids = [\"HEM\"]", "", true, {}},
        SelectionCase{"role_agrees", "role = \"cofactor\"\ncomponent_ids = [\"HEM\"]", "", true, {5}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.label); });

// Unwraps the index type so that results compare with plain number lists; order is kept, not
// sorted.
std::vector<std::uint32_t> indices(const std::vector<core::AtomIndex>& atoms) {
    std::vector<std::uint32_t> out;
    for (const core::AtomIndex a : atoms) out.push_back(a.value());
    return out;
}

TEST(CandidateSelection, AlternateLocationsInIndexOrder) {
    const auto definition = testing::motif(
        "[components.x]\nrole = \"residue\"\ncomponent_ids = [\"HIS\"]\n[[constraints]]\nkind = \"steric-exclusion\"\n"
        "name = \"s\"\nfirst = \"x.NE2\"\nsecond = \"x.ND1\"\nmin_distance = 0\n");
    const auto plan = testing::plan_of(structure(), definition);
    // Residues 0 and 6 qualify and 7 does not, for want of NE2. Two locations of NE2 widen one
    // candidate instead of making two. The assertion also guards the access to element 1 below.
    ASSERT_EQ(plan->candidates()[0].size(), 2u);
    // This is residue 6: ND1 is atom 10, NE2 at location A is 11 and at location B is 12.
    const Candidate& second = plan->candidates()[0][1];
    EXPECT_EQ(indices(second.site_atoms.at(AtomSite{"x", "NE2"})), (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(indices(second.site_atoms.at(AtomSite{"x", "ND1"})), (std::vector<std::uint32_t>{10}));
}

struct EquivalenceCase {
    Policy policy;
    // TOML text for the value of equivalent_atoms, a list of lists of atom names.
    const char* groups;
    std::vector<std::uint32_t> expected;
};

class SiteEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(SiteEquivalence, AspartateOxygens) {
    const EquivalenceCase& c = GetParam();
    const auto definition =
        testing::motif(std::string("[components.d]\nrole = \"residue\"\ncomponent_ids = [\"ASP\"]\n") +
                       "equivalent_atoms = " + c.groups +
                       "\n[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\nfirst = \"d.OD1\"\n"
                       "second = \"d.CG\"\nmin_distance = 0\n");
    // The dictionary is passed in every case, so a difference between cases without groups comes
    // from the policy alone.
    const auto plan = testing::plan_of(structure(), definition, PlanAdmission::all(), &dictionary(), c.policy);
    // Equivalent atoms add alternatives to a site, not candidates, so the single ASP stays a
    // single candidate.
    ASSERT_EQ(plan->candidates()[0].size(), 1u);
    EXPECT_EQ(indices(plan->candidates()[0][0].site_atoms.at(AtomSite{"d", "OD1"})), c.expected);
}

// With no groups written, only Ccd adds OD2 (atom 5) to the site named OD1 (atom 4). A written
// group works under all three policies, None included, and the order of names inside it does not
// matter: the reversed pair still gives 4 then 5.
INSTANTIATE_TEST_SUITE_P(Policies, SiteEquivalence,
                         ::testing::Values(EquivalenceCase{Policy::Ccd, "[]", {4, 5}},
                                           EquivalenceCase{Policy::None, "[]", {4}},
                                           EquivalenceCase{Policy::Explicit, "[]", {4}},
                                           EquivalenceCase{Policy::Ccd, "[[\"OD1\", \"OD2\"]]", {4, 5}},
                                           EquivalenceCase{Policy::None, "[[\"OD2\", \"OD1\"]]", {4, 5}},
                                           EquivalenceCase{Policy::Explicit, "[[\"OD1\", \"OD2\"]]", {4, 5}}));

TEST(CandidateSelection, GroupsDoNotChain) {
    Molecule m;
    m.residue("ABC")
        .atom("A", "C", core::Vec3f{0, 0, 0})
        .atom("B", "C", core::Vec3f{1, 0, 0})
        .atom("C", "C", core::Vec3f{2, 0, 0});
    const core::Structure s = m.finish();
    const std::vector<std::set<std::string>> groups = {{"A", "B"}, {"B", "C"}};
    // A shares a group with B only. C would be reached by going on through B's second group, so
    // atom 2 must not appear.
    EXPECT_EQ(indices(atom_alternatives(s, core::ResidueIndex(0), "A", groups, nullptr, true)),
              (std::vector<std::uint32_t>{0, 1}));
    // B belongs to both groups and gets the union of them, in index order, with itself listed
    // once.
    EXPECT_EQ(indices(atom_alternatives(s, core::ResidueIndex(0), "B", groups, nullptr, true)),
              (std::vector<std::uint32_t>{0, 1, 2}));
}

class FailingProvider : public chem::ComponentProvider {
public:
    // Answers each lookup with an error, which differs from a dictionary that merely lacks a
    // component, as XYZ shows above.
    chem::ComponentAnswer get(std::string_view) const override {
        return std::unexpected(core::Diagnostic(core::Code::error(7101)).with_message("dictionary unreadable"));
    }
    std::string_view version() const override { return "broken"; }
};

TEST(CandidateSelection, ProviderFailureEndsThePlan) {
    // With a role and no ids, the choice needs the chemistry of the residues. No residue in the
    // structure has an atom A or B, yet the provider's error must surface instead of an empty
    // candidate list.
    const auto definition = testing::motif(
        "[components.x]\nrole = \"residue\"\n[[constraints]]\nkind = \"steric-exclusion\"\nname = \"s\"\n"
        "first = \"x.A\"\nsecond = \"x.B\"\nmin_distance = 0\n");
    const FailingProvider provider;
    // Calls the builder directly because the test needs the failed result itself.
    auto plan = MappingPlan::build_admitting(structure(), definition.motif, &provider, core::AnalysisPolicy{},
                                             PlanAdmission::all());
    ASSERT_FALSE(plan);
    // Rebuilds the provider's diagnostic, so the check covers its whole printed form, code
    // included, after the prefix.
    const core::Diagnostic expected = core::Diagnostic(core::Code::error(7101)).with_message("dictionary unreadable");
    EXPECT_EQ(plan.error().message(), "component chemistry could not be read: " + expected.to_string());
    // Pins the start of that printed form independently; the comparison above would still hold if
    // to_string changed its layout.
    EXPECT_TRUE(plan.error().message().starts_with("component chemistry could not be read: error["))
        << plan.error().message();
}

}  // namespace
}  // namespace korvalin::fx
