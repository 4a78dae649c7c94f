/*
 * Builds small structures with the Molecule fixture, runs the standard annotators on them and
 * compares the whole resulting column, row by row, with hand-written values. The columns are
 * component_kind, one code per atom taken from its residue, and polymer_atom_role, a bit mask per
 * atom. The two single annotators return a result that may hold an error, while
 * annotate_standard_chemistry fills in both columns and returns the structure itself. A kind
 * column that is already there steers the roles, so several tests insert one first. The last test
 * checks the table of role names against the bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chem/roles/polymer_atom_role.hpp"
#include "chem/standard/standard_bonds.hpp"
#include "chem/standard/standard_chemistry.hpp"
#include "chem/standard/standard_components.hpp"
#include "chem/standard/standard_roles.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/topology/residue_names.hpp"
#include "structure_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Presence;
using testing::Molecule;
using Value = std::pair<std::int64_t, Presence>;

// Both constants hold the value 0 and differ in presence, and the pair comparison sees both parts.
// Unknown is expected where the column says nothing about the residue, such as the roles of a
// water or of an atom in no chain. Absent is expected for an atom inside a protein or nucleotide
// residue that has no role of its own, such as OXT.
constexpr Value kNotApplicable{0, Presence::Unknown};
constexpr Value kNoRole{0, Presence::Absent};

// One atom per residue name, in one chain, and a last residue in no chain.
core::Structure one_atom_residues(const std::vector<std::string_view>& names, std::string_view orphan) {
    Molecule m;
    m.chain();
    for (std::string_view name : names) m.residue(name).atom("X", "C", core::Vec3f{0, 0, 0});
    // The orphan is appended last, so n names give n + 1 rows and its value is the last one
    // expected.
    m.end_chain().residue(orphan).atom("X", "C", core::Vec3f{0, 0, 0});
    return m.finish();
}

// Reads an integer column back as (value, presence) pairs so that a test can compare all rows at
// once. A missing column or one of another type records a failure and gives an empty vector, which
// lets the test go on without dereferencing null.
std::vector<Value> annotation_column(const core::Structure& s, std::string_view name) {
    const core::AtomAnnotation* annotation = s->annotations.get(name);
    EXPECT_NE(annotation, nullptr) << name;
    if (annotation == nullptr) return {};
    const core::IntegerColumn* ints = annotation->get_if<core::IntegerColumn>();
    EXPECT_NE(ints, nullptr) << name;
    if (ints == nullptr) return {};
    std::vector<Value> out;
    for (std::uint32_t row = 0; row < ints->row_count(); ++row)
        out.emplace_back(ints->values[row], ints->presence(row));
    return out;
}

// Works on a copy of the data and wraps it in a new Structure, so the structure passed in keeps
// its own annotations and can serve as the base for several variants.
core::Structure with_column(const core::Structure& s, std::string_view name, core::AtomAnnotation annotation_column) {
    core::StructureData data = s.data();
    data.annotations.insert(name, std::move(annotation_column));
    return core::Structure(std::move(data));
}

core::IntegerColumn integers(std::vector<Value> entries) {
    return *core::IntegerColumn::from_entries(std::move(entries));
}

TEST(StandardComponents, MarksAminoAcidsNucleotidesAndSaccharides) {
    // Eleven names and the orphan give twelve rows. The lower case ala, the padded "ALA " and T
    // all miss, though ALA and DT match: names are compared exactly. The orphan is a plain ALA, so
    // its kNotApplicable can come only from its lack of a chain.
    const core::Structure input =
        one_atom_residues({"ALA", "MSE", "UNK", "DT", "U", "NAG", "GCS", "HOH", "ala", "T", "ALA "}, "ALA");
    const auto annotated = annotate_standard_components(input);
    ASSERT_TRUE(annotated) << annotated.error().to_string();
    const Value peptide{1, Presence::Present}, nucleotide{2, Presence::Present}, saccharide{3, Presence::Present};
    EXPECT_EQ(annotation_column(*annotated, "component_kind"),
              (std::vector<Value>{peptide, peptide, peptide, nucleotide, nucleotide, saccharide, saccharide,
                                  kNotApplicable, kNotApplicable, kNotApplicable, kNotApplicable, kNotApplicable}));
    // The annotator must put the column on the structure it returns and leave its input alone.
    EXPECT_FALSE(input->annotations.contains("component_kind"));

    // Every atom of a residue takes its residue's code.
    Molecule m;
    m.chain().residue("DA").atom("P", "P", core::Vec3f{0, 0, 0}).atom("OP1", "O", core::Vec3f{1, 0, 0});
    EXPECT_EQ(annotation_column(*annotate_standard_components(m.finish()), "component_kind"),
              (std::vector<Value>{nucleotide, nucleotide}));
}

TEST(StandardAnnotation, AnExistingColumnOfAnyTypeReturnsTheSameStructure) {
    const core::Structure base = one_atom_residues({"ALA"}, "GLY");
    // The columns have two rows because the base has two atoms, the ALA in the chain and the GLY
    // outside it. One column of each type is tried, since the mere presence of the name must stop
    // the annotator, whatever the column holds.
    const std::vector<core::AtomAnnotation> columns = {
        integers({{5, Presence::Present}, {5, Presence::Present}}),
        *core::RealColumn::from_entries({{1.0, Presence::Present}, {2.0, Presence::Present}}),
        *core::BooleanColumn::from_entries({{true, Presence::Present}, {false, Presence::Present}}),
        *core::SymbolColumn::from_entries({{0, Presence::Present}, {1, Presence::Present}}),
    };
    for (const core::AtomAnnotation& existing : columns) {
        const core::Structure kinds = with_column(base, "component_kind", existing);
        const auto same_kinds = annotate_standard_components(kinds);
        ASSERT_TRUE(same_kinds);
        // Sharing the payload is a stronger demand than equal content: the annotator has to return
        // early and hand back the same data, not rebuild an equal structure.
        EXPECT_TRUE(same_kinds->shares_payload_with(kinds)) << existing.kind_word();

        // The roles column is set on the base without the kinds, so what stops the second
        // annotator is its own output column.
        const core::Structure roles = with_column(base, "polymer_atom_role", existing);
        const auto same_roles = annotate_standard_protein_roles(roles);
        ASSERT_TRUE(same_roles);
        EXPECT_TRUE(same_roles->shares_payload_with(roles)) << existing.kind_word();
    }
}

TEST(StandardAnnotation, NoAtomsGiveAnEmptyColumnOnANewStructure) {
    const core::Structure empty;
    // Both annotators have the same signature, so the braced list can hold them as function
    // pointers and one loop covers both.
    for (const auto& annotate : {annotate_standard_components, annotate_standard_protein_roles}) {
        const auto annotated = annotate(empty);
        ASSERT_TRUE(annotated);
        // An empty structure is not a reason to return early. The column is still added, with zero
        // rows, so later code finds it by name; a new payload is therefore expected here, in
        // contrast to the case of an existing column.
        EXPECT_FALSE(annotated->shares_payload_with(empty));
        EXPECT_EQ(annotated->data().annotations.size(), 1u);
        for (const auto& [name, annotation] : annotated->data().annotations)
            EXPECT_EQ(annotation.row_count(), 0u) << name;
    }
}

// GLY N CA C O OXT H, water O H1, ALA N CA CB, and an ALA in no chain.
core::Structure protein_and_water() {
    Molecule m;
    m.chain().residue("GLY");
    // All six atoms get the element C, even N, O and H. The roles expected for this GLY must
    // therefore follow from the atom names.
    for (std::string_view name : {"N", "CA", "C", "O", "OXT", "H"}) m.atom(name, "C", core::Vec3f{0, 0, 0});
    m.residue("HOH").atom("O", "O", core::Vec3f{0, 0, 0}).atom("H1", "H", core::Vec3f{0, 0, 0});
    m.residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
    // The atom with an empty name tests that a nameless atom in a protein residue gets kNoRole and
    // does not match some entry by accident.
    m.atom("CB", "C", core::Vec3f{0, 0, 0}).atom("", "C", core::Vec3f{0, 0, 0});
    m.end_chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0});
    return m.finish();
}

TEST(StandardRoles, BackboneAtomsOfProteinResiduesGetTheirRole) {
    const auto annotated = annotate_standard_protein_roles(protein_and_water());
    ASSERT_TRUE(annotated) << annotated.error().to_string();
    const auto role = [](std::uint32_t bits) { return Value{bits, Presence::Present}; };
    // Each role is one bit: N is 1, CA 2, C 4, O 8 and CB 131072, which is 2 to the power 17. The
    // last N belongs to an ALA but lies in no chain, so it gets kNotApplicable where the N of the
    // other ALA gets 1.
    EXPECT_EQ(annotation_column(*annotated, "polymer_atom_role"),
              (std::vector<Value>{role(1), role(2), role(4), role(8), kNoRole, kNoRole,  // GLY
                                  kNotApplicable, kNotApplicable,                        // water
                                  role(1), role(2), role(131072), kNoRole,               // ALA
                                  kNotApplicable}));                                     // no chain
}

TEST(StandardRoles, AnIntegerComponentKindDecidesBeforeTheName) {
    // ALA (N CA CB) then NAG (N CA C O CB); the value at each residue's first
    // atom decides.
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
    m.atom("CB", "C", core::Vec3f{0, 0, 0});
    m.residue("NAG");
    for (std::string_view name : {"N", "CA", "C", "O", "CB"}) m.atom(name, "C", core::Vec3f{0, 0, 0});
    const core::Structure base = m.finish();
    // Sets the kind at row 0, the first atom of ALA, and at row 3, the first atom of NAG, then
    // returns the eight roles. The other six rows hold a present 0, so reading the kind from a
    // later atom of a residue would give a different answer.
    const auto roles_with = [&](std::int64_t ala, std::int64_t nag) {
        std::vector<Value> kinds(8, {0, Presence::Present});
        kinds[0] = {ala, Presence::Present};
        kinds[3] = {nag, Presence::Present};
        return annotation_column(*annotate_standard_protein_roles(with_column(base, "component_kind", integers(kinds))),
                                 "polymer_atom_role");
    };
    const std::vector<Value> ala_roles{{1, Presence::Present}, {2, Presence::Present}, {131072, Presence::Present}};
    const std::vector<Value> nag_roles{{1, Presence::Present},
                                       {2, Presence::Present},
                                       {4, Presence::Present},
                                       {8, Presence::Present},
                                       {131072, Presence::Present}};
    // The lengths match the atoms of the two residues, three for ALA and five for NAG, so a joined
    // vector has eight rows.
    const std::vector<Value> no_ala(3, kNotApplicable), no_nag(5, kNotApplicable);
    const auto joined = [](std::vector<Value> a, const std::vector<Value>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    EXPECT_EQ(roles_with(2, 9), joined(no_ala, no_nag));      // 2 on ALA: not a protein residue
    // The value 0 is inside the accepted range and is obeyed: it takes the roles from ALA in spite
    // of its name. Only values outside the range fall back to the name, as the next case shows
    // with 9 and -1.
    EXPECT_EQ(roles_with(0, 1), joined(no_ala, nag_roles));   // 1 on NAG: a protein residue
    EXPECT_EQ(roles_with(9, -1), joined(ala_roles, no_nag));  // outside 0 to 7: the name decides
    EXPECT_EQ(roles_with(7, 6), joined(no_ala, no_nag));

    // An absent value at the first atom, or a column of another type: the name.
    std::vector<Value> absent(8, {1, Presence::Present});
    // Both values would change the result if their presence were ignored: the 2 would strip ALA of
    // its roles and the 1 would give roles to NAG. The present 1 on the other rows must not be
    // used in their place.
    absent[0] = {2, Presence::Absent};
    absent[3] = {1, Presence::Unknown};
    EXPECT_EQ(annotation_column(*annotate_standard_protein_roles(with_column(base, "component_kind", integers(absent))),
                                "polymer_atom_role"),
              joined(ala_roles, no_nag));
    // Read as a number, 2.0 would rule out ALA as the integer 2 does above. The expected roles on
    // ALA show that a real column is not consulted.
    const core::RealColumn reals =
        *core::RealColumn::from_entries(std::vector<std::pair<double, Presence>>(8, {2.0, Presence::Present}));
    EXPECT_EQ(annotation_column(*annotate_standard_protein_roles(with_column(base, "component_kind", reals)),
                                "polymer_atom_role"),
              joined(ala_roles, no_nag));
}

TEST(StandardChemistry, TheCoreVocabularyIsTheChemistryOne) {
    // Holds the core list and the two chemistry predicates together. An entry that is not an amino
    // acid must be a nucleotide, so a further kind in the core list would make this test fail
    // until the predicates and the test agree on it.
    for (const core::StandardResidueName& entry : core::standard_residue_names()) {
        EXPECT_EQ(is_amino_acid_component(entry.name), entry.kind == core::StandardResidueKind::AminoAcid)
            << entry.name;
        EXPECT_EQ(is_nucleotide_component(entry.name), entry.kind != core::StandardResidueKind::AminoAcid)
            << entry.name;
    }
}

// The column of one atom per residue name, in one chain, then an ALA in none.
std::vector<Value> kinds_of(const std::vector<std::pair<std::string_view, int>>& residues) {
    Molecule m;
    m.chain();
    for (const auto& [name, atoms] : residues) {
        m.residue(name);
        // The atoms are named X0, X1 and so on and are all carbon, so nothing but the residue name
        // and the number of atoms can decide the kind. A residue with k atoms gives k rows.
        for (int k = 0; k < atoms; ++k) m.atom("X" + std::to_string(k), "C", core::Vec3f{0, 0, 0});
    }
    m.end_chain().residue("ALA").atom("CA", "C", core::Vec3f{0, 0, 0});
    return annotation_column(annotate_standard_chemistry(m.finish()), "component_kind");
}

TEST(StandardChemistry, ComponentKindsIncludeWaterAndSingleAtomIons) {
    // The input gives 14 rows: SOL takes three of them and the second CLA two, and the orphan ALA
    // closes the column. The single-atom CLA is an ion, but both rows of the two-atom CLA are
    // kNotApplicable.
    const Value peptide{1, Presence::Present}, nucleotide{2, Presence::Present}, saccharide{3, Presence::Present},
        water{6, Presence::Present}, ion{7, Presence::Present};
    // CLA is chloride in one force field and chlorophyll in the dictionary:
    // an ion only as a single atom.
    EXPECT_EQ(kinds_of({{"ALA", 1},
                        {"DT", 1},
                        {"NAG", 1},
                        {"HOH", 1},
                        {"SOL", 3},
                        {"ZN", 1},
                        {"NA+", 1},
                        {"CLA", 1},
                        {"CLA", 2},
                        {"LIG", 1}}),
              (std::vector<Value>{peptide, nucleotide, saccharide, water, water, water, water, ion, ion, ion,
                                  kNotApplicable, kNotApplicable, kNotApplicable, kNotApplicable}));
    // These two look at the name alone and know nothing of the number of atoms, which the
    // annotator has to check for itself.
    EXPECT_TRUE(is_ion_component("IOD"));
    EXPECT_FALSE(is_ion_component("SO4"));
}

TEST(StandardChemistry, ANameJudgedOnceStillCountsEachResiduesAtoms) {
    // Element symbols such as ZN and MG are names every structure shares; what
    // is known of them is kept, but an ion is still a residue of one atom, in
    // this structure and in the next.
    const Value peptide{1, Presence::Present}, ion{7, Presence::Present};
    // ZN comes first with two atoms and then with one, MG the other way round. A remembered "not
    // an ion" would lose the second ZN, and a remembered "ion" would mark the MG of three atoms.
    // The second pass builds a fresh structure and must give the same nine rows, so what is kept
    // between calls may not depend on the residues seen earlier.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(kinds_of({{"ZN", 2}, {"ZN", 1}, {"MG", 1}, {"MG", 3}, {"ALA", 1}}),
                  (std::vector<Value>{kNotApplicable, kNotApplicable, ion, ion, kNotApplicable, kNotApplicable,
                                      kNotApplicable, peptide, kNotApplicable}))
            << pass;
    }
}

// Roles of the atoms of one residue (name, element) in a chain.
std::vector<Value> roles_of(std::string_view residue,
                            const std::vector<std::pair<std::string_view, std::string_view>>& atoms) {
    // One residue in one chain and no orphan, so the result has exactly one row per atom listed
    // and can be compared or joined without trimming.
    Molecule m;
    m.chain().residue(residue);
    for (const auto& [name, element] : atoms) m.atom(name, element, core::Vec3f{0, 0, 0});
    return annotation_column(annotate_standard_chemistry(m.finish()), "polymer_atom_role");
}

Value role(std::uint32_t bits) { return {bits, Presence::Present}; }

// Roles combine as bits. CB is both the beta carbon, 131072, and part of the side chain, 16, which
// makes 131088, while OG has 16 alone. OXT gets no role here although it is a heavy atom outside
// the four backbone names, so the side chain bit is not simply given to whatever is left over.
TEST(StandardChemistry, AminoAcidRolesCoverTheSideChain) {
    // Hydrogens are known by element or, without one, by name.
    EXPECT_EQ(roles_of("SER", {{"N", "N"},
                               {"CA", "C"},
                               {"C", "C"},
                               {"O", "O"},
                               {"CB", "C"},
                               {"OG", "O"},
                               {"OXT", "O"},
                               {"H", "H"},
                               {"HB2", ""},
                               {"1HB", ""},
                               {"XH", "H"},
                               {"", "C"}}),
              (std::vector<Value>{role(1), role(2), role(4), role(8), role(131072 | 16), role(16), kNoRole, kNoRole,
                                  kNoRole, kNoRole, kNoRole, kNoRole}));
    EXPECT_EQ(roles_of("HOH", {{"O", "O"}}), (std::vector<Value>{kNotApplicable}));
}

TEST(StandardChemistry, NucleotideRolesOfPurinesAndPyrimidines) {
    // The bits run on from those of the protein roles, one power of two per role, from 32 for the
    // phosphorus to 65536 for the base.
    const Value phosphate = role(32), o5 = role(64), c5 = role(128), c4 = role(256), c3 = role(512), o3 = role(1024),
                o4 = role(2048), c1 = role(4096), c2 = role(8192), glycosidic = role(16384), reference = role(32768),
                base = role(65536);
    // In DA the N9 is the glycosidic atom and C4 the reference, which leaves N1 and C2 as ordinary
    // base atoms. In U below, N1 and C2 take those two roles and C4 becomes the ordinary one. OP1
    // and the hydrogen get no role.
    EXPECT_EQ(roles_of("DA", {{"P", "P"},
                              {"OP1", "O"},
                              {"O5'", "O"},
                              {"C5'", "C"},
                              {"C4'", "C"},
                              {"O4'", "O"},
                              {"C3'", "C"},
                              {"O3'", "O"},
                              {"C2'", "C"},
                              {"C1'", "C"},
                              {"N9", "N"},
                              {"C4", "C"},
                              {"N1", "N"},
                              {"C2", "C"},
                              {"N6", "N"},
                              {"H61", "H"}}),
              (std::vector<Value>{phosphate, kNoRole, o5, c5, c4, o4, c3, o3, c2, c1, glycosidic, reference, base, base,
                                  base, kNoRole}));
    // A pyrimidine in the old names: the glycosidic atom is N1, the reference C2.
    EXPECT_EQ(roles_of("U", {{"O1P", "O"},
                             {"O5*", "O"},
                             {"C1*", "C"},
                             {"O2*", "O"},
                             {"N1", "N"},
                             {"C2", "C"},
                             {"C4", "C"},
                             {"O4", "O"}}),
              (std::vector<Value>{kNoRole, o5, c1, kNoRole, glycosidic, reference, base, base}));
}

TEST(StandardChemistry, ResiduesOfEveryFamilyInOneChainKeepTheirOwnRoles) {
    // The same atom names mean another role in an amino acid, a purine and a
    // pyrimidine: residues of the three families, interleaved in one chain,
    // each get the roles they get alone.
    const std::vector<std::pair<std::string_view, std::string_view>> atoms = {
        {"N1", "N"}, {"C4", "C"}, {"C2", "C"}, {"N9", "N"}, {"CA", "C"}, {"HB2", "H"}, {"HB3", ""}};
    // Families change from one residue to the next and SER comes twice, so a table or a match
    // carried over from the previous residue would show up as a wrong role.
    const std::vector<std::string_view> residues = {"DG", "SER", "U", "DA", "ALA", "DC", "SER", "G"};
    Molecule m;
    m.chain();
    std::vector<Value> expected;
    for (const std::string_view residue : residues) {
        m.residue(residue);
        for (const auto& [name, element] : atoms) m.atom(name, element, core::Vec3f{0, 0, 0});
        // The expectation is computed by annotating the same residue on its own, so this test
        // compares two runs and needs no bit values.
        const std::vector<Value> alone = roles_of(residue, atoms);
        expected.insert(expected.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(annotation_column(annotate_standard_chemistry(m.finish()), "polymer_atom_role"), expected);
    // Without these two checks the comparison above would also hold if all families were treated
    // alike. The residues contain both N1 and N9, so a purine has to be told from a pyrimidine by
    // the residue name, not by whether N9 is there.
    EXPECT_NE(roles_of("DG", atoms), roles_of("U", atoms));
    EXPECT_NE(roles_of("DG", atoms), roles_of("SER", atoms));
}

TEST(StandardChemistry, ExistingColumnsStayAndARecordedKindDecides) {
    Molecule m;
    m.chain().residue("ALA").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
    m.residue("NAG").atom("N", "N", core::Vec3f{0, 0, 0}).atom("CA", "C", core::Vec3f{0, 0, 0});
    const core::Structure base = m.finish();

    // The entries are value-initialised because their content does not matter: with both names
    // taken there is nothing left to add, and the very same payload must come back.
    const core::Structure both = with_column(with_column(base, "component_kind", integers(std::vector<Value>(4))),
                                             "polymer_atom_role", integers(std::vector<Value>(4)));
    EXPECT_TRUE(annotate_standard_chemistry(both).shares_payload_with(both));

    // 2 on the ALA and 1 on the NAG: the NAG gets backbone roles, the ALA none;
    // the recorded kinds stay as they are.
    const core::IntegerColumn recorded =
        integers({{2, Presence::Present}, {2, Presence::Present}, {1, Presence::Present}, {1, Presence::Present}});
    // Only the kind column is present, so the roles are still computed, and they are computed from
    // the recorded kinds and not from the names.
    const core::Structure annotated = annotate_standard_chemistry(with_column(base, "component_kind", recorded));
    EXPECT_EQ(annotation_column(annotated, "polymer_atom_role"),
              (std::vector<Value>{kNotApplicable, kNotApplicable, role(1), role(2)}));
    EXPECT_EQ(annotation_column(annotated, "component_kind"),
              annotation_column(with_column(base, "component_kind", recorded), "component_kind"));
}

TEST(PolymerAtomRoles, NamesAndComposites) {
    EXPECT_EQ(polymer_atom_role_names().size(), 23u);
    EXPECT_EQ(polymer_atom_role_bits("protein_beta_carbon"), 131072u);
    // The composites are sums of single roles. The backbone is 32 + 64 + 128 + 256 + 512 + 1024 =
    // 2016, and the base group is 16384 + 32768 + 65536 = 114688.
    EXPECT_EQ(polymer_atom_role_bits("nucleic_backbone"), 2016u);
    EXPECT_EQ(polymer_atom_role_bits("nucleic_base_group"), 114688u);
    // A known name may have no bits at all, so 0 is a valid answer and differs from nullopt, which
    // the wrongly cased name below gives.
    EXPECT_EQ(polymer_atom_role_bits("unknown"), 0u);
    EXPECT_EQ(polymer_atom_role_bits("Protein_Nitrogen"), std::nullopt);
    std::uint32_t singles = 0;
    for (const PolymerAtomRoleName& entry : polymer_atom_role_names()) {
        // Composites have several bits and "unknown" has none, so both are skipped. The union of
        // the rest must equal the full mask: a role bit without a name of its own, or a named bit
        // outside the mask, breaks the equality.
        if (std::has_single_bit(entry.bits)) singles |= entry.bits;
    }
    // The name before :: is looked up among namespaces and types only, so the function role above
    // does not hide the namespace role here.
    EXPECT_EQ(singles, role::kAllRoles);
}

}  // namespace
}  // namespace korvalin::chem
