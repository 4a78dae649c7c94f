/*
 * Checks the hybrid-36 number codec, which keeps numbers in a fixed width by going over to base 36
 * once the decimal digits run out. Tables of cases drive encode and decode, and each text that
 * encode gives is also decoded back to its value. A last test derives the limits of each range
 * from the width and looks at the helpers directly.
 */
#include <gtest/gtest.h>

#include "pdb/hybrid36/codec.hpp"

namespace korvalin::pdb::hybrid36 {
namespace {

// An empty text means that the value does not fit the width.
struct EncodeCase {
    std::int64_t value;
    std::uint32_t width;
    std::optional<std::string> text;
};

class Hybrid36Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Hybrid36Encode, GivesTheFixedWidthText) {
    const auto& c = GetParam();
    EXPECT_EQ(encode(c.value, c.width), c.text);
    if (c.text) {
        EXPECT_EQ(decode(*c.text, c.width), c.value);
    }
}

// Width 4 has decimals up to 9999, then 26 * 36^3 = 1,213,056 values with a capital first. So
// 10000 is "A000", 10000 + 1,213,056 = 1223056 is "a000", and 2436112 is one past "zzzz". Negative
// values stay decimal: -1000 would need five characters.
INSTANTIATE_TEST_SUITE_P(Widths, Hybrid36Encode,
                         ::testing::Values(EncodeCase{9999, 4, "9999"}, EncodeCase{10000, 4, "A000"},
                                           EncodeCase{1223055, 4, "ZZZZ"}, EncodeCase{1223056, 4, "a000"},
                                           EncodeCase{2436111, 4, "zzzz"}, EncodeCase{2436112, 4, std::nullopt},
                                           EncodeCase{99999, 5, "99999"}, EncodeCase{100000, 5, "A0000"},
                                           EncodeCase{43770016, 5, "a0000"}, EncodeCase{87440032, 5, std::nullopt},
                                           EncodeCase{12, 4, "  12"}, EncodeCase{-999, 4, "-999"},
                                           EncodeCase{-1000, 4, std::nullopt}, EncodeCase{0, 0, std::nullopt}));

struct DecodeCase {
    std::string field;
    std::uint32_t width;
    std::optional<std::int64_t> value;
};

class Hybrid36Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Hybrid36Decode, ReadsDecimalAndBase36Fields) {
    const auto& c = GetParam();
    EXPECT_EQ(decode(c.field, c.width), c.value) << "field '" << c.field << "'";
}

// A base-36 field must fill the width, start with a letter and keep to one case, which rules out
// "A00", "1A00" and "Aa00". Decimals are not held to the width, as "123456" shows, but twenty
// nines exceed 64 bits.
INSTANTIATE_TEST_SUITE_P(Fields, Hybrid36Decode,
                         ::testing::Values(DecodeCase{"A000", 4, 10000}, DecodeCase{"a000", 4, 1223056},
                                           DecodeCase{"zzzz", 4, 2436111}, DecodeCase{"    ", 4, std::nullopt},
                                           DecodeCase{"", 4, std::nullopt}, DecodeCase{"  12", 4, 12},
                                           DecodeCase{"-12", 4, -12}, DecodeCase{"+7", 5, 7},
                                           DecodeCase{"A00", 4, std::nullopt}, DecodeCase{"1A00", 4, std::nullopt},
                                           DecodeCase{"Aa00", 4, std::nullopt}, DecodeCase{"A-00", 4, std::nullopt},
                                           DecodeCase{"A 00", 4, std::nullopt}, DecodeCase{"123456", 5, 123456},
                                           DecodeCase{"-", 4, std::nullopt}, DecodeCase{"1-2", 4, std::nullopt},
                                           DecodeCase{"99999999999999999999", 5, std::nullopt}));

TEST(Hybrid36, EveryBoundaryValueRoundTrips) {
    for (std::uint32_t width : {4u, 5u}) {
        const std::int64_t span = *case_span(width);
        std::int64_t limit = 1;
        for (std::uint32_t i = 0; i < width; ++i) limit *= 10;
        // The first and last value of the decimal, capital and small-letter ranges, where an error
        // of one would show.
        for (std::int64_t v :
             {std::int64_t{0}, limit - 1, limit, limit + span - 1, limit + span, limit + 2 * span - 1}) {
            const auto text = encode(v, width);
            ASSERT_TRUE(text) << v;
            EXPECT_EQ(text->size(), width);
            EXPECT_EQ(decode(*text, width), v);
        }
    }
    // The base-36 value of "A000", 10 * 36^3.
    EXPECT_EQ(case_start(4), 466560);
    EXPECT_EQ(case_start(0), std::nullopt);
    // 36 needs two base-36 digits, so it does not fit one. Shorter results are filled with zeros
    // on the left, as "0z" shows.
    EXPECT_EQ(to_base36(36, 1, false), std::nullopt);
    EXPECT_EQ(to_base36(35, 2, true), "0z");
}

}  // namespace
}  // namespace korvalin::pdb::hybrid36
