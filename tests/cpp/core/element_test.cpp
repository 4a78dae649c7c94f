/*
 * Checks that the element tables agree with one another and that text is turned into elements as
 * intended. Explicit symbols go through a strict reader that can return nothing, while atom names
 * go through two inference functions that fall back to the unknown element, number 0. The
 * parameterised cases feed one string at a time to these functions and compare atomic numbers.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/element/element.hpp"
#include "core/element/element_table.hpp"
#include "core/symbol/canonical.hpp"

namespace korvalin::core {

TEST(Element, TablesAgreeWithEachOther) {
    int in_grid = 0;
    // Starts at 1 because 0 stands for the unknown element. The two tables are offset by one: the
    // symbol table is indexed by z, the canonical one by z - 1.
    for (std::uint8_t z = 1; z <= Element::MAX_ATOMIC_NUMBER; ++z) {
        const std::string_view symbol = ELEMENT_SYMBOLS[z];
        ASSERT_EQ(Element::from_symbol(symbol), Element(z)) << symbol;
        ASSERT_EQ(Element(z).symbol(), symbol);
        // The canonical symbol table starts with the upper-case element symbols.
        std::string upper(symbol);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(CANONICAL_SYMBOLS[z - 1], upper);
    }
    // The loop above shows that known symbols can be read; this count guards against stray extra
    // entries in the grid.
    for (std::uint8_t v : SYMBOL_GRID) in_grid += v != 0;
    EXPECT_EQ(in_grid, 118);
}

struct SymbolCase {
    const char* text;
    int expected;  // 0 = none
};

class FromSymbol : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(FromSymbol, ReadsExplicitSymbols) {
    const auto& c = GetParam();
    const auto got = Element::from_symbol(c.text);
    if (c.expected == 0) {
        EXPECT_EQ(got, std::nullopt) << '"' << c.text << '"';
    } else {
        // Must be an assertion that stops the test, as the next line dereferences the optional.
        ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(got->atomic_number(), c.expected) << '"' << c.text << '"';
    }
}

// Outer white space is trimmed, including Unicode spaces, but a blank inside ("C A") is refused.
// Case is ignored, "D" and "t" read as hydrogen, and "FEE" is not shortened to iron.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromSymbol,
    ::testing::Values(SymbolCase{" Ca ", 20}, SymbolCase{"CA", 20}, SymbolCase{"C", 6}, SymbolCase{"X", 0},
                      SymbolCase{"D", 1}, SymbolCase{"t", 1}, SymbolCase{"", 0}, SymbolCase{"   ", 0},
                      SymbolCase{"FEE", 0}, SymbolCase{"Xq", 0}, SymbolCase{"Fe", 26}, SymbolCase{"FE", 26},
                      SymbolCase{"fe", 26}, SymbolCase{"fE", 26}, SymbolCase{"\tzn\n", 30},
                      SymbolCase{"\xC2\xA0Og\xE3\x80\x80", 118}, SymbolCase{"1", 0}, SymbolCase{"C1", 0},
                      SymbolCase{"C A", 0}, SymbolCase{"A", 0}, SymbolCase{"J", 0},
                      // Broken characters are not space: E2 80 must be followed by a continuation byte.
                      SymbolCase{"\xE2\x80"
                                 "AFe",
                                 0},
                      SymbolCase{"Fe\xE2\x80", 0},
                      SymbolCase{"\xE2\x80\x8A"
                                 "Fe",
                                 26}));

struct NameCase {
    const char* name;
    int expected;
};

// Both inferences follow one rule; the PDB form gets the raw four columns.
class InferFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(InferFromName, UsesALeadingPairThenTheFirstLetter) {
    const auto& c = GetParam();
    EXPECT_EQ(Element::infer_from_name(c.name).atomic_number(), c.expected) << '"' << c.name << '"';
    EXPECT_EQ(Element::infer_from_pdb_atom_name(c.name).atomic_number(), c.expected) << '"' << c.name << '"';
}

// "HG21" gives 80 because the leading pair is a symbol; "OXT" gives 8 because "OX" is not, leaving
// the first letter. A leading blank rules the pair out: " CA " is carbon, "CA  " calcium. "D"
// gives 0 here, unlike in the strict reader.
INSTANTIATE_TEST_SUITE_P(Cases, InferFromName,
                         ::testing::Values(NameCase{"CA", 20}, NameCase{"C1'", 6}, NameCase{"1HB", 1},
                                           NameCase{"123", 0}, NameCase{"ZN", 30}, NameCase{"QX", 0}, NameCase{"", 0},
                                           NameCase{"D", 0}, NameCase{"N", 7}, NameCase{"OXT", 8}, NameCase{" CA ", 6},
                                           NameCase{"CA  ", 20}, NameCase{" OXT", 8}, NameCase{"HG21", 80},
                                           NameCase{"    ", 0}, NameCase{"FE  ", 26}, NameCase{" N  ", 7}));

TEST(Element, DebugForm) {
    EXPECT_EQ(Element(26).debug_string(), "Element(Fe)");
    EXPECT_EQ(Element(0).debug_string(), "Element(unknown)");
    // The unknown element has an empty symbol; the word "unknown" appears in the debug form.
    EXPECT_EQ(Element::unknown().symbol(), "");
    EXPECT_FALSE(Element(0).is_known());
    EXPECT_LT(Element(1), Element(2));
}

}  // namespace korvalin::core
