// MOL and SDF writing: dialect limits, column layout, charge and isotope
// lines, refused values, and reading the output back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/formats/mol_parse.hpp"
#include "chem/formats/mol_write.hpp"

namespace korvalin::chem::formats {
namespace {

using Kind = MolError::Kind;

// Builds a record of carbons in a row with no bonds. Atoms and atom metadata grow in step because
// the writer refuses lists of unequal length (Kind::MetadataLength), so a test that adds bonds
// must also add as many bond metadata entries.
MolRecord chain_of(std::size_t atoms, MolVersion version = MolVersion::V2000) {
    MolRecord r;
    r.name = "chain";
    r.program = "korvalin";
    r.version = version;
    for (std::size_t i = 0; i < atoms; ++i) {
        // x wraps after 99, so atom 999 sits at 99 and not at 999. Coordinates stay narrow however
        // long the chain is, and a refusal of a long chain can only come from the atom count.
        r.molecule.atoms.push_back(MolAtom{static_cast<float>(i % 100), 0.0f, 0.0f, core::Element(6)});
        r.atom_metadata.emplace_back();
    }
    return r;
}

// Splits text into lines without their newlines. The text must end in a newline, as writer output
// does; that last newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(MolWriter, V2000LimitsAndV3000) {
    // The V2000 counts line gives the atom count three columns, so 999 is the last value that fits
    // and 1000 would need a fourth digit.
    EXPECT_TRUE(write_mol(chain_of(999)).has_value());
    const auto refused = write_mol(chain_of(1000));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "value cannot be represented by V2000");
    EXPECT_EQ(refused.error().to_diagnostic().to_string(),
              "error[KORVALIN-E4105]: value cannot be represented by V2000");
    const auto v3000 = write_mol(chain_of(1000, MolVersion::V3000));
    ASSERT_TRUE(v3000.has_value());
    const auto back = parse_mol_record(*v3000);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->molecule.atoms.size(), 1000u);

    MolRecord iso = chain_of(1);
    // An isotope of five digits is too wide for a V2000 isotope entry, while V3000 writes it as a
    // free-width MASS= item. The round-trip test below covers 9999, the widest value V2000 takes.
    iso.atom_metadata[0].isotope = 10000;
    EXPECT_FALSE(write_mol(iso).has_value());
    iso.version = MolVersion::V3000;
    const auto mass = write_mol(iso);
    ASSERT_TRUE(mass.has_value());
    EXPECT_NE(mass->find(" MASS=10000\n"), std::string::npos);

    // Coordinates take ten columns with four decimals. 100000.0000 and -10000.0000 both come to
    // eleven characters, the minus sign counting as one of them.
    for (const float x : {100000.0f, -10000.0f}) {
        MolRecord wide = chain_of(1);
        wide.molecule.atoms[0].x = x;
        EXPECT_FALSE(write_mol(wide).has_value()) << x;
    }
    // The widest values on either side of zero: as floats they print as 99999.9922 and -9999.9990,
    // ten characters each.
    for (const float x : {99999.99f, -9999.999f}) {
        MolRecord wide = chain_of(1);
        wide.molecule.atoms[0].x = x;
        EXPECT_TRUE(write_mol(wide).has_value()) << x;
    }
    // With no atoms the V3000 writer still emits the ATOM block and opens the BOND block, so the
    // block structure does not depend on the counts.
    const auto empty = write_mol(chain_of(0, MolVersion::V3000));
    ASSERT_TRUE(empty.has_value());
    EXPECT_NE(empty->find("M  V30 COUNTS 0 0 0 0 0\nM  V30 BEGIN ATOM\nM  V30 END ATOM\nM  V30 BEGIN BOND\n"),
              std::string::npos);
}

TEST(MolWriter, V2000Layout) {
    MolRecord r = chain_of(9);
    r.molecule.atoms[0] = MolAtom{1.0f, -2.5f, 0.0f, core::Element(7)};
    // Eight atoms get charge -1 and the fifth an explicit 0. The zero is a present value, not an
    // absent one, so it too must be written, which makes nine entries.
    for (std::size_t i = 0; i < 9; ++i) r.atom_metadata[i].charge = static_cast<std::int8_t>(i == 4 ? 0 : -1);
    // Three digits fill the parity field completely, leaving no blank before it; this checks that
    // fields are placed by column and not by separators.
    r.atom_metadata[1].parity = 255;
    r.molecule.bonds.push_back(MolBond{0, 1, 2});
    r.bond_metadata.push_back(MolBondMetadata{6});
    const auto text = write_mol(r);
    ASSERT_TRUE(text.has_value());
    const auto lines = lines_of(*text);
    // Indices follow the layout: three header lines, the counts at 3, nine atoms at 4 to 12, the
    // bond at 13 and the property lines from 14.
    EXPECT_EQ(lines[3], "  9  1  0  0  0  0  0  0  0  0999 V2000");
    // This atom has charge -1, yet its charge column reads 0: the writer states charges only on
    // the M  CHG lines.
    EXPECT_EQ(lines[4], "    1.0000   -2.5000    0.0000 N   0  0  0  0  0  0  0  0  0  0  0  0  0");
    // Three coordinates of 10, a blank, a symbol of 3, one field of 2 and twelve of 3 give 30 + 1
    // + 3 + 2 + 36 = 72. Parity is the second of the twelve, hence offset 39 in the next check.
    EXPECT_EQ(lines[4].size(), 72u);
    EXPECT_EQ(lines[5].substr(39, 3), "255");
    EXPECT_EQ(lines[5].size(), 72u);
    // Bond endpoints are zero-based in memory and one-based in the file: atoms 0 and 1 become 1
    // and 2, followed by order 2 and the 6 from the bond metadata.
    EXPECT_EQ(lines[13], "  1  2  2  6  0  0  0");
    // A CHG line holds at most eight entries, so the ninth charge moves to a second line with its
    // own count.
    EXPECT_EQ(lines[14], "M  CHG  8   1  -1   2  -1   3  -1   4  -1   5   0   6  -1   7  -1   8  -1");
    EXPECT_EQ(lines[15], "M  CHG  1   9  -1");
    EXPECT_EQ(lines[16], "M  END");

    const auto back = parse_mol_record(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->atom_metadata[1].parity, std::optional<std::uint8_t>(255));
    // The explicit zero comes back as a present 0, distinct from an atom without a charge.
    EXPECT_EQ(back->atom_metadata[4].charge, std::optional<std::int8_t>(0));
}

TEST(MolWriter, RoundTripsBothDialects) {
    for (const MolVersion version : {MolVersion::V2000, MolVersion::V3000}) {
        MolRecord r = chain_of(3, version);
        r.name = "";
        r.comment = "a comment";
        r.molecule.atoms[1] = MolAtom{-1.25f, 3.5f, 7.125f, core::Element(8)};
        r.atom_metadata[0] = MolAtomMetadata{13, -2, 1, std::nullopt};
        r.atom_metadata[1].isotope = 9999;  // four digits still leave a blank before them
        r.atom_metadata[2].parity = 3;
        r.atom_metadata[2].radical = 2;
        r.molecule.bonds = {MolBond{0, 1, 1}, MolBond{1, 2, 4}};
        r.bond_metadata = {MolBondMetadata{1}, MolBondMetadata{}};
        // Properties keep their order and duplicates: ID appears twice. An empty value and one
        // with an inner newline must also survive.
        r.properties = {{"ID", "one"}, {"EMPTY", ""}, {"TWO", "a\nb"}, {"ID", "again"}};
        // Writing the record twice shows that the separator ends the first one exactly, with
        // nothing leaking into the second.
        const auto text = write_sdf(std::vector<MolRecord>{r, r});
        ASSERT_TRUE(text.has_value());
        const auto back = parse_sdf_records(*text);
        ASSERT_TRUE(back.has_value()) << *text;
        ASSERT_EQ(back->size(), 2u);
        EXPECT_EQ((*back)[0], r) << *text;
        EXPECT_EQ((*back)[1], r);
    }
    // No records give an empty string, not a lone separator.
    EXPECT_EQ(write_sdf(std::vector<MolRecord>{}), std::string());
}

TEST(MolWriter, RefusesUnwritableRecords) {
    // Breaks one aspect of a valid two-atom record and returns the kind of refusal, or nullopt if
    // writing succeeds. A good record comes first, so the cases also show that one bad record
    // fails the whole SDF.
    const auto refuse = [](auto edit) {
        MolRecord r = chain_of(2);
        r.molecule.bonds.push_back(MolBond{0, 1, 1});
        r.bond_metadata.emplace_back();
        edit(r);
        const auto text = write_sdf(std::vector<MolRecord>{chain_of(1), r});
        return text ? std::optional<Kind>() : std::optional<Kind>(text.error().kind());
    };
    EXPECT_EQ(refuse([](MolRecord& r) { r.atom_metadata.pop_back(); }), Kind::MetadataLength);
    EXPECT_EQ(refuse([](MolRecord& r) { r.molecule.atoms[1].element.reset(); }), Kind::Unrepresentable);
    EXPECT_EQ(refuse([](MolRecord& r) { r.molecule.atoms[1].z = NAN; }), Kind::Unrepresentable);
    // Two atoms have indices 0 and 1, so 2 is the first endpoint out of range.
    EXPECT_EQ(refuse([](MolRecord& r) { r.molecule.bonds[0].second = 2; }), Kind::BondEndpoint);
    EXPECT_EQ(refuse([](MolRecord& r) { r.molecule.bonds[0].order = 8; }), Kind::Unrepresentable);
    EXPECT_EQ(refuse([](MolRecord& r) { r.name = "a\rb"; }), Kind::LineBreak);
    // The separator is refused even in the middle or at the end of a line, not just where it would
    // stand alone.
    EXPECT_EQ(refuse([](MolRecord& r) { r.name = "ab$$$$"; }), Kind::Separator);
    EXPECT_EQ(refuse([](MolRecord& r) { r.comment = "x$$$$"; }), Kind::Separator);
    // A '>' inside a property name would close the <name> tag early.
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a>b", "v"}}; }), Kind::Unrepresentable);
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"", "v"}}; }), Kind::Unrepresentable);
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a$$$$", "v"}}; }), Kind::Separator);
    // A blank line ends an SDF data item, so a value may hold line breaks but no empty line before
    // more text: "a\nb" is accepted in the round-trip test, "x\n\ny" and "\nx" are not.
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a", "x\n\ny"}}; }), Kind::LineBreak);
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a", "\nx"}}; }), Kind::LineBreak);
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a", "price $$$$ high"}}; }), Kind::Separator);
    EXPECT_EQ(refuse([](MolRecord& r) { r.properties = {{"a", "x\n$$$$"}}; }), Kind::Separator);
    // Control case: the unedited record is written, so the refusals above come from the edits
    // alone.
    EXPECT_EQ(refuse([](MolRecord&) {}), std::nullopt);
    // A separator is named as such whatever the dialect.
    EXPECT_EQ(MolError::separator().message(),
              "a header line or SDF data item holds \"$$$$\", which would end the record there");
    EXPECT_EQ(MolError::separator().to_diagnostic().code, core::Code::error(4105));
}

TEST(MolWriter, RefusalsNameTheAtomOrBondAndADativeBondStaysV3000) {
    MolRecord r = chain_of(3);
    r.molecule.atoms[1].element.reset();
    // The query entry is keyed by the zero-based index 1, while the message counts from one and
    // says atom 2.
    r.query_atoms = {{1, "R#"}};
    EXPECT_EQ(write_mol(r).error().to_diagnostic().to_string(),
              "error[KORVALIN-E4105]: value cannot be represented by V2000: atom 2 is the query or R-group atom "
              "\"R#\" (an R-group), which has no element to write");
    MolRecord bonds = chain_of(3);
    bonds.molecule.bonds = {MolBond{0, 1, 1}, MolBond{1, 2, 9}};
    // Without matching metadata the writer would refuse the lengths and not the bond type.
    bonds.bond_metadata.resize(2);
    EXPECT_EQ(write_mol(bonds).error().detail(),
              "bond 2 (atoms 2 and 3) has type 9 (dative), which V3000 can hold and V2000 cannot");
    bonds.molecule.bonds[1].order = 6;
    EXPECT_EQ(write_mol(bonds).error().detail(), "bond 2 (atoms 2 and 3) has the query type 6 (single or aromatic)");
    // A dative bond read from V3000 is written back as V3000 type 9.
    bonds.version = MolVersion::V3000;
    bonds.molecule.bonds[1].order = 9;
    const auto text = write_mol(bonds);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("M  V30 2 9 2 3\n"), std::string::npos);
    EXPECT_EQ(parse_mol_record(*text)->molecule.bonds[1], (MolBond{1, 2, 9}));
    bonds.version = MolVersion::V2000;
    // The fitting choice goes by content: the record is marked V2000, but its dative bond needs
    // V3000.
    EXPECT_EQ(fitting_version(bonds), MolVersion::V3000);
}

TEST(MolWriter, FittingWritersTakeV3000OnlyWhereV2000CannotHoldTheRecord) {
    const MolRecord small = chain_of(3);
    EXPECT_EQ(fitting_version(small), MolVersion::V2000);
    EXPECT_EQ(*write_sdf_fitting(std::vector<MolRecord>{small}), *write_sdf(std::vector<MolRecord>{small}));

    MolRecord large = chain_of(1000);
    EXPECT_EQ(write_sdf(std::vector<MolRecord>{large}).error(), MolError::unrepresentable(MolVersion::V2000));
    EXPECT_EQ(fitting_version(large), MolVersion::V3000);
    // The dialect is chosen per record, so one SDF can mix both and the small record stays V2000.
    const auto text = write_sdf_fitting(std::vector<MolRecord>{small, large});
    ASSERT_TRUE(text.has_value());
    const auto records = parse_sdf_records(*text);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].version, MolVersion::V2000);
    EXPECT_EQ((*records)[1].version, MolVersion::V3000);
    EXPECT_EQ((*records)[1].molecule.atoms.size(), 1000u);

    // A coordinate too wide for V2000's ten columns also switches; what no
    // dialect holds is refused as before.
    MolRecord far = chain_of(2);
    far.molecule.atoms[1].x = 123456.0f;
    EXPECT_EQ(fitting_version(far), MolVersion::V3000);
    far.molecule.atoms[0].element.reset();
    // The error names V3000, the dialect tried last, since a missing element rules out both.
    EXPECT_EQ(write_mol_fitting(far).error(), MolError::unrepresentable(MolVersion::V3000));
}

}  // namespace
}  // namespace korvalin::chem::formats
