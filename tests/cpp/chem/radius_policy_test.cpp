/*
 * Checks how atoms get radii, from the words a user writes to the final report. Text is parsed
 * into a HeteroPolicy and a MetalFallback, which RadiusPolicy::resolve combines with tables from a
 * store; residue classes then decide which atoms take part, and policy_radii gives those atoms
 * their radius and the others NaN. Two fixtures carry most of the cases: a store with a small
 * ionic table, and a structure of twelve atoms whose build order fixes the positions in the
 * expected vectors. The last tests cover choosing a table by the name of a radii set and the text
 * that describes an applied policy.
 */
#include "chem/radii/radius_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "chem/radii/radius_report.hpp"
#include "chem/radii/radius_selection.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "structure_fixture.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::contract::RadiiSet;
using testing::headers;
using testing::Molecule;

// Dereferenced without a check, so the symbol has to be one that from_symbol knows.
const core::Element kZinc = *core::Element::from_symbol("Zn");

// -- words --------------------------------------------------------------------

TEST(HeteroPolicy, ParsesListsOfClassesAndWritesThemBack) {
    struct Case {
        std::string_view text;
        HeteroPolicy policy;
        std::string_view written;
    };
    // The three flags stand for waters, ligands and ions, in that order.
    const HeteroPolicy none{}, all{true, true, true};
    // Shows that input order, spaces, empty items and singular forms do not matter, while the
    // written form is fixed: waters, ligands, ions. "solute" stands for ligands plus ions, so
    // "solute,waters" sets all three flags and is written "all". "polymer" is accepted but sets
    // nothing, and "none" ahead of "water" does not keep waters off.
    const Case cases[] = {
        {"waters, ions", {true, false, true}, "waters,ions"},
        {"ions,waters", {true, false, true}, "waters,ions"},
        {"solute,waters", all, "all"},
        {"all", all, "all"},
        {"solute", {false, true, true}, "solute"},
        {"ligand,ion", {false, true, true}, "solute"},
        {" none ", none, "none"},
        {"", none, "none"},
        {"polymer", none, "none"},
        {"none, water", {true, false, false}, "waters"},
        {",, ligands ,", {false, true, false}, "ligands"},
        {"water,ligands", {true, true, false}, "waters,ligands"},
    };
    for (const Case& c : cases) {
        const auto parsed = HeteroPolicy::parse(c.text);
        // The streamed error() is evaluated only when the check fails, which is the only time an
        // expected holds an error.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, c.policy) << c.text;
        EXPECT_EQ(parsed->text(), c.written) << c.text;
    }
    // Every policy reads back from its text.
    for (int bits = 0; bits < 8; ++bits) {
        // Bit 0 is waters, bit 1 ligands and bit 2 ions, so 0 to 7 covers each combination; 5, for
        // example, gives "waters,ions".
        const HeteroPolicy policy{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        EXPECT_EQ(HeteroPolicy::parse(policy.text()), policy) << policy.text();
    }
}

TEST(HeteroPolicy, RejectsAnyOtherItemNamingIt) {
    // Matching is case-sensitive, and one unknown item fails the whole list.
    const auto water = HeteroPolicy::parse("Water");
    ASSERT_FALSE(water);
    EXPECT_EQ(water.error().message(),
              "unknown heteroatom class `Water`; expected none, solute, all, or a list of waters, ligands, ions");
    // The reported word is the trimmed item alone, not the full text. Only a comma separates
    // items, so "waters;ions" below counts as a single unknown word.
    EXPECT_EQ(HeteroPolicy::parse("waters, lipids ,ions").error().word, "lipids");
    EXPECT_EQ(HeteroPolicy::parse("waters;ions").error().word, "waters;ions");
}

TEST(MetalFallback, ParsesTheThreeWordsAfterTrimming) {
    EXPECT_EQ(parse_metal_fallback("vdw "), MetalFallback::Vdw);
    EXPECT_EQ(parse_metal_fallback("\tionic"), MetalFallback::Ionic);
    EXPECT_EQ(parse_metal_fallback("none"), MetalFallback::None);
    for (const MetalFallback f : {MetalFallback::None, MetalFallback::Vdw, MetalFallback::Ionic}) {
        EXPECT_EQ(parse_metal_fallback(metal_fallback_word(f)), f);
    }
    // Each pair holds the input and the word the error should quote: spaces are trimmed but the
    // case is kept, so " Ionic " is reported as "Ionic". Empty text is refused here, whereas
    // HeteroPolicy reads it as none.
    const std::pair<std::string_view, std::string_view> refused[] = {{"VDW", "VDW"}, {"", ""}, {" Ionic ", "Ionic"}};
    for (const auto& [text, word] : refused) {
        EXPECT_EQ(parse_metal_fallback(text),
                  std::unexpected(PolicyWordError{std::string(word), "metal fallback", "none, vdw or ionic"}))
            << text;
    }
    EXPECT_EQ(parse_metal_fallback("VDW").error().message(),
              "unknown metal fallback `VDW`; expected none, vdw or ionic");
}

// -- policies and their metal fallback -------------------------------------------

// A store over a private data directory whose profile names the ionic table
// "test-ionic", registered with three zinc rows of charge 2: two matching
// the built-in zinc site (IV, no spin), the first of which must win.
struct IonicStore {
    // Must stay declared before store, because members are initialised in declaration order and
    // store is built from this path. The directory object also outlives the store member, as
    // destruction runs in reverse.
    testing::TempDir dir;
    std::shared_ptr<TableStore> store = TableStore::with_data_dir(dir.str());

    IonicStore() {
        // Runs after the store has been created, so these tests depend on the profile being read
        // when a table is requested, not when the store is made.
        dir.write("profile.txt", "ionic-radii: test-ionic\n");
        // The rows before the wanted one each miss the zinc site by one property: spin HS,
        // coordination IVSQ, or charge 3. The first full match is "Zn 2 IV - 0.6 0.74", and its
        // first number, 0.6, is the expected radius. The 0.9 row matches as well but comes later.
        // Iron appears only with charge 3, so a lookup for Fe 2 finds nothing.
        store->insert_table<IonicRadii>("test-ionic", headers("test-ionic") +
                                                          "Fe 3 VI HS 0.645 0.785 yes\n"
                                                          "Zn 2 IV HS 0.1 0.2 yes\n"
                                                          "Zn 2 IVSQ - 0.3 0.4 yes\n"
                                                          "Zn 3 IV - 0.5 0.6 yes\n"
                                                          "Zn 2 IV - 0.6 0.74 -\n"
                                                          "Zn 2 IV - 0.9 1.0 yes\n");
    }
};

// Asks for the profile's van der Waals table. On failure it records the error and returns a
// default policy, since a function with a return value cannot use ASSERT.
RadiusPolicy resolved(const TableStore& store, MetalFallback fallback, HeteroPolicy hetero = {}) {
    auto policy = RadiusPolicy::resolve(TableRequest<VdwRadii>::profile(), fallback, hetero, store);
    EXPECT_TRUE(policy) << policy.error().message();
    return policy ? std::move(*policy) : RadiusPolicy{};
}

TEST(RadiusPolicy, ZincUnderBondiTakesTheRadiusOfItsFallback) {
    const IonicStore tables;
    const RadiusPolicy none = resolved(*tables.store, MetalFallback::None);
    // The profile file has a single line, for the ionic table, so bondi is what a profile request
    // gives when no van der Waals table is named.
    EXPECT_EQ(none.vdw->identity.name, "bondi");
    EXPECT_EQ(none.metals.sites, nullptr);
    // Bondi has no zinc entry, which makes zinc the element that shows the effect of each
    // fallback: none gives no radius, vdw gives 2.39 and ionic gives 0.6.
    EXPECT_EQ(none.radius(kZinc), std::nullopt);
    EXPECT_EQ(none.radius(*core::Element::from_symbol("C")), 1.7f);

    const RadiusPolicy vdw = resolved(*tables.store, MetalFallback::Vdw);
    ASSERT_NE(vdw.metals.sites, nullptr);
    // The vdw fallback loads the metal sites alone; the ionic one needs the sites as well, to know
    // which charge, coordination and spin to look up.
    EXPECT_EQ(vdw.metals.ionic, nullptr);
    EXPECT_EQ(vdw.radius(kZinc), 2.39f);
    EXPECT_EQ(vdw.radius(*core::Element::from_symbol("C")), 1.7f) << "the van der Waals table comes first";
    EXPECT_EQ(vdw.radius(*core::Element::from_symbol("Pt")), std::nullopt) << "no site for platinum";

    const RadiusPolicy ionic = resolved(*tables.store, MetalFallback::Ionic);
    ASSERT_NE(ionic.metals.ionic, nullptr);
    EXPECT_EQ(ionic.metals.ionic->identity.name, "test-ionic");
    EXPECT_EQ(ionic.radius(kZinc), 0.6f) << "the first row matching charge, coordination and spin";
    EXPECT_EQ(ionic.radius(*core::Element::from_symbol("Fe")), std::nullopt) << "no row for Fe 2 VI HS";
    EXPECT_EQ(ionic.radius(*core::Element::from_symbol("Cu")), std::nullopt) << "no copper rows";
    EXPECT_EQ(ionic.radius(core::Element::unknown()), std::nullopt);
}

TEST(RadiusPolicy, TableFailuresAreTheStoresOwn) {
    const testing::TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    // This directory has no profile, so nothing names an ionic table and resolve passes on the
    // store's NoTable error. The van der Waals request is not the cause, as the same request
    // succeeds in the test above.
    const auto ionic = RadiusPolicy::resolve(TableRequest<VdwRadii>::profile(), MetalFallback::Ionic, {}, *store);
    ASSERT_FALSE(ionic);
    const auto* missing = ionic.error().as<TableError::NoTable>();
    ASSERT_NE(missing, nullptr) << ionic.error().message();
    EXPECT_EQ(missing->kind, "ionic-radii");
    // Empty because the failed request came from the profile. When the caller names a table in
    // text, as with "nowhere" below, the error carries the option "radii".
    EXPECT_EQ(missing->option, "");
    EXPECT_EQ(ionic.error().code(), core::Code::error(7102));

    const auto vdw = RadiusPolicy::resolve(TableRequest<VdwRadii>::text("nowhere"), MetalFallback::Vdw, {}, *store);
    ASSERT_FALSE(vdw);
    EXPECT_EQ(vdw.error().as<TableError::NoTable>()->option, "radii");

    // A table the caller holds is used as it is.
    const auto held = decode_bytes<VdwRadii>(headers("mine") + "Zn 1.39\n", "test", TableOrigin::Memory);
    ASSERT_TRUE(held);
    const auto policy = RadiusPolicy::resolve(TableRequest<VdwRadii>::supplied(*held), MetalFallback::Vdw, {}, *store);
    ASSERT_TRUE(policy) << policy.error().message();
    EXPECT_EQ(policy->vdw, *held);
    // The supplied table lists zinc, so its 1.39 is used and the vdw fallback, which would give
    // 2.39, is not reached.
    EXPECT_EQ(policy->radius(kZinc), 1.39f);
}

// -- residue classes and included atoms ---------------------------------------------

// Chain A: ALA (N, CA), HOH (O, hetero), NA (one Na, hetero), NA (two atoms,
// hetero), ALA (CA, hetero), LIG (C, O, not hetero), LIG (C, unknown element,
// hetero); then GLY (CA) in no chain.
core::Structure classes_fixture() {
    // Atoms are numbered 0 to 11 in build order: ALA 0-1, HOH 2, NA 3, the two-atom NA 4-5, hetero
    // ALA 6, LIG 7-8, hetero LIG 9-10, GLY 11. Residues run from 0 to 7. Adding or moving an atom
    // shifts the masks and radius lists in the tests below. No atom has a position, since these
    // tests use only names, elements, hetero flags and chains.
    Molecule m;
    m.chain();
    m.residue("ALA").atom("N", "N", std::nullopt).atom("CA", "C", std::nullopt);
    m.residue("HOH").hetero().atom("O", "O", std::nullopt);
    m.residue("NA").hetero().atom("NA", "Na", std::nullopt);
    m.residue("NA").hetero().atom("NA", "Na", std::nullopt).atom("NB", "Na", std::nullopt);
    m.residue("ALA").hetero().atom("CA", "C", std::nullopt);
    m.residue("LIG").atom("C1", "C", std::nullopt).atom("O1", "O", std::nullopt);
    m.residue("LIG").hetero().atom("C1", "C", std::nullopt).atom("X1", "", std::nullopt);
    m.end_chain().residue("GLY").atom("CA", "C", std::nullopt);
    return m.finish();
}

TEST(ClassifyResidue, WaterNamesThenKindsThenTheHeteroFlag) {
    const core::Structure s = classes_fixture();
    using K = ComponentKind;
    using C = ResidueClass;
    struct Case {
        std::uint32_t residue;
        std::optional<K> kind;
        C expected;
    };
    // A water name beats any kind, so HOH marked as a peptide stays Water. Next comes the kind:
    // ALA becomes a Ligand when marked as a saccharide or lipid, and a hetero LIG becomes Solute
    // when marked as a nucleic acid. Without a kind, or with Other, the residue itself decides: a
    // one-atom hetero NA is an Ion, the two-atom NA a Ligand, a hetero ALA still Solute, and LIG
    // is a Ligand only with the hetero flag.
    const Case cases[] = {
        {1, std::nullopt, C::Water},   {1, K::Peptide, C::Water},      {2, std::nullopt, C::Ion},
        {2, K::Other, C::Ion},         {2, K::NonPolymer, C::Ligand},  {3, std::nullopt, C::Ligand},
        {3, K::Ion, C::Ion},           {4, std::nullopt, C::Solute},   {0, std::nullopt, C::Solute},
        {0, K::Saccharide, C::Ligand}, {0, K::Lipid, C::Ligand},       {0, K::Water, C::Water},
        {5, std::nullopt, C::Solute},  {6, K::NucleicAcid, C::Solute}, {6, std::nullopt, C::Ligand},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_residue(s, core::ResidueIndex(c.residue), c.kind), c.expected)
            << "residue " << c.residue << " kind " << (c.kind ? static_cast<int>(*c.kind) : -1);
    }
    // For a water name, any hetero or kind.
    for (std::string_view water : {"WAT", "DOD", "H2O", "SOL", "TIP", "TIP3"}) {
        // Neither the missing hetero flag nor the Ion kind passed below may override the name.
        Molecule m;
        m.chain().residue(water).atom("O", "O", std::nullopt);
        EXPECT_EQ(classify_residue(m.finish(), core::ResidueIndex(0), K::Ion), C::Water) << water;
    }
}

// The braces select the iterator-range constructor, because pointers do not convert to bytes; each
// int becomes one mask byte.
std::vector<std::uint8_t> mask(std::initializer_list<int> bits) { return {bits.begin(), bits.end()}; }

TEST(IncludedAtoms, SoluteAlwaysAndEachHeteroClassAsAsked) {
    const core::Structure s = classes_fixture();
    struct Case {
        std::string_view hetero;
        std::vector<std::uint8_t> included;
    };
    //                          ALA  HOH NA NA2  ALA LIG  LIG' GLY
    const Case cases[] = {
        {"none", mask({1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0})}, {"waters", mask({1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0})},
        {"ions", mask({1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0})}, {"ligands", mask({1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0})},
        {"all", mask({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0})},
    };
    // Atoms 0, 1, 6, 7 and 8 are solute and stay on in all five masks. GLY, the last entry, stays
    // off even under "all" because it lies outside any chain. Classes apply to whole residues, so
    // both atoms of the second NA switch together, under "ligands".
    for (const Case& c : cases) EXPECT_EQ(included_atoms(s, *HeteroPolicy::parse(c.hetero)), c.included) << c.hetero;
}

TEST(IncludedAtoms, AnIntegerComponentKindColumnGivesTheKindAtEachResiduesFirstAtom) {
    const core::Structure base = classes_fixture();
    using core::Presence;
    // HOH says peptide (1): still water. The two-atom NA says ion (7). The
    // hetero ALA says non-polymer (5). Codes out of range or not present leave
    // the residue without a kind.
    std::vector<std::pair<std::int64_t, Presence>> codes(12, {0, Presence::Unknown});
    // The vector has one entry per atom, and the index is the atom number; atom 2 is the HOH
    // oxygen.
    codes[2] = {1, Presence::Present};
    codes[4] = {7, Presence::Present};
    // Were this code used, the two-atom NA would be a peptide and its atoms 4 and 5 would also be
    // on under "waters".
    codes[5] = {1, Presence::Present};  // not a first atom: ignored
    codes[6] = {5, Presence::Present};
    codes[7] = {9, Presence::Present};  // LIG: out of range, no kind
    // Works on a copy, so base keeps no annotation and can serve again for the second column and
    // as the reference result.
    core::StructureData data = base.data();
    data.annotations.insert("component_kind", *core::IntegerColumn::from_entries(codes));
    const core::Structure s(std::move(data));

    // Atom 3 is an ion by its single atom, atoms 4 and 5 by their code. Atom 6 drops out because
    // code 5 makes the hetero ALA a ligand, and LIG's atoms 7 and 8 stay on because code 9 is
    // ignored.
    EXPECT_EQ(included_atoms(s, *HeteroPolicy::parse("ions")), mask({1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(included_atoms(s, *HeteroPolicy::parse("waters")), mask({1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}));

    // A column of another type is not read.
    core::StructureData real = base.data();
    // If these 7.0 values were read as the ion code, solute residues would turn into ions and
    // "none" would leave them out, so equal masks show that the column is ignored.
    real.annotations.insert("component_kind", *core::RealColumn::from_entries(std::vector<std::pair<double, Presence>>(
                                                  12, {7.0, Presence::Present})));
    EXPECT_EQ(included_atoms(core::Structure(std::move(real)), *HeteroPolicy::parse("none")),
              included_atoms(base, *HeteroPolicy::parse("none")));
}

TEST(PolicyRadii, ExcludedAtomsAndAtomsWithoutARadiusAreNaN) {
    const IonicStore tables;
    const core::Structure s = classes_fixture();
    const auto radii_under = [&](std::string_view hetero) {
        return policy_radii(s, resolved(*tables.store, MetalFallback::None, *HeteroPolicy::parse(hetero)));
    };
    const float nan = std::nanf("");
    // NaN never equals itself, so comparing the vectors with == would fail on each excluded atom;
    // here two NaN values at the same place count as equal.
    const auto same = [](const std::vector<float>& got, const std::vector<float>& want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))) return false;
        }
        return true;
    };
    //                        ALA N, CA    HOH  NA   NA2       ALA  LIG          LIG'       GLY
    EXPECT_TRUE(same(radii_under("none"), {1.55f, 1.7f, nan, nan, nan, nan, 1.7f, 1.7f, 1.52f, nan, nan, nan}));
    // The last two NaN values have different causes: atom 10 is included but has no known element,
    // and atom 11 belongs to no chain.
    EXPECT_TRUE(same(radii_under("all"), {1.55f, 1.7f, 1.52f, 2.27f, 2.27f, 2.27f, 1.7f, 1.7f, 1.52f, 1.7f, nan, nan}));
    EXPECT_TRUE(policy_radii(core::Structure(), resolved(*tables.store, MetalFallback::None)).empty());
}

// -- radius selection --------------------------------------------------------------

TEST(RadiusSelection, CheckedFormsMustNameTheTableOfThePolicysSet) {
    const testing::TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    const auto bondi = TableRequest<VdwRadii>::text("bondi");

    // A checked selection compares the name of the table found with the name of the set. The error
    // lists the table, then the set, then the kind of table.
    const auto checked = RadiusSelection::checked(bondi).resolve(RadiiSet::Charmm, *store);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), (TableError{TableError::PolicyConflict{"bondi", "charmm", "vdw-radii"}}));
    EXPECT_EQ(checked.error().code(), core::Code::error(7103));

    // The same mismatch passes in the request form, which makes no comparison.
    const auto unchecked = RadiusSelection::request(bondi).resolve(RadiiSet::Charmm, *store);
    ASSERT_TRUE(unchecked) << unchecked.error().message();
    EXPECT_EQ((*unchecked)->identity.name, "bondi");
    const auto by_profile =
        RadiusSelection::request(TableRequest<VdwRadii>::profile()).resolve(RadiiSet::Alvarez, *store);
    ASSERT_TRUE(by_profile);
    EXPECT_EQ((*by_profile)->identity.name, "bondi");

    EXPECT_TRUE(RadiusSelection::checked(bondi).resolve(RadiiSet::Bondi, *store));
    EXPECT_TRUE(RadiusSelection::policy().resolve(RadiiSet::Bondi, *store));

    // The policy form takes the entry named by the set; its name must agree too.
    const auto absent = RadiusSelection::policy().resolve(RadiiSet::AmberUnited, *store);
    ASSERT_FALSE(absent);
    ASSERT_NE(absent.error().as<TableError::NoTable>(), nullptr);
    EXPECT_NE(absent.error().message().find("amber-united.radii"), std::string::npos) << absent.error().message();
    // Stored under "charmm" while its header says "charmm36". The lookup by set name succeeds, but
    // the comparison uses the table's own name and ends in a conflict.
    store->insert_table<VdwRadii>("charmm", headers("charmm36") + "C 1.7\n");
    EXPECT_EQ(RadiusSelection::policy().resolve(RadiiSet::Charmm, *store).error(),
              (TableError{TableError::PolicyConflict{"charmm36", "charmm", "vdw-radii"}}));

    // verify applies the same rules to the identity of a table already at hand, with no store
    // involved: the policy and checked forms compare it with the set, the request form accepts it.
    const TableIdentity alvarez = TableIdentity::supplied("alvarez", "2013", "s", "l");
    EXPECT_TRUE(RadiusSelection::policy().verify(alvarez, RadiiSet::Alvarez));
    EXPECT_FALSE(RadiusSelection::checked(bondi).verify(alvarez, RadiiSet::Bondi));
    EXPECT_TRUE(RadiusSelection::request(bondi).verify(alvarez, RadiiSet::Bondi));
}

TEST(RadiusSelection, ThePolicyFormNamesAnEntryNeverAFile) {
    const testing::TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    // A decoy with the same name as the built-in entry. If the policy form looked for files, it
    // would pick this one up from the working directory and fail to decode it.
    dir.write("work/bondi", "not a table");
    const testing::WorkingDirectory cwd(dir.path("work"));
    const auto table = RadiusSelection::policy().resolve(RadiiSet::Bondi, *store);
    ASSERT_TRUE(table) << table.error().message();
    // The version proves that the table came from the store's entry, as the decoy has none.
    EXPECT_EQ((*table)->identity.version, "1964");
}

// -- the applied-policy report -------------------------------------------------------

TEST(AppliedRadiusPolicy, NamesTheTablesAndChoices) {
    const IonicStore tables;
    const auto text_of_policy = [&](MetalFallback fallback, std::string_view hetero) {
        return AppliedRadiusPolicy::of(resolved(*tables.store, fallback, *HeteroPolicy::parse(hetero))).text();
    };
    // Resolved with the ionic fallback, despite the variable's name, because only that choice
    // loads both metal tables, whose display texts are needed below.
    const RadiusPolicy vdw = resolved(*tables.store, MetalFallback::Ionic);
    const std::string bondi = vdw.vdw->identity.display();
    const std::string metals = vdw.metals.sites->identity.display();
    const std::string ionic = vdw.metals.ionic->identity.display();
    // Compares only the first 23 characters, so the rest of the source text is not fixed by this
    // test.
    EXPECT_EQ(bondi.substr(0, 23), "bondi 1964 (source: A. ");
    EXPECT_EQ(ionic, "test-ionic 1 (source: test; licence: MIT)");

    // The report prints the policy's written form, so the space in "waters, ions" is gone.
    EXPECT_EQ(text_of_policy(MetalFallback::None, "waters, ions"),
              "radii " + bondi + "; metals none; hetero waters,ions");
    EXPECT_EQ(text_of_policy(MetalFallback::Vdw, "none"),
              "radii " + bondi + "; metals vdw [" + metals + "]; hetero none");
    EXPECT_EQ(text_of_policy(MetalFallback::Ionic, "solute"),
              "radii " + bondi + "; metals ionic [" + metals + ", " + ionic + "]; hetero solute");

    const AppliedRadiusPolicy applied = AppliedRadiusPolicy::of(vdw);
    // Under the ionic fallback the list holds two identities, one for the sites and one for the
    // ionic radii.
    EXPECT_EQ(applied.metal_tables, vdw.metals.identities());
    EXPECT_EQ(applied.metal_tables.size(), 2u);
    EXPECT_EQ(applied.fallback, MetalFallback::Ionic);
}

}  // namespace
}  // namespace korvalin::chem
