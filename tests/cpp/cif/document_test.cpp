/*
 * Checks the parsed document model: a block holds categories, a category holds columns, and a
 * column holds values with the quote style each was written in. Lookups that create on demand
 * return the existing entry when the exact name is already there and append otherwise, so
 * insertion order is the order of the lists. The tests build these by hand to pin order, positions
 * after removal and reads outside the data, and the last one runs the parser to see that quote
 * styles arrive in the columns.
 */
#include "cif/document/document.hpp"
#include "cif/document/document_sink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::cif {
namespace {

// An empty span, for entries whose place in the text does not matter.
const core::ByteSpan kSpan{};

TEST(Document, CategoriesAndColumnsKeepInsertionOrderAndExactNames) {
    DataBlock block("b");
    block.category_mut("atom_site", kSpan);
    // Names are compared by exact case, so this is a second category.
    block.category_mut("ATOM_SITE", kSpan);
    // The name exists already, so the new span is ignored and nothing is added.
    block.category_mut("atom_site", core::ByteSpan{core::Position{9, 9, 9}, 10});
    ASSERT_EQ(block.categories().size(), 2u);
    EXPECT_EQ(block.categories()[0].span(), kSpan);  // the span of creation is kept

    Category& c = block.category_mut("cell", kSpan);
    c.column_mut("b").push(CifValue::integer_value(1), QuoteStyle::Bare);
    c.column_mut("a").push(CifValue::integer_value(2), QuoteStyle::Bare);
    // Goes into the first column again, so "b" ends with two values and "a" with one; the row
    // count of 2 follows the longer.
    c.column_mut("b").push(CifValue::integer_value(3), QuoteStyle::Bare);
    ASSERT_EQ(c.column_count(), 2u);
    EXPECT_EQ(c.item_name(0), "b");
    EXPECT_EQ(c.item_name(1), "a");
    EXPECT_EQ(c.row_count(), 2u);
}

TEST(Document, TakeCategoryKeepsTheOthersInOrder) {
    DataBlock block("b");
    for (const char* name : {"first", "second", "third"}) block.category_mut(name, kSpan);
    auto taken = block.take_category("first");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name(), "first");
    ASSERT_EQ(block.categories().size(), 2u);
    EXPECT_EQ(block.categories()[0].name(), "second");
    EXPECT_EQ(block.categories()[1].name(), "third");
    // The later categories have moved down by one. A lookup that still used the old positions
    // would miss "third", which is now at 1.
    EXPECT_EQ(block.find("third"), &block.categories()[1]);
    EXPECT_FALSE(block.take_category("first").has_value());
    // A new name goes to the end: two categories are left, so it gets index 2.
    EXPECT_EQ(block.category_index_mut("fourth", kSpan), 2u);
}

// Long lists are looked up through a table of positions: every name is
// found where it was added, also after a category is taken from the middle.
TEST(Document, LongListsFindEveryNameAtItsPlace) {
    DataBlock block("b");
    Category& wide = block.category_mut("wide", kSpan);
    for (int i = 0; i < 300; ++i) wide.column_mut("item_" + std::to_string(i));
    // Differs from item_7 only in case, so it becomes a column of its own, at position 300.
    wide.column_mut("ITEM_7");
    ASSERT_EQ(wide.column_count(), 301u);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "item_" + std::to_string(i);
        ASSERT_EQ(wide.column(name), &wide.column_at(static_cast<std::size_t>(i))) << name;
        // The creating lookup must find the old column too; a miss would append a duplicate and
        // return an index past 300.
        ASSERT_EQ(wide.column_index_mut(name), static_cast<std::size_t>(i)) << name;
    }
    EXPECT_EQ(wide.column("ITEM_7"), &wide.column_at(300));
    // Position 300 is taken, but by ITEM_7; no column has this name.
    EXPECT_EQ(wide.column("item_300"), nullptr);
    EXPECT_EQ(wide.column(""), nullptr);

    // Takes one category from the middle and then the last, for lists of several lengths. With 5,
    // c3 and c4 go and c0, c1 and c2 stay.
    for (std::size_t count : {5u, 17u, 40u}) {
        DataBlock many("m");
        for (std::size_t i = 0; i < count; ++i) many.category_mut("c" + std::to_string(i), kSpan);
        ASSERT_TRUE(many.take_category("c3").has_value());
        ASSERT_TRUE(many.take_category("c" + std::to_string(count - 1)).has_value());
        ASSERT_EQ(many.categories().size(), count - 2);
        // Stops before the last name, which was taken; c3 is handled inside the loop.
        for (std::size_t i = 0; i + 1 < count; ++i) {
            const std::string name = "c" + std::to_string(i);
            if (i == 3) {
                EXPECT_EQ(many.find(name), nullptr);
                continue;
            }
            ASSERT_NE(many.find(name), nullptr) << count << " " << name;
            EXPECT_EQ(many.find(name)->name(), name);
        }
        // A name that was taken counts as new and is appended: with 5 at the start, at index 3.
        EXPECT_EQ(many.category_index_mut("c3", kSpan), count - 2);
    }
}

TEST(Document, ValuesOfShortColumnsAndRowViews) {
    Category c("a", kSpan);
    c.column_mut("x").push(CifValue::parse("1.5", QuoteStyle::Bare), QuoteStyle::Bare);
    c.column_mut("x").push(CifValue::parse("2", QuoteStyle::Bare), QuoteStyle::Bare);
    c.column_mut("y").push(CifValue::parse("?", QuoteStyle::Bare), QuoteStyle::Bare);
    EXPECT_EQ(c.value("y", 1), nullptr);  // x has row 1, y does not
    EXPECT_EQ(c.value("z", 0), nullptr);
    // Row views convert on reading: the integer 2 also reads as 2.0, while an unknown value, or a
    // row past the end, gives nothing instead of failing.
    EXPECT_EQ(c.rows(0).as_float("x"), 1.5);
    EXPECT_EQ(c.rows(1).as_float("x"), 2.0);
    EXPECT_EQ(c.rows(1).as_integer("x"), 2);
    EXPECT_EQ(c.rows(0).as_float("y"), std::nullopt);
    EXPECT_EQ(c.rows(5).as_float("x"), std::nullopt);
    EXPECT_EQ(c.identifier("x", 1), "2");
    // An identifier is the value as text, so a number comes back as "1.5"; the unknown mark gives
    // none.
    EXPECT_EQ(c.identifier("x", 0), "1.5");
    EXPECT_EQ(c.identifier("y", 0), std::nullopt);
    // Room for the text of a number, declared outside the call so that a view into it stays valid
    // while it is compared.
    std::string scratch;
    EXPECT_EQ(c.identifier("x", 1, scratch), std::optional<std::string_view>("2"));
}

TEST(Document, ColumnQuoteDefaultsToBareWithoutAMark) {
    Column column;
    // Added to the values directly, not through push, so no style is recorded for it.
    column.values.push_back(CifValue::text_value("a"));
    EXPECT_EQ(column.quote(0), QuoteStyle::Bare);
}

// Styles pushed in any order read back value by value, however few of the
// values are quoted.
class ColumnQuotes : public ::testing::TestWithParam<std::vector<QuoteStyle>> {};

TEST_P(ColumnQuotes, EveryValueKeepsItsStyle) {
    Column column;
    const std::vector<QuoteStyle>& styles = GetParam();
    for (std::size_t i = 0; i < styles.size(); ++i)
        column.push(CifValue::integer_value(static_cast<std::int64_t>(i)), styles[i]);
    ASSERT_EQ(column.size(), styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) EXPECT_EQ(column.quote(i), styles[i]) << i;
    // One past the last value also reads as bare, even when the last value is quoted.
    EXPECT_EQ(column.quote(styles.size()), QuoteStyle::Bare);
}

constexpr QuoteStyle kB = QuoteStyle::Bare;
constexpr QuoteStyle kS = QuoteStyle::Single;
constexpr QuoteStyle kD = QuoteStyle::Double;
constexpr QuoteStyle kF = QuoteStyle::TextField;

// The lists differ in where the first quoted value stands: nowhere, at the start, after one or two
// bare values. Styles recorded late must not shift onto the bare values before them.
INSTANTIATE_TEST_SUITE_P(Document, ColumnQuotes,
                         ::testing::Values(std::vector<QuoteStyle>{kB, kB, kB}, std::vector<QuoteStyle>{kS},
                                           std::vector<QuoteStyle>{kB, kB, kD, kB}, std::vector<QuoteStyle>{kB, kF},
                                           std::vector<QuoteStyle>{kS, kB, kB, kD, kF, kB}));

TEST(Document, ParsedColumnsKeepTheStylesOfTheirValues) {
    // The loop has one value of each style and two bare ones, ended by the tag _s.one. The two
    // items after it are single values outside a loop, so both ways of filling a column are
    // covered.
    auto parsed = parse("data_x\nloop_\n_t.a\n1\n'b c'\nd\n\"e\"\n;f\n;\n_s.one 'x'\n_s.two 2\n");
    ASSERT_TRUE(parsed.has_value());
    const Category* t = parsed->value.blocks.front().find("t");
    ASSERT_NE(t, nullptr);
    const Column* a = t->column("a");
    ASSERT_NE(a, nullptr);
    const std::vector<QuoteStyle> expected{kB, kS, kB, kD, kF};
    ASSERT_EQ(a->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(a->quote(i), expected[i]) << i;
    const Category* s = parsed->value.blocks.front().find("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->column("one")->quote(0), kS);
    EXPECT_EQ(s->column("two")->quote(0), kB);
}

}  // namespace
}  // namespace korvalin::cif
