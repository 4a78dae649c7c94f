// TOML text checked before the parser sees it: characters beyond ASCII only
// inside strings and comments, with a positioned refusal otherwise.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/util/toml_text.hpp"

namespace korvalin::core {
namespace {

// "ǎ" (U+01CE), the letter that sent the parser's white-space test into its
// unreachable branch.
#define LETTER "\xC7\x8E"

struct Refused {
    const char* name;
    std::string_view text;
    std::uint64_t line;
    std::uint64_t column;
    std::string_view message;
};

class TomlTextRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(TomlTextRefuses, AtTheCharacter) {
    const Refused& c = GetParam();
    const auto checked = TomlText::prepare(c.text);
    ASSERT_FALSE(checked.has_value()) << c.text;
    EXPECT_EQ(checked.error().line, c.line);
    EXPECT_EQ(checked.error().column, c.column);
    EXPECT_EQ(checked.error().message, c.message);
}

constexpr std::string_view kOutside = ": TOML allows characters beyond ASCII only in strings and comments";

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlTextRefuses,
    ::testing::Values(
        Refused{"bare_key", LETTER " = 1\n", 1, 1,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        // Columns count characters, not bytes; lines count line feeds.
        Refused{"after_value", "a = \"" LETTER LETTER "\"\r\nb = 2.5 " LETTER "\n", 2, 9,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"after_comment", "# " LETTER "\n[t" LETTER "]\n", 2, 3,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"after_multi_line_strings", "a = '''x''''' \"\"\"\n\"\"\"\"\" \xE2\x80\xA8", 2, 7,
                "unexpected character U+2028: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"no_break_space",
                "a =\xC2\xA0"
                "1",
                1, 4, "unexpected character U+00A0: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"byte_order_mark_later", "a = 1 \xEF\xBB\xBF", 1, 7,
                "unexpected character U+FEFF: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"invalid_utf8", "a = \xFF", 1, 5, "invalid UTF-8 byte 0xFF"},
        Refused{"escaped_quote_does_not_close", "a = \"\\\"\" " LETTER, 1, 10,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"escape_in_one_line_string", "a = \"\\" LETTER "\"", 1, 7,
                "invalid escape sequence: a backslash followed by U+01CE"},
        Refused{"escape_in_multi_line_string", "a = \"\"\"\n\\" LETTER "\"\"\"", 2, 2,
                "invalid escape sequence: a backslash followed by U+01CE"},
        Refused{"blank_after_line_ending_backslash", "a = \"\"\"x\\ \t" LETTER "\"\"\"", 1, 12,
                "only spaces and tabs may follow a line-ending backslash, not U+01CE"},
        Refused{"invalid_utf8_after_line_ending_backslash", "a = \"\"\"x\\\n \xC7\"\"\"", 2, 2,
                "invalid UTF-8 byte 0xC7"},
        // A quote inside a bare value opens no string: the lexer reads the
        // value on, as outside strings.
        Refused{"quotes_inside_a_bare_value", "a = -\"\"\"" LETTER "\"\"\"\n", 1, 9,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"quotes_after_an_equals_sign_inside_a_bare_value", "a = -\"\"b=\"\"\"" LETTER "\"\"\"\n", 1, 13,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"brace_and_quote_inside_a_bare_value", "a = 4\"\"c{{\"" LETTER "\"}\n", 1, 12,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"},
        Refused{"quote_after_a_number_in_an_array", "a = [1'" LETTER "']\n", 1, 8,
                "unexpected character U+01CE: TOML allows characters beyond ASCII only in strings and comments"}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// `count` parts: "a.a.a".
std::string dotted(std::size_t count) {
    std::string key = "a";
    for (std::size_t i = 1; i < count; ++i) key += ".a";
    return key;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct Nested {
    const char* name;
    std::string text;
    std::uint64_t column;  // of the refusal, on the last line; 0: accepted
};

class TomlTextNesting : public ::testing::TestWithParam<Nested> {};

TEST_P(TomlTextNesting, RefusesPastTheLimit) {
    // Every node may sit at depth 256 (the root at 0), none deeper: dotted
    // keys, headers, arrays and inline tables add up, and the refusal names
    // the part or bracket that goes past the limit.
    const Nested& c = GetParam();
    const auto checked = TomlText::prepare(c.text);
    if (c.column == 0) {
        EXPECT_TRUE(checked.has_value()) << checked.error().message;
        return;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "nesting is deeper than 256 levels");
    EXPECT_EQ(checked.error().column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlTextNesting,
    ::testing::Values(
        Nested{"key_of_256_parts", dotted(256) + " = 1\n", 0}, Nested{"key_of_257_parts", dotted(257) + " = 1\n", 512},
        Nested{"key_of_7000_parts", dotted(7000) + " = 1\n", 512},
        Nested{"quoted_parts", "'a'" + repeated(".\"b\"", 256) + " = 1\n", 4 + 255 * 4},
        Nested{"header_of_257_parts", "[" + dotted(257) + "]\n", 513},
        // The tables of an array of tables sit one below the array.
        Nested{"array_header_of_256_parts", "[[" + dotted(256) + "]]\n", 514},
        Nested{"header_then_key", "[" + dotted(200) + "]\n" + dotted(56) + ".b = 1\n", 112},
        Nested{"inline_tables_255", "x = " + repeated("{a = ", 255) + "1" + repeated("}", 255) + "\n", 0},
        Nested{"inline_tables_256", "x = " + repeated("{a = ", 256) + "1" + repeated("}", 256) + "\n", 5 + 255 * 5},
        Nested{"inline_table_key", "x = {" + dotted(256) + " = 1}\n", 515},
        Nested{"arrays", "x = " + repeated("[", 257) + repeated("]", 257) + "\n", 261},
        Nested{"arrays_across_lines", "x = [1.5,\n" + repeated("[", 256) + "\n", 256},
        // Dots of numbers and strings are no parts; closed values give their
        // depth back.
        Nested{"dots_in_values_and_strings",
               "x = [1.5, 'a.b', {c = 2.5}]\n" + repeated("y = " + repeated("[", 200) + repeated("]", 200) + "\n", 3) +
                   "\"" + repeated(".", 600) + "\" = 1\n",
               0}),
    [](const ::testing::TestParamInfo<Nested>& info) { return std::string(info.param.name); });

TEST(TomlText, PassesStringsAndCommentsUnchanged) {
    // Every string form and comment may hold any character; a byte order mark
    // opens the text; a one-line string broken by a line break ends the check,
    // since the parser refuses the break and reads no further.
    for (std::string_view text :
         {std::string_view("\xEF\xBB\xBF"
                           "a = 1\n"),
          std::string_view("a = \"" LETTER "\" # " LETTER "\n"
                           "b = '" LETTER "'\n"),
          std::string_view("a = \"\"\"" LETTER "\n\"" LETTER "\"\"" LETTER "\\\\" LETTER "\"\"\"\"\"\n"),
          std::string_view("a = '''\\" LETTER "\n''" LETTER "'''''\n"),
          std::string_view("'" LETTER "' = \"\\u01CE\\\\\"\n"), std::string_view("a = \"x\n" LETTER "\n"),
          std::string_view("a = 'x\r" LETTER)}) {
        const auto checked = TomlText::prepare(text);
        ASSERT_TRUE(checked.has_value()) << text << ": " << checked.error().message;
        EXPECT_EQ(checked->text(), text);
        EXPECT_EQ(checked->text().data(), text.data());
        EXPECT_EQ(checked->column(1, 9), 9u);
    }
}

TEST(TomlText, GivesTheCharacterAfterALineEndingBackslashAsAnEscape) {
    // The same string to the parser; columns after the escape map back to the
    // file's columns, columns inside it to the character.
    const std::string_view text = "a = \"\"\"x\\  \n\n \t" LETTER
                                  "y\"\"\", b = 1\n"
                                  "c = \"\"\"\\\r\n\xF0\x9F\x98\x80\"\"\"\n";
    const auto checked = TomlText::prepare(text);
    ASSERT_TRUE(checked.has_value()) << checked.error().message;
    EXPECT_EQ(checked->text(),
              "a = \"\"\"x\\  \n\n \t\\u01CEy\"\"\", b = 1\n"
              "c = \"\"\"\\\r\n\\U0001F600\"\"\"\n");
    // Line 3 of the file: " \t" then the letter at column 3, "y" at 4, b at 10.
    EXPECT_EQ(checked->column(3, 2), 2u);
    EXPECT_EQ(checked->column(3, 3), 3u);
    EXPECT_EQ(checked->column(3, 6), 3u);
    EXPECT_EQ(checked->column(3, 9), 4u);
    EXPECT_EQ(checked->column(3, 15), 10u);
    EXPECT_EQ(checked->column(5, 11), 2u);
    EXPECT_EQ(checked->column(4, 15), 15u);
}

}  // namespace
}  // namespace korvalin::core
