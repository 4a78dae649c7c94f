// Evaluation of selections on small structures: scopes and relations, bond
// walks, memberships, namespaces and annotations, same-key expansion,
// macros, value predicates and geometric forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chem/formats/molecule_structure.hpp"
#include "core/structure/unknown_elements.hpp"
#include "chem/radii/element_radii.hpp"
#include "chem/tables/table_store.hpp"
#include "eval_fixture.hpp"
#include "query_fixture.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace korvalin::query {
namespace {

using core::contract::Namespace;
using testing::Builder;
using testing::codes;
using testing::list;
using testing::run;
using Atoms = std::vector<std::uint32_t>;

// Changes only how plain names such as chain or resid are read; the other settings keep their
// defaults.
core::contract::AnalysisPolicy with_namespace(Namespace space) {
    core::contract::AnalysisPolicy policy;
    policy.identifiers = space;
    return policy;
}

void expect_error(const testing::Run& result, core::Code code, std::string_view key = {}, std::string_view value = {}) {
    // ASSERT returns from this helper only, so the calling test goes on. It also guards the
    // dereferences below.
    ASSERT_TRUE(result.error) << "no error";
    EXPECT_EQ(result.error->code, code) << result.error->to_string();
    // Without a key just the code is compared.
    if (!key.empty()) {
        EXPECT_EQ(result.error->context_value(key), value) << result.error->to_string();
    }
}

// Chain A: 5 (N 0, CA 1), 6 (N 2, CA 3); chain B: 5 (CA 4, O 5); chain C: 7 (O 6).
core::Structure three_chains() {
    Builder b;
    b.chain("A", "A").residue("ALA", 5).atom("N", "N").atom("CA", "C").residue("GLY", 6).atom("N", "N").atom("CA", "C");
    b.chain("B", "B").residue("ALA", 5).atom("CA", "C").atom("O", "O");
    b.chain("C", "C").residue("HOH", 7).atom("O", "O");
    return std::move(b).structure();
}

TEST(Context, GlobalGroupsAndChainRelations) {
    const core::Structure s = three_chains();
    const core::AtomSelection chain_a = core::AtomSelection::range(0, 4);
    // The scope holds atoms 0 to 3, yet atom 4 of chain B is found: global evaluates over the
    // whole structure and its result is not cut back to the scope.
    EXPECT_EQ(run(s, "global (name CA)", {}, chain_a).atoms, list({1, 3, 4}));
    EXPECT_EQ(run(s, "global all", {}, chain_a).atoms.size(), 7u);

    const auto missing = run(s, "$missing or $missing");
    EXPECT_TRUE(missing.atoms.empty());
    // An undefined group matches nothing and warns once for each mention, here twice, instead of
    // failing.
    ASSERT_EQ(codes(missing.warnings), (std::vector<std::string>{"W4003", "W4003"}));
    EXPECT_EQ(missing.warnings[0].context_value("group"), "missing");
    NamedGroups groups{{"g", core::AtomSelection::from_sorted({1, 6})}};
    // The group holds atoms 1 and 6; unlike global, it is cut to the scope, which drops 6.
    EXPECT_EQ(run(s, "$g", {}, chain_a, true, groups).atoms, list({1}));

    EXPECT_EQ(run(s, "same model as (name CA)").atoms.size(), 7u);
    // Atoms 5 and 6 are both named O, so the scope has no CA to expand from, and nothing of the
    // model is taken.
    EXPECT_TRUE(run(s, "same model as (name CA)", {}, core::AtomSelection::range(5, 7)).atoms.empty());
    // Residue number 5 occurs in chains A and B, so both are taken whole, including residue 6 of
    // chain A.
    EXPECT_EQ(run(s, "same chain as (resid 5)").atoms, list({0, 1, 2, 3, 4, 5}));
    // Atom 5 brings in its residue partner 4, while atom 6 is alone in its residue.
    EXPECT_EQ(run(s, "same residue as (name O)").atoms, list({4, 5, 6}));
    EXPECT_TRUE(run(s, "all", {}, core::AtomSelection::empty()).atoms.empty());
}

TEST(Context, SameEntityGroupsChainsByTheirStoredEntity) {
    Builder b;
    b.entity("1", core::EntityKind::Polymer).entity("2", core::EntityKind::Water);
    // The third argument is the position of the entity: chains A and C share entity 0, and chain B
    // has entity 1.
    b.chain("A", "A", 0).residue("ALA", 1).atom("CA", "C");
    b.chain("B", "B", 1).residue("HOH", 2).atom("O", "O");
    b.chain("C", "C", 0).residue("ALA", 1).atom("CA", "C");
    const core::Structure s = std::move(b).structure();
    EXPECT_EQ(run(s, "same entity as index 0").atoms, list({0, 2}));
    // The query compares the stored id, so "2" means the entity at position 1.
    EXPECT_EQ(run(s, "entity 2").atoms, list({1}));
    EXPECT_EQ(run(s, "entity_type polymer").atoms, list({0, 2}));
}

// CA 0 - CB 1 - CG 2, and O 3 - H1 4.
core::Structure two_molecules(bool with_bonds = true) {
    Builder b;
    b.chain("A", "A").residue("ALA", 1).atom("CA", "C").atom("CB", "C").atom("CG", "C");
    b.residue("HOH", 2).atom("O", "O").atom("H1", "H");
    // Without these calls the bond table is unavailable and not merely empty, which the refusals
    // below depend on.
    if (with_bonds) b.bond(0, 1).bond(1, 2).bond(3, 4);
    return std::move(b).structure();
}

TEST(Bonds, WalksLevelsThroughAtomsOutsideTheScope) {
    const core::Structure s = two_molecules();
    EXPECT_EQ(run(s, "bonded 1 index 0").atoms, list({0, 1}));
    // The count is an upper limit on the steps, so the start atom and its direct neighbour are
    // included along with CG.
    EXPECT_EQ(run(s, "bonded 2 index 0").atoms, list({0, 1, 2}));
    // CB 1 is out of scope, but the walk still passes through it to reach CG 2; the scope only
    // filters the result.
    EXPECT_EQ(run(s, "bonded 2 index 0", {}, core::AtomSelection::from_sorted({0, 2, 3, 4})).atoms, list({0, 2}));
    EXPECT_EQ(run(s, "bonded 0 index 2").atoms, list({2}));
    EXPECT_EQ(run(s, "same fragment as index 0").atoms, list({0, 1, 2}));
    EXPECT_EQ(run(s, "same fragment as index 4").atoms, list({3, 4}));
    // The right side runs on the atoms left by "not name CB", and the walk again crosses the CB
    // that was removed.
    EXPECT_EQ(run(s, "not name CB and bonded 2 name CA").atoms, list({0, 2}));

    const core::Structure bare = two_molecules(false);
    // The bond graph is demanded even where it would not matter, for zero steps and for an operand
    // that selects nothing.
    for (const char* text : {"bonded 0 index 0", "bonded 1 none", "same fragment as index 0"}) {
        expect_error(run(bare, text), core::Code::error(4003), "required", "bond graph");
    }
}

// Residues 10, 10A, 11, 12, 12A, -5, 0, 3 with one atom each, and one
// residue without a number.
core::Structure numbered() {
    Builder b;
    b.chain("A", "A");
    const std::pair<std::int32_t, const char*> residues[] = {{10, ""},  {10, "A"}, {11, ""}, {12, ""},
                                                             {12, "A"}, {-5, ""},  {0, ""},  {3, ""}};
    // In the order of the residues above. 9.99 and 20.5 lie just outside the range 10 to 20 used
    // below.
    const float bs[] = {10.0f, 20.0f, 15.0f, 25.0f, 9.99f, 20.5f, 0.0f, 12.0f};
    for (std::size_t k = 0; k < 8; ++k) {
        b.residue("ALA", residues[k].first, residues[k].second).atom("CA", "C", {.b_factor = bs[k]});
    }
    // Atom 8 has neither a residue number nor a B factor, so number ranges have to leave it out.
    b.residue("ALA", core::NO_SEQUENCE_NUMBER).atom("CA", "C");
    return std::move(b).structure();
}

TEST(Membership, ResidueNumbersAndNumericValues) {
    const core::Structure s = numbered();
    // A residue sorts by number and then by insertion code: 10A lies between 10 and 11 and is
    // taken, 12A comes after 12 and is not.
    EXPECT_EQ(run(s, "resid 10-12").atoms, list({0, 1, 2, 3}));
    // Reversed bounds are swapped, here and for bfactor 20-10 below.
    EXPECT_EQ(run(s, "resid 12:10").atoms, list({0, 1, 2, 3}));
    // A single number means the residue without an insertion code; 10A has to be asked for by its
    // full name.
    EXPECT_EQ(run(s, "resid 10").atoms, list({0}));
    EXPECT_EQ(run(s, "resid 10A").atoms, list({1}));
    // The first dash is a sign and the second separates the bounds, so this reads -5 to 3 and
    // takes -5, 0 and 3.
    EXPECT_EQ(run(s, "resid -5-3").atoms, list({5, 6, 7}));
    EXPECT_EQ(run(s, "resid -100:100").atoms.size(), 8u);
    expect_error(run(s, "resid A10"), core::Code::error(4002), "value", "A10");
    // Only the bound that cannot be read is reported, not the whole range.
    expect_error(run(s, "resid 5-B"), core::Code::error(4002), "value", "B");

    // Both ends belong to the range: 10, 20, 15 and 12 match.
    EXPECT_EQ(run(s, "bfactor 10:20").atoms, list({0, 1, 2, 7}));
    EXPECT_EQ(run(s, "bfactor 20-10").atoms, list({0, 1, 2, 7}));
    EXPECT_EQ(run(s, "bfactor 15").atoms, list({2}));
    // A missing B factor is not read as 0, so atom 8 stays out even though the range starts there.
    EXPECT_TRUE(run(s, "bfactor 0:100 and index 8").atoms.empty());
    // The dash is taken as the separator of a range, so the lower bound is "1e", which is no
    // number.
    expect_error(run(s, "occupancy 1e-5"), core::Code::error(4002), "value", "1e");
    expect_error(run(s, "x 1:"), core::Code::error(4002), "value", "");
    // One valid value does not rescue the list; the unreadable one still refuses it.
    expect_error(run(s, "bynum 1 abc"), core::Code::error(4002), "value", "abc");
    // bynum counts from 1 and index from 0, so both "bynum 1" and "index 0" mean the first atom.
    EXPECT_EQ(run(s, "bynum 1").atoms, list({0}));
    EXPECT_EQ(run(s, "index 0:2").atoms, list({0, 1, 2}));

    // With no atoms in scope the unreadable value is not refused; the query just warns that
    // nothing matched.
    const auto empty = run(s, "bynum abc", {}, core::AtomSelection::empty());
    EXPECT_FALSE(empty.error);
    EXPECT_EQ(codes(empty.warnings), std::vector<std::string>{"W4003"});
    const auto none = run(s, "resid 99");
    EXPECT_TRUE(none.atoms.empty());
    EXPECT_EQ(codes(none.warnings), std::vector<std::string>{"W4003"});
}

// One atom per element F, Fe, Fr, Fl, Fm, C, H, unknown; residue 2 hetero;
// alternate locations A on atom 5 and B on atom 6.
core::Structure elements() {
    Builder b;
    b.chain("A", "A").residue("MIX", 1);
    const char* symbols[] = {"F", "Fe", "Fr", "Fl", "Fm"};
    // The atom names equal the element symbols, which lets the test compare "element fe" with
    // "name fe".
    for (const char* e : symbols) b.atom(e, e);
    // The empty symbol gives atom 7 an unknown element, and the true marks its residue as hetero.
    b.residue("HET", 2, "", true).atom("C1", "C", {.alt = "A"}).atom("H1", "H", {.alt = "B"}).atom("X1", "");
    return std::move(b).structure();
}

TEST(Membership, TextAndElementValues) {
    const core::Structure s = elements();
    EXPECT_EQ(run(s, "element F*").atoms, list({0, 1, 2, 3, 4}));
    // Elements are compared without regard to case, whereas the atom name at the end of this test
    // is not.
    EXPECT_EQ(run(s, "element fe").atoms, list({1}));
    // The bare star also takes atom 7, although its element is unknown.
    EXPECT_EQ(run(s, "element *").atoms.size(), 8u);
    // The atom X1 has no element: every selection by element says how many
    // atoms it could not judge.
    const auto unknown = run(s, "element Xq");
    EXPECT_TRUE(unknown.atoms.empty());
    EXPECT_EQ(codes(unknown.warnings), (std::vector<std::string>{"W4003", "W6004"}));
    const auto carbons = run(s, "element Xq C");
    // One of the two values finds an atom, so the warning about no match disappears and only the
    // one about the unknown element stays.
    EXPECT_EQ(carbons.atoms, list({5}));
    EXPECT_EQ(codes(carbons.warnings), std::vector<std::string>{"W6004"});
    EXPECT_EQ(carbons.warnings[0].context_value("atoms"), "1");
    EXPECT_EQ(carbons.warnings[0].message(),
              "1 atom of unknown element was judged by element: no element or hydrogen selection matches it and "
              "`heavy` takes it in; " +
                  std::string(core::kInferElementsRemedy));
    // The warning depends on the element being consulted, so macros built on it raise it too, also
    // under a negation.
    for (const char* text : {"hydrogen", "heavy", "not hydrogen"}) {
        EXPECT_EQ(codes(run(s, text).warnings), std::vector<std::string>{"W6004"}) << text;
    }
    // Judged over the atoms in scope only: residue 1 has none of unknown element.
    EXPECT_TRUE(run(s, "resname MIX and element F").warnings.empty());
    // A selection by name never looks at the element and therefore has nothing to warn about.
    EXPECT_TRUE(run(s, "name F").warnings.empty());
    // D, deuterium, finds the hydrogen atom.
    EXPECT_EQ(run(s, "element D").atoms, list({6}));

    const auto lower = run(s, "record_type hetatm");
    EXPECT_TRUE(lower.atoms.empty());
    EXPECT_EQ(codes(lower.warnings), std::vector<std::string>{"W4003"});
    EXPECT_EQ(run(s, "record_type HETATM").atoms, list({5, 6, 7}));
    // NONE stands for atoms without an alternate location, 0 to 4 and 7; A adds atom 5, and B's
    // atom 6 stays out.
    EXPECT_EQ(run(s, "altloc NONE A").atoms, list({0, 1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(run(s, "altloc A").atoms, list({5}));
    // With a star the word is an ordinary pattern and no longer stands for a missing label, so it
    // matches nothing.
    EXPECT_TRUE(run(s, "altloc none*").atoms.empty());
    // Only C1 fits C*, and its residue brings in H1 and X1.
    EXPECT_EQ(run(s, "byres (name C*)").atoms, list({5, 6, 7}));
    EXPECT_TRUE(run(s, "name fe").atoms.empty());
}

TEST(Namespaces, ExplicitRefusesPlainIdentifiersAndAnnotationsAreChecked) {
    Builder b;
    // Label and author values are crossed: A is the label of this chain and the author name of the
    // next, and 5 is the label number here and the author number there. Each namespace thus picks
    // a different atom.
    b.chain("A", "X").residue("ALA", 5, "", false, 50).atom("CA", "C", {.auth_name = "CZ"});
    b.chain("B", "A").residue("GLY", 6, "", false, 5).atom("CA", "C");
    const core::Structure s = std::move(b).structure();
    const auto strict = with_namespace(Namespace::Explicit);
    // With the explicit namespace a plain name is ambiguous and refused, also inside "same ...
    // as"; the prefixed forms below still work.
    for (const char* text : {"chain A", "resid 5", "name CA", "resname ALA", "same name as index 0"}) {
        expect_error(run(s, text, strict), core::Code::error(6001));
    }
    EXPECT_EQ(run(s, "label_chain A", strict).atoms, list({0}));
    EXPECT_EQ(run(s, "auth_resid 5", strict).atoms, list({1}));
    EXPECT_EQ(run(s, "chain A").atoms, list({1}));  // auth by default
    EXPECT_EQ(run(s, "chain A", with_namespace(Namespace::Label)).atoms, list({0}));
    EXPECT_EQ(run(s, "resid 5", with_namespace(Namespace::Label)).atoms, list({0}));
    EXPECT_EQ(run(s, "name CA").atoms, list({1}));  // atom 0's author name is CZ
    EXPECT_EQ(run(s, "byres (auth_name CZ)").atoms, list({0}));

    expect_error(run(s, "plddt 70:100"), core::Code::error(4003), "required", "requested annotation column");
    EXPECT_EQ(run(s, "plddt 70:100").error->context_value("annotation"), "plddt");

    core::StructureData with_segid = s.data();
    // The column exists but holds integers where text is needed. That is an unusable value, code
    // 4002, and not the missing column of code 4003 seen above.
    with_segid.annotations.insert("segid", testing::annotation_of<std::int64_t>({1, 2}));
    expect_error(run(core::Structure(std::move(with_segid)), "segid A"), core::Code::error(4002), "annotation",
                 "segid");
}

TEST(Namespaces, RadiusReadsTheTableThePolicyNames) {
    const core::Structure s = elements();
    // Evaluation reads its radii from this same store, as the charmm result below shows.
    auto store = chem::TableStore::global();
    store->insert_table<chem::VdwRadii>(
        "charmm", "format: 1\nname: charmm\nversion: 1\nsource: test\nlicence: MIT\n\nC 1.5\nF 2.5\n");
    // The text is not a valid table, yet the error shows up only when the entry is asked for,
    // below.
    store->insert_table<chem::VdwRadii>("alvarez", "format: 1\nname: alvarez\nnot a table row at all\n");
    core::contract::AnalysisPolicy charmm;
    charmm.vdw_radii = core::contract::RadiiSet::Charmm;
    // In this table only C has 1.5, so the one carbon is found.
    EXPECT_EQ(run(s, "radius 1.5", charmm).atoms, list({5}));
    EXPECT_EQ(run(s, "radius 1.46:1.48").atoms, list({0}));  // bondi's fluorine

    core::contract::AnalysisPolicy broken;
    broken.vdw_radii = core::contract::RadiiSet::Alvarez;
    // The expected code is taken from the store itself, so the test demands that the query pass on
    // the store's error, whichever it is.
    const auto expected = store->entry<chem::VdwRadii>("alvarez", chem::kVdwRadiiOption);
    ASSERT_FALSE(expected.has_value());
    expect_error(run(s, "radius 1.5", broken), expected.error().to_diagnostic().code);
    // The comparison form has to report the broken table just as the membership form does.
    expect_error(run(s, "radius < 2", broken), expected.error().to_diagnostic().code);
}

TEST(SameKey, ResidueColumnAndAltlocExpansion) {
    Builder b;
    b.chain("A", "A").residue("ALA", 1).atom("N", "N", {.b_factor = 10.0f}).atom("CA", "C", {.b_factor = 10.0f});
    // 10.000001f is the next float above 10.0f, as floats near 10 lie about 0.00000095 apart. It
    // is therefore another key, and no tolerance joins the two.
    b.residue("HOH", 2).atom("O", "O", {.b_factor = 10.000001f});
    b.chain("B", "B").residue("ALA", 1).atom("N", "N").atom("CA", "C", {.b_factor = -0.0f, .alt = "A"});
    b.residue("GLY", 2).atom("CA", "C", {.b_factor = 0.0f, .alt = "A"});
    const core::Structure s = std::move(b).structure();
    // The expansion runs within what "chain A" kept, so the residues of chain B are not pulled in.
    EXPECT_EQ(run(s, "chain A and byres name CA").atoms, list({0, 1}));
    EXPECT_EQ(run(s, "byres name CA").atoms, list({0, 1, 3, 4, 5}));
    EXPECT_EQ(run(s, "same bfactor as index 0").atoms, list({0, 1}));
    EXPECT_EQ(run(s, "same bfactor as index 5").atoms, list({5}));  // -0.0 is another key
    // Atom 3 has no B factor, and a missing value is no key: the atom does not even match itself.
    EXPECT_TRUE(run(s, "same bfactor as index 3").atoms.empty());
    // "segment" is read from the segid annotation, and the diagnostic names that column.
    expect_error(run(s, "same segment as index 4"), core::Code::error(4003), "annotation", "segid");
    // For altloc, in contrast to the B factor, having no label is a key of its own, shared by
    // atoms 0 to 3.
    EXPECT_EQ(run(s, "same altloc as index 0").atoms, list({0, 1, 2, 3}));
    EXPECT_EQ(run(s, "same element as resname HOH").atoms, list({2}));
    EXPECT_EQ(run(s, "same name as index 0").atoms, list({0, 3}));
    EXPECT_EQ(run(s, "same label_name as index 0", with_namespace(Namespace::Explicit)).atoms, list({0, 3}));
    EXPECT_TRUE(run(s, "same resid as index 0").atoms.empty());
}

TEST(Macros, MissingAnnotationsAreRefusedEvenForEmptyCandidates) {
    const core::Structure s = two_molecules();
    // The column is demanded before the atoms are looked at, so even an empty scope does not hide
    // that it is missing.
    for (const char* text : {"ion", "lipid", "saccharide", "backbone"}) {
        expect_error(run(s, text, {}, core::AtomSelection::empty()), core::Code::error(4003), "required",
                     "CCD component annotations");
    }
    core::StructureData kinds = s.data();
    kinds.annotations.insert("component_kind", testing::annotation_of<std::int64_t>({1, 1, 1, 6, 6}));
    const core::Structure with_kinds(std::move(kinds));
    // backbone reads two columns. With the component kinds present, the complaint moves on to the
    // atom roles.
    expect_error(run(with_kinds, "backbone"), core::Code::error(4003), "required",
                 "explicit CCD polymer atom-role annotations");
    EXPECT_EQ(run(with_kinds, "water").atoms, list({3, 4}));
    expect_error(run(s, "plddt_low"), core::Code::error(4003), "required", "pLDDT confidence annotation");
    // Whether a hydrogen is polar depends on its partner, so the bonds are needed.
    expect_error(run(two_molecules(false), "polar_hydrogen"), core::Code::error(4003), "required", "bond topology");
}

TEST(Macros, SelectByAnnotationsChainsAndBonds) {
    Builder b;
    b.entity("1", core::EntityKind::Polymer);
    b.chain("A", "A", 0, core::PolymerKind::Protein).residue("ALA", 1);
    b.atom("N", "N").atom("H", "H").atom("CB", "C").atom("HB", "H");
    b.residue("LIG", 2, "", true).atom("C1", "C");
    b.chain("B", "B").residue("CYS", 3).atom("SG", "S").atom("HG", "H").atom("HX", "H");
    // Hydrogen 1 is bonded to N, 3 to C and 6 to S, while HX 7 has no bond.
    b.bond(0, 1).bond(2, 3).bond(5, 6);
    core::StructureData data = std::move(b).finish();
    data.annotations.insert("component_kind", testing::annotation_of<std::int64_t>({1, 1, 1, 1, 5, 0, 0, 0}));
    data.annotations.insert("polymer_atom_role",
                            testing::annotation_of<std::int64_t>({0x01, 0x01, 0x10, 0x10, {}, {}, {}, {}}));
    data.annotations.insert("plddt",
                            testing::annotation_of<double>({90.0, 70.0, 50.0, 95.0, std::nan(""), {}, {}, {}}));
    const core::Structure s(std::move(data));
    // The chain is of protein kind, so each of its atoms counts, also atom 4 of the hetero
    // residue.
    EXPECT_EQ(run(s, "protein").atoms, list({0, 1, 2, 3, 4}));
    // Atom 4 is protein by its chain and ligand by its component kind; the two macros may overlap.
    EXPECT_EQ(run(s, "ligand").atoms, list({4}));
    EXPECT_EQ(run(s, "backbone").atoms, list({0, 1}));
    // HB 3 has the same role value as CB 2 but is left out as a hydrogen, while backbone above
    // keeps H 1.
    EXPECT_EQ(run(s, "sidechain").atoms, list({2}));
    EXPECT_EQ(run(s, "hetero").atoms, list({4}));
    EXPECT_EQ(run(s, "hydrogen").atoms, list({1, 3, 6, 7}));
    EXPECT_EQ(run(s, "polar_hydrogen").atoms, list({1, 6}));
    // A hydrogen without a bond counts as nonpolar, so HX 7 joins the HB on carbon.
    EXPECT_EQ(run(s, "nonpolar_hydrogen").atoms, list({3, 7}));
    // A border value belongs to the lower band: 90 is confident and not very high, 70 is low, and
    // 50 is very low. NaN and absent values fall into no band.
    EXPECT_EQ(run(s, "plddt_confident").atoms, list({0}));
    EXPECT_EQ(run(s, "plddt_low").atoms, list({1}));
    EXPECT_EQ(run(s, "plddt_very_low").atoms, list({2}));
    EXPECT_EQ(run(s, "plddt_very_high").atoms, list({3}));

    core::StructureData integers = s.data();
    // An integer column serves as well as one of doubles: 85 falls into the confident band.
    integers.annotations.insert("plddt", testing::annotation_of<std::int64_t>({85, 20, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(run(core::Structure(std::move(integers)), "plddt_confident").atoms, list({0}));
}

TEST(Macros, ComponentKindsDecideTheAtomsTheirChainLeavesOpen) {
    // Chain A is a protein chain; chain B has no polymer kind, so its atoms
    // are decided one by one by their component kind.
    Builder b;
    b.entity("1", core::EntityKind::Polymer);
    b.chain("A", "A", 0, core::PolymerKind::Protein).residue("ALA", 1).atom("N", "N").atom("CA", "C");
    b.chain("B", "B").residue("MSE", 2).atom("N", "N").atom("CA", "C").atom("SE", "Se");
    b.residue("HOH", 3).atom("O", "O");
    core::StructureData data = std::move(b).finish();
    // Atom 1 has no kind but stands in the protein chain. Atoms 2 to 4 share a residue yet differ
    // in kind, which shows that the decision is made per atom.
    data.annotations.insert("component_kind", testing::annotation_of<std::int64_t>({1, {}, 1, 1, 0, 6}));
    const core::Structure s(std::move(data));
    // Atom 1 comes in through its chain, and atoms 2 and 3 through their kind; atom 4 of the same
    // residue stays out.
    EXPECT_EQ(run(s, "protein").atoms, list({0, 1, 2, 3}));
    EXPECT_EQ(run(s, "polymer").atoms, list({0, 1, 2, 3}));
    EXPECT_EQ(run(s, "water").atoms, list({5}));
    EXPECT_EQ(run(s, "ligand").atoms, list({}));
    // After a negation the macro runs within the atoms the left side kept.
    EXPECT_EQ(run(s, "not chain A and protein").atoms, list({2, 3}));
    // "not name CA" keeps 0, 2, 4 and 5, of which 0 is protein by its chain and 2 by its kind.
    EXPECT_EQ(run(s, "not name CA and protein").atoms, list({0, 2}));
    // The two negations leave 1, 3 and 4, and the macro then drops 4.
    EXPECT_EQ(run(s, "not name N and not water and protein").atoms, list({1, 3}));
}

TEST(Values, ComparisonsToleranceAndChunkReads) {
    Builder b;
    b.chain("A", "A").residue("ALA", 1);
    b.atom("N", "N", {.position = core::Vec3f{1.0f, 0, 0}, .b_factor = 30.0f});
    b.atom("CA", "C", {.position = core::Vec3f{1.05f, 0, 0}, .b_factor = 10.0f});
    // Atom 2 has no B factor and so must be missing from each bfactor result below.
    b.atom("C", "C", {.position = core::Vec3f{1.2f, 0, 0}});
    b.split_chunk();
    b.residue("GLY", 2).atom("N", "N", {.b_factor = 25.0f}).atom("CA", "C", {.b_factor = 20.0f});
    b.split_chunk();
    b.residue("GLY", 3).atom("N", "N", {.b_factor = 21.0f});
    const core::Structure s = std::move(b).structure();
    // With a single chunk the comparisons below would never read across a chunk border.
    ASSERT_GE(s.data().chunks.size(), 2u);

    core::contract::AnalysisPolicy loose;
    loose.float_tolerance = {0.1, 0.0};
    // 1.05 is 0.05 away from 1.0 and counts as equal under the tolerance of 0.1, while 1.2 does
    // not.
    EXPECT_EQ(run(s, "x == 1.0", loose).atoms, list({0, 1}));
    core::contract::AnalysisPolicy exact;
    exact.float_tolerance = {0.0, 0.0};
    EXPECT_EQ(run(s, "x == 1.0", exact).atoms, list({0}));
    EXPECT_EQ(run(s, "x != 1.0", exact).atoms, list({1, 2, 3, 4, 5}));
    // Even "!=" matches nothing against NaN, unlike the C++ operator, which would be true for each
    // value.
    for (const char* text : {"bfactor < nan", "bfactor == nan", "bfactor != nan"}) {
        EXPECT_TRUE(run(s, text).atoms.empty()) << text;
    }

    const Atoms all_rows = run(s, "bfactor > 20").atoms;
    // The values 30, 25 and 21 match; atom 4 with exactly 20 does not.
    EXPECT_EQ(all_rows, list({0, 3, 5}));
    std::vector<std::uint32_t> every(s.data().atom_count());
    for (std::uint32_t k = 0; k < every.size(); ++k) every[k] = k;
    // Listing each atom explicitly must give the same answer as the scope that stands for all
    // rows.
    EXPECT_EQ(run(s, "bfactor > 20", {}, core::AtomSelection::from_sorted(every)).atoms, all_rows);
    // The end of range() is exclusive, so the scope is atoms 0 to 4.
    EXPECT_EQ(run(s, "bfactor <= 20", {}, core::AtomSelection::range(0, 5)).atoms, list({1, 4}));

    expect_error(run(s, "prop abs charge < 0.5"), core::Code::error(4003), "annotation", "charge");
    core::StructureData charged = s.data();
    charged.annotations.insert("charge", testing::annotation_of<double>({-0.4, 0.6, -0.7, {}, 0.1, 0.0}));
    // The absolute values are 0.4, 0.6, 0.7, none, 0.1 and 0; the atom without a charge is not
    // read as 0.
    EXPECT_EQ(run(core::Structure(std::move(charged)), "prop abs charge < 0.5").atoms, list({0, 4, 5}));
}

TEST(Values, AtomSpecifierAndChirality) {
    Builder b;
    // Label and author values differ: this atom is CX in residue 1 by label, but CA in residue 10
    // by author.
    b.chain("A", "A").residue("ALA", 1, "", false, 10).atom("CX", "C", {.auth_name = "CA"});
    b.residue("ALA", 2, "B", false, 10).atom("CA", "C");
    b.residue("ALA", 10, "", false, 20).atom("CA", "C");
    core::StructureData data = std::move(b).finish();
    // Interned before the copy below is made and into the same table, so the ids fit the
    // annotations added later.
    const core::SymbolId a = *data.symbols.intern("A");
    const core::SymbolId r = *data.symbols.intern("R");
    const core::SymbolId rs = *data.symbols.intern("RS");
    const core::Structure bare(data);
    expect_error(run(bare, "atom A 10 CA"), core::Code::error(4003), "annotation", "segid");
    expect_error(run(bare, "chirality R"), core::Code::error(4003), "required", "CCD stereochemistry");
    // "and" hands only the surviving atoms to its right side. No atom is named XX, so the missing
    // chirality column is never needed; in the reverse order below it is, and the query is
    // refused.
    EXPECT_TRUE(run(bare, "byres (name XX and chirality R)").atoms.empty());
    expect_error(run(bare, "byres (chirality R and name XX)"), core::Code::error(4003), "required",
                 "CCD stereochemistry");

    data.annotations.insert("segid", testing::annotation_of<core::SymbolId>({a, a, a}));
    data.annotations.insert("chirality", testing::annotation_of<core::SymbolId>({r, rs, {}}));
    const core::Structure s(std::move(data));
    // The specifier reads segment, residue number and name. Atom 1 has author number 10 and the
    // name CA too, but its insertion code B keeps it out.
    EXPECT_EQ(run(s, "atom A 10 CA").atoms, list({0}));
    // By label, residue 10 is the third one, which gives atom 2.
    EXPECT_EQ(run(s, "atom A 10 CA", with_namespace(Namespace::Label)).atoms, list({2}));
    EXPECT_EQ(run(s, "atom A 1 CX", with_namespace(Namespace::Label)).atoms, list({0}));
    const auto unknown = run(s, "atom Q 10 CA");
    EXPECT_TRUE(unknown.atoms.empty());
    // Unlike the list selections, an atom specifier that finds nothing gives no warning.
    EXPECT_TRUE(unknown.warnings.empty());
    // The case does not matter, but the whole label has to match: r does not take the atom marked
    // RS.
    EXPECT_EQ(run(s, "chirality r").atoms, list({0}));
    EXPECT_EQ(run(s, "chirality R").atoms, list({0}));
    EXPECT_EQ(run(s, "chirality rs").atoms, list({1}));
}

// Chain A: LIG at (0,0,0) and (2,0,0), centre (1,0,0); chain B: (6,0,0),
// (20,0,0), (1,0,8), (1,0,-3), (-9.5,0,0).
core::Structure scene() {
    Builder b;
    b.chain("A", "A").residue("LIG", 1).atom("C1", "C", {.position = core::Vec3f{0, 0, 0}});
    b.atom("C2", "C", {.position = core::Vec3f{2, 0, 0}});
    b.chain("B", "B").residue("HOH", 2);
    // These become atoms 2 to 6, in this order.
    const core::Vec3f at[] = {{6, 0, 0}, {20, 0, 0}, {1, 0, 8}, {1, 0, -3}, {-9.5f, 0, 0}};
    for (const auto& p : at) b.atom("O", "O", {.position = p});
    return std::move(b).structure();
}

TEST(Geometric, FormsAskTheResolverWithTheOperandAsReference) {
    const core::Structure s = scene();
    // The nearest reference atom decides: atom 2 is 4 from C2, atom 5 about 3.16 from either, and
    // atom 4 about 8.06 away.
    EXPECT_EQ(run(s, "within 5 of (resname LIG)").atoms, list({0, 1, 2, 5}));
    // around leaves the reference atoms themselves out, which within keeps.
    EXPECT_EQ(run(s, "around 5 (resname LIG)").atoms, list({2, 5}));
    EXPECT_EQ(run(s, "beyond 5 of (resname LIG)").atoms, list({3, 4, 6}));
    EXPECT_TRUE(run(s, "within 5 of name XX").atoms.empty());
    EXPECT_TRUE(run(s, "isolayer 0 3 name XX").atoms.empty());
    // With no reference atom nothing is near, so beyond takes the whole structure where within
    // takes nothing.
    EXPECT_EQ(run(s, "beyond 5 of name XX").atoms.size(), 7u);

    // The inner "chain A" is evaluated among the atoms that "not chain A" left, so the reference
    // is empty. Wrapping it in global, as below, restores it.
    const auto scoped = run(s, "not chain A and within 5 of chain A");
    EXPECT_FALSE(scoped.error);
    EXPECT_TRUE(scoped.atoms.empty());
    EXPECT_EQ(run(s, "not chain A and within 5 of (global (chain A))").atoms, list({2, 5}));

    // Distances are measured from the centre (1,0,0): atom 4 is 8 away and inside, and atom 6 is
    // 10.5 away and outside, although C1 alone is only 9.5 from it.
    EXPECT_EQ(run(s, "sphzone 10 (resname LIG)").atoms, list({0, 1, 2, 4, 5}));
    // Radius 10 and heights 5 to -5 are relative to the same centre; atom 4 at height 8 drops out.
    EXPECT_EQ(run(s, "cyzone 10 5 -5 (resname LIG)").atoms, list({0, 1, 2, 5}));
    // Swapped heights select nothing without an error, whereas the reversed radii of sphlayer
    // below are refused.
    EXPECT_TRUE(run(s, "cyzone 10 -5 5 (resname LIG)").atoms.empty());
    // A radius of zero still finds an atom lying exactly on the point.
    EXPECT_EQ(run(s, "point 6 0 0 0").atoms, list({2}));

    expect_error(run(s, "sphlayer 8 4 (resname LIG)"), core::Code::error(4002), "geometry", "invalid radius interval");
    // An empty reference has no centre, so this is an error, whereas within simply finds nothing.
    expect_error(run(s, "sphzone 5 name XX"), core::Code::error(5003));
    // The resolver is demanded even though the empty reference would need no search.
    expect_error(run(s, "within 5 of name XX", {}, {}, false), core::Code::error(4003), "required", "spatial resolver");
}

}  // namespace
}  // namespace korvalin::query

namespace korvalin::query {
namespace {

TEST(Values, SmartsMatchesOverTheStructureAndKeepsTheScope) {
    using chem::formats::Site;
    const auto site = [](std::string_view symbol) {
        // Each atom sits at the origin, so the matches can rest only on elements and bonds.
        return Site{std::string(symbol), {0, 0, 0}, core::Element::from_symbol(symbol), 0};
    };
    // Acetic acid converted from a molecule: C0-C1(=O2)-O3.
    const auto built = chem::formats::build(
        "acid", std::vector<Site>{site("C"), site("C"), site("O"), site("O")},
        std::vector<chem::formats::SiteBond>{
            {0, 1, core::BondOrder::Single}, {1, 2, core::BondOrder::Double}, {1, 3, core::BondOrder::Single}});
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(run(*built, "smarts [#6]").atoms, list({0, 1}));
    // The pattern matches atoms 0 and 1, and the scope then drops 0.
    EXPECT_EQ(run(*built, "smarts [#6]", {}, core::AtomSelection::from_sorted({1, 2, 3})).atoms, list({1}));
    // Each atom of a match is selected: the carbon C1 with both of its oxygens, but not C0.
    EXPECT_EQ(run(*built, "smarts 'C(=O)O'").atoms, list({1, 2, 3}));
    // A recursive pattern selects just its first atom, C1, and the negation leaves the other
    // three.
    EXPECT_EQ(run(*built, "not smarts '[$(C=O)]'").atoms, list({0, 2, 3}));
    EXPECT_TRUE(run(*built, "smarts 'C#C'").atoms.empty());

    testing::Builder bare;
    // No bond is declared, so the connectivity is unknown, and even a pattern of one atom is
    // refused.
    bare.chain("A").residue("LIG", 1).atom("C1", "C").atom("C2", "C");
    expect_error(run(std::move(bare).structure(), "smarts C"), core::Code::error(4003), "required",
                 "resolved connectivity");
}

}  // namespace
}  // namespace korvalin::query
