/*
 * Checks the decoding of binary columns, from whole chains of steps down to the string table and
 * run expansion beneath them. A chain lists its steps in encoding order, so decoding starts at the
 * last element, and each test hands raw little payloads to such a chain and compares the integers,
 * doubles or string table that come out. Failures count as results too: the helpers pin the
 * diagnostic number together with its context or message. Later tests call the string builder, the
 * size bounds, the mask lookup and the direct-to-float run decoder on their own, without a chain
 * around them.
 */
#include "bcif/codec/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bcif/container/support.hpp"
#include "pack.hpp"

namespace korvalin::bcif::codec {
namespace {

using testing::Bytes;
using testing::words;
using Integers = std::vector<std::int64_t>;

Encoding bytes_of(DataType type) { return Encoding{ByteArray{type}}; }

// Length errors carry no text of their own, only the two numbers, and the order of the context
// items is part of what is checked. The size assertion must come before the indexing, since it
// leaves this helper when the items are not there.
void expect_length_error(const core::Diagnostic& d, std::uint64_t actual, std::uint64_t declared) {
    EXPECT_EQ(d.code.number, 1401);
    EXPECT_FALSE(d.explicit_message.has_value());
    ASSERT_EQ(d.context.size(), 2u);
    EXPECT_EQ(d.context[0], (core::ContextItem{"actual", std::to_string(actual)}));
    EXPECT_EQ(d.context[1], (core::ContextItem{"declared", std::to_string(declared)}));
}

// Takes the whole result rather than the diagnostic, so the assertion can leave before error() is
// called on a result that holds a value.
void expect_type_error(const std::expected<Decoded, core::Diagnostic>& result, std::string_view message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code.number, 1403);
    EXPECT_EQ(result.error().message(), message);
}

// A failed decode is recorded here with its diagnostic and then becomes an empty list, so the
// caller's comparison can still run. A successful result of another kind makes std::get throw,
// which fails the test.
Integers integers(const std::expected<Decoded, core::Diagnostic>& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().to_string());
    if (!result) return {};
    return std::get<Integers>(*result);
}

TEST(DecodeStage, IntegerSteps) {
    // The same two bytes go through both one-byte types: 0xFF is 255 unsigned and -1 signed, while
    // 0x01 reads the same either way.
    const Bytes ff01{0xFF, 0x01};
    EXPECT_EQ(integers(decode_stage(ff01, std::vector{bytes_of(DataType::Uint8)})), (Integers{255, 1}));
    EXPECT_EQ(integers(decode_stage(ff01, std::vector{bytes_of(DataType::Int8)})), (Integers{-1, 1}));
    // Three bytes cannot be split into two-byte integers; the error gives the byte count, 3, and
    // the element width, 2.
    auto odd = decode_stage(Bytes{1, 2, 3}, std::vector{bytes_of(DataType::Int16)});
    ASSERT_FALSE(odd.has_value());
    expect_length_error(odd.error(), 3, 2);

    // Pairs of value and count: three 7s, no 8s, two 9s. A count of zero is legal and adds
    // nothing, so the expanded length is 5.
    const Bytes runs = words<std::int32_t>({7, 3, 8, 0, 9, 2});
    auto run = [&](std::uint64_t size) {
        return decode_stage(runs, std::vector{Encoding{RunLength{DataType::Int32, size}}, bytes_of(DataType::Int32)});
    };
    EXPECT_EQ(integers(run(5)), (Integers{7, 7, 7, 9, 9}));
    // The runs still expand to 5 values, so a declared size of 4 is refused instead of cutting the
    // output short.
    auto short_run = run(4);
    ASSERT_FALSE(short_run.has_value());
    expect_length_error(short_run.error(), 5, 4);

    // Delta adds up from its origin: 100 + 1 = 101, 101 + 1 = 102, 102 - 2 = 100. The origin
    // itself is not emitted.
    EXPECT_EQ(integers(decode_stage(words<std::int32_t>({1, 1, -2}),
                                    std::vector{Encoding{Delta{100, DataType::Int32}}, bytes_of(DataType::Int32)})),
              (Integers{101, 102, 100}));

    // In signed one-byte packing 127 is the limit and means that the value goes on in the next
    // element: 127 + 1 = 128. The 5 is below the limit and stands alone, giving two values from
    // three bytes.
    const std::vector packing{Encoding{IntegerPacking{1, false, 2}}, bytes_of(DataType::Int8)};
    EXPECT_EQ(integers(decode_stage(words<std::int8_t>({127, 1, 5}), packing)), (Integers{128, 5}));
    // The final 127 promises a continuation that never comes. The error reports 1 against 1, so
    // equal numbers in a length error do not mean that the lengths were fine.
    auto unfinished = decode_stage(words<std::int8_t>({5, 127}),
                                   std::vector{Encoding{IntegerPacking{1, false, 1}}, bytes_of(DataType::Int8)});
    ASSERT_FALSE(unfinished.has_value());
    expect_length_error(unfinished.error(), 1, 1);
    // Already unpacked: passes through whatever the width says.
    EXPECT_EQ(integers(decode_stage(words<std::int8_t>({1, 2}),
                                    std::vector{Encoding{IntegerPacking{3, false, 2}}, bytes_of(DataType::Int8)})),
              (Integers{1, 2}));

    // The largest 64-bit origin plus 1 does not fit in the accumulator. Overflow is reported as a
    // length error, not as a wrapped sum.
    auto overflow = decode_stage(words<std::int32_t>({1}),
                                 std::vector{Encoding{Delta{std::numeric_limits<std::int64_t>::max(), DataType::Int32}},
                                             bytes_of(DataType::Int32)});
    ASSERT_FALSE(overflow.has_value());
    expect_length_error(overflow.error(), 1, 1);
}

TEST(DecodeStage, FloatSteps) {
    // The factor divides, and a negative one is valid: 150 / -10 = -15 and -25 / -10 = 2.5.
    auto fixed = decode_stage(words<std::int32_t>({150, -25}),
                              std::vector{Encoding{FixedPoint{-10, DataType::Float32}}, bytes_of(DataType::Int32)});
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(std::get<std::vector<double>>(*fixed), (std::vector<double>{-15.0, 2.5}));

    // Minimum and maximum are both 2, so the distance between steps is (2 - 2) / (5 - 1) = 0 and
    // indices 0 and 3 both land on 2.0. An empty interval is valid as long as there is more than
    // one step.
    auto flat = decode_stage(
        words<std::int32_t>({0, 3}),
        std::vector{Encoding{IntervalQuantization{2, 2, 5, DataType::Float64}}, bytes_of(DataType::Int32)});
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(std::get<std::vector<double>>(*flat), (std::vector<double>{2.0, 2.0}));

    // Widening a float to double is exact, so equality is the right test, but the expected value
    // has to start from 0.1f: the double 0.1 is a different number.
    auto widened = decode_stage(words<float>({0.1f}), std::vector{bytes_of(DataType::Float32)});
    ASSERT_TRUE(widened.has_value());
    EXPECT_EQ(std::get<std::vector<double>>(*widened)[0], static_cast<double>(0.1f));
}

TEST(DecodeStage, RefusedChains) {
    // Four bytes that decode properly as one integer, so the refusals that use them come from the
    // chain and not from the payload.
    const Bytes four = words<std::int32_t>({1});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The factor is a divisor, so zero, NaN and infinity are refused. The last entry has a usable
    // factor but an integer target type, which is refused with the same message.
    for (const FixedPoint& bad : {FixedPoint{0, DataType::Float32}, FixedPoint{nan, DataType::Float32},
                                  FixedPoint{INFINITY, DataType::Float64}, FixedPoint{10, DataType::Int32}}) {
        expect_type_error(decode_stage(four, std::vector{Encoding{bad}, bytes_of(DataType::Int32)}),
                          "invalid FixedPoint metadata");
    }
    // With a single step the spacing would be (1 - 0) / (1 - 1), a division by zero.
    expect_type_error(decode_stage(four, std::vector{Encoding{IntervalQuantization{0, 1, 1, DataType::Float32}},
                                                     bytes_of(DataType::Int32)}),
                      "invalid IntervalQuantization metadata");
    // With no steps the payload is still untyped bytes, which is not a result a caller can use.
    expect_type_error(decode_stage(four, std::vector<Encoding>{}), "codec chain did not assign a type");
    // This string step is valid by itself. It runs first and yields a string table, so it is the
    // Delta after it that finds no integers to add up.
    StringArray one_string;
    one_string.data_encoding = {bytes_of(DataType::Int32)};
    one_string.string_data = "A";
    one_string.offset_encoding = {bytes_of(DataType::Uint8)};
    one_string.offsets = {0, 1};
    expect_type_error(
        decode_stage(words<std::int32_t>({0}), std::vector{Encoding{Delta{0, DataType::Int32}}, Encoding{one_string}}),
        "Delta requires integers");
    // The payload does decode to integers here; the declared source type alone is enough for the
    // refusal.
    expect_type_error(decode_stage(four, std::vector{Encoding{Delta{0, DataType::Float32}}, bytes_of(DataType::Int32)}),
                      "Delta source type is not integer");
    // The second ByteArray runs first and turns the bytes into integers, leaving the first one
    // without bytes to read.
    expect_type_error(decode_stage(four, std::vector{bytes_of(DataType::Int32), bytes_of(DataType::Int32)}),
                      "ByteArray requires bytes");
    // Width 3 is also used in a passing case above, where the element count already matched the
    // declared size. Here two elements face a declared size of one, so unpacking is needed and the
    // width matters.
    expect_type_error(decode_stage(words<std::int8_t>({1, 2}),
                                   std::vector{Encoding{IntegerPacking{3, false, 1}}, bytes_of(DataType::Int8)}),
                      "IntegerPacking byteCount must be one or two");
    StringArray float_indices;
    float_indices.data_encoding = {bytes_of(DataType::Float32)};
    expect_type_error(decode_stage(four, std::vector{Encoding{float_indices}}), "StringArray indices are not integers");
}

TEST(DecodeStage, StringArrayColumn) {
    StringArray step;
    step.data_encoding = {bytes_of(DataType::Int8)};
    step.string_data = "ALAGLY";
    step.offset_encoding = {bytes_of(DataType::Uint8)};
    step.offsets = {0, 3, 6};
    // Offsets 0, 3, 6 cut the text into ALA and GLY. Row index -1 means no string and adds the
    // empty text as a third entry, so the rows become 1, 0, 2. The dictionary follows the order of
    // the strings, not that of the rows: GLY is used first but stays second.
    auto decoded = decode_stage(words<std::int8_t>({1, 0, -1}), std::vector{Encoding{step}});
    ASSERT_TRUE(decoded.has_value());
    const auto& table = std::get<StringTable>(*decoded);
    ASSERT_EQ(table.dictionary->size(), 3u);
    EXPECT_EQ((*table.dictionary)[0].view(), "ALA");
    EXPECT_EQ((*table.dictionary)[2].view(), "");
    EXPECT_EQ(*table.indices, (std::vector<std::uint32_t>{1, 0, 2}));
}

struct BuildCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string data;
    // Boundaries in bytes: n strings need n + 1 offsets, string i running from offset i up to
    // offset i + 1.
    Integers offsets;
    // One string number per row, or -1 for a row without a string.
    Integers rows;
    std::vector<std::string> dictionary;
    // One position per row in the dictionary after equal texts are merged, so it can differ from
    // the row's string number.
    std::vector<std::uint32_t> indices;
    std::uint64_t actual = 0, declared = 0;  // the failure, when dictionary is empty and indices too
};

class StringsBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(StringsBuild, GivesTheTableOrTheLengthError) {
    const BuildCase& c = GetParam();
    auto table = strings::build(c.rows, c.offsets, c.data, nullptr);
    // A successful case must therefore list a dictionary or indices; "no_offsets" does so with a
    // dictionary holding just the empty text.
    if (c.dictionary.empty() && c.indices.empty()) {
        ASSERT_FALSE(table.has_value());
        expect_length_error(table.error(), c.actual, c.declared);
        return;
    }
    ASSERT_TRUE(table.has_value()) << table.error().to_string();
    std::vector<std::string> texts;
    for (const auto& t : *table->dictionary) texts.emplace_back(t.view());
    EXPECT_EQ(texts, c.dictionary);
    EXPECT_EQ(*table->indices, c.indices);
}

// Equal strings merge, so in "duplicates" string 1 maps to entry 0. In "inside_a_character" offset
// 1 splits the two bytes of one UTF-8 character and is refused although it is within the text; the
// x after \xA9 is no hex digit, so it ends the escape. In "row_below_minus_one" the 3 is the
// position of the bad row, while in "row_past_the_strings" the 4 is the row's value.
INSTANTIATE_TEST_SUITE_P(Cases, StringsBuild,
                         ::testing::Values(BuildCase{"distinct", "ABC", {0, 1, 3}, {1, 0, 1}, {"A", "BC"}, {1, 0, 1}},
                                           BuildCase{"duplicates", "ABAB", {0, 2, 4}, {1, 0}, {"AB"}, {0, 0}},
                                           BuildCase{"no_string_row", "X", {0, 1}, {-1, 0}, {"X", ""}, {1, 0}},
                                           BuildCase{"no_offsets", "", {}, {-1, -1}, {""}, {0, 0}},
                                           BuildCase{"index_without_strings", "", {}, {0}, {}, {}, 0, 0},
                                           BuildCase{"past_the_text", "ABCD", {0, 5}, {0}, {}, {}, 5, 4},
                                           BuildCase{"inside_a_character", "\xC3\xA9x", {0, 1, 3}, {0}, {}, {}, 1, 3},
                                           BuildCase{"negative_offset", "AB", {0, -1}, {0}, {}, {}, 2, 2},
                                           BuildCase{"row_below_minus_one", "A", {0, 1}, {0, 0, 0, -2}, {}, {}, 3, 1},
                                           BuildCase{"row_past_the_strings", "A", {0, 1}, {4}, {}, {}, 4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dictionaries past the few entries searched in place: found again by
// content whether they start indexed or outgrow the in-place search, with
// repeated texts and the empty text that rows of -1 add.
TEST(StringsBuild, LargerDictionariesKeepFirstOccurrenceOrder) {
    // (entries, whether every third repeats an earlier text): 16 distinct
    // texts outgrow the in-place search with the empty one; 32 fill the
    // index they start with, which then grows.
    const std::vector<std::pair<int, bool>> cases = {{15, true},  {16, false}, {17, true},
                                                     {32, false}, {40, true},  {300, true}};
    for (const auto& [distinct, repeats] : cases) {
        std::string data;
        Integers offsets{0};
        std::vector<std::string> entries;
        for (int i = 0; i < distinct; ++i) {
            // With repeats on, entry 2 copies entry 1 and entry 5 copies entry 2, so "t1" turns up
            // three times. Since i / 2 is below i for these entries, the one copied already
            // exists. The first number of a case counts entries, not different texts.
            const bool again = repeats && i % 3 == 2;
            entries.push_back(again ? entries[static_cast<std::size_t>(i / 2)] : "t" + std::to_string(i));
        }
        for (const std::string& e : entries) {
            data += e;
            offsets.push_back(static_cast<std::int64_t>(data.size()));
        }
        // The strings are visited backwards between two rows of -1, so a dictionary built in row
        // order would not match the expected one.
        Integers rows{-1};
        for (int i = distinct - 1; i >= 0; --i) rows.push_back(i);
        rows.push_back(-1);
        std::vector<std::string> dictionary;
        std::vector<std::uint32_t> position;  // of entry i in the dictionary
        for (const std::string& e : entries) {
            const auto found = std::find(dictionary.begin(), dictionary.end(), e);
            // Must be taken before the push_back, which invalidates the iterator. For a new text,
            // found is the end, and the distance is the position that the text is about to get.
            position.push_back(static_cast<std::uint32_t>(found - dictionary.begin()));
            if (found == dictionary.end()) dictionary.push_back(e);
        }
        std::vector<std::uint32_t> indices;
        for (const std::int64_t r : rows) {
            if (r >= 0) {
                indices.push_back(position[static_cast<std::size_t>(r)]);
                continue;
            }
            // No entry here is empty, so the first row of -1 appends the empty text. Nothing is
            // appended after it, so the last position is still right for the closing -1.
            if (std::find(dictionary.begin(), dictionary.end(), "") == dictionary.end()) dictionary.emplace_back();
            indices.push_back(static_cast<std::uint32_t>(dictionary.size() - 1));
        }
        auto table = strings::build(rows, offsets, data, nullptr);
        ASSERT_TRUE(table.has_value()) << distinct;
        std::vector<std::string> texts;
        for (const auto& t : *table->dictionary) texts.emplace_back(t.view());
        EXPECT_EQ(texts, dictionary) << distinct;
        EXPECT_EQ(*table->indices, indices) << distinct;
    }
}

TEST(StringsBuild, OneCategoryShareOneAllocation) {
    const Integers offsets{0, 3, 6};
    SharedStrings shared;
    auto first = strings::build(Integers{0}, offsets, "ALAGLY", &shared);
    auto second = strings::build(Integers{1}, offsets, "GLYALA", &shared);
    ASSERT_TRUE(first && second);
    // ALA is entry 0 of the first table and entry 1 of the second. Comparing storage rather than
    // text is what shows the sharing, as the texts would be equal in any case.
    EXPECT_TRUE((*first->dictionary)[0].shares_storage_with((*second->dictionary)[1]));
    // Without a shared set the table makes its own copy of ALA, equal in content but stored apart.
    auto apart = strings::build(Integers{1}, offsets, "GLYALA", nullptr);
    ASSERT_TRUE(apart.has_value());
    EXPECT_FALSE((*first->dictionary)[0].shares_storage_with((*apart->dictionary)[1]));
}

TEST(StringsBuild, SharedSetsOfManyTextsStoreEachOnce) {
    // Past the few members searched in place, and past several index growths.
    SharedStrings shared;
    std::vector<cif::SharedText> first;
    for (int i = 0; i < 1000; ++i) first.push_back(shared.get("t" + std::to_string(i)));
    // The empty text is a member like the others, which brings the count to 1001.
    first.push_back(shared.get(""));
    EXPECT_EQ(shared.size(), 1001u);
    for (int i = 999; i >= 0; --i) {
        const cif::SharedText again = shared.get("t" + std::to_string(i));
        EXPECT_TRUE(again.shares_storage_with(first[static_cast<std::size_t>(i)])) << i;
        EXPECT_EQ(again.view(), "t" + std::to_string(i));
        // A member keeps the position it was added at.
        const std::size_t at = shared.position("t" + std::to_string(i));
        EXPECT_EQ(at, static_cast<std::size_t>(i));
        EXPECT_TRUE(shared.members()[at].shares_storage_with(first[at])) << i;
    }
    EXPECT_TRUE(shared.get("").shares_storage_with(first.back()));
    // The lookups above asked only for texts already present, so the set must not have grown.
    EXPECT_EQ(shared.size(), 1001u);
}

TEST(DeclaredSizes, AreBoundedBeforeDecoding) {
    // Only the chain and the row bound are given, no payload: a size is judged by what the step
    // declares. 1000 elements exceed 999 rows.
    auto refused = check_declared_sizes(std::vector{Encoding{RunLength{DataType::Int32, 1000}}}, 999);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "declared element count exceeds the column bound");
    EXPECT_EQ(refused.error().context, (std::vector<core::ContextItem>{{"declared", "1000"}, {"bound", "999"}}));

    StringArray strings;
    strings.string_data = "ABCD";
    // Offsets have a wider bound than rows: rows plus text bytes plus one, here 999 + 4 + 1 =
    // 1004, which is just accepted.
    strings.offset_encoding = {Encoding{IntegerPacking{1, false, 999 + 4 + 1}}};
    EXPECT_TRUE(check_declared_sizes(std::vector{Encoding{strings}}, 999).has_value());
    // Indices are one per row, so the plain bound of 999 applies to them and 1000 is refused.
    strings.data_encoding = {Encoding{IntegerPacking{1, false, 1000}}};
    EXPECT_FALSE(check_declared_sizes(std::vector{Encoding{strings}}, 999).has_value());
    strings.data_encoding.clear();
    // With the largest 64-bit row bound, adding 4 + 1 would wrap around to 4 and refuse the 1004
    // offsets. The sum has to saturate or be checked for this to pass.
    EXPECT_TRUE(check_declared_sizes(std::vector{Encoding{strings}}, ~std::uint64_t{0}).has_value());

    // A step after a RunLength of n values may hold up to 2n: a value and a
    // count per run.
    const auto archive_chain = [](std::uint64_t runs, std::uint64_t packed) {
        return std::vector{Encoding{FixedPoint{10.0, DataType::Float32}}, Encoding{Delta{0, DataType::Int32}},
                           Encoding{RunLength{DataType::Int32, runs}}, Encoding{IntegerPacking{1, false, packed}},
                           Encoding{ByteArray{DataType::Uint8}}};
    };
    EXPECT_TRUE(check_declared_sizes(archive_chain(4, 6), 4).has_value());
    EXPECT_TRUE(check_declared_sizes(archive_chain(4, 8), 4).has_value());
    // Four rows allow 2 * 4 = 8 packed elements, so 9 is the first size refused.
    auto packed = check_declared_sizes(archive_chain(4, 9), 4);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(packed.error().context, (std::vector<core::ContextItem>{{"declared", "9"}, {"bound", "8"}}));
    // The packed size of 6 would fit, but the RunLength itself must still stay within the 4 rows.
    EXPECT_FALSE(check_declared_sizes(archive_chain(5, 6), 4).has_value());
    // RunLength steps in a row do not double the bound again: a forged chain
    // cannot declare more than twice the rows.
    const std::vector<Encoding> doubled{Encoding{RunLength{DataType::Int32, 4}},
                                        Encoding{RunLength{DataType::Int32, 8}},
                                        Encoding{IntegerPacking{1, false, 16}}};
    // The second RunLength's 8 is within the doubled bound. The context names 16 against 8, so
    // that step passed and the bound was not raised to 16 after it.
    auto capped = check_declared_sizes(doubled, 4);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().context, (std::vector<core::ContextItem>{{"declared", "16"}, {"bound", "8"}}));
}

TEST(MaskedValue, RowsUnderTheirMask) {
    const Decoded column = Integers{10, 20, 30};
    const Integers mask{0, 1, 2};
    // Shorter than the column: row 1 has no mask entry and counts as present, so its value 20 is
    // returned.
    const Integers short_mask{2};
    using container::masked_value;
    EXPECT_EQ(masked_value(column, mask, 0)->integer(), 10);
    EXPECT_TRUE(masked_value(column, mask, 1)->is_inapplicable());
    EXPECT_TRUE(masked_value(column, mask, 2)->is_unknown());
    EXPECT_EQ(masked_value(column, std::nullopt, 2)->integer(), 30);
    EXPECT_EQ(masked_value(column, short_mask, 1)->integer(), 20);
    // Mask values are 0 for present, 1 for inapplicable and 2 for unknown; 3 is an error and is
    // not treated as one of them.
    const Integers three{3};
    auto refused = masked_value(column, three, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().context, (std::vector<core::ContextItem>{{"mask value", "3"}}));
    // Row numbers start at zero, so row 3 is the first one past a column of three.
    auto past = masked_value(column, std::nullopt, 3);
    ASSERT_FALSE(past.has_value());
    expect_length_error(past.error(), 3, 3);
}

}  // namespace
}  // namespace korvalin::bcif::codec

#include "bcif/codec/integer_reader.hpp"

namespace korvalin::bcif::codec {
namespace {

using numeric_into::decode_runs;

// Returns the full diagnostic text, or an empty string on success, so a decode that wrongly
// succeeds fails the comparison too. The length of the output, n, is the only statement of how
// many values are expected.
std::string runs_failure(const Bytes& words, DataType type, std::size_t n, std::optional<Packing> packing = {}) {
    IntegerReader reader(words, type, packing);
    std::vector<float> out(n);
    auto done = decode_runs(reader, numeric_into::NoTransform{}, out);
    return done ? std::string() : done.error().to_string();
}

TEST(DecodeRuns, ExpandsStraightIntoFloats) {
    // One run, the value 3 twice. The transform is applied to the value and not to the count: 3 /
    // 2.0 = 1.5, written two times.
    const Bytes pairs = words<std::int32_t>({3, 2});
    IntegerReader reader(pairs, DataType::Int32);
    std::vector<float> out(2);
    ASSERT_TRUE(decode_runs(reader, numeric_into::FixedPointTransform{2.0}, out).has_value());
    EXPECT_EQ(out, (std::vector<float>{1.5f, 1.5f}));

    // Pairs (2, 1), (0, 0) and (4, 2) with minimum 1.0 and step 0.5: 1 + 2 * 0.5 = 2 once, nothing
    // for the zero count, then 1 + 4 * 0.5 = 3 twice.
    const Bytes quantized = words<std::int8_t>({2, 1, 0, 0, 4, 2});
    IntegerReader interval(quantized, DataType::Int8);
    std::vector<float> q(3);
    ASSERT_TRUE(decode_runs(interval, numeric_into::IntervalTransform{1.0, 0.5}, q).has_value());
    EXPECT_EQ(q, (std::vector<float>{2.0f, 3.0f, 3.0f}));

    // A packed count: 127 + 3 = 130 copies, one byte signed.
    const Bytes packed_words = words<std::int8_t>({9, 127, 3});
    IntegerReader packed(packed_words, DataType::Int8, packing_limits(1, false));
    std::vector<float> many(130);
    auto expanded = decode_runs(packed, numeric_into::NoTransform{}, many);
    ASSERT_TRUE(expanded.has_value()) << expanded.error().to_string();
    EXPECT_EQ(many.back(), 9.0f);

    // No runs for no output is a success, not a payload that is too short.
    std::vector<float> none;
    IntegerReader empty(Bytes{}, DataType::Int32);
    EXPECT_TRUE(decode_runs(empty, numeric_into::NoTransform{}, none).has_value());
}

TEST(DecodeRuns, Failures) {
    const std::string e = "error[KORVALIN-E1401]: ";
    // The same run of two is tried against an output of one and then of three: the output must be
    // filled exactly, neither overrun nor left partly unwritten.
    EXPECT_EQ(runs_failure(words<std::int32_t>({3, 2}), DataType::Int32, 1), e + "run length exceeds output");
    EXPECT_EQ(runs_failure(words<std::int32_t>({3, 2}), DataType::Int32, 3),
              e + "run-length payload is shorter than output");
    // A value with no count after it gives the same message as the negative count in the next
    // check.
    EXPECT_EQ(runs_failure(words<std::int32_t>({3}), DataType::Int32, 1), e + "run length is not addressable");
    EXPECT_EQ(runs_failure(words<std::int32_t>({3, -1}), DataType::Int32, 1), e + "run length is not addressable");
    // The value 3 is complete, but the count stops at the limit 127 with no element to finish it.
    EXPECT_EQ(runs_failure(words<std::int8_t>({3, 127}), DataType::Int8, 1, packing_limits(1, false)),
              e + "unterminated packed integer");
    // A wrong element type is a 1403 type error rather than a 1401 length error, so the shared
    // prefix does not fit here.
    EXPECT_EQ(runs_failure(words<float>({1.0f, 1.0f}), DataType::Float32, 1),
              "error[KORVALIN-E1403]: integer reader received floating-point bytes");
}

}  // namespace
}  // namespace korvalin::bcif::codec
