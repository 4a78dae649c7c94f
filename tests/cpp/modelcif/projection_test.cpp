// Keeping the ModelCIF categories while an mmCIF text is parsed: which
// values count, how categories and rows are formed, the memory limit, and
// the pairwise PAE loop that becomes a matrix only in its one regular shape
// and is otherwise kept, value for value, as a category.

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "cif/reader/direct_sink.hpp"
#include "cif/syntax/parser.hpp"
#include "core/io/read_options.hpp"
#include "modelcif/read/projection.hpp"

namespace korvalin::modelcif {
namespace {

using Rows = std::vector<std::vector<std::string>>;

ModelResult<LoweredModelCif> project(const std::string& text, std::uint64_t limit = kModelCifMemoryLimit) {
    auto projection = ModelCifProjection::create(limit);
    EXPECT_TRUE(projection);
    core::ReadOptions options;
    // The sink passes the parsed values on to the projection, so the parse and the sink must be
    // finished before the projection is.
    cif::reader::ProjectedSink sink(cif::reader::DirectSink(options, {}, text.size()), *projection);
    cif::ParseState<cif::reader::ProjectedSink> state(sink);
    EXPECT_TRUE(state.run(text));
    (void)std::move(sink).finish();
    // finish consumes the projection and gives either the lowered model or the error met on the
    // way.
    return std::move(*projection).finish();
}

LoweredModelCif projected(const std::string& text) {
    auto out = project(text);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    // On an error an empty model is returned, so the checks of the caller fail in the normal way
    // instead of reading a result that is not there.
    return out ? std::move(*out) : LoweredModelCif{};
}

std::string shown(const std::optional<cif::CifValueRef>& value) {
    // No value at all is shown apart from the unknown value ?, so a test can tell the two from
    // each other.
    if (!value) return "<none>";
    switch (value->kind()) {
        case cif::ValueKind::Unknown: return "?";
        case cif::ValueKind::Inapplicable: return ".";
        case cif::ValueKind::Text: return std::string(*value->text());
        case cif::ValueKind::Integer: return std::to_string(*value->integer());
        case cif::ValueKind::Float: {
            char buffer[32];
            // to_chars writes the shortest text that reads back as the same double, so 2.5 and
            // 0.123456 come out as they were written and can be compared with the input.
            auto end = std::to_chars(buffer, buffer + sizeof buffer, *value->floating()).ptr;
            return std::string(buffer, end);
        }
    }
    return {};
}

// The category's values row by row, in item order.
Rows rows_of(const ModelCategory& category) {
    Rows rows;
    for (std::uint64_t r = 0; r < category.rows; ++r) {
        std::vector<std::string> row;
        // The row count belongs to the category, not to the column, so a column that stopped early
        // is also asked for its last rows.
        for (const CompactColumn& column : category.columns) row.push_back(shown(column.value(r)));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> names(const ModelCif& model) {
    std::vector<std::string> out;
    for (const ModelCategory& c : model.categories) out.push_back(c.name);
    return out;
}

// Values go into the text as they are, so the caller adds quotes where a value has spaces. A short
// row works only as the last one, because a loop is one run of values without row ends.
std::string loop(std::string_view category, const std::vector<std::string>& items, const Rows& rows) {
    std::string text = "loop_\n";
    for (const std::string& item : items) text += "_" + std::string(category) + "." + item + "\n";
    for (const auto& row : rows) {
        for (const std::string& value : row) text += value + " ";
        text += "\n";
    }
    return text;
}

// Metric 1 is pLDDT; metric 2 has the given type.
std::string metrics(std::string_view type) {
    // Callers put these definitions before the pairwise loop, so the type of metric 2 is known
    // when its rows arrive.
    return loop("ma_qa_metric", {"id", "name", "type", "mode"},
                {{"1", "pLDDT", "pLDDT", "local"}, {"2", "PAE", std::string(type), "local-pairwise"}});
}

const std::vector<std::string> kPairItems = {"ordinal_id",      "model_id",       "label_asym_id_1", "label_seq_id_1",
                                             "label_asym_id_2", "label_seq_id_2", "metric_id",       "metric_value"};

Rows pair_rows(const std::vector<std::string>& values, int n = 2) {
    Rows rows;
    for (int k = 0; k < n * n; ++k) {
        // Row-major order: with n = 2, k = 2 gives ordinal 3, row residue 2 and column residue 1.
        // values needs at least n * n entries.
        rows.push_back({std::to_string(k + 1), "1", "A", std::to_string(k / n + 1), "A", std::to_string(k % n + 1), "2",
                        values[static_cast<std::size_t>(k)]});
    }
    return rows;
}

// The metrics, the pairwise loop, then a category after it.
std::string pae_file(std::string_view type, const std::vector<std::string>& items, const Rows& rows) {
    // The category after the loop shows that reading goes on normally, and that a loop kept as a
    // category stays between its neighbours.
    return "data_model\n" + metrics(type) + loop("ma_qa_metric_local_pairwise", items, rows) +
           "_ma_software_group.group_id 1\n";
}

// The model's 2 x 2 matrix holds `cells` in row-major order.
void expect_cells(const ModelCif& model, const std::vector<double>& cells) {
    ASSERT_TRUE(model.pae);
    ASSERT_EQ(model.pae->matrix.size(), 2u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(model.pae->matrix.get_f64(k / 2, k % 2), cells[k]) << k;
    // The position is the index the loop would have among the categories: ma_qa_metric is at 0, so
    // the loop is at 1.
    EXPECT_EQ(model.pae->position, 1u);
}

// The expected names when the pairwise loop is kept as a category; as a matrix it is missing from
// the list.
const std::vector<std::string> kOrder = {"ma_qa_metric", "ma_qa_metric_local_pairwise", "ma_software_group"};

TEST(ModelCifProjection, KeepsTheMaCategoriesOfTheFirstBlockOnly) {
    // Values before any header count as the first block; a second block and
    // a name in capitals are not kept.
    const LoweredModelCif early = projected("_ma_entry.id e1\ndata_a\n_ma_x.id 1\n");
    // The value ahead of data_a already opened the first block, so data_a is the second one and
    // _ma_x is dropped.
    EXPECT_EQ(names(early.model), (std::vector<std::string>{"ma_entry"}));
    const LoweredModelCif model =
        projected("data_a\n_MA_QA_METRIC.id 1\n_mab.id 2\n_entity.id 1\ndata_b\n" + metrics("PAE"));
    EXPECT_TRUE(model.model.categories.empty());
    EXPECT_FALSE(model.model.pae);
}

TEST(ModelCifProjection, FormsRowsPerColumnInOrderOfArrival) {
    // Single items form a category of one row, and a second loop of the same category adds its
    // rows to the first. The last loop has five values for three items, so only metric_value is
    // one short.
    const LoweredModelCif out = projected(
        "data_a\n_ma_model_list.ordinal_id 1\n_ma_model_list.model_name 'top ranked'\n" +
        loop("ma_target_entity", {"entity_id", "data_id"}, {{"1", "1"}, {"2", "2"}}) +
        loop("ma_target_entity", {"entity_id", "data_id"}, {{"3", "3"}}) +
        loop("ma_qa_metric_global", {"model_id", "metric_id", "metric_value"}, {{"1", "1", "91.5"}, {"1", "2"}}));
    ASSERT_EQ(names(out.model), (std::vector<std::string>{"ma_model_list", "ma_target_entity", "ma_qa_metric_global"}));
    EXPECT_EQ(rows_of(out.model.categories[0]), (Rows{{"1", "top ranked"}}));
    EXPECT_EQ(rows_of(out.model.categories[1]), (Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}}));
    // The short final row reads "?" where it stops.
    EXPECT_EQ(rows_of(out.model.categories[2]), (Rows{{"1", "1", "91.5"}, {"1", "2", "?"}}));
    // The count follows the longest columns, so the incomplete row is counted as well.
    EXPECT_EQ(out.model.categories[2].rows, 2u);
}

TEST(ModelCifProjection, MemoryLimit) {
    // A limit of zero is refused when the projection is created, before any value is offered.
    auto zero = ModelCifProjection::create(0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "ModelCIF memory limit 0 must be at least one byte");

    // One byte: the first value fails, later values change nothing.
    auto tiny = ModelCifProjection::create(1);
    ASSERT_TRUE(tiny);
    // The block is opened by hand because no parser runs in this test.
    tiny->block();
    const core::ByteSpan span{};
    tiny->value("ma_qa_metric", "id", cif::CifValueRef::parse("1", cif::QuoteStyle::Bare), span);
    ASSERT_TRUE(tiny->failed());
    tiny->value("ma_other", "id", cif::CifValueRef::parse("x", cif::QuoteStyle::Bare), span);
    // The failure does not come back from value itself; it shows in failed and is handed out by
    // finish.
    auto out = std::move(*tiny).finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ModelCifError::Kind::LimitExceeded);
    // The error carries the limit in b and an amount above it in a. Neither is changed by the
    // value offered after the failure.
    EXPECT_EQ(out.error().b, 1u);
    EXPECT_GT(out.error().a, 1u);
}

struct LoopCase {
    const char* what;
    std::string type;
    bool matrix;
};

TEST(ModelCifProjection, RegularPaeLoopBecomesTheMatrix) {
    const Rows rows = pair_rows({"1", "2.5", "2.5", "1"});
    // The case of the PAE type does not matter here. A pairwise loop whose metric is a pLDDT stays
    // a category even though its rows are regular.
    const LoopCase cases[] = {{"PAE", "PAE", true}, {"pae", "pae", true}, {"pLDDT", "pLDDT", false}};
    for (const LoopCase& c : cases) {
        const LoweredModelCif out = projected(pae_file(c.type, kPairItems, rows));
        ASSERT_EQ(out.model.pae.has_value(), c.matrix) << c.what;
        if (c.matrix) {
            // A loop that became the matrix leaves no category behind; its place is kept only in
            // position.
            EXPECT_EQ(names(out.model), (std::vector<std::string>{"ma_qa_metric", "ma_software_group"}));
            const DensePae& pae = *out.model.pae;
            EXPECT_EQ(pae.matrix.size(), 2u);
            EXPECT_EQ(pae.matrix.get_f64(0, 1), 2.5);
            EXPECT_EQ(pae.matrix.get_f64(1, 1), 1.0);
            // The matrix holds only numbers, so the item order and the shared model and metric ids
            // are stored beside it.
            EXPECT_EQ(pae.columns, kPairItems);
            EXPECT_EQ(pae.model_id, "1");
            EXPECT_EQ(pae.metric_id, "2");
            EXPECT_EQ(pae.position, 1u);
        } else {
            ASSERT_EQ(names(out.model), kOrder) << c.what;
            EXPECT_EQ(out.model.categories[1].items, kPairItems);
            EXPECT_EQ(rows_of(out.model.categories[1]), rows) << c.what;
        }
    }
    // No definition of metric 2 at all: a category.
    const LoweredModelCif bare = projected("data_m\n" + loop("ma_qa_metric_local_pairwise", kPairItems, rows));
    EXPECT_FALSE(bare.model.pae);
    ASSERT_EQ(bare.model.categories.size(), 1u);
    EXPECT_EQ(rows_of(bare.model.categories[0]), rows);
}

TEST(ModelCifProjection, IrregularPairwiseLoopsKeepEveryValueInPlace) {
    std::vector<std::string> with_details = kPairItems;
    with_details.push_back("details");
    Rows detailed = pair_rows({"1", "2", "2", "1"});
    for (auto& row : detailed) row.push_back("'a note'");
    Rows detailed_expected = pair_rows({"1", "2", "2", "1"});
    // The expected text has no quotes, since they belong to the file syntax and not to the value.
    for (auto& row : detailed_expected) row.push_back("a note");

    std::vector<std::string> no_metric = kPairItems;
    // Index 6 is metric_id in kPairItems; the same index is removed from each row below to keep
    // values and items aligned.
    no_metric.erase(no_metric.begin() + 6);
    Rows metricless = pair_rows({"1", "2", "2", "1"});
    for (auto& row : metricless) row.erase(row.begin() + 6);

    Rows three = pair_rows({"1", "2", "2", "1"});
    three.pop_back();
    Rows unstated = pair_rows({"1", "2", "?", "1"});
    // Matrix row 1 in the order (A2, A2), (A2, A1).
    Rows swapped = pair_rows({"1", "2", "2", "1"});
    std::swap(swapped[2], swapped[3]);
    // The ordinals are renumbered after the swap, so they still run 1 to 4 and the residue order
    // is the only irregularity.
    swapped[2][0] = "3";
    swapped[3][0] = "4";
    // Six decimals: no layout stores them exactly.
    Rows fine = pair_rows({"0.123456", "1.654321", "2.111111", "0.5"});

    struct Case {
        const char* what;
        std::vector<std::string> items;
        Rows rows;
        Rows expected;
    };
    const Case cases[] = {
        {"an extra details item", with_details, detailed, detailed_expected},
        {"no metric_id item", no_metric, metricless, metricless},
        {"3 of 4 rows", kPairItems, three, three},
        {"a ? value", kPairItems, unstated, unstated},
        {"residues out of order", kPairItems, swapped, swapped},
        {"six decimals", kPairItems, fine, fine},
    };
    for (const Case& c : cases) {
        const LoweredModelCif out = projected(pae_file("PAE", c.items, c.rows));
        EXPECT_FALSE(out.model.pae) << c.what;
        ASSERT_EQ(names(out.model), kOrder) << c.what;
        EXPECT_EQ(out.model.categories[1].items, c.items) << c.what;
        // Rows that looked regular before the deviation must come back too. In the case with 3 of
        // 4 rows nothing is wrong until the loop ends, and all three rows have to be there.
        EXPECT_EQ(rows_of(out.model.categories[1]), c.expected) << c.what;
    }
}

TEST(ModelCifProjection, RowsTakenInBulkResumeAfterAnUnusualValue) {
    // A comment, a quoted value and a text field inside a 3 x 3 loop: rows
    // are taken straight from the text up to the text field, which the parser
    // reads, and then again.
    std::vector<std::string> values;
    // Cell k holds k + 0.5, so a value that was lost, doubled or moved shows at once in the last
    // check.
    for (int k = 0; k < 9; ++k) values.push_back(std::to_string(k) + ".5");
    Rows rows = pair_rows(values, 3);
    rows[2][2] = "'A'";
    // A text field starts with a semicolon at the beginning of a line, hence the line break in
    // front of it. Its content is A, the same chain as in the other rows.
    rows[4][4] = "\n;A\n;\n";
    std::string text = pae_file("PAE", kPairItems, rows);
    // The search text is the start of the fourth row, ordinal 4 with row residue 2, so the comment
    // falls on a row boundary where matrix row 1 begins.
    text.insert(text.find("4 1 A 2"), "# the second matrix row\n");
    const LoweredModelCif out = projected(text);
    ASSERT_TRUE(out.model.pae);
    EXPECT_EQ(names(out.model), (std::vector<std::string>{"ma_qa_metric", "ma_software_group"}));
    const PaeMatrix& matrix = out.model.pae->matrix;
    ASSERT_EQ(matrix.size(), 3u);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(matrix.get_f64(k / 3, k % 3), static_cast<double>(k) + 0.5) << k;
}

TEST(ModelCifProjection, ShortFinalPairwiseRowReadsUnstated) {
    Rows rows = pair_rows({"1", "2", "2", "1"});
    // Five values are left, so label_seq_id_2, metric_id and metric_value are missing from the
    // last row.
    rows.back().resize(5);
    const LoweredModelCif out = projected(pae_file("PAE", kPairItems, rows));
    ASSERT_EQ(names(out.model), kOrder);
    Rows expected = rows;
    // The three missing cells read ?, and such a loop is no matrix.
    expected.back().resize(8, "?");
    EXPECT_EQ(rows_of(out.model.categories[1]), expected);
}

TEST(ModelCifProjection, SecondRowInAnotherItemOrderDiverts) {
    // The second row gives metric_value before metric_id.
    const std::string text = "data_m\n" + metrics("PAE");
    const Rows rows = pair_rows({"1", "2", "2", "1"});
    auto projection = ModelCifProjection::create(kModelCifMemoryLimit);
    ASSERT_TRUE(projection);
    // The same steps as in project, but the projection is left open after the sink is finished, so
    // that more values can be offered by hand.
    cif::reader::ProjectedSink sink(cif::reader::DirectSink(core::ReadOptions{}, {}, text.size()), *projection);
    cif::ParseState<cif::reader::ProjectedSink> state(sink);
    ASSERT_TRUE(state.run(text));
    (void)std::move(sink).finish();
    const core::ByteSpan span{};
    // A loop in a file has one item order for all its rows, so this order can only be made by
    // offering the values directly.
    const auto offer = [&](const std::string& item, const std::string& value) {
        projection->value("ma_qa_metric_local_pairwise", item, cif::CifValueRef::parse(value, cif::QuoteStyle::Bare),
                          span);
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < kPairItems.size(); ++i) {
            // 13 - i exchanges the last two items: 6 becomes 7 and 7 becomes 6. The value is taken
            // from the same index as the name, so only the order changes and not the pairing.
            const std::size_t k = r == 1 && i >= 6 ? 13 - i : i;  // row 1: value, then metric
            offer(kPairItems[k], rows[r][k]);
        }
    }
    auto out = std::move(*projection).finish();
    ASSERT_TRUE(out);
    // Diverted, then densified: the same cells as the regular loop gives.
    EXPECT_EQ(names(out->model), (std::vector<std::string>{"ma_qa_metric"}));
    expect_cells(out->model, {1, 2, 2, 1});
}

TEST(ModelCifProjection, PairwiseLoopOfferedColumnByColumn) {
    // As the BinaryCIF road offers a category: all rows of one item, then the next.
    auto projection = ModelCifProjection::create(kModelCifMemoryLimit);
    ASSERT_TRUE(projection);
    // No parser announces a block here, so the test does it before the first value.
    projection->block();
    const core::ByteSpan span{};
    const auto offer_columns = [&](std::string_view category, const std::vector<std::string>& items, const Rows& rows) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            for (const auto& row : rows) {
                // The second value of the pairwise category is again an ordinal_id and not a
                // model_id, so rows cannot be completed as they arrive. The result must still
                // equal that of the loop given row by row.
                projection->value(category, items[i], cif::CifValueRef::parse(row[i], cif::QuoteStyle::Bare), span);
            }
        }
    };
    offer_columns("ma_qa_metric", {"id", "type", "mode"}, {{"1", "pLDDT", "local"}, {"2", "PAE", "local-pairwise"}});
    // The metrics were offered first, so the type of metric 2 is known and the loop again has
    // position 1.
    offer_columns("ma_qa_metric_local_pairwise", kPairItems, pair_rows({"1", "2", "2", "1"}));
    auto out = std::move(*projection).finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(names(out->model), (std::vector<std::string>{"ma_qa_metric"}));
    expect_cells(out->model, {1, 2, 2, 1});
}

TEST(ModelCifProjection, OneRowPaeLoopIsAMatrixOnlyWhenExact) {
    // No ordinal_id here: the item is optional, and the single row is a residue paired with
    // itself.
    const std::vector<std::string> items = {"model_id",       "label_asym_id_1", "label_seq_id_1", "label_asym_id_2",
                                            "label_seq_id_2", "metric_id",       "metric_value"};
    const LoweredModelCif exact = projected(pae_file("PAE", items, {{"1", "A", "1", "A", "1", "2", "12.5"}}));
    ASSERT_TRUE(exact.model.pae);
    EXPECT_EQ(exact.model.pae->matrix.size(), 1u);
    EXPECT_EQ(exact.model.pae->matrix.get_f64(0, 0), 12.5);
    EXPECT_TRUE(exact.model.pae->matrix.is_exact());

    // The same shape with six decimals: no layout holds 0.123456 exactly, so the row stays a
    // category with the value as written.
    const Rows inexact = {{"1", "A", "1", "A", "1", "2", "0.123456"}};
    const LoweredModelCif kept = projected(pae_file("PAE", items, inexact));
    EXPECT_FALSE(kept.model.pae);
    ASSERT_EQ(names(kept.model), kOrder);
    EXPECT_EQ(rows_of(kept.model.categories[1]), inexact);
}

}  // namespace
}  // namespace korvalin::modelcif
