/*
 * Checks apply_polymer_role_profile, which gives each atom a bit mask of roles from rules on atom
 * name, component identifier and component kind, and stores it as an integer annotation column.
 * The tests share one fixture of 18 atoms and a CountingProvider that records each lookup, so they
 * can check both the column and how often definitions were requested. roles() turns the column
 * into value and presence pairs, where presence separates an atom no rule matched from one that
 * could not be resolved. The remaining tests cover invalid profiles, provider errors, replacement
 * of an old column and an empty structure.
 */
#include "chem/roles/role_profile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chem/provider/memory_provider.hpp"
#include "chem/roles/polymer_atom_role.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Presence;
using testing::Molecule;
using Value = std::pair<std::int64_t, Presence>;
using K = ComponentKind;

// Used for atoms whose component the provider does not know, and for an atom without a name even
// inside a known component.
constexpr Value kNotResolved{0, Presence::Unknown};
// The atom was resolved but no rule applied. The stored value is 0 in both cases, so comparing
// values without the presence would not tell them apart.
constexpr Value kNoMatch{0, Presence::Absent};
Value profile_role(std::int64_t bits) { return {bits, Presence::Present}; }

// Sets the identifier and the kind and adds no atoms, so the matching under test can rest on
// nothing else from a definition; atom names come from the structure.
ComponentRef component(std::string id, K kind) {
    auto c = std::make_shared<Component>();
    c->id = std::move(id);
    c->kind = kind;
    return c;
}

// Definitions of ALA, MSE, MET, HOH and DA; counts the lookups of each
// identifier, and answers a finding for the identifiers in `failing`.
class CountingProvider final : public ComponentProvider {
public:
    ComponentAnswer get(std::string_view id) const override {
        std::lock_guard hold(lock_);
        // Counted before the failure check, so a lookup that ends in an error is recorded as well.
        ++calls_[std::string(id)];
        if (id == failing_) return std::unexpected(core::Diagnostic(core::Code::error(2005)).with_context("id", id));
        return inner_.get(id);
    }
    std::string_view version() const override { return inner_.version(); }

    std::map<std::string, int> calls() const {
        std::lock_guard hold(lock_);
        // Returns a copy made under the lock, so the caller's map does not change with later
        // lookups.
        return calls_;
    }
    // Call this before the provider is handed to the code under test: the write does not take
    // lock_.
    void fail_on(std::string id) { failing_ = std::move(id); }

private:
    // ZZZ and AAA from the fixture are left out on purpose; they are the unresolved components.
    MemoryProvider inner_{"ccd-2024",
                          {{"ALA", component("ALA", K::Peptide)},
                           {"MSE", component("MSE", K::Peptide)},
                           {"MET", component("MET", K::Peptide)},
                           {"HOH", component("HOH", K::Water)},
                           {"DA", component("DA", K::NucleicAcid)}}};
    std::string failing_;
    // Mutable together with calls_, because get() is const and still has to record the lookup.
    mutable std::mutex lock_;
    mutable std::map<std::string, int> calls_;
};

// One chain: ALA (N, CA, C, O, CB, an atom without a name), MSE (N, CA,
// SE), MET (N, CA), ZZZ (C1), HOH (O), DA (P, O3', O3*), ZZZ (C2), AAA (C3).
core::Structure fixture() {
    Molecule m;
    m.chain().residue("ALA");
    // All six atoms are given element C, even N and O, so a match can only come from the name. The
    // atoms have no positions, which the roles do not need.
    for (std::string_view name : {"N", "CA", "C", "O", "CB", ""}) m.atom(name, "C", std::nullopt);
    m.residue("MSE").atom("N", "N", std::nullopt).atom("CA", "C", std::nullopt).atom("SE", "Se", std::nullopt);
    m.residue("MET").atom("N", "N", std::nullopt).atom("CA", "C", std::nullopt);
    m.residue("ZZZ").atom("C1", "C", std::nullopt);
    m.residue("HOH").atom("O", "O", std::nullopt);
    m.residue("DA").atom("P", "P", std::nullopt).atom("O3'", "O", std::nullopt).atom("O3*", "O", std::nullopt);
    // A second ZZZ residue, apart from the first, shows that an identifier is looked up and
    // reported once. AAA follows it in the file but precedes it alphabetically, which makes the
    // sorting of the unresolved list visible.
    m.residue("ZZZ").atom("C2", "C", std::nullopt);
    m.residue("AAA").atom("C3", "C", std::nullopt);
    return m.finish();
}

// The profile holds its rules through a shared pointer to a const vector, which is why a profile
// without a rule list can be built further down by passing null.
PolymerRoleProfile profile(std::string id, std::vector<PolymerRoleRule> rules) {
    return {std::move(id), std::make_shared<const std::vector<PolymerRoleRule>>(std::move(rules))};
}

// Rows come back in atom order: ALA 0-5, MSE 6-8, MET 9-10, ZZZ 11, HOH 12, DA 13-15, ZZZ 16 and
// AAA 17. A missing column or one of another type is reported as a failure and gives an empty list
// instead of a null dereference.
std::vector<Value> roles(const core::Structure& s) {
    const core::AtomAnnotation* annotation = s->annotations.get(kPolymerAtomRoleColumn);
    EXPECT_NE(annotation, nullptr);
    const core::IntegerColumn* ints = annotation != nullptr ? annotation->get_if<core::IntegerColumn>() : nullptr;
    EXPECT_NE(ints, nullptr);
    std::vector<Value> out;
    if (ints == nullptr) return out;
    for (std::uint32_t row = 0; row < ints->row_count(); ++row)
        out.emplace_back(ints->values[row], ints->presence(row));
    return out;
}

TEST(PolymerRoleProfile, ARuleByKindMarksItsAtomsAndResolvedAtomsWithoutAMatch) {
    const core::Structure input = fixture();
    const CountingProvider provider;
    // The rule has no identifier and applies by kind, so CA is marked in ALA, MSE and MET alike.
    // Water and DA are known components of another kind, so their atoms count as unmatched and not
    // as unresolved.
    const auto applied = apply_polymer_role_profile(
        input, provider, profile("backbone.v1", {{"CA", std::nullopt, role::kProteinAlphaCarbon, K::Peptide}}));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(roles(applied->structure),
              (std::vector<Value>{kNoMatch, profile_role(2), kNoMatch, kNoMatch, kNoMatch, kNotResolved,  // ALA
                                  kNoMatch, profile_role(2), kNoMatch,                                    // MSE
                                  kNoMatch, profile_role(2),                                              // MET
                                  kNotResolved,                                                           // ZZZ
                                  kNoMatch,                                                               // HOH
                                  kNoMatch, kNoMatch, kNoMatch,                                           // DA
                                  kNotResolved, kNotResolved}));                                          // ZZZ, AAA
    // Sorted and without repeats: ZZZ occurs twice and comes first in the file, yet it is listed
    // once and after AAA.
    EXPECT_EQ(applied->unresolved, (std::vector<std::string>{"AAA", "ZZZ"}));
    EXPECT_EQ(applied->components_version, "ccd-2024");
    EXPECT_EQ(applied->profile, "backbone.v1");
    // Each identifier is asked for once, known or not.
    EXPECT_EQ(provider.calls(),
              (std::map<std::string, int>{
                  {"AAA", 1}, {"ALA", 1}, {"DA", 1}, {"HOH", 1}, {"MET", 1}, {"MSE", 1}, {"ZZZ", 1}}));
    // The column belongs to the returned structure; the input must not gain it.
    EXPECT_FALSE(input->annotations.contains(kPolymerAtomRoleColumn));
}

// The rules mix three forms: identifier alone, kind alone, and both, in which case both conditions
// have to hold. For P of DA the first two rules apply and their bits are joined, 1 | 32 = 33.
TEST(PolymerRoleProfile, MatchingRulesUniteAndNamesAndIdentifiersMatchExactly) {
    const CountingProvider provider;
    const auto applied =
        apply_polymer_role_profile(fixture(), provider,
                                   profile("nonstandard.v2", {
                                                                 {"P", "DA", 1, std::nullopt},
                                                                 {"P", std::nullopt, 32, K::NucleicAcid},
                                                                 {"P", "DA", 32, K::Peptide},
                                                                 {"CA", "MSE", 2, std::nullopt},
                                                                 {"SE", "MSE", 16, K::Peptide},
                                                                 {"O3'", "DA", 1024, std::nullopt},
                                                                 {"ca", "MET", 2, std::nullopt},
                                                             }));
    ASSERT_TRUE(applied) << applied.error().to_string();
    const std::vector<Value> values = roles(applied->structure);
    // Stops the test here if the column is short, since the checks below index up to row 15.
    ASSERT_EQ(values.size(), 18u);
    EXPECT_EQ(values[7], profile_role(2)) << "MSE CA";
    EXPECT_EQ(values[8], profile_role(16)) << "MSE SE";
    EXPECT_EQ(values[10], kNoMatch) << "MET CA: the MSE rule does not match MET, and names are case-sensitive";
    EXPECT_EQ(values[13], profile_role(33)) << "DA P: roles 1 and 32 unite; the peptide rule does not match";
    EXPECT_EQ(values[14], profile_role(1024)) << "O3'";
    EXPECT_EQ(values[15], kNoMatch) << "O3* is another name";
}

TEST(PolymerRoleProfile, AnExistingRoleColumnIsReplaced) {
    core::StructureData data = fixture().data();
    // The old column has another type and a value of 9.0 in each of the 18 rows, one per atom, so
    // any value that survived the replacement would be noticed.
    data.annotations.insert(
        kPolymerAtomRoleColumn,
        *core::RealColumn::from_entries(std::vector<std::pair<double, Presence>>(18, {9.0, Presence::Present})));
    const core::Structure input(std::move(data));
    const CountingProvider provider;
    const auto applied = apply_polymer_role_profile(input, provider, profile("p.v1", {{"CA", "ALA", 2, std::nullopt}}));
    ASSERT_TRUE(applied) << applied.error().to_string();
    const std::vector<Value> values = roles(applied->structure);
    ASSERT_EQ(values.size(), 18u);
    EXPECT_EQ(values[1], profile_role(2));
    // Row 0 had a present value before. It is now absent, so the old column is not merged into the
    // new one.
    EXPECT_EQ(values[0], kNoMatch);
    EXPECT_NE(input->annotations.get(kPolymerAtomRoleColumn)->get_if<core::RealColumn>(), nullptr) << "input unchanged";
}

// The faults differ but the diagnostic is the same for all: code 4003, no explicit message and one
// context item. A caller cannot tell from it which rule was at fault.
TEST(PolymerRoleProfile, AnInvalidProfileFailsBeforeTheProviderIsAsked) {
    const PolymerRoleRule good{"CA", std::nullopt, 2, K::Peptide};
    // In the first case the invalid rule follows a valid one, so the check has to go past the
    // first rule.
    const std::pair<std::string_view, PolymerRoleProfile> cases[] = {
        {"role 0", profile("p.v1", {good, {"CB", std::nullopt, 0, K::Peptide}})},
        {"empty atom name", profile("p.v1", {{"", "ALA", 2, std::nullopt}})},
        {"no component condition", profile("p.v1", {{"CA", std::nullopt, 2, std::nullopt}})},
        {"no rules", profile("p.v1", {})},
        {"empty identifier", profile("", {good})},
        {"no rule list", PolymerRoleProfile{"p.v1", nullptr}},
    };
    for (const auto& [what, invalid] : cases) {
        // A new provider for each case keeps the call counts apart; an empty map then shows that
        // the profile was checked before any lookup.
        const CountingProvider provider;
        const auto applied = apply_polymer_role_profile(fixture(), provider, invalid);
        ASSERT_FALSE(applied) << what;
        EXPECT_EQ(applied.error().code, core::Code::error(4003)) << what;
        EXPECT_EQ(applied.error().explicit_message, std::nullopt) << what;
        EXPECT_EQ(applied.error().context,
                  (std::vector<core::ContextItem>{{"required", "non-empty versioned polymer role rules"}}))
            << what;
        EXPECT_TRUE(provider.calls().empty()) << what;
    }
}

// The only rule names ALA, yet the failing lookup of MET ends the call. Definitions are requested
// for components that no rule mentions, and an error for one of them is not treated as an unknown
// component.
TEST(PolymerRoleProfile, AProviderFindingIsReturnedUnchanged) {
    CountingProvider provider;
    provider.fail_on("MET");
    const auto applied =
        apply_polymer_role_profile(fixture(), provider, profile("p.v1", {{"CA", "ALA", 2, std::nullopt}}));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), core::Diagnostic(core::Code::error(2005)).with_context("id", "MET"));
    // ZZZ comes after MET both in the file and alphabetically, so this holds for lookups made in
    // either order.
    EXPECT_EQ(provider.calls().count("ZZZ"), 0u) << "the application stops at the finding";
}

TEST(PolymerRoleProfile, AStructureWithoutAtomsGetsAnEmptyColumn) {
    const CountingProvider provider;
    const auto applied =
        apply_polymer_role_profile(core::Structure(), provider, profile("p.v1", {{"CA", "ALA", 2, std::nullopt}}));
    ASSERT_TRUE(applied) << applied.error().to_string();
    // roles() also checks that the column exists, so an empty structure has to receive a column of
    // zero rows and not go without one.
    EXPECT_TRUE(roles(applied->structure).empty());
    EXPECT_TRUE(applied->unresolved.empty());
}

}  // namespace
}  // namespace korvalin::chem
