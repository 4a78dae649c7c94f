/*
 * Checks what PDB header records become: entry metadata, the unit cell, symmetry operators,
 * biomolecules and secondary structure. Some tests send joined lines through `read`, which gives a
 * structure and keeps the header records on it as a PdbHeaders extension. Others skip the reader
 * and build PdbHeaders from a list of records, or from a PdbHeaderText filled by push and append.
 * Either way the scans for resolution, MTRIX and REMARK 350 then work on the kept records,
 * choosing them by the exact name given and by what the line holds. Secondary structure is checked
 * one code per residue, in the order the residues stand in the input.
 */
#include <gtest/gtest.h>

#include "core/structure/structure_data.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/header/records.hpp"
#include "pdb_fixture.hpp"

namespace korvalin::pdb {
namespace {

using header::PdbHeaderRecord;
using header::PdbHeaders;
using testing::Atom;
using testing::line;
using testing::lines;
using testing::read;

// Takes each record's name from its own line with fixed::record_name, so name and line agree here.
// Tests that need them to differ build their records by hand. The name is copied into a string of
// its own, as the record keeps both as strings.
PdbHeaders headers_of(const std::vector<std::string>& list) {
    std::vector<PdbHeaderRecord> records;
    for (const auto& l : list) records.push_back({std::string(fixed::record_name(l)), l});
    return PdbHeaders(std::move(records));
}

// The second TITLE line carries continuation number 2, which is dropped when the title is joined:
// "CRYSTAL STRUCTURE OF" and "A SMALL PROTEIN" meet with one space between them, and the trailing
// blanks go.
TEST(PdbHeaders, EntryFieldsFromHeaderRecords) {
    auto result =
        read(lines({"HEADER    HYDROLASE                               01-JAN-00   1ABC              ",
                    "TITLE     CRYSTAL STRUCTURE OF", "TITLE    2 A SMALL PROTEIN   ", "EXPDTA    X-RAY DIFFRACTION",
                    "CRYST1   52.000   58.600   63.500  90.00  90.00  90.00 P 21 21 21    8",
                    "REMARK   2 RESOLUTION. 1.80 ANGSTROMS.", line(Atom{})}));
    ASSERT_TRUE(result);
    const auto& s = result->structure;
    EXPECT_EQ(s->metadata.id, "1ABC");
    EXPECT_EQ(s->metadata.title, "CRYSTAL STRUCTURE OF A SMALL PROTEIN");
    EXPECT_EQ(s->metadata.method, "X-RAY DIFFRACTION");
    EXPECT_EQ(s->metadata.space_group, "P 21 21 21");
    // The metadata value must equal the float nearest to 1.8. A double holding 1.8 would not
    // compare equal to 1.8f, while the scan in PdbHeaders is compared with plain doubles.
    EXPECT_EQ(s->metadata.resolution, 1.8f);
    ASSERT_TRUE(s->cell);
    EXPECT_EQ(s->cell->b, 58.6);
    const auto kept = s.extension<PdbHeaders>();
    ASSERT_TRUE(kept);
    // Seven lines went in and the atom line is not a header record, which leaves HEADER, two
    // TITLE, EXPDTA, CRYST1 and REMARK.
    ASSERT_EQ(kept->records().size(), 6u);
    EXPECT_EQ(kept->records()[1].name, "TITLE");
    // The kept line still has its continuation number and trailing blanks. Joining and trimming
    // touch the metadata alone, so the record can be given back as it was read.
    EXPECT_EQ(kept->records()[2].line, "TITLE    2 A SMALL PROTEIN   ");
}

// Three CRYST1 lines with different gaps: a blank angle, a length that is no number, and a second
// record that lacks the space group.
TEST(PdbHeaders, CellNeedsEveryValue) {
    const std::string no_gamma = "CRYST1   52.000   58.600   63.500  90.00  90.00         P 1";
    auto result = read(lines({no_gamma, line(Atom{})}));
    ASSERT_TRUE(result);
    // A blank gamma counts as absent rather than wrong. The cell is all or nothing, the space
    // group on the same line is left out with it, and no finding is raised.
    EXPECT_FALSE(result->structure->cell);
    EXPECT_FALSE(result->structure->metadata.space_group);
    EXPECT_TRUE(result->findings.empty());

    // Recover mode lets the read succeed in spite of the bad number, so the fault can be looked at
    // as a finding.
    core::ReadOptions recover;
    recover.mode = core::ParseMode::Recover;
    auto bad = read(lines({"CRYST1   52.000   xx.600   63.500  90.00  90.00  90.00 P 1", line(Atom{})}), recover);
    ASSERT_TRUE(bad);
    // The three lengths are reported together: "xx.600" spoils only the second one, and one
    // finding covers them all.
    ASSERT_EQ(bad->findings.size(), 1u);
    EXPECT_EQ(bad->findings[0].message(), "cell lengths could not be read");

    // The later CRYST1 record replaces the earlier one as a whole. Its missing space group clears
    // the "P 1" already set instead of leaving a value from another record behind.
    auto cleared = read(lines({"CRYST1   52.000   58.600   63.500  90.00  90.00  90.00 P 1",
                               "CRYST1   52.000   58.600   63.500  90.00  90.00  90.00", line(Atom{})}));
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->structure->metadata.space_group);
}

TEST(PdbHeaders, TextKeepsEveryRecordInOrder) {
    // Names inside their lines (as a read gives them) and apart from them,
    // texts appended after others, and the records made from the text.
    const std::string remark = "REMARK   2 RESOLUTION. 2.00 ANGSTROMS.";
    const std::string odd = "odd line";
    header::PdbHeaderText first;
    // The name here is a view of the first six bytes of the line itself, which is the form the
    // reader gives. The next push has a name that does not occur in its line, so the text has to
    // hold such a name separately.
    first.push(std::string_view(remark).substr(0, 6), remark);
    first.push("TITLE", odd);
    // An empty name with an empty line is still a record. It must keep its place, or the indexes
    // of the records after it would shift.
    first.push("", "");
    header::PdbHeaderText second;
    const std::string helix = "HELIX    1   1 ALA A    2  ALA A    4  5";
    second.push(std::string_view(helix).substr(0, 5), helix);
    // A line of 20,000 characters, far beyond the 80 columns of a PDB record, shows that the
    // stored length is not bound to the column format.
    const std::string longer(20000, 'x');
    second.push("REMARK", longer);
    // Appending puts the two records of the second text behind the three of the first, at indexes
    // 3 and 4.
    first.append(second);
    // Declared outside the block so that it outlives the text it is assigned from. Views into the
    // source's storage would dangle by the time the records are compared.
    header::PdbHeaderText copied;
    {
        // A copy holds its own text.
        header::PdbHeaderText source = first;
        copied = source;
    }
    const PdbHeaders kept(std::move(copied));
    const std::vector<PdbHeaderRecord> expected = {
        {"REMARK", remark}, {"TITLE", odd}, {"", ""}, {"HELIX", helix}, {"REMARK", longer}};
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kept.name(i), expected[i].name) << i;
        EXPECT_EQ(kept.line(i), expected[i].line) << i;
        // The key stored with a record must be the one name_key gives for its name, also for the
        // empty name, whose key is 0.
        EXPECT_EQ(kept.key(i), header::PdbHeaderText::name_key(expected[i].name)) << i;
    }
    EXPECT_EQ(kept.records(), expected);
    // Two calls must return the same object, not equal copies, so a reference taken from records()
    // stays good across further calls.
    EXPECT_EQ(&kept.records(), &kept.records());
    // The scan works on a text as well as on a record list. The long REMARK record has no
    // resolution in it and does not disturb the result.
    EXPECT_EQ(kept.resolution(), 2.0);
    // Going from records to headers and back must lose nothing, including the empty record and the
    // name that differs from its line.
    EXPECT_EQ(PdbHeaders(expected).records(), expected);
    EXPECT_TRUE(PdbHeaders().records().empty());
}

// A key stands for a name only while different names have different keys. Names that cannot be
// told apart in eight bytes get 0, which means no key.
TEST(PdbHeaders, NameKeysTellNamesApart) {
    using header::PdbHeaderText;
    EXPECT_EQ(PdbHeaderText::name_key("REMARK"), fixed::pack("REMARK"));
    EXPECT_EQ(PdbHeaderText::name_key("ABCDEFGH"), fixed::pack("ABCDEFGH"));
    // No key for an empty name, one past eight bytes, or one holding a 0 byte
    // (which would otherwise meet the name without it).
    for (const std::string& name : {std::string(), std::string("ABCDEFGHI"), std::string("REMARK\0", 7),
                                    std::string("\0REMARK", 7), std::string("RE\0ARK", 6)}) {
        // The strings with a 0 byte are built with an explicit length, since a plain literal would
        // end at that byte. The size is printed because the byte itself would not show in a
        // message.
        EXPECT_EQ(PdbHeaderText::name_key(name), 0u) << name.size();
    }
}

TEST(PdbHeaders, ScansReadOnlyRecordsOfTheirExactName) {
    // Each scan's records under look-alike names (given apart from their
    // lines) are not its own.
    const std::vector<std::string> mtrix = {
        "MTRIX1   1 -1.000000  0.000000  0.000000        5.00000",
        "MTRIX2   1  0.000000  1.000000  0.000000        6.00000",
        "MTRIX3   1  0.000000  0.000000  1.000000        7.00000",
    };
    const std::vector<std::string> remarks = {
        "REMARK   2 RESOLUTION. 1.80 ANGSTROMS.",
        "REMARK 350 BIOMOLECULE: 1",
        "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
        "REMARK 350   BIOMT1   1  1.000000  0.000000  0.000000        0.00000",
    };
    // In each case both names are right or both are wrong, so one flag is enough for all three
    // scans.
    struct Case {
        std::string remark;  // the name of every REMARK line
        std::string row3;    // the name of the MTRIX3 line
        bool own;
    };
    // The wrong names are near misses: one letter more or less, a neighbouring last digit, a
    // trailing 0 byte, lower case, and no name at all. In the last case the third row is named
    // MTRIX2, a valid name but the wrong row.
    const std::vector<Case> cases = {
        {"REMARK", "MTRIX3", true}, {"REMARKS", "MTRIX4", false},
        {"REMAR", "MTRIX0", false}, {std::string("REMARK\0", 7), std::string("MTRIX3\0", 7), false},
        {"remark", "MTRIX", false}, {"", "MTRIX2", false},
    };
    for (const Case& c : cases) {
        std::vector<PdbHeaderRecord> records;
        // The line text is the same in every case and only the name changes. A scan that looked
        // for "REMARK" or "MTRIX3" in the line would wrongly find its records under the look-alike
        // names.
        for (const auto& l : remarks) records.push_back({c.remark, l});
        records.push_back({"MTRIX1", mtrix[0]});
        records.push_back({"MTRIX2", mtrix[1]});
        records.push_back({c.row3, mtrix[2]});
        const PdbHeaders headers(records);
        // An operator needs all three rows, so losing the third row to a wrong name leaves no
        // operator, although MTRIX1 and MTRIX2 are named correctly.
        EXPECT_EQ(headers.mtrix().size(), c.own ? 1u : 0u) << c.row3;
        EXPECT_EQ(headers.biomolecules().size(), c.own ? 1u : 0u) << c.remark;
        EXPECT_EQ(headers.resolution(), c.own ? std::optional<double>(1.8) : std::nullopt) << c.remark;
    }
}

TEST(PdbHeaders, ScansFindTheirRecordsAnywhereAmongOthers) {
    // MTRIX and REMARK 350 records as first and last of the text, spread
    // among other records, in texts appended to others, copied and moved:
    // the scans give what the same records give alone.
    const std::vector<std::string> own = {
        "MTRIX1   1 -1.000000  0.000000  0.000000        5.00000",
        "REMARK 350 BIOMOLECULE: 1",
        "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
        "MTRIX2   1  0.000000  1.000000  0.000000        6.00000",
        "REMARK 350   BIOMT1   1  1.000000  0.000000  0.000000        0.00000",
        "REMARK 350   BIOMT2   1  0.000000  1.000000  0.000000        0.00000",
        "REMARK 350   BIOMT3   1  0.000000  0.000000  1.000000        4.00000",
        "MTRIX3   1  0.000000  0.000000  1.000000        7.00000",
        "REMARK 350 BIOMOLECULE: 2",
        "REMARK 350 APPLY THE FOLLOWING TO CHAINS: B",
        "REMARK 350   BIOMT1   2  1.000000  0.000000  0.000000        9.00000",
    };
    // Near misses for the scans: "REMARK 35" stops one digit short of 350, and REMARK 300 has a
    // BIOMOLECULE line of its own that must not add a molecule 7.
    const std::vector<std::string> others = {
        "REMARK   2 RESOLUTION. 1.80 ANGSTROMS.",
        "HELIX    1   1 ALA A    2  ALA A    4  5",
        "REMARK 35",
        "REMARK 300 BIOMOLECULE: 7",
        "SEQRES   1 A    2  ALA GLY",
    };
    const PdbHeaders alone = headers_of(own);
    // These counts guard the comparisons below, which would hold for nothing if the records alone
    // gave empty results.
    ASSERT_EQ(alone.mtrix().size(), 1u);
    ASSERT_EQ(alone.biomolecules().size(), 2u);

    // Builds the text by push, so that these cases use the text's own bookkeeping instead of a
    // list of records.
    const auto text_of = [](const std::vector<std::string>& list) {
        header::PdbHeaderText text;
        for (const auto& l : list) text.push(fixed::record_name(l), l);
        return text;
    };
    // Others before, between and after; own records first and last.
    std::vector<std::string> mixed;
    // Puts one foreign record into each of the 10 gaps between the 11 own records, taking the 5
    // others in turn. The check on i + 1 leaves out a gap after the last, so an own record also
    // ends the text.
    for (std::size_t i = 0; i < own.size(); ++i) {
        mixed.push_back(own[i]);
        if (i + 1 < own.size()) mixed.push_back(others[i % others.size()]);
    }
    // Here the own records touch neither end: 5 others, the 21 mixed records, then the 5 others
    // again.
    std::vector<std::string> framed = others;
    framed.insert(framed.end(), mixed.begin(), mixed.end());
    framed.insert(framed.end(), others.begin(), others.end());

    struct Case {
        const char* what;
        header::PdbHeaderText text;
    };
    std::vector<Case> cases;
    cases.push_back({"first and last", text_of(mixed)});
    cases.push_back({"framed", text_of(framed)});
    {
        // The own records only in the appended text, at offsets of the whole.
        header::PdbHeaderText front = text_of(others);
        // The first own record has index 0 in the appended text but index 5 in the whole.
        // Positions taken over without that shift would point at foreign records.
        front.append(text_of(mixed));
        cases.push_back({"appended", std::move(front)});
        header::PdbHeaderText source = text_of(framed);
        header::PdbHeaderText assigned;
        // Assigned inside the block, so the source is gone before the scans run.
        assigned = source;
        cases.push_back({"copied", std::move(assigned)});
    }
    for (Case& c : cases) {
        const PdbHeaders headers(std::move(c.text));
        EXPECT_EQ(headers.mtrix(), alone.mtrix()) << c.what;
        EXPECT_EQ(headers.biomolecules(), alone.biomolecules()) << c.what;
    }

    // Without any such records, and once moved from, the scans find none.
    EXPECT_TRUE(headers_of(others).mtrix().empty());
    EXPECT_TRUE(headers_of(others).biomolecules().empty());
    header::PdbHeaderText source = text_of(framed);
    // Takes the whole content, so what was found in the source must go along with it. Left behind,
    // it would refer to records the source no longer has.
    const header::PdbHeaderText taken = std::move(source);
    const PdbHeaders emptied(std::move(source));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(PdbHeaders(taken).mtrix(), alone.mtrix());
    EXPECT_TRUE(emptied.mtrix().empty());
    EXPECT_TRUE(emptied.biomolecules().empty());
    // A text moved from takes records again from its first index on.
    header::PdbHeaderText reused = text_of(framed);
    header::PdbHeaderText elsewhere;
    // Move assignment is checked here, where the case above used move construction. Both must
    // leave the source empty and ready for use.
    elsewhere = std::move(reused);
    // The first push must get index 0 again. If the count or the noted positions survived the
    // move, the scans would look for the own records in the wrong places.
    for (const auto& l : own) reused.push(fixed::record_name(l), l);  // NOLINT(bugprone-use-after-move)
    const PdbHeaders again(std::move(reused));
    EXPECT_EQ(again.mtrix(), alone.mtrix());
    EXPECT_EQ(again.biomolecules(), alone.biomolecules());
}

// The value comes from the first REMARK 2 record that holds a number. A bare "REMARK   2" and "NOT
// APPLICABLE" are passed over, REMARK 3 is not looked at, and "2.5" counts without its unit.
TEST(PdbHeaders, Resolution) {
    EXPECT_EQ(headers_of({"REMARK   2", "REMARK   2 RESOLUTION. 1.80 ANGSTROMS."}).resolution(), 1.8);
    EXPECT_EQ(headers_of({"REMARK   2 RESOLUTION. NOT APPLICABLE."}).resolution(), std::nullopt);
    EXPECT_EQ(headers_of({"REMARK   3 RESOLUTION. 2.00 ANGSTROMS."}).resolution(), std::nullopt);
    EXPECT_EQ(headers_of({"REMARK   2 RESOLUTION. NOT APPLICABLE.", "REMARK   2 RESOLUTION. 2.5"}).resolution(), 2.5);
}

// Rows are joined by serial number and may come interleaved. Serial 3 has no MTRIX3 row, so it is
// left out and two operators remain.
TEST(PdbHeaders, MtrixOperatorsNeedAllThreeRows) {
    const auto ops = headers_of({
                                    "MTRIX1   2  1.000000  0.000000  0.000000        1.00000    1",
                                    "MTRIX1   1 -1.000000  0.000000  0.000000        5.00000",
                                    "MTRIX2   1  0.000000  1.000000  0.000000        6.00000",
                                    "MTRIX3   1  0.000000  0.000000  1.000000        7.00000",
                                    "MTRIX2   2  0.000000  1.000000  0.000000        2.00000",
                                    "MTRIX3   2  0.000000  0.000000  1.000000        3.00000",
                                    "MTRIX1   3  1.000000  0.000000  0.000000        1.00000",
                                    "MTRIX2   3  0.000000  1.000000  0.000000        2.00000",
                                })
                         .mtrix();
    ASSERT_EQ(ops.size(), 2u);
    // Operators come in the order their serials first appear, not sorted and not by completion:
    // serial 2 opens the list, although serial 1 gets its third row earlier.
    EXPECT_EQ(ops[0].serial, 2u);
    // The 1 at the end of the MTRIX1 line of serial 2 sets the flag. The rows of serial 1 end
    // after the translation, which leaves it false.
    EXPECT_TRUE(ops[0].given);
    EXPECT_EQ(ops[1].serial, 1u);
    EXPECT_FALSE(ops[1].given);
    EXPECT_EQ(ops[1].rotation[0][0], -1.0);
    // Each row gives one part of the translation, its last number: 5 from MTRIX1, 6 from MTRIX2
    // and 7 from MTRIX3.
    EXPECT_EQ(ops[1].translation, (std::array<double, 3>{5.0, 6.0, 7.0}));
}

// A BIOMOLECULE line opens a molecule and an APPLY line opens a group in it. The BIOMT1 row ahead
// of the first BIOMOLECULE line belongs to neither and is dropped.
TEST(PdbHeaders, BiomoleculesFromRemark350) {
    const auto molecules = headers_of({
                                          "REMARK 350 BIOMT1   1  1.000000  0.000000  0.000000        0.00000",
                                          "REMARK 350 BIOMOLECULE: 1",
                                          "REMARK 350 AUTHOR DETERMINED BIOLOGICAL UNIT: TRIMERIC",
                                          "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A, B,",
                                          "REMARK 350                    AND CHAINS: C",
                                          "REMARK 350   BIOMT1   1  1.000000  0.000000  0.000000        0.00000",
                                          "REMARK 350   BIOMT2   1  0.000000  1.000000  0.000000        0.00000",
                                          "REMARK 350   BIOMT3   1  0.000000  0.000000  1.000000        4.00000",
                                          "REMARK 350 BIOMOLECULE: 2",
                                          "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
                                          "REMARK 350   BIOMT1   1  1.000000  0.000000  0.000000        0.00000",
                                          "REMARK 350 APPLY THE FOLLOWING TO CHAINS: B",
                                          "REMARK 350   BIOMT1   2  1.000000  0.000000  0.000000        0.00000",
                                          "REMARK 350   BIOMT1   3  1.000000  0.000000  0.000000        0.00000",
                                      })
                               .biomolecules();
    ASSERT_EQ(molecules.size(), 2u);
    ASSERT_EQ(molecules[0].groups.size(), 1u);
    // "AND CHAINS: C" carries on the list of the group already open. The comma left at the end of
    // "A, B," adds no empty chain name.
    EXPECT_EQ(molecules[0].groups[0].chains, (std::vector<std::string>{"A", "B", "C"}));
    // BIOMT1 to BIOMT3 share serial 1 and fill one operator. The 4.0 checked below is the
    // translation of the third row.
    ASSERT_EQ(molecules[0].groups[0].operators.size(), 1u);
    EXPECT_EQ(molecules[0].groups[0].operators[0].serial, 1u);
    EXPECT_EQ(molecules[0].groups[0].operators[0].rotation[2][2], 1.0);
    EXPECT_EQ(molecules[0].groups[0].operators[0].translation[2], 4.0);
    ASSERT_EQ(molecules[1].groups.size(), 2u);
    EXPECT_EQ(molecules[1].groups[0].operators.size(), 1u);
    // Serials 2 and 3 each have a BIOMT1 row alone and still count as operators. Incomplete ones
    // are kept here, unlike the MTRIX operators.
    EXPECT_EQ(molecules[1].groups[1].operators.size(), 2u);
}

// Operator lines split at any ASCII white space and need six words; a
// "CHAINS:" inside other text names no group; "350" must stand in columns 8-10.
TEST(PdbHeaders, BiomoleculeLineEdges) {
    const auto molecules = headers_of({
                                          "REMARK 350 BIOMOLECULE: 1",
                                          "REMARK 350 SOFTWARE USED: PISA CHAINS: X",
                                          "REMARK 350 APPLY THE FOLLOWING TO CHAINS: A",
                                          "REMARK 350   BIOMT1\t1\t2.000000 0.000000\v0.000000   7.00000 extra",
                                          "REMARK 350   BIOMT2   1  0.000000  1.000000  0.000000",
                                          "REMARK 350   BIOMT3   1  0.000000  0.000000  1.000000  ",
                                          "REMARK 3501  BIOMT3   1  0.000000  0.000000  5.000000        1.00000",
                                          "REMARK  350  BIOMT3   1  0.000000  0.000000  5.000000        1.00000",
                                      })
                               .biomolecules();
    ASSERT_EQ(molecules.size(), 1u);
    // The line with "PISA CHAINS: X" comes first, so if it opened a group there would be two
    // groups here.
    ASSERT_EQ(molecules[0].groups.size(), 1u);
    EXPECT_EQ(molecules[0].groups[0].chains, (std::vector<std::string>{"A"}));
    ASSERT_EQ(molecules[0].groups[0].operators.size(), 1u);
    const auto& op = molecules[0].groups[0].operators[0];
    // Tabs and a vertical tab split the words of this row: BIOMT1, 1, 2.0, 0.0, 0.0 and 7.0 are
    // the six it needs, and the word "extra" after them is ignored.
    EXPECT_EQ(op.rotation[0][0], 2.0);
    EXPECT_EQ(op.translation[0], 7.0);
    // Rows not taken stay zero. The BIOMT2 and BIOMT3 lines have five words each, as trailing
    // blanks make no sixth. The two lines with 5.0 would show in the third row if "3501", or a 350
    // moved one column to the right, passed for 350.
    EXPECT_EQ(op.rotation[1], (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_EQ(op.rotation[2], (std::array<double, 3>{0.0, 0.0, 0.0}));
}

// The test is on the exact name in capitals: "remark" is refused while the coordinate-side records
// CONECT, ANISOU and END are simply not metadata.
TEST(PdbHeaders, KeptRecordNames) {
    EXPECT_TRUE(header::is_metadata_record("HET"));
    EXPECT_TRUE(header::is_metadata_record("MASTER"));
    EXPECT_TRUE(header::is_metadata_record("SSBOND"));
    EXPECT_FALSE(header::is_metadata_record("CONECT"));
    EXPECT_FALSE(header::is_metadata_record("ANISOU"));
    EXPECT_FALSE(header::is_metadata_record("END"));
    EXPECT_FALSE(header::is_metadata_record("remark"));
}

// The helix covers residues 2 to 4 and has class 5, the 3-10 helix; the sheet covers 4 and 5.
// Residue 4 lies in both and ends as a strand. The second helix starts in chain A and ends in
// chain B, so it assigns nothing and residue 1 stays unknown.
TEST(PdbSecondaryStructure, HelixAndSheetRecords) {
    std::vector<std::string> text = {
        "HELIX    1   1 ALA A    2  ALA A    4  5                                   3",
        "SHEET    1   A 2 ALA A   4  ALA A   5  0",
        "HELIX    2   2 ALA A    1  ALA B    3  1",
    };
    // One atom for each residue, numbered 1 to 6, so the code at index i belongs to residue i + 1.
    for (int i = 1; i <= 6; ++i) text.push_back(line(Atom{.serial = std::to_string(i), .number = std::to_string(i)}));
    auto result = read(lines(text));
    ASSERT_TRUE(result);
    const auto& codes = result->structure->secondary.structure();
    const auto& sources = result->structure->secondary.source();
    ASSERT_EQ(codes.size(), 6u);
    using SS = core::SecondaryStructure;
    EXPECT_EQ(
        std::vector<SS>(codes.begin(), codes.end()),
        (std::vector<SS>{SS::Unknown, SS::ThreeTenHelix, SS::ThreeTenHelix, SS::Strand, SS::Strand, SS::Unknown}));
    EXPECT_EQ(sources[1], core::SecondarySource::File);
    EXPECT_EQ(sources[0], core::SecondarySource::Unassigned);
}

TEST(PdbSecondaryStructure, ZeroByteInARecordNameIsRefusedWhereItStands) {
    // "HELIX" followed by a 0 byte in column 6 is no record name: no text
    // holds a NUL byte, so the read stops there rather than guess.
    for (const bool zero : {false, true}) {
        std::string helix = "HELIX    1   1 ALA A    2  ALA A    4  5";
        // Index 5 is the sixth character, counted from 0, and the diagnostic counts columns from
        // 1, which gives column 6 below.
        if (zero) helix[5] = '\0';
        std::vector<std::string> text = {helix};
        for (int i = 1; i <= 4; ++i)
            text.push_back(line(Atom{.serial = std::to_string(i), .number = std::to_string(i)}));
        auto result = read(lines(text));
        if (zero) {
            ASSERT_FALSE(result);
            const core::Diagnostic& refused = result.error().primary();
            EXPECT_EQ(refused.code, core::Code::error(1201));
            ASSERT_TRUE(refused.span);
            EXPECT_EQ(refused.span->start.line, 1u);
            EXPECT_EQ(refused.span->start.column, 6u);
            // A refused read has no structure, so the checks below are for the run without the
            // zero byte. That run shows that the same line is otherwise read and assigns residue 2
            // from the file.
            continue;
        }
        ASSERT_TRUE(result);
        const auto& sources = result->structure->secondary.source();
        ASSERT_EQ(sources.size(), 4u);
        EXPECT_EQ(sources[1], core::SecondarySource::File);
    }
}

TEST(PdbSecondaryStructure, RangesFindTheirEndsAmongLookAlikeResidues) {
    // Residue numbers 4,096 apart, an insertion code, and a second chain with
    // the same numbers: each range takes only the residues it names.
    std::vector<std::string> text = {
        "HELIX    1   1 ALA A 4097  ALA A 4098  1",
        "SHEET    1   A 2 ALA A   2A ALA A   3  0",
    };
    // The helix must find 4097 and 4098 and not 1 and 2, which are 4,096 lower. The sheet must
    // start at 2A and not at the plain 2 before it. The two residues of chain B share their
    // numbers with chain A and must stay unknown.
    const std::vector<std::pair<std::string, std::string>> residues = {
        {"A", "1"}, {"A", "2"}, {"A", "2A"}, {"A", "3"}, {"A", "4097"}, {"A", "4098"}, {"B", "2"}, {"B", "4097"}};
    int serial = 1;
    for (const auto& [chain, number] : residues) {
        Atom atom{.serial = std::to_string(serial++), .chain = chain, .number = number.substr(0, 4)};
        // The insertion code has a field of its own in the atom line, so "2A" is split into number
        // 2 and insertion A.
        if (number.size() > 4 || number.back() == 'A') {
            atom.number = number.substr(0, number.size() - 1);
            atom.insertion = "A";
        }
        text.push_back(line(atom));
    }
    auto result = read(lines(text));
    ASSERT_TRUE(result);
    using SS = core::SecondaryStructure;
    const auto& codes = result->structure->secondary.structure();
    EXPECT_EQ(std::vector<SS>(codes.begin(), codes.end()),
              (std::vector<SS>{SS::Unknown, SS::Unknown, SS::Strand, SS::Strand, SS::AlphaHelix, SS::AlphaHelix,
                               SS::Unknown, SS::Unknown}));
}

// Residue 1 occurs twice, on both sides of residue 2, so the helix start does not name one place.
// The range is dropped as a whole, and residue 2, its clear end, stays unknown too.
TEST(PdbSecondaryStructure, DuplicateStartResidueIsIgnored) {
    auto result = read(lines({"HELIX    1   1 ALA A    1  ALA A    2  1", line(Atom{.serial = "1", .number = "1"}),
                              line(Atom{.serial = "2", .number = "2"}), line(Atom{.serial = "3", .number = "1"})}));
    ASSERT_TRUE(result);
    for (auto code : result->structure->secondary.structure()) EXPECT_EQ(code, core::SecondaryStructure::Unknown);
}

}  // namespace
}  // namespace korvalin::pdb
