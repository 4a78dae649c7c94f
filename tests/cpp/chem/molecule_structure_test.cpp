// Conversion of MOL, MOL2 and small-molecule CIF inputs into structures
// (names, charges, implicit hydrogens, aromaticity) and of structures back
// into molecules.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chem/formats/mol_parse.hpp"
#include "chem/formats/molecule_structure.hpp"
#include "chem/provider/memory_provider.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/structure/validate.hpp"
#include "small_molecule_fixture.hpp"
#include "test_paths.hpp"

namespace korvalin::chem::formats {
namespace {

using core::BondOrder;

// A MOL record of `symbols` with 1-based bonds (a, b, type) and charges.
MolRecord mol(const std::string& name, const std::vector<std::string>& symbols,
              const std::vector<std::array<int, 3>>& bonds, const std::vector<std::pair<int, int>>& charges = {}) {
    MolRecord r;
    r.name = name;
    // Atoms are spaced one unit apart along x, so the row can be read back from the coordinate. A
    // symbol that names no element, such as "*", leaves the atom without one.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        r.molecule.atoms.push_back(MolAtom{static_cast<float>(i), 0, 0, core::Element::from_symbol(symbols[i])});
        r.atom_metadata.emplace_back();
    }
    for (const auto& [a, b, t] : bonds) {
        r.molecule.bonds.push_back(
            MolBond{static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - 1), static_cast<std::uint8_t>(t)});
        r.bond_metadata.emplace_back();
    }
    // Only listed atoms get a charge; the others keep an absent value, not a stored 0. Atom
    // numbers are one-based, as in the bonds.
    for (const auto& [atom, q] : charges) r.atom_metadata[atom - 1].charge = static_cast<std::int8_t>(q);
    return r;
}

// Records a test failure when conversion fails but still returns an empty structure, so the
// calling test runs on and reports its own checks as well.
core::Structure converted(const MolRecord& r) {
    auto s = mol_record_to_structure(r);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().to_string());
    return s ? *s : core::Structure();
}

// Atom names in row order, with "?" for an atom that has none.
std::vector<std::string> names(const core::Structure& s) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < s->atom_count(); ++i) {
        out.emplace_back(core::AtomRef(s.data(), core::AtomIndex(i)).name().value_or("?"));
    }
    return out;
}

// The column's values, -1 for an absent row.
std::vector<int> integers(const core::Structure& s, std::string_view column) {
    const auto* c = s->annotations.get(column)->get_if<core::IntegerColumn>();
    std::vector<int> out;
    // An absent row and a stored -1 look alike here, so a test that expects -1 has to know which
    // one its input can produce.
    for (std::uint32_t i = 0; i < c->row_count(); ++i) out.push_back(c->value(i) ? static_cast<int>(*c->value(i)) : -1);
    return out;
}

// The aromatic rows; every other row must be absent, never false.
std::vector<std::uint32_t> aromatic(const core::Structure& s) {
    const auto* c = s->annotations.get("aromatic")->get_if<core::BooleanColumn>();
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < c->row_count(); ++i) {
        if (c->presence(i) == core::Presence::Present) {
            EXPECT_EQ(c->value(i), std::optional<bool>(true)) << "row " << i;
            out.push_back(i);
        }
    }
    return out;
}

// Name of the first residue. Even a structure without atoms has one, as the build test below
// shows, so row 0 can be read for empty molecules too.
std::string residue_name(const core::Structure& s) {
    return std::string(s.resolve(s->topology.residues.name[0]).value_or("?"));
}

TEST(MoleculeStructure, EthanolNamesChargesAndHydrogens) {
    const auto with_h =
        converted(mol("ethanol", {"C", "C", "O", "H", "H", "H", "H", "H", "H"},
                      {{1, 2, 1}, {2, 3, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}, {3, 9, 1}}));
    // A MOL file carries no atom names, so they are made from the element and a running number
    // kept per element: the oxygen is O1 although it is the third atom.
    EXPECT_EQ(names(with_h), (std::vector<std::string>{"C1", "C2", "O1", "H1", "H2", "H3", "H4", "H5", "H6"}));
    // No charge was given, and for a MOL record that means neutral: the column holds 0, not absent
    // rows.
    EXPECT_EQ(integers(with_h, "formalcharge"), std::vector<int>(9, 0));
    EXPECT_EQ(integers(with_h, "mdl_implicit_hydrogens"), std::vector<int>(9, 0));
    // The residue name is the first three letters or digits of the record name in upper case.
    // Other characters are skipped, so " 2-methyl" gives 2ME; a shorter name is not padded, and
    // one with nothing usable becomes UNL.
    EXPECT_EQ(residue_name(with_h), "ETH");
    EXPECT_TRUE(aromatic(with_h).empty());
    EXPECT_TRUE(with_h->bonds.available());
    EXPECT_EQ(with_h->bonds.size(), 8u);

    const auto heavy = converted(mol(" 2-methyl", {"C", "C", "O"}, {{1, 2, 1}, {2, 3, 1}}));
    // Implicit hydrogens are the valence left over by the listed bonds: 4 - 1 = 3 for the end
    // carbon, 4 - 2 = 2 for the middle one and 2 - 1 = 1 for the oxygen.
    EXPECT_EQ(integers(heavy, "mdl_implicit_hydrogens"), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(residue_name(heavy), "2ME");
    EXPECT_EQ(residue_name(converted(mol("--", {}, {}))), "UNL");
    EXPECT_EQ(residue_name(converted(mol("x", {}, {}))), "X");
}

TEST(MoleculeStructure, ChargesAndValence) {
    // N+ with three bonds, carboxylate O- with one, a chloride ion.
    const auto s = converted(mol("ions", {"N", "C", "C", "C", "O", "Cl"}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {4, 5, 1}},
                                 {{1, 1}, {5, -1}, {6, -1}}));
    // Charge shifts the valence: N+ takes four bonds and has three, leaving 1, and O- takes one
    // and has it, leaving 0. The carbon bonded to both N and O has 4 - 2 = 2. The chloride has an
    // absent row, which the helper shows as -1.
    EXPECT_EQ(integers(s, "mdl_implicit_hydrogens"), (std::vector<int>{1, 3, 3, 2, 0, -1}));
    // The -1 entries here are the real charges set on atoms 5 and 6; atoms without a charge read
    // 0.
    EXPECT_EQ(integers(s, "formalcharge"), (std::vector<int>{1, 0, 0, 0, -1, -1}));
    EXPECT_EQ(core::AtomRef(s.data(), core::AtomIndex(0)).formal_charge(), std::optional<std::int8_t>(1));
}

TEST(MoleculeStructure, BenzeneKekuleAndDeclared) {
    const std::vector<std::string> ring = {"C", "C", "C", "C", "C", "C"};
    // Only alternating single and double bonds are given, so the aromatic rows must be perceived
    // from the ring.
    const auto kekule =
        converted(mol("benzene", ring, {{1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 2}, {5, 6, 1}, {6, 1, 2}}));
    EXPECT_EQ(aromatic(kekule), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    // Each carbon has one single and one double ring bond: 4 - 3 = 1 hydrogen.
    EXPECT_EQ(integers(kekule, "mdl_implicit_hydrogens"), std::vector<int>(6, 1));
    // MOL type 4 declares a bond aromatic. Two such bonds must together use three of the carbon's
    // four valences, or the hydrogen count would differ from the Kekule form.
    const auto declared =
        converted(mol("benzene", ring, {{1, 2, 4}, {2, 3, 4}, {3, 4, 4}, {4, 5, 4}, {5, 6, 4}, {6, 1, 4}}));
    EXPECT_EQ(aromatic(declared).size(), 6u);
    EXPECT_EQ(integers(declared, "mdl_implicit_hydrogens"), std::vector<int>(6, 1));
    // The declared order is kept on the bond and not turned into alternating single and double.
    EXPECT_EQ(declared->bonds.row(0).order, BondOrder::Aromatic);
    // Query bond types become unknown.
    EXPECT_EQ(converted(mol("q", {"C", "C"}, {{1, 2, 8}}))->bonds.row(0).order, BondOrder::Unknown);
}

TEST(MoleculeStructure, BuildRefusesBadBonds) {
    const std::vector<Site> sites = {{"A", {0, 0, 0}, core::Element(6), 0}, {"B", {1, 0, 0}, core::Element(6), 0}};
    // With two sites the valid indices are 0 and 1. A bond from an atom to itself gets the same
    // message as index 2. An index of 2^32 has its own message: narrowed to 32 bits it would
    // become 0 and point at a real atom.
    const std::vector<std::pair<SiteBond, std::string>> cases = {
        {{1, 1, BondOrder::Single}, "a bond names an atom the molecule lacks"},
        {{0, 2, BondOrder::Single}, "a bond names an atom the molecule lacks"},
        {{0, std::size_t{1} << 32, BondOrder::Single}, "a bond endpoint exceeds the supported range"}};
    for (const auto& [bond, message] : cases) {
        const auto built = build("m", sites, std::vector<SiteBond>{bond});
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().to_string(), "error[KORVALIN-E3001]: " + message);
    }
    MolRecord uneven = mol("m", {"C"}, {});
    // One atom with no metadata entry: lengths must match before conversion, just as the MOL
    // writer demands.
    uneven.atom_metadata.clear();
    EXPECT_EQ(mol_record_to_structure(uneven).error().message(), "MOL/SDF metadata does not match its graph");

    // Empty input is valid and still gives one residue and one model, so later code finds a
    // complete hierarchy.
    const auto empty = build("", {}, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->atom_count(), 0u);
    EXPECT_EQ((*empty)->topology.residues.size(), 1u);
    EXPECT_EQ((*empty)->topology.models.size(), 1u);
}

TEST(MoleculeStructure, SmallCif) {
    cif::small_cif::SmallCifStructure block;
    block.name = "crystal";
    // Three angles of 120 degrees describe a flat cell: with cosines of -0.5 the volume term 1 - 3
    // * 0.25 + 2 * (-0.125) is 0. The cell does no harm until an atom needs it.
    block.cell = std::array<double, 6>{10, 10, 10, 120, 120, 120};
    // This site has both fractional and Cartesian coordinates; the Cartesian ones win, so the flat
    // cell is not consulted.
    block.atoms.push_back({"CA1", "CA1", std::array<double, 3>{0.5, 0, 0}, std::array<double, 3>{1, 2, 3}, {}, {}, {}});
    block.atoms.push_back({"Cl1", "Cl1", std::nullopt, std::array<double, 3>{0, 0, 1e300}, {}, {}, {}});
    const auto cartesian = small_cif_to_structure(block);
    ASSERT_TRUE(cartesian.has_value()) << cartesian.error().to_string();
    // "CA1" is read as calcium, element 20: case and the trailing digit do not matter, and the
    // two-letter symbol is preferred to carbon.
    EXPECT_EQ(core::AtomRef(cartesian->data(), core::AtomIndex(0)).element(), core::Element(20));
    EXPECT_EQ(cartesian->positions()[0], (core::Vec3f{1, 2, 3}));
    // 1e300 is finite but beyond float range, so it is clamped to the largest float and does not
    // become infinity.
    EXPECT_EQ(cartesian->positions()[1][2], std::numeric_limits<float>::max());

    // The first site with fractional coordinates only, which forces the use of the cell and brings
    // out its error. Its type symbol also carries a charge suffix.
    block.atoms.push_back({"O1", "O2-", std::array<double, 3>{0.5, 0.5, 0.5}, std::nullopt, {}, {}, {}});
    EXPECT_EQ(small_cif_to_structure(block).error().message(), "the unit cell is degenerate");
    block.cell = std::array<double, 6>{10, 10, 10, 90, 90, 90};
    const auto cubic = small_cif_to_structure(block);
    ASSERT_TRUE(cubic.has_value());
    // In a cubic cell of edge 10 the fraction 0.5 maps to 0.5 * 10 = 5 on each axis.
    const core::Vec3f o = cubic->positions()[2];
    EXPECT_NEAR(o[0], 5, 1e-5);
    EXPECT_NEAR(o[1], 5, 1e-5);
    EXPECT_NEAR(o[2], 5, 1e-5);
    // Without a cell the oxygen's fractions cannot be placed. The two sites before it still can,
    // so one such site is enough to refuse the block.
    block.cell.reset();
    EXPECT_EQ(small_cif_to_structure(block).error().message(), "a site has no usable coordinates");
    // This site lacks both an element and coordinates. Put first, it shows that the element is
    // checked before the position.
    block.atoms.insert(block.atoms.begin(), {"X1", "X1", std::nullopt, std::nullopt, {}, {}, {}});
    EXPECT_EQ(small_cif_to_structure(block).error().message(), "a site names no known element");
}

TEST(MoleculeStructure, RealFiles) {
    const auto sdf = testing::mda_text("molecule.sdf");
    const auto mol2 = testing::mda_text("mol2/Molecule.mol2");
    // The input files come from an optional package, so their absence skips the test and does not
    // fail it.
    if (!sdf || !mol2) GTEST_SKIP() << "MDAnalysisTests data not installed";
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/chem/small_molecule_oracle.json");
    // The oracle stores expected results keyed by input file; its rdkit_ entries give the counts
    // and aromatic rows to match.
    const auto oracle = nlohmann::json::parse(in).at("molecule.sdf");
    const auto record = parse_mol_record(*sdf);
    ASSERT_TRUE(record.has_value());
    const auto from_sdf = converted(*record);
    EXPECT_EQ(from_sdf->atom_count(), oracle.at("rdkit_atoms").get<std::uint32_t>());
    EXPECT_EQ(from_sdf->bonds.size(), oracle.at("rdkit_bonds").get<std::size_t>());
    EXPECT_EQ(aromatic(from_sdf), oracle.at("rdkit_aromatic").get<std::vector<std::uint32_t>>());
    EXPECT_EQ(residue_name(from_sdf), "UNL");

    const auto parsed = parse_mol2_record(*mol2);
    ASSERT_TRUE(parsed.has_value());
    const auto from_mol2 = mol2_record_to_structure(*parsed);
    ASSERT_TRUE(from_mol2.has_value());
    EXPECT_EQ(residue_name(*from_mol2), "FXA");
    EXPECT_EQ(aromatic(*from_mol2), (std::vector<std::uint32_t>{11, 12, 13, 14, 15, 16}));
    // Confirms from the file's own atom types that the six rows expected above are its aromatic
    // carbons.
    for (std::uint32_t i = 11; i <= 16; ++i) EXPECT_EQ(parsed->atom_metadata[i].atom_type, "C.ar");
    // All 49 charges are absent, not -1: a MOL2 record that states no formal charge leaves it
    // unknown, whereas a MOL record means 0.
    EXPECT_EQ(integers(*from_mol2, "formalcharge"), std::vector<int>(49, -1));
    // Every atom's listed bonds, hydrogens included, fill its SYBYL valence.
    EXPECT_EQ(integers(*from_mol2, "mdl_implicit_hydrogens"), std::vector<int>(49, 0));
    // MOL2 has its own atom names, and these are kept, not generated.
    EXPECT_EQ(names(*from_mol2)[0], parsed->atom_metadata[0].name);
}

TEST(MoleculeStructure, Mol2QuaternaryNitrogenIsCharged) {
    // Methylammonium with its hydrogens: N.4 states the one formal charge a
    // MOL2 file carries; the others stay unknown. Every atom's bonds fill its
    // valence, so none has an implicit hydrogen.
    const std::string text =
        "@<TRIPOS>MOLECULE\nMAM\n8 7\nSMALL\nUSER_CHARGES\n\n@<TRIPOS>ATOM\n"
        "1 C1 0.00 0.00 0.00 C.3 1 MAM -0.1\n2 N1 1.50 0.00 0.00 N.4 1 MAM 0.4\n"
        "3 H1 -0.40 1.00 0.00 H 1 MAM 0.1\n4 H2 -0.40 -0.50 0.90 H 1 MAM 0.1\n"
        "5 H3 -0.40 -0.50 -0.90 H 1 MAM 0.1\n6 H4 1.90 1.00 0.00 H 1 MAM 0.1\n"
        "7 H5 1.90 -0.50 0.90 H 1 MAM 0.1\n8 H6 1.90 -0.50 -0.90 H 1 MAM 0.1\n"
        "@<TRIPOS>BOND\n1 1 2 1\n2 1 3 1\n3 1 4 1\n4 1 5 1\n5 2 6 1\n6 2 7 1\n7 2 8 1\n";
    const auto parsed = parse_mol2_record(text);
    ASSERT_TRUE(parsed.has_value());
    const auto s = mol2_record_to_structure(*parsed);
    ASSERT_TRUE(s.has_value());
    // Only the N.4 nitrogen gets +1; the -1 entries are absent rows. The last ATOM column holds
    // partial charges such as 0.4, which must not be taken for formal ones.
    EXPECT_EQ(integers(*s, "formalcharge"), (std::vector<int>{-1, 1, -1, -1, -1, -1, -1, -1}));
    // Carbon has three hydrogens and nitrogen, 4 of 4. Nitrogen has three hydrogens and carbon,
    // which fills its four only because it counts as charged.
    EXPECT_EQ(integers(*s, "mdl_implicit_hydrogens"), std::vector<int>(8, 0));
}

TEST(MoleculeStructure, NonFiniteCoordinatesLeaveNoPosition) {
    // The readers keep "1e39" or "nan" as written; the structure must still
    // validate, so such an atom has no position.
    MolRecord r = mol("inf", {"C", "O"}, {{1, 2, 2}});
    // One bad axis is enough: the whole position of this atom is dropped, while atom 0 keeps its
    // own.
    r.molecule.atoms[1].y = std::numeric_limits<float>::infinity();
    const auto s = converted(r);
    EXPECT_TRUE(core::validate(s.data()).empty());
    EXPECT_TRUE(core::AtomRef(s.data(), core::AtomIndex(0)).position().has_value());
    EXPECT_FALSE(core::AtomRef(s.data(), core::AtomIndex(1)).position().has_value());
    // The refusal names the atom, and the help how to mend the input.
    const auto refused = structure_to_molecule(s);
    // Rows are counted from zero here, so this is the second atom; the MOL writer's messages count
    // from one.
    EXPECT_TRUE(refused.error().message().starts_with("atom 1 ")) << refused.error().message();
    EXPECT_TRUE(refused.error().message().ends_with(" has no recorded coordinates")) << refused.error().message();
    EXPECT_TRUE(refused.error().context_value("remedy").has_value());
}

TEST(MoleculeStructure, BackToMolecule) {
    // The second bond is given as atoms 3 and 1 with type 2. It comes back as {0, 2, 2}, lower
    // index first.
    const auto s = converted(mol("w", {"O", "H", "H"}, {{1, 2, 1}, {3, 1, 2}}));
    const auto m = structure_to_molecule(s);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->atoms.size(), 3u);
    EXPECT_EQ(m->atoms[2], (MolAtom{2, 0, 0, core::Element(1)}));
    EXPECT_EQ(m->bonds, (std::vector<MolBond>{{0, 1, 1}, {0, 2, 2}}));

    // "*" has no element, yet the conversion to a structure accepts it; only the way back to a
    // molecule refuses.
    const auto no_element = structure_to_molecule(converted(mol("q", {"C", "*"}, {})));
    EXPECT_TRUE(no_element.error().message().starts_with("atom 1 ")) << no_element.error().message();
    EXPECT_TRUE(no_element.error().message().ends_with(" has no element")) << no_element.error().message();
    EXPECT_TRUE(no_element.error().context_value("remedy").has_value());
}

// Acetate as one residue named ACT: atoms C1, C2, O1, O2 (rows 0 to 3).
core::StructureData acetate_with(std::vector<core::BondRecord> rows) {
    // The atoms are converted without bonds and the bond table is then replaced whole. This allows
    // rows that a MOL record could not supply, such as an endpoint outside the molecule or a
    // polymer link.
    core::StructureData data = converted(mol("ACT", {"C", "C", "O", "O"}, {})).data();
    core::BondTableBuilder bonds;
    for (const core::BondRecord& row : rows) bonds.push(row);
    // Marks the bonds as known, as they would be after reading them from a file.
    data.bonds = std::move(bonds).finish_with_availability(true);
    return data;
}

core::BondRecord bond(std::uint32_t a, std::uint32_t b, BondOrder order,
                      core::BondProvenance provenance = core::BondProvenance::File) {
    return core::BondRecord{core::AtomIndex(a), core::AtomIndex(b), {}, order, provenance};
}

TEST(MoleculeStructure, BondsOfACutOutLigand) {
    // As read from a file with CONECT records (orders unknown) and cut out of
    // an entry whose polymer it was linked to (atom 9 lies outside).
    const core::Structure s(acetate_with({
        bond(0, 1, BondOrder::Unknown),
        bond(1, 2, BondOrder::Unknown),
        bond(1, 3, BondOrder::Unknown),
        bond(0, 3, BondOrder::Unknown),
        bond(2, 9, BondOrder::Single),
        bond(0, 2, BondOrder::PolymerLink),
    }));
    // Perceived from distances, single by perception's guess.
    const core::Structure perceived(
        acetate_with({bond(1, 2, BondOrder::Single, core::BondProvenance::InferredDistance),
                      bond(0, 1, BondOrder::Single, core::BondProvenance::InferredDistance)}));
    // The definition refers to atoms by name, so it applies through the names C1, C2, O1 and O2
    // that conversion gave the rows. It lists O1 before C2 while the structure has the pair as
    // rows 1 and 2: the order of the names must not matter.
    Component act;
    act.id = "ACT";
    act.bonds = std::make_shared<const std::vector<ComponentBond>>(
        std::vector<ComponentBond>{{"C1", "C2", chem::BondOrder::Single},
                                   {"O1", "C2", chem::BondOrder::Double},
                                   {"C2", "O2", chem::BondOrder::Single}});
    const MemoryProvider components("test", ComponentMap{{"ACT", std::make_shared<const Component>(act)}});

    std::vector<core::Diagnostic> warnings;
    const auto m = structure_to_molecule(s, &components, &warnings);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    // The definition's orders; the pair it does not define single; the link to
    // the polymer left out; a polymer link single.
    EXPECT_EQ(m->bonds, (std::vector<MolBond>{{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 2, 2}, {1, 3, 1}}));
    // Only the pair 0-3 counts: its order is unknown and the definition lacks it. The polymer link
    // has a known kind, and the bond to atom 9 is dropped without being counted.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].code, core::Code::warning(4101));
    EXPECT_TRUE(warnings[0].message().starts_with("1 bond(s) of unknown order have no component definition"));

    // A perceived bond the definition has takes the definition's order.
    const auto defined = structure_to_molecule(perceived, &components, nullptr);
    ASSERT_TRUE(defined.has_value());
    EXPECT_EQ(defined->bonds, (std::vector<MolBond>{{0, 1, 1}, {1, 2, 2}}));

    // Without definitions every unknown order is single, and counted.
    warnings.clear();
    const auto plain = structure_to_molecule(s, nullptr, &warnings);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->bonds, (std::vector<MolBond>{{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {1, 2, 1}, {1, 3, 1}}));
    ASSERT_EQ(warnings.size(), 1u);
    // The four are 0-1, 1-2, 1-3 and 0-3. They share one warning that carries the count.
    EXPECT_TRUE(warnings[0].message().starts_with("4 bond(s)"));

    // A quadruple bond has no MOL type.
    const auto quadruple = structure_to_molecule(core::Structure(acetate_with({bond(0, 1, BondOrder::Quadruple)})));
    // A known order that MOL cannot express is refused, unlike an unknown one, which falls back to
    // single with a warning.
    EXPECT_EQ(quadruple.error().message(), "a bond has no representable order");
}

}  // namespace
}  // namespace korvalin::chem::formats
