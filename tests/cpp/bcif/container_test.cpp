/*
 * Packs small BinaryCIF files by hand and checks how they are read into a BinaryDocument and then
 * converted to a cif::Document. The two steps fail separately: parsing refuses malformed
 * MessagePack, wrong fields and exceeded limits, while conversion decodes the columns and refuses
 * bad masks, indices and lengths. The helpers keep them apart, with refusal() expecting the parse
 * to fail and convert() expecting it to succeed before the conversion result is handed on. The
 * nesting tests run both steps on a thread with a small stack.
 */
#include "bcif/container/document.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include "cif/write/preserving.hpp"
#include "pack.hpp"

namespace korvalin::bcif::container {
namespace {

using testing::Bytes;
using testing::packed;
using testing::Packer;
using testing::str;
using testing::words;

std::expected<BinaryDocument, core::Diagnostic> parse(const Bytes& bytes, core::Limits limits = {}) {
    return BinaryDocument::parse(bytes, limits);
}

// The failure of a parse, which must fail.
core::Diagnostic refusal(const Bytes& bytes, core::Limits limits = {}) {
    // If the parse succeeds after all, the failure is recorded and a diagnostic with code 9001 is
    // returned, so callers can go on reading the code and message without touching an absent
    // error.
    auto parsed = parse(bytes, limits);
    EXPECT_FALSE(parsed.has_value());
    return parsed ? core::Diagnostic(core::Code::error(9001)) : parsed.error();
}

std::expected<cif::Document, core::Diagnostic> convert(const Bytes& bytes, core::Limits limits = {}) {
    auto parsed = parse(bytes, limits);
    // A parse failure is a test failure in its own right, so an error that a test expects from
    // this helper is meant to come from to_document(). The parsed document is destroyed on return,
    // and the converted one must not depend on it.
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().to_string());
    if (!parsed) return std::unexpected(parsed.error());
    return parsed->to_document();
}

// The two missing states are tested first because they have no text to look up. The result is
// copied into a string before `scratch`, which the returned view may refer to, goes out of scope.
std::string text_of(const cif::CifValue& value) {
    std::string scratch;
    if (value.is_inapplicable()) return ".";
    if (value.is_unknown()) return "?";
    return std::string(*value.as_identifier(scratch));
}

// A category "_c" with one Int32 column "v" of `rows` values and a first
// entry packed by `first` (keyed form, entries in the order given).
Bytes with_category_entries(std::uint32_t count, const std::function<void(Packer&)>& entries) {
    // `count` goes into the header of the category map, so `entries` has to pack exactly that many
    // key and value pairs. Repeated and unknown keys count too.
    return testing::file(1, [&](Packer& pk) {
        testing::block(pk, "B", 1, [&](Packer& b) {
            b.pack_map(count);
            entries(b);
        });
    });
}

// Adds one pair to the category map: a column list with the single column "v" holding 5.
void columns_entry(Packer& pk) {
    str(pk, "columns");
    pk.pack_array(1);
    testing::int_column(pk, "v", {5});
}

TEST(ContainerRecords, RequiredFieldsAndRepeatedKeys) {
    const Bytes only_blocks = packed([](Packer& pk) {
        pk.pack_map(1);
        str(pk, "dataBlocks");
        pk.pack_array(0);
    });
    EXPECT_EQ(refusal(only_blocks).message(), "missing field `version`");
    // With both fields absent, the version is the one reported.
    EXPECT_EQ(refusal(packed([](Packer& pk) { pk.pack_map(0); })).message(), "missing field `version`");

    // The second rowCount is refused before its (malformed) value is read.
    const Bytes repeated = with_category_entries(4, [](Packer& pk) {
        str(pk, "name");
        str(pk, "_c");
        str(pk, "rowCount");
        pk.pack(1);
        str(pk, "rowCount");
        // 0xC1 is the marker MessagePack never uses. Had the reader gone on to the value, the
        // message would be about that marker and not about the duplicate field.
        testing::raw(pk, Bytes{0xC1});
        columns_entry(pk);
    });
    const core::Diagnostic d = refusal(repeated);
    EXPECT_EQ(d.code.number, 1401);
    EXPECT_EQ(d.message(), "duplicate field `rowCount`");
    EXPECT_TRUE(d.context.empty());
}

TEST(ContainerRecords, KeysByPositionAndUnknownKeys) {
    // Integer keys count the fields from zero: 0 is name, 1 rowCount and 2 columns. Key 3 lies
    // past them, and its value is a list with an empty map and an extension, so skipping has to
    // work through nested values and extension types to find the next key.
    const Bytes positional_key = with_category_entries(4, [](Packer& pk) {
        str(pk, "name");
        str(pk, "_c");
        pk.pack(1);  // rowCount
        pk.pack(1);
        pk.pack(3);  // past the last field: skipped with its value
        pk.pack_array(2);
        pk.pack_map(0);
        pk.pack_ext(2, 5);
        pk.pack_ext_body("ab", 2);
        columns_entry(pk);
    });
    auto parsed = parse(positional_key);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->file().data_blocks[0].categories[0].row_count, 1u);

    // Only non-negative integers can name a field by position. A number past the last field is
    // skipped, but -1 is refused outright.
    const Bytes negative_key = with_category_entries(1, [](Packer& pk) {
        pk.pack(-1);
        pk.pack(1);
    });
    EXPECT_EQ(refusal(negative_key).message(), "invalid type: integer `-1`, expected field identifier");
    // Keys are matched by exact case. "rowcount" counts as unknown and is skipped with its value,
    // so what gets reported is the missing rowCount.
    const Bytes lower_case = with_category_entries(3, [](Packer& pk) {
        str(pk, "name");
        str(pk, "_c");
        str(pk, "rowcount");
        pk.pack(1);
        columns_entry(pk);
    });
    EXPECT_EQ(refusal(lower_case).message(), "missing field `rowCount`");
}

struct ValueCase {
    const char* name;
    // Each case supplies both values, with one of them good, so the message can only come from the
    // other.
    std::function<void(Packer&)> name_value;
    std::function<void(Packer&)> row_count;
    const char* message;  // the beginning of it
};

class ContainerValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ContainerValues, AreRefusedWithTheirMessage) {
    const ValueCase& c = GetParam();
    const Bytes bytes = with_category_entries(3, [&](Packer& pk) {
        str(pk, "name");
        c.name_value(pk);
        str(pk, "rowCount");
        c.row_count(pk);
        columns_entry(pk);
    });
    const core::Diagnostic d = refusal(bytes);
    EXPECT_EQ(d.code.number, 1401);
    // Only the beginning is compared, because the invalid UTF-8 message carries on with details
    // after its colon.
    EXPECT_EQ(d.message().substr(0, std::string_view(c.message).size()), c.message) << d.message();
}

const auto kGoodName = [](Packer& pk) { str(pk, "_c"); };
const auto kOneRow = [](Packer& pk) { pk.pack(1); };

// C3 opens a two-byte UTF-8 sequence and 28 cannot continue it; the same bytes give different
// messages as a MessagePack string and as a binary value. The row count must be an integer in the
// file itself: 2.0 is refused although it is whole, and so is the text "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerValues,
    ::testing::Values(ValueCase{"invalid_utf8_str", [](Packer& pk) { str(pk, "\xC3\x28"); }, kOneRow,
                                "string found to be invalid utf8: "},
                      ValueCase{"invalid_utf8_bin", [](Packer& pk) { testing::bin(pk, std::string_view("\xC3\x28")); },
                                kOneRow, "invalid value: byte array, expected a string"},
                      ValueCase{"name_integer", [](Packer& pk) { pk.pack(4); }, kOneRow,
                                "invalid type: integer `4`, expected a string"},
                      ValueCase{"row_count_negative", kGoodName, [](Packer& pk) { pk.pack(-1); },
                                "invalid value: integer `-1`, expected usize"},
                      ValueCase{"row_count_float", kGoodName, [](Packer& pk) { pk.pack_double(1.5); },
                                "invalid type: floating point `1.5`, expected usize"},
                      ValueCase{"row_count_float_2", kGoodName, [](Packer& pk) { testing::float64(pk, 2.0); },
                                "invalid type: floating point `2.0`, expected usize"},
                      ValueCase{"row_count_text", kGoodName, [](Packer& pk) { str(pk, "1"); },
                                "invalid type: string \"1\", expected usize"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerRecords, PositionalForms) {
    // A column of two elements has no mask, of four is refused.
    auto column_file = [](std::uint32_t elements) {
        return testing::one_category("_c", 1, 1, [elements](Packer& pk) {
            pk.pack_array(elements);
            str(pk, "v");
            testing::byte_array_data(pk, 3, words<std::int32_t>({5}));
            for (std::uint32_t i = 2; i < elements; ++i) pk.pack_nil();
        });
    };
    auto two = parse(column_file(2));
    ASSERT_TRUE(two.has_value()) << two.error().to_string();
    EXPECT_FALSE(two->file().data_blocks[0].categories[0].columns[0].mask.has_value());
    EXPECT_TRUE(parse(column_file(3)).has_value());
    EXPECT_EQ(refusal(column_file(4)).message(), "array had incorrect length, expected 3");

    // A whole file in positional form, data given as an array of bytes,
    // reads as its keyed twin; bytes after the file are ignored.
    Bytes positional = packed([](Packer& pk) {
        // Fields are given by order alone: version, encoder and blocks for the file; header and
        // categories for a block; name, row count and columns for a category; name and data for a
        // column. The payload is four separate integers, 5 0 0 0, which are the little-endian
        // bytes of the Int32 value 5.
        pk.pack_array(3);
        str(pk, "0.3.0");
        str(pk, "test");
        pk.pack_array(1);
        pk.pack_array(2);
        str(pk, "B");
        pk.pack_array(1);
        pk.pack_array(3);
        str(pk, "_c");
        pk.pack(1);
        pk.pack_array(1);
        pk.pack_array(2);
        str(pk, "v");
        pk.pack_array(2);
        pk.pack_array(1);
        pk.pack_array(2);
        str(pk, "ByteArray");
        pk.pack(3);
        pk.pack_array(4);
        for (int b : {5, 0, 0, 0}) pk.pack(b);
    });
    // 0xC1 would be refused wherever a value is expected, so a successful parse shows that the
    // reader stops after the file's own value.
    positional.push_back(0xC1);
    auto keyed = parse(testing::one_category("_c", 1, 1, [](Packer& pk) { testing::int_column(pk, "v", {5}); }));
    auto read = parse(positional);
    ASSERT_TRUE(read && keyed);
    // Only the blocks are compared; the version and encoder texts of the two files are left out.
    EXPECT_EQ(read->file().data_blocks, keyed->file().data_blocks);

    // The data list holds an empty encoding list and then ends, so the payload is the element that
    // is missing.
    const Bytes short_data = testing::one_category("_c", 1, 1, [](Packer& pk) {
        pk.pack_array(2);
        str(pk, "v");
        pk.pack_array(1);
        pk.pack_array(0);
    });
    EXPECT_EQ(refusal(short_data).message(), "invalid length 1, expected struct EncodedData with 2 elements");
    // A binary value is walked as a sequence of byte values where a record is expected. Its first
    // byte, 5, therefore lands in the place of the encoding list and is refused as an integer.
    const Bytes bin_data = testing::one_category("_c", 1, 1, [](Packer& pk) {
        pk.pack_array(2);
        str(pk, "v");
        testing::bin(pk, Bytes{5});
    });
    EXPECT_EQ(refusal(bin_data).message(), "invalid type: integer `5`, expected a sequence");
}

TEST(ContainerReader, FailuresOfTheMessagePackReading) {
    const Bytes good = testing::one_category("_c", 1, 1, [](Packer& pk) { testing::int_column(pk, "v", {5}); });
    // The payload of "v" comes last in the file, so dropping two bytes leaves its declared length
    // larger than what remains.
    const Bytes cut(good.begin(), good.end() - 2);  // inside the payload of "v"
    struct Case {
        Bytes input;
        const char* message;
    };
    // The wording tells where the input ran out. No marker at all, or a list of one element (0x91)
    // without it, fails on the marker; 0xCD announces two bytes and has one, which fails on the
    // data; a cut payload is an unexpected end of file.
    for (const Case& c : {Case{{}, "IO error while reading marker: failed to fill whole buffer"},
                          Case{cut, "IO error while reading data: unexpected end of file"},
                          Case{{0xC1}, "wrong msgpack marker Reserved"},
                          Case{{0xCD, 0x01}, "IO error while reading data: failed to fill whole buffer"},
                          Case{{0x91}, "IO error while reading marker: failed to fill whole buffer"}}) {
        const core::Diagnostic d = refusal(c.input);
        EXPECT_EQ(d.code.number, 1401);
        EXPECT_EQ(d.message(), c.message);
    }
}

TEST(ContainerReader, NestingBudgetCountsSkippedValues) {
    // The file map is level 1; an unknown key's value opens levels 2 on.
    auto nested = [](int arrays) {
        // Each array holds the next one and the innermost is empty, so n arrays open exactly n
        // levels below the file map.
        return packed([arrays](Packer& pk) {
            pk.pack_map(1);
            str(pk, "x");
            for (int i = 0; i < arrays; ++i) pk.pack_array(i + 1 < arrays ? 1 : 0);
        });
    };
    // 1 + 1022 = 1023 levels are read to the end, and the parse then fails only for want of a
    // version. One more array makes 1024 and is refused, although the value belongs to an unknown
    // key and would be thrown away.
    EXPECT_EQ(refusal(nested(1022)).message(), "missing field `version`");  // 1023 levels read
    const core::Diagnostic too_deep = refusal(nested(1023));
    EXPECT_EQ(too_deep.code.number, 1401);
    EXPECT_EQ(too_deep.message(), "depth limit exceeded");
}

TEST(ContainerLimits, InputBytesAndRowsPerCategory) {
    const Bytes good = testing::one_category("_c", 1, 1, [](Packer& pk) { testing::int_column(pk, "v", {5}); });
    core::Limits limits;
    // The limit is inclusive: a file of exactly this many bytes passes.
    limits.max_decompressed_bytes = good.size();
    EXPECT_TRUE(parse(good, limits).has_value());
    Bytes longer = good;
    longer.push_back(0);
    // The additional byte lies after the file's value and would otherwise be ignored, yet it
    // counts towards the input size.
    const core::Diagnostic too_long = refusal(longer, limits);
    EXPECT_EQ(too_long.code.number, 1901);
    EXPECT_EQ(too_long.context,
              (std::vector<core::ContextItem>{{"limit", "input bytes"}, {"value", std::to_string(longer.size())}}));

    // The category declares n rows and has no columns, so the check works on the declared number
    // alone: 10 passes under a limit of 10 and 11 does not.
    auto rows = [](std::uint64_t n) { return testing::one_category("_c", n, 0, [](Packer&) {}); };
    core::Limits row_limit;
    row_limit.max_rows_per_category = 10;
    EXPECT_TRUE(parse(rows(10), row_limit).has_value());
    const core::Diagnostic too_many = refusal(rows(11), row_limit);
    EXPECT_EQ(too_many.code.number, 1901);
    EXPECT_EQ(too_many.context, (std::vector<core::ContextItem>{{"limit", "rows per category"}, {"value", "11"}}));
}

// A category of `rows` rows whose one column is a RunLength of `src_size`.
Bytes run_length_column(std::uint64_t rows, std::uint64_t src_size) {
    // `rows` is what the category declares and `src_size` what the RunLength step claims to expand
    // to. The payload is always the one run (7, 2), so the true length is two.
    return testing::one_category("_c", rows, 1, [src_size](Packer& pk) {
        pk.pack_map(2);
        str(pk, "name");
        str(pk, "v");
        str(pk, "data");
        pk.pack_map(2);
        str(pk, "encoding");
        pk.pack_array(2);
        pk.pack_map(3);
        str(pk, "kind");
        str(pk, "RunLength");
        str(pk, "srcType");
        pk.pack(3);
        str(pk, "srcSize");
        pk.pack(src_size);
        testing::byte_array(pk, 3);
        str(pk, "data");
        testing::bin(pk, words<std::int32_t>({7, 2}));
    });
}

TEST(ContainerLimits, DeclaredSizesAgainstTheRowCount) {
    // Three declared elements in a category of two rows are refused while parsing, before the run
    // is expanded.
    const core::Diagnostic d = refusal(run_length_column(2, 3));
    EXPECT_EQ(d.code.number, 1401);
    EXPECT_EQ(d.message(), "declared element count exceeds the column bound");
    EXPECT_EQ(d.context, (std::vector<core::ContextItem>{{"declared", "3"}, {"bound", "2"}}));

    auto two = convert(run_length_column(2, 2));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->blocks[0].categories()[0].column_at(0).size(), 2u);

    // Above 2^28 rows, the parse passes under a raised limit and the
    // conversion refuses with its own bound.
    core::Limits raised;
    // 2^30 leaves room for 2^28 + 1 = 268435457 rows, so parsing accepts them. The conversion
    // keeps to its own bound of 268435456 whatever limits the parse was given. The payload stays
    // eight bytes long, so the test needs no large buffer.
    raised.max_rows_per_category = std::uint64_t{1} << 30;
    const std::uint64_t big = (std::uint64_t{1} << 28) + 1;
    auto parsed = parse(run_length_column(big, big), raised);
    ASSERT_TRUE(parsed.has_value());
    auto document = parsed->to_document();
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().context,
              (std::vector<core::ContextItem>{{"declared", std::to_string(big)}, {"bound", "268435456"}}));
}

TEST(ToDocument, NamesBlocksAndRepeatedCategoriesAndColumns) {
    const Bytes bytes = testing::file(3, [](Packer& pk) {
        // The category names cover one leading underscore, two, none, and an underscore alone. All
        // leading underscores are dropped, so "_atom_site" and "atom_site" become the same
        // category, and "_" becomes the empty name.
        testing::block(pk, "B", 4, [](Packer& b) {
            testing::category(b, "_atom_site", 1, 2, [](Packer& c) {
                testing::int_column(c, "id", {1});
                testing::int_column(c, "id", {2});
            });
            testing::category(b, "__x", 1, 1, [](Packer& c) { testing::int_column(c, "a", {3}); });
            testing::category(b, "atom_site", 1, 1, [](Packer& c) { testing::int_column(c, "z", {4}); });
            testing::category(b, "_", 0, 0, [](Packer&) {});
        });
        testing::block(pk, "B", 0, [](Packer&) {});
        testing::block(pk, "", 0, [](Packer&) {});
    });
    auto document = convert(bytes);
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    ASSERT_EQ(document->blocks.size(), 3u);
    // Blocks are treated differently from categories: a repeated or empty block name is kept and
    // nothing is merged.
    EXPECT_EQ(document->blocks[1].name(), "B");
    EXPECT_EQ(document->blocks[2].name(), "");
    const auto& categories = document->blocks[0].categories();
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0].name(), "atom_site");
    EXPECT_EQ(categories[1].name(), "x");
    EXPECT_EQ(categories[2].name(), "");
    // The repeated category keeps the first place and only the second's columns.
    ASSERT_EQ(categories[0].column_count(), 1u);
    EXPECT_EQ(categories[0].item_name(0), "z");
    EXPECT_EQ(categories[0].column_at(0).values[0].integer(), 4);

    // Columns of one name inside a single category are joined, not replaced: id holds 1 and then
    // 2, two values where the category declares one row.
    const Bytes same_columns = testing::one_category("_c", 1, 2, [](Packer& pk) {
        testing::int_column(pk, "id", {1});
        testing::int_column(pk, "id", {2});
    });
    auto appended = convert(same_columns);
    ASSERT_TRUE(appended.has_value());
    const cif::Column& id = appended->blocks[0].categories()[0].column_at(0);
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id.values[1].integer(), 2);

    auto empty = convert(testing::file(0, [](Packer&) {}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->blocks.empty());
}

// One Int32 column of three rows with a mask of `mask` (Int32 words too).
Bytes masked(std::initializer_list<std::int32_t> mask, int mask_type = 3) {
    // With mask_type 32 the mask is written as the floats 0, 1, 2 and the `mask` argument is
    // ignored, so callers pass an empty list.
    return testing::one_category("_c", 3, 1, [&](Packer& pk) {
        pk.pack_map(3);
        str(pk, "name");
        str(pk, "v");
        str(pk, "data");
        testing::byte_array_data(pk, 3, words<std::int32_t>({1, 2, 3}));
        str(pk, "mask");
        if (mask_type == 32) {
            testing::byte_array_data(pk, 32, words<float>({0, 1, 2}));
        } else {
            testing::byte_array_data(pk, 3, words<std::int32_t>(mask));
        }
    });
}

TEST(ToDocument, Masks) {
    auto document = convert(masked({0, 1, 2}));
    ASSERT_TRUE(document.has_value());
    const cif::Column& v = document->blocks[0].categories()[0].column_at(0);
    EXPECT_EQ(text_of(v.values[0]), "1");
    EXPECT_EQ(text_of(v.values[1]), ".");
    EXPECT_EQ(text_of(v.values[2]), "?");
    // Only 0, 1 and 2 are mask values. The numbers just outside, on both sides, are refused and
    // named in the context.
    for (std::int32_t bad : {3, -1}) {
        auto refused = convert(masked({0, bad, 0}));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code.number, 1401);
        EXPECT_EQ(refused.error().context, (std::vector<core::ContextItem>{{"mask value", std::to_string(bad)}}));
    }
    // The numbers 0, 1, 2 would all be fine as mask values; the float type is what gets refused,
    // under a code of its own.
    auto floats = convert(masked({}, 32));
    ASSERT_FALSE(floats.has_value());
    EXPECT_EQ(floats.error().code.number, 1403);
    EXPECT_EQ(floats.error().message(), "a BinaryCIF mask is not an integer array");
    // A mask needs one value per row. A short one is an error, and the rows left over are not
    // taken to be present.
    auto short_mask = convert(masked({0, 0}));
    ASSERT_FALSE(short_mask.has_value());
    EXPECT_EQ(short_mask.error().context, (std::vector<core::ContextItem>{{"actual", "2"}, {"declared", "3"}}));
}

// A string column over "ALA" whose row indices are `rows`, with a mask.
Bytes strings_column(std::initializer_list<std::int8_t> rows, std::initializer_list<std::int32_t> mask) {
    // Columns "a" and "b" are packed alike, each with its own copy of the dictionary. The offsets
    // 0 and 3 describe a single entry, so 0 is the only valid row index.
    return testing::one_category("_c", rows.size(), 2, [&](Packer& pk) {
        for (const char* name : {"a", "b"}) {
            pk.pack_map(3);
            str(pk, "name");
            str(pk, name);
            str(pk, "data");
            pk.pack_map(2);
            str(pk, "encoding");
            pk.pack_array(1);
            pk.pack_map(5);
            str(pk, "kind");
            str(pk, "StringArray");
            str(pk, "dataEncoding");
            pk.pack_array(1);
            testing::byte_array(pk, 1);
            str(pk, "stringData");
            str(pk, "ALA");
            str(pk, "offsetEncoding");
            pk.pack_array(1);
            testing::byte_array(pk, 4);
            str(pk, "offsets");
            testing::bin(pk, Bytes{0, 3});
            str(pk, "data");
            testing::bin(pk, words<std::int8_t>(rows));
            str(pk, "mask");
            testing::byte_array_data(pk, 3, words<std::int32_t>(mask));
        }
    });
}

TEST(ToDocument, StringColumns) {
    // Index 7 points past the dictionary, but the mask marks that row unknown, so it is never
    // looked up. Files may hold any index under a masked row.
    auto document = convert(strings_column({0, 7, 0}, {0, 2, 0}));
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    const auto& category = document->blocks[0].categories()[0];
    EXPECT_EQ(text_of(category.column_at(0).values[0]), "ALA");
    EXPECT_TRUE(category.column_at(0).values[1].is_unknown());
    // The texts of one category are stored once.
    EXPECT_TRUE(
        category.column_at(0).values[2].shared()->shares_storage_with(*category.column_at(1).values[0].shared()));

    // The same indices with nothing masked: 7 now needs a text, and the conversion fails.
    auto refused = convert(strings_column({0, 7, 0}, {0, 0, 0}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code.number, 1401);
    EXPECT_EQ(refused.error().context, (std::vector<core::ContextItem>{{"actual", "1"}, {"declared", "3"}}));
}

TEST(ToDocument, ValuesKeepTheirTypeInTheText) {
    const Bytes bytes = testing::one_category("_c", 1, 2, [](Packer& pk) {
        pk.pack_map(2);
        str(pk, "name");
        str(pk, "f");
        str(pk, "data");
        testing::byte_array_data(pk, 32, words<float>({0.1f}));
        testing::int_column(pk, "i", {-7});
    });
    auto document = convert(bytes);
    ASSERT_TRUE(document.has_value());
    const auto& category = document->blocks[0].categories()[0];
    EXPECT_EQ(category.column_at(0).values[0].kind(), cif::ValueKind::Float);
    EXPECT_EQ(category.column_at(1).values[0].kind(), cif::ValueKind::Integer);
    auto text = cif::write::write_preserving(*document);
    ASSERT_TRUE(text.has_value());
    // 0.1f widened to a double is 0.10000000149011612. All digits are written, so the text gives
    // back the stored value and not a rounded 0.1.
    EXPECT_NE(text->find("0.10000000149011612"), std::string::npos) << *text;
    EXPECT_NE(text->find("-7"), std::string::npos);

    // The column has one value for two declared rows. Such a column passes the parse, because its
    // length is known only once it is decoded.
    const Bytes short_column = testing::one_category("_c", 2, 1, [](Packer& pk) { testing::int_column(pk, "v", {1}); });
    auto refused = convert(short_column);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().context, (std::vector<core::ContextItem>{{"actual", "1"}, {"declared", "2"}}));
}

}  // namespace
}  // namespace korvalin::bcif::container

namespace korvalin::bcif::container {
namespace {

// A column whose encoding nests `levels` StringArray descriptors in one
// another's index lists, keyed form.
Bytes nested_string_arrays(int levels) {
    return testing::one_category("_c", 0, 1, [levels](Packer& pk) {
        pk.pack_map(2);
        str(pk, "name");
        str(pk, "v");
        str(pk, "data");
        pk.pack_map(2);
        str(pk, "encoding");
        pk.pack_array(1);
        // "dataEncoding" is packed last and announces one element, which the next round of the
        // loop supplies. Any key placed after it would have to wait until all inner levels were
        // written. The ByteArray after the loop fills the innermost list.
        for (int i = 0; i < levels; ++i) {
            pk.pack_map(5);
            str(pk, "offsets");
            testing::bin(pk, Bytes{});
            str(pk, "stringData");
            str(pk, "");
            str(pk, "offsetEncoding");
            pk.pack_array(0);
            str(pk, "kind");
            str(pk, "StringArray");
            str(pk, "dataEncoding");
            pk.pack_array(1);
        }
        testing::byte_array(pk, 1);
        str(pk, "data");
        testing::bin(pk, Bytes{});
    });
}

// The message is empty only if both steps succeed. `parsed` tells whether a message came from the
// conversion or from the parse.
struct Outcome {
    bool parsed = false;
    std::string message;
};

// Parses and converts on a thread with a 1 MiB stack, half the stack of
// the Python bindings' worker threads.
Outcome on_small_stack(const Bytes& bytes) {
    // The job lives on the caller's stack and is shared with the thread. The join before the
    // return keeps it alive for as long as the thread uses it and makes the outcome visible here.
    struct Job {
        const Bytes* bytes;
        Outcome outcome;
    } job{&bytes, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create takes, so
    // its input comes in through the void pointer. The parsed document is also destroyed inside
    // it, which puts the teardown of the nested descriptors on the small stack too.
    auto run = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        auto parsed = BinaryDocument::parse(*j->bytes, core::Limits{});
        j->outcome.parsed = parsed.has_value();
        if (!parsed) {
            j->outcome.message = std::string(parsed.error().message());
            return nullptr;
        }
        auto document = parsed->to_document();
        if (!document) j->outcome.message = std::string(document.error().message());
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return job.outcome;
}

TEST(ContainerReader, DeeplyNestedDescriptorsStayWithinTheNestingBudget) {
    // The column's encoding list sits at level 9; each StringArray adds a
    // map and a list, and the innermost ByteArray map is at 10 + 2 x 506.
    const Outcome deepest = on_small_stack(nested_string_arrays(506));
    EXPECT_TRUE(deepest.parsed) << deepest.message;
    // This message comes from the conversion, so the decoder also went down through the nested
    // descriptors on the small stack. An empty offset encoding has no step that could give the
    // offsets a type.
    EXPECT_EQ(deepest.message, "codec chain did not assign a type");  // the innermost offsets
    const Outcome refused = on_small_stack(nested_string_arrays(507));
    EXPECT_FALSE(refused.parsed);
    EXPECT_EQ(refused.message, "depth limit exceeded");
}

}  // namespace
}  // namespace korvalin::bcif::container
