/*
 * Compares the text drawn for a diagnostic with exact expected output, then checks the position
 * and UTF-8 helpers beside it. The render tests build a Diagnostic, hand it with an optional
 * source and path to a small wrapper, and compare the header, location line, source excerpt,
 * labelled lines and help. The help text is mostly taken from the registry, so rewording a hint
 * does not break the layout checks. Byte offsets in the spans must agree with the source strings,
 * as the excerpt is cut from them.
 */
#include "core/diagnostic/render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/diagnostic/registry.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::core {
namespace {

// The end is an exclusive byte offset into the whole source, not a length or a column: offset 20
// with end 24 covers four bytes. Line and column count from one.
ByteSpan span(std::uint64_t offset, std::uint64_t line, std::uint64_t column, std::uint64_t end) {
    return ByteSpan{Position{offset, line, column}, end};
}

std::string render(const Diagnostic& d, std::optional<std::string_view> source, std::optional<std::string_view> path,
                   bool colour = false) {
    return Rendered{d, source, path, colour}.to_string();
}

// Begins with a line feed and ends without one, because the rendered text has no final line feed.
// That lets it be appended straight after whatever precedes it.
std::string help(Code code) { return "\n  = help: " + std::string(code_hint(code)); }

TEST(Rendered, DrawsTheSourceLineWithCaretsAndHelp) {
    const std::string source = "select x\nmore\nchain A and foo   \nlast";
    // The third line starts at byte 9 + 5 = 14, so byte 20 is its column 7, the "A". The span of
    // 24 - 20 = 4 bytes gives four carets. The blanks at the end of that line are not shown.
    const Diagnostic d = Diagnostic(Code::error(6104)).with_message("m").at(span(20, 3, 7, 24));
    EXPECT_EQ(render(d, source, "q.sel"),
              "error[KORVALIN-E6104]: m\n"
              "  ┌─ q.sel:3:7\n"
              "   │\n"
              " 3 │ chain A and foo\n"
              "   │       ^^^^" +
                  help(Code::error(6104)));
}

TEST(Rendered, GutterWidensFromLineTen) {
    std::string source;
    for (int i = 1; i <= 10; ++i) source += "line " + std::to_string(i) + "\n";
    // Line 9 starts at byte 7 * 8 = 56; line 10 at 63.
    const Diagnostic nine = Diagnostic(Code::warning(4001)).at(span(61, 9, 6, 62));
    // The two-digit line number pushes the bars one column right, while the arrow line keeps its
    // indent. Bytes 68 to 70 are the digits "10", hence two carets. With no message set, the
    // header shows the registered title.
    const Diagnostic ten = Diagnostic(Code::warning(4001)).at(span(68, 10, 6, 70));
    EXPECT_EQ(render(nine, source, std::nullopt),
              "warning[KORVALIN-W4001]: unparenthesised mix of and and or\n"
              "  ┌─ 9:6\n"
              "   │\n"
              " 9 │ line 9\n"
              "   │      ^" +
                  help(Code::warning(4001)));
    EXPECT_EQ(render(ten, source, std::nullopt),
              "warning[KORVALIN-W4001]: unparenthesised mix of and and or\n"
              "  ┌─ 10:6\n"
              "    │\n"
              " 10 │ line 10\n"
              "    │      ^^" +
                  help(Code::warning(4001)));
}

TEST(Rendered, FirstLineIsTheOneLineForm) {
    const Diagnostic d = Diagnostic(Code::error(6102)).with_message("execution worker budget must be non-zero");
    const std::string text = render(d, std::nullopt, std::nullopt);
    EXPECT_EQ(text.substr(0, text.find('\n')), d.to_string());
    EXPECT_EQ(text, d.to_string() + help(Code::error(6102)));
}

TEST(Rendered, OwnRemedyIsTheHelpLineNotAContextLine) {
    const Diagnostic d = Diagnostic(Code::error(4004))
                             .with_message("the pattern does not parse")
                             .with_context("smarts", "unclosed branch")
                             .with_context(kRemedyLabel, "correct the pattern");
    EXPECT_EQ(render(d, std::nullopt, std::nullopt),
              "error[KORVALIN-E4004]: the pattern does not parse\n  = smarts: unclosed branch\n  = help: correct the "
              "pattern");
}

TEST(Rendered, LocationLineNeedsASpanOrAPath) {
    // This diagnostic has no span, so even with source text given there is nothing to excerpt. The
    // path alone still yields a location line, without line or column.
    const Diagnostic plain(Code::error(7101));
    EXPECT_EQ(render(plain, "source text", "a.cif"),
              "error[KORVALIN-E7101]: input could not be read\n  ┌─ a.cif" + help(Code::error(7101)));
    EXPECT_EQ(render(plain, "source text", std::nullopt),
              "error[KORVALIN-E7101]: input could not be read" + help(Code::error(7101)));
}

struct CaretCase {
    const char* name;
    std::string source;
    std::uint64_t offset;
    // Exclusive, and allowed to lie beyond the line or even the source; the marker is then cut at
    // the end of the line.
    std::uint64_t end;
    std::string shown;   // the source line as shown
    std::string marker;  // the marker line after "   │ "
};

class RenderedCarets : public ::testing::TestWithParam<CaretCase> {};

TEST_P(RenderedCarets, MarkerFollowsTheSpan) {
    const CaretCase& c = GetParam();
    const Diagnostic d = Diagnostic(Code::error(1101)).at(span(c.offset, 1, c.offset + 1, c.end));
    const std::string text = render(d, c.source, std::nullopt);
    // The line feed after the marker makes the caret count exact, since one caret too many would
    // no longer match.
    const std::string expected = "\n   │\n 1 │ " + c.shown + "\n   │ " + c.marker + "\n";
    EXPECT_NE(text.find(expected), std::string::npos) << c.name << "\n" << text;
}

// An empty span still gets one caret. For a span from 4 to 100 on "abcdef", the line ends at byte
// 6, leaving two. With "ab  \r", the line is five bytes long though two are shown, so a start at 1
// gives four carets. In the last case "x" is byte 6 but the fifth character, and the marker is
// indented by six, the byte count.
INSTANTIATE_TEST_SUITE_P(Cases, RenderedCarets,
                         ::testing::Values(CaretCase{"empty span", "abcdef", 2, 2, "abcdef", "  ^"},
                                           CaretCase{"past line end", "abcdef\nxyz", 4, 100, "abcdef", "    ^^"},
                                           CaretCase{"empty line", "\nabc", 0, 5, "", "^"},
                                           CaretCase{"offset at end of source", "abc", 3, 3, "abc", "   ^"},
                                           CaretCase{"trailing blanks count toward the limit", "ab  \r\nz", 1, 50, "ab",
                                                     " ^^^^"},
                                           CaretCase{"non-ASCII columns count bytes", "\xc3\xa9t\xc3\xa9 x", 6, 7,
                                                     "\xc3\xa9t\xc3\xa9 x", "      ^"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 // GoogleTest accepts letters, digits and underscores in these
                                 // names, so "past line end" becomes past_line_end. The cast
                                 // matters because std::isalnum is undefined for negative char
                                 // values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

TEST(Rendered, AfterFinalLineFeedDrawsAnEmptyLine) {
    // Offset 4 equals the length of "abc\n". That is still a valid place, the start of an empty
    // second line, so an excerpt is drawn with a single caret.
    const Diagnostic d = Diagnostic(Code::error(1102)).at(span(4, 2, 1, 4));
    EXPECT_EQ(render(d, "abc\n", std::nullopt),
              "error[KORVALIN-E1102]: unterminated multi-line text field\n"
              "  ┌─ 2:1\n"
              "   │\n"
              " 2 │ \n"
              "   │ ^" +
                  help(Code::error(1102)));
}

TEST(Rendered, InvalidUtf8OrOutOfRangeDropsOnlyTheExcerpt) {
    Diagnostic d = Diagnostic(Code::error(1101)).at(span(1, 1, 2, 2));
    d.category = "atom_site";
    const std::string expected =
        "error[KORVALIN-E1101]: unterminated quoted value\n  ┌─ 1:2\n  = category: atom_site" + help(Code::error(1101));
    // The literal is split because a hex escape takes as many hex digits as follow, and "b" is
    // one.
    EXPECT_EQ(render(d,
                     "a\xff"
                     "b",
                     std::nullopt),
              expected);
    // Offset 10 lies past the two-byte source. Line and column stay as before, so the same
    // expected text holds: the location is printed from the span, not recomputed from the source.
    d.span = span(10, 1, 2, 11);
    EXPECT_EQ(render(d, "ab", std::nullopt), expected);
}

TEST(Rendered, LabelledLinesInOrderAndUnregisteredHelp) {
    // The repeated key is deliberate: both entries must survive, in the order they were added,
    // after the category, item and row lines.
    Diagnostic d = Diagnostic(Code::error(7)).with_context("key", "1").with_context("key", "2");
    d.category = "atom_site";
    d.field = "Cartn_x";
    d.row_present = true;
    d.row = 12;
    EXPECT_EQ(render(d, std::nullopt, std::nullopt),
              "error[KORVALIN-E0007]: unregistered diagnostic code\n"
              "  = category: atom_site\n"
              "  = item: Cartn_x\n"
              "  = row: 12\n"
              "  = key: 1\n"
              "  = key: 2\n"
              "  = help: report this as a korvalin bug");
}

TEST(Rendered, WhereIsTheLongFormWithoutHeaderAndHelp) {
    Diagnostic d = Diagnostic(Code::error(1202)).with_context("path", "a.pdb").at(span(5, 2, 1, 6));
    d.category = "atom_site";
    const std::string long_form = render(d, "ATOM\nATOM x\n", "a.pdb");
    std::string where;
    Rendered{d, "ATOM\nATOM x\n", "a.pdb"}.write_where(where);
    EXPECT_EQ(where,
              "\n  ┌─ a.pdb:2:1\n"
              "   │\n"
              " 2 │ ATOM x\n"
              "   │ ^\n"
              "  = category: atom_site\n"
              "  = path: a.pdb");
    // The middle part starts with a line feed and ends without one, so header, middle and help
    // join into the long form with no separators.
    EXPECT_EQ(long_form, d.to_string() + where + help(d.code));
    std::string nothing;
    Rendered{Diagnostic(Code::error(6102)), std::nullopt, std::nullopt}.write_where(nothing);
    EXPECT_EQ(nothing, "");
}

TEST(Rendered, ColourWrapsHeaderGutterAndCarets) {
    // The note header uses escape 34 and the error header below uses 31. Each coloured piece ends
    // with a reset, so source text, line numbers and help text stay uncoloured.
    const Diagnostic d = Diagnostic(Code::warning(1002)).at(span(0, 1, 1, 1));
    EXPECT_EQ(render(d, "x", std::nullopt, true),
              "\x1b[34m\x1b[1mnote[KORVALIN-W1002]\x1b[0m: \x1b[1mnon-standard whitespace or line ending\x1b[0m\n"
              "  \x1b[34m┌─\x1b[0m 1:1\n"
              "   \x1b[34m│\x1b[0m\n"
              " 1 \x1b[34m│\x1b[0m x\n"
              "   \x1b[34m│\x1b[0m \x1b[34m^\x1b[0m\n"
              "  \x1b[34m=\x1b[0m help: " +
                  std::string(code_hint(Code::warning(1002))));
    const Diagnostic error(Code::error(9001));
    EXPECT_TRUE(render(error, std::nullopt, std::nullopt, true).starts_with("\x1b[31m\x1b[1merror["));
}

TEST(Position, DisplayAndDebugForms) {
    const Position p{20, 3, 7};
    EXPECT_EQ(to_string(p), "3:7");
    EXPECT_EQ(debug_string(p), "Position { byte_offset: 20, line: 3, column: 7 }");
}

TEST(Utf8, ValidityAndWhiteSpaceTrim) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x94\x82 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    // Long ASCII runs are checked a word at a time.
    EXPECT_TRUE(is_valid_utf8("sixteen ascii by\xc3\xa9tes and then more ascii"));
    EXPECT_FALSE(is_valid_utf8("sixteen ascii bytes then a stray \x80 continuation"));
    // And 128 and 64 bytes at a time: a stray byte or a character either side
    // of a step.
    for (std::size_t at : {0u, 7u, 8u, 63u, 64u, 65u, 127u, 128u, 190u, 198u, 255u, 256u, 300u, 383u, 384u, 398u}) {
        std::string text(400, 'a');
        text[at] = '\x80';
        EXPECT_FALSE(is_valid_utf8(text)) << at;
        // Overwrites the stray byte and the one after it with a two-byte character, keeping the
        // length at 400. Starting at 63 it straddles bytes 63 and 64; starting at 398 it fills the
        // last two, so no larger start would fit.
        text.replace(at, 2, "\xc3\xa9");
        EXPECT_TRUE(is_valid_utf8(text)) << at;
    }
    EXPECT_EQ(trim_end_unicode_whitespace("ab \t\r\xc2\xa0\xe3\x80\x80"), "ab");
    // The last byte is a continuation byte, as in the no-break space trimmed above, so trimming
    // has to look at whole characters.
    EXPECT_EQ(trim_end_unicode_whitespace("a\xc3\xa9"), "a\xc3\xa9");
    EXPECT_EQ(trim_end_unicode_whitespace("   "), "");
}

TEST(Utf8, BytesThatAreNotCharactersAreEscaped) {
    EXPECT_EQ(escape_invalid_utf8("plain \xc3\xa9"), "plain \xc3\xa9");
    EXPECT_EQ(escape_invalid_utf8("a\xff"
                                  "b\xfe"),
              "a\\xffb\\xfe");
    // The bad lead byte alone is escaped; the bracket after it is ordinary text and is kept.
    EXPECT_EQ(escape_invalid_utf8("\xc3("), "\\xc3(");                    // a lead byte without its continuation
    EXPECT_EQ(escape_invalid_utf8("\xed\xa0\x80x"), "\\xed\\xa0\\x80x");  // a surrogate, byte by byte
    EXPECT_EQ(escape_invalid_utf8("end \xe2\x94"), "end \\xe2\\x94");     // a character cut by the end
    EXPECT_TRUE(is_valid_utf8(escape_invalid_utf8("\x80\xc0\xaf\xf4\x90\x80\x80")));
}

}  // namespace
}  // namespace korvalin::core
