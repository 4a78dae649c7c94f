/*
 * Checks how a table is turned into stored text and read again. A shared entry goes through
 * table_text, and the result is either compared whole or passed to read_back, which gives back the
 * identity, the digest and the row count. Two extractors then take rows from the same text with
 * different ideas of what a row is. The last tests feed stereo_chemical_props sectioned source
 * text and compare its tab-separated rows or its error message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/tables/table_text.hpp"
#include "engine/data/convert.hpp"
#include "engine/data/render.hpp"

namespace korvalin::engine::data {
namespace {

// No source is set, so rendering falls back to the url. The digest mixes upper and lower case so
// that the lowercasing done by table_text shows in the output.
Entry entry() {
    Entry e;
    e.name = "stereo";
    e.version = "2018";
    e.url = "https://example.org/stereo.txt";
    e.licence = "Apache-2.0";
    e.sha256 = std::string(32, 'A') + std::string(32, 'b');
    e.extension = "bonds";
    return e;
}

std::string lower_sha() { return std::string(32, 'a') + std::string(32, 'b'); }

// "ok" and the row count, or the error as "line N: message" (N = 0 for none).
std::string read(std::string_view text) {
    auto stored = read_back(text);
    if (!stored) {
        EXPECT_EQ(stored.error().what, "stored table");
        return "line " + std::to_string(stored.error().line) + ": " + stored.error().message;
    }
    return "ok " + std::to_string(stored->rows);
}

TEST(StoredText, RendersTheHeaderAndRows) {
    const std::vector<std::string> rows = {"bond\tALA\tC-N\t1.329\t0.014", "angle\tALA\tN-CA-C\t111.0\t2.7"};
    // The rows digest covers each row with its own newline, including the last one; the blank line
    // that separates header and rows is not part of it.
    EXPECT_EQ(table_text(entry(), rows),
              "# SPDX-License-Identifier: Apache-2.0\nformat: 1\nname: stereo\nversion: 2018\n"
              "source: https://example.org/stereo.txt\nlicence: Apache-2.0\n# source-sha256: " +
                  lower_sha() + "\n# rows-sha256: " +
                  chem::rows_digest("bond\tALA\tC-N\t1.329\t0.014\nangle\tALA\tN-CA-C\t111.0\t2.7\n") +
                  "\n\nbond\tALA\tC-N\t1.329\t0.014\nangle\tALA\tN-CA-C\t111.0\t2.7\n");
    // A source that is set takes the place of the url in the header.
    Entry sourced = entry();
    sourced.source = "Engh & Huber (1991)";
    const std::string text = table_text(sourced, {});
    EXPECT_TRUE(text.find("\nsource: Engh & Huber (1991)\n") != std::string::npos) << text;
    // With no rows the text still ends in the blank separator line.
    EXPECT_TRUE(text.ends_with("\n\n"));
}

TEST(StoredText, ReadsBackWhatItRendered) {
    Entry e = entry();
    e.source = "a paper";
    auto stored = read_back(table_text(e, std::vector<std::string>{"r1", "r2", "r3"}));
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->identity, chem::TableIdentity::supplied("stereo", "2018", "a paper", "Apache-2.0"));
    EXPECT_EQ(stored->source_sha256, lower_sha());
    EXPECT_EQ(stored->rows, 3u);
}

TEST(StoredText, ReadingRules) {
    const std::string head = "name: n\nversion: 1\nsource: s\n";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {head + "license: MIT\nrow\n", "ok 1"},
        {head + "licence: MIT\nlicense: MIT\n", "line 5: `license` is declared twice"},
        {head + "licence: MIT\nformat: 2\n", "line 5: `format` must be declared once, as 1"},
        {head + "licence: MIT\nformat: one\n", "line 5: `format` must be declared once, as 1"},
        {"format: 1\n" + head + "licence: MIT\nformat: 1\n", "line 6: `format` must be declared once, as 1"},
        {"format: +1\n" + head + "licence: MIT\nrow\n", "ok 1"},
        {"name:\n", "line 1: `name` has no value"},
        {"licence: MIT\nsource: s\n", "line 0: missing `name` header"},
        {"", "line 0: missing `name` header"},
        // Unknown keys are ignored; a row holding a colon reads as a header.
        {head + "licence: MIT\ncolour: red\n\n# comment\nC 1.7\nC-N: 1.3\r\n  H 1.1  \r\n", "ok 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(StoredText, FindsTheFirstUnindentedDigestLine) {
    const std::string head = "name: n\nversion: 1\nsource: s\nlicence: l\nrow\n";
    // The value is trimmed of spaces and the carriage return, and the earlier of two digest lines
    // wins.
    EXPECT_EQ(read_back(head + "# source-sha256:  ab \r\n# source-sha256: cd\n")->source_sha256, "ab");
    EXPECT_FALSE(read_back(head + "  # source-sha256: ab\n")->source_sha256);
    EXPECT_FALSE(read_back(head)->source_sha256);
}

TEST(StoredText, RowExtractors) {
    const std::string text =
        table_text(entry(), std::vector<std::string>{"C 1.7", "N 1.55"}) + "  # note\n\n  O 1.52 \n";
    // bare_rows leaves out the `key: value` lines, while tab_rows below keeps them as rows. Both
    // drop comments, indented ones too, and blank lines, and both trim what they return.
    EXPECT_EQ(bare_rows(text), (std::vector<std::string>{"C 1.7", "N 1.55", "O 1.52"}));
    EXPECT_EQ(tab_rows(text), (std::vector<std::string>{"format: 1", "name: stereo", "version: 2018",
                                                        "source: https://example.org/stereo.txt", "licence: Apache-2.0",
                                                        "C 1.7", "N 1.55", "O 1.52"}));
}

TEST(StereoChemicalProps, ConvertsBondAndAngleSections) {
    const std::string text =
        "Bond\t\t\tResidue\t\tMean\t\tStdDev\n"
        "C-N\t\t\tALA\t\t1.329\t\t0.014\n"
        "CA-CB  ALA  1.520  -0.021\n"
        "-\n"
        "\n"
        "Angle   Residue   Mean   StdDev\n"
        "N-CA-C  ALA  111.0  2.7\n"
        "-\n"
        "Non-bonded distance   Minimum Dist   Tolerance\n"
        "C-C   3.4   1.5\n"
        "Bond Residue Mean StdDev\n"
        "C-O GLY +1.2e0 .1\n";
    // A lone `-` or another heading ends a section, so the three-field `C-C` line is skipped
    // rather than refused, and a later Bond heading opens a section again. Residue moves ahead of
    // the atoms, and numbers keep their spelling, as in `+1.2e0`.
    auto rows = stereo_chemical_props(text);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<std::string>{"bond\tALA\tC-N\t1.329\t0.014", "bond\tALA\tCA-CB\t1.520\t-0.021",
                                               "angle\tALA\tN-CA-C\t111.0\t2.7", "bond\tGLY\tC-O\t+1.2e0\t.1"}));
}

TEST(StereoChemicalProps, RefusesBadRows) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"Angle\nC-N ALA 1.329 0.014\n", "line 2: `C-N` is not 3 atom names joined by `-`"},
        {"Bond\n\nC--N ALA 1.3 0.1\n", "line 3: `C--N` is not 2 atom names joined by `-`"},
        {"Bond\nC-N- ALA 1.3 0.1\n", "line 2: `C-N-` is not 2 atom names joined by `-`"},
        {"Bond\nC-N ALA nan 0.1\n", "line 2: mean `nan` is not a number"},
        {"Bond\nC-N ALA inf 0.1\n", "line 2: mean `inf` is not a number"},
        {"Bond\nC-N ALA 1.3 1e999\n", "line 2: sd `1e999` is not a number"},
        {"Bond\nC-N ALA 1.3 0x1\n", "line 2: sd `0x1` is not a number"},
        {"Bond\nC-N  ALA 1.3 0.1 extra\n", "line 2: expected `atoms residue mean sd`, found `C-N  ALA 1.3 0.1 extra`"},
        {"Other\nC-N ALA 1.3 0.1\n-\n", "no bond or angle rows found"},
        {"", "no bond or angle rows found"},
    };
    for (const Case& c : cases) {
        auto rows = stereo_chemical_props(c.text);
        ASSERT_FALSE(rows) << c.text;
        EXPECT_EQ(rows.error(), c.message);
    }
}

}  // namespace
}  // namespace korvalin::engine::data
