/*
 * Pins down how a single text value is written: bare, in single or double quotes, or as a text
 * field. The table cases hold quote_text and Quoted to the same form and pass it through the
 * lexer, while separate tests cover needs_quoting and has_faithful_form. A writer that can be told
 * to fail shows how write_quoted_to splits its output and what it does after an error.
 */
#include "cif/write/quoting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cif/document/value.hpp"
#include "cif/syntax/lexer.hpp"
#include "core/io/text_output.hpp"

namespace korvalin::cif::write {
namespace {

struct QuoteCase {
    std::string value;
    std::string written;
};

class QuoteText : public ::testing::TestWithParam<QuoteCase> {};

// The written form, and that the lexer reads it back as the same text.
TEST_P(QuoteText, WrittenFormReadsBack) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(quote_text(c.value), c.written);
    // Starts with content, to show that append_to adds to the string and does not replace it.
    std::string appended = "x ";
    Quoted{c.value}.append_to(appended);
    EXPECT_EQ(appended, "x " + c.written);

    // The value follows a tag on the same line, so a text field has to bring its own leading line
    // feed.
    std::string line = "_a.b " + c.written + "\n";
    Lexer lexer(line);
    Token token;
    ASSERT_EQ(lexer.next_token(token), LexStep::Token);
    ASSERT_EQ(lexer.next_token(token), LexStep::Token);
    EXPECT_EQ(token.text, c.value);
    // The kind depends on the quote style too: '?' is a text because it was quoted.
    EXPECT_EQ(CifValueRef::parse(token.text, token.quote).kind(), ValueKind::Text) << c.written;
    // Reaching the end here proves the value was one token; a bare "a b" would leave b over.
    EXPECT_EQ(lexer.next_token(token), LexStep::End);
}

// loop_, stop_ and global_ need quotes as whole words in either case, so loop_x stays bare, while
// data_ and save_ count as prefixes. Brackets matter at the start, not in x[1]. With both quote
// marks inside, a'b"c becomes a text field.
INSTANTIATE_TEST_SUITE_P(
    Values, QuoteText,
    ::testing::Values(QuoteCase{"", "''"}, QuoteCase{"?", "'?'"}, QuoteCase{".", "'.'"}, QuoteCase{"ALA", "ALA"},
                      QuoteCase{"C1'", "C1'"}, QuoteCase{"x[1]", "x[1]"}, QuoteCase{"a b", "'a b'"},
                      QuoteCase{"it's here", "\"it's here\""}, QuoteCase{"a'b\"c", "\n;a'b\"c\n;"},
                      QuoteCase{"line1\nline2", "\n;line1\nline2\n;"}, QuoteCase{"a\tb", "'a\tb'"},
                      QuoteCase{"a\rb", "'a\rb'"},
                      QuoteCase{"a\xC2\xA0"
                                "b",
                                "'a\xC2\xA0"
                                "b'"},
                      QuoteCase{"x\xE3\x80\x80y", "'x\xE3\x80\x80y'"}, QuoteCase{"_x", "'_x'"}, QuoteCase{"#x", "'#x'"},
                      QuoteCase{"$x", "'$x'"}, QuoteCase{"[x", "'[x'"}, QuoteCase{"]x", "']x'"},
                      QuoteCase{";x", "';x'"}, QuoteCase{"'x", "\"'x\""}, QuoteCase{"\"x", "'\"x'"},
                      QuoteCase{"loop_", "'loop_'"}, QuoteCase{"LOOP_", "'LOOP_'"}, QuoteCase{"loop_x", "loop_x"},
                      QuoteCase{"stop_", "'stop_'"}, QuoteCase{"global_", "'global_'"},
                      QuoteCase{"global_x", "global_x"}, QuoteCase{"Data_x", "'Data_x'"}, QuoteCase{"save_", "'save_'"},
                      QuoteCase{"SAVE_f", "'SAVE_f'"}, QuoteCase{"data", "data"}));

TEST(Quoting, NeedsQuotingIsTheBareTest) {
    EXPECT_TRUE(needs_quoting(""));
    // The literal is split because b is a hex digit and would extend the escape before it.
    EXPECT_TRUE(
        needs_quoting("a\xE2\x80\xA8"
                      "b"));                  // U+2028
    EXPECT_TRUE(needs_quoting("a\xC2\x85"));  // U+0085
    // Non-ASCII letters stay bare; the two characters above are Unicode line breaks.
    EXPECT_FALSE(needs_quoting("\xC3\xA9t\xC3\xA9"));
    EXPECT_FALSE(needs_quoting("a'b"));
    EXPECT_FALSE(needs_quoting("a_b"));
}

TEST(Quoting, FaithfulFormExcludesTextFieldsThatWouldReadBackChanged) {
    EXPECT_TRUE(has_faithful_form("a\nb"));
    EXPECT_TRUE(has_faithful_form("\rno line feed"));
    // The semicolon follows x, so it does not start a line, and the closing delimiter adds its own
    // line feed after the one in the text.
    EXPECT_TRUE(has_faithful_form("x;\n"));
    EXPECT_FALSE(has_faithful_form("a\n;b"));
    EXPECT_FALSE(has_faithful_form("\nstarts with a line feed"));
    EXPECT_FALSE(has_faithful_form("\r\nstarts with a line end"));
}

// Counts its writes; fails every one when asked to.
class CountingWriter final : public core::ByteWriter {
public:
    bool failing = false;
    int writes = 0;
    std::string bytes;
    std::expected<void, core::IoError> write_all(std::string_view piece) override {
        // Counted before the failure check, so a failed attempt shows in the count.
        ++writes;
        if (failing) return std::unexpected(core::IoError::with_text("disk full"));
        bytes.append(piece);
        return {};
    }
    std::expected<void, core::IoError> flush() override { return {}; }
};

TEST(Quoting, WriteQuotedToWritesPiecesAndKeepsTheFirstError) {
    std::string text = "x ";
    core::TextOutput to_string(text);
    write_quoted_to(to_string, "a b");
    EXPECT_EQ(text, "x 'a b'");

    CountingWriter writer;
    core::TextOutput out(writer);
    write_quoted_to(out, "line1\nline2");
    EXPECT_EQ(writer.bytes, "\n;line1\nline2\n;");
    // Opening delimiter, text and closing delimiter arrive as three writes, without a flush.
    EXPECT_EQ(writer.writes, 3);

    writer.failing = true;
    write_quoted_to(out, "a b");
    EXPECT_EQ(writer.writes, 4);  // the opening quote failed; nothing more was tried
    ASSERT_TRUE(out.error().has_value());
    EXPECT_EQ(out.error()->message(), "disk full");
    writer.failing = false;
    // The writer works again, but out still holds its error and drops the text, so the count stays
    // at 4.
    write_quoted_to(out, "c");
    EXPECT_EQ(writer.writes, 4);
    EXPECT_EQ(out.error()->message(), "disk full");
}

}  // namespace
}  // namespace korvalin::cif::write
