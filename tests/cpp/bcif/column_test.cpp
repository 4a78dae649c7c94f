/*
 * Feeds cells row by row into the integer, float and text column builders and checks the encoded
 * column that finish() gives back. Each cell is present, inapplicable or unknown; the builder
 * stores a value for every cell and records the state in a mask, which exists only if some cell is
 * missing. Rows must be pushed in order, and finish() consumes the builder and reports encoding
 * failures. Most checks decode the result again, while a few pin the chosen encoding or the exact
 * bytes.
 */
#include "bcif/writer/column.hpp"

#include <gtest/gtest.h>

namespace korvalin::bcif::writer {
namespace {

using codec::ByteArray;
using codec::DataType;
using codec::Encoding;
using codec::RunLength;
using Ints = std::vector<std::int64_t>;

// Undoes the whole encoding chain. A failed decode is recorded and gives an empty list, so the
// caller's comparison normally fails as well; a column that decodes to something other than
// integers makes std::get throw.
Ints decoded_ints(const codec::EncodedData& data) {
    auto decoded = codec::decode_stage(data.data, data.encoding);
    EXPECT_TRUE(decoded.has_value());
    return decoded ? std::get<Ints>(*decoded) : Ints{};
}

TEST(ColumnBuilders, AllPresentCellsGiveNoMask) {
    IntegerColumnBuilder ints("id", 3);
    FloatColumnBuilder floats("x", 3);
    TextColumnBuilder texts("name", 3);
    for (int i = 0; i < 3; ++i) {
        ints.push(ColumnCell<std::int64_t>::present(i));
        floats.push(ColumnCell<double>::present(0.5 * i));
        texts.push(ColumnCell<std::string_view>::present("CA"));
    }
    // The three results share one type, so a single loop can check them all; the builders are
    // spent after this line.
    for (auto column : {std::move(ints).finish(), std::move(floats).finish(), std::move(texts).finish()}) {
        ASSERT_TRUE(column.has_value());
        EXPECT_FALSE(column->mask.has_value()) << column->name;
    }
    // No cells at all: the empty encodings and no mask.
    auto empty = IntegerColumnBuilder("id", 0).finish();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->name, "id");
    EXPECT_EQ(empty->data, (codec::EncodedData{{Encoding{ByteArray{DataType::Uint8}}}, {}}));
    EXPECT_FALSE(empty->mask.has_value());
}

TEST(ColumnBuilders, MaskStartsAtTheFirstMissingCell) {
    MaskBuilder mask(3);
    // Zeros are only counted. The list is created at the first non-zero value, which is why
    // values() is still empty after four pushes.
    for (std::int64_t v : {0, 0, 0, 0}) mask.push(v);
    EXPECT_FALSE(mask.values().has_value());
    mask.push(1);  // row 5: four zeros are filled in before it
    mask.push(0);
    mask.push(2);
    EXPECT_EQ(mask.pushed_rows(), 7u);
    EXPECT_EQ(mask.values(), (Ints{0, 0, 0, 0, 1, 0, 2}));

    // 999 present rows and a last unknown one.
    FloatColumnBuilder column("occupancy", 1000);
    for (int i = 0; i < 999; ++i) column.push(ColumnCell<double>::present(1.0));
    column.push(ColumnCell<double>::unknown());
    auto built = std::move(column).finish();
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE(built->mask.has_value());
    // The mask is 999 zeros and one 2, which gives the runs (0, 999) and (2, 1). The count 999
    // does not fit a byte, so the runs are Uint16, and 999 = 0x03E7 is stored low byte first as E7
    // 03.
    EXPECT_EQ(built->mask->encoding,
              (std::vector<Encoding>{{RunLength{DataType::Uint8, 1000}}, {ByteArray{DataType::Uint16}}}));
    EXPECT_EQ(built->mask->data, (std::vector<std::uint8_t>{0x00, 0x00, 0xE7, 0x03, 0x02, 0x00, 0x01, 0x00}));
}

TEST(ColumnBuilders, MissingCellsHoldPlaceholders) {
    // Text: a present "" and the missing cells share the empty entry.
    TextColumnBuilder texts("label_alt_id", 2);
    texts.push(ColumnCell<std::string_view>::present(""));
    texts.push(ColumnCell<std::string_view>::inapplicable());
    texts.push(ColumnCell<std::string_view>::unknown());
    texts.push(ColumnCell<std::string_view>::present("B"));
    auto text = std::move(texts).finish();
    ASSERT_TRUE(text.has_value());
    const auto& strings = std::get<codec::StringArray>(text->data.encoding.front().step);
    EXPECT_EQ(strings.string_data, "B");
    // Index 0 is the empty entry and 1 is "B". The first three rows look alike in the data, and
    // only the mask 0, 1, 2, 0 tells the present "" from the missing cells.
    EXPECT_EQ(text->data.data, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(decoded_ints(*text->mask), (Ints{0, 1, 2, 0}));

    // Floats: the 0.0 placeholders still allow Float32 and FixedPoint.
    FloatColumnBuilder narrow("B_iso_or_equiv", 3);
    narrow.push(ColumnCell<double>::present(1.5));
    narrow.push(ColumnCell<double>::unknown());
    // A third rounded to float and widened again converts back without loss, as do 1.5 and the
    // placeholder, so Float32 is enough.
    narrow.push(ColumnCell<double>::present(static_cast<double>(1.0f / 3.0f)));
    auto single = std::move(narrow).finish();
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->data.encoding, (std::vector<Encoding>{{ByteArray{DataType::Float32}}}));
    FloatColumnBuilder quarters("occupancy", 200);
    for (int i = 0; i < 200; ++i) {
        // Every tenth row is missing and holds 0.0, which is a multiple of 0.25 like its
        // neighbours and so does not stand in the way of a fixed-point encoding.
        quarters.push(i % 10 == 0 ? ColumnCell<double>::inapplicable() : ColumnCell<double>::present(0.25 * i));
    }
    auto fixed = std::move(quarters).finish();
    ASSERT_TRUE(fixed.has_value());
    EXPECT_TRUE(std::holds_alternative<codec::FixedPoint>(fixed->data.encoding.front().step));

    // Integers: more cells than announced are all encoded.
    IntegerColumnBuilder ints("auth_seq_id", 10);
    for (int i = 0; i < 12; ++i) {
        ints.push(i == 3 ? ColumnCell<std::int64_t>::unknown() : ColumnCell<std::int64_t>::present(100 + i));
    }
    auto numbers = std::move(ints).finish();
    ASSERT_TRUE(numbers.has_value());
    // The 10 given to the constructor is no upper bound. Row 3 holds the placeholder 0 in the data
    // and a 2 in the mask.
    EXPECT_EQ(decoded_ints(numbers->data), (Ints{100, 101, 102, 0, 104, 105, 106, 107, 108, 109, 110, 111}));
    EXPECT_EQ(decoded_ints(*numbers->mask), (Ints{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ColumnBuilders, EncoderFailuresEndTheColumn) {
    IntegerColumnBuilder ints("id", 2);
    ints.push(ColumnCell<std::int64_t>::present(-1));
    // -1 rules out the unsigned types and 3000000000 exceeds the signed 32-bit maximum of
    // 2147483647, so no single 32-bit type holds both. The pushes accept the values, and the
    // failure comes from finish().
    ints.push(ColumnCell<std::int64_t>::present(3000000000));
    ints.push(ColumnCell<std::int64_t>::inapplicable());
    auto failed = std::move(ints).finish();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "integer column cannot be represented");
}

}  // namespace
}  // namespace korvalin::bcif::writer
