/*
 * Checks how two text tables, metal sites and ionic radii, are decoded from header lines followed
 * by rows of fields. The helpers put a generated header block before the rows, and decoding gives
 * either the table with its identity or an error made of message, table label and line number.
 * Whole errors are compared, so wording and line are both pinned. A metal site is looked up by
 * atomic number as a single row, while an ionic radius lookup yields a range of rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chem/radii/ionic_radii.hpp"
#include "chem/radii/metal_sites.hpp"
#include "chem/tables/table_store.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::headers;

// Both labels are compared as part of the expected errors, so they must match what the decoders
// report.
constexpr std::string_view kSiteLabel = "metal site table";
constexpr std::string_view kIonicLabel = "ionic radius table";

// The lookup is dereferenced unchecked, so the symbol passed in must name an element.
std::size_t atomic_z(std::string_view symbol) { return core::Element::from_symbol(symbol)->atomic_number(); }

// Identity handed to decode beside the text. When the text has headers, their values win over it.
const TableIdentity kFallback = TableIdentity::supplied("fallback", "supplied", "x", "unspecified");

// Rows start at line 5, after the four identity headers.
std::expected<Provided<MetalSites>, TableTextError> sites(const std::string& rows) {
    return MetalSites::decode(headers("m") + rows, kFallback);
}
std::expected<Provided<IonicRadii>, TableTextError> ionic(const std::string& rows) {
    return IonicRadii::decode(headers("i") + rows, kFallback);
}

TEST(MetalSites, BuiltInTableDecodesToTwentySites) {
    const testing::TempDir dir;
    const auto selected = TableStore::with_data_dir(dir.str())->select<MetalSites>(std::nullopt, MetalSites::option);
    ASSERT_TRUE(selected) << selected.error().message();
    const Provided<MetalSites>& metals = *selected->table;
    EXPECT_EQ(metals.identity.name, "macromolecular-metals");
    EXPECT_EQ(metals.identity.version, "1");
    EXPECT_EQ(metals.identity.licence, "MIT");
    EXPECT_EQ(metals.table.size(), 20u);
    EXPECT_EQ(*metals.table.site(atomic_z("Zn")), (MetalSite{"IV", 2.39f, 2, Spin::None}));
    EXPECT_EQ(*metals.table.site(atomic_z("Fe")), (MetalSite{"VI", 2.44f, 2, Spin::High}));
    EXPECT_EQ(*metals.table.site(atomic_z("Au")), (MetalSite{"IVSQ", 2.32f, 3, Spin::None}));
    // An element without a row, zero and a number beyond the elements all give a null pointer, so
    // a caller must test before dereferencing.
    EXPECT_EQ(metals.table.site(atomic_z("C")), nullptr);
    EXPECT_EQ(metals.table.site(0), nullptr);
    EXPECT_EQ(metals.table.site(500), nullptr);
}

TEST(MetalSites, RowsFillTheSlotOfTheirElement) {
    // Symbols match in either case, the charge sign is optional, and rows may come in any element
    // order: zinc (30), iron (26), calcium (20).
    const auto table = sites("Zn 2 IV - 2.39\nfe +2 VI LS 20\nCA -1 VIII HS 0.5\n");
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_EQ(table->identity, TableIdentity::supplied("m", "1", "test", "MIT"));
    EXPECT_EQ(table->table.size(), 3u);
    EXPECT_EQ(*table->table.site(30), (MetalSite{"IV", 2.39f, 2, Spin::None}));
    EXPECT_EQ(*table->table.site(atomic_z("Fe")), (MetalSite{"VI", 20.0f, 2, Spin::Low}));
    EXPECT_EQ(*table->table.site(atomic_z("Ca")), (MetalSite{"VIII", 0.5f, -1, Spin::High}));
}

TEST(MetalSites, RowFaultsNameTheFieldAndTheLine) {
    const std::string kFields = "expected `element charge coordination spin vdw-radius`";
    const std::string kRadius = "the van der Waals radius must be positive and at most 20";
    // A radius must lie above 0 and at most 20, so 0 and 20.5 both fail. `nan` and `inf` are
    // refused earlier, as text that is no number. Spin keywords are case-sensitive, unlike element
    // symbols.
    const std::pair<std::string, std::string> cases[] = {
        {"Zn 2 IV - 0", kRadius},
        {"Zn 2 IV - -1", kRadius},
        {"Zn 2 IV - 20.5", kRadius},
        {"Zn 2 IV - nan", "`nan` is not a number"},
        {"Zn 2 IV - inf", "`inf` is not a number"},
        {"Zn + IV - 2", "`+` is not a charge"},
        {"Zn - IV - 2", "`-` is not a charge"},
        {"Zn 2+ IV - 2", "`2+` is not a charge"},
        {"Zn 300 IV - 2", "`300` is not a charge"},
        {"Zn 128 IV - 2", "`128` is not a charge"},
        {"Zn 2 IV hs 2", "spin `hs` must be `-`, `HS` or `LS`"},
        {"Zx 2 IV - 2", "`Zx` is not an element symbol"},
        {"Zn 2 IV -", kFields},
        {"Zn 2 IV - 2 extra", kFields},
        // The first failing field, in field order, is the one reported.
        {"Zn 2+ IV hs nan", "`2+` is not a charge"},
        {"Zn 2 IV hs nan", "spin `hs` must be `-`, `HS` or `LS`"},
    };
    for (const auto& [row, message] : cases) {
        EXPECT_EQ(sites("Cu 2 V - 2.38\n" + row + "\n"), std::unexpected(TableTextError{message, kSiteLabel, 6}))
            << row;
    }
    EXPECT_EQ(sites("Zn 2 IV - 2.39\n\n# again\nZN 2 IV - 2.4\n"),
              std::unexpected(TableTextError{"`ZN` is listed twice", kSiteLabel, 8}));
}

TEST(MetalSites, BoundsAndChargesAtTheirLimits) {
    // The radius limit of 20 is inclusive, and charges span the signed 8-bit range, -128 to 127.
    const auto table = sites("Zn +127 IV - 20\nCu -128 V - 1e-3\n");
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_EQ(table->table.site(atomic_z("Zn"))->charge, 127);
    EXPECT_EQ(table->table.site(atomic_z("Zn"))->vdw_radius, 20.0f);
    EXPECT_EQ(table->table.site(atomic_z("Cu"))->charge, -128);
}

TEST(MetalSites, ATableWithoutRowsOrHeadersFailsAsAWhole) {
    EXPECT_EQ(sites("# only comments\n"), std::unexpected(TableTextError{"the table lists no metal", kSiteLabel, 0}));
    // The fallback identity does not stand in for missing headers here; decoding still fails.
    EXPECT_EQ(MetalSites::decode("Zn 2 IV - 2.39\n", kFallback),
              std::unexpected(TableTextError{"missing `name` header", kSiteLabel, 0}));
    // The colon makes this line a header, not a short row, so the error concerns its key.
    EXPECT_EQ(sites("charge: 2\n"), std::unexpected(TableTextError{"unknown header `charge`", kSiteLabel, 5}));
}

TEST(IonicRadii, RowsOfOneElementFormOneRangeInFileOrder) {
    const auto table = ionic(
        "Fe 2 VI HS 0.78 0.92 yes\n"
        "Fe 3 VI HS 0.645 0.785 no\n"
        "Co 2 VI LS -0.5 0.79 -\n");
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_EQ(table->identity.name, "i");
    const IonicRadii& radii = table->table;
    ASSERT_EQ(radii.rows().size(), 3u);
    // A lookup returns one contiguous range, which is why rows of an element must stand together.
    const auto iron = radii.rows(atomic_z("Fe"));
    ASSERT_EQ(iron.size(), 2u);
    EXPECT_EQ(iron[0], (IonicRadius{"VI", 0.78f, 0.92f, 2, Spin::High, Reliability::Yes}));
    EXPECT_EQ(iron[1], (IonicRadius{"VI", 0.645f, 0.785f, 3, Spin::High, Reliability::No}));
    const auto cobalt = radii.rows(atomic_z("Co"));
    ASSERT_EQ(cobalt.size(), 1u);
    // A negative radius is accepted here, unlike in the metal table, and `-` reads as reliability
    // not stated.
    EXPECT_EQ(cobalt[0], (IonicRadius{"VI", -0.5f, 0.79f, 2, Spin::Low, Reliability::NotStated}));
    EXPECT_TRUE(radii.rows(atomic_z("Zn")).empty());
    EXPECT_TRUE(radii.rows(0).empty());
    EXPECT_TRUE(radii.rows(1000).empty());
}

TEST(IonicRadii, RowFaultsNameTheFieldAndTheLine) {
    // The row before each of these is manganese (25), so chromium (24) steps backwards and is
    // refused, while iron (26) is in order.
    const std::pair<std::string, std::string> cases[] = {
        {"Fe 2 VI HS 0.78 0.92 maybe", "`maybe` must be `yes`, `no` or `-`"},
        {"Fe 2 VI HS 0.78 0.92", "expected `element charge coordination spin effective crystal reliable`"},
        {"Fe 2 VI HS 0.78 x yes", "`x` is not a number"},
        {"Fe 2 VI HS nan 0.9 yes", "`nan` is not a number"},
        {"Fe 2+ VI HS 0.78 0.92 yes", "`2+` is not a charge"},
        {"Fe 2 VI hs 0.78 0.92 yes", "spin `hs` must be `-`, `HS` or `LS`"},
        {"Cr 3 VI - 0.615 0.755 yes", "`Cr` is out of atomic-number order; group rows by element"},
    };
    for (const auto& [row, message] : cases) {
        EXPECT_EQ(ionic("Mn 2 VI HS 0.83 0.97 yes\n" + row + "\n"),
                  std::unexpected(TableTextError{message, kIonicLabel, 6}))
            << row;
    }
    EXPECT_EQ(
        ionic("Co 2 VI HS 0.745 0.885 yes\nFe 2 VI HS 0.78 0.92 yes\n"),
        std::unexpected(TableTextError{"`Fe` is out of atomic-number order; group rows by element", kIonicLabel, 6}));
    EXPECT_EQ(ionic("\n"), std::unexpected(TableTextError{"the table lists no entry", kIonicLabel, 0}));
}

}  // namespace
}  // namespace korvalin::chem
