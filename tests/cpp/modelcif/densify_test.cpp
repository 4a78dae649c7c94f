// PAE densification of a kept pairwise category: the regular loop becomes a
// dense matrix at the category's place; every irregular one stays a category.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "modelcif/category_fixture.hpp"
#include "modelcif/dense/densify.hpp"

namespace korvalin::modelcif {
namespace {

using fixture::category;
using fixture::Items;

// The 2 x 2 loop of residues A:1 and A:2, metric 2, model 1.
Items pairwise_items() {
    // The second residue runs fastest, so loop row 1 is cell (0, 1) and row 2 is cell (1, 0).
    // Tests rely on the order of the items: ordinal_id first, metric_value last.
    return {{"ordinal_id", {"1", "2", "3", "4"}},      {"model_id", {"1", "1", "1", "1"}},
            {"label_asym_id_1", {"A", "A", "A", "A"}}, {"label_seq_id_1", {"1", "1", "2", "2"}},
            {"label_asym_id_2", {"A", "A", "A", "A"}}, {"label_seq_id_2", {"1", "2", "1", "2"}},
            {"metric_id", {"2", "2", "2", "2"}},       {"metric_value", {"1", "2.5", "2.5", "1"}}};
}

std::vector<std::string>& values_of(Items& items, std::string_view item) {
    for (auto& [name, values] : items) {
        if (name == item) return values;
    }
    ADD_FAILURE() << "no item " << item;
    // The caller needs a reference that outlives the call even when the item is missing, hence the
    // static; the failure recorded above already fails the test.
    static std::vector<std::string> none;
    return none;
}

// metric_type belongs to metric 2, the one that pairwise_items names; metric 1 stays pLDDT. The
// pairwise category sits in the middle, so tests can see both its position and whether ma_entry
// moves up when it goes.
ModelCif model_with(const Items& pairwise, std::string metric_type = "PAE") {
    ModelCif model;
    model.categories.push_back(
        category("ma_qa_metric", {{"id", {"1", "2"}}, {"type", {"pLDDT", metric_type}}, {"mode", {"local", "local"}}}));
    model.categories.push_back(category("ma_qa_metric_local_pairwise", pairwise));
    model.categories.push_back(category("ma_entry", {{"id", {"x"}}}));
    return model;
}

TEST(Densify, RegularLoopBecomesTheMatrix) {
    for (std::string type : {"PAE", "pae", "pAe"}) {
        ModelCif model = model_with(pairwise_items(), type);
        auto done = densify_pae(model, kDensePaeBudget, kAutomaticLayout);
        ASSERT_TRUE(done.has_value());
        EXPECT_TRUE(*done) << type;
        ASSERT_TRUE(model.pae);
        const DensePae& pae = *model.pae;
        EXPECT_EQ(pae.matrix.size(), 2u);
        // With one decimal the cells are stored as tenths: 2.5 becomes 25 and 1 becomes 10, both
        // within a byte.
        EXPECT_EQ(pae.matrix.element(), PaeElement::Uint8);
        EXPECT_EQ(pae.matrix.denominator(), 10u);
        EXPECT_EQ(pae.matrix.get_f64(0, 1), 2.5);
        EXPECT_EQ(pae.matrix.get_f64(1, 1), 1.0);
        // The matrix records index 1, where the category stood, and the names of its eight items.
        // The category itself is gone, so ma_entry has moved from index 2 to 1.
        EXPECT_EQ(pae.position, 1u);
        EXPECT_EQ(pae.model_id, "1");
        EXPECT_EQ(pae.metric_id, "2");
        EXPECT_EQ(pae.columns.size(), 8u);
        EXPECT_EQ(pae.columns.front(), "ordinal_id");
        ASSERT_EQ(pae.residues.entries.size(), 2u);
        EXPECT_EQ(pae.residues.entries[1].seq, 2);
        EXPECT_EQ(pae.residues.chain_of(pae.residues.entries[1]), "A");
        EXPECT_FALSE(pae.residues.component_of(pae.residues.entries[1]));
        ASSERT_EQ(model.categories.size(), 2u);
        EXPECT_EQ(model.categories[1].name, "ma_entry");
        EXPECT_EQ(model.category("ma_qa_metric_local_pairwise"), nullptr);
    }
}

TEST(Densify, ComponentsAndOrdinalFreeLoops) {
    Items items = pairwise_items();
    items.erase(items.begin());  // no ordinal_id
    // With ordinal_id gone, index 3 is just after label_seq_id_1. This insertion pushes the rest
    // along by one, so index 6 is then just after label_seq_id_2.
    items.insert(items.begin() + 3, {"label_comp_id_1", {"MET", "MET", "GLY", "GLY"}});
    items.insert(items.begin() + 6, {"label_comp_id_2", {"MET", "GLY", "MET", "GLY"}});
    ModelCif model = model_with(items);
    ASSERT_EQ(densify_pae(model, kDensePaeBudget, kAutomaticLayout), true);
    const ResidueIndex& residues = model.pae->residues;
    EXPECT_EQ(residues.component_of(residues.entries[0]), "MET");
    EXPECT_EQ(residues.component_of(residues.entries[1]), "GLY");

    // A row residue whose component disagrees with the column residue's.
    Items mismatch = items;
    // Loop row 2 now calls A:2 ALA, while label_comp_id_2 calls it GLY in rows 1 and 3.
    values_of(mismatch, "label_comp_id_1")[2] = "ALA";
    ModelCif kept = model_with(mismatch);
    EXPECT_EQ(densify_pae(kept, kDensePaeBudget, kAutomaticLayout), false);
}

TEST(Densify, IrregularLoopsStay) {
    struct Case {
        const char* what;
        // The edit works on a fresh copy of the regular items. The first two cases leave them
        // alone and change the metric type instead.
        std::function<void(Items&)> edit;
        std::string type = "PAE";
    };
    const std::vector<Case> cases = {
        {"pLDDT metric", [](Items&) {}, "pLDDT"},
        {"type of four letters", [](Items&) {}, "PAEs"},
        {"details item", [](Items& i) { i.push_back({"details", {"a", "b", "c", "d"}}); }},
        {"six rows",
         [](Items& i) {
             // Repeats both rows of A:2, which makes six rows, a number that is no square.
             for (auto& [name, values] : i) {
                 // Passing an element of a vector to its own push_back is allowed, even when the
                 // vector reallocates.
                 values.push_back(values[2]);
                 values.push_back(values[3]);
             }
             // Numbers the rows 1 to 6 again, so that the ordinals are not what rejects the loop.
             values_of(i, "ordinal_id") = {"1", "2", "3", "4", "5", "6"};
         }},
        {"last two rows swapped",
         [](Items& i) {
             for (auto& [name, values] : i) {
                 // The ordinals stay 1 to 4; only the cell order breaks, with (1, 1) now before
                 // (1, 0).
                 if (name != "ordinal_id") std::swap(values[2], values[3]);
             }
         }},
        {"row 3 of model 2", [](Items& i) { values_of(i, "model_id")[2] = "2"; }},
        {"row 2 of metric 1", [](Items& i) { values_of(i, "metric_id")[1] = "1"; }},
        {"ordinals 1 2 3 5", [](Items& i) { values_of(i, "ordinal_id")[3] = "5"; }},
        {"six decimals", [](Items& i) { values_of(i, "metric_value") = {"1.123456", "2.5", "2.5", "1"}; }},
        {"a value ?", [](Items& i) { values_of(i, "metric_value")[1] = "?"; }},
        {"a text value", [](Items& i) { values_of(i, "metric_value")[1] = "high"; }},
        {"a residue twice in row 0", [](Items& i) { values_of(i, "label_seq_id_2")[1] = "1"; }},
        {"seq ?", [](Items& i) { values_of(i, "label_seq_id_1")[3] = "?"; }},
        {"chain .", [](Items& i) { values_of(i, "label_asym_id_2")[3] = "."; }},
        {"no metric_value", [](Items& i) { i.pop_back(); }},
    };
    for (const Case& c : cases) {
        Items items = pairwise_items();
        c.edit(items);
        ModelCif model = model_with(items, c.type);
        auto done = densify_pae(model, kDensePaeBudget, kAutomaticLayout);
        ASSERT_TRUE(done.has_value()) << c.what;
        // An irregular loop is not an error: the call succeeds with false and must leave the
        // category at its place with the items of the edited loop.
        EXPECT_FALSE(*done) << c.what;
        EXPECT_FALSE(model.pae) << c.what;
        ASSERT_EQ(model.categories.size(), 3u) << c.what;
        EXPECT_EQ(model.categories[1].name, "ma_qa_metric_local_pairwise") << c.what;
        EXPECT_EQ(model.categories[1].items.size(), items.size()) << c.what;
    }

    // No metric definition at all, and no pairwise category.
    ModelCif undeclared;
    // Metric 2 has no row that gives its type, so nothing says that the values are PAE.
    undeclared.categories.push_back(category("ma_qa_metric_local_pairwise", pairwise_items()));
    EXPECT_EQ(densify_pae(undeclared, kDensePaeBudget, kAutomaticLayout), false);
    EXPECT_EQ(undeclared.categories.size(), 1u);
    ModelCif empty;
    EXPECT_EQ(densify_pae(empty, kDensePaeBudget, kAutomaticLayout), false);
}

TEST(Densify, OneRowLoopOnlyWhenExact) {
    // 12.5 is exact as 125 tenths. 0.123456 needs six decimals, and a loop whose values the matrix
    // cannot hold exactly stays a category.
    for (const auto& [value, dense] : {std::pair{"12.5", true}, std::pair{"0.123456", false}}) {
        ModelCif model = model_with({{"model_id", {"1"}},
                                     {"label_asym_id_1", {"A"}},
                                     {"label_seq_id_1", {"1"}},
                                     {"label_asym_id_2", {"A"}},
                                     {"label_seq_id_2", {"1"}},
                                     {"metric_id", {"2"}},
                                     {"metric_value", {value}}});
        EXPECT_EQ(densify_pae(model, kDensePaeBudget, kAutomaticLayout), dense) << value;
        EXPECT_EQ(model.category("ma_qa_metric_local_pairwise") == nullptr, dense) << value;
        if (dense) {
            EXPECT_EQ(model.pae->matrix.get_f64(0, 0), 12.5);
        }
    }
}

TEST(Densify, LayoutErrorsLeaveTheCategory) {
    ModelCif model = model_with(pairwise_items());
    // Two residues at one byte a cell need 4 bytes, one more than the budget of 3; a is the need
    // and b the budget. The category must not be removed before this error is found, as the model
    // still has all three.
    auto done = densify_pae(model, 3, kAutomaticLayout);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, ConfidenceError::Kind::BudgetExceeded);
    EXPECT_EQ(done.error().a, 4u);
    EXPECT_EQ(done.error().b, 3u);
    EXPECT_FALSE(model.pae);
    EXPECT_EQ(model.categories.size(), 3u);
}

TEST(Densify, PaeTypes) {
    EXPECT_TRUE(is_pae_type("PAE"));
    EXPECT_TRUE(is_pae_type("Pae"));
    // The match ignores case but is otherwise exact: a trailing space is not trimmed.
    EXPECT_FALSE(is_pae_type("PAE "));
    EXPECT_FALSE(is_pae_type("pLDDT"));
    EXPECT_FALSE(is_pae_type(""));
}

}  // namespace
}  // namespace korvalin::modelcif
