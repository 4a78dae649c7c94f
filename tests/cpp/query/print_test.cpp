/*
 * Checks the printer that turns a query tree back into text, mostly by a round trip: text is
 * compiled, printed and compiled again, and the results are compared. Trees are also built by hand
 * where a value should reach the printer without passing through the parser. Fingerprints decide
 * whether two trees are equal, since equal text alone could hide a changed number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "query/execution/fingerprint.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::canonical;
using testing::codes;
using testing::compiled;

// Builds the node directly, so any string can be printed, including ones that are awkward to write
// in a query.
Expr values_of(std::vector<std::string> values) { return node::Values{Column::AtomName, std::move(values)}; }

TEST(Printer, ValuesTakeTheLeastQuotingThatReadsBack) {
    struct Case {
        std::string value;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"CA", "name CA"},
        {"", "name \"\""},
        {"AND", "name \\AND"},
        {"or", "name \\or"},
        {"a b", "name \"a b\""},
        {"\\x", "name \"\\\\\\\\x\""},
        {"x\\", "name \"x\\\\\""},
        {"say \"hi\"", "name \"say \\\"hi\\\"\""},
        {"it's", "name \"it's\""},
        {"a(b)", "name \"a(b)\""},
        {"x<=y", "name \"x<=y\""},
        {"!", "name \"!\""},
        {"tab\there", "name \"tab\there\""},
        {"not", "name not"},
        {"$x", "name $x"},
        {"C*", "name C*"},
        {"é", "name é"},
    };
    for (const Case& c : cases) {
        const std::string printed = to_text(values_of({c.value}));
        EXPECT_EQ(printed, c.printed) << c.value;
        // The printed text reads back as the same single value.
        const Query back = compiled(printed);
        const auto* values = back.tree().get_if<node::Values>();
        ASSERT_NE(values, nullptr) << printed;
        // Comparing the whole list also catches a value that was split in two or read as a glob of
        // another spelling.
        EXPECT_EQ(values->values, std::vector<std::string>{c.value}) << printed;
    }
}

TEST(Printer, NumbersAreShortestExactDecimals) {
    // The double goes straight into the node, so the parser cannot round it first.
    auto compare = [](double v) { return to_text(node::Compare{v, Column::X, CompareOp::Gt, false}); };
    EXPECT_EQ(compare(5), "x > 5");
    EXPECT_EQ(compare(2.5), "x > 2.5");
    // Large and small numbers are written out in full, without an exponent, and negative zero
    // keeps its sign.
    EXPECT_EQ(compare(1e20), "x > 100000000000000000000");
    EXPECT_EQ(compare(1e-7), "x > 0.0000001");
    EXPECT_EQ(compare(-0.0), "x > -0");
    EXPECT_EQ(compare(std::numeric_limits<double>::infinity()), "x > inf");
    EXPECT_EQ(compare(-std::numeric_limits<double>::infinity()), "x > -inf");
    EXPECT_EQ(compare(std::nan("")), "x > NaN");
    EXPECT_EQ(compare(0.1), "x > 0.1");
    // Parsing stores this bound as a 32-bit float; widened to double, the nearest float to 0.1
    // prints with all these digits. The distance below still prints as 0.1.
    EXPECT_EQ(canonical("x > 0.1"), "x > 0.10000000149011612");
    EXPECT_EQ(canonical("within 0.1 of water"), "within 0.1 of (water)");
    EXPECT_EQ(canonical("point 1e20 -0 1e-7 inf"), "point 100000000000000000000 -0 0.0000001 inf");
}

TEST(Printer, NamesAndAtomSelectors) {
    // The short dollar form is used for a plain identifier; a blank, a leading digit, an empty
    // name or a quote calls for the quoted group form.
    EXPECT_EQ(to_text(node::Reference{"my_query"}), "$my_query");
    EXPECT_EQ(to_text(node::Reference{"my query"}), "group \"my query\"");
    EXPECT_EQ(to_text(node::Reference{"1abc"}), "group \"1abc\"");
    EXPECT_EQ(to_text(node::Reference{""}), "group \"\"");
    EXPECT_EQ(to_text(node::Reference{"a\"b\\"}), "group \"a\\\"b\\\\\"");
    // Chain and atom name are quoted even when they are plain words, so an empty chain stays
    // visible.
    EXPECT_EQ(to_text(node::Atom{"A", 12, "CA"}), "atom \"A\" 12 \"CA\"");
    EXPECT_EQ(to_text(node::Atom{"", -3, "O\"1"}), "atom \"\" -3 \"O\\\"1\"");
    EXPECT_EQ(to_text(node::Smarts{{}, "[#6]"}), "smarts \"[#6]\"");
    EXPECT_EQ(to_text(node::Same{SameKey::of(Column::ResidueName), box(node::Macro{MacroKind::Water})}),
              "same resname as (water)");
    std::string out;
    // Adds one outer pair of parentheses to those each operand already has.
    group(out, compiled("water or ion").tree());
    EXPECT_EQ(out, "((water) or (ion))");
    // Both helpers append to the string, so the earlier text has to be removed first.
    out.clear();
    escape_into(out, "a\"b\\é");
    EXPECT_EQ(out, "a\\\"b\\\\é");
}

// Compiling the canonical text gives the same tree (the same fingerprint),
// and canonical text never draws the and/or warning.
TEST(Printer, CanonicalTextCompilesToTheSameTree) {
    const std::vector<std::string> texts = {
        "all",
        "none",
        "water or protein and ligand",
        "NOT global byres water",
        "same resname as (name CA and not hydrogen) or same fragment as ion",
        "bonded 3 ligand and not bonded water",
        "within 5 of protein and beyond 2.5 of water",
        "around 5 ion or sphzone 3 ion or sphlayer 2 4 ion or isolayer 1 2 ion",
        "cyzone 5 -1 1 ion and cylayer 1 5 -1 1 ion and point 1 2 3 4",
        "x > 0.1 and prop abs charge <= -2 or 10 < bfactor",
        "x == 1e-7 and y != inf",
        "name CA 'C B' \\and \\\\x \"\" and chain A label:B auth:C",
        "resid 10-20 5:8 10Ato10C and altloc none",
        "$site or group 'my site' or group '' or atom A -12 \"C A\" or chirality 'R'",
        "protein and plddt_very_low or nucleicbackbone",
        "name \"a\\\"b\" or name \"(\" or name \"=\"",
    };
    for (const std::string& text : texts) {
        const Query first = compiled(text);
        const std::string printed = to_text(first.tree());
        const Query second = compiled(printed);
        // Printing must be stable: the text of the second tree equals the text it was compiled
        // from.
        EXPECT_EQ(to_text(second.tree()), printed) << text;
        EXPECT_TRUE(std::ranges::none_of(second.warnings(), [](const core::Diagnostic& d) {
            return d.code == core::Code::warning(4001);
        })) << printed;
        EXPECT_EQ(second.fingerprint(), first.fingerprint()) << text << " -> " << printed;
    }
    // A value that is not exactly a 32-bit float comes back through one.
    const Query flipped = compiled("0.1 < x");
    // The operands are turned around and the sign with them. This order keeps 0.1 as a double, but
    // the printed form is read through a float, so the fingerprints differ although the text looks
    // harmless.
    EXPECT_EQ(to_text(flipped.tree()), "x > 0.1");
    EXPECT_NE(compiled(to_text(flipped.tree())).fingerprint(), flipped.fingerprint());
}

}  // namespace
}  // namespace korvalin::query
