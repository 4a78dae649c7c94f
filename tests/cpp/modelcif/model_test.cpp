// The ModelCif value: extension lookup, column reading, identifiers, the
// quality-metric views, the schema rule, the error messages, and the column
// builders that make the compact columns.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "cif/document/document.hpp"
#include "core/structure/sequence_references.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "modelcif/category_fixture.hpp"
#include "modelcif/model/confidence.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/read/column.hpp"

namespace korvalin::modelcif {
namespace {

using cif::CifValueRef;

// A value by its CIF spelling: "?", ".", integers, floats, else text.
CifValueRef bare(std::string_view text) { return CifValueRef::parse(text, cif::QuoteStyle::Bare); }
// The single quotes keep the value textual: text_of("1") is the text 1, while bare("1") is an
// integer, and a dictionary column keeps the two apart.
CifValueRef text_of(std::string_view text) { return CifValueRef::parse(text, cif::QuoteStyle::Single); }

// Puts kind and text into one string, so that a single vector comparison checks both: the integer
// 7 gives "i:7" and the text 7 gives "t:7". A row that does not exist gives "none", which stays
// distinct from an unknown "?".
std::string model_spelling(const std::optional<CifValueRef>& v) {
    if (!v) return "none";
    std::string scratch;
    if (v->is_unknown()) return "?";
    if (v->is_inapplicable()) return ".";
    // The result is dereferenced unchecked, so the "?" and "." values must have returned above.
    // The view may point into scratch, and each branch copies it into a new string before scratch
    // goes away.
    const std::string_view text = *v->as_identifier(scratch);
    switch (v->kind()) {
        case cif::ValueKind::Integer: return "i:" + std::string(text);
        case cif::ValueKind::Float: return "f:" + std::string(text);
        default: return "t:" + std::string(text);
    }
}

// Hands back the builder unfinished, so that a test can look at form() and push more values before
// finish() consumes it. A refused push is recorded as a failure but does not stop the loop.
ColumnBuilder built(std::string_view category, std::string_view item, std::initializer_list<CifValueRef> values) {
    ColumnBuilder column = ColumnBuilder::for_item(category, item);
    for (const CifValueRef& v : values) EXPECT_TRUE(column.push(v).has_value());
    return column;
}

using fixture::category;

// Reads row by row through value(), so columns of different storage can be compared by the same
// list of spellings.
std::vector<std::string> model_spellings(const CompactColumn& column) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < column.rows(); ++r) out.push_back(model_spelling(column.value(r)));
    return out;
}

TEST(ModelCif, ExtensionLookup) {
    const core::Structure plain{core::StructureData{}};
    EXPECT_EQ(model_cif(plain), nullptr);
    ModelCif value;
    value.categories.push_back(category("ma_qa_metric", {{"id", {"1"}}}));
    // The call leaves plain as it was and returns a new structure, which is why plain can serve
    // again below as a structure without the extension.
    const core::Structure with = plain.with_extension(std::move(value));
    ASSERT_NE(model_cif(with), nullptr);
    EXPECT_EQ(model_cif(with)->categories.size(), 1u);
    // Another type is stored under the very key that model_cif looks up. The lookup has to check
    // the type as well as the key and answer nullptr, or it would hand out a SequenceReferences as
    // a ModelCif.
    const core::Structure other = plain.with_extension_value(std::string(ModelCif::kExtensionKey),
                                                             std::make_shared<const core::SequenceReferences>());
    EXPECT_EQ(model_cif(other), nullptr);
}

TEST(ModelCif, ColumnsAndIdentifiers) {
    const ModelCategory c = category(
        "ma_qa_metric", {{"id", {"1", "1.5", "2.0", "?", ".", "x"}}, {"value", {"1", "?", ".", "4", "5", "6"}}});
    const CompactColumn& id = *c.column("id");
    EXPECT_EQ(id.identifier(0), "1");
    EXPECT_EQ(id.identifier(1), "1.5");
    // A float with a whole value drops its fraction as an identifier, so 2.0 matches an id written
    // 2, while 1.5 keeps its spelling. The "?" and "." rows have no identifier, and neither does
    // row 6, one past the end.
    EXPECT_EQ(id.identifier(2), "2");
    EXPECT_FALSE(id.identifier(3));
    EXPECT_FALSE(id.identifier(4));
    EXPECT_EQ(id.identifier(5), "x");
    EXPECT_FALSE(id.identifier(6));
    // Item names are matched with case, so "ID" does not find "id".
    EXPECT_EQ(c.column("ID"), nullptr);
    EXPECT_EQ(model_spellings(*c.column("value")), (std::vector<std::string>{"i:1", "?", ".", "i:4", "i:5", "i:6"}));
    // The item "value" is not an identifier item here: its row 0 reads as the integer 1, yet it
    // yields no identifier. Callers must not take a readable value for a usable id.
    EXPECT_FALSE(c.column("value")->identifier(0));
    EXPECT_FALSE(c.column("value")->value(6));

    // Number states: 1 the pattern as an integer, 2 "?", 3 "."; identifiers none.
    const CompactColumn number(NumberColumn{{7, std::bit_cast<std::uint64_t>(2.5), 0, 0}, {{1, 0, 2, 3}}});
    // State 0 marks a row whose 64 bits are the pattern of a double, so the second row reads 2.5,
    // while the same kind of slot under state 1 reads as the integer 7. The slots of the two null
    // rows are ignored.
    EXPECT_EQ(model_spellings(number), (std::vector<std::string>{"i:7", "f:2.5", "?", "."}));
    EXPECT_FALSE(number.identifier(0));
    const CompactColumn dense(DenseColumn{{cif::CifValue::text_value("t")}});
    EXPECT_EQ(model_spelling(dense.value(0)), "t:t");
    EXPECT_FALSE(dense.identifier(0));
    // A null column pointer is accepted and gives no id, so a lookup for an item that the category
    // lacks can be passed straight in.
    EXPECT_FALSE(optional_id(nullptr, 0));
}

TEST(ModelCif, DenseColumnFromAParsedCategory) {
    cif::Category parsed("ma_data", {});
    parsed.column_mut("id").push(cif::CifValue::integer_value(1), cif::QuoteStyle::Bare);
    parsed.column_mut("id").push(cif::CifValue::integer_value(2), cif::QuoteStyle::Bare);
    // Only one name stands against two ids. The dense column takes its length from the category,
    // so the short column is filled up with "?" and an absent one becomes "?" in both rows,
    // keeping row numbers aligned between columns.
    parsed.column_mut("name").push(cif::CifValue::text_value("a"), cif::QuoteStyle::Bare);
    auto name = CompactColumn::dense(parsed, "name");
    ASSERT_TRUE(name);
    EXPECT_EQ(model_spellings(*name), (std::vector<std::string>{"t:a", "?"}));
    auto absent = CompactColumn::dense(parsed, "other");
    ASSERT_TRUE(absent);
    EXPECT_EQ(model_spellings(*absent), (std::vector<std::string>{"?", "?"}));
}

TEST(ModelCif, MetricDefinitions) {
    ModelCif model;
    model.categories.push_back(category("ma_qa_metric", {{"id", {"1", "2", "3"}},
                                                         {"type", {"pLDDT", "PAE", "other"}},
                                                         {"mode", {"local", "?", "global"}},
                                                         {"software_group_id", {"1", "1", "."}}}));
    auto definitions = QualityMetrics::definitions(model);
    auto first = definitions.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->type, "pLDDT");
    // The category has no name column at all. That leaves the field empty and does not drop the
    // row.
    EXPECT_FALSE(first->name);
    EXPECT_EQ(first->software_group_id, "1");
    // One call passes over row 2, whose mode is "?", and returns the metric with id 3. An unknown
    // mode drops a definition, whereas the "." in software_group_id only empties that field.
    auto second = definitions.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "3");
    EXPECT_FALSE(second->software_group_id);
    EXPECT_FALSE(definitions.next());
    // Without a ma_qa_metric category the view ends at once. The temporary model lives until the
    // end of the full expression, so next() has to be called within it.
    EXPECT_FALSE(QualityMetrics::definitions(ModelCif{}).next());
}

TEST(ModelCif, LocalMetrics) {
    ModelCif model;
    model.categories.push_back(
        category("ma_qa_metric_local", {{"model_id", {"1", "1", "1", "1", "1", "1"}},
                                        {"label_asym_id", {"A", "A", "A", "A", "A", "B"}},
                                        {"label_seq_id", {"1", "2", "3", "4", ".", "7"}},
                                        {"label_comp_id", {"MET", "GLY", "ALA", "SER", "CYS", "."}},
                                        {"metric_id", {"2", "2", "2", "2", "2", "2"}},
                                        {"metric_value", {"80.5", "high", "?", "inf", "70", "71"}}}));
    auto local = QualityMetrics::local(model);
    auto first = local.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label_seq_id, 1);
    EXPECT_EQ(first->label_comp_id, "MET");
    EXPECT_EQ(first->value, 80.5);
    EXPECT_EQ(first->model_id, "1");
    EXPECT_EQ(first->metric_id, "2");
    // This call skips four rows: the values "high", "?" and "inf" are not finite numbers, and the
    // CYS row has no label_seq_id. The last row survives because a "." in label_comp_id only
    // leaves the component empty.
    auto last = local.next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->label_asym_id, "B");
    EXPECT_EQ(last->label_seq_id, 7);
    EXPECT_FALSE(last->label_comp_id);
    EXPECT_EQ(last->value, 71.0);
    EXPECT_FALSE(local.next());

    // A non-finite float and a label_seq_id held by a Number column row.
    ModelCif numbers;
    // The category is completed by hand because the two numeric columns need chosen bit patterns.
    // Each name pushed to items must be matched by a push to columns, as the two lists run in
    // parallel.
    ModelCategory c = category("ma_qa_metric_local",
                               {{"model_id", {"1", "1"}}, {"label_asym_id", {"A", "A"}}, {"metric_id", {"2", "2"}}});
    c.items.push_back("label_seq_id");
    // States of 1 make the patterns 5 and 6 integers. The metric_value column below has no states,
    // which means that all its rows are doubles.
    c.columns.emplace_back(NumberColumn{{5, 6}, {{1, 1}}});
    c.items.push_back("metric_value");
    c.columns.emplace_back(
        NumberColumn{{std::bit_cast<std::uint64_t>(std::nan("")), std::bit_cast<std::uint64_t>(9.5)}, {}});
    numbers.categories.push_back(std::move(c));
    auto rows = QualityMetrics::local(numbers);
    // Row 0 holds NaN and is dropped, so the first result is row 1 with residue number 6 and value
    // 9.5.
    auto only = rows.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->label_seq_id, 6);
    EXPECT_FALSE(rows.next());
}

TEST(ModelCif, IdentifierItems) {
    // The answer depends on the pair of category and item, not on the item name alone: model_id in
    // ma_model_list is refused although it looks like an id. Residue numbers are refused too, and
    // case counts.
    EXPECT_TRUE(identifier_item("ma_protocol_step", "details"));
    EXPECT_TRUE(identifier_item("ma_qa_metric_local_pairwise", "label_comp_id_2"));
    EXPECT_FALSE(identifier_item("ma_model_list", "model_id"));
    EXPECT_FALSE(identifier_item("ma_qa_metric_local", "label_seq_id"));
    EXPECT_FALSE(identifier_item("ma_qa_metric", "ID"));
}

TEST(ModelCif, ErrorMessages) {
    // The messages are compared word for word, so any rewording has to be made here as well. The
    // bytes needed come first and the limit second, here one byte above it.
    EXPECT_EQ(ModelCifError::limit_exceeded(100000001, 100000000).message(),
              "compact ModelCIF metadata needs 100000001 bytes, exceeding limit 100000000");
    EXPECT_EQ(ModelCifError::duplicate_plddt("A", 12).message(), "duplicate pLDDT for residue A:12");
    EXPECT_EQ(ModelCifError::invalid_limit(0).message(), "ModelCIF memory limit 0 must be at least one byte");
    EXPECT_EQ(ModelCifError::coordinate_models(3).message(), "cannot attach one pLDDT column to 3 coordinate models");
    EXPECT_EQ(ModelCifError::mixed_models("1", "2").message(), "pLDDT rows address multiple ModelCIF models: 1 and 2");
}

TEST(ColumnBuilder, IntegersWidenInPlace) {
    ColumnBuilder column = built("ma_data", "value", {bare("1")});
    // Widths follow signed ranges: 1 fits one byte, 200 exceeds 127 and needs two, 70000 exceeds
    // 32767 and needs four, and -9000000000 lies outside 32 bits and needs eight. Earlier rows are
    // rewritten at the new width and must keep their values.
    EXPECT_EQ(std::get<IntegerBuilder>(column.form()).values.width, 1);
    ASSERT_TRUE(column.push(bare("200")));
    EXPECT_EQ(std::get<IntegerBuilder>(column.form()).values.width, 2);
    ASSERT_TRUE(column.push(bare("70000")));
    EXPECT_EQ(std::get<IntegerBuilder>(column.form()).values.width, 4);
    // No states are kept until the first null arrives. The "?" then creates the list, with 0
    // filled in for the four rows already stored and 1 for itself.
    EXPECT_FALSE(std::get<IntegerBuilder>(column.form()).states);
    ASSERT_TRUE(column.push(bare("-9000000000")));
    EXPECT_EQ(std::get<IntegerBuilder>(column.form()).values.width, 8);
    ASSERT_TRUE(column.push(bare("?")));
    EXPECT_EQ(std::get<IntegerBuilder>(column.form()).states, (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(model_spellings(std::move(column).finish()),
              (std::vector<std::string>{"i:1", "i:200", "i:70000", "i:-9000000000", "?"}));
}

TEST(ColumnBuilder, FormsMoveForward) {
    ColumnBuilder number = built("ma_data", "value", {bare("1"), bare("2")});
    auto pushed = number.push(bare("3.5"));
    ASSERT_TRUE(pushed);
    const auto& n = std::get<NumberBuilder>(number.form());
    // The float turns the integer column into a number column, where the two older rows get state
    // 1 for integer and the new one 0 for double.
    EXPECT_EQ(n.states, (std::vector<std::uint8_t>{1, 1, 0}));
    // The pair returned by push holds the live size after it and the peak reached during it.
    EXPECT_EQ(pushed->first, number.live_bytes());
    EXPECT_GE(pushed->second, 2 * pushed->first);  // a change of form peaks at before + 2 x after

    ColumnBuilder floats = built("ma_data", "value", {bare("0.5")});
    // Rows that are all doubles need no states. The "?" adds them and is coded 2 here, whereas an
    // integer column codes it 1, so a change of form must translate the codes.
    EXPECT_FALSE(std::get<NumberBuilder>(floats.form()).states);
    ASSERT_TRUE(floats.push(bare("?")));
    EXPECT_EQ(std::get<NumberBuilder>(floats.form()).states, (std::vector<std::uint8_t>{0, 2}));

    ColumnBuilder text = built("ma_data", "value", {bare("1"), bare("?"), bare("2"), bare("x")});
    const auto& d = std::get<DictionaryBuilder>(text.form());
    // Text moves the column on to a dictionary. The earlier rows become entries in row order, the
    // "?" among them, so the four distinct values get codes 0 to 3.
    ASSERT_EQ(d.entries.size(), 4u);
    EXPECT_EQ(d.codes.width, 1);
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(d.codes.unsigned_at(r), r);
    EXPECT_EQ(model_spellings(std::move(text).finish()), (std::vector<std::string>{"i:1", "?", "i:2", "t:x"}));

    // This column goes through all three forms. The 1 must still come out as an integer and not as
    // 1.0, which relies on the states kept in the number form.
    ColumnBuilder from_numbers = built("ma_data", "value", {bare("1"), bare("2.5"), bare("."), bare("y")});
    EXPECT_EQ(model_spellings(std::move(from_numbers).finish()),
              (std::vector<std::string>{"i:1", "f:2.5", ".", "t:y"}));
}

TEST(ColumnBuilder, DictionaryEntriesAndCodeWidths) {
    ColumnBuilder column = ColumnBuilder::for_item("ma_qa_metric", "id");
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(column.push(text_of("t" + std::to_string(i))));
        // This text is already in the dictionary, so it adds a row but no entry. After round i
        // there are i + 1 entries: round 255 uses code 255, the last that fits one byte, and round
        // 256 widens the codes to two.
        ASSERT_TRUE(column.push(text_of("t" + std::to_string(i / 2))));
        const auto& d = std::get<DictionaryBuilder>(column.form());
        EXPECT_EQ(d.codes.width, i < 256 ? 1 : 2) << i;
    }
    const auto& d = std::get<DictionaryBuilder>(column.form());
    EXPECT_EQ(d.entries.size(), 300u);
    EXPECT_EQ(d.codes.unsigned_at(1), 0u);
    // Row 2i holds t followed by i, and row 2i + 1 repeats the entry i / 2. Row 599 belongs to i =
    // 299 and so carries code 149.
    EXPECT_EQ(d.codes.unsigned_at(599), 149u);
    // finish() consumes the builder, so the reference d must not be used after it.
    const CompactColumn done = std::move(column).finish();
    EXPECT_EQ(done.identifier(598), "t299");
    EXPECT_EQ(done.identifier(2), "t1");

    ColumnBuilder mixed = ColumnBuilder::for_item("ma_qa_metric", "id");
    // Entries are equal only if kind and exact value agree: 0.0 and -0.0 stay apart, and so do the
    // quoted and the bare 1. Merging them would lose the original spelling.
    for (auto v : {bare("0.0"), bare("-0.0"), text_of("1"), bare("1"), bare("0.0"), bare("1")}) {
        ASSERT_TRUE(mixed.push(v));
    }
    const auto& m = std::get<DictionaryBuilder>(mixed.form());
    EXPECT_EQ(m.entries.size(), 4u);
    std::vector<std::uint64_t> codes;
    for (std::size_t r = 0; r < 6; ++r) codes.push_back(m.codes.unsigned_at(r));
    EXPECT_EQ(codes, (std::vector<std::uint64_t>{0, 1, 2, 3, 0, 3}));
}

TEST(ColumnBuilder, ByteAccount) {
    ColumnBuilder column = ColumnBuilder::for_item("ma_data", "value");
    EXPECT_EQ(column.live_bytes(), 0u);
    auto first = column.push(bare("5"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 64u);  // room for 64 one-byte rows
    EXPECT_EQ(first->second, 64u);
    auto second = column.push(bare("6"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second, second->first);  // no growth: the peak is the live size
    ColumnBuilder names = ColumnBuilder::for_item("ma_qa_metric", "name");
    auto named = names.push(text_of("abcdef"));
    ASSERT_TRUE(named);
    // A dictionary also counts the characters of its texts: the six of "abcdef" come on top of the
    // buffers.
    EXPECT_EQ(named->first, names.buffer_bytes() + 6);
}

}  // namespace
}  // namespace korvalin::modelcif
