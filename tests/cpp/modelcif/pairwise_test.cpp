// Streaming the pairwise PAE loop: the one streamable shape becomes a dense
// matrix; every deviation answers false at the loop row that shows it, and
// `cell` rebuilds the accepted rows for the replay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelcif/read/pairwise.hpp"

namespace korvalin::modelcif {
namespace {

// Only the last test comes near this limit: it feeds a first matrix row whose length squared
// passes 536870912.
constexpr std::uint64_t kBudget = 536870912;
// Tests edit single cells by position in this list: index 0 is the ordinal, 1 the model, 3 the row
// residue number and 7 the value. A new order here means changing pairs and those edits too.
const std::vector<std::string> kItems = {"ordinal_id",      "model_id",       "label_asym_id_1", "label_seq_id_1",
                                         "label_asym_id_2", "label_seq_id_2", "metric_id",       "metric_value"};

// Feeds loop rows as the reader does; gives the number of rows accepted
// before the first false answer.
std::size_t feed(PairwiseStream& stream, const std::vector<std::string>& items,
                 const std::vector<std::vector<std::string>>& rows) {
    // The index of the refused row equals the number of rows accepted before it, so r can be
    // returned as it is.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Each name must be one that pairwise_slot knows, because the slot is dereferenced
            // just below.
            const auto slot = pairwise_slot(items[i]);
            EXPECT_TRUE(slot) << items[i];
            // The item order is recorded from row 0 alone; later rows fill the same slots in the
            // same order.
            if (r == 0) stream.order.push_back(*slot);
            // Bare style matters: an unquoted ? or . parses as unknown or inapplicable, and digits
            // parse as numbers.
            stream.slots[*slot].set(cif::CifValueRef::parse(rows[r][i], cif::QuoteStyle::Bare));
        }
        // Row 0 ends through its own call because the set of items is complete only then; the
        // later rows go through process_row.
        const bool ok = r == 0 ? stream.finish_first_row() : stream.process_row();
        if (!ok) return r;
    }
    return rows.size();
}

// (ordinal, row residue A<i>, column residue A<j>, value) rows.
std::vector<std::vector<std::string>> pairs(const std::vector<std::pair<int, int>>& cells,
                                            const std::vector<std::string>& values) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        // Model 1, chain A and metric 2 are fixed, so a test varies only residues and values. Cell
        // k takes values[k], so values needs at least as many entries as cells.
        rows.push_back({std::to_string(k + 1), "1", "A", std::to_string(cells[k].first), "A",
                        std::to_string(cells[k].second), "2", values[k]});
    }
    return rows;
}

// Row-major order with the row residue outermost: square(2) gives (1,1), (1,2), (2,1), (2,2), the
// order the stream accepts.
std::vector<std::pair<int, int>> square(int n) {
    std::vector<std::pair<int, int>> cells;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) cells.emplace_back(i, j);
    }
    return cells;
}

TEST(PairwiseStream, TwoResiduesBecomeAMatrix) {
    // The last argument comes back unchanged from position() below.
    PairwiseStream stream(kBudget, kAutomaticLayout, 3);
    ASSERT_EQ(feed(stream, kItems, pairs(square(2), {"0", "1.5", "1.5", "0"})), 4u);
    ASSERT_TRUE(stream.matrix());
    // One value with a decimal is enough for the layout with 10 and 1; whole numbers alone give 1
    // and 0, as the 300 case further down shows.
    EXPECT_EQ(stream.matrix()->layout(), (PaeLayout{10, PaeElement::Uint8, 1}));
    EXPECT_EQ(stream.matrix()->get_f64(1, 0), 1.5);
    EXPECT_EQ(stream.cells(), 4u);
    EXPECT_EQ(stream.position(), 3u);
    EXPECT_EQ(stream.residues().entries.size(), 2u);
    EXPECT_EQ(stream.residues().chains, (std::vector<std::string>{"A"}));
    // kItems has no label_comp_id items, so the residues carry no component and the component cell
    // below reads unknown.
    EXPECT_EQ(stream.residues().entries[1].component, ResidueIndex::kNoComponent);

    // The replay: every value a float once one was written as a float.
    EXPECT_EQ(stream.cell(2, kOrdinal), cif::CifValue::integer_value(3));
    EXPECT_EQ(stream.cell(2, kModel), cif::CifValue::integer_value(1));
    EXPECT_EQ(stream.cell(2, kMetric), cif::CifValue::integer_value(2));
    EXPECT_EQ(stream.cell(2, kAsym1), cif::CifValue::text_value("A"));
    EXPECT_EQ(stream.cell(2, kSeq1), cif::CifValue::integer_value(2));
    EXPECT_EQ(stream.cell(2, kSeq2), cif::CifValue::integer_value(1));
    EXPECT_EQ(stream.cell(2, kComp2), cif::CifValue::unknown());
    EXPECT_EQ(stream.cell(0, kValue), cif::CifValue::float_value(0.0));
    EXPECT_EQ(stream.cell(1, kValue), cif::CifValue::float_value(1.5));
    // Four rows were accepted, so index 4 is past the end and reads unknown.
    EXPECT_EQ(stream.cell(4, kValue), cif::CifValue::unknown());
}

TEST(PairwiseStream, ReplayBeforeTheMatrixKeepsIntegers) {
    PairwiseStream stream(kBudget, kAutomaticLayout, 0);
    // The third row still belongs to row residue 1 but repeats column residue 1, so it is refused
    // while matrix row 0 is open and no matrix exists yet.
    ASSERT_EQ(feed(stream, kItems, pairs({{1, 1}, {1, 2}, {1, 1}}, {"4", "5", "6"})), 2u);
    EXPECT_FALSE(stream.matrix());
    // Both accepted values were written without a decimal point, so they come back as integers,
    // unlike the 0 in the test above.
    EXPECT_EQ(stream.cell(1, kValue), cif::CifValue::integer_value(5));
    EXPECT_EQ(stream.cell(1, kSeq1), cif::CifValue::integer_value(1));
    EXPECT_EQ(stream.cell(1, kSeq2), cif::CifValue::integer_value(2));
    EXPECT_EQ(stream.cell(1, kOrdinal), cif::CifValue::integer_value(2));
}

TEST(PairwiseStream, RefusedShapes) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        std::size_t accepted;
    };
    const std::vector<std::string> four = {"0", "1", "1", "0"};
    // Each variant below starts from a valid 2 x 2 loop and changes one cell, so the refusal can
    // come only from that cell.
    auto ordinals = pairs(square(2), four);
    ordinals[2][0] = "4";
    auto unstated = pairs(square(2), four);
    unstated[1][7] = "?";
    auto second_model = pairs(square(2), four);
    second_model[3][1] = "2";
    auto inapplicable_seq = pairs(square(2), four);
    inapplicable_seq[2][3] = ".";
    // The last number is the loop row that shows the fault. With six decimals it is 2: the first
    // two values pass, and the refusal comes at the row that opens matrix row 1. 9007199254740993
    // is 2^53 + 1, which a double cannot hold, so row 0 is already refused.
    const Case cases[] = {
        {"first cell off the diagonal", pairs({{1, 2}, {1, 1}, {2, 2}, {2, 1}}, four), 0},
        {"matrix row 1 out of order", pairs({{1, 1}, {1, 2}, {2, 2}, {2, 1}}, four), 2},
        {"ordinal 4 after 2", ordinals, 2},
        {"metric value ?", unstated, 1},
        {"a second model", second_model, 3},
        {"label_seq_id .", inapplicable_seq, 2},
        {"a column residue twice", pairs({{1, 1}, {1, 2}, {1, 2}}, {"0", "1", "1"}), 2},
        {"a loop longer than n x n", pairs({{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}}, {"0", "1", "1", "0", "0"}), 4},
        {"six decimals", pairs(square(2), {"0.123456", "1.654321", "2.111111", "0.5"}), 2},
        {"a value too large for 2^53", pairs({{1, 1}}, {"9007199254740993"}), 0},
    };
    for (const Case& c : cases) {
        // A new stream for each case, since order and slots keep what an earlier feed put there.
        PairwiseStream stream(kBudget, kAutomaticLayout, 0);
        EXPECT_EQ(feed(stream, kItems, c.rows), c.accepted) << c.what;
    }
}

TEST(PairwiseStream, ItemSets) {
    // A component for the row residue without one for the column residue is refused as soon as row
    // 0 ends, and the header does not count as done.
    std::vector<std::string> half_components = kItems;
    half_components.push_back("label_comp_id_1");
    PairwiseStream one_sided(kBudget, kAutomaticLayout, 0);
    auto rows = pairs(square(1), {"0"});
    rows[0].push_back("ALA");
    EXPECT_EQ(feed(one_sided, half_components, rows), 0u);
    EXPECT_TRUE(one_sided.header_done() == false);

    // Components on both sides, no ordinal: one loop row of one residue.
    const std::vector<std::string> items = {"model_id",        "label_asym_id_1", "label_seq_id_1",
                                            "label_comp_id_1", "label_asym_id_2", "label_seq_id_2",
                                            "label_comp_id_2", "metric_id",       "metric_value"};
    PairwiseStream single(kBudget, kAutomaticLayout, 0);
    ASSERT_EQ(feed(single, items, {{"m", "B", "7", "GLY", "B", "7", "GLY", "pae", "2.5"}}), 1u);
    EXPECT_TRUE(single.header_done());
    EXPECT_EQ(single.column, 0u);
    // With a single residue no second matrix row arrives to start the matrix, so the caller has to
    // start it after the last loop row.
    ASSERT_TRUE(single.start_matrix());
    EXPECT_EQ(single.matrix()->size(), 1u);
    EXPECT_EQ(single.matrix()->get_f64(0, 0), 2.5);
    EXPECT_EQ(single.cell(0, kComp1), cif::CifValue::text_value("GLY"));
    // The model was written as the text m, not as a number, and is given back as text.
    EXPECT_EQ(single.cell(0, kModel), cif::CifValue::text_value("m"));

    // A residue whose component differs from the one row 0 named.
    PairwiseStream components(kBudget, kAutomaticLayout, 0);
    // Loop row 1 names residue B 8 as ALA and loop row 2 names it SER, so the third row is
    // refused.
    EXPECT_EQ(feed(components, items,
                   {{"m", "B", "7", "GLY", "B", "7", "GLY", "pae", "0"},
                    {"m", "B", "7", "GLY", "B", "8", "ALA", "pae", "1"},
                    {"m", "B", "8", "ALA", "B", "7", "SER", "pae", "1"}}),
              2u);

    Field refused;
    refused.set(cif::CifValueRef::parse("x", cif::QuoteStyle::Bare));
    PairwiseStream rejecting(kBudget, kAutomaticLayout, 0);
    // A rejected value is kept together with its item name, apart from the accepted rows.
    rejecting.reject("metric_value", refused);
    EXPECT_TRUE(rejecting.failed());
    ASSERT_TRUE(rejecting.rejected());
    EXPECT_EQ(rejecting.rejected()->first, "metric_value");
    EXPECT_EQ(rejecting.rejected()->second.text, "x");
}

TEST(PairwiseStream, RelayoutCopiesEveryEarlierCell) {
    std::vector<std::string> values;
    // Cell 201 is matrix row 13, column 6 (13 * 15 + 6). Its 300 does not fit one byte, so the
    // layout must widen when 201 smaller cells are already stored.
    for (int k = 0; k < 225; ++k) values.push_back(k <= 200 ? std::to_string(k) : k == 201 ? "300" : "0");
    PairwiseStream stream(kBudget, kAutomaticLayout, 0);
    ASSERT_EQ(feed(stream, kItems, pairs(square(15), values)), 225u);
    const PaeMatrix& m = *stream.matrix();
    EXPECT_EQ(m.layout(), (PaeLayout{1, PaeElement::Uint16, 0}));
    EXPECT_TRUE(m.is_exact());
    for (int k = 0; k <= 200; ++k) EXPECT_EQ(m.get_f64(k / 15, k % 15), k);
    EXPECT_EQ(m.get_f64(201 / 15, 201 % 15), 300.0);
    EXPECT_EQ(stream.cell(201, kValue), cif::CifValue::integer_value(300));

    std::vector<std::string> tenths(16, "3");
    // Cell 9 is row 2, column 1. The rows before it hold whole numbers only, so 12.5 forces a
    // finer layout in the middle of the matrix.
    tenths[9] = "12.5";
    PairwiseStream finer(kBudget, kAutomaticLayout, 0);
    ASSERT_EQ(feed(finer, kItems, pairs(square(4), tenths)), 16u);
    EXPECT_EQ(finer.matrix()->layout(), (PaeLayout{10, PaeElement::Uint8, 1}));
    EXPECT_EQ(finer.matrix()->get_f64(2, 1), 12.5);
}

TEST(PairwiseStream, RowZeroIsBoundedByTheBudget) {
    PairwiseStream stream(kBudget, kAutomaticLayout, 0);
    std::vector<std::vector<std::string>> rows;
    for (int j = 1; j <= 23171; ++j)
        rows.push_back({std::to_string(j), "1", "A", "1", "A", std::to_string(j), "2", "0"});
    // 23170 squared is 536848900 and fits the budget; 23171 squared is 536895241 and does not. The
    // stream refuses while still in row 0, before a matrix of that size is needed.
    EXPECT_EQ(feed(stream, kItems, rows), 23170u);
}

}  // namespace
}  // namespace korvalin::modelcif
