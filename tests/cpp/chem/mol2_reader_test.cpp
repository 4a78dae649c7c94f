// MOL2 reading: sections, the MOLECULE header, atom and bond lines, the
// count check, SYBYL and force-field types, and the real files of the MDAnalysisTests data.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "chem/formats/mol2.hpp"
#include "small_molecule_fixture.hpp"

namespace korvalin::chem::formats {
namespace {

using Mol2Kind = Mol2Error::Kind;

std::string record(const std::string& counts, const std::string& atoms, const std::string& bonds,
                   const std::string& before = "") {
    return before + "@<TRIPOS>MOLECULE\nmini\n" + counts + "\nSMALL\nNO_CHARGES\n\n@<TRIPOS>ATOM\n" + atoms +
           "@<TRIPOS>BOND\n" + bonds;
}

// Five atoms on six lines: the blank one is skipped. The optional fields after the type are
// substructure id, substructure name, charge and status bits.
const std::string kAtoms =
    "1 C1 0 0 0 C.3\n"
    "2 O1 1 0 0 O.co2 1 LIG -0.5\n"
    "\n"
    "3 N1 2 0 0 N.pl3 1 LIG 0.25 DSPMOD TYPECOL\n"
    "4 X 3 0 0 Du\n"
    "5 C2 4 0 0 C.ar\n";
const std::string kBonds = "1 1 2 1\n2 2 3 ar\n3 3 4 du BACKBONE\n4 4 5 2\n";

// Returns the kind of the refusal. If the text is read after all, the failure is recorded and
// Unrepresentable comes back, a kind that no caller here expects, so the comparison fails too.
Mol2Kind mol2_error_of(const std::string& text) {
    const auto r = parse_mol2_record(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? Mol2Kind::Unrepresentable : r.error().kind();
}

TEST(Mol2Reader, ReadsAtomsBondsAndHeader) {
    // Comments and blank lines may precede the first section; other text there is refused, as the
    // "junk" case below shows.
    const auto r = parse_mol2_record(record("5 4 1 0 0", kAtoms, kBonds, "# made by hand\n\n"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "mini");
    // The first two numbers, 5 and 4, are the atom and bond counts; the rest are kept as given.
    EXPECT_EQ(r->other_counts, (std::vector<std::size_t>{1, 0, 0}));
    EXPECT_EQ(r->molecule_type, "SMALL");
    EXPECT_EQ(r->charge_type, "NO_CHARGES");
    EXPECT_FALSE(r->status_bits.has_value());
    ASSERT_EQ(r->molecule.atoms.size(), 5u);
    EXPECT_EQ(r->molecule.atoms[0].element, core::Element(6));
    EXPECT_EQ(r->molecule.atoms[1].element, core::Element(8));
    EXPECT_FALSE(r->molecule.atoms[3].element.has_value());
    EXPECT_FALSE(r->atom_metadata[0].substructure_id.has_value());
    EXPECT_FALSE(r->atom_metadata[0].charge.has_value());
    EXPECT_EQ(r->atom_metadata[1].charge, std::optional<double>(-0.5));
    EXPECT_EQ(r->atom_metadata[1].substructure_name, std::optional<std::string>("LIG"));
    // What follows the charge is kept as one string, not split into separate flags.
    EXPECT_EQ(r->atom_metadata[2].status_bits, std::optional<std::string>("DSPMOD TYPECOL"));
    // Ids in the file start at 1 and indices here at 0, so bond 2-3 becomes {1, 2}. The type `ar`
    // becomes order 4 and `du` order 0; the original text stays in the bond metadata.
    const std::vector<MolBond> bonds = {{0, 1, 1}, {1, 2, 4}, {2, 3, 0}, {3, 4, 2}};
    EXPECT_EQ(r->molecule.bonds, bonds);
    EXPECT_EQ(r->bond_metadata[2].bond_type, "du");
    EXPECT_EQ(r->bond_metadata[2].status_bits, std::optional<std::string>("BACKBONE"));
}

TEST(Mol2Reader, RefusesBadRecords) {
    // Most cases break one rule and keep the rest valid: the repeated atom id 1 comes with a count
    // of 6, so the count is right. Where two rules break, the order of checks shows: atom id 0 is
    // reported as Identifier although 5 atoms are declared and one is given. Bond ids must be
    // unique as well, and bond types are case-sensitive, so `AR` is malformed.
    const std::vector<std::pair<std::string, Mol2Kind>> cases = {
        {record("5 4", kAtoms, kBonds, "junk\n"), Mol2Kind::Malformed},
        {record("5", kAtoms, kBonds), Mol2Kind::Malformed},
        {record("5 x", kAtoms, kBonds), Mol2Kind::Malformed},
        {"@<TRIPOS>MOLECULE\nmini\n1 0\nSMALL\n@<TRIPOS>ATOM\n1 C 0 0 0 C.3\n@<TRIPOS>BOND\n", Mol2Kind::Malformed},
        {record("1 0", "1 C 0 0 0 C.3\n", "", "") + "@<TRIPOS>MOLECULE\n", Mol2Kind::Malformed},
        {record("6 4", kAtoms + "1 C9 0 0 0 C.3\n", kBonds), Mol2Kind::Identifier},
        {record("5 4", kAtoms, "1 1 2 1\n2 2 3 AR\n3 3 4 du\n4 4 5 2\n"), Mol2Kind::Malformed},
        {record("5 4", kAtoms, "1 1 2 1\n2 2 7 1\n3 3 4 du\n4 4 5 2\n"), Mol2Kind::Identifier},
        {record("5 4", kAtoms, "1 1 2 1\n1 2 3 1\n3 3 4 du\n4 4 5 2\n"), Mol2Kind::Identifier},
        {record("5 4", "0 C 0 0 0 C.3\n", ""), Mol2Kind::Identifier},
        {record("1 0", "1 C 0 0 0\n", ""), Mol2Kind::Malformed},
        {record("1 0", "1 C 0 0 z C.3\n", ""), Mol2Kind::Malformed},
        {record("6 4", kAtoms, kBonds), Mol2Kind::CountMismatch},
        {record("5 5", kAtoms, kBonds), Mol2Kind::CountMismatch},
        {"@<TRIPOS>MOLECULE\nmini\n1 1\nSMALL\nX\n@<TRIPOS>ATOM\n1 C 0 0 0 C.3\n", Mol2Kind::Malformed},
        {"@<TRIPOS>\n", Mol2Kind::Malformed},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(mol2_error_of(text), kind) << text;
    EXPECT_EQ(Mol2Error(Mol2Kind::Identifier).message(), "MOL2 identifier is zero, duplicated, or unresolved");
    EXPECT_EQ(Mol2Error(Mol2Kind::CountMismatch).message(), "MOL2 declared counts do not match its sections");
}

TEST(Mol2Reader, AtomTypeElements) {
    // The part before the dot must be an element symbol in its exact case. `Ca` is calcium, but
    // `CA` and `ca` give nothing, because force fields use such spellings for other atoms; `HO`
    // must not become holmium nor `NA` sodium.
    const std::vector<std::pair<std::string, std::optional<core::Element>>> cases = {
        {"C.ar", core::Element(6)},  {"Cl", core::Element(17)}, {"N.pl3", core::Element(7)}, {"Ca", core::Element(20)},
        {"S.O2", core::Element(16)}, {"Pt", core::Element(78)}, {"Du", std::nullopt},        {"LP", std::nullopt},
        {"Any", std::nullopt},       {"Hal", std::nullopt},     {"ca", std::nullopt},        {"ho", std::nullopt},
        {"CA", std::nullopt},        {"HO", std::nullopt},      {"NA", std::nullopt},        {"CT", std::nullopt},
        {"opls_135", std::nullopt},  {"", std::nullopt},        {".3", std::nullopt}};
    for (const auto& [type, element] : cases) EXPECT_EQ(mol2_type_element(type), element) << type;
    for (const std::string type : {"C.3", "O.co2", "H", "Du", "LP", "Zn", "Fe"})
        EXPECT_TRUE(is_sybyl_type(type)) << type;
    // Case counts on both sides of the dot: `C.AR` fails although its element part is valid, and
    // `ZN` fails where `Zn` passes.
    for (const std::string type : {"CA", "ca", "HO", "OS", "CM", "CN", "OW", "HW", "H1", "c3", "C.AR", "ZN"}) {
        EXPECT_FALSE(is_sybyl_type(type)) << type;
    }
}

// Force-field types: the element comes from the name, hydroxyl hydrogens and
// aromatic carbons stay hydrogen and carbon, ions are named by their residue.
TEST(Mol2Reader, ForceFieldTypesTakeElementsFromNames) {
    // Each entry is atom name, residue and atomic number. `NA` shows why the residue matters: in
    // LIG it is nitrogen (7), in residue NA it is sodium (11). Some two-letter names need no
    // matching residue, such as `CL1` in LIG and `FE` in HEM.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"HO", "LIG", 1},   {"CA", "PHE", 6},   {"CA", "LIG", 6},  {"HG", "SER1", 1},  {"NA", "LIG", 7},
        {"OS", "LIG", 8},   {"CL1", "LIG", 17}, {"Cl", "LIG", 17}, {"BR1", "LIG", 35}, {"NA", "NA", 11},
        {"Na+", "Na+", 11}, {"FE", "HEM", 26},  {"ZN", "ZN", 30},  {"C12", "LIG", 6},  {"O1W", "WAT", 8}};
    for (const auto& [name, residue, number] : cases) {
        EXPECT_EQ(mol2_name_element(name, residue), core::Element(static_cast<std::uint8_t>(number)))
            << name << " in " << residue;
    }
    // Three atoms have force-field types and take their element from the name. The third has the
    // SYBYL type `O.3`, which gives oxygen directly, so it is absent from the notes.
    const auto r = parse_mol2_record(record("4 0",
                                            "1 CG 0 0 0 CA 1 LIG -0.1\n2 HO 1 0 0 HO 1 LIG 0.4\n"
                                            "3 O1 2 0 0 O.3 0 LIG -0.6\n4 C1 3 0 0 ca 0 LIG 0\n",
                                            ""));
    ASSERT_TRUE(r.has_value());
    std::vector<std::optional<core::Element>> elements;
    for (const MolAtom& atom : r->molecule.atoms) elements.push_back(atom.element);
    EXPECT_EQ(elements, (std::vector<std::optional<core::Element>>{core::Element(6), core::Element(1), core::Element(8),
                                                                   core::Element(6)}));
    EXPECT_EQ(r->notes.name_typed, (std::vector<std::string>{"CA", "HO", "ca"}));
    EXPECT_EQ(r->notes.name_typed_atoms, 3u);
    // subst_id 0 names no substructure.
    EXPECT_EQ(r->notes.zero_substructures, 2u);
    // Atom 3 has a substructure name but id 0, so its id is left empty.
    EXPECT_FALSE(r->atom_metadata[2].substructure_id.has_value());
    EXPECT_EQ(r->atom_metadata[0].substructure_id, std::optional<std::uint64_t>(1));
}

// A refusal names the line and the token at fault.
TEST(Mol2Reader, RefusalsNameTheirLineAndToken) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {record("1 0", "1 C 0 0 z C.3\n", ""), 8, "z"},
        {record("1 0", "1 C 0 0 0 C.3 x\n", ""), 8, "x"},
        {record("2 1", "1 C 0 0 0 C.3\n2 C 1 0 0 C.3\n", "1 1 2 AR\n"), 11, "AR"},
        {record("2 1", "1 C 0 0 0 C.3\n2 C 1 0 0 C.3\n", "1 1 7 1\n"), 11, "7"},
        {record("5 x", kAtoms, kBonds), 3, "x"},
    };
    for (const auto& [text, line, token] : cases) {
        const auto r = parse_mol2_record(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().line_in(text), std::optional<std::size_t>(line)) << text;
        EXPECT_EQ(r.error().token(), token) << text;
    }
}

TEST(Mol2Reader, RealFiles) {
    const auto molecule = testing::mda_text("mol2/Molecule.mol2");
    // This file alone decides whether to skip. Once it is found, a missing later file fails the
    // test.
    if (!molecule) GTEST_SKIP() << "MDAnalysisTests data not installed";
    const auto r = parse_mol2_record(*molecule);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "FXA101_1");
    EXPECT_EQ(r->molecule.atoms.size(), 49u);
    EXPECT_EQ(r->molecule.bonds.size(), 51u);
    // Sections that are not turned into atoms, bonds or header fields are kept here, with leading
    // spaces, blank lines and comments intact.
    ASSERT_EQ(r->sections.size(), 1u);
    EXPECT_EQ(r->sections[0].name, "SUBSTRUCTURE");
    EXPECT_EQ(r->sections[0].lines, (std::vector<std::string>{"  1 Q101  19 GROUP 4 **** **** 0", "",
                                                              "# MOE 2011.10 (io_trps.svl 2011.10)"}));

    // One atom, no bonds declared and no BOND section: read, the CRYSIN section kept.
    const auto crysin = testing::mda_text("mol2/test_crysin.mol2");
    ASSERT_TRUE(crysin.has_value());
    const auto no_bonds = parse_mol2_record(*crysin);
    ASSERT_TRUE(no_bonds.has_value());
    EXPECT_EQ(no_bonds->molecule.atoms.size(), 1u);
    EXPECT_TRUE(no_bonds->molecule.bonds.empty());
    ASSERT_FALSE(no_bonds->sections.empty());
    EXPECT_EQ(no_bonds->sections[0].name, "CRYSIN");

    const auto commented = testing::mda_text("mol2/Molecule_comments_header.mol2");
    ASSERT_TRUE(commented.has_value());
    // The inner search finds the first ATOM mark and the outer one the next MOLECULE mark after
    // it, so the cut keeps the first record with the comments above it.
    const std::string first =
        commented->substr(0, commented->find("@<TRIPOS>MOLECULE", commented->find("@<TRIPOS>ATOM")));
    const auto gaff = parse_mol2_record(first);
    ASSERT_TRUE(gaff.has_value());
    ASSERT_EQ(gaff->molecule.atoms.size(), 9u);
    std::string elements;
    // The question mark makes an atom without an element show up in the comparison instead of
    // vanishing from the string.
    for (const MolAtom& atom : gaff->molecule.atoms) elements.append(atom.element ? atom.element->symbol() : "?");
    EXPECT_EQ(elements, "OCCHHHHHH");
    // Five entries for nine atoms: each type is listed once. They are in byte order, not file
    // order, since `oh` comes last although the oxygen is the first atom.
    EXPECT_EQ(gaff->notes.name_typed, (std::vector<std::string>{"c3", "h1", "hc", "ho", "oh"}));
    EXPECT_EQ(mol2_error_of(*commented), Mol2Kind::Malformed);  // two MOLECULE sections
}

}  // namespace
}  // namespace korvalin::chem::formats
