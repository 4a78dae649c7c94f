/*
 * Checks how an mmCIF text is reduced to a projection of its first block, and how the bulk scanner
 * splits and reads long atom_site loops. The projection tests push a text through ParseState into
 * a sink, then call finish on the sink to get the result. The bulk tests work lower down: cuts
 * gives piece offsets, scan reads one piece, and PieceScanner spreads pieces over helpers. The
 * last test joins the two levels, comparing a full parse with a sink whose block, begin_loop and
 * bulk_rows are called by hand in that order.
 */
#include "cif/reader/projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cif/reader/bulk.hpp"
#include "cif/reader/direct_sink.hpp"
#include "core/parallel/shared_pool.hpp"
#include "reader_fixtures.hpp"

namespace korvalin::cif::reader {
namespace {

// The parser writes into the sink it was given, so the result is taken from the sink after run,
// and finish uses the sink up. A failed parse is reported with EXPECT_TRUE because the ASSERT
// macros cannot be used in a function that returns a value.
Projection project(const std::string& text, CategoryPredicate extra = {}) {
    core::ReadOptions options;
    DirectSink sink(options, std::move(extra), text.size());
    ParseState<DirectSink> state(sink);
    EXPECT_TRUE(state.run(text));
    return std::move(sink).finish().projection;
}

// Writes one row per entry of models, with ids counting from 1, so {1, 2} gives the rows "1 1" and
// "2 2".
std::string model_loop(const std::vector<int>& models) {
    std::string out = "loop_\n_atom_site.id\n_atom_site.pdbx_PDB_model_num\n";
    for (std::size_t i = 0; i < models.size(); ++i)
        out += std::to_string(i + 1) + " " + std::to_string(models[i]) + "\n";
    return out;
}

TEST(Projection, ModelRunsAndRowCounts) {
    Projection p = project("data_a\n" + model_loop({1, 1, 2, 2, 1}));
    // Model numbers are recorded per run of equal rows, not as a set: 1,1,2,2,1 gives {1, 2, 1},
    // with model 1 listed again when it returns.
    EXPECT_EQ(p.model_numbers, (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_EQ(p.atom_site_rows, 5u);
    EXPECT_EQ(p.atom_site_loops, 1u);
    EXPECT_TRUE(p.atom_site_seen);
    EXPECT_TRUE(p.atom_site_clean);
    // Without a model number every row is model 1.
    Projection plain = project("data_a\nloop_\n_atom_site.id\n1\n2\n");
    EXPECT_EQ(plain.model_numbers, std::vector<std::int64_t>{1});
}

TEST(Projection, LaterBlocksChangeNothing) {
    const std::string first = "data_a\n" + model_loop({1, 2});
    Projection alone = project(first);
    // The second block holds a scalar _atom_site.id, which would clear atom_site_clean in the
    // first block, and model 3 rows, which would add to the runs and the row count.
    Projection both = project(first + "data_b\n" + model_loop({3, 3, 3}) + "_atom_site.id 9\n_entity.id 1\n");
    EXPECT_EQ(both.model_numbers, alone.model_numbers);
    EXPECT_EQ(both.atom_site_rows, alone.atom_site_rows);
    EXPECT_EQ(both.atom_site_loops, 1u);
    EXPECT_TRUE(both.atom_site_clean);
    EXPECT_EQ(both.document.blocks.size(), 1u);
    EXPECT_EQ(both.document.blocks[0].find("entity"), nullptr);
}

struct CleanCase {
    // Becomes part of the test name through the lambda below, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    std::string text;
    bool clean;
};

class ProjectionCleanliness : public ::testing::TestWithParam<CleanCase> {};

TEST_P(ProjectionCleanliness, Flag) { EXPECT_EQ(project(GetParam().text).atom_site_clean, GetParam().clean); }

// Repetition is judged on category and item together, so _other.id beside _atom_site.id stays
// clean. ShortLastRow has two columns but three values, which leaves its last row one value short.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionCleanliness,
    ::testing::Values(CleanCase{"Scalar", "data_a\n_atom_site.id 1\n", false},
                      CleanCase{"RepeatedItem", "data_a\nloop_\n_atom_site.id\n_atom_site.id\n1 2\n", false},
                      CleanCase{"SameNameOtherCategory", "data_a\nloop_\n_atom_site.id\n_other.id\n1 2\n", true},
                      CleanCase{"ShortLastRow", "data_a\nloop_\n_atom_site.id\n_atom_site.x\n1 2\n3\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Projection, KeptCategories) {
    // The value before data_a makes the unnamed block the first one, so the entity found below is
    // that stray value, and what follows data_a belongs to a later block.
    const std::string text = "_entity.id 0\ndata_a\n_entity.id 1\n_chem_comp.id ALA\n" + model_loop({1});
    Projection p = project(text);
    ASSERT_EQ(p.document.blocks.size(), 1u);  // the unnamed block opened by the stray value
    EXPECT_EQ(p.document.blocks[0].name(), "");
    EXPECT_NE(p.document.blocks[0].find("entity"), nullptr);
    EXPECT_EQ(p.document.blocks[0].find("chem_comp"), nullptr);
    // Here data_a is the first block, and the predicate names the categories to keep in the
    // document.
    Projection extra = project("data_a\n_chem_comp.id ALA\n" + model_loop({1}),
                               [](std::string_view c) { return c == "chem_comp" || c == "atom_site"; });
    EXPECT_NE(extra.document.blocks[0].find("chem_comp"), nullptr);
    EXPECT_NE(extra.document.blocks[0].find("atom_site"), nullptr);
}

class Recorder final : public StreamProjection {
public:
    // Builds owned strings, so seen does not depend on the views passed in. A value with text is
    // recorded as that text, otherwise as "int" or "other".
    void value(std::string_view category, std::string_view item, const CifValueRef& value,
               const core::ByteSpan&) override {
        seen.push_back(std::string(category) + "." + std::string(item) + "=" +
                       std::string(value.text().value_or(value.integer() ? "int" : "other")));
    }
    std::vector<std::string> seen;
};

TEST(ProjectedSink, ForwardsTheMaCategoriesOfTheFirstBlock) {
    // The prefix that counts is "ma_" with its underscore: neither mab nor ma is forwarded, nor is
    // the ma_qa_metric of the second block.
    const std::string text =
        "data_a\n_ma_qa_metric.id 1\n_mab.id x\n_ma.id y\n" + model_loop({1}) + "data_b\n_ma_qa_metric.id 2\n";
    Recorder recorder;
    core::ReadOptions options;
    ProjectedSink sink(DirectSink(options, {}, text.size()), recorder);
    ParseState<ProjectedSink> state(sink);
    ASSERT_TRUE(state.run(text));
    DirectOutput out = std::move(sink).finish();
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"ma_qa_metric.id=int"});
    EXPECT_EQ(out.projection.atom_site_rows, 1u);
}

TEST(Bulk, CutsFallAfterLineFeeds) {
    EXPECT_EQ(bulk::cuts(std::string(100, 'a')), (std::vector<std::uint64_t>{0, 100}));
    std::string window(200'000, 'a');
    window[70'000] = '\n';
    window[150'000] = '\n';
    // A cut lies one past a line feed, so the feeds at 70,000 and 150,000 give 70,001 and 150,001.
    // The list includes both ends of the window, so n pieces have n + 1 offsets.
    EXPECT_EQ(bulk::cuts(window), (std::vector<std::uint64_t>{0, 70'001, 150'001, 200'000}));
    std::string no_feed(100'000, 'a');
    EXPECT_EQ(bulk::cuts(no_feed), (std::vector<std::uint64_t>{0, 100'000}));
}

TEST(Bulk, ScanStopsAndFails) {
    // One slot per loop column, in column order.
    const std::vector<std::uint8_t> slots{static_cast<std::uint8_t>(lower::Field::Id), bulk::kNotLowered,
                                          static_cast<std::uint8_t>(lower::Field::CartnX), bulk::kCompared};
    bulk::Chunk rows = bulk::scan("1 a 2.5 ?\n2 b 3.5 x\nloop_\n", slots);
    EXPECT_EQ(rows.rows(), 2u);
    EXPECT_TRUE(rows.stopped);
    // The two rows take 10 bytes each with their line feeds, so "loop_" starts at offset 20.
    EXPECT_EQ(rows.stop_offset, 20u);
    EXPECT_TRUE(rows.row_boundary);
    // Starts as the integer 7 so that the check below proves compared_values overwrote it with the
    // second row's "x".
    std::vector<CifValueRef> compared{CifValueRef(CifValueRef::Storage(std::int64_t{7}))};
    const bulk::RowShape shape = bulk::row_shape(slots);
    // Four columns less the one marked kNotLowered, which takes no place in a stored row.
    EXPECT_EQ(shape.width, 3u);
    const lower::TextRow row(rows.row(1), shape.layout);
    bulk::compared_values(rows.row(1), shape, compared);
    EXPECT_EQ(row.integer(lower::Field::Id), 2);
    EXPECT_EQ(row.real(lower::Field::CartnX), 3.5);
    EXPECT_FALSE(row.value(lower::Field::TypeSymbol));
    EXPECT_EQ(compared, (std::vector<CifValueRef>{CifValueRef(CifValueRef::Storage(std::string_view("x")))}));

    // The second row has two of its four values, so it is not counted and the scan does not end on
    // a row boundary.
    bulk::Chunk partial = bulk::scan("1 a 2.5 ?\n2 b\n", slots);
    EXPECT_FALSE(partial.row_boundary);
    EXPECT_EQ(partial.rows(), 1u);
    // A text field, an unclosed quote and an empty slot list also end without a row boundary.
    bulk::Chunk text_field = bulk::scan("1\n;a\n;\n2.5 ?\n", slots);
    EXPECT_EQ(text_field.rows(), 0u);
    EXPECT_FALSE(text_field.row_boundary);
    EXPECT_FALSE(bulk::scan("1 'a 2.5 ?\n", slots).row_boundary);
    EXPECT_FALSE(bulk::scan("1 a 2\n", {}).row_boundary);
}

TEST(Bulk, ScannerGivesEveryPieceAsItsOwnScan) {
    // Pieces taken in order, by helpers ahead or by the reading thread, hold
    // what scanning each alone gives; a second window reuses the scanner.
    const std::vector<std::uint8_t> slots{static_cast<std::uint8_t>(lower::Field::Id), bulk::kNotLowered,
                                          static_cast<std::uint8_t>(lower::Field::CartnX)};
    std::string window;
    for (int i = 0; i < 60'000; ++i) {
        window += std::to_string(i) + " x" + std::to_string(i % 13) + " " + std::to_string(i * 0.5) + "\n";
    }
    const std::vector<std::uint64_t> offsets = bulk::cuts(window);
    ASSERT_GT(offsets.size(), 10u);
    // Declared after window, offsets and slots, so it is destroyed before them.
    bulk::PieceScanner scanner(core::SharedPool::global());
    // With 0 helpers the scanning is left to the thread that calls take.
    for (const std::size_t helpers : {3u, 1u, 0u}) {
        SCOPED_TRACE(helpers);
        scanner.start(window, offsets, slots, helpers);
        ASSERT_EQ(scanner.pieces(), offsets.size() - 1);
        for (std::size_t i = 0; i < scanner.pieces(); ++i) {
            bulk::Chunk taken = scanner.take(i);
            const bulk::Chunk alone =
                bulk::scan(std::string_view(window).substr(offsets[i], offsets[i + 1] - offsets[i]), slots);
            EXPECT_EQ(taken.rows(), alone.rows());
            EXPECT_EQ(taken.row_boundary, alone.row_boundary);
            EXPECT_TRUE(taken.values == alone.values) << i;
            // Hands the chunk's storage back to the scanner. This empties taken, so it must follow
            // the comparisons.
            scanner.give(std::move(taken).storage());
        }
    }
    // A window left early: the helpers stop and the scanner ends without a hang.
    scanner.start(window, offsets, slots, 3);
    EXPECT_EQ(scanner.take(0).rows(), bulk::scan(std::string_view(window).substr(0, offsets[1]), slots).rows());
    scanner.stop();
}

TEST(Bulk, ConsumesUpToTheFirstTagAfterTheLoop) {
    const std::string text = testing::entry(testing::Shape{4, 800, 1});
    core::ReadOptions options;
    DirectSink sink(options, {}, text.size());
    ParseState<DirectSink> state(sink);
    ASSERT_TRUE(state.run(text));
    DirectOutput out = std::move(sink).finish();
    // Four chains of 800 residues with four atoms each: 12,800 rows.
    EXPECT_EQ(out.projection.atom_site_rows, 4u * 800u * 4u);
    EXPECT_NE(out.projection.document.blocks[0].find("struct_conf"), nullptr);

    // Driven by hand: from the loop's first row, the rest is consumed up to the next "loop_".
    DirectSink by_hand(options, {}, text.size());
    const std::size_t header = text.find("loop_\n_atom_site");
    const std::size_t first_row = text.find("ATOM ");
    std::vector<LoopItem> items;
    // The 6 skips "loop_\n", leaving one tag per line up to the first row. Each line ends in a
    // line feed, so the find below always succeeds.
    std::string_view names(text.data() + header + 6, first_row - header - 6);
    while (!names.empty()) {
        const std::size_t eol = names.find('\n');
        const auto [category, item] = split_tag(names.substr(0, eol));
        items.push_back(LoopItem{category, item});
        names.remove_prefix(eol + 1);
    }
    by_hand.block("gen");
    by_hand.begin_loop(items);
    const std::string_view rest = std::string_view(text).substr(first_row);
    // The count is relative to rest and stops exactly at the next loop's keyword, not past it.
    EXPECT_EQ(by_hand.bulk_rows(rest), rest.find("loop_\n_struct_conf"));
    // A rest that ends inside a row is left to the parser, however short.
    EXPECT_FALSE(by_hand.bulk_rows(rest.substr(0, rest.find('\n', 500) - 3)).has_value());
}

}  // namespace
}  // namespace korvalin::cif::reader
