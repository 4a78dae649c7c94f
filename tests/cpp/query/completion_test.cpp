/*
 * Checks which completions are offered for a query text and a cursor, and the byte range of the
 * word they belong to. The fixture holds one structure and three aliases; at_end() puts the cursor
 * behind the last byte and can withhold the structure, and then no values are offered. Diagnostics
 * about the cursor or the lexing come back in the same Completion as the items, so tests look at
 * both.
 */
#include <gtest/gtest.h>

#include <string>

#include "query/api/aliases.hpp"
#include "query/language/completion.hpp"
#include "query_fixture.hpp"

namespace korvalin::query {
namespace {

using testing::compiled;

std::vector<std::string> texts(const Completion& c) {
    std::vector<std::string> out;
    for (const auto& item : c.items) out.push_back(item.text);
    return out;
}

class CompletionTest : public ::testing::Test {
protected:
    // Atom and residue names repeat across the chains, so the value tests also show that
    // duplicates are offered once. The aliases are defined out of alphabetical order on purpose of
    // the sorting check.
    CompletionTest()
        : structure_(testing::structure_of({
              {"A", "X", {{"ALA", {"N", "CA", "C", "CB"}}, {"CYS", {"N", "CA", "C", "SG"}}}},
              {"B", "", {{"HOH", {"O"}}, {"ALA", {"CA", "CZ"}}}},
              {"C", "A", {}},
          })),
          values_(structure_) {
        (void)aliases_.define("alpha", compiled("helix"));
        (void)aliases_.define("albumin", compiled("protein"));
        (void)aliases_.define("beta", compiled("strand"));
    }

    Completion at_end(std::string_view text, bool with_structure = true) const {
        return complete(text, text.size(), aliases_, with_structure ? &values_ : nullptr);
    }

    // Members are initialised in the order of their declaration, and values_ is built from
    // structure_, so structure_ has to stand first.
    core::Structure structure_;
    StructureTexts values_;
    QueryAliases aliases_;
};

TEST_F(CompletionTest, EmptyTextOffersTheWholeVocabulary) {
    const Completion c = complete("", 0, aliases_, nullptr);
    // The 93 items are 21 keywords at 0 to 20, 38 columns at 21 to 58 and 34 macros at 59 to 92. A
    // word added to the vocabulary shifts the positions after it.
    ASSERT_EQ(c.items.size(), 93u);
    EXPECT_EQ(c.items[0], (CompletionItem{"and", CompletionKind::Keyword}));
    EXPECT_EQ(c.items[20], (CompletionItem{"to", CompletionKind::Keyword}));
    EXPECT_EQ(c.items[21], (CompletionItem{"index", CompletionKind::Column}));
    EXPECT_EQ(c.items[21 + 18].text, "altloc");
    EXPECT_EQ(c.items[21 + 19].text, "assembly");
    EXPECT_EQ(c.items[21 + 20].text, "model");
    EXPECT_EQ(c.items[58], (CompletionItem{"pae", CompletionKind::Column}));
    EXPECT_EQ(c.items[59], (CompletionItem{"protein", CompletionKind::Macro}));
    EXPECT_EQ(c.items[92], (CompletionItem{"plddt_very_low", CompletionKind::Macro}));
    EXPECT_EQ(c.start, 0u);
    EXPECT_EQ(c.end, 0u);
    EXPECT_TRUE(c.diagnostics.empty());
    // Text of blanks alone counts as empty, whereas a blank after "water and" in the next test
    // offers nothing.
    EXPECT_EQ(complete("  \n", 3, aliases_, nullptr).items.size(), 93u);
    EXPECT_EQ(kind_name(CompletionKind::Alias), "alias");
}

TEST_F(CompletionTest, PrefixesAreCaseSensitive) {
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    // Matches keep the order of the vocabulary, not the alphabet: for w the keyword within
    // precedes the macro water, and for b keywords come first, then columns, then macros.
    const std::vector<Case> cases = {
        {"pro", {"protein"}},
        {"PRO", {}},
        {"label_", {"label_chain", "label_resid", "label_resname", "label_name"}},
        {"water and w", {"within", "water"}},
        {"water and ", {}},
        {"(", {}},
        {"(wat", {"water"}},
        {"x < ", {}},
        {"x <", {}},
        {"name CA or b", {"beyond", "byres", "bonded", "by", "bynum", "bfactor", "backbone", "bridge", "bend"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(at_end(c.text, false)), c.items) << c.text;
    EXPECT_EQ(at_end("label_").items[0].kind, CompletionKind::Column);
    const Completion within = at_end("water and w");
    // "water and " fills bytes 0 to 9, so the w is the range 10 to 11.
    EXPECT_EQ(within.start, 10u);
    EXPECT_EQ(within.end, 11u);
}

TEST_F(CompletionTest, StructureValuesAfterAColumn) {
    // Values come in the order of their first appearance in the structure. The column name may be
    // in capitals, as the NAME case shows.
    EXPECT_EQ(texts(at_end("name C")), (std::vector<std::string>{"CA", "C", "CB", "CZ"}));
    EXPECT_EQ(texts(at_end("name C", false)), std::vector<std::string>{});
    EXPECT_EQ(texts(at_end("water and NAME ")), (std::vector<std::string>{"N", "CA", "C", "CB", "SG", "O", "CZ"}));
    EXPECT_EQ(texts(at_end("resname ")), (std::vector<std::string>{"ALA", "CYS", "HOH"}));
    // Both names of a chain are pooled and repeats dropped: (A, X), (B, none), (C, A) gives A, X,
    // B, C.
    EXPECT_EQ(texts(at_end("(auth_chain ")), (std::vector<std::string>{"A", "X", "B", "C"}));
    EXPECT_EQ(at_end("chain B").items[0].kind, CompletionKind::Value);
    // Residue numbers are not offered as values, with or without a typed digit.
    EXPECT_TRUE(at_end("resid ").items.empty());
    EXPECT_TRUE(at_end("resid 1").items.empty());
}

TEST_F(CompletionTest, AliasNamesAfterADollar) {
    const Completion c = at_end("water or $al");
    EXPECT_EQ(texts(c), (std::vector<std::string>{"albumin", "alpha"}));
    EXPECT_EQ(c.items[0].kind, CompletionKind::Alias);
    // The range starts at the dollar sign itself, byte 9, and not at the first letter.
    EXPECT_EQ(c.start, 9u);
    EXPECT_EQ(c.end, 12u);
    EXPECT_EQ(texts(at_end("$")), (std::vector<std::string>{"albumin", "alpha", "beta"}));
    EXPECT_EQ(texts(at_end("($b")), (std::vector<std::string>{"beta"}));
    // A "$" glued to a word is no alias context; nothing begins with "x$al".
    EXPECT_TRUE(at_end("x$al").items.empty());
    // The dash ends the name, so the cursor no longer stands in an alias.
    EXPECT_TRUE(at_end("$a-").items.empty());
}

TEST_F(CompletionTest, CursorMustBeACharacterBoundary) {
    const std::string text = "name é";  // é takes bytes 5 and 6
    // Byte 6 lies in the middle of é. The range falls back to byte 5, where é starts, while the
    // span points to byte 7, the next boundary and here also the end of the text.
    const Completion inside = complete(text, 6, aliases_, nullptr);
    EXPECT_TRUE(inside.items.empty());
    ASSERT_EQ(inside.diagnostics.size(), 1u);
    EXPECT_EQ(inside.diagnostics[0].message(), "completion cursor must be a UTF-8 byte boundary");
    EXPECT_EQ(inside.diagnostics[0].span->start.byte_offset, 7u);
    EXPECT_EQ(inside.start, 5u);
    EXPECT_EQ(inside.end, 5u);
    // The text has 7 bytes, so 8 is past its end; 7 is still a valid cursor, as the last check
    // shows.
    const Completion past = complete(text, 8, aliases_, nullptr);
    EXPECT_TRUE(past.items.empty());
    EXPECT_EQ(past.start, 5u);
    EXPECT_EQ(complete("", 1, aliases_, nullptr).start, 0u);
    EXPECT_TRUE(complete(text, 7, aliases_, nullptr).diagnostics.empty());
}

TEST_F(CompletionTest, LexingProblemsAreReportedBesideTheItems) {
    const Completion c = at_end("name \"C A and pr", false);
    // The open quote does not stop the lexer, so the word at the cursor is still completed.
    EXPECT_EQ(texts(c), (std::vector<std::string>{"protein"}));
    ASSERT_EQ(c.diagnostics.size(), 1u);
    EXPECT_EQ(c.diagnostics[0].message(), "quoted selection value is not closed");
    // Only the text before the cursor is lexed.
    EXPECT_TRUE(complete("wat \"", 3, aliases_, nullptr).diagnostics.empty());
}

}  // namespace
}  // namespace korvalin::query
