/*
 * Drives the CIF parser from text or bytes and checks what reaches a sink, what document is built
 * and which findings are reported. RecordingSink turns the parser's callbacks into lines of text,
 * which makes the order of events comparable, while most of the other tests inspect the Document
 * made by parse. Recoverable problems come back as findings beside a value, and fatal ones as an
 * error that carries diagnostics. A span here is a start position (byte offset from 0, line and
 * column from 1) followed by the end byte offset.
 */
#include "cif/syntax/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cif/document/document_sink.hpp"
#include "core/io/input_buffer.hpp"

namespace korvalin::cif {
namespace {

using core::ByteSpan;
using core::Code;
using core::Diagnostic;
using core::Position;

// Records every event as one line of text.
class RecordingSink final : public ValueSink {
public:
    // Handed out by finish, and so becomes the value of the parse result. Tests read it there
    // because the sink itself has been moved into the parser.
    std::vector<std::string> events;
    // What bulk_rows replies: empty declines the offer and rows keep arriving value by value,
    // while a number is the count of bytes the sink claims to have consumed from the offered text.
    std::optional<std::uint64_t> bulk_answer;
    std::vector<std::string_view> bulk_offers;

    void block(std::string_view name) override { events.push_back("block " + std::string(name)); }
    void begin_loop(std::span<const LoopItem> items) override {
        std::string e = "begin_loop";
        for (const LoopItem& i : items) e.append(" ").append(i.category).append(".").append(i.item);
        events.push_back(e);
    }
    void value(std::uint32_t column, std::string_view category, std::string_view item, std::string_view text,
               QuoteStyle, const ByteSpan& span) override {
        // Only the start of the span is written, as line:column; the quote style is left out of
        // the record.
        events.push_back("value " + std::to_string(column) + " " + std::string(category) + "." + std::string(item) +
                         "=" + std::string(text) + " @" + std::to_string(span.start.line) + ":" +
                         std::to_string(span.start.column));
    }
    void end_row() override { events.push_back("end_row"); }
    std::optional<std::uint64_t> bulk_rows(std::string_view rest) override {
        bulk_offers.push_back(rest);
        events.push_back("bulk_rows");
        return bulk_answer;
    }
    void close_loop() override { events.push_back("close_loop"); }
    std::vector<std::string> finish() && { return std::move(events); }
};

Parsed<Document> parse_ok(std::string_view text) {
    auto result = parse(text);
    // EXPECT is used since ASSERT cannot return from a function that yields a value. On failure
    // the caller gets an empty document.
    EXPECT_TRUE(result.has_value()) << text;
    if (!result) return {};
    return std::move(*result);
}

TEST(Parser, SplitTag) {
    using P = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(split_tag("_atom_site.Cartn_x"), (P{"atom_site", "Cartn_x"}));
    // Without a dot the whole name serves as both category and item; with several, only the first
    // dot splits.
    EXPECT_EQ(split_tag("_cell_length_a"), (P{"cell_length_a", "cell_length_a"}));
    EXPECT_EQ(split_tag("_a.b.c"), (P{"a", "b.c"}));
}

TEST(Parser, EventOrderForItemsLoopsAndBulkOffer) {
    RecordingSink sink;
    auto result = parse_with("data_x _a.b 1 loop_ _c.d _c.e 2 3 4 5 data_y", std::move(sink));
    ASSERT_TRUE(result.has_value());
    // An item outside a loop is located by its tag (column 8, not the 1 at column 13), while loop
    // values are located by themselves. The bulk offer comes once, after the first complete row.
    // As the sink declines it, the second row arrives as ordinary values and no further offer
    // follows.
    EXPECT_EQ(result->value, (std::vector<std::string>{"block x", "value 0 a.b=1 @1:8", "end_row", "begin_loop c.d c.e",
                                                       "value 0 c.d=2 @1:31", "value 1 c.e=3 @1:33", "end_row",
                                                       "bulk_rows", "value 0 c.d=4 @1:35", "value 1 c.e=5 @1:37",
                                                       "end_row", "close_loop", "block y"}));
    EXPECT_TRUE(result->findings.empty());
}

TEST(Parser, BulkRowsConsumedSkipsRowsAndCountsLines) {
    RecordingSink sink;
    // The count starts right after the first row and includes the leading space and the line
    // break: one space, "3", space, "4", newline, "5", space, "6" make 8.
    sink.bulk_answer = 8;  // " 3 4\n5 6" taken by the sink
    std::string_view text = "data_x loop_ _a.x _a.y 1 2 3 4\n5 6\n_b.c 7";
    auto result = parse_with(text, std::move(sink));
    ASSERT_TRUE(result.has_value());
    // The skipped rows leave no value events, but their line break still counts. Were it missed,
    // _b.c would be placed at 2:1 instead of 3:1.
    EXPECT_EQ(result->value,
              (std::vector<std::string>{"block x", "begin_loop a.x a.y", "value 0 a.x=1 @1:24", "value 1 a.y=2 @1:26",
                                        "end_row", "bulk_rows", "close_loop", "value 0 b.c=7 @3:1", "end_row"}));
}

TEST(Parser, IncompleteLoopRowIsReportedAtTheLoopKeyword) {
    auto parsed = parse_ok("data_x loop_ _a.x _a.y 1 2 3");
    ASSERT_EQ(parsed.findings.size(), 1u);
    const Diagnostic& d = parsed.findings[0];
    EXPECT_EQ(d.code, Code::error(1103));
    EXPECT_EQ(d.message(), "loop_ row count is not a multiple of the column count");
    // "data_x " takes bytes 0 to 6, so loop_ starts at byte 7, column 8, and ends before byte 12.
    EXPECT_EQ(d.span, (ByteSpan{Position{7, 1, 8}, 12}));
    EXPECT_EQ(d.category, std::optional<std::string>("a"));
    EXPECT_EQ(d.context, (std::vector<core::ContextItem>{{"items", "2"}, {"values in the final row", "1"}}));
    const Category* a = parsed.value.blocks.at(0).find("a");
    ASSERT_NE(a, nullptr);
    // The partial row is kept, not dropped, which leaves the columns uneven: x has two values and
    // y one.
    EXPECT_EQ(a->column("x")->values, (std::vector<CifValue>{CifValue::integer_value(1), CifValue::integer_value(3)}));
    EXPECT_EQ(a->column("y")->values, (std::vector<CifValue>{CifValue::integer_value(2)}));
}

TEST(Parser, ValueBeforeAnyBlockOpensAnUnnamedBlock) {
    auto parsed = parse_ok("_a.b 1");
    ASSERT_EQ(parsed.value.blocks.size(), 1u);
    EXPECT_EQ(parsed.value.blocks[0].name(), "");
    EXPECT_EQ(parsed.value.blocks[0].find("a")->value("b", 0)->integer(), 1);
    ASSERT_EQ(parsed.findings.size(), 1u);
    EXPECT_EQ(parsed.findings[0].code, Code::error(1106));
    // The finding points at the value, byte 5, and not at the tag before it.
    EXPECT_EQ(parsed.findings[0].span, (ByteSpan{Position{5, 1, 6}, 6}));
}

TEST(Parser, FailuresWithoutADocument) {
    // Input with no data at all has no place to point to, hence a diagnostic without a span.
    for (std::string_view text : {"", "# only a comment\n"}) {
        auto result = parse(text);
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(result.error().diagnostics.size(), 1u);
        EXPECT_EQ(result.error().diagnostics[0].code, Code::error(1106));
        EXPECT_EQ(result.error().diagnostics[0].span, std::nullopt);
    }

    auto bad = parse("data_x _a.b 1 \xFF\xFE");
    ASSERT_FALSE(bad.has_value());
    ASSERT_EQ(bad.error().diagnostics.size(), 1u);
    const Diagnostic& d = bad.error().diagnostics[0];
    EXPECT_EQ(d.code, Code::error(1201));
    EXPECT_EQ(d.message(), "input is not valid text");
    // Invalid text is reported with an empty span at the very start, although the first bad byte
    // is at offset 14.
    EXPECT_EQ(d.span, (ByteSpan{Position{0, 1, 1}, 0}));

    // Findings pushed before an unterminated quote are kept beside it.
    auto open = parse("data_x 5\n_a.b 'open");
    ASSERT_FALSE(open.has_value());
    ASSERT_EQ(open.error().diagnostics.size(), 2u);
    EXPECT_EQ(open.error().diagnostics[0].code, Code::error(1105));
    EXPECT_EQ(open.error().diagnostics[1].code, Code::error(1101));
    EXPECT_EQ(open.error().diagnostics[1].span, (ByteSpan{Position{14, 2, 6}, 14}));

    auto field = parse("data_x _a.b\n;never closed\n");
    ASSERT_FALSE(field.has_value());
    EXPECT_EQ(field.error().diagnostics[0].code, Code::error(1102));
    EXPECT_EQ(field.error().diagnostics[0].message(), "unterminated multi-line text field");
    EXPECT_EQ(field.error().diagnostics[0].span, (ByteSpan{Position{12, 2, 1}, 12}));
}

TEST(Parser, PendingTagsAndStrayValues) {
    // A tag without value is replaced silently; a dangling last tag is reported.
    auto parsed = parse_ok("data_x _a.b _a.c 5 6 _a.d");
    const Category* a = parsed.value.blocks[0].find("a");
    // A tag that is replaced before it gets a value leaves no column behind, not even an empty
    // one.
    EXPECT_EQ(a->column("b"), nullptr);
    EXPECT_EQ(a->value("c", 0)->integer(), 5);
    ASSERT_EQ(parsed.findings.size(), 2u);
    EXPECT_EQ(parsed.findings[0].code, Code::error(1105));
    EXPECT_EQ(parsed.findings[0].message(), "value outside any category");
    // Once _a.c has taken the 5, no tag is waiting, so the 6 at byte 19 belongs to nothing. The
    // dangling _a.d is only noticed at the end of input and carries no span.
    EXPECT_EQ(parsed.findings[0].span->start.byte_offset, 19u);
    EXPECT_EQ(parsed.findings[1].message(), "an item name was not followed by a value");
    EXPECT_EQ(parsed.findings[1].span, std::nullopt);
}

TEST(Parser, PendingTagTakesTheValueAcrossALoopHeader) {
    // The waiting _a.b survives the loop header and takes the 1; the loop then begins its first
    // row with the 2.
    auto parsed = parse_ok("data_x _a.b loop_ _c.d 1 2");
    EXPECT_TRUE(parsed.findings.empty());
    const DataBlock& x = parsed.value.blocks[0];
    EXPECT_EQ(x.find("a")->value("b", 0)->integer(), 1);
    EXPECT_EQ(x.find("c")->column("d")->values, (std::vector<CifValue>{CifValue::integer_value(2)}));
}

TEST(Parser, BlocksLoopsAndSaveFrames) {
    // Covers four rules at once: a loop without values stores no category, a repeated block name
    // opens a second block instead of merging, a repeated item adds a row, and the contents of a
    // save frame go into the block around it.
    auto parsed = parse_ok(
        "data_x loop_ _a.x _a.y data_z _a.b 1 _a.b 2\n"
        "data_z save_f _s.t 3 save_ data_q _cell_length_a 5.5");
    EXPECT_TRUE(parsed.findings.empty());
    const auto& blocks = parsed.value.blocks;
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_TRUE(blocks[0].categories().empty());
    EXPECT_EQ(blocks[1].name(), "z");
    EXPECT_EQ(blocks[2].name(), "z");
    EXPECT_EQ(blocks[1].find("a")->column("b")->values,
              (std::vector<CifValue>{CifValue::integer_value(1), CifValue::integer_value(2)}));
    EXPECT_EQ(blocks[2].find("s")->value("t", 0)->integer(), 3);
    EXPECT_EQ(blocks[3].find("cell_length_a")->value("cell_length_a", 0)->floating(), 5.5);
}

TEST(Parser, DocumentKeepsQuoteStylesMarkersAndSharesTexts) {
    auto parsed = parse_ok("data_x\nloop_\n_a.v\n_a.w\n? '?'\n. \".\"\nA 'A'\n;A\n; \"A\"\n");
    const Category* a = parsed.value.blocks[0].find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->span(), (ByteSpan{Position{23, 5, 1}, 24}));  // where its first value was
    const Column& v = *a->column("v");
    const Column& w = *a->column("w");
    // Bare ? and . are markers without text, whereas the quoted forms in the other column are
    // one-character strings.
    EXPECT_TRUE(v.values[0].is_unknown());
    EXPECT_TRUE(v.values[1].is_inapplicable());
    EXPECT_EQ(w.values[0].text(), "?");
    EXPECT_EQ(w.values[1].text(), ".");
    EXPECT_EQ(v.quotes,
              (std::vector<QuoteStyle>{QuoteStyle::Bare, QuoteStyle::Bare, QuoteStyle::Bare, QuoteStyle::TextField}));
    EXPECT_EQ(w.quotes, (std::vector<QuoteStyle>{QuoteStyle::Single, QuoteStyle::Double, QuoteStyle::Single,
                                                 QuoteStyle::Double}));
    // Every "A" is one stored string.
    EXPECT_TRUE(v.values[2].shared()->shares_storage_with(*w.values[2].shared()));
    // The line break before the closing semicolon is not part of a text field, so its content is
    // exactly "A" and can share storage with the quoted one.
    EXPECT_TRUE(v.values[3].shared()->shares_storage_with(*w.values[3].shared()));
}

TEST(Parser, ParsesAWholeInputBuffer) {
    std::string_view text = "data_b\n_entry.id 1ABC\n";
    auto input = core::InputBuffer::from_vector(std::vector<std::uint8_t>(text.begin(), text.end()));
    auto parsed = parse(input);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value.blocks.at(0).find("entry")->identifier("id", 0), "1ABC");

    // 0xE9 opens a multi-byte sequence in UTF-8 and nothing follows it, so the buffer overload
    // must reject the bytes just as the text overload does.
    std::vector<std::uint8_t> latin1 = {'d', 'a', 't', 'a', '_', 'x', ' ', 0xE9};
    auto bad = parse(core::InputBuffer::from_vector(latin1));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().primary().code, Code::error(1201));
}

TEST(Parser, FilteredSinkStoresOnlyAcceptedCategories) {
    // The predicate gets the category name. Refused values are still parsed, and storage resumes
    // with _e.f after the loop.
    auto result =
        parse_with("data_x _a.b 1 loop_ _c.d 2 3 _e.f 4", DocumentSink([](std::string_view c) { return c != "c"; }));
    ASSERT_TRUE(result.has_value());
    const DataBlock& x = result->value.blocks[0];
    ASSERT_EQ(x.categories().size(), 2u);
    EXPECT_EQ(x.categories()[0].name(), "a");
    EXPECT_EQ(x.categories()[1].name(), "e");
}

TEST(Parser, BlankedItemsKeepTheirRowCounts) {
    // The final row of the loop is short: only "a" has a third value.
    auto result = parse_with("data_x loop_ _c.a _c.b 1 'one' 2 two 3 _e.f 4 _g.h 5",
                             DocumentSink([](std::string_view c) { return c != "g"; },
                                          [](std::string_view, std::string_view item) { return item == "b"; }));
    ASSERT_TRUE(result.has_value());
    const DataBlock& x = result->value.blocks[0];
    ASSERT_EQ(x.categories().size(), 2u);
    const Category& c = *x.find("c");
    // Column b holds only two values, so the count of 3 can come only from a. This is why a
    // blanked item stores "." for each value instead of losing its column.
    EXPECT_EQ(c.row_count(), 3u);
    EXPECT_TRUE(c.value("a", 0)->is_inapplicable());
    EXPECT_TRUE(c.value("a", 2)->is_inapplicable());
    EXPECT_EQ(c.value("b", 1)->text(), "two");
    EXPECT_EQ(c.column("b")->quote(0), QuoteStyle::Single);
    EXPECT_TRUE(x.find("e")->value("f", 0)->is_inapplicable());
    EXPECT_EQ(x.find("g"), nullptr);
}

}  // namespace
}  // namespace korvalin::cif
