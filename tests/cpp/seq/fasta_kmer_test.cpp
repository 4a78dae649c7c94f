/*
 * Checks three byte-level jobs: reading FASTA text into records, writing records back as text, and
 * counting overlapping k-byte windows. The reader also reports how many lines came before the
 * first header, and dropped_lines_message turns such a count into a sentence. Reader and writer
 * are checked one by one and then against each other, since wrapped lines must join again to the
 * same sequence.
 */
#include <gtest/gtest.h>

#include "seq/fasta/codec.hpp"
#include "seq/kmer/counts.hpp"

namespace korvalin::seq {
namespace {

TEST(Fasta, ReadsTolerantly) {
    struct Case {
        std::string text;
        std::vector<FastaRecord> records;
    };
    // Expected records list id, description and sequence. The header splits at its first run of
    // blanks, and blanks at either end go. Within a sequence the space, tab, form feed and
    // carriage return are removed, but the last case but one keeps a vertical tab. '>' opens a
    // record only as the first byte of a line: "  >x" adds ">x" to the sequence.
    const Case cases[] = {
        {">a x\r\nAC\r\nGT\r\n", {{"a", "x", "ACGT"}}},
        {">r\nAC GT\n", {{"r", "", "ACGT"}}},
        {">r\nAC\tGT\f\n", {{"r", "", "ACGT"}}},
        {">", {{"", "", ""}}},
        {">\tname  desc  \nA", {{"name", "desc", "A"}}},
        {">r\nAC\n  >x\nG", {{"r", "", "AC>xG"}}},
        {">r\nAC\n   \nG\n\n", {{"r", "", "ACG"}}},
        // Lines starting with ";" inside a record are comments; a ";" further
        // in is a sequence byte.
        {"ACGT\nTT\n>r\n;c\nA", {{"r", "", "A"}}},
        {";comment\n>r first\n; note\nAC\n;\nG;T\n>s\n;x\n", {{"r", "first", "ACG;T"}, {"s", "", ""}}},
        {"ACGT\n", {}},
        {"", {}},
        {">r\nac12*-\n\x0b\xc3\xa9", {{"r", "", "ac12*-\x0b\xc3\xa9"}}},
        {">a\n>b d e\nAA\n", {{"a", "", ""}, {"b", "d e", "AA"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_fasta(c.text), c.records) << c.text;
    // A byte-order mark is skipped; lines before the first header are counted.
    std::size_t preamble = 9;
    // The count starts at 9, so an expected 0 shows that it is written even when no line is
    // dropped.
    EXPECT_EQ(parse_fasta("\xEF\xBB\xBF>a\nAC\n>b\nG\n", &preamble),
              (std::vector<FastaRecord>{{"a", "", "AC"}, {"b", "", "G"}}));
    EXPECT_EQ(preamble, 0u);
    // A comment before the first header counts with the other leading lines.
    EXPECT_EQ(parse_fasta("ACGT\n;c\n\nTT\n>r\nA", &preamble), (std::vector<FastaRecord>{{"r", "", "A"}}));
    // ACGT, ;c and TT make 3; the blank line is not counted.
    EXPECT_EQ(preamble, 3u);
}

TEST(Fasta, DroppedLinesSayWhenTheTextHoldsNoRecord) {
    EXPECT_EQ(dropped_lines_message("A\n>r\nA", 1, 1), "1 line(s) before the first '>' header were dropped");
    const std::string none = "the text holds no FASTA record: none of its 2 line(s) starts with '>'";
    struct Case {
        const char* text;
        const char* format;
    };
    for (const Case& c : {
             Case{"# STOCKHOLM 1.0\nA ACGT\n", "; it starts as a Stockholm alignment does"},
             Case{"\xEF\xBB\xBF\nCLUSTAL O(1.2.4) multiple sequence alignment\n",
                  "; it starts as a Clustal alignment does"},
             Case{" 4  120\n", "; it starts as a PHYLIP alignment does"},
             Case{" 4  120 x\n", ""},
             Case{"#NEXUS\n", "; it starts as a NEXUS file does"},
             Case{"HMMER3/f\n", "; it starts as an HMMER profile does"},
             Case{"HEADER    HYDROLASE\n", "; it starts as a PDB file does"},
             Case{"data_1ABC\n", "; it starts as an mmCIF file does"},
             Case{"ACGT\n", ""},
         }) {
        // The 2 in the message comes from the argument, not from the text, which in some cases has
        // one line.
        EXPECT_EQ(dropped_lines_message(c.text, 0, 2), none + c.format) << c.text;
    }
}

TEST(Fasta, WritesSixtyByteLines) {
    // 120 bytes fill two lines with no empty third; 121 leave one byte for a third.
    const std::string s120(120, 'A'), s121(121, 'C');
    EXPECT_EQ(write_fasta({{"a", "", s120}}), ">a\n" + s120.substr(0, 60) + "\n" + s120.substr(60) + "\n");
    EXPECT_EQ(write_fasta({{"b", "x y", s121}}),
              ">b x y\n" + s121.substr(0, 60) + "\n" + s121.substr(60, 60) + "\nC\n");
    EXPECT_EQ(write_fasta({}), "");
    EXPECT_EQ(write_fasta({{"e", "", ""}, {"f", "", "A"}}), ">e\n>f\nA\n");
    // Invalid UTF-8 in a piece is replaced.
    EXPECT_EQ(write_fasta({{"g", "", "A\xff"}}), ">g\nA\xef\xbf\xbd\n");
    // A character that would straddle the 60th byte starts the next line, so
    // the text reads back unchanged.
    const std::string straddling = std::string(59, 'A') + "\xc3\xa9" + "C";
    EXPECT_EQ(write_fasta({{"h", "", straddling}}), ">h\n" + std::string(59, 'A') +
                                                        "\n\xc3\xa9"
                                                        "C\n");
    // The input is 60 bytes, but a replacement character takes three, so the result passes 60.
    // Lines must therefore be cut after replacement: cut before, one overlong line would come out,
    // and the second write would split it.
    const std::string replaced = write_fasta({{"i", "", std::string(58, 'A') + "\xc1\xc1"}});
    EXPECT_EQ(write_fasta(parse_fasta(replaced)), replaced);

    // An empty id with a description reads back with the description as id.
    const std::string text = write_fasta({{"", "d", "AC"}});
    EXPECT_EQ(text, "> d\nAC\n");
    EXPECT_EQ(parse_fasta(text), (std::vector<FastaRecord>{{"d", "", "AC"}}));

    const std::vector<FastaRecord> records{{"one", "first record", s121}, {"two", "", "acgt*-"}, {"3", "x", ""}};
    EXPECT_EQ(parse_fasta(write_fasta(records)), records);
}

TEST(Kmer, CountsInByteOrder) {
    using Counts = std::vector<std::pair<std::string, std::uint32_t>>;
    // A text of n bytes has n - k + 1 windows: 8 - 2 + 1 = 7, which is 2 + 2 + 2 + 1.
    EXPECT_EQ(kmer_counts("ACGTACGT", 2), (Counts{{"AC", 2}, {"CG", 2}, {"GT", 2}, {"TA", 1}}));
    EXPECT_EQ(kmer_counts("AAAA", 2), (Counts{{"AA", 3}}));
    EXPECT_EQ(kmer_counts("acGT", 1), (Counts{{"G", 1}, {"T", 1}, {"a", 1}, {"c", 1}}));
    EXPECT_EQ(kmer_counts("ACGT", 4), (Counts{{"ACGT", 1}}));
    // Bytes compare as unsigned values.
    EXPECT_EQ(kmer_counts("\xff"
                          "A",
                          1),
              (Counts{{"A", 1}, {"\xff", 1}}));
    // A k of 0, or one longer than the text, gives no window and no error.
    EXPECT_TRUE(kmer_counts("ACGT", 0).empty());
    EXPECT_TRUE(kmer_counts("ACGT", 5).empty());
    EXPECT_TRUE(kmer_counts("", 0).empty());
    EXPECT_TRUE(kmer_counts("", 1).empty());
}

}  // namespace
}  // namespace korvalin::seq
