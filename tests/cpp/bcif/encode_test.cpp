/*
 * Checks exact chains and bytes that the integer, float and string column encoders give for small
 * columns with hand-worked answers. Integer and float cases pass through one shared helper, which
 * compares the chain and, where they are listed, the bytes. Packing and the fixed-point
 * conversions are also called directly, to test what they accept and refuse before any choice by
 * size is made. Float and string columns end in integer columns, so their expected chains contain
 * the same steps as the integer cases.
 */
#include "bcif/encode/integer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "bcif/encode/float.hpp"
#include "bcif/encode/string.hpp"
#include "bcif/encode/strategy.hpp"

namespace korvalin::bcif::encode {
namespace {

using codec::ByteArray;
using codec::DataType;
using codec::Delta;
using codec::EncodedData;
using codec::Encoding;
using codec::FixedPoint;
using codec::IntegerPacking;
using codec::RunLength;
using codec::StringArray;
using Bytes = std::vector<std::uint8_t>;
using Chain = std::vector<Encoding>;
using Ints = std::vector<std::int64_t>;

// Includes both ends when the step lands on last, so range(1, 299) has 299 values. The step must
// be positive for the loop to finish.
Ints range(std::int64_t first, std::int64_t last, std::int64_t step = 1) {
    Ints out;
    for (std::int64_t v = first; v <= last; v += step) out.push_back(v);
    return out;
}

// Cuts the pattern off in the middle if n is not a multiple of its length. The pattern must hold
// at least one value, or the loop would not end.
template <typename T>
std::vector<T> repeated(std::initializer_list<T> pattern, std::size_t n) {
    std::vector<T> out;
    while (out.size() < n) {
        for (T v : pattern) {
            if (out.size() < n) out.push_back(v);
        }
    }
    return out;
}

Bytes le32(std::initializer_list<std::uint32_t> words) {
    Bytes out;
    for (std::uint32_t w : words) {
        // Least significant byte first: 100000 is 0x000186A0 and becomes A0 86 01 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

// A column, its expected chain and its expected bytes (empty: checked only
// for an empty column).
template <typename T>
struct ChainCase {
    std::string label;
    std::vector<T> values;
    Chain chain;
    Bytes data;
};
using IntegerCase = ChainCase<std::int64_t>;
using FloatCase = ChainCase<double>;

// A failed ASSERT here leaves only this helper, so the remaining cases of the calling test still
// run. The label is what tells them apart in the output.
template <typename T>
void expect_chain(const ChainCase<T>& c, const std::expected<EncodedData, core::Diagnostic>& encoded) {
    ASSERT_TRUE(encoded.has_value()) << c.label;
    EXPECT_EQ(encoded->encoding, c.chain) << c.label;
    // An empty list of expected bytes would be ambiguous, so it skips the comparison only for a
    // column that has values. For an empty column it does mean that no bytes may come out.
    if (!c.data.empty() || c.values.empty()) {
        EXPECT_EQ(encoded->data, c.data) << c.label;
    }
}

TEST(EncodeIntegers, ChoosesTheSmallestChain) {
    const std::vector<IntegerCase> cases = {
        {"empty", {}, {{ByteArray{DataType::Uint8}}}, {}},
        // Steady steps are one run of deltas: (1, 299) as two 16-bit values.
        {"steps",
         range(1, 299),
         {{Delta{0, DataType::Uint16}}, {RunLength{DataType::Uint8, 299}}, {ByteArray{DataType::Uint16}}},
         {0x01, 0x00, 0x2B, 0x01}},
        // Deltas that do not repeat are kept as they are.
        {"squares",
         {0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225, 256, 289},
         {{Delta{0, DataType::Uint16}}, {ByteArray{DataType::Uint8}}},
         {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33}},
        {"zeros",
         Ints(1000, 0),
         {{RunLength{DataType::Uint8, 1000}}, {ByteArray{DataType::Uint16}}},
         {0x00, 0x00, 0xE8, 0x03}},
        {"packing and deltas lose",
         {100000, 100001, 100002},
         {{ByteArray{DataType::Uint32}}},
         le32({100000, 100001, 100002})},
        {"above int32", {3000000000}, {{ByteArray{DataType::Uint32}}}, le32({3000000000u})},
        {"int32 extremes",
         repeated<std::int64_t>({-2147483648LL, 2147483647}, 1000),
         {{ByteArray{DataType::Int32}}},
         {}},
        {"one large value among small ones",
         {300, 7, 90, 3, 61, 9, 1, 8, 52, 2, 6, 40, 11, 5, 77, 0, 31, 4, 19, 99, 12, 70, 3, 44, 8, 27, 1, 63, 20, 5},
         {{IntegerPacking{1, true, 30}}, {ByteArray{DataType::Uint8}}},
         {}},
    };
    // Two cases with their numbers. The 30 small values around 300 take 31 one-byte words, as 300
    // splits into 255 and 45, against 60 bytes as plain 16-bit values. For 100000 to 100002
    // two-byte packing needs 12 bytes, no fewer than plain; packing the deltas needs 8, but the
    // extra descriptors cost more than the 4 bytes saved.
    for (const IntegerCase& c : cases) expect_chain(c, encode_integers(c.values));
    // The int32 extremes: the Delta candidate is tried and skipped, the
    // RunLength one is larger.
    const Ints extremes = repeated<std::int64_t>({-2147483648LL, 2147483647}, 1000);
    // A thousand 32-bit values are 4000 bytes of data. No value repeats its neighbour, so run
    // lengths would need 2000 numbers, or 8000 bytes.
    const std::uint64_t plain_size = candidate_size(*plain(extremes, -2147483648LL, 2147483647));
    // A true result only says that Delta is not ruled out by size. The deltas are 4294967295 up
    // and down, which no type holds, so the candidate falls away later and encode_integers must
    // carry on instead of failing.
    EXPECT_TRUE(can_outperform(Encoding{Delta{0, DataType::Int32}}, 1000, plain_size));
}

// Packing splits a value into words that are added up. A word equal to the limit of its width
// means that more follows, and any other word closes the value. In one signed byte 200 is 127 and
// 73 (7F 49), and -150 is -128 and -22 (80 EA).
TEST(EncodeIntegers, PackingWordsAndWidth) {
    struct Case {
        Ints values;
        // The least value of the column. In these cases a negative one goes with signed words and
        // 0 with unsigned ones.
        std::int64_t min;
        Chain chain;
        Bytes data;
    };
    const std::vector<Case> cases = {
        // A value equal to a limit is the limit and a closing 0.
        {{255, 3}, 0, {{IntegerPacking{1, true, 2}}, {ByteArray{DataType::Uint8}}}, {0xFF, 0x00, 0x03}},
        {{-128, 127, 5},
         -128,
         {{IntegerPacking{1, false, 3}}, {ByteArray{DataType::Int8}}},
         {0x80, 0x00, 0x7F, 0x00, 0x05}},
        // One-byte words would take 5 + 3 bytes, two-byte words 4.
        {{600, -300}, -300, {{IntegerPacking{2, false, 2}}, {ByteArray{DataType::Int16}}}, {0x58, 0x02, 0xD4, 0xFE}},
        {{200, -150, 5, 6},
         -150,
         {{IntegerPacking{1, false, 4}}, {ByteArray{DataType::Int8}}},
         {0x7F, 0x49, 0x80, 0xEA, 0x05, 0x06}},
        // One and two bytes tie at 2 bytes: one-byte words are taken.
        {{255}, 0, {{IntegerPacking{1, true, 1}}, {ByteArray{DataType::Uint8}}}, {0xFF, 0x00}},
        // 70000 takes 2 two-byte words (4 bytes), 276 one-byte words.
        {{70000}, 0, {{IntegerPacking{2, true, 1}}, {ByteArray{DataType::Uint16}}}, {0xFF, 0xFF, 0x71, 0x11}},
    };
    for (const Case& c : cases) {
        // A bound of 1000 bytes is far above every case, so only the choice of word width is
        // tested here.
        auto packing = packed(c.values, c.min, 1000);
        ASSERT_TRUE(packing.has_value());
        // The outer layer reports failure and the inner one whether there is a candidate, so both
        // have to be checked before the packing is read.
        ASSERT_TRUE(packing->has_value());
        EXPECT_EQ((*packing)->encoding, c.chain);
        EXPECT_EQ((*packing)->data, c.data);
        // Not shorter than the bound: no candidate.
        auto bounded = packed(c.values, c.min, c.data.size());
        // The same column with its own packed length as the bound: equal is not good enough, and
        // the result is an empty candidate, not an error.
        ASSERT_TRUE(bounded.has_value());
        EXPECT_FALSE(bounded->has_value());
    }
}

TEST(EncodeIntegers, UnrepresentableColumnsFail) {
    // One type has to hold the whole column. In the first case -1 needs a signed type and
    // 3000000000 an unsigned one, though each fits alone. The next two lie one past either end of
    // the 32-bit ranges. In the last, the difference between the values overflows 64 bits, so it
    // has to be refused without taking deltas.
    for (const Ints& values : {Ints{-1, 3000000000}, Ints{-2147483649LL}, Ints{4294967296LL},
                               Ints{std::numeric_limits<std::int64_t>::min(), 0}}) {
        auto encoded = encode_integers(values);
        ASSERT_FALSE(encoded.has_value());
        EXPECT_EQ(encoded.error().code, core::Code::error(1401));
        EXPECT_EQ(encoded.error().to_string(), "error[KORVALIN-E1401]: integer column cannot be represented");
    }
}

TEST(EncodeFloats, ChoosesTheSmallestExactChain) {
    std::vector<double> halves;
    // Factor 1 cannot hold 0.5, while factor 10 turns the column into 0, 5, 10 up to 495. Its
    // deltas are one 0 and 99 fives, which gives the expected run bytes 0, 1, 5, 99.
    for (int i = 0; i < 100; ++i) halves.push_back(0.5 * i);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The lowest mantissa bit is set. A 32-bit float keeps only the upper 23 of the 52 mantissa
    // bits, so narrowing would lose it and the column has to stay at 64 bits.
    const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
    const std::vector<FloatCase> cases = {
        {"empty", {}, {{ByteArray{DataType::Float64}}}, {}},
        {"exact in 32 bits",
         {1.5, 2.25},
         {{ByteArray{DataType::Float32}}},
         {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0x40}},
        {"halves",
         halves,
         {{FixedPoint{10, DataType::Float64}},
          {Delta{0, DataType::Uint16}},
          {RunLength{DataType::Uint8, 100}},
          {ByteArray{DataType::Uint8}}},
         {0, 1, 5, 99}},
        {"tenths", {0.1, 0.1, 0.1}, {{ByteArray{DataType::Float64}}}, {}},
        // A FixedPoint candidate would be a few bytes: none is admitted.
        {"no exact factor", std::vector<double>(1000, 1.005), {{ByteArray{DataType::Float64}}}, {}},
        {"nan", std::vector<double>(1000, nan), {{ByteArray{DataType::Float32}}}, {}},
        {"inf", std::vector<double>(1000, -inf), {{ByteArray{DataType::Float32}}}, {}},
        {"nan payload", std::vector<double>(10, payload_nan), {{ByteArray{DataType::Float64}}}, {}},
        {"negative zeros",
         std::vector<double>(1000, -0.0),
         {{FixedPoint{1, DataType::Float64}}, {RunLength{DataType::Uint8, 1000}}, {ByteArray{DataType::Uint16}}},
         {0x00, 0x00, 0xE8, 0x03}},
    };
    // The three tenths show that an exact factor is not enough. Plain data is 24 bytes; the
    // FixedPoint descriptor alone takes 22 in compact form (1 header, 11 name, 9 factor, 1 type),
    // and three one-byte integers bring it to 25.
    for (const FloatCase& c : cases) expect_chain(c, encode_floats(c.values));
}

TEST(EncodeFloats, FixedPointAdmission) {
    const std::vector<double> thousand = {5000.0};
    for (double factor : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0}) {
        EXPECT_TRUE(fixed_point_integers(thousand, factor).has_value()) << factor;
    }
    // 5000 times 1000000 is 5000000000, above the unsigned 32-bit limit of 4294967295. With the
    // largest factor in the loop above, 100000, it is 500000000 and still fits.
    EXPECT_FALSE(fixed_point_integers(thousand, 1e6).has_value());
    for (double factor : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1e6}) {
        // In doubles 1.005 times 1000 is 1004.9999999999999, just under a whole number. A NaN has
        // no integer at any factor.
        EXPECT_FALSE(fixed_point_integers(std::vector<double>{1.005}, factor).has_value()) << factor;
        EXPECT_FALSE(fixed_point_integers(std::vector<double>{std::nan("")}, factor).has_value()) << factor;
    }
    // Negative zero is admitted and loses its sign, and the least signed 32-bit value is still
    // inside the range.
    EXPECT_EQ(*fixed_point_integers(std::vector<double>{-0.0, -2147483648.0}, 1.0), (Ints{0, -2147483648LL}));
    // Both a negative value and one above the signed range: no type holds them.
    EXPECT_FALSE(fixed_point_integers(std::vector<double>{-1.0, 3e9}, 1.0).has_value());
    // Alone, 3e9 fits an unsigned type, so the refusal above comes from the mix of signs and not
    // from the size of the value.
    EXPECT_TRUE(fixed_point_integers(std::vector<double>{3e9}, 1.0).has_value());
}

TEST(EncodeFloats, ThirtyTwoBitColumnsTakeTheFixedPointThatReadsBackTheirFloats) {
    // Coordinates as a structure keeps them: 32-bit floats, widened. No
    // factor gives back their 64-bit images, so exactness keeps 4 bytes a
    // value; read back as 32-bit floats, factor 1000 does.
    std::vector<double> coordinates;
    // (read from text with three decimals: the 32-bit float nearest each)
    for (int i = 0; i < 50; ++i) coordinates.push_back(static_cast<float>((12345 + i * i) / 1000.0));
    // Without a precision argument the result must give back the 64-bit values themselves, so the
    // columns stay as raw 32-bit floats.
    auto exact = encode_floats(coordinates);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->encoding, (Chain{{ByteArray{DataType::Float32}}}));
    auto single = encode_floats(coordinates, FloatPrecision::Single);
    ASSERT_TRUE(single.has_value());
    ASSERT_FALSE(single->encoding.empty());
    EXPECT_EQ(single->encoding[0], (Encoding{FixedPoint{1000, DataType::Float32}}));
    // The exact form is 50 times 4, or 200 bytes. Scaled by 1000 the values run from 12345 to
    // 14746 and fit in two bytes each, which gives at most 100.
    EXPECT_LE(single->data.size(), exact->data.size() / 2);
    const auto back = codec::decode_stage(single->data, single->encoding);
    ASSERT_TRUE(back.has_value());
    // The decoder hands out doubles even when the source type is Float32.
    const auto* floats = std::get_if<std::vector<double>>(&*back);
    ASSERT_NE(floats, nullptr);
    for (std::size_t i = 0; i < coordinates.size(); ++i) {
        // Both sides are narrowed first: the quotient by 1000 is a different double from the
        // widened float, and only their 32-bit forms agree.
        EXPECT_EQ(static_cast<float>((*floats)[i]), static_cast<float>(coordinates[i])) << i;
    }

    // Admission: the rounded integer must divide back to the same 32-bit
    // float; a value with more digits than the factor keeps is refused.
    EXPECT_EQ(*single_fixed_point_integers(std::vector<double>{static_cast<float>(-1.5f), 0.0}, 10.0), (Ints{-15, 0}));
    // 1.2345 times 1000 is about 1234.5, and neither neighbouring integer divides back to it. With
    // 10000 the integer is 12345, which does.
    EXPECT_FALSE(single_fixed_point_integers(std::vector<double>{static_cast<float>(1.2345f)}, 1000.0).has_value());
    EXPECT_TRUE(single_fixed_point_integers(std::vector<double>{static_cast<float>(1.2345f)}, 10000.0).has_value());
    // A column that is not made of 32-bit floats gets no such candidate.
    auto wide = encode_floats(std::vector<double>{0.1, 0.2}, FloatPrecision::Single);
    // Asking for single precision must not round a column that needs 64 bits, so 0.1 and 0.2 keep
    // all their bytes.
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->encoding, (Chain{{ByteArray{DataType::Float64}}}));
}

// The expected parts of one encoded string column: the distinct texts joined without separators,
// the offsets that cut them apart, and one dictionary index per row. Offsets and indices each have
// their own chain.
struct StringCase {
    std::string label;
    std::vector<std::string> rows;
    std::string text;
    Chain offset_chain;
    Bytes offsets;
    Chain index_chain;
    Bytes indices;
};

TEST(EncodeStrings, DictionaryInOrderOfFirstOccurrence) {
    const Chain uint8{{ByteArray{DataType::Uint8}}};
    const std::vector<StringCase> cases = {
        {"no rows", {}, "", uint8, {0}, uint8, {}},
        {"repeat", {"A", "B", "A"}, "AB", uint8, {0, 1, 2}, uint8, {0, 1, 0}},
        {"water",
         std::vector<std::string>(1000, "HOH"),
         "HOH",
         uint8,
         {0, 3},
         {{RunLength{DataType::Uint8, 1000}}, {ByteArray{DataType::Uint16}}},
         {0x00, 0x00, 0xE8, 0x03}},
        {"first occurrence", {"B", "A"}, "BA", uint8, {0, 1, 2}, uint8, {0, 1}},
        {"missing cells", {"", "X", ""}, "X", uint8, {0, 0, 1}, uint8, {0, 1, 0}},
        {"case", {"a", "A"}, "aA", uint8, {0, 1, 2}, uint8, {0, 1}},
    };
    // Entry i of the dictionary is the text from offset i to offset i + 1, so there is one offset
    // more than entries and a column without rows still has the offset 0. Rows "A", "B", "A" give
    // the text "AB", offsets 0, 1, 2 and indices 0, 1, 0. An empty string is an entry of its own
    // with two equal offsets.
    for (const StringCase& c : cases) {
        StringColumnEncoder encoder = StringColumnEncoder::with_capacity(c.rows.size());
        for (const std::string& row : c.rows) encoder.push(row);
        auto encoded = std::move(encoder).finish();
        ASSERT_TRUE(encoded.has_value()) << c.label;
        // The outer chain has a single step; the offsets and their chain are held inside it, while
        // the encoded indices are the column's own data.
        ASSERT_EQ(encoded->encoding.size(), 1u) << c.label;
        const auto& step = std::get<StringArray>(encoded->encoding[0].step);
        EXPECT_EQ(step.string_data, c.text) << c.label;
        EXPECT_EQ(step.offset_encoding, c.offset_chain) << c.label;
        EXPECT_EQ(step.offsets, c.offsets) << c.label;
        EXPECT_EQ(step.data_encoding, c.index_chain) << c.label;
        EXPECT_EQ(encoded->data, c.indices) << c.label;
    }
}

}  // namespace
}  // namespace korvalin::bcif::encode
