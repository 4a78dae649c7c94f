/*
 * Pins the 64-bit fingerprint of compiled queries from three sides: fixed label strings, groups of
 * query texts that must or must not agree, and byte streams rebuilt by hand with Encoder. The hash
 * covers the parsed tree, so whatever the parser normalises away cannot affect it. Changing a node
 * tag, a column number or the field order pinned here changes the expected values.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/execution/fingerprint.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::compiled;

TEST(Fingerprint, KnownValues) {
    EXPECT_EQ(compiled("all").fingerprint_text(), "query-fnv1a64:af63bd4c8601b7df");
    EXPECT_EQ(compiled("not none").fingerprint_text(), "query-fnv1a64:0824ef07b4dfe196");
    EXPECT_EQ(compiled("name CA").fingerprint_text(), "query-fnv1a64:53469673b509e01a");
    EXPECT_EQ(compiled("within 5 of water").fingerprint_text(), "query-fnv1a64:745301182714a721");
    EXPECT_EQ(fingerprint_label(0x1), "query-fnv1a64:0000000000000001");
    // The 14-character prefix "query-fnv1a64:" plus 16 zero-padded hex digits gives 30.
    EXPECT_EQ(compiled("all").fingerprint_text().size(), 30u);
}

TEST(Fingerprint, SpellingDoesNotMatterButTheTreeDoes) {
    // The x comparisons agree because 5 is exact both as float and as double; 0.1 is not, so its
    // two spellings belong in the other table.
    const std::vector<std::vector<std::string>> same = {
        {"name CA", "NAME  CA", "(name CA)", "((Name \"CA\"))", "name 'CA'"},
        {"$site", "group site", "group 'site'", "($site)"},
        {"water and not ion", "WATER AND NOT ION", "(water) and (not (ion))"},
        {"x > 5", "5 < x", "X>5"},
        {"bfactor > 1", "tempfactor > 1", "prop bfactor > 1"},
        {"within 5 of water", "WITHIN 5.0 OF water", "within 5e0 of (water)"},
        {"bonded water", "bonded 1 water", "bonded +1 water"},
        {"smarts C", "smarts [C]", "smarts '[C]'"},
    };
    for (const auto& group : same) {
        for (const std::string& text : group) {
            EXPECT_EQ(compiled(text).fingerprint(), compiled(group.front()).fingerprint()) << text;
        }
    }
    // Operand order, value order and the sign of zero all count, even where two texts are
    // logically equivalent. The query behind `name \\\\` holds two backslashes, which unescape to
    // one, distinct from the empty value.
    const std::vector<std::pair<std::string, std::string>> different = {
        {"x > 0", "x > -0"},
        {"smarts c", "smarts [c]"},
        {"smarts C", "smarts CC"},
        {"name CA CB", "name CB CA"},
        {"water and ion", "ion and water"},
        {"water or ion", "ion or water"},
        {"water and ion", "water or ion"},
        {"x > 0.1", "0.1 < x"},
        {"prop abs charge > 1", "charge > 1"},
        {"same chain as water", "same label_chain as water"},
        {"same residue as water", "byres water"},
        {"name CA", "label_name CA"},
        {"name \"\"", "name \\\\"},
        {"bonded 0 water", "bonded water"},
        {"all", "not none"},
    };
    for (const auto& [a, b] : different) {
        EXPECT_NE(compiled(a).fingerprint(), compiled(b).fingerprint()) << a << " vs " << b;
    }
}

// The byte stream of a node, written by hand, hashes to the same value.
TEST(Fingerprint, StreamLayout) {
    Encoder expected;
    expected.byte(11);  // Values
    expected.word(15);  // AtomName
    expected.word(2);   // two values
    expected.text("CA");
    expected.text("");
    EXPECT_EQ(fingerprint_of(node::Values{Column::AtomName, {"CA", ""}}), expected.state());

    Encoder same;
    same.byte(7);
    same.word(6);   // a column relation
    same.word(12);  // ResidueName
    same.byte(14);  // Macro
    same.word(7);   // water
    EXPECT_EQ(fingerprint_of(compiled("same resname as water").tree()), same.state());

    Encoder geometric;
    geometric.byte(9);
    geometric.byte(8);  // Point, no operand
    geometric.floats(std::vector<float>{1, 2, 3, 4});
    EXPECT_EQ(fingerprint_of(compiled("point 1 2 3 4").tree()), geometric.state());

    // With the number first, `-2 <= charge` is stored turned round as `charge >= -2`; the abs flag
    // is hashed last.
    Encoder compare;
    compare.byte(10);
    compare.word(30);  // Charge
    compare.word(3);   // >=
    compare.f64(-2.0);
    compare.byte(1);
    EXPECT_EQ(fingerprint_of(compiled("prop abs -2 <= charge").tree()), compare.state());

    Encoder atom;
    atom.byte(13);
    atom.text("A");
    atom.i32(-7);
    atom.text("CA");
    EXPECT_EQ(fingerprint_of(compiled("atom A -7 CA").tree()), atom.state());

    // The operand's own stream follows the count directly, with no length in between.
    Encoder bonded;
    bonded.byte(8);
    bonded.u32(3);
    bonded.byte(12);
    bonded.text("x");
    EXPECT_EQ(fingerprint_of(compiled("bonded 3 $x").tree()), bonded.state());
}

}  // namespace
}  // namespace korvalin::query
