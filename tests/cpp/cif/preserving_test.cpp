/*
 * Checks the exact text write_preserving gives for a document, and that parsing this text gives
 * the same values again. A document comes from parse_doc or is built by hand, which lets a text
 * have no quote style or one that does not fit it. write_ok serves the cases that must succeed;
 * the refusal and random tests call write_preserving directly because they look at failures too.
 * The random test draws its documents from a fixed seed and compares values, not quote styles.
 */
#include "cif/write/preserving.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cif/document/document_sink.hpp"

namespace korvalin::cif::write {
namespace {

// Findings can come with a successful parse, so they are checked on their own: writer output read
// back through here has to parse without any.
Document parse_doc(std::string_view text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed->findings.empty()) << text;
    return std::move(parsed->value);
}

// EXPECT lets the test run on after a refusal; the empty string then stands in for the missing
// text, and a comparison with the expected output fails as well.
std::string write_ok(const Document& doc) {
    auto written = write_preserving(doc);
    EXPECT_TRUE(written.has_value());
    return written.value_or("");
}

TEST(PreservingWriter, SingleRowCategoriesArePaddedTagValueLines) {
    // The item name is padded to 30 characters, not the whole tag, and a separating space follows:
    // "id" gets 28 spaces, then the separator. The second name has 36 characters, so it gets the
    // separator alone.
    std::string out = write_ok(parse_doc("data_1ABC _entry.id 1ABC _a.long_item_name_of_more_than_30_chars x"));
    EXPECT_EQ(out,
              "data_1ABC\n"
              "_entry.id" +
                  std::string(28, ' ') +
                  " 1ABC\n#\n"
                  "_a.long_item_name_of_more_than_30_chars x\n#\n");
}

TEST(PreservingWriter, NumbersAreCanonicalAndTextsKeepTheirQuoting) {
    // Numbers lose their spelling (1.50 becomes 1.5), but 007 and -0 are read as texts, so their
    // zero and sign survive.
    const char* text =
        "data_x\n"
        "loop_\n_a.v\n_a.w\n"
        "1.50 'a b'\n"
        "2.0 \"it's\"\n"
        "007\n;line one\nline two\n;\n"
        "-0 'plain'\n"
        "1.0e-7 C1'\n"
        "? '?'\n"
        ". \".\"\n";
    std::string out = write_ok(parse_doc(text));
    // The space after 007 is the usual separator; the line feed behind it brings the semicolon to
    // the start of a line, where it must be to open a text field.
    EXPECT_EQ(out,
              "data_x\n"
              "loop_\n_a.v\n_a.w\n"
              "1.5 'a b'\n"
              "2 \"it's\"\n"
              "007 \n;line one\nline two\n;\n"
              "-0 'plain'\n"
              "0.0000001 C1'\n"
              "? '?'\n"
              ". \".\"\n"
              "#\n");

    // Read back: same kinds, texts and quote styles (the float 2.0 comes back
    // as the integer 2, which is how the number is written).
    Document again = parse_doc(out);
    const Category& a = again.blocks[0].categories()[0];
    const Column& v = *a.column("v");
    const Column& w = *a.column("w");
    EXPECT_EQ(v.values[0], CifValue::float_value(1.5));
    EXPECT_EQ(v.values[1], CifValue::integer_value(2));
    EXPECT_EQ(v.values[2], CifValue::text_value("007"));
    EXPECT_EQ(v.values[3], CifValue::text_value("-0"));
    // Row 5 holds a bare ? in v and a quoted one in w, and row 6 does the same with the dot: bare
    // is a missing value, quoted is a text of one character.
    EXPECT_TRUE(v.values[5].is_unknown());
    EXPECT_TRUE(v.values[6].is_inapplicable());
    EXPECT_EQ(w.values[2], CifValue::text_value("line one\nline two"));
    EXPECT_EQ(w.values[5], CifValue::text_value("?"));
    EXPECT_EQ(w.values[6], CifValue::text_value("."));
    EXPECT_EQ(w.quotes,
              (std::vector<QuoteStyle>{QuoteStyle::Single, QuoteStyle::Double, QuoteStyle::TextField,
                                       QuoteStyle::Single, QuoteStyle::Bare, QuoteStyle::Single, QuoteStyle::Double}));
    EXPECT_EQ(write_ok(again), out);
}

TEST(PreservingWriter, UnmarkedTextsFollowTheCommonQuotingRule) {
    // As from a format without quoting: texts carry no style.
    Document doc;
    doc.push(DataBlock("x"));
    Category& c = doc.blocks[0].category_mut("t", {});
    // Apart from ALA, these cannot stand bare: "?" would read as unknown, "12" as a number,
    // "loop_" as a keyword, and the others are empty or contain a space.
    for (const char* s : {"ALA", "a b", "?", "12", "loop_", "", "it's here"}) {
        c.column_mut("v").values.push_back(CifValue::text_value(s));
    }
    // Column n gets two values against seven in v; the writer fills its rows 2 to 6 with ?.
    c.column_mut("n").values.push_back(CifValue::unknown());
    c.column_mut("n").values.push_back(CifValue::inapplicable());
    EXPECT_EQ(write_ok(doc),
              "data_x\nloop_\n_t.v\n_t.n\n"
              "ALA ?\n'a b' .\n'?' ?\n'12' ?\n'loop_' ?\n'' ?\n\"it's here\" ?\n#\n");
}

TEST(PreservingWriter, StoredQuotesThatCannotHoldTheTextFallBack) {
    Document doc;
    doc.push(DataBlock("x"));
    Category& c = doc.blocks[0].category_mut("t", {});
    // In single quotes, the apostrophe before the space would end the value after "it", so the
    // writer turns to double quotes.
    c.column_mut("v").push(CifValue::text_value("it' s"), QuoteStyle::Single);
    EXPECT_EQ(write_ok(doc), "data_x\n_t.v" + std::string(29, ' ') + " \"it' s\"\n#\n");
}

TEST(PreservingWriter, TextsWithoutAFaithfulFormAreRefused) {
    // A line-start semicolon would close a text field early. Bare does not help: it cannot hold a
    // line feed, and the common rule then picks a text field.
    for (auto [text, quote] : {std::pair<const char*, QuoteStyle>{"a\n;b", QuoteStyle::TextField},
                               {"a\n;b", QuoteStyle::Bare},
                               {"\nstarts with a line feed", QuoteStyle::TextField},
                               {"\r\nstarts with a line end", QuoteStyle::Bare}}) {
        Document doc;
        doc.push(DataBlock("x"));
        Category& c = doc.blocks[0].category_mut("t", {});
        c.column_mut("ok").push(CifValue::text_value("fine"), QuoteStyle::Bare);
        // The valid column and the valid first row make the reported position count: it must name
        // v, not ok, and row 1, counted from 0.
        c.column_mut("v").push(CifValue::text_value("fine"), QuoteStyle::Bare);
        c.column_mut("v").push(CifValue::text_value(text), quote);
        auto written = write_preserving(doc);
        ASSERT_FALSE(written.has_value()) << text;
        const PreservingWriteError& e = written.error();
        EXPECT_EQ(e.block, "x");
        EXPECT_EQ(e.category, "t");
        EXPECT_EQ(e.item, "v");
        EXPECT_EQ(e.row, 1u);
        core::Diagnostic d = e.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(4105));
        EXPECT_EQ(d.message(), "text value cannot be written so that it reads back unchanged");
        EXPECT_EQ(d.field, std::optional<std::string>("v"));
        EXPECT_TRUE(d.row_present);
    }
    // The same line-start semicolon inside quotes is harmless.
    Document doc;
    doc.push(DataBlock("x"));
    doc.blocks[0].category_mut("t", {}).column_mut("v").push(CifValue::text_value("a\n;b"), QuoteStyle::Single);
    std::string out = write_ok(doc);
    Document back = parse_doc(out);
    EXPECT_EQ(*back.blocks[0].find("t")->value("v", 0), CifValue::text_value("a\n;b"));
}

// Column b is one value short, so row 1 gets ? there. Neither e, a column without rows, nor n,
// without columns, leaves any output.
TEST(PreservingWriter, UnevenAndEmptyCategories) {
    Document doc;
    doc.push(DataBlock("x"));
    Category& uneven = doc.blocks[0].category_mut("u", {});
    uneven.column_mut("a").push(CifValue::integer_value(1), QuoteStyle::Bare);
    uneven.column_mut("a").push(CifValue::integer_value(2), QuoteStyle::Bare);
    uneven.column_mut("b").push(CifValue::integer_value(3), QuoteStyle::Bare);
    Category& empty = doc.blocks[0].category_mut("e", {});
    empty.column_mut("nothing");
    doc.blocks[0].category_mut("n", {});
    EXPECT_EQ(write_ok(doc), "data_x\nloop_\n_u.a\n_u.b\n1 3\n2 ?\n#\n");
}

}  // namespace
}  // namespace korvalin::cif::write

namespace korvalin::cif::write {
namespace {

// Random documents of awkward texts: whatever the writer accepts must read
// back as the same values.
TEST(PreservingWriter, AcceptedDocumentsReadBackUnchanged) {
    // Joined pieces give keywords, number-like texts such as "-7", quote marks before whitespace,
    // and semicolons at line starts.
    const std::string alphabet[] = {"a", "Z", "0", "7", " ", "\t", "\n",       "\r",    "'",     "\"", ";",
                                    "#", "_", "?", ".", "-", "e",  "\xC2\xA0", "data_", "loop_", "$",  "["};
    std::uint32_t seed = 2024;
    // The product wraps at 32 bits. The low bits of such a generator repeat after short periods,
    // so eight are shifted out before the remainder. n must not be 0.
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        Document doc;
        doc.push(DataBlock("r"));
        Category& c = doc.blocks[0].category_mut("t", {});
        const std::size_t rows = 1 + next(3);
        for (const char* item : {"u", "v", "w"}) {
            for (std::size_t r = 0; r < rows; ++r) {
                // Draws 3, 4 and 5 reach the default, so about half the values are texts.
                switch (next(6)) {
                    case 0: c.column_mut(item).push(CifValue::unknown(), QuoteStyle::Bare); break;
                    case 1: c.column_mut(item).push(CifValue::inapplicable(), QuoteStyle::Bare); break;
                    case 2:
                        // Converting to a signed type before subtracting keeps negatives from
                        // wrapping: a draw of 0 gives -1000, 1999 gives 999.
                        c.column_mut(item).push(CifValue::integer_value(static_cast<std::int64_t>(next(2000)) - 1000),
                                                QuoteStyle::Bare);
                        break;
                    default: {
                        std::string text;
                        // Zero to five pieces, so empty texts are possible too.
                        for (std::uint32_t k = next(6); k > 0; --k) text += alphabet[next(std::size(alphabet))];
                        // The style is drawn without looking at the text, so the writer often has
                        // to fall back or refuse.
                        c.column_mut(item).push(CifValue::text_value(text), static_cast<QuoteStyle>(next(4)));
                    }
                }
            }
        }
        auto written = write_preserving(doc);
        if (!written) {
            ++refused;
            continue;
        }
        auto back = parse(*written);
        ASSERT_TRUE(back.has_value()) << *written;
        EXPECT_TRUE(back->findings.empty()) << *written;
        const Category* t = back->value.blocks.at(0).find("t");
        ASSERT_NE(t, nullptr) << *written;
        for (const char* item : {"u", "v", "w"}) {
            ASSERT_NE(t->column(item), nullptr) << *written;
            EXPECT_EQ(t->column(item)->values, c.column(item)->values) << *written;
        }
    }
    // At least one refusal shows that path is reached; fewer than 150 in 300 rounds leaves more
    // than half to be read back.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 150);
}

}  // namespace
}  // namespace korvalin::cif::write
