/*
 * Checks how radius tables are decoded from text and queried. Each input is a header block
 * followed by rows of an element and its radius, and decoding gives either a table with its
 * identity or an error made of message, table label and line number. Most tests use the van der
 * Waals table; a last check shows that the covalent table reports the same kind of fault under its
 * own label.
 */
#include "chem/radii/element_radii.hpp"

#include <gtest/gtest.h>

#include <string>

#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Element;
using testing::headers;

constexpr std::string_view kVdwLabel = "van der Waals radius table";

// Puts a complete header block in front of the rows. The fallback identity passed here differs
// from the header's, so a test can tell which one was used.
std::expected<Provided<VdwRadii>, TableTextError> vdw(const std::string& rows) {
    return VdwRadii::decode(headers("t") + rows, TableIdentity::supplied("fallback", "supplied", "x", "unspecified"));
}

Element element(std::string_view symbol) { return *Element::from_symbol(symbol); }

TEST(ElementRadii, ReadsOneRadiusPerElementWithTheHeaderIdentity) {
    // Symbols are accepted in any letter case, and a tab separates fields as well as a space. The
    // value 20 is the upper limit and still allowed.
    const auto table = vdw("c 1.7\nFE 2.000\nhg\t1.55\nN 20\n");
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_EQ(table->identity, TableIdentity::supplied("t", "1", "test", "MIT"));
    EXPECT_EQ(table->table.radius(element("C")), 1.7f);
    EXPECT_EQ(table->table.radius(element("Fe")), 2.0f);
    EXPECT_EQ(table->table.radius(element("Hg")), 1.55f);
    EXPECT_EQ(table->table.radius(element("N")), 20.0f);
    // An element that is not listed has no radius; there is no default value.
    EXPECT_EQ(table->table.radius(element("O")), std::nullopt);
    EXPECT_EQ(table->table.radius(Element::unknown()), std::nullopt);
    EXPECT_EQ(table->table.size(), 4u);
}

TEST(ElementRadii, EqualDecimalsGiveEqualRadii) {
    const auto a = vdw("C 1.700\n");
    const auto b = vdw("C 1.7\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->table.radius(element("C")), b->table.radius(element("C")));
}

TEST(ElementRadii, RowFaultsNameTheirLine) {
    const std::string expected_fields = "expected `<element> <radius>` or a `key: value` header";
    // D resolves to the same element as H, so listing both is a duplicate. Messages quote the
    // symbol as the row spells it, hence `c` in lower case. A trailing `#` is an extra field, not
    // a comment.
    const std::pair<std::string, std::string> cases[] = {
        {"H 1.2\nD 1.1\n", "`D` is listed twice"},
        {"C 20.01\n", "the radius of C must be positive and at most 20"},
        {"C 0\n", "the radius of C must be positive and at most 20"},
        {"c -1.5\n", "the radius of c must be positive and at most 20"},
        {"C inf\n", "`inf` is not a number"},
        {"C big\n", "`big` is not a number"},
        {"Xx 1.2\n", "`Xx` is not an element symbol"},
        {"C 1.7 # x\n", expected_fields},
        {"C 1.7 2\n", expected_fields},
        {"C\n", expected_fields},
        {"C: 1.7\n", "unknown header `C`"},
    };
    for (const auto& [rows, message] : cases) {
        const std::uint64_t line = 5 + (rows.starts_with("H 1.2") ? 1 : 0);
        EXPECT_EQ(vdw(rows), std::unexpected(TableTextError{message, kVdwLabel, line})) << rows;
    }
}

TEST(ElementRadii, NeedsHeadersAndAtLeastOneElement) {
    const TableIdentity fallback = TableIdentity::supplied("f", "supplied", "x", "unspecified");
    EXPECT_EQ(VdwRadii::decode(headers("t"), fallback),
              std::unexpected(TableTextError{"the table lists no element", kVdwLabel, 0}));
    EXPECT_EQ(VdwRadii::decode("", fallback), std::unexpected(TableTextError{"missing `name` header", kVdwLabel, 0}));
    EXPECT_EQ(VdwRadii::decode("C 1.7\n", fallback),
              std::unexpected(TableTextError{"missing `name` header", kVdwLabel, 0}));
    EXPECT_EQ(CovalentRadii::decode(headers("t") + "C x\n", fallback),
              std::unexpected(TableTextError{"`x` is not a number", "covalent radius table", 5}));
}

}  // namespace
}  // namespace korvalin::chem
