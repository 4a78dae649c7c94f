/*
 * Checks how CIF text is split into tokens, and the offset, line and column given to each. A
 * helper drives the lexer to its end or first error and collects the tokens; tests of skipping and
 * of the bare-value shortcut drive it by hand, since they mix calls on one lexer. All calls share
 * the lexer's position, line number and line start, so the tests check that each way of moving
 * forward leaves these the same. Lines are counted at line feeds only and columns in bytes from 1.
 */
#include "cif/syntax/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin::cif {
namespace {

struct Lexed {
    std::vector<Token> tokens;
    bool failed = false;
    // Has a meaning only when the lexing failed.
    LexError error{};
};

// Stops at the first error and keeps the tokens read before it. The lexer fills the same token
// object each time, and the list gets a copy.
Lexed lex_all(std::string_view text) {
    Lexed out;
    Lexer lexer(text);
    Token token;
    for (;;) {
        LexStep step = lexer.next_token(token);
        if (step == LexStep::End) break;
        if (step == LexStep::Error) {
            out.failed = true;
            out.error = lexer.error();
            break;
        }
        out.tokens.push_back(token);
    }
    return out;
}

struct KindCase {
    const char* input;
    TokenKind kind;
    // Compared for values only; for other kinds the entry in the table is a filler.
    QuoteStyle quote;
    const char* text;
};

class LexerSingleToken : public ::testing::TestWithParam<KindCase> {};

TEST_P(LexerSingleToken, ClassifiesWord) {
    const KindCase& c = GetParam();
    Lexed lexed = lex_all(c.input);
    ASSERT_FALSE(lexed.failed);
    // Exactly one token, so a word that was split in two fails here before its kind is looked at.
    ASSERT_EQ(lexed.tokens.size(), 1u) << c.input;
    EXPECT_EQ(lexed.tokens[0].kind, c.kind) << c.input;
    EXPECT_EQ(lexed.tokens[0].text, c.text) << c.input;
    if (c.kind == TokenKind::Value) {
        EXPECT_EQ(lexed.tokens[0].quote, c.quote) << c.input;
    }
}

// Keywords match in any case. Data and save headings lose their prefix, while loop_ keeps its text
// and must be the whole word: loop_a is a value. A quote closes only before a blank or the end, so
// 'it'' reads as it'. A text field drops the line breaks right after the opening semicolon, even
// two of them, and one line feed before the closing one; the carriage return in front of that line
// feed stays, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Words, LexerSingleToken,
    ::testing::Values(KindCase{"data_", TokenKind::Data, QuoteStyle::Bare, ""},
                      KindCase{"DATA_Block1", TokenKind::Data, QuoteStyle::Bare, "Block1"},
                      KindCase{"Loop_", TokenKind::Loop, QuoteStyle::Bare, "Loop_"},
                      KindCase{"loop_a", TokenKind::Value, QuoteStyle::Bare, "loop_a"},
                      KindCase{"loops", TokenKind::Value, QuoteStyle::Bare, "loops"},
                      KindCase{"save_", TokenKind::SaveEnd, QuoteStyle::Bare, ""},
                      KindCase{"Save_frame1", TokenKind::SaveBegin, QuoteStyle::Bare, "frame1"},
                      KindCase{"global_", TokenKind::Value, QuoteStyle::Bare, "global_"},
                      KindCase{"stop_", TokenKind::Value, QuoteStyle::Bare, "stop_"},
                      KindCase{"_atom_site.id", TokenKind::Tag, QuoteStyle::Bare, "_atom_site.id"},
                      KindCase{"'a dog's life'", TokenKind::Value, QuoteStyle::Single, "a dog's life"},
                      KindCase{"'it''", TokenKind::Value, QuoteStyle::Single, "it'"},
                      KindCase{"''", TokenKind::Value, QuoteStyle::Single, ""},
                      KindCase{"\"x y\"", TokenKind::Value, QuoteStyle::Double, "x y"},
                      KindCase{"abc;def", TokenKind::Value, QuoteStyle::Bare, "abc;def"},
                      KindCase{"a#b", TokenKind::Value, QuoteStyle::Bare, "a#b"},
                      KindCase{"a\vb", TokenKind::Value, QuoteStyle::Bare, "a\vb"},
                      KindCase{"longer_word_with\x01control_bytes", TokenKind::Value, QuoteStyle::Bare,
                               "longer_word_with\x01control_bytes"},
                      KindCase{";\ntext\n;", TokenKind::Value, QuoteStyle::TextField, "text"},
                      KindCase{";abc\ndef\n;", TokenKind::Value, QuoteStyle::TextField, "abc\ndef"},
                      KindCase{";\n\nx\n;", TokenKind::Value, QuoteStyle::TextField, "x"},
                      KindCase{";\r\na\r\nb\r\n;", TokenKind::Value, QuoteStyle::TextField, "a\r\nb\r"}));

TEST(Lexer, EmptyAndCommentOnlyTextsEndAtOnceAndStayEnded) {
    for (std::string_view text : {"", "  \n\t# just a comment\n#another", "\r\n\f "}) {
        Lexer lexer(text);
        Token token;
        EXPECT_EQ(lexer.next_token(token), LexStep::End);
        // Asked again at the end, the lexer must say so again and not move.
        EXPECT_EQ(lexer.next_token(token), LexStep::End);
        EXPECT_EQ(lexer.position(), text.size());
    }
}

TEST(Lexer, QuoteFollowedByWordCharacterDoesNotClose) {
    Lexed lexed = lex_all("'abc'def");
    ASSERT_TRUE(lexed.failed);
    EXPECT_EQ(lexed.error, (LexError{LexErrorKind::UnterminatedQuote, 0, 1, 1}));
}

TEST(Lexer, UnterminatedErrorsCarryTheOpeningPosition) {
    Lexed quote = lex_all("data_x\n  _a.b \"open");
    ASSERT_TRUE(quote.failed);
    EXPECT_EQ(quote.error, (LexError{LexErrorKind::UnterminatedQuote, 14, 2, 8}));

    Lexed field = lex_all("data_x\n_a.b\n;line\nmore\n");
    ASSERT_TRUE(field.failed);
    EXPECT_EQ(field.error, (LexError{LexErrorKind::UnterminatedTextField, 12, 3, 1}));
}

TEST(Lexer, PositionsCountLinesAtLineFeedsAndColumnsInBytes) {
    // A quoted value across lines, a two-byte character, a comment.
    Lexed lexed = lex_all("'a\nb' x\n\xC3\xA9 y # c\n  z");
    ASSERT_FALSE(lexed.failed);
    ASSERT_EQ(lexed.tokens.size(), 5u);
    EXPECT_EQ(lexed.tokens[0].text, "a\nb");
    // The end offset is one past the closing quote, not past the text inside.
    EXPECT_EQ(lexed.tokens[0].end, 5u);
    EXPECT_EQ(lexed.tokens[1].line, 2u);
    EXPECT_EQ(lexed.tokens[1].column, 4u);
    EXPECT_EQ(lexed.tokens[2].text, "\xC3\xA9");
    EXPECT_EQ(lexed.tokens[3].text, "y");
    EXPECT_EQ(lexed.tokens[3].line, 3u);
    EXPECT_EQ(lexed.tokens[3].column, 4u);  // two bytes, one character, a blank
    EXPECT_EQ(lexed.tokens[4].line, 4u);
    EXPECT_EQ(lexed.tokens[4].column, 3u);
    EXPECT_EQ(lexed.tokens[4].start, 19u);
}

TEST(Lexer, SemicolonOpensTextFieldOnlyAtLineStart) {
    // The first semicolon follows a blank and starts a plain word; the second is at a line start
    // and opens a field. The third closes it at the very end of the text, with no line feed after
    // it.
    Lexed lexed = lex_all("x ;y\n;z\n;");
    ASSERT_FALSE(lexed.failed);
    ASSERT_EQ(lexed.tokens.size(), 3u);
    EXPECT_EQ(lexed.tokens[1].text, ";y");
    EXPECT_EQ(lexed.tokens[1].quote, QuoteStyle::Bare);
    EXPECT_EQ(lexed.tokens[2].text, "z");
    EXPECT_EQ(lexed.tokens[2].quote, QuoteStyle::TextField);
    EXPECT_EQ(lexed.tokens[2].line, 2u);
    EXPECT_EQ(lexed.tokens[2].column, 1u);
}

TEST(Lexer, HashStartsCommentOnlyAtWordStart) {
    Lexed lexed = lex_all("a #b\nc");
    ASSERT_EQ(lexed.tokens.size(), 2u);
    EXPECT_EQ(lexed.tokens[0].text, "a");
    EXPECT_EQ(lexed.tokens[1].text, "c");
    EXPECT_EQ(lexed.tokens[1].line, 2u);
}

TEST(Lexer, CarriageReturnOnlyTextStaysOnLineOne) {
    // Carriage returns separate words but do not start a line, so columns go on: _a.b is at offset
    // 7, column 8, and 1 at offset 12, column 13.
    Lexed lexed = lex_all("data_x\r_a.b\r1\r");
    ASSERT_EQ(lexed.tokens.size(), 3u);
    for (const Token& t : lexed.tokens) EXPECT_EQ(t.line, 1u);
    EXPECT_EQ(lexed.tokens[1].column, 8u);
    EXPECT_EQ(lexed.tokens[2].column, 13u);
}

TEST(Lexer, LongRunsCountLineFeedsLikeShortOnes) {
    // A text field well past 32 bytes with several line feeds inside.
    std::string text =
        ";" + std::string(40, 'a') + "\n" + std::string(50, 'b') + "\n\n" + std::string(35, 'c') + "\n;\nnext";
    Lexed lexed = lex_all(text);
    ASSERT_EQ(lexed.tokens.size(), 2u);
    EXPECT_EQ(lexed.tokens[1].text, "next");
    // Five line feeds come before the last word: after the a, b and c runs, one for the empty
    // line, and one after the closing semicolon.
    EXPECT_EQ(lexed.tokens[1].line, 6u);
    EXPECT_EQ(lexed.tokens[1].column, 1u);
}

TEST(Lexer, BlankRunsOfAnyLengthKeepLinesAndColumns) {
    // Runs of 0 to 40 blanks, with line feeds at varied places, between two
    // words; a vertical tab is a word character, so "c\vd" is one word.
    const std::string blanks = " \t\f\r";
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t every : {0u, 1u, 3u, 17u}) {
            std::string run;
            // The expected position is worked out blank by blank. The word a fills column 1, so
            // the next byte starts out in column 2.
            std::uint64_t line = 1, column = 2;  // of the byte after the run
            for (std::size_t k = 0; k < length; ++k) {
                const bool feed = every != 0 && k % every == every - 1;
                run += feed ? '\n' : blanks[k % blanks.size()];
                column = feed ? 1 : column + 1;
                line += feed ? 1 : 0;
            }
            // Without any blank the two words would be one, so length 0 is tested with a single
            // space, which moves the word to column 3.
            if (length == 0) run = " ";
            if (length == 0) ++column;
            const std::string text = "a" + run + "c\vd" + run;
            SCOPED_TRACE(std::to_string(length) + " blanks, a feed every " + std::to_string(every));
            // The second word is read once as a bare value and once as a token; both must end in
            // the same place.
            for (const bool bare : {false, true}) {
                Lexer lexer(text);
                Token token;
                std::string_view value;
                ASSERT_EQ(lexer.next_token(token), LexStep::Token);
                if (bare) {
                    ASSERT_TRUE(lexer.next_bare_value(value));
                    EXPECT_EQ(value, "c\vd");
                    EXPECT_EQ(lexer.line(), line);
                    // A bare value comes without a position of its own. The lexer stands just past
                    // the 3-byte word, so going back 3 gives its start, and the distance from the
                    // line start plus 1 gives its column.
                    EXPECT_EQ(lexer.position() - 3 - lexer.line_start() + 1, column);
                } else {
                    ASSERT_EQ(lexer.next_token(token), LexStep::Token);
                    EXPECT_EQ(token.text, "c\vd");
                    EXPECT_EQ(token.line, line);
                    EXPECT_EQ(token.column, column);
                }
                EXPECT_EQ(lexer.next_token(token), LexStep::End);
                // The same run comes again after the word, so its line feeds count twice: 1 + 2 *
                // (line - 1).
                EXPECT_EQ(lexer.line(), 2 * line - 1);
            }
        }
    }
}

TEST(Lexer, SkipCountsLineFeedsAndClampsAtEnd) {
    std::string_view text = "a\nb\nc d";
    Lexer lexer(text);
    Token token;
    ASSERT_EQ(lexer.next_token(token), LexStep::Token);
    lexer.skip(3);  // "\nb\n"
    ASSERT_EQ(lexer.next_token(token), LexStep::Token);
    EXPECT_EQ(token.text, "c");
    EXPECT_EQ(token.line, 3u);
    // A count beyond the text stops at its end. No line feed was left, so the line stays 3.
    lexer.skip(1000);
    EXPECT_EQ(lexer.position(), text.size());
    EXPECT_EQ(lexer.line(), 3u);
    EXPECT_EQ(lexer.next_token(token), LexStep::End);

    std::string feeds = std::string(40, '\n') + "x";
    Lexer long_skip(feeds);
    long_skip.skip(100);
    EXPECT_EQ(long_skip.line(), 41u);
    EXPECT_EQ(long_skip.line_start(), 40u);
}

TEST(Lexer, BareValuesAreReadAsNextTokenReadsThem) {
    // Keywords, tags, quotes, comments and text fields are left to
    // next_token; every other value comes out the same, at the same position
    // and line.
    const std::string text =
        "loop_\n_atom_site.id\n1 -2.5 'q r' \"s\" LEU looped dataset data_x SER save_ save_frame ;x\n"
        ";text\n;\n# comment\n  Z\tw\r\n\f" +
        std::string(40, 'k') + "\n\n\n" + "end";
    // Two lexers run over the same text in step: one reads tokens only, the other tries the bare
    // value first.
    Lexer tokens(text);
    Lexer bare(text);
    std::vector<std::string_view> bare_values;
    Token expected;
    Token token;
    for (;;) {
        std::string_view value;
        // When this returns false, the next call on the same lexer must still find the token that
        // was refused, as the branch below checks.
        const bool took = bare.next_bare_value(value);
        const LexStep step = tokens.next_token(expected);
        if (took) {
            ASSERT_EQ(step, LexStep::Token);
            EXPECT_EQ(expected.kind, TokenKind::Value);
            EXPECT_EQ(expected.quote, QuoteStyle::Bare);
            EXPECT_EQ(value, expected.text);
            bare_values.push_back(value);
        } else {
            // The end is also reached through here, because a bare value cannot be read there.
            ASSERT_EQ(bare.next_token(token), step);
            if (step == LexStep::End) break;
            EXPECT_EQ(token.text, expected.text);
            EXPECT_EQ(token.kind, expected.kind);
            EXPECT_EQ(token.line, expected.line);
            EXPECT_EQ(token.column, expected.column);
        }
        // Compared after every token, so a slip in line counting shows at the word that caused it
        // and not at the end.
        EXPECT_EQ(bare.position(), tokens.position());
        EXPECT_EQ(bare.line(), tokens.line());
        EXPECT_EQ(bare.line_start(), tokens.line_start());
    }
    // Z is missing from the list because a comment stands before it: the bare read gives up at the
    // hash, and next_token passes the comment and reads Z. The same goes for ;x, refused for its
    // semicolon though it is a bare value. The long word is 40 bytes and starts 46 from the end,
    // before three line feeds and "end".
    EXPECT_EQ(bare_values, (std::vector<std::string_view>{"1", "-2.5", "LEU", "looped", "dataset", "SER", "w",
                                                          std::string_view(text).substr(text.size() - 46, 40), "end"}));
}

TEST(Lexer, StripPrefixIgnoreCase) {
    // Case is ignored in the prefix only; the rest comes back as written.
    EXPECT_EQ(strip_prefix_ignore_case("DaTa_x", "data_"), std::optional<std::string_view>("x"));
    // A text shorter than the prefix gives nothing, and so does one that differs in the last
    // character, as the next line shows.
    EXPECT_EQ(strip_prefix_ignore_case("data", "data_"), std::nullopt);
    EXPECT_EQ(strip_prefix_ignore_case("datax", "data_"), std::nullopt);
}

}  // namespace
}  // namespace korvalin::cif
