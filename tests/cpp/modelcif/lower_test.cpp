// Lowering of ModelCIF categories from a parsed document: which categories
// are kept, the column form each item gets, the byte limit, and the
// required-item checks that run over the result.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cif/document/document.hpp"
#include "modelcif/lower/lower.hpp"
#include "modelcif/lower/validate.hpp"

namespace korvalin::modelcif {
namespace {

using LowerItems = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Adds a category whose items hold the values of their CIF spellings.
void add(cif::DataBlock& block, std::string_view name, const LowerItems& items) {
    // category_mut and column_mut return references that are filled in place. An item that does
    // not exist yet is created, which a test below uses on its own to get a column without values.
    cif::Category& category = block.category_mut(name, {});
    for (const auto& [item, values] : items) {
        cif::Column& column = category.column_mut(item);
        for (const std::string& v : values)
            column.push(cif::CifValue::parse(v, cif::QuoteStyle::Bare), cif::QuoteStyle::Bare);
    }
}

// Wraps the categories in one data block. Value lists of unequal length are passed on as they are,
// which is how tests get short columns.
cif::Document document(std::initializer_list<std::pair<std::string_view, LowerItems>> categories) {
    cif::DataBlock block("model");
    for (const auto& [name, items] : categories) add(block, name, items);
    cif::Document doc;
    doc.push(std::move(block));
    return doc;
}

LoweredModelCif lowered(const cif::Document& doc) {
    auto out = lower(doc);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    // A failure is recorded above; the empty result merely gives callers a value.
    return out ? std::move(*out) : LoweredModelCif{};
}

// Turns a value back into the text that add parses, so expected lists can be written like the
// input. A missing value gives none, which differs from ? for an unknown one.
std::string spelling(const std::optional<cif::CifValueRef>& v) {
    if (!v) return "none";
    if (v->is_unknown()) return "?";
    if (v->is_inapplicable()) return ".";
    std::string scratch;
    // The text may lie in scratch, so it is copied into a string before scratch goes out of scope.
    return std::string(*v->as_identifier(scratch));
}

std::vector<std::string> spellings(const CompactColumn& column) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < column.rows(); ++r) out.push_back(spelling(column.value(r)));
    return out;
}

// Each finding becomes code, category, item and row in one line, with - for a part that is absent.
// Rows count from zero.
std::vector<std::string> codes(const std::vector<core::Diagnostic>& findings) {
    std::vector<std::string> out;
    for (const core::Diagnostic& d : findings) {
        out.push_back(core::to_string(d.code) + " " + d.category.value_or("-") + " " +
                      std::string(d.context_value("item").value_or("-")) + " " +
                      std::string(d.context_value("row").value_or("-")));
    }
    return out;
}

TEST(Lower, NoDataBlock) {
    auto out = lower(cif::Document{});
    // A document without a block still lowers successfully: the model is empty and the fault is
    // reported as a finding, not as an error.
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->model.categories.empty());
    EXPECT_FALSE(out->model.pae);
    const auto findings = out->findings.items();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::error(1106));
    EXPECT_EQ(findings[0].message(), "missing data_ block header");
    EXPECT_FALSE(findings[0].category);
}

TEST(Lower, KeepsTheMaCategoriesOfTheFirstBlock) {
    // Only ma_data and ma_ pass: the name must begin with ma_ in lower case, and nothing need
    // follow it. The order of the document is kept.
    cif::Document doc = document({{"atom_site", {{"id", {"1"}}}},
                                  {"ma_data", {{"id", {"1"}}}},
                                  {"MA_DATA2", {{"id", {"1"}}}},
                                  {"ma", {{"id", {"1"}}}},
                                  {"ma_", {{"id", {"1"}}}}});
    // Its ma_later would pass the name check, so its absence shows that only the first block is
    // read.
    cif::DataBlock second("second");
    add(second, "ma_later", {{"id", {"1"}}});
    doc.push(std::move(second));
    const LoweredModelCif out = lowered(doc);
    std::vector<std::string> names;
    for (const ModelCategory& c : out.model.categories) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ma_data", "ma_"}));
    EXPECT_EQ(out.findings.size(), 0u);
}

TEST(Lower, ColumnForms) {
    struct Case {
        std::string item;
        std::vector<std::string> values;
        std::size_t form;  // index into CompactColumn::Form
        std::uint8_t width = 0;
        // One state a row, with a meaning that depends on the form; nullopt if the column keeps
        // none.
        std::optional<std::vector<std::uint8_t>> states = std::nullopt;
    };
    // Form 0 is a dictionary, 1 integers, 2 numbers; 3 takes the mix of a number and a text. For
    // integers, state 1 marks ? and 2 marks a dot; for numbers, 1 marks an integer row and 0 a
    // float, as in 1, 2.5. The width follows the extremes: -129 is one below the range of a signed
    // byte and takes 2 bytes, 2147483648 is one above that of 32 bits and takes 8. model_id stays
    // a dictionary although its values look like integers.
    const std::vector<Case> cases = {
        {"a", {"1", "2", "?"}, 1, 1, std::vector<std::uint8_t>{0, 0, 1}},
        {"b", {"1", "2.5"}, 2, 0, std::vector<std::uint8_t>{1, 0}},
        {"c", {"0.5", "2.5"}, 2},
        {"d", {"1", "abc"}, 3},
        {"e", {"abc", "def"}, 0, 1},
        {"f", {".", "."}, 1, 1, std::vector<std::uint8_t>{2, 2}},
        {"g", {"-129", "0"}, 1, 2},
        {"h", {"0", "2147483648"}, 1, 8},
        {"i", {"-2147483648", "2147483647"}, 1, 4},
        {"model_id", {"1", "2"}, 0, 1},  // an identifier item of ma_qa_metric_global
    };
    for (const Case& c : cases) {
        const LoweredModelCif out = lowered(document({{"ma_qa_metric_global", {{c.item, c.values}}}}));
        ASSERT_EQ(out.model.categories.size(), 1u);
        const CompactColumn& column = out.model.categories[0].columns[0];
        EXPECT_EQ(column.form().index(), c.form) << c.item;
        EXPECT_EQ(spellings(column), c.values) << c.item;
        // get_if gives null for the other forms, so width and states are compared only where they
        // exist; the index check above is what fixes the form.
        if (const auto* i = std::get_if<IntegerColumn>(&column.form())) {
            EXPECT_EQ(i->values.width, c.width) << c.item;
            EXPECT_EQ(i->states, c.states) << c.item;
        }
        if (const auto* n = std::get_if<NumberColumn>(&column.form())) {
            EXPECT_EQ(n->states, c.states) << c.item;
        }
        if (const auto* d = std::get_if<DictionaryColumn>(&column.form())) {
            EXPECT_EQ(d->codes.width, c.width) << c.item;
        }
    }

    // An identifier item of "." values holds one "." entry; a short column
    // reads "?" in every form.
    const LoweredModelCif out = lowered(document(
        {{"ma_qa_metric", {{"id", {".", "."}}, {"n", {"1"}}, {"x", {"1.5"}}, {"t", {"a"}}, {"m", {"1", "a", "?"}}}}}));
    const ModelCategory& c = out.model.categories[0];
    // The longest column, m with three values, sets the number of rows.
    EXPECT_EQ(c.rows, 3u);
    const auto& id = std::get<DictionaryColumn>(c.column("id")->form());
    // One entry for the dot and one for the ? that fills row 2; the repeated dot shares its entry.
    ASSERT_EQ(id.entries.size(), 2u);
    EXPECT_TRUE(id.entries[0].value.is_inapplicable());
    EXPECT_EQ(spellings(*c.column("id")), (std::vector<std::string>{".", ".", "?"}));
    for (const char* item : {"n", "x", "t"}) EXPECT_EQ(spelling(c.column(item)->value(2)), "?") << item;
    EXPECT_EQ(spellings(*c.column("m")), (std::vector<std::string>{"1", "a", "?"}));

    // A category without rows: every item an Integer column of width 1.
    cif::DataBlock block("empty");
    block.category_mut("ma_empty", {}).column_mut("v");
    cif::Document empty;
    empty.push(std::move(block));
    const LoweredModelCif none = lowered(empty);
    ASSERT_EQ(none.model.categories.size(), 1u);
    EXPECT_EQ(none.model.categories[0].rows, 0u);
    EXPECT_EQ(std::get<IntegerColumn>(none.model.categories[0].columns[0].form()).values.width, 1);
}

TEST(Lower, DictionaryCodesWiden) {
    std::vector<std::string> values;
    // Codes follow first appearance, so t0 to t299 get 0 to 299. The highest no longer fits one
    // byte, and the whole column goes to 2. Row 300 repeats t0 and reuses code 0, which leaves 300
    // entries for 301 rows.
    for (int i = 0; i < 300; ++i) values.push_back("t" + std::to_string(i));
    values.push_back("t0");
    const LoweredModelCif out = lowered(document({{"ma_data", {{"name", values}}}}));
    const auto& d = std::get<DictionaryColumn>(out.model.categories[0].columns[0].form());
    EXPECT_EQ(d.entries.size(), 300u);
    EXPECT_EQ(d.codes.width, 2);
    EXPECT_EQ(d.codes.unsigned_at(300), 0u);
    EXPECT_EQ(d.codes.unsigned_at(299), 299u);
}

TEST(Lower, ByteLimit) {
    // One text entry fills the limit: name "ma_x" (4) + item "t" (1) + one
    // code byte + one entry + its text. The documents share the text.
    const std::uint64_t length = kModelCifMemoryLimit - 4 - 1 - 1 - sizeof(DictionaryEntry);
    const cif::CifValue text = cif::CifValue::text_value(std::string(length, 'a'));
    const auto with_item = [&](std::string_view item) {
        cif::DataBlock block("big");
        block.category_mut("ma_x", {}).column_mut(item).push(text, cif::QuoteStyle::Single);
        cif::Document doc;
        doc.push(std::move(block));
        return lower(doc);
    };
    auto exact = with_item("t");
    ASSERT_TRUE(exact) << exact.error().message();
    // The document is gone once with_item returns, so the entry must keep the text alive itself.
    // It does so by sharing the original storage, not by copying nearly 100 million bytes.
    EXPECT_TRUE(std::get<DictionaryColumn>(exact->model.categories[0].columns[0].form())
                    .entries[0]
                    .value.shared()
                    ->shares_storage_with(*text.shared()));
    // Drops the first result before the second is built.
    exact = {};
    // The same text under a two-byte item name is one byte over.
    auto refused = with_item("tt");
    ASSERT_FALSE(refused);
    // The limit itself is still allowed, as the first case shows; the one extra byte of the name
    // makes 100000001.
    EXPECT_EQ(refused.error().kind, ModelCifError::Kind::LimitExceeded);
    EXPECT_EQ(refused.error().message(), "compact ModelCIF metadata needs 100000001 bytes, exceeding limit 100000000");
}

TEST(Lower, DensifiesARegularPairwiseLoop) {
    const LowerItems metric = {{"id", {"2"}}, {"type", {"PAE"}}, {"mode", {"local"}}};
    LowerItems pairwise = {{"ordinal_id", {"1", "2", "3", "4"}},      {"model_id", {"1", "1", "1", "1"}},
                           {"label_asym_id_1", {"A", "A", "A", "A"}}, {"label_seq_id_1", {"1", "1", "2", "2"}},
                           {"label_asym_id_2", {"A", "A", "A", "A"}}, {"label_seq_id_2", {"1", "2", "1", "2"}},
                           {"metric_id", {"2", "2", "2", "2"}},       {"metric_value", {"1", "2.5", "2.5", "1"}}};
    const LoweredModelCif dense =
        lowered(document({{"ma_qa_metric", metric}, {"ma_qa_metric_local_pairwise", pairwise}}));
    ASSERT_TRUE(dense.model.pae);
    // The position counts the categories as they stood: ma_qa_metric at 0, the pairwise loop at 1.
    // Only ma_qa_metric is left in the list.
    EXPECT_EQ(dense.model.pae->position, 1u);
    EXPECT_EQ(dense.model.categories.size(), 1u);

    // With a value "?" the loop stays, every value in file order, and the
    // checks report the row.
    pairwise[7].second[2] = "?";
    const LoweredModelCif kept =
        lowered(document({{"ma_qa_metric", metric}, {"ma_qa_metric_local_pairwise", pairwise}}));
    EXPECT_FALSE(kept.model.pae);
    ASSERT_EQ(kept.model.categories.size(), 2u);
    EXPECT_EQ(spellings(*kept.model.categories[1].column("metric_value")),
              (std::vector<std::string>{"1", "2.5", "?", "1"}));
    EXPECT_EQ(codes(kept.findings.items()),
              (std::vector<std::string>{"KORVALIN-E2004 ma_qa_metric_local_pairwise metric_value 2"}));
}

TEST(RequiredItems, LocalMetricRows) {
    // Row 1: label_seq_id "?"; row 2: no model_id (a short column) and a bad
    // label_seq_id too; row 3 passes.
    const LoweredModelCif out =
        lowered(document({{"ma_qa_metric_local",
                           {{"label_asym_id", {"A", "A", "A", "A"}},
                            {"label_seq_id", {"1", "?", "x", "4"}},
                            {"metric_id", {"1", "1", "1", "1"}},
                            {"metric_value", {"70.5", "71", "72", "73"}},
                            {"model_id", {"1", "1"}}}},
                          {"ma_qa_metric_global",
                           {{"model_id", {"1", "1"}}, {"metric_id", {"1", "1"}}, {"metric_value", {"high", "."}}}}}));
    // Global findings come before local ones, though the document has them the other way round.
    // E2004 is a value of the wrong type, such as ? for label_seq_id in row 1; E2002 is an absent
    // value. model_id has two values, so rows 2 and 3 both lack it. Row 2 also has x for
    // label_seq_id, yet it is reported once, for model_id.
    EXPECT_EQ(codes(out.findings.items()), (std::vector<std::string>{
                                               "KORVALIN-E2004 ma_qa_metric_global metric_value 0",
                                               "KORVALIN-E2004 ma_qa_metric_global metric_value 1",
                                               "KORVALIN-E2004 ma_qa_metric_local label_seq_id 1",
                                               "KORVALIN-E2002 ma_qa_metric_local model_id 2",
                                               "KORVALIN-E2002 ma_qa_metric_local model_id 3",
                                           }));
    // The value is built all the same.
    EXPECT_EQ(out.model.categories.size(), 2u);
    EXPECT_EQ(out.findings.items()[2].severity, core::Severity::Invalidating);
    EXPECT_EQ(out.findings.items()[2].message(), "value has the wrong type for its item");
}

TEST(RequiredItems, AbsentItemAndAbsentCategory) {
    const LoweredModelCif out = lowered(document({{"ma_qa_metric_local",
                                                   {{"model_id", {"1", "1", "1"}},
                                                    {"label_asym_id", {"A", "A", "A"}},
                                                    {"metric_id", {"1", "1", "1"}},
                                                    {"metric_value", {"1", "2", "3"}}}}}));
    // An item that the category lacks altogether is reported for each row, not once for the
    // category.
    EXPECT_EQ(codes(out.findings.items()), (std::vector<std::string>{
                                               "KORVALIN-E2002 ma_qa_metric_local label_seq_id 0",
                                               "KORVALIN-E2002 ma_qa_metric_local label_seq_id 1",
                                               "KORVALIN-E2002 ma_qa_metric_local label_seq_id 2",
                                           }));
    core::Diagnostics none;
    // A null pointer stands for an absent category: it has no rows to check, so its required items
    // give no findings.
    validate(nullptr, std::vector<RequiredItem>{{"id", RequiredKind::Identifier}}, none);
    EXPECT_TRUE(none.empty());

    const core::Diagnostic missing = missing_item("ma_model_list", "ordinal_id", 12);
    EXPECT_EQ(missing.code, core::Code::error(2002));
    EXPECT_EQ(missing.severity, core::Severity::Invalidating);
    // No text is set on the finding itself, so message() gives the standard one of its code.
    EXPECT_FALSE(missing.explicit_message);
    EXPECT_EQ(missing.message(), "required item absent");
    EXPECT_EQ(missing.category, "ma_model_list");
    EXPECT_EQ(missing.context, (std::vector<core::ContextItem>{{"item", "ordinal_id"}, {"row", "12"}}));
}

TEST(RequiredItems, ValueKinds) {
    // Hand-made columns: integers held as Number rows pass an integer item;
    // a float, and a non-finite number, do not.
    ModelCategory local;
    local.name = "ma_qa_metric_local";
    local.rows = 3;
    DictionaryColumn ids;
    // Each row has code 0, so all three read the single entry A; the loop below copies this column
    // for three items.
    ids.codes.bytes = {0, 0, 0};
    ids.entries.push_back(DictionaryEntry::make(cif::CifValueRef(cif::CifValueRef::Storage(std::string_view("A")))));
    for (const char* item : {"model_id", "label_asym_id", "metric_id"}) {
        local.items.push_back(item);
        local.columns.emplace_back(ids);
    }
    local.items.push_back("label_seq_id");
    // The cells are raw 64-bit words and the state says how to read them: 5 and 7 are integers
    // under state 1, the middle word holds the bits of 5.5 under state 0. Row 1 fails because 5.5
    // is not an integer.
    local.columns.emplace_back(NumberColumn{{5, std::bit_cast<std::uint64_t>(5.5), 7}, {{1, 0, 1}}});
    local.items.push_back("metric_value");
    // Without states every word is a double: 1.0, then 0, whose bits are also those of 0.0, then
    // infinity, which fails in row 2.
    local.columns.emplace_back(
        NumberColumn{{std::bit_cast<std::uint64_t>(1.0), 0, std::bit_cast<std::uint64_t>(HUGE_VAL)}, std::nullopt});
    const std::vector<ModelCategory> categories{local};
    EXPECT_EQ(codes(validate_model(categories).items()), (std::vector<std::string>{
                                                             "KORVALIN-E2004 ma_qa_metric_local label_seq_id 1",
                                                             "KORVALIN-E2004 ma_qa_metric_local metric_value 2",
                                                         }));
}

TEST(RequiredItems, ManyFailingRowsAreCounted) {
    // ma_model_list has only model_name here, so every row fails. The list keeps as many findings
    // as its ceiling allows and counts the rest; the two add up to 20000, one a row.
    std::vector<std::string> ids(20000, "1");
    const LoweredModelCif out = lowered(document({{"ma_model_list", {{"model_name", ids}}}}));
    EXPECT_EQ(out.findings.size(), core::Diagnostics::kMinimumCeiling);
    EXPECT_EQ(out.findings.suppressed_count(), 20000u - core::Diagnostics::kMinimumCeiling);
}

}  // namespace
}  // namespace korvalin::modelcif
