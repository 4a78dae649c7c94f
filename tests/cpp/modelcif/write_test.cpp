// The ModelCIF tables in output order, their cells, and the text of the
// pairwise loop rebuilt from the dense matrix and of the kept categories.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/text_output.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/write/canonical.hpp"
#include "modelcif/write/table.hpp"
#include "modelcif/model_fixture.hpp"

namespace korvalin::modelcif::write {
namespace {

using modelcif::testing::dense_pae;
using modelcif::testing::predicted_model;

// Turns a cell into comparable text. The two empty states are sorted out first, because the last
// line dereferences the optional from as_identifier without a check. The text is copied into a
// string of its own there, since the scratch buffer ends with the call.
std::string spelling(const cif::CifValueRef& v) {
    if (v.is_unknown()) return "?";
    if (v.is_inapplicable()) return ".";
    std::string scratch;
    return std::string(*v.as_identifier(scratch));
}

// The header of a loop of the eight usual items, in their usual order.
const std::string kHeader =
    "loop_\n"
    "_ma_qa_metric_local_pairwise.ordinal_id\n"
    "_ma_qa_metric_local_pairwise.model_id\n"
    "_ma_qa_metric_local_pairwise.label_asym_id_1\n"
    "_ma_qa_metric_local_pairwise.label_seq_id_1\n"
    "_ma_qa_metric_local_pairwise.label_asym_id_2\n"
    "_ma_qa_metric_local_pairwise.label_seq_id_2\n"
    "_ma_qa_metric_local_pairwise.metric_id\n"
    "_ma_qa_metric_local_pairwise.metric_value\n";

// Gives the text write_dense_at adds for one position in the category order. The string starts
// empty, so an empty result means that nothing was written there, not even a loop header.
std::string dense_text(const ModelCif& model, std::size_t position) {
    std::string text;
    core::TextOutput out(text);
    write_dense_at(out, model, position);
    return text;
}

// Keeps the order of the tables, so one comparison checks both which tables exist and where they
// stand.
std::vector<std::string> names(const std::vector<ExportTable>& tables) {
    std::vector<std::string> out;
    for (const ExportTable& t : tables) out.emplace_back(t.name());
    return out;
}

// The matrix is read row by row: the first residue of a pair picks the row, the second the column.
// The ordinal is row * side + column + 1.
TEST(PairwiseText, RowsInMatrixOrderWithQuotedTexts) {
    ModelCif model;
    // Residue 1 sits on a chain whose label needs quotes.
    model.pae = dense_pae({{"A", 1, "GLY"}, {"B C", 7, "ALA"}}, {12.0, 1.23, 3.5, 0.0},
                          PaeLayout{100, PaeElement::Uint16, 2}, 0);
    // With side 2, the value 3.5 is at row 1, column 0, so its ordinal is 1 * 2 + 0 + 1 = 3 and
    // the chain 'B C' comes first. Whole values lose their decimals: 12.0 is written as 12 and 0.0
    // as 0.
    EXPECT_EQ(dense_text(model, 0), kHeader +
                                        "1 1 A 1 A 1 2 12\n"
                                        "2 1 A 1 'B C' 7 2 1.23\n"
                                        "3 1 'B C' 7 A 1 2 3.5\n"
                                        "4 1 'B C' 7 'B C' 7 2 0\n"
                                        "#\n");
    // Only at its own position.
    EXPECT_EQ(dense_text(model, 1), "");
}

// A missing component and a missing chain are treated differently in the text: the first only
// turns a cell into "?", the second drops the pair's row. The items here are also fewer than usual
// and in another order, which the header and the cells must both follow.
TEST(PairwiseText, ComponentsAndInvalidResidues) {
    ModelCif model;
    // The second residue has no component; the third names a chain that does not exist.
    model.pae = dense_pae({{"A", 1, "GLY"}, {"A", 2, ""}, {"A", 3, "SER"}}, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                          PaeLayout{1, PaeElement::Uint8, 0}, 0,
                          {"label_comp_id_1", "label_comp_id_2", "ordinal_id", "metric_value"});
    // The fixture takes chain labels, so the bad chain index can only be put in after the matrix
    // is built.
    model.pae->residues.entries[2].chain = 9;
    // Five of the nine pairs involve the third residue and are left out. The ordinals are not
    // closed up over the gap: row 1, column 0 of side 3 stays 1 * 3 + 0 + 1 = 4.
    EXPECT_EQ(dense_text(model, 0),
              "loop_\n"
              "_ma_qa_metric_local_pairwise.label_comp_id_1\n"
              "_ma_qa_metric_local_pairwise.label_comp_id_2\n"
              "_ma_qa_metric_local_pairwise.ordinal_id\n"
              "_ma_qa_metric_local_pairwise.metric_value\n"
              "GLY GLY 1 1\n"
              "GLY ? 2 2\n"
              "? GLY 4 4\n"
              "? ? 5 5\n"
              "#\n");
    // The table view keeps the nine rows that the text cuts to four. Its cells are addressed as
    // (item, row), both from zero, so row 6 is the pair of residues 2 and 0.
    const ExportTable table = ExportTable::of_pairwise(model);
    EXPECT_EQ(table.row_count(), 9u);
    EXPECT_EQ(spelling(table.cell(0, 3)), "?");  // residue 1 has no component
    EXPECT_EQ(spelling(table.cell(1, 1)), "?");
    EXPECT_EQ(spelling(table.cell(0, 6)), "?");  // residue 2's chain does not exist
    EXPECT_EQ(spelling(table.cell(2, 6)), "7");  // the ordinal does not depend on residues
    EXPECT_EQ(spelling(table.cell(3, 8)), "9");
    EXPECT_EQ(spelling(table.cell(4, 0)), "?");  // beyond the items
    EXPECT_EQ(spelling(table.cell(3, 9)), "?");  // beyond the matrix
}

// The pairwise table is placed by a position counted over the model's categories, including the
// empty one, although that one yields no table itself.
TEST(ExportTables, OrderCellsAndEmptyCategories) {
    struct Case {
        std::size_t position;
        std::vector<std::string> names;
    };
    // Positions 2 and 3 therefore give the same order, and 3 is the last that counts. At 4, past
    // the end, the pairwise table is not listed.
    for (const Case& c : std::vector<Case>{{0, {"ma_qa_metric_local_pairwise", "ma_qa_metric", "ma_qa_metric_local"}},
                                           {1, {"ma_qa_metric", "ma_qa_metric_local_pairwise", "ma_qa_metric_local"}},
                                           // Before the empty category, and after every category.
                                           {2, {"ma_qa_metric", "ma_qa_metric_local", "ma_qa_metric_local_pairwise"}},
                                           {3, {"ma_qa_metric", "ma_qa_metric_local", "ma_qa_metric_local_pairwise"}},
                                           {4, {"ma_qa_metric", "ma_qa_metric_local"}}}) {
        const ModelCif model = predicted_model(c.position);
        EXPECT_EQ(names(export_tables(model)), c.names) << c.position;
    }

    // At position 1 the pairwise table falls between the two filled categories, so the indexes 1
    // and 2 used below depend on this choice.
    const ModelCif model = predicted_model(1);
    const std::vector<ExportTable> tables = export_tables(model);
    const ExportTable& pairwise = tables[1];
    ASSERT_TRUE(pairwise.is_pairwise());
    EXPECT_EQ(pairwise.row_count(), 4u);
    ASSERT_EQ(pairwise.items().size(), 8u);
    std::vector<std::string> third;
    for (std::size_t c = 0; c < 8; ++c) third.push_back(spelling(pairwise.cell(c, 2)));
    // Row 2 of a matrix of side 2 is the pair of residues 1 and 0: ordinal 3, sequence numbers 2
    // then 1.
    EXPECT_EQ(third, (std::vector<std::string>{"3", "1", "A", "2", "A", "1", "2", "3.5"}));
    EXPECT_EQ(pairwise.cell(3, 2).kind(), cif::ValueKind::Integer);
    // The comparison is exact, so a value narrowed to float on the way would not match.
    EXPECT_EQ(pairwise.cell(7, 1).floating(), 1.23);

    const ExportTable& local = tables[2];
    EXPECT_EQ(local.row_count(), 2u);
    EXPECT_EQ(spelling(local.cell(4, 0)), "90");
    EXPECT_EQ(spelling(local.cell(5, 0)), "?");  // no such column

    // No matrix, or one of side 0: no pairwise table and no loop text.
    ModelCif plain = predicted_model(0);
    plain.pae.reset();
    EXPECT_EQ(names(export_tables(plain)), (std::vector<std::string>{"ma_qa_metric", "ma_qa_metric_local"}));
    // Here the matrix is present but has no residues, which must act like no matrix at all: the
    // two filled categories remain and not even a loop header is written.
    plain.pae = dense_pae({}, {}, PaeLayout{}, 0);
    EXPECT_EQ(export_tables(plain).size(), 2u);
    EXPECT_EQ(dense_text(plain, 0), "");
}

// Checks the whole output in one piece, so the order of the blocks and the "#" line closing each
// of them count as well as the cells.
TEST(CategoryText, KeyValueLoopAndPairwisePlace) {
    ModelCif model = predicted_model(1);
    // Cut to a single row, this category is written as key and value lines; the other one keeps
    // two rows and stays a loop.
    model.categories[0] = modelcif::testing::category("ma_qa_metric", {{"id", {"2"}}, {"name", {"PAE score"}}});
    // An item whose column is missing reads "?".
    model.categories[1].items.push_back("extra");
    std::string text;
    core::TextOutput out(text);
    write_categories_to(out, model);
    // The empty category leaves no trace at the end, neither a header nor a "#". The extra item
    // still gets its header line and a cell in both rows, so the loop stays rectangular.
    EXPECT_EQ(text,
              "_ma_qa_metric.id 2\n"
              "_ma_qa_metric.name 'PAE score'\n"
              "#\n" +
                  kHeader +
                  "1 1 A 1 A 1 2 12\n"
                  "2 1 A 1 A 2 2 1.23\n"
                  "3 1 A 2 A 1 2 3.5\n"
                  "4 1 A 2 A 2 2 0\n"
                  "#\n"
                  "loop_\n"
                  "_ma_qa_metric_local.ordinal_id\n"
                  "_ma_qa_metric_local.label_asym_id\n"
                  "_ma_qa_metric_local.label_seq_id\n"
                  "_ma_qa_metric_local.metric_id\n"
                  "_ma_qa_metric_local.metric_value\n"
                  "_ma_qa_metric_local.extra\n"
                  "1 A 1 1 90 ?\n"
                  "2 A 2 1 75.5 ?\n"
                  "#\n");
}

}  // namespace
}  // namespace korvalin::modelcif::write
