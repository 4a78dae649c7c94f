// MOL (V2000, V3000) and SDF reading: dialect detection, the atom, bond and
// property blocks, data items, SDF splitting, and a real SDF file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "chem/formats/mol_parse.hpp"
#include "small_molecule_fixture.hpp"

namespace korvalin::chem::formats {
namespace {

using testing::v2000_atom;
using testing::v2000_bond;
using testing::v2000_counts;
using Kind = MolError::Kind;

// Three atoms (C, N, O with the given charge codes), bonds 1-2 and 2-3, then
// `properties` and "M  END" (unless `end` is empty) and `tail`.
std::string three_atoms(const std::string& properties, const std::string& end = "M  END\n",
                        const std::string& tail = "", int code1 = 0, int code2 = 0, int code3 = 0) {
    return "name\nprogram\ncomment\n" + v2000_counts(3, 2) + v2000_atom(0, 0, 0, "C", code1) +
           v2000_atom(1.5f, 0, 0, "N", code2) + v2000_atom(2.5f, 1, 0, "O", code3) + v2000_bond(1, 2, 1) +
           v2000_bond(2, 3, 2) + properties + end + tail;
}

// Returns the kind of the refusal. A text that is read after all records a failure and yields
// Unrepresentable, which no case expects.
Kind error_of(const std::string& text) {
    const auto record = parse_mol_record(text);
    EXPECT_FALSE(record.has_value()) << text;
    return record ? Kind::Unrepresentable : record.error().kind();
}

TEST(MolReader, NumberSyntax) {
    // Plain decimals take a fast path; every value must be the one strtof gives.
    for (const char* text : {"4.1617", "-6.6571", "+1.5", "-0.0", ".5", "5.", "0.1234567891", "16777216", "16777217",
                             "123456.789", "1e3", "-2.5E-3", "0.000000000001", "3.4028234e38", "99999.9999"}) {
        const auto value = parse_float(text);
        ASSERT_TRUE(value.has_value()) << text;
        // Compared exactly, without a tolerance, because a fast path may not differ in even the
        // last bit. 16777217 is 2^24 + 1, the first whole number a float cannot hold, and must
        // round as strtof rounds it.
        EXPECT_EQ(*value, std::strtof(text, nullptr)) << text;
        // -0.0 compares equal to 0.0, so a lost sign would pass the check above.
        EXPECT_EQ(std::signbit(*value), std::signbit(std::strtof(text, nullptr))) << text;
    }
    EXPECT_EQ(parse_double("-0.599800"), std::strtod("-0.599800", nullptr));
    // A well-formed number outside the float range is not refused: too large becomes infinity, too
    // small becomes zero.
    EXPECT_EQ(parse_float("1e50"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parse_float("-1e-50"), -0.0f);
    EXPECT_EQ(parse_float("-INFINITY"), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(*parse_float("NaN")));
    // The whole text must be a plain decimal number. strtof is laxer: it reads 0x10 as hexadecimal
    // and stops quietly at the space in "1 ".
    for (const char* bad : {"", "+", "-", "0x10", "1.2.3", "1e", "nan(1)", "--1", "1 "}) {
        EXPECT_FALSE(parse_float(bad).has_value()) << bad;
    }
    EXPECT_EQ(parse_unsigned("+12"), std::optional<std::uint64_t>(12));
    EXPECT_EQ(parse_unsigned("18446744073709551615"), std::optional<std::uint64_t>(UINT64_MAX));
    // One more than the largest 64-bit value must be refused, not wrapped round to 0.
    EXPECT_FALSE(parse_unsigned("18446744073709551616").has_value());
    EXPECT_FALSE(parse_unsigned("-1").has_value());
    // The second argument is an upper bound on the value.
    EXPECT_FALSE(parse_unsigned("256", 255).has_value());
    // Written as a subtraction because 2147483648 does not fit an int, so the direct literal would
    // have a wider type. The next check shows that one past the upper end of the 32-bit range is
    // refused.
    EXPECT_EQ(number("-2147483648"), -2147483647 - 1);
    EXPECT_FALSE(number("2147483648").has_value());
}

TEST(MolReader, CountsLineDialects) {
    const std::string tail = "M  END\n";
    // Eleven numeric fields in exactly 33 bytes, no version marker.
    const std::string bare = "  0  0  0  0  0  0  0  0  0  0999";
    ASSERT_EQ(bare.size(), 33u);
    // A counts line of this exact shape is taken as V2000 although it names no version.
    const auto record = parse_mol_record("a\nb\nc\n" + bare + "\n" + tail);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, MolVersion::V2000);
    EXPECT_TRUE(record->molecule.atoms.empty());
    EXPECT_TRUE(record->atom_metadata.empty());
    EXPECT_EQ(record->name, "a");

    // Without a marker the shape must match exactly. Here the last field is not numeric; in the
    // next case a trailing space makes 34 bytes.
    EXPECT_EQ(error_of("a\nb\nc\n  0  0  0  0  0  0  0  0  0  099x\n" + tail), Kind::Malformed);
    EXPECT_EQ(error_of("a\nb\nc\n" + bare + " \n" + tail), Kind::Malformed);
    EXPECT_EQ(error_of("a\nb\nc\n"), Kind::Malformed);
    const auto diagnostic = MolError::malformed().to_diagnostic();
    EXPECT_EQ(diagnostic.to_string(), "error[KORVALIN-E1201]: malformed MOL/SDF record");
}

TEST(MolReader, AtomBlockChargeCodesAndParity) {
    const auto record = parse_mol_record(three_atoms("", "M  END\n", "", 7, 4, 0));
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->molecule.atoms.size(), 3u);
    // The atom block stores a code, and the charge is 4 minus that code: 7 gives -3, and 3 gives
    // +1 further down. Code 4 means a doublet radical and code 0 states nothing, so neither yields
    // a charge.
    EXPECT_EQ(record->atom_metadata[0].charge, std::optional<std::int8_t>(-3));
    EXPECT_FALSE(record->atom_metadata[1].charge.has_value());
    EXPECT_FALSE(record->atom_metadata[2].charge.has_value());
    EXPECT_EQ(record->molecule.atoms[1].element, core::Element::from_symbol("N"));
    EXPECT_EQ(record->molecule.bonds[1], (MolBond{1, 2, 2}));

    // A 33-byte atom line is too short; one of 34 bytes has coordinates and a
    // symbol but no charge or parity.
    const std::string head = "n\np\nc\n" + v2000_counts(1, 0);
    EXPECT_EQ(error_of(head + "    0.0000    0.0000    0.0000 C \nM  END\n"), Kind::Malformed);
    const auto short_line = parse_mol_record(head + "    0.0000    0.0000    0.0000 C  \nM  END\n");
    ASSERT_TRUE(short_line.has_value());
    EXPECT_EQ(short_line->molecule.atoms[0].element, core::Element::from_symbol("C"));
    const auto parity = parse_mol_record(head + v2000_atom(0, 0, 0, "C", 3, 2) + "M  END\n");
    ASSERT_TRUE(parity.has_value());
    EXPECT_EQ(parity->atom_metadata[0].charge, std::optional<std::int8_t>(1));
    EXPECT_EQ(parity->atom_metadata[0].parity, std::optional<std::uint8_t>(2));
}

TEST(MolReader, ChargeAndIsotopeLines) {
    // Each property line holds a pair count and then atom and value pairs, so the first sets atom
    // 1 to +1 and atom 3 to -1. Atom 2 starts with code 2, a charge of +2, which has to disappear.
    const auto record = parse_mol_record(
        three_atoms("M  CHG  2   1   1   3  -1\nM  ISO  1   2  13\n", "M  END\n", "M  CHG  1   2   1\n", 0, 2, 0));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->atom_metadata[0].charge, std::optional<std::int8_t>(1));
    // An "M  CHG" line supersedes the atom block's charges; one after
    // "M  END" changes nothing.
    EXPECT_FALSE(record->atom_metadata[1].charge.has_value());
    EXPECT_EQ(record->atom_metadata[2].charge, std::optional<std::int8_t>(-1));
    EXPECT_EQ(record->atom_metadata[1].isotope, std::optional<std::uint16_t>(13));

    // Values that do not fit are dropped without refusing the record: 200 exceeds a signed 8-bit
    // charge, and -1 and 70000 lie outside 16-bit unsigned isotopes. The charge line still
    // supersedes the atom block, so atom 1 loses the +1 of its code 3.
    const auto wide =
        parse_mol_record(three_atoms("M  CHG  1   1 200\nM  ISO  2   1  -1   2 70000\n", "M  END\n", "", 3));
    ASSERT_TRUE(wide.has_value());
    EXPECT_FALSE(wide->atom_metadata[0].charge.has_value());
    EXPECT_FALSE(wide->atom_metadata[0].isotope.has_value());
    EXPECT_FALSE(wide->atom_metadata[1].isotope.has_value());

    // Atom numbers run from 1 to 3 here, so 0 and 4 are outside the table. The two huge counts
    // probe overflow: the first is the largest 64-bit value and promises far more pairs than the
    // line holds, the second no longer fits 64 bits.
    const std::vector<std::pair<std::string, Kind>> refused = {
        {"M  CHG  1   0   1\n", Kind::BondEndpoint},
        {"M  CHG  1   4   1\n", Kind::BondEndpoint},
        {"M  CHG  2   1   1\n", Kind::Malformed},
        {"M  CHG  18446744073709551615   1   1\n", Kind::Malformed},
        {"M  CHG  18446744073709551616   1   1\n", Kind::Malformed},
        {"M  CHG\n", Kind::Malformed},
        {"M  CHG  1   1   x\n", Kind::Malformed},
    };
    for (const auto& [line, kind] : refused) EXPECT_EQ(error_of(three_atoms(line)), kind) << line;
    EXPECT_EQ(MolError::bond_endpoint().to_diagnostic().to_string(),
              "error[KORVALIN-E3006]: MOL/SDF bond endpoint is outside the atom table");
}

TEST(MolReader, TerminatorAndBonds) {
    // The terminator must match exactly; trailing spaces make it an ordinary line, and the record
    // then has no end.
    EXPECT_EQ(error_of(three_atoms("", "M  END  \n")), Kind::Malformed);
    EXPECT_EQ(error_of(three_atoms("", "")), Kind::Malformed);
    // A lone "\r" at the end stays part of the line.
    EXPECT_EQ(error_of(three_atoms("", "M  END\r")), Kind::Malformed);
    std::string crlf = three_atoms("M  CHG  1   1   1\n");
    // After the insertion the newline sits at `at + 1`, so the search resumes at `at + 2`.
    // Resuming one earlier would find the same newline for ever.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    // Comparing whole records shows that no field keeps a stray carriage return.
    EXPECT_EQ(parse_mol_record(crlf), parse_mol_record(three_atoms("M  CHG  1   1   1\n")));

    const std::string head = "n\np\nc\n" + v2000_counts(3, 1) + v2000_atom(0, 0, 0, "C") + v2000_atom(0, 0, 0, "C") +
                             v2000_atom(0, 0, 0, "*");
    // Bond ends count from 1, so 0 names no atom, and 9 lies beyond the three atoms.
    EXPECT_EQ(error_of(head + v2000_bond(1, 0, 1) + "M  END\n"), Kind::BondEndpoint);
    EXPECT_EQ(error_of(head + v2000_bond(1, 9, 1) + "M  END\n"), Kind::BondEndpoint);
    EXPECT_EQ(error_of(head + v2000_bond(1, 9, 1)), Kind::Malformed);  // no "M  END": malformed first
    EXPECT_EQ(error_of(head + "  1  2   \nM  END\n"), Kind::Malformed);
    // Order 8 is kept as it stands, and `*` gives an atom without an element instead of a refusal.
    const auto star = parse_mol_record(head + v2000_bond(1, 2, 8, 1) + "M  END\n");
    ASSERT_TRUE(star.has_value());
    EXPECT_FALSE(star->molecule.atoms[2].element.has_value());
    EXPECT_EQ(star->molecule.bonds[0].order, 8);
    EXPECT_EQ(star->bond_metadata[0].stereo, std::optional<std::uint8_t>(1));
}

std::string v3000(const std::string& atoms, const std::string& bonds, const std::string& counts = "3 1",
                  bool close = true) {
    return "v3\n  prog\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\nM  V30 COUNTS " + counts +
           " 0 0 0\nM  V30 BEGIN ATOM\n" + atoms + "M  V30 END ATOM\nM  V30 BEGIN BOND\n" + bonds +
           "M  V30 END BOND\n" + (close ? "M  V30 END CTAB\n" : "") + "M  END\n";
}

TEST(MolReader, V3000Tables) {
    // Atom ids are labels, not positions: 10, 20 and 30 become indices 0, 1 and 2, so the bond
    // between 10 and 30 is stored as {0, 2}. In a bond line the order comes before the two ends.
    const std::string atoms =
        "M  V30 10 C 0 0 0 0 CHG=-1 CHG=2\nM  V30 20 O 1 0 0 0 CFG=0 MASS=\nM  V30 30 N 2 0 0 0 MASS=15 CHG=999\n";
    const auto record = parse_mol_record(v3000(atoms, "M  V30 1 1 10 30 CFG=0\n"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->version, MolVersion::V3000);
    ASSERT_EQ(record->molecule.bonds.size(), 1u);
    EXPECT_EQ(record->molecule.bonds[0], (MolBond{0, 2, 1}));
    EXPECT_EQ(record->bond_metadata[0].stereo, std::optional<std::uint8_t>(0));
    // When a key is repeated, the first value holds.
    EXPECT_EQ(record->atom_metadata[0].charge, std::optional<std::int8_t>(-1));
    // An explicit zero is kept and differs from an absent value, while the empty `MASS=` and the
    // oversized `CHG=999` are read as absent.
    EXPECT_EQ(record->atom_metadata[1].parity, std::optional<std::uint8_t>(0));
    EXPECT_FALSE(record->atom_metadata[1].isotope.has_value());
    EXPECT_EQ(record->atom_metadata[2].isotope, std::optional<std::uint16_t>(15));
    EXPECT_FALSE(record->atom_metadata[2].charge.has_value());

    EXPECT_EQ(error_of(v3000(atoms, "M  V30 1 1 10 40\n")), Kind::BondEndpoint);
    // The count is raised to 4 to match the lines, which leaves the repeated id 20 as the fault.
    // The cases below cover a missing end mark, counts that disagree with the tables, id 0 and an
    // atom line one number short.
    EXPECT_EQ(error_of(v3000(atoms + "M  V30 20 C 0 0 0 0\n", "M  V30 1 1 10 30\n", "4 1")), Kind::Malformed);
    EXPECT_EQ(error_of(v3000(atoms, "M  V30 1 1 10 30\n", "3 1", false)), Kind::Malformed);
    EXPECT_EQ(error_of(v3000("M  V30 1 C 0 0 0 0\nM  V30 2 C 0 0 0 0\n", "", "3 0")), Kind::Malformed);
    EXPECT_EQ(error_of(v3000("M  V30 1 C 0 0 0 0\nM  V30 2 C 0 0 0 0\n", "M  V30 1 1 1 2\n")), Kind::Malformed);
    EXPECT_EQ(error_of(v3000("M  V30 0 C 0 0 0 0\n", "", "1 0")), Kind::Malformed);
    EXPECT_EQ(error_of(v3000("M  V30 1 C 0 0 0\n", "", "1 0")), Kind::Malformed);
}

TEST(MolReader, DataItems) {
    // Value lines are joined with newlines up to the blank line. Repeated names stay separate and
    // in order, an item may be empty, a name may itself contain `<`, and the last header may end
    // the text without a newline.
    const std::string items =
        "> 25 <MELTING.POINT> (MD-0894)\n179.0 -\n180.0\n\n>  <E>\n\n>  <E>\nsecond\n\n<A<B> x\nv\n\n>  <END>";
    // `<NOT>` stands before "M  END", so it is not taken as a data item.
    const auto record = parse_mol_record(three_atoms("> <NOT> \n", "M  END\n", items));
    ASSERT_TRUE(record.has_value());
    const std::vector<SdfProperty> expected = {
        {"MELTING.POINT", "179.0 -\n180.0"}, {"E", ""}, {"E", "second"}, {"A<B", "v"}, {"END", ""}};
    EXPECT_EQ(record->properties, expected);
    EXPECT_EQ(property_header("no brackets"), std::nullopt);
    // Empty brackets give an empty name, which is distinct from a line that is no header.
    EXPECT_EQ(property_header("x <> y"), std::optional<std::string_view>(""));
}

TEST(SdfReader, SplitsRecords) {
    const std::string one = three_atoms("", "M  END\n", ">  <ID>\n1\n\n");
    const std::string two = three_atoms("", "M  END\n", ">  <ID>\n2\n\n");
    // The chunks after the second record hold nothing but white space and add no records.
    const auto records = parse_sdf_records(one + "$$$$\n" + two + "$$$$\n\n  \n$$$$\n$$$$\n");
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].properties, (std::vector<SdfProperty>{{"ID", "1"}}));
    EXPECT_EQ((*records)[1].properties, (std::vector<SdfProperty>{{"ID", "2"}}));

    // One record's reader sees the items of every record in the text.
    const auto merged = parse_mol_record(one + "$$$$\n" + two + "$$$$\n");
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->properties, (std::vector<SdfProperty>{{"ID", "1"}, {"ID", "2"}}));

    // A blank name line right after a separator.
    const auto blank = parse_sdf_records(one + "$$$$\r\n\nprog\ncomment\n" + v2000_counts(0, 0) + "M  END\n$$$$\n");
    ASSERT_TRUE(blank.has_value());
    ASSERT_EQ(blank->size(), 2u);
    EXPECT_EQ((*blank)[1].name, "");
    EXPECT_EQ((*blank)[1].program, "prog");

    // One bad record refuses the whole text. The missing terminator must not be made up for by the
    // one in the record that follows.
    const auto broken = parse_sdf_records(one + "$$$$\n" + three_atoms("", "") + "$$$$\n" + two + "$$$$\n");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), Kind::Malformed);
}

TEST(SdfReader, ARefusalNamesItsRecordLineAndToken) {
    const std::string good = three_atoms("", "M  END\n", ">  <ID>\n1\n\n");
    std::string bad = good;
    // The replacement has the same length, so the columns of the atom line do not move.
    bad.replace(bad.find(" N "), 3, " Mv");
    const std::string text = good + "$$$$\n" + good + "$$$$\n" + bad + "$$$$\n" + good + "$$$$\n";
    const auto records = parse_sdf_records(text);
    ASSERT_FALSE(records.has_value());
    const MolError& error = records.error();
    EXPECT_EQ(error.kind(), Kind::Malformed);
    EXPECT_EQ(error.record(), std::optional<std::size_t>(3));
    // Line 6 of the third record: its second atom line.
    const std::size_t per_record = static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n')) + 1;
    EXPECT_EQ(error.line_in(text), std::optional<std::size_t>(2 * per_record + 6));
    EXPECT_EQ(error.place_in(text), "record 3, line " + std::to_string(2 * per_record + 6) +
                                        ": cannot read 'Mv' (an atom symbol that names no element)");
    const core::Diagnostic d = error.to_diagnostic_in(text);
    EXPECT_EQ(d.code, core::Code::error(1201));
    EXPECT_EQ(d.context_value("record"), std::optional<std::string_view>("3"));
    EXPECT_EQ(d.context_value("token"), std::optional<std::string_view>("Mv"));

    // The first record alone is read; the others are counted, not parsed.
    std::size_t count = 0;
    // The broken third record does not matter here, since it is counted without being read. The
    // result has two layers: the outer one holds a refusal, the inner one is empty when the text
    // has no record.
    const auto first = parse_first_sdf_record(text, count);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(count, 4u);
    EXPECT_EQ((*first)->properties, (std::vector<SdfProperty>{{"ID", "1"}}));
    const auto none = parse_first_sdf_record("\n$$$$\n  \n", count);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // The count is overwritten even when nothing is found; it held 4 before the call.
    EXPECT_EQ(count, 0u);
}

TEST(MolReader, QueryAtomsRadicalsAndContinuationLines) {
    const std::string head = "n\np\nc\n" + v2000_counts(3, 2);
    // Three special cases in one record: `R#` has no element and is listed as a query atom, code 4
    // is a radical, and `D` is read as hydrogen with isotope 2, not as a query.
    const auto query =
        parse_mol_record(head + v2000_atom(0, 0, 0, "R#") + v2000_atom(1, 0, 0, "C", 4) + v2000_atom(2, 0, 0, "D") +
                         v2000_bond(1, 2, 1) + v2000_bond(2, 3, 1) + "M  RAD  1   3   3\nM  END\n");
    ASSERT_TRUE(query.has_value());
    EXPECT_FALSE(query->molecule.atoms[0].element.has_value());
    EXPECT_EQ(query->query_atoms, (std::vector<MolQueryAtom>{{0, "R#"}}));
    // The "M  RAD" line supersedes the atom block's doublet (code 4).
    EXPECT_FALSE(query->atom_metadata[1].radical.has_value());
    EXPECT_EQ(query->atom_metadata[2].radical, std::optional<std::uint8_t>(3));
    EXPECT_EQ(query->atom_metadata[2].isotope, std::optional<std::uint16_t>(2));
    EXPECT_EQ(query->molecule.atoms[2].element, core::Element::from_symbol("H"));
    const auto finding = query_atoms_finding(*query);
    ASSERT_TRUE(finding.has_value());
    // The stored index 0 is printed as atom 1, matching the numbering in the file.
    EXPECT_EQ(finding->to_string(),
              "warning[KORVALIN-W3208]: 1 atom is a query or R-group atom, kept without an element: atom 1 \"R#\" "
              "(an R-group)");

    // A V3000 line ending in "-" goes on on the next one.
    const std::string atoms =
        "M  V30 1 C 0 0 0 0 -\nM  V30 CHG=-1 RAD=2\nM  V30 2 O 1 0 0 -\nM  V30 0\nM  V30 3 N 2 0 0 0\n";
    const auto joined = parse_mol_record(v3000(atoms, "M  V30 1 9 3 1\n"));
    ASSERT_TRUE(joined.has_value()) << joined.error().message();
    EXPECT_EQ(joined->atom_metadata[0].charge, std::optional<std::int8_t>(-1));
    EXPECT_EQ(joined->atom_metadata[0].radical, std::optional<std::uint8_t>(2));
    // The bond is written from atom 3 to atom 1, and that direction is kept.
    EXPECT_EQ(joined->molecule.bonds[0], (MolBond{2, 0, 9}));
    // An error in a joined line names its first line.
    const std::string text =
        v3000("M  V30 1 C 0 0 0 0\nM  V30 2 C x -\nM  V30 0 0 0\nM  V30 3 C 0 0 0 0\n", "M  V30 1 1 1 2\n");
    const auto refused = parse_mol_record(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().place_in(text), "line 9: cannot read 'x' (the x coordinate)");
}

TEST(SdfReader, RealFile) {
    const auto text = testing::mda_text("molecule.sdf");
    if (!text) GTEST_SKIP() << "MDAnalysisTests data not installed";
    const auto records = parse_sdf_records(*text);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    const MolRecord& r = records->front();
    EXPECT_EQ(r.name, "");
    ASSERT_EQ(r.molecule.atoms.size(), 49u);
    ASSERT_EQ(r.molecule.bonds.size(), 49u);
    EXPECT_EQ(r.atom_metadata[7].charge, std::optional<std::int8_t>(1));
    EXPECT_EQ(r.atom_metadata[7].parity, std::optional<std::uint8_t>(2));
    // Builds the expected parity for each of the 49 atoms, so a value on an atom that should have
    // none fails as well. The indices start at 0; the failure message adds 1 to match the file.
    for (std::size_t atom = 0; atom < 49; ++atom) {
        std::optional<std::uint8_t> parity;
        if (atom >= 1 && atom <= 4) parity = 2;
        if (atom == 7) parity = 2;
        if (atom == 8 || atom == 12) parity = 1;
        EXPECT_EQ(r.atom_metadata[atom].parity, parity) << "atom " << atom + 1;
        // Atom 7 carries the +1 checked above; the others must have no charge.
        if (atom != 7) {
            EXPECT_FALSE(r.atom_metadata[atom].charge.has_value());
        }
    }
    for (const auto& bond : r.bond_metadata) EXPECT_FALSE(bond.stereo.has_value());
    ASSERT_EQ(r.properties.size(), 2u);
    EXPECT_EQ(r.properties[0].name, "IUPAC_NAME");
    EXPECT_NE(r.properties[0].value.find("\xe2\x80\x90"), std::string::npos);  // the non-ASCII hyphen kept
    EXPECT_EQ(r.properties[1], (SdfProperty{"LOGP", "0.31"}));
}

}  // namespace
}  // namespace korvalin::chem::formats
