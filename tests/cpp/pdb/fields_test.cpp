#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/execution/context.hpp"
#include "pdb/fixed/coordinates.hpp"
#include "pdb/fixed/fields.hpp"
#include "pdb/reader/entry.hpp"
#include "pdb/reader/numbers.hpp"

namespace korvalin::pdb::fixed {
namespace {

struct IntegerCase {
    std::string text;
    std::optional<std::int64_t> value;
};

class IntegerField : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerField, ReadsSignedDecimalsOnly) {
    EXPECT_EQ(integer(GetParam().text, 1, 40), GetParam().value) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Texts, IntegerField,
                         ::testing::Values(IntegerCase{"  12", 12}, IntegerCase{"+12", 12}, IntegerCase{"-0", 0},
                                           IntegerCase{"-", std::nullopt}, IntegerCase{"1 2", std::nullopt},
                                           IntegerCase{"12A", std::nullopt}, IntegerCase{"   ", std::nullopt},
                                           IntegerCase{"12345678901234567890", std::nullopt},
                                           IntegerCase{"-9223372036854775808", INT64_MIN}));

struct DecimalCase {
    std::string text;
    std::optional<double> value;
};

class DecimalField : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalField, ReadsTheNumberGrammar) {
    EXPECT_EQ(decimal(GetParam().text, 1, 40), GetParam().value) << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Texts, DecimalField,
                         ::testing::Values(DecimalCase{"1.5", 1.5}, DecimalCase{"-0.5", -0.5}, DecimalCase{".5", 0.5},
                                           DecimalCase{"5.", 5.0}, DecimalCase{"1e3", 1000.0},
                                           DecimalCase{"1.5E-2", 0.015}, DecimalCase{"+2", 2.0},
                                           DecimalCase{"inf", INFINITY}, DecimalCase{"-Infinity", -INFINITY},
                                           DecimalCase{"1,5", std::nullopt}, DecimalCase{"1.5.2", std::nullopt},
                                           DecimalCase{"", std::nullopt}, DecimalCase{".", std::nullopt},
                                           DecimalCase{"1e", std::nullopt}, DecimalCase{"1 5", std::nullopt},
                                           DecimalCase{"nan(1)", std::nullopt}, DecimalCase{"1e999", INFINITY}));

TEST(DecimalField, NanIsPresent) {
    const auto value = decimal("  nan ", 1, 6);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
}

struct ChargeCase {
    std::string field;
    std::optional<std::int8_t> charge;
};

class ChargeField : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(ChargeField, NeedsASignAndAFinalDigit) {
    const std::string line = std::string(78, ' ') + GetParam().field;
    EXPECT_EQ(charge_in(line), GetParam().charge) << "'" << GetParam().field << "'";
}

INSTANTIATE_TEST_SUITE_P(Fields, ChargeField,
                         ::testing::Values(ChargeCase{"2+", 2}, ChargeCase{"+2", 2}, ChargeCase{"1-", -1},
                                           ChargeCase{"-1", -1}, ChargeCase{"0+", 0}, ChargeCase{"2", std::nullopt},
                                           ChargeCase{"+", std::nullopt}, ChargeCase{"A+", std::nullopt},
                                           ChargeCase{"  ", std::nullopt}));

TEST(FixedColumns, CutAtLineEndAndEmptyInsideMultiByteCharacters) {
    EXPECT_EQ(field("ATOM      1", 7, 11), "1");
    EXPECT_EQ(field("ATOM  ", 7, 11), "");
    EXPECT_EQ(field("AB", 0, 2), "");
    // "é" is two bytes at columns 3-4: a range ending or starting inside it is empty.
    const std::string line =
        "ab\xC3\xA9"
        "cd";
    EXPECT_EQ(field(line, 1, 3), "");
    EXPECT_EQ(field(line, 4, 5), "");
    EXPECT_EQ(field(line, 3, 5),
              "\xC3\xA9"
              "c");
    // Unicode white space is trimmed (no-break space, ideographic space),
    // also behind blanks and beside a plain byte.
    EXPECT_EQ(trim("\xC2\xA0 x\t\xE3\x80\x80"), "x");
    EXPECT_EQ(trim("  x \xC2\xA0 "), "x");
    EXPECT_EQ(trim(" \tx\r"), "x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(" \x01 "), "\x01");
    EXPECT_EQ(trim(" \xC3\xA9 "), "\xC3\xA9");
    EXPECT_EQ(record_name("HETATM12"), "HETATM");
}

TEST(AtomNumbers, DecodedColumnsMatchTheLine) {
    const std::string line = "ATOM  A0000  CA  ALA A   1      11.104  -6.134   0.000  0.50 12.25           C1+";
    const auto numbers = reader::decode_line(line);
    ASSERT_TRUE(numbers);
    // The decimal fields as the 32-bit floats the structure stores.
    EXPECT_EQ(numbers->serial, 100000u);
    EXPECT_EQ(numbers->value(reader::AtomNumbers::kX, numbers->x), 11.104f);
    EXPECT_EQ(numbers->value(reader::AtomNumbers::kY, numbers->y), -6.134f);
    EXPECT_EQ(numbers->value(reader::AtomNumbers::kOccupancy, numbers->occupancy), 0.5f);
    EXPECT_EQ(numbers->value(reader::AtomNumbers::kBFactor, numbers->b_factor), 12.25f);
    EXPECT_EQ(numbers->element_value(), core::Element(6));
    EXPECT_EQ(numbers->charge_value(), 1);
    EXPECT_EQ(numbers->residue_number_value(), 1);
    EXPECT_FALSE(numbers->hetero());
    EXPECT_TRUE(reader::decode_line("HETATM    1  O   HOH A   1")->hetero());
    EXPECT_EQ(reader::serial_of("ATOM     -5"), 0u);
    EXPECT_EQ(reader::serial_of("ATOM       "), 0u);
    EXPECT_FALSE(reader::decode_line("REMARK   1"));
    EXPECT_FALSE(reader::decode_line("atom      1"));
    // Numbers exactly for the records named ATOM or HETATM.
    const std::string tail = "  CA  ALA A   1      11.104  -6.134   0.000  1.00 12.25           C";
    for (std::string record : {"ATOM  ", "HETATM", " ATOM ", "  ATOM", "ANISOU", "HELIX ", "HET   ", "HETNAM", "A     ",
                               "H     ", "AT    ", "HE    ", "ATOMS ", "HETATX", "ATOM\t ", "CONECT"}) {
        const std::string line = record + "    1" + tail;
        const bool atom = record_key(line) == pack("ATOM") || record_key(line) == pack("HETATM");
        EXPECT_EQ(reader::decode_line(line).has_value(), atom) << "'" << record << "'";
    }
    EXPECT_FALSE(reader::decode_line("A"));
    EXPECT_FALSE(reader::decode_line("H"));
}

TEST(AtomNumbers, ElementAndChargeEqualTheFieldByFieldReading) {
    const std::string head = "ATOM      1  CA  ALA A   1      11.104  -6.134   0.000  0.50 12.25          ";
    for (std::string_view tail : {" C  ", "C   ", "SE  ", "Se2+", " N1-", "FE+2", "  2+", "  -2", "  +-", "  22",
                                  "  2 ", "  +2", "O  -", "O -1", "CL1-", " X  ", "    ", "\tC  ", "C\t1+", "1C  ",
                                  "Na 1", "C 1+\xC3\xA9", "C 1+x", "C 1+ ", " C1+\r", " D  ", "C+ 1", "C 2+",
                                  // One capital letter and blanks, with letters that are no symbol.
                                  " J  ", " Q  ", " H  ", " S  x", " N  \xC3\xA9", " c  ", " C\t ",
                                  // Lines that end before column 80.
                                  "C", " ", "Se", "  ", "C 2", "C  ", " C2", "\xC3\xA9", " C", " N ", " J"}) {
        const std::string line = head + std::string(tail);
        const auto numbers = reader::decode_line(line);
        ASSERT_TRUE(numbers) << line;
        EXPECT_EQ(numbers->element_value(), core::Element::from_symbol(field(line, 77, 78))) << "'" << tail << "'";
        EXPECT_EQ(numbers->charge_value(), charge_in(line)) << "'" << tail << "'";
    }
    // Every capital letter alone, as most lines write the element.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string line = head + " " + letter + "  ";
        EXPECT_EQ(reader::decode_line(line)->element_value(), core::Element::from_symbol(std::string(1, letter)))
            << letter;
    }
}

TEST(AtomNumbers, SerialAndResidueNumberEqualTheFieldByFieldReading) {
    // Every serial field with every residue-number field, and each with a
    // byte that is not ASCII right after it: the decoded numbers are those
    // of the general rules, whichever reading gives them.
    const std::vector<std::string> serials = {"    1", "99999", "00012", "  -12", "-9999",  "   -0",
                                              " 12  ", "1 2  ", "A0000", "  1A ", "\t  12", "     ",
                                              " +12 ", "12345", "  1-2", "1 2 3", " 1  2"};
    const std::vector<std::string> numbers = {"   1", "9999", "0001", " -12",  "-999", " 1  ", "1 2 ", "A000",
                                              "  1A", "    ", "+  1", "\t 12", " 1-1", "1  2", " 1 2"};
    for (const std::string& serial : serials) {
        for (const std::string& number : numbers) {
            for (const bool after_serial : {false, true}) {
                for (const bool after_number : {false, true}) {
                    // Columns 1-11, 12-13, 14-22, 23-26, 27-30 and 31 on.
                    const std::string line = "ATOM  " + serial + (after_serial ? "\xC3\xA9" : " C") + "A   ALA A" +
                                             number + (after_number ? "\xC3\xA9  " : "    ") +
                                             "  11.104  -6.134   0.000  0.50 12.25           C";
                    const auto decoded = reader::decode_line(line);
                    ASSERT_TRUE(decoded) << line;
                    EXPECT_EQ(decoded->serial, reader::serial_of(line)) << "'" << line << "'";
                    EXPECT_EQ(decoded->residue_number_value(), reader::residue_number_of(line)) << "'" << line << "'";
                }
            }
        }
    }
    // Lines that end inside or right after the residue number.
    for (const std::string line :
         {"ATOM     12  CA  ALA A  1", "ATOM     12  CA  ALA A  12", "ATOM  12345  CA  ALA A1234", "ATOM     12"}) {
        const auto decoded = reader::decode_line(line);
        ASSERT_TRUE(decoded) << line;
        EXPECT_EQ(decoded->serial, reader::serial_of(line)) << "'" << line << "'";
        EXPECT_EQ(decoded->residue_number_value(), reader::residue_number_of(line)) << "'" << line << "'";
    }
}

TEST(AtomNumbers, WindowsCoverExactlyTheirRange) {
    std::vector<std::string> storage(2049, "ATOM      1  N   ALA A   1       1.000   2.000   3.000");
    storage[2048] = "TER";
    std::vector<std::string_view> lines(storage.begin(), storage.end());
    EXPECT_EQ(reader::decode_window(lines, 2048, 2049).size(), 1u);
    EXPECT_FALSE(reader::decode_window(lines, 2048, 2049)[0]);
    EXPECT_TRUE(reader::decode_window(lines, 3, 2).empty());
    EXPECT_TRUE(reader::decode_window(lines, 0, 2050).empty());
}

TEST(WindowDecoder, WindowsTakenFromHelpersHoldTheLinesAndNumbersOfTheirBytes) {
    // Three windows: the reading thread takes the first, a helper finishes
    // the third, and the second is still with a helper when the reading
    // thread reaches it, so it is split and decoded again on the reading
    // thread. The windows together give the lines Lines gives, each atom
    // line with its numbers and, without an element, what its name gives.
    std::string text;
    for (std::size_t i = 0; text.size() < 2 * reader::kWindowBytes + 500; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%-6s%5zu  %-3s ALA A%4zu    %8.3f%8.3f%8.3f  1.00%6.2f           %s",
                      i % 7 == 3 ? "HETATM" : "ATOM", i + 1, i % 5 == 0 ? "HG1" : "CA", i % 9000, i * 0.5,
                      -(i % 100) * 0.25, 1.0 + i % 3, (i % 50) * 1.0, i % 4 == 0 ? "" : "C");
        text += i % 11 == 5 ? "REMARK  99 " + std::to_string(i) : std::string(line);
        text += i % 13 == 2 ? "\r\n" : "\n";
    }
    text += "END";  // a last line without a line feed
    const auto context = core::ExecutionContext::builder().workers(2).finish();
    reader::WindowDecoder decoder(context, 1, /*start_helpers=*/false);
    decoder.start(text, 0, text.size());
    ASSERT_EQ(decoder.windows(), 3u);
    EXPECT_TRUE(decoder.claim(1));
    EXPECT_TRUE(decoder.claim(2));
    decoder.complete(2);
    reader::Lines expected_lines(text);
    reader::SourceLine expected;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < decoder.windows(); ++k) {
        for (const reader::SourceLine& line : decoder.ready(k)) {
            ASSERT_TRUE(expected_lines.next_line(expected));
            EXPECT_EQ(line.text, expected.text);
            EXPECT_EQ(line.offset, expected.offset);
            // Window k holds the lines that start in its bytes.
            EXPECT_EQ(line.offset / reader::kWindowBytes, k) << line.offset;
            const auto numbers = reader::decode_line(line.text);
            ASSERT_EQ(line.numbers != nullptr, numbers.has_value()) << seen;
            ++seen;
            if (!numbers) continue;
            reader::AtomNumbers decoded = *line.numbers;
            const bool named = decoded.has(reader::AtomNumbers::kNamed);
            EXPECT_EQ(named, !numbers->has(reader::AtomNumbers::kElement));
            if (named) {
                const auto element = core::element_from_name(fixed::raw_field(line.text, 13, 16),
                                                             fixed::raw_field(line.text, 18, 21), true);
                EXPECT_EQ(decoded.named().element, element.element);
                EXPECT_EQ(decoded.named().kind, element.kind);
                decoded.present &= ~reader::AtomNumbers::kNamed;
                decoded.named_element = numbers->named_element;
                decoded.named_kind = numbers->named_kind;
            }
            EXPECT_EQ(decoded, *numbers) << seen;
        }
    }
    EXPECT_FALSE(expected_lines.next_line(expected));
    decoder.complete(1);  // the helper ends its window; the decoder's end waits for that
}

TEST(WindowDecoder, LineBoundariesFollowLineFeeds) {
    const std::string_view text = "ab\ncd\n\nef";
    EXPECT_EQ(reader::line_boundary(text, 0), 0u);
    EXPECT_EQ(reader::line_boundary(text, 1), 3u);
    EXPECT_EQ(reader::line_boundary(text, 3), 3u);
    EXPECT_EQ(reader::line_boundary(text, 4), 6u);
    EXPECT_EQ(reader::line_boundary(text, 7), 7u);
    EXPECT_EQ(reader::line_boundary(text, 8), text.size());
    EXPECT_EQ(reader::line_boundary(text, 20), text.size());
}

TEST(WindowDecoder, ALineOfManyWindowsIsInTheWindowWhereItStarts) {
    // Atom lines, a line four and a half windows long, atom lines again and
    // a last line without a line feed: the windows still give the lines Lines
    // gives, each in the window its first byte is in, those inside the long
    // line empty.
    const std::string atom = "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00  0.00           C\n";
    std::string text;
    while (text.size() < reader::kWindowBytes + 300) text += atom;
    text += "REMARK 999 " + std::string(reader::kWindowBytes * 9 / 2, ' ') + "\n";
    for (int i = 0; i < 100; ++i) text += atom;
    text += "END";
    const auto context = core::ExecutionContext::builder().workers(1).finish();
    reader::WindowDecoder decoder(context, 0);
    decoder.start(text, 0, text.size());
    reader::Lines expected_lines(text);
    reader::SourceLine expected;
    std::vector<std::size_t> per_window;
    for (std::size_t k = 0; k < decoder.windows(); ++k) {
        per_window.push_back(0);
        for (const reader::SourceLine& line : decoder.ready(k)) {
            ASSERT_TRUE(expected_lines.next_line(expected));
            EXPECT_EQ(line.offset, expected.offset);
            EXPECT_EQ(line.text.size(), expected.text.size());
            EXPECT_EQ(line.offset / reader::kWindowBytes, k) << line.offset;
            ++per_window.back();
        }
    }
    EXPECT_FALSE(expected_lines.next_line(expected));
    ASSERT_EQ(per_window.size(), 6u);
    EXPECT_EQ(per_window[2] + per_window[3] + per_window[4], 0u);  // inside the long line
    EXPECT_GT(per_window[5], 0u);
}

// A text whose samples hold next to no line feeds (a tail of blanks) takes
// room for the lines the samples give, not for a line every 81 bytes.
TEST(LineEstimate, SamplesWithoutLineFeedsTakeLittleRoom) {
    std::string text(16u << 20, ' ');
    for (std::size_t at = 0; at < text.size(); at += 1u << 20) text[at] = '\n';
    EXPECT_LE(reader::line_estimate(text), 1024u);  // not the 207,000 of lines of 81 bytes
}

// Room taken ahead for a text's lines: at least as many as lines of 81 bytes
// give and at most lines of 54, and for a large text of one line length a
// little more than it has.
TEST(LineEstimate, LargeTextsAreCountedInSamplesAndSmallOnesGuessed) {
    const auto text_of = [](std::size_t line_bytes, std::size_t lines) {
        std::string line(line_bytes - 1, 'A');
        line += '\n';
        std::string text;
        text.reserve(line_bytes * lines);
        for (std::size_t i = 0; i < lines; ++i) text += line;
        return text;
    };
    struct Case {
        std::size_t line_bytes;
        std::size_t lines;
        double least;  // of the line count
        double most;
    };
    for (const Case c :
         {Case{81, 100, 0.0, 1.0}, Case{60, 100, 0.0, 1.0}, Case{78, 70'000, 1.0, 1.05}, Case{66, 70'000, 1.0, 1.05},
          Case{81, 60'000, 1.0, 1.05}, Case{200, 30'000, 2.4, 2.5}, Case{30, 200'000, 0.55, 0.56}}) {
        const std::string text = text_of(c.line_bytes, c.lines);
        const std::size_t estimate = reader::line_estimate(text);
        EXPECT_GE(estimate, text.size() / 81) << c.line_bytes;
        EXPECT_LE(estimate, text.size() / 54 + 1) << c.line_bytes;
        EXPECT_GE(static_cast<double>(estimate), c.least * static_cast<double>(c.lines)) << c.line_bytes;
        EXPECT_LE(static_cast<double>(estimate), c.most * static_cast<double>(c.lines) + 64) << c.line_bytes;
    }
}

}  // namespace
}  // namespace korvalin::pdb::fixed

namespace korvalin::pdb::fixed {
namespace {

TEST(FixedColumns, RecordKeyEqualsThePackedTrimmedName) {
    for (std::string_view line : {"ATOM      1", "HETATM    2", "TER", "END", "  END", "ATOM12", "MODEL        1", "",
                                  "ATOM\t  1", "REMARK", "A  B",
                                  "\xC2\xA0"
                                  "END",
                                  "ATOM  ",
                                  // Lines of eight bytes or more, read as one word.
                                  "ANISOU    1", "TER     ", "END     ", "ENDMDL  ", "A B     ", "AB  C  1", " ATOM   ",
                                  "ATOM\x7F   ", "HELIX\t  ", "CONECT123", "SHEET\xC3\xA9  ", "        "}) {
        EXPECT_EQ(record_key(line), pack(record_name(line))) << "'" << line << "'";
    }
    // One column: a plain byte as it stands, blanks and columns outside the
    // line empty, a byte of a multi-byte character empty (it splits it).
    const struct {
        std::string_view line;
        std::uint32_t at;
        std::string_view expected;
    } columns[] = {{"ATOM  A", 7, "A"},   {"ATOM   ", 7, ""}, {"ATOM", 7, ""},
                   {"ATOM", 0, ""},       {"ATOM", 4, "M"},   {"AB\xC3\xA9", 3, ""},
                   {"AB\xC3\xA9", 4, ""}, {"AB\tC", 3, ""},   {"AB\x7F", 3, "\x7F"}};
    for (const auto& c : columns) {
        EXPECT_EQ(column(c.line, c.at), c.expected) << "'" << c.line << "' " << c.at;
        EXPECT_EQ(column(c.line, c.at), field(c.line, c.at, c.at)) << "'" << c.line << "' " << c.at;
    }
    EXPECT_EQ(raw_field("ATOM  A", 5, 9), "  A");
    EXPECT_EQ(raw_field("ATOM", 3, 2), "");
}

}  // namespace
}  // namespace korvalin::pdb::fixed

namespace korvalin::pdb::fixed {
namespace {

// The fast paths for fields inside a line give what the general rules give.
TEST(FixedColumns, FastPathsAgreeWithTheGeneralRules) {
    for (std::string_view text :
         {"  11.104", "  -6.134", "   0.000", "-0.5    ", "   5.   ", "     .5 ",          "   -.5  ",
          "       .", "       -", "  1 2   ", "  1.2.3 ", " 1e3    ", "   +2.5 ",          "    nan ",
          "12345678", "-1234567", "0.000000", "        ", "  1,5   ", "123456789012345678"}) {
        for (std::string_view after : {"", "X", " ", "\xC3\xA9"}) {
            const std::string line = "AB" + std::string(text) + std::string(after);
            const std::uint32_t last = 2 + static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 8));
            const auto expected = parse_decimal(field(line, 3, last));
            const auto got = decimal(line, 3, last);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << line << "'";
            if (got && !std::isnan(*got)) {
                EXPECT_EQ(*got, *expected) << "'" << line << "'";
                EXPECT_EQ(std::signbit(*got), std::signbit(*expected)) << "'" << line << "'";
            }
            const auto plain = plain_number(line, 3, last);
            const auto integer_value = parse_integer(field(line, 3, last));
            if (plain) {
                EXPECT_EQ(integer_value, static_cast<std::int64_t>(*plain)) << "'" << line << "'";
            }
            if (last == 10) {
                EXPECT_EQ((plain_number_at<3, 10>(line)), plain) << "'" << line << "'";
            }
        }
    }
}

// A number field at columns fixed when compiling reads as it does at the
// same columns given at run time: fields of the usual form, blank, signed,
// hybrid-36, cut by the line end or followed by a non-ASCII byte.
TEST(FixedColumns, PlainNumbersAtFixedColumnsAgree) {
    for (std::string_view line : {"CONECT 1609 1610", "CONECT    1", "CONECT -160", "CONECT A0000", "CONECT  12 ",
                                  "CONECT", "CONECT 12", "CONECT  1\xC3\xA9", "CONECT99999", "CONECT 1 2 ",
                                  "CONECT    0", "CONECT\t  12", "CONECT 0012\xC3\xA9", "CONECT     "}) {
        EXPECT_EQ((plain_number_at<7, 11>(line)), plain_number(line, 7, 11)) << "'" << line << "'";
        EXPECT_EQ((plain_number_at<12, 16>(line)), plain_number(line, 12, 16)) << "'" << line << "'";
    }
}

// Fields of every width at every place, mostly of the usual form and some
// one byte off it, read alike by the fast path and the general rules.
TEST(FixedColumns, DecimalsAgreeWithTheGeneralRulesOnGeneratedFields) {
    std::mt19937 random(20);
    const std::string alphabet = " -+.0123456789eE\xC3\xA9x";
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int trial = 0; trial < 50000; ++trial) {
        const std::size_t width = 1 + pick(8);
        std::string field_text;
        if (pick(4) != 0) {
            // [blanks][-]digits.digits, right-aligned.
            std::string number = std::string(1 + pick(4), '0') + "." + std::string(1 + pick(4), '0');
            for (char& c : number) {
                if (c == '0') c = static_cast<char>('0' + pick(10));
            }
            if (pick(3) == 0) number = "-" + number;
            if (number.size() > width) number = number.substr(number.size() - width);
            field_text = std::string(width - number.size(), ' ') + number;
            if (pick(5) == 0) field_text[pick(width)] = alphabet[pick(alphabet.size())];
        } else {
            for (std::size_t i = 0; i < width; ++i) field_text += alphabet[pick(alphabet.size())];
        }
        // Fields ending before column 8 and fields read as one word alike.
        std::string before;
        for (std::size_t i = 0, n = pick(20); i < n; ++i) before += alphabet[pick(alphabet.size())];
        std::string after;
        for (std::size_t i = 0, n = pick(3); i < n; ++i) after += alphabet[pick(alphabet.size())];
        const std::string line = before + field_text + after;
        const auto first = static_cast<std::uint32_t>(before.size() + 1);
        const auto last = static_cast<std::uint32_t>(before.size() + width);
        const auto expected = parse_decimal(field(line, first, last));
        const auto got = decimal(line, first, last);
        ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << line << "' " << first << "-" << last;
        if (got && !std::isnan(*got)) {
            ASSERT_EQ(*got, *expected) << "'" << line << "' " << first << "-" << last;
            ASSERT_EQ(std::signbit(*got), std::signbit(*expected)) << "'" << line << "'";
        }
        const auto expected_integer = parse_integer(field(line, first, last));
        ASSERT_EQ(integer(line, first, last), expected_integer) << "'" << line << "' " << first << "-" << last;
        if (const auto plain = plain_number(line, first, last)) {
            ASSERT_EQ(static_cast<std::int64_t>(*plain), expected_integer) << "'" << line << "'";
        }
    }
}

}  // namespace
}  // namespace korvalin::pdb::fixed

namespace korvalin::pdb::fixed {
namespace {

// Columns 31-66 read at once give, bit for bit, the floats of the five
// fields read one by one; lines in the usual layout take that path, lines a
// byte off it are left to the fields.
TEST(FixedColumns, StandardCoordinatesAgreeWithTheFields) {
    std::mt19937 random(66);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // A right-aligned number with `decimals` decimals, at most `width` wide.
    auto number = [&](std::size_t width, std::size_t decimals) {
        std::string text = std::to_string(pick(10000000));
        if (text.size() < decimals + 1) text = std::string(decimals + 1 - text.size(), '0') + text;
        text.insert(text.size() - decimals, ".");
        if (pick(3) == 0) text = "-" + text;
        if (text.size() > width) text = text.substr(text.size() - width);
        return std::string(width - text.size(), ' ') + text;
    };
    const std::string odd = " -+.0123456789eE\xC3\xA9x";
    const std::uint32_t first[5] = {31, 39, 47, 55, 61};
    const std::uint32_t last[5] = {38, 46, 54, 60, 66};
    int standard = 0;
    for (int trial = 0; trial < 50000; ++trial) {
        std::string line =
            "ATOM      1  CA  ALA A   1    " + number(8, 3) + number(8, 3) + number(8, 3) + number(6, 2) + number(6, 2);
        const bool usual = pick(3) != 0;
        if (!usual) line[30 + pick(36)] = odd[pick(odd.size())];
        for (std::size_t i = 0, n = pick(3) == 0 ? pick(15) : 0; i < n; ++i) line += odd[pick(odd.size())];
        std::array<float, 5> values{};
        if (!standard_coordinates(line, values)) {
            // Only a multi-byte character just after column 66 keeps a usual line off this path.
            ASSERT_FALSE(usual && static_cast<unsigned char>(line.size() > 66 ? line[66] : 0) < 0x80)
                << "'" << line << "'";
            continue;
        }
        ++standard;
        for (int f = 0; f < 5; ++f) {
            const auto expected = decimal(line, first[f], last[f]);
            ASSERT_TRUE(expected) << "'" << line << "' field " << f;
            const float want = static_cast<float>(*expected);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(values[f]), std::bit_cast<std::uint32_t>(want))
                << "'" << line << "' field " << f;
        }
    }
    EXPECT_GT(standard, 30000);
}

// Columns 29-70 of an ANISOU line read at once give, bit for bit, the floats
// of the six integer fields read one by one (divided by 10000, "-0" read as
// 0); lines a byte off the usual form are left to the fields.
TEST(FixedColumns, StandardAnisotropyAgreesWithTheFields) {
    std::mt19937 random(70);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto number = [&] {
        std::string text = std::to_string(pick(pick(2) == 0 ? 10000000 : pick(2) == 0 ? 1000 : 3));
        if (pick(3) == 0 && text.size() < 7) text = "-" + text;
        return std::string(7 - text.size(), ' ') + text;
    };
    const std::string odd = " -+.0123456789x\t\xC3\xA9";
    int standard = 0;
    for (int trial = 0; trial < 50000; ++trial) {
        std::string line = "ANISOU    1  N   MET A   1  ";  // columns 1-28
        for (int f = 0; f < 6; ++f) line += number();
        const bool usual = pick(3) != 0;
        if (!usual) line[28 + pick(42)] = odd[pick(odd.size())];
        for (std::size_t i = 0, n = pick(3) == 0 ? pick(12) : 0; i < n; ++i) line += odd[pick(odd.size())];
        // Any byte just before the fields.
        if (pick(4) == 0) line[27] = odd[pick(odd.size())];
        std::array<float, 6> values{};
        if (!standard_anisotropy(line, values)) {
            // Only a multi-byte character just after column 70 keeps a usual line off this path.
            ASSERT_FALSE(usual && static_cast<unsigned char>(line.size() > 70 ? line[70] : 0) < 0x80)
                << "'" << line << "'";
            continue;
        }
        ++standard;
        for (std::uint32_t f = 0; f < 6; ++f) {
            const auto expected = integer(line, 29 + 7 * f, 35 + 7 * f);
            ASSERT_TRUE(expected) << "'" << line << "' field " << f;
            const float want = static_cast<float>(static_cast<double>(*expected) / 10000.0);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(values[f]), std::bit_cast<std::uint32_t>(want))
                << "'" << line << "' field " << f;
        }
    }
    EXPECT_GT(standard, 30000);
    std::array<float, 6> values{};
    EXPECT_FALSE(standard_anisotropy("ANISOU    1  N   MET A   1      123    456", values));
}

// Every value a field of the usual form can hold, with and without a minus,
// comes out as the division in double rounded to float gives it.
TEST(FixedColumns, StandardAnisotropyRoundsEveryValueAsTheFields) {
    std::string line = "ANISOU    1  N   MET A   1  " + std::string(42, ' ');
    std::array<float, 6> values{};
    auto put = [&](int f, std::int64_t value) {
        char* field = line.data() + 28 + 7 * f;
        std::memset(field, ' ', 7);
        std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
        int i = 6;
        do {
            field[i--] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) field[i] = '-';
    };
    std::array<std::int64_t, 6> written{};
    int f = 0;
    // False, once reported, at the first line that disagrees.
    auto check = [&] {
        const bool read = standard_anisotropy(line, values);
        EXPECT_TRUE(read) << "'" << line << "'";
        for (int k = 0; read && k < f; ++k) {
            const float want = static_cast<float>(static_cast<double>(written[k]) / 10000.0);
            if (std::bit_cast<std::uint32_t>(values[k]) != std::bit_cast<std::uint32_t>(want)) {
                ADD_FAILURE() << "'" << line << "' field " << k << ": " << values[k] << " for " << want;
                return false;
            }
        }
        f = 0;
        return read;
    };
    for (std::int64_t value = -999999; value <= 9999999; ++value) {
        written[f] = value;
        put(f++, value);
        if (f == 6 && !check()) return;
    }
    // "-0" is 0.
    put(f, -1);
    line[28 + 7 * f + 6] = '0';
    written[f++] = 0;
    check();
}

}  // namespace
}  // namespace korvalin::pdb::fixed
