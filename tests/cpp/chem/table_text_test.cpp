/*
 * Checks the parser for line-based tables of `key: value` headers and data rows, from decoding
 * UTF-8 to reading single fields. Most cases go through `read`, which hands the text to
 * `read_table` with a `Recorder` that receives the rows and the headers outside the common set.
 * The result is either the table's identity or an error holding a message, a label and a line
 * number, and the tests compare these errors whole, so a change in wording or line counting fails
 * here. The later tests call the helpers directly, without a table around them.
 */
#include "chem/tables/table_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "table_fixture.hpp"

namespace korvalin::chem {
namespace {

using testing::headers;

// The label goes into the calls and is expected back in the errors, except where `IdentityOnly`
// puts its own in place.
constexpr std::string_view kWhat = "test table";

// Collects the rows and the extra headers a kind is offered; takes the key
// "extra" and refuses the row "stop".
class Recorder final : public TableLines {
public:
    std::vector<std::pair<std::uint64_t, std::string>> rows;
    std::vector<std::string> extra;

    // Returning false leaves the key unclaimed, which `read_table` turns into an "unknown header"
    // error at that line. Repeats are kept, since the reader leaves duplicates of such keys to the
    // kind.
    std::expected<bool, TableTextError> header(std::uint64_t, std::string_view key, std::string_view value) override {
        if (key != "extra") return false;
        extra.emplace_back(value);
        return true;
    }
    // An error returned here ends the read and reaches the caller unchanged, so the line given to
    // `row` is the one the tests see.
    std::expected<void, TableTextError> row(std::uint64_t line, std::string_view text) override {
        if (text == "stop") return std::unexpected(TableTextError{"stopped", kWhat, line});
        rows.emplace_back(line, std::string(text));
        return {};
    }
};

// The recorder is the caller's, so its rows and extra headers can be inspected after the read.
std::expected<TableIdentity, TableTextError> read(std::string_view text, Recorder& recorder) {
    return read_table(text, kWhat, recorder);
}

std::expected<TableIdentity, TableTextError> read(std::string_view text) {
    Recorder recorder;
    return read(text, recorder);
}

TEST(TableText, ReadsIdentityHeadersRowsAndCommentsInAnyOrder) {
    Recorder recorder;
    // Headers and rows are mixed on purpose. Only the first colon splits a header, so the source
    // keeps its later ones, and `#` opens a comment only at the start of a line, so the H row
    // keeps its tail. Comments and headers count as lines, which puts the rows at 3 and 7.
    const std::string text =
        "# comment\n"
        "format: +1\n"
        "  C 1.7  \n"
        "name:  bondi \n"
        "version:1964\n"
        "source: ref: p. 441: table 2\n"
        "H 1.2 # not a comment\n"
        "extra: kept\n"
        "license: MIT\n";
    const auto identity = read(text, recorder);
    ASSERT_TRUE(identity) << identity.error().display();
    EXPECT_EQ(*identity, TableIdentity::supplied("bondi", "1964", "ref: p. 441: table 2", "MIT"));
    EXPECT_EQ(identity->display(), "bondi 1964 (source: ref: p. 441: table 2; licence: MIT)");
    ASSERT_EQ(recorder.rows.size(), 2u);
    EXPECT_EQ(recorder.rows[0], (std::pair<std::uint64_t, std::string>{3, "C 1.7"}));
    EXPECT_EQ(recorder.rows[1], (std::pair<std::uint64_t, std::string>{7, "H 1.2 # not a comment"}));
    EXPECT_EQ(recorder.extra, std::vector<std::string>{"kept"});
}

TEST(TableText, CountsEveryPhysicalLineAndReadsCrLfLikeLf) {
    const std::string lf = "# one\n\n   \n# four\nstop\n" + headers("t");
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {lf, crlf}) {
        EXPECT_EQ(read(text), std::unexpected(TableTextError{"stopped", kWhat, 5}));
    }
    // Here the row is accepted, so a carriage return left at the end of its text would show up as
    // a difference between the two recorders.
    const std::string good = headers("t") + "C 1\n";
    std::string good_crlf;
    for (char c : good) good_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Recorder lf_rows, crlf_rows;
    EXPECT_EQ(read(good, lf_rows), read(good_crlf, crlf_rows));
    EXPECT_EQ(lf_rows.rows, crlf_rows.rows);
}

struct HeaderCase {
    std::string text;
    std::string message;  // empty: accepted
    // Zero stands for an error that belongs to no single line, such as a missing header. It is not
    // looked at when the text is accepted.
    std::uint64_t line;
};

class TableTextHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TableTextHeaders, FailAtTheirLine) {
    const HeaderCase& c = GetParam();
    const auto identity = read(c.text);
    if (c.message.empty()) {
        EXPECT_TRUE(identity) << identity.error().display();
    } else {
        EXPECT_EQ(identity, std::unexpected(TableTextError{c.message, kWhat, c.line})) << c.text;
    }
}

const std::string kFormatOnce = "`format` must be declared once, as 1";

INSTANTIATE_TEST_SUITE_P(
    Cases, TableTextHeaders,
    ::testing::Values(HeaderCase{"Name: x\n" + headers("t"), "unknown header `Name`", 1},
                      HeaderCase{headers("t") + "license: BSD\n", "`license` is declared twice", 5},
                      HeaderCase{"license: BSD\n" + headers("t"), "`licence` is declared twice", 5},
                      HeaderCase{headers("t") + "name: u\n", "`name` is declared twice", 5},
                      HeaderCase{"name:\n" + headers("t"), "`name` has no value", 1},
                      HeaderCase{"format: +1\n" + headers("t"), "", 0},
                      HeaderCase{"format: 01\n" + headers("t"), "", 0},
                      HeaderCase{"format: 1.0\n" + headers("t"), kFormatOnce, 1},
                      HeaderCase{"format: -1\n" + headers("t"), kFormatOnce, 1},
                      HeaderCase{"format: 2\n" + headers("t"), kFormatOnce, 1},
                      HeaderCase{"format:\n" + headers("t"), kFormatOnce, 1},
                      HeaderCase{"format: 1\nformat: 1\n" + headers("t"), kFormatOnce, 2},
                      HeaderCase{"extra: fine\nextra: again\n" + headers("t"), "", 0},
                      // A byte-order mark is no white space: it stays part of the first key.
                      HeaderCase{"\xEF\xBB\xBFname: t\n" + headers("t"), "unknown header `\xEF\xBB\xBFname`", 1},
                      HeaderCase{"", "missing `name` header", 0},
                      HeaderCase{"# only a comment\nC 1\n", "missing `name` header", 0},
                      HeaderCase{"name: t\nversion: 1\nsource: s\n", "missing `licence` header", 0},
                      HeaderCase{"name: t\nlicense: MIT\nsource: s\n", "missing `version` header", 0}));

TEST(TableText, IdentityOnlyRefusesRowsUnderItsOwnLabel) {
    IdentityOnly lines;
    EXPECT_TRUE(read_table(headers("t"), kWhat, lines));
    EXPECT_EQ(read_table(headers("t") + "\nC 1.7\n", kWhat, lines),
              std::unexpected(TableTextError{"only headers are allowed here", "table header", 6}));
    EXPECT_EQ(read_table("extra: x\n" + headers("t"), kWhat, lines),
              std::unexpected(TableTextError{"unknown header `extra`", kWhat, 1}));
}

TEST(TableText, TextOfNamesTheFirstInvalidSequence) {
    struct Case {
        std::string bytes;
        std::string message;  // empty: valid
    };
    // The reported length covers the lead byte and the continuation bytes that were still valid:
    // in `a E2 82 A` the sequence breaks at `A`, giving 2 bytes from index 1. After `E0` a second
    // byte of `80` is already out of range, so only the lead counts. Text that ends inside a so
    // far valid sequence is "incomplete" instead. Literals are split before `A` because it would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"plain \xC3\xA5ngstr\xC3\xB6m \xF0\x9F\x98\x80", ""},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xE2\x82"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 0"},
        {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},     // overlong
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x8F\xBF\xBF", ""},
        {"\xF0\x9F", "incomplete utf-8 byte sequence from index 0"},
        {"name: t\xE2\x82", "incomplete utf-8 byte sequence from index 7"},
    };
    for (const Case& c : cases) {
        const auto text = text_of(kWhat, c.bytes);
        if (c.message.empty()) {
            EXPECT_EQ(text, c.bytes);
        } else {
            EXPECT_EQ(text, std::unexpected(TableTextError{c.message, kWhat, 0})) << c.message;
        }
    }
}

TEST(TableText, NeedNamesTheMissingKey) {
    EXPECT_EQ(need(kWhat, "x", "name"), "x");
    EXPECT_EQ(need(kWhat, std::nullopt, "source"),
              std::unexpected(TableTextError{"missing `source` header", kWhat, 0}));
}

TEST(TableText, SplitsRowsAtUnicodeWhiteSpace) {
    // `E3 80 80` is the ideographic space and `C2 A0` the no-break space; both separate fields,
    // and runs of white space yield no empty ones.
    EXPECT_EQ(split_whitespace("  C\t1.7 \xE3\x80\x80 x\xC2\xA0y  "),
              (std::vector<std::string_view>{"C", "1.7", "x", "y"}));
    EXPECT_TRUE(split_whitespace(" \t ").empty());
    // Other characters, multi-byte ones included, stay inside a field.
    EXPECT_EQ(split_whitespace("\xC3\x85ngstr\xC3\xB6m 2"),
              (std::vector<std::string_view>{"\xC3\x85ngstr\xC3\xB6m", "2"}));
}

TEST(TableRow, FiniteReadsDecimalFloatsOnly) {
    const Row row{kWhat, 4};
    // Underflow is accepted: `1e-50` becomes zero and `1e-40` stays a subnormal float. Overflow is
    // not, so `1e40` is among the refused texts below.
    const std::pair<std::string_view, float> accepted[] = {
        {"1.7", 1.7f},  {"1.700", 1.7f},   {"+2", 2.0f},    {"-1.5", -1.5f},   {".5", 0.5f},  {"5.", 5.0f},
        {"1e1", 10.0f}, {"2.5E-1", 0.25f}, {"1e-50", 0.0f}, {"1e-40", 1e-40f}, {"-0", -0.0f},
    };
    for (const auto& [text, value] : accepted) {
        const auto read = row.finite(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, value) << text;
        // `-0.0f == 0.0f` holds, so the value check alone would miss a lost minus sign.
        EXPECT_EQ(std::signbit(*read), std::signbit(value)) << text;
    }
    for (std::string_view text : {"inf", "-infinity", "NaN", "x", "", ".", "1e", "e1", "0x1p3", "1.5.2", "1e40", "1,5",
                                  "- 1", "1e99999999999999999999"}) {
        EXPECT_EQ(row.finite(text),
                  std::unexpected(TableTextError{"`" + std::string(text) + "` is not a number", kWhat, 4}))
            << text;
    }
}

TEST(TableRow, BoundedAcceptsPositiveValuesUpToTheBound) {
    const Row row{kWhat, 9};
    EXPECT_EQ(row.bounded("20", "the radius of C"), 20.0f);
    EXPECT_EQ(row.bounded("1e-40", "the radius of C"), 1e-40f);
    // The check applies to the converted float, so `1e-50` fails as zero although its text is
    // positive, while `1e-40` above passes.
    for (std::string_view text : {"20.5", "20.01", "0", "-1", "-0", "1e-50"}) {
        EXPECT_EQ(row.bounded(text, "the radius of C"),
                  std::unexpected(TableTextError{"the radius of C must be positive and at most 20", kWhat, 9}))
            << text;
    }
    // Text that `finite` refuses keeps the "not a number" message, so the bound is not mentioned.
    for (std::string_view text : {"inf", "nan", "C"}) {
        EXPECT_EQ(row.bounded(text, "the radius of C"),
                  std::unexpected(TableTextError{"`" + std::string(text) + "` is not a number", kWhat, 9}));
    }
    // The third argument replaces the default bound of 20, and the message prints the bound in
    // use.
    EXPECT_EQ(row.bounded("3", "the reach of C", 2.5f),
              std::unexpected(TableTextError{"the reach of C must be positive and at most 2.5", kWhat, 9}));
}

TEST(TableRow, ClaimFillsAnEmptySlotOnce) {
    const Row row{kWhat, 3};
    std::optional<int> slot;
    EXPECT_TRUE(row.claim(&slot, "Fe", 7));
    EXPECT_EQ(slot, 7);
    // The message quotes the name given in the failing call, `FE`, not the `Fe` that filled the
    // slot, and the first value stays.
    const TableTextError twice{"`FE` is listed twice", kWhat, 3};
    EXPECT_EQ(row.claim(&slot, "FE", 8), std::unexpected(twice));
    EXPECT_EQ(slot, 7);
    // A null slot counts as already taken. The type must be spelled out because `nullptr` gives
    // nothing to deduce it from.
    EXPECT_EQ(row.claim<int>(nullptr, "FE", 8), std::unexpected(twice));
}

}  // namespace
}  // namespace korvalin::chem
