/*
 * Checks the table of bond reaches per element, both as the store selects it by default and as it
 * is decoded from text. Decoding takes header lines followed by rows of an element, a reach and an
 * optional metal flag, and yields either a table with its identity or an error with its line. The
 * tests compare whole error messages, so a change of wording or of line counting shows up here.
 */
#include "chem/radii/bond_reach.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chem/tables/table_store.hpp"
#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using core::Element;
using testing::headers;

// The symbol must be a known element, since the lookup result is dereferenced unchecked.
std::size_t z(std::string_view symbol) { return Element::from_symbol(symbol)->atomic_number(); }

// The identity passed in is a fallback: where the text has its own headers, as with the name `t`
// below, those values appear in the result instead.
std::expected<Provided<BondReach>, TableTextError> decode(const std::string& text) {
    return BondReach::decode(text, TableIdentity::supplied("fallback", "supplied", "x", "unspecified"));
}

TEST(BondReach, BuiltInTableIsTheProfileDefault) {
    const testing::TempDir dir;
    const auto store = TableStore::with_data_dir(dir.str());
    const auto selected = store->select<BondReach>(std::nullopt, "--bond-reach");
    ASSERT_TRUE(selected) << selected.error().message();
    const BondReach& table = selected->table->table;
    EXPECT_EQ(selected->table->identity.name, "macromolecular-reach");
    EXPECT_EQ(selected->table->identity.licence, "MIT");
    EXPECT_EQ(table.size(), 30u);
    EXPECT_EQ(table.metal_count(), 20u);
    EXPECT_EQ(table.entry(z("C")), (BondReach::Entry{1.75f, false}));
    EXPECT_EQ(table.entry(z("H")), (BondReach::Entry{1.42f, false}));
    EXPECT_EQ(table.entry(z("K")), (BondReach::Entry{3.9f, true}));
    EXPECT_EQ(table.entry(z("Zn")), (BondReach::Entry{2.85f, true}));
    EXPECT_TRUE(table.is_metal(z("Fe")));
    EXPECT_FALSE(table.is_metal(z("S")));
    for (std::string_view absent : {"Si", "Se", "B", "He"}) EXPECT_EQ(table.reach(z(absent)), std::nullopt) << absent;
    // Numbers that belong to no element are answered with an empty optional, just like an element
    // without a row.
    EXPECT_EQ(table.reach(0), std::nullopt);
    EXPECT_EQ(table.reach(200), std::nullopt);
}

TEST(BondReach, RowsTakeAnOptionalMetalFlagAndAnyLetterCase) {
    // One text mixes a leading comment, CRLF line ends, a signed format number, a lower-case
    // symbol and a tab as separator. The D row is stored under hydrogen, hence the lookup by
    // atomic number 1.
    const auto table = decode("# reach\r\n" + headers("t") + "format: +1\r\nfe 2.9 metal\r\nC\t20\r\nD 1.4\r\n");
    ASSERT_TRUE(table) << table.error().display();
    EXPECT_EQ(table->identity, TableIdentity::supplied("t", "1", "test", "MIT"));
    EXPECT_EQ(table->table.entry(z("Fe")), (BondReach::Entry{2.9f, true}));
    EXPECT_EQ(table->table.entry(z("C")), (BondReach::Entry{20.0f, false}));
    EXPECT_EQ(table->table.entry(1), (BondReach::Entry{1.4f, false}));
    EXPECT_EQ(table->table.size(), 3u);

    // The spelling `license` fills the same field as `licence`, and the format is read as a
    // number, so `01` counts as 1.
    const auto spelled = decode("name: t\nversion: 1\nsource: s\nlicense: MIT\nformat: 01\nC 1.75\n");
    ASSERT_TRUE(spelled) << spelled.error().display();
    EXPECT_EQ(spelled->identity.licence, "MIT");
}

struct ErrorCase {
    std::string text;
    std::string display;
};

TEST(BondReach, TextErrorsNameTheLineAndTheField) {
    const std::string h = headers("t");  // lines 1 to 4
    // Blank and comment lines count, so after four headers, a blank line and a note, the bad line
    // is number 7. Deuterium shares the entry of hydrogen, so D followed by H is a duplicate
    // reported as `H`. The upper bound of the reach is inclusive: 20 is accepted above, 20.5 is
    // refused here. The byte index 52 counts from the start of the text: 45 bytes of headers plus
    // the 7 of the carbon row.
    for (const ErrorCase& c : {
             ErrorCase{h + "Fe 2.9 Metal\n", "bond reach table, line 5: expected `element reach [metal]`"},
             ErrorCase{h + "C\n", "bond reach table, line 5: expected `element reach [metal]`"},
             ErrorCase{h + "C 1.7 metal x\n", "bond reach table, line 5: expected `element reach [metal]`"},
             ErrorCase{h + "D 1.4\nH 1.42\n", "bond reach table, line 6: `H` is listed twice"},
             ErrorCase{h + "C 0\n", "bond reach table, line 5: the reach of C must be positive and at most 20"},
             ErrorCase{h + "C -1\n", "bond reach table, line 5: the reach of C must be positive and at most 20"},
             ErrorCase{h + "C 20.5\n", "bond reach table, line 5: the reach of C must be positive and at most 20"},
             ErrorCase{h + "C inf\n", "bond reach table, line 5: `inf` is not a number"},
             ErrorCase{h + "N nan\n", "bond reach table, line 5: `nan` is not a number"},
             ErrorCase{h + "Xx 1.0\n", "bond reach table, line 5: `Xx` is not an element symbol"},
             ErrorCase{h + "\n# note\r\nC: 1.75\r\n", "bond reach table, line 7: unknown header `C`"},
             ErrorCase{h + "License: MIT\nC 1\n", "bond reach table, line 5: unknown header `License`"},
             ErrorCase{h + "format: 2\nC 1\n", "bond reach table, line 5: `format` must be declared once, as 1"},
             ErrorCase{h + "format: 1\nformat: 1\n", "bond reach table, line 6: `format` must be declared once, as 1"},
             ErrorCase{h + "name: u\n", "bond reach table, line 5: `name` is declared twice"},
             ErrorCase{h + "version:\n", "bond reach table, line 5: `version` has no value"},
             ErrorCase{h, "bond reach table: the table lists no element"},
             ErrorCase{"name: t\nversion: 1\nlicence: MIT\nC 1.75\n", "bond reach table: missing `source` header"},
             ErrorCase{h + "C 1.75\n\xff\n", "bond reach table: invalid utf-8 sequence of 1 bytes from index 52"},
         }) {
        const auto decoded = decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().display(), c.display) << c.text;
    }
    const auto missing = decode("name: t\nversion: 1\nlicence: MIT\nC 1.75\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (TableTextError{"missing `source` header", "bond reach table", 0}));
}

}  // namespace
}  // namespace korvalin::chem
