#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "pdb/fixed/fields.hpp"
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

INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalField,
    ::testing::Values(DecimalCase{"1.5", 1.5}, DecimalCase{"-0.5", -0.5}, DecimalCase{".5", 0.5},
                      DecimalCase{"5.", 5.0}, DecimalCase{"1e3", 1000.0}, DecimalCase{"1.5E-2", 0.015},
                      DecimalCase{"+2", 2.0}, DecimalCase{"inf", INFINITY}, DecimalCase{"-Infinity", -INFINITY},
                      DecimalCase{"1,5", std::nullopt}, DecimalCase{"1.5.2", std::nullopt},
                      DecimalCase{"", std::nullopt}, DecimalCase{".", std::nullopt}, DecimalCase{"1e", std::nullopt},
                      DecimalCase{"1 5", std::nullopt}, DecimalCase{"nan(1)", std::nullopt},
                      DecimalCase{"1e999", INFINITY}));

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
    const std::string line = "ab\xC3\xA9" "cd";
    EXPECT_EQ(field(line, 1, 3), "");
    EXPECT_EQ(field(line, 4, 5), "");
    EXPECT_EQ(field(line, 3, 5), "\xC3\xA9" "c");
    // Unicode white space is trimmed (no-break space, ideographic space).
    EXPECT_EQ(trim("\xC2\xA0 x\t\xE3\x80\x80"), "x");
    EXPECT_EQ(record_name("HETATM12"), "HETATM");
}

TEST(AtomNumbers, DecodedColumnsMatchTheLine) {
    const std::string line =
        "ATOM  A0000  CA  ALA A   1      11.104  -6.134   0.000  0.50 12.25           C1+";
    const auto numbers = reader::decode_line(line);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->serial, 100000u);
    EXPECT_EQ(numbers->x, 11.104);
    EXPECT_EQ(numbers->y, -6.134);
    EXPECT_EQ(numbers->occupancy, 0.5);
    EXPECT_EQ(numbers->b_factor, 12.25);
    EXPECT_EQ(numbers->element, core::Element(6));
    EXPECT_EQ(numbers->charge, 1);
    EXPECT_EQ(reader::serial_of("ATOM     -5"), 0u);
    EXPECT_EQ(reader::serial_of("ATOM       "), 0u);
    EXPECT_FALSE(reader::decode_line("REMARK   1"));
    EXPECT_FALSE(reader::decode_line("atom      1"));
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

}  // namespace
}  // namespace korvalin::pdb::fixed

namespace korvalin::pdb::fixed {
namespace {

TEST(FixedColumns, RecordKeyEqualsThePackedTrimmedName) {
    for (std::string_view line : {"ATOM      1", "HETATM    2", "TER", "END", "  END", "ATOM12", "MODEL        1", "",
                                  "ATOM\t  1", "REMARK", "A  B", "\xC2\xA0" "END", "ATOM  "}) {
        EXPECT_EQ(record_key(line), pack(record_name(line))) << "'" << line << "'";
    }
    EXPECT_EQ(column("ATOM  A", 7), "A");
    EXPECT_EQ(column("ATOM   ", 7), "");
    EXPECT_EQ(column("ATOM", 7), "");
}

}  // namespace
}  // namespace korvalin::pdb::fixed

namespace korvalin::pdb::fixed {
namespace {

// The fast paths for fields inside a line give what the general rules give.
TEST(FixedColumns, FastPathsAgreeWithTheGeneralRules) {
    for (std::string_view text : {"  11.104", "  -6.134", "   0.000", "-0.5    ", "   5.   ", "     .5 ", "   -.5  ",
                                  "       .", "       -", "  1 2   ", "  1.2.3 ", " 1e3    ", "   +2.5 ", "    nan ",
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
        }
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
        std::string before;
        for (std::size_t i = 0, n = pick(12); i < n; ++i) before += alphabet[pick(alphabet.size())];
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
    }
}

}  // namespace
}  // namespace korvalin::pdb::fixed
