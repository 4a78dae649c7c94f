/*
 * Tests per-atom annotation columns, the map that stores them by name, and the band codes worked
 * out from a real column. A column pairs its values with a presence mask, and the tests read both,
 * so that a missing value is told apart from a stored zero. Columns built from literal entries go
 * into a map, which is then copied, changed or filtered, and the results are read back through
 * typed access. The tests share nothing but the small helpers and the presence aliases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/annotation/atom_annotations.hpp"

namespace korvalin::core {

namespace {

// Unwraps the result without a check, so the entries must be ones that from_entries accepts.
RealColumn real(std::vector<std::pair<double, Presence>> entries) {
    return *RealColumn::from_entries(std::move(entries));
}

std::vector<std::string> names(const AtomAnnotations& a) {
    std::vector<std::string> out;
    for (const auto& [name, column] : a) out.push_back(name);
    return out;
}

constexpr auto P = Presence::Present;
constexpr auto U = Presence::Unknown;
constexpr auto A = Presence::Absent;

}  // namespace

TEST(AnnotationColumn, FromEntriesBuildsValuesAndMask) {
    const auto empty = IntegerColumn::from_entries({});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->row_count(), 0u);
    EXPECT_TRUE(empty->validity.is_all_present());

    const auto all = *BooleanColumn::from_entries({{true, P}, {false, P}});
    EXPECT_TRUE(all.validity.is_all_present());
    EXPECT_EQ(all.value(0), true);
    EXPECT_EQ(all.value(1), false);

    const auto mixed = *SymbolColumn::from_entries({{255, P}, {0, U}, {0, A}});
    EXPECT_FALSE(mixed.validity.is_all_present());
    EXPECT_EQ(mixed.row_count(), 3u);
    // Rows 1 and 2 both store 0, yet value gives nothing for row 1: the mask decides, not the
    // number. Row 3 is past the end and reads as Absent instead of failing.
    EXPECT_EQ(mixed.value(0), 255u);
    EXPECT_EQ(mixed.value(1), std::nullopt);
    EXPECT_EQ(mixed.presence(1), U);
    EXPECT_EQ(mixed.presence(2), A);
    EXPECT_EQ(mixed.presence(3), A);
}

TEST(AtomAnnotations, NamesIterateInByteOrder) {
    AtomAnnotations map;
    const auto column = real({{1.0, P}});
    for (const char* name : {"B", "A", "AB", "a", ""}) EXPECT_EQ(map.insert(name, column), std::nullopt);
    // A prefix sorts before the longer name, and 'B' (0x42) before 'a' (0x61), so case is not
    // folded.
    EXPECT_EQ(names(map), (std::vector<std::string>{"", "A", "AB", "B", "a"}));
    // Bytes compare unsigned: UTF-8 names sort after ASCII.
    map.insert("\xC3\xA9", column);
    // As a signed char 0xC3 would be negative and this name would come first.
    EXPECT_EQ(names(map).back(), "\xC3\xA9");
}

TEST(AtomAnnotations, InsertReplacesAndReturnsTheOldColumn) {
    AtomAnnotations map;
    map.insert("charge", real({{0.5, P}}));
    map.insert("radius", real({{1.5, P}}));
    // The new column has another type than the old one: replacement goes by name alone.
    const auto old = map.insert("charge", *IntegerColumn::from_entries({{7, P}}));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->kind(), AnnotationKind::Real);
    EXPECT_EQ(old->get_if<RealColumn>()->value(0), 0.5);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(names(map), (std::vector<std::string>{"charge", "radius"}));
    ASSERT_NE(map.get("charge"), nullptr);
    EXPECT_EQ(map.get("charge")->kind_word(), "integer");
    EXPECT_EQ(map.get("Charge"), nullptr);
    EXPECT_TRUE(map.contains("radius"));
}

TEST(AtomAnnotations, CopiesShareColumns) {
    AtomAnnotations map;
    map.insert("plddt", real({{80.0, P}, {20.0, U}}));
    const AtomAnnotations copy = map;
    EXPECT_TRUE(copy.get("plddt")->shares_storage_with(*map.get("plddt")));
    EXPECT_EQ(copy, map);
}

TEST(AtomAnnotations, FilterKeepsAcceptedRowsWithTheirPresence) {
    AtomAnnotations map;
    map.insert("flag", *BooleanColumn::from_entries({{true, P}, {false, A}, {true, P}, {false, U}}));
    map.insert("name", *SymbolColumn::from_entries({{10, P}, {11, P}, {12, P}, {13, P}}));
    // The predicate gets row numbers, not values. Rows 1 and 3 stay and become rows 0 and 1, in
    // both columns alike.
    const auto odd = map.filter([](std::uint32_t r) { return r % 2 == 1; });
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(names(*odd), names(map));
    const auto& flag = *odd->get("flag")->get_if<BooleanColumn>();
    EXPECT_EQ(flag.row_count(), 2u);
    EXPECT_EQ(flag.presence(0), A);
    EXPECT_EQ(flag.presence(1), U);
    const auto& name = *odd->get("name")->get_if<SymbolColumn>();
    EXPECT_EQ(name.values, (SharedVec<SymbolId>{11, 13}));
    EXPECT_TRUE(name.validity.is_all_present());
    // The source is unchanged.
    EXPECT_EQ(map.get("flag")->row_count(), 4u);

    // Dropping all rows still keeps both names and their column types.
    const auto none = map.filter([](std::uint32_t) { return false; });
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->size(), 2u);
    EXPECT_EQ(none->get("flag")->row_count(), 0u);
    EXPECT_EQ(none->get("name")->kind(), AnnotationKind::Symbol);

    const auto empty = AtomAnnotations().filter([](std::uint32_t) { return true; });
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(PlddtBand, CodesFollowStrictThresholds) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto column = real({{90.0, P},
                              {70.0, P},
                              {50.0, P},
                              {90.5, P},
                              {-5.0, P},
                              {150.0, P},
                              {nan, P},
                              {inf, P},
                              {-inf, P},
                              {95.0, U},
                              {95.0, A},
                              {70.5, P}});
    // A value on a threshold falls in the lower band: 90.0 gives 2 and 90.5 gives 3, 70.0 gives 1
    // and 70.5 gives 2. Out-of-scale but finite values are still coded (-5 as 0, 150 as 3), while
    // non-finite or not present ones give 255.
    EXPECT_EQ(PlddtBand::codes(column), (std::vector<std::uint8_t>{2, 1, 0, 3, 0, 3, 255, 255, 255, 255, 255, 2}));
    EXPECT_TRUE(PlddtBand::codes(real({})).empty());
    EXPECT_EQ(PlddtBand::names()[3], "very_high");
    EXPECT_EQ(PlddtBand::names().size(), 4u);
}

TEST(PlddtBand, ValuesPastTheMaskAreUnscored) {
    RealColumn column = real({{80.0, P}});
    // Lengthens the values but not the mask, so row 1 has no presence. It gets 255, although a
    // present 99.0 would be band 3.
    column.values.push_back(99.0);
    EXPECT_EQ(PlddtBand::codes(column), (std::vector<std::uint8_t>{2, 255}));
}

}  // namespace korvalin::core
