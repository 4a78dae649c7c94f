// The ModelCIF value on the read roads: kept while mmCIF and BinaryCIF are
// parsed, lowered from PDBML documents, attached with its per-atom pLDDT,
// and the findings that explain why none was attached.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bcif/writer/tables.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/write/options.hpp"
#include "core/structure/structure_data.hpp"
#include "engine/facade/dispatch.hpp"
#include "engine/facade/extensions.hpp"
#include "facade_fixture.hpp"
#include "modelcif/model/model_cif.hpp"
#include "modelcif/read/projection.hpp"

namespace korvalin::engine::facade {
namespace {

using testing::buffer;
using testing::Site;

// Metric 1 is the per-residue pLDDT and metric 2 the pairwise PAE. The rows built by local_rows
// name metric 1 and those of kPairwise metric 2, so these ids must stay in step with both.
const std::string kMetrics =
    "loop_\n_ma_qa_metric.id\n_ma_qa_metric.name\n_ma_qa_metric.type\n_ma_qa_metric.mode\n"
    "1 pLDDT pLDDT local\n2 PAE PAE local-pairwise\n";

// pLDDT rows: (model, residue number, value).
std::string local_rows(const std::vector<std::tuple<int, int, std::string>>& rows) {
    // The order of these names fixes the order of the values that the loop below writes into each
    // row.
    std::string text =
        "loop_\n_ma_qa_metric_local.ordinal_id\n_ma_qa_metric_local.model_id\n_ma_qa_metric_local.label_asym_id\n"
        "_ma_qa_metric_local.label_seq_id\n_ma_qa_metric_local.label_comp_id\n_ma_qa_metric_local.metric_id\n"
        "_ma_qa_metric_local.metric_value\n";
    int ordinal = 1;
    for (const auto& [model, seq, value] : rows) {
        // Chain A, GLY and metric 1 are fixed to match two_residues() and kMetrics. As the second
        // row, {1, 2, "70.25"} becomes "2 1 A 2 GLY 1 70.25".
        text += std::to_string(ordinal++) + " " + std::to_string(model) + " A " + std::to_string(seq) + " GLY 1 " +
                value + "\n";
    }
    return text;
}

// Four rows fill a 2 by 2 matrix over residues 1 and 2 of chain A. The two off-diagonal values
// differ (4.25 and 3.5), so a transposed matrix can't pass expect_model.
const std::string kPairwise =
    "loop_\n_ma_qa_metric_local_pairwise.ordinal_id\n_ma_qa_metric_local_pairwise.model_id\n"
    "_ma_qa_metric_local_pairwise.label_asym_id_1\n_ma_qa_metric_local_pairwise.label_seq_id_1\n"
    "_ma_qa_metric_local_pairwise.label_asym_id_2\n_ma_qa_metric_local_pairwise.label_seq_id_2\n"
    "_ma_qa_metric_local_pairwise.metric_id\n_ma_qa_metric_local_pairwise.metric_value\n"
    "1 1 A 1 A 1 2 0.5\n2 1 A 1 A 2 2 4.25\n3 1 A 2 A 1 2 3.5\n4 1 A 2 A 2 2 0.75\n";

// `extra` follows the atom_site rows, which end in a newline, so it may start with a loop, an item
// or a new data block. An empty `extra` gives a file with coordinates and no ModelCIF category.
std::string model_file(std::string_view extra) { return testing::cif_file(testing::two_residues(), extra); }

// One string per row of the "plddt" annotation. The result is empty both when the column is absent
// and when it doesn't hold reals, which is how the tests check that nothing was attached.
std::vector<std::string> plddt_of(const core::Structure& structure) {
    std::vector<std::string> out;
    const core::AtomAnnotation* column = structure->annotations.get("plddt");
    const auto* real = column != nullptr ? column->get_if<core::RealColumn>() : nullptr;
    if (real == nullptr) return out;
    for (std::uint32_t row = 0; row < real->row_count(); ++row) {
        const auto value = real->value(row);
        // std::to_string prints six decimals and substr cuts rather than rounds, so 70.25 becomes
        // "70.250000" and then "70.2". A row without a value shows as "-".
        out.push_back(value ? std::to_string(*value).substr(0, 4) : "-");
    }
    return out;
}

// Each residue's value is repeated for its four atoms, in the atom order of two_residues(). The
// second value is 70.25 in the inputs and appears here as plddt_of cuts it.
const std::vector<std::string> kPlddt = {"91.5", "91.5", "91.5", "91.5", "70.2", "70.2", "70.2", "70.2"};

// The matrix of kPairwise, with the pLDDT of every atom.
void expect_model(const core::Structure& structure) {
    // The ASSERT lines guard the dereferences and the indexing after them. On failure they leave
    // only this helper, and the calling test goes on.
    const auto model = modelcif::model_cif(structure);
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->pae);
    const auto& matrix = model->pae->matrix;
    ASSERT_EQ(matrix.size(), 2u);
    // Indices count from zero, residue_1 first: (0, 1) is the row "2 1 A 1 A 2 2 4.25", from
    // residue 1 to residue 2.
    EXPECT_EQ(matrix.get_f64(0, 1), 4.25);
    EXPECT_EQ(matrix.get_f64(1, 0), 3.5);
    // The pairwise rows are reachable only as the matrix, not as a category of their own, while
    // the per-residue rows remain a category beside the column made from them.
    EXPECT_EQ(model->category("ma_qa_metric_local_pairwise"), nullptr);
    EXPECT_NE(model->category("ma_qa_metric_local"), nullptr);
    EXPECT_EQ(plddt_of(structure), kPlddt);
}

TEST(ModelCifRead, MmcifCarriesTheModelAndItsPlddt) {
    const std::string text = model_file(kMetrics + local_rows({{1, 1, "91.5"}, {1, 2, "70.25"}}) + kPairwise);
    const auto read =
        dispatch_read(buffer(text), std::nullopt, testing::with_format(core::Format::Mmcif, core::ParseMode::Strict));
    // The streamed text is evaluated only when the assertion fails, so error() isn't touched on a
    // successful read.
    ASSERT_TRUE(read) << read.error().primary().to_string();
    expect_model(read->structure);

    core::ReadOptions plain;
    // The same text read for coordinates only must give neither the model nor the column, though
    // the file holds both.
    plain.coordinates_only = true;
    const auto coordinates = dispatch_read(buffer(text), std::nullopt, plain);
    ASSERT_TRUE(coordinates);
    EXPECT_EQ(modelcif::model_cif(coordinates->structure), nullptr);
    EXPECT_TRUE(plddt_of(coordinates->structure).empty());
}

TEST(ModelCifRead, AttachingLeavesASharedStructureAsItWas) {
    const std::string text = model_file(kMetrics + local_rows({{1, 1, "91.5"}, {1, 2, "70.25"}}) + kPairwise);
    // Reading coordinates only leaves the structure without a model, so whatever expect_model
    // finds later was put there by attach_model.
    core::ReadOptions plain;
    plain.coordinates_only = true;
    const auto read = dispatch_read(buffer(text), std::nullopt, plain);
    ASSERT_TRUE(read);
    // The document is parsed a second time, apart from the read, because attach_model takes a
    // lowered model and not text.
    auto parsed = cif::parse(text);
    ASSERT_TRUE(parsed);
    // The read's handle still holds the payload, so it must be copied, not taken.
    const core::Structure held = read->structure;
    AttachedModel attached = attach_model(held, core::Diagnostics(), modelcif::lower(parsed->value));
    expect_model(attached.structure);
    // The handle passed in must show no trace of the attachment and must still share its payload
    // with the read's own structure.
    EXPECT_EQ(modelcif::model_cif(held), nullptr);
    EXPECT_TRUE(plddt_of(held).empty());
    EXPECT_TRUE(held.shares_payload_with(read->structure));
}

TEST(ModelCifRead, OnlyTheFirstBlockAndLowerCaseNamesCount) {
    // The metrics here stand in a second data block, behind a first block that has only atoms.
    const std::string later = model_file("") + "data_second\n" + kMetrics;
    // The category is present in the first block but spelled in capitals, which isn't taken as a
    // ModelCIF category. The third text, without any such category, is the plain case.
    const std::string capitals = model_file("_MA_QA_METRIC.id 1\n_MA_QA_METRIC.type PAE\n");
    for (const std::string& text : {later, capitals, model_file("")}) {
        const auto read = dispatch_read(buffer(text), std::nullopt, {});
        ASSERT_TRUE(read);
        EXPECT_EQ(modelcif::model_cif(read->structure), nullptr);
    }
}

TEST(ModelCifRead, ProjectionErrorsBecomeOneFinding) {
    EXPECT_EQ(model_error(modelcif::ModelCifError::invalid_limit(0)).to_string(),
              "error[KORVALIN-E1901]: ModelCIF memory limit 0 must be at least one byte");

    // One byte is the smallest limit that create accepts, as the message above says of 0, so a
    // single stored value is enough to exceed it.
    auto tiny = modelcif::ModelCifProjection::create(1);
    ASSERT_TRUE(tiny);
    tiny->block();
    tiny->value("ma_qa_metric", "id", cif::CifValueRef::parse("1", cif::QuoteStyle::Bare), core::ByteSpan{});
    // The overrun is read from finish, which consumes the projection; the calls before it are not
    // checked here.
    auto failed = std::move(*tiny).finish();
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().kind, modelcif::ModelCifError::Kind::LimitExceeded);
    // The message is taken now because `failed` is moved into attach_model below.
    const std::string message = failed.error().message();

    const auto read = dispatch_read(buffer(model_file("")), std::nullopt, {});
    ASSERT_TRUE(read);
    // A failed projection doesn't fail the attachment: the structure comes back without a model,
    // and the error becomes a finding.
    AttachedModel attached = attach_model(read->structure, core::Diagnostics(), std::move(failed));
    EXPECT_EQ(modelcif::model_cif(attached.structure), nullptr);
    const auto findings = std::move(attached.findings).finish();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, core::Code::error(1901));
    EXPECT_EQ(findings[0].message(), message);
    // The limit concerns the model as a whole, so the finding names the pattern "ma_*" and is
    // Breaking. The pLDDT findings tested below name one category and are Loose.
    EXPECT_EQ(findings[0].category, std::optional<std::string>("ma_*"));
    EXPECT_EQ(findings[0].severity, core::Severity::Breaking);
}

// Five identical coordinate models of the two residues.
std::string ensemble_file(std::string_view extra) {
    // The header is written once, because the rows of all five models belong to a single loop.
    std::string text = "data_TEST\n_entry.id TEST\n" + testing::kAtomSiteHeader;
    for (int model = 1; model <= 5; ++model) {
        // Each model has eight atoms, so serials run on without repeats: model 1 starts at 1,
        // model 2 at 9 and model 5 at 33.
        text += testing::cif_atoms(testing::two_residues(), model, 1 + 8 * (model - 1));
    }
    return text + std::string(extra);
}

TEST(ModelCifRead, UnmappablePlddtIsALooseFinding) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // Each case breaks the mapping in one way: rows naming two models, two rows for residue 1 that
    // differ in ordinal and value, and valid rows for model 1 beside five coordinate models.
    const Case cases[] = {
        {"two models", model_file(kMetrics + local_rows({{1, 1, "91.5"}, {2, 2, "70.2"}})),
         "pLDDT rows address multiple ModelCIF models: 1 and 2"},
        {"a residue twice", model_file(kMetrics + local_rows({{1, 1, "91.5"}, {1, 1, "90"}})),
         "duplicate pLDDT for residue A:1"},
        {"an ensemble", ensemble_file(kMetrics + local_rows({{1, 1, "91.5"}, {1, 2, "70.2"}})),
         "cannot attach one pLDDT column to 5 coordinate models"},
    };
    for (const Case& c : cases) {
        // Strict mode shows that a Loose finding doesn't stop the read: the model is still
        // attached and only the pLDDT column is left out.
        const auto read = dispatch_read(buffer(c.text), std::nullopt,
                                        testing::with_format(core::Format::Auto, core::ParseMode::Strict));
        ASSERT_TRUE(read) << c.what << ": " << read.error().primary().to_string();
        EXPECT_NE(modelcif::model_cif(read->structure), nullptr) << c.what;
        EXPECT_TRUE(plddt_of(read->structure).empty()) << c.what;
        // Findings with other codes may be present, so only 1901 is counted. The pointers refer
        // into read->findings, which outlives them.
        std::vector<const core::Diagnostic*> model_findings;
        for (const auto& d : read->findings) {
            if (d.code == core::Code::error(1901)) model_findings.push_back(&d);
        }
        ASSERT_EQ(model_findings.size(), 1u) << c.what;
        EXPECT_EQ(model_findings[0]->message(), c.message);
        EXPECT_EQ(model_findings[0]->category, std::optional<std::string>("ma_qa_metric_local"));
        EXPECT_EQ(model_findings[0]->severity, core::Severity::Loose);
    }
}

// A table of fixed cells for the BinaryCIF writer.
struct Table final : bcif::writer::tables::ColumnTable {
    using Cells = std::vector<std::vector<bcif::writer::tables::TableValue>>;
    Table(std::string n, std::vector<std::string> i, Cells c)
        : table_name(std::move(n)), items(std::move(i)), columns(std::move(c)) {}
    // The table owns its strings, and name() and item() return views into them, so it must outlive
    // any use of those views.
    std::string table_name;
    std::vector<std::string> items;
    // The outer index is the column and the inner one the row, as in cell(c, r).
    std::vector<std::vector<bcif::writer::tables::TableValue>> columns;
    std::string_view name() const override { return table_name; }
    // The first column decides the row count, so all columns must have the same length; cell()
    // does no bounds check.
    std::uint64_t row_count() const override { return columns.empty() ? 0 : columns[0].size(); }
    std::uint64_t column_count() const override { return columns.size(); }
    std::string_view item(std::uint64_t c) const override { return items[c]; }
    bcif::writer::tables::TableValue cell(std::uint64_t c, std::uint64_t r) const override { return columns[c][r]; }
};

TEST(ModelCifRead, BinaryCifCarriesTheModel) {
    using V = bcif::writer::tables::TableValue;
    const auto i = [](std::int64_t v) { return V(v); };
    const auto s = [](std::string_view v) { return V(v); };
    // Cells are listed column by column, so each inner list is one item over all rows. The three
    // tables hold the same data as kMetrics, local_rows and kPairwise, which lets expect_model
    // check this road too.
    Table metrics{"ma_qa_metric",
                  {"id", "name", "type", "mode"},
                  {{i(1), i(2)}, {s("pLDDT"), s("PAE")}, {s("pLDDT"), s("PAE")}, {s("local"), s("local-pairwise")}}};
    Table local{
        "ma_qa_metric_local",
        {"ordinal_id", "model_id", "label_asym_id", "label_seq_id", "label_comp_id", "metric_id", "metric_value"},
        {{i(1), i(2)},
         {i(1), i(1)},
         {s("A"), s("A")},
         {i(1), i(2)},
         {s("GLY"), s("GLY")},
         {i(1), i(1)},
         {V(91.5), V(70.25)}}};
    Table pairwise{"ma_qa_metric_local_pairwise",
                   {"ordinal_id", "model_id", "label_asym_id_1", "label_seq_id_1", "label_asym_id_2", "label_seq_id_2",
                    "metric_id", "metric_value"},
                   {{i(1), i(2), i(3), i(4)},
                    {i(1), i(1), i(1), i(1)},
                    {s("A"), s("A"), s("A"), s("A")},
                    {i(1), i(1), i(2), i(2)},
                    {s("A"), s("A"), s("A"), s("A")},
                    {i(1), i(2), i(1), i(2)},
                    {i(2), i(2), i(2), i(2)},
                    {V(0.5), V(4.25), V(3.5), V(0.75)}}};
    const bcif::writer::tables::ColumnTable* tables[] = {&metrics, &local, &pairwise};

    // The atoms come from an mmCIF read without a model, so the ModelCIF content of the written
    // bytes comes from the three tables alone.
    const auto atoms = dispatch_read(buffer(model_file("")), std::nullopt, {});
    ASSERT_TRUE(atoms);
    cif::write::CifWriteOptions options;
    options.with_block_id("TEST");
    auto bytes = bcif::writer::tables::write_structure_with_tables(atoms->structure, options, tables);
    ASSERT_TRUE(bytes) << bytes.error().to_string();

    const auto read = dispatch_read(core::InputBuffer::from_vector(*bytes), std::nullopt,
                                    testing::with_format(core::Format::BinaryCif, core::ParseMode::Strict));
    ASSERT_TRUE(read) << read.error().primary().to_string();
    expect_model(read->structure);
    // This is the place of the pairwise table among the three, counted from zero: metrics 0, local
    // 1, pairwise 2.
    EXPECT_EQ(modelcif::model_cif(read->structure)->pae->position, 2u);

    core::ReadOptions plain = testing::with_format(core::Format::BinaryCif);
    plain.coordinates_only = true;
    const auto coordinates = dispatch_read(core::InputBuffer::from_vector(*bytes), std::nullopt, plain);
    ASSERT_TRUE(coordinates);
    EXPECT_EQ(modelcif::model_cif(coordinates->structure), nullptr);
}

TEST(ModelCifRead, PdbmlLowersTheModel) {
    // The document has a single atom, so the pLDDT column checked at the end has exactly one
    // entry.
    const std::string atom =
        "<PDBx:atom_site id=\"1\"><PDBx:Cartn_x>0</PDBx:Cartn_x><PDBx:Cartn_y>0</PDBx:Cartn_y>"
        "<PDBx:Cartn_z>0</PDBx:Cartn_z><PDBx:group_PDB>ATOM</PDBx:group_PDB>"
        "<PDBx:label_asym_id>A</PDBx:label_asym_id><PDBx:label_atom_id>CA</PDBx:label_atom_id>"
        "<PDBx:label_comp_id>GLY</PDBx:label_comp_id><PDBx:label_seq_id>1</PDBx:label_seq_id>"
        "<PDBx:type_symbol>C</PDBx:type_symbol></PDBx:atom_site>";
    // In these elements the key is an attribute and the other items are child elements. The id "1"
    // here is what metric_id refers to in the local row.
    const std::string metric =
        "<PDBx:ma_qa_metric id=\"1\"><PDBx:mode>local</PDBx:mode><PDBx:name>pLDDT</PDBx:name>"
        "<PDBx:type>pLDDT</PDBx:type></PDBx:ma_qa_metric>";
    const std::string local =
        "<PDBx:ma_qa_metric_local ordinal_id=\"1\"><PDBx:label_asym_id>A</PDBx:label_asym_id>"
        "<PDBx:label_comp_id>GLY</PDBx:label_comp_id><PDBx:label_seq_id>1</PDBx:label_seq_id>"
        "<PDBx:metric_id>1</PDBx:metric_id><PDBx:metric_value>88.5</PDBx:metric_value>"
        "<PDBx:model_id>1</PDBx:model_id></PDBx:ma_qa_metric_local>";
    const std::string text =
        "<?xml version=\"1.0\"?>\n<PDBx:datablock datablockName=\"TEST\" xmlns:PDBx=\"http://pdbml.pdb.org/schema/"
        "pdbx-v50.xsd\"><PDBx:atom_siteCategory>" +
        atom + "</PDBx:atom_siteCategory><PDBx:ma_qa_metricCategory>" + metric +
        "</PDBx:ma_qa_metricCategory><PDBx:ma_qa_metric_localCategory>" + local +
        "</PDBx:ma_qa_metric_localCategory></PDBx:datablock>\n";
    const auto read = dispatch_read(buffer(text), std::nullopt, testing::with_format(core::Format::Pdbml));
    ASSERT_TRUE(read) << read.error().primary().to_string();
    const auto model = modelcif::model_cif(read->structure);
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model->category("ma_qa_metric_local"), nullptr);
    // 88.5 prints as "88.500000" and is cut to four characters, which leaves the value whole.
    EXPECT_EQ(plddt_of(read->structure), (std::vector<std::string>{"88.5"}));
}

}  // namespace
}  // namespace korvalin::engine::facade
