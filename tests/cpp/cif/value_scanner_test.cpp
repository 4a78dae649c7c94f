/*
 * Checks the value scanner by comparing it with other ways of reading the same text. `scanned` and
 * `lexed` turn the scanner's steps and the lexer's tokens into the same records, which must be
 * equal up to the first thing that is not a value. `by_next` and `by_run` then compare the
 * scanner's two ways of handing out values, with stops and restarts in between. Fixed texts cover
 * chosen edges and random ones the rest; line feed counting is held against a plain loop over the
 * bytes.
 */
#include "cif/syntax/value_scanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cif/syntax/lexer.hpp"

namespace korvalin::cif {
namespace {

// One step as the scanner reports it, or as the lexer's token would be.
struct Seen {
    ValueScanner::Step step;
    // Offset where the value begins or, for the last record, where the step that ended the values
    // was found.
    std::size_t start = 0;
    std::string text;
    QuoteStyle quote = QuoteStyle::Bare;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> scanned(std::string_view text) {
    std::vector<Seen> out;
    ValueScanner scanner(text);
    for (;;) {
        std::string_view value;
        QuoteStyle quote = QuoteStyle::Bare;
        const auto step = scanner.next(value, quote);
        if (step != ValueScanner::Step::Value) {
            // The last record carries no text or quote style, as in `lexed`, so only the kind of
            // step and its offset are compared.
            out.push_back(Seen{step, scanner.start(), {}, QuoteStyle::Bare});
            return out;
        }
        out.push_back(Seen{step, scanner.start(), std::string(value), quote});
        // The scanner must stand past the value it gave. The bound is not an equality because the
        // delimiters of a quoted value are no part of `value`.
        EXPECT_GE(scanner.position(), scanner.start() + value.size());
    }
}

// Values with the offset past each, then the step that ended them, read by
// `next` alone, or by `run` stopped every third value and resumed by `next`
// and `run` again.
struct Taken {
    std::string text;
    QuoteStyle quote = QuoteStyle::Bare;
    std::size_t end = 0;
    friend bool operator==(const Taken&, const Taken&) = default;
};
struct Run {
    std::vector<Taken> values;
    ValueScanner::Step step = ValueScanner::Step::End;
    std::size_t start = 0;
    friend bool operator==(const Run&, const Run&) = default;
};

Run by_next(std::string_view text) {
    Run out;
    ValueScanner scanner(text);
    std::string_view value;
    QuoteStyle quote = QuoteStyle::Bare;
    // The step is stored within the condition, so after the loop it holds what ended the values.
    while ((out.step = scanner.next(value, quote)) == ValueScanner::Step::Value) {
        out.values.push_back(Taken{std::string(value), quote, scanner.position()});
    }
    out.start = scanner.start();
    return out;
}

Run by_run(std::string_view text) {
    Run out;
    ValueScanner scanner(text);
    for (;;) {
        // The count starts afresh with each `run`. Ten values are thus taken as three by `run`,
        // one by `next`, three, one and then two, after which `run` reports the end.
        int count = 0;
        out.step = scanner.run([&](std::string_view value, QuoteStyle quote, std::size_t end) {
            out.values.push_back(Taken{std::string(value), quote, end});
            // Returning false stops the run after this value, and `run` then reports `Value` to
            // say that it can be resumed.
            return ++count % 3 != 0;
        });
        if (out.step != ValueScanner::Step::Value) break;
        // A stopped run must leave the scanner just past the last value it handed out, or the
        // following `next` would skip or repeat text. The list is not empty here, since a stop
        // follows a push.
        EXPECT_EQ(scanner.position(), out.values.back().end);
        std::string_view value;
        QuoteStyle quote = QuoteStyle::Bare;
        out.step = scanner.next(value, quote);
        if (out.step != ValueScanner::Step::Value) break;
        out.values.push_back(Taken{std::string(value), quote, scanner.position()});
    }
    out.start = scanner.start();
    return out;
}

// What the lexer reads, up to its first token that is not a value.
std::vector<Seen> lexed(std::string_view text) {
    std::vector<Seen> out;
    Lexer lexer(text);
    Token token;
    for (;;) {
        const LexStep step = lexer.next_token(token);
        if (step == LexStep::End) {
            // The end is placed at the size of the text even when blanks trail the last value, and
            // the scanner has to report the same offset.
            out.push_back(Seen{ValueScanner::Step::End, text.size(), {}, QuoteStyle::Bare});
            return out;
        }
        if (step == LexStep::Error) {
            out.push_back(Seen{ValueScanner::Step::Error, lexer.error().start, {}, QuoteStyle::Bare});
            return out;
        }
        if (token.kind != TokenKind::Value) {
            out.push_back(Seen{ValueScanner::Step::Other, token.start, {}, QuoteStyle::Bare});
            return out;
        }
        out.push_back(Seen{ValueScanner::Step::Value, token.start, std::string(token.text), token.quote});
    }
}

TEST(ValueScanner, ReadsLoopValuesAsTheLexerDoes) {
    // The texts cover quotes inside quoted values, text fields, "#" and ";" within words, keywords
    // in mixed case with their near misses, unterminated values and control characters. The last
    // two place word edges at and across offset 64: "word" starts at 63, and the run of "a" ends
    // at 64.
    const std::vector<std::string> texts = {
        "",
        "   \n\t ",
        "ATOM 1 N N . ARG A 1 1 ? 32.231 15.281 -13.143 1.00 28.83 ? 1 ARG A N 1\n",
        "a 'b c' \"d e\" 'it''\n'x'y' z",
        "1 2\n;text\nfield\n;\n3 # comment\n4#5 6",
        "x ;y\n;\n;\nz",
        "1 2 data_next 3",
        "1 DATA_x",
        "1 Loop_ 2",
        "1 loops save_ 2",
        "1 Save_frame",
        "1 global_ stop_ loop_a",
        "1 _tag.item 2",
        "1 'unterminated",
        "1\n;unterminated text",
        "a\vb c\x01d e\rf\fg",
        "#only a comment",
        std::string(63, ' ') + "word" + std::string(70, 'x') + " 'q" + std::string(80, ' ') + "q' tail",
        std::string(64, 'a') + " " + std::string(128, 'b') + "\n" + std::string(65, ' ') + "c",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(scanned(text), lexed(text)) << text;
        EXPECT_EQ(by_run(text), by_next(text)) << text;
    }
}

TEST(ValueScanner, AgreesWithTheLexerOnRandomText) {
    // Words of the characters that matter to the lexer around block edges,
    // then long words with few blanks, which run over several blocks.
    const std::string alphabets[] = {"  \n\t\r\f\vadDlLoOpPsSvVeE__#'\";.1x",
                                     " \nabcdefghijklmnopqrstuvwxyz0123456789.-'_#;abcdefghijklmnopqrstuvwxyz"};
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 random(20240517);
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 3000; ++round) {
            const std::size_t length = random() % 400;
            std::string text;
            for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
            // ASSERT stops at the first text that differs and prints it, instead of going through
            // the thousands that remain.
            ASSERT_EQ(scanned(text), lexed(text)) << text;
            ASSERT_EQ(by_run(text), by_next(text)) << text;
        }
    }
}

TEST(ValueScanner, CountsLineFeeds) {
    std::mt19937 random(7);
    // The lengths lie on both sides of 16 and of 4080, which is 255 times 16: counts kept in 8-bit
    // lanes over 16-byte steps would be full there.
    for (std::size_t length : {0, 1, 15, 16, 17, 100, 4079, 4080, 4096, 10000}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(random() % 3 == 0 ? '\n' : 'a');
        std::uint64_t expected = 0;
        for (char c : text) expected += c == '\n';
        EXPECT_EQ(count_line_feeds(text.data(), text.size()), expected) << length;
    }
    // When each byte is a line feed, counters fill as fast as they can; the mixed texts above have
    // only about one in three.
    const std::string feeds(9000, '\n');
    EXPECT_EQ(count_line_feeds(feeds.data(), feeds.size()), 9000u);
}

}  // namespace
}  // namespace korvalin::cif
