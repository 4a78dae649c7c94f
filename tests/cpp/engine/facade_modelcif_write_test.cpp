// The ModelCIF categories on the write roads: the in-memory mmCIF and
// BinaryCIF writers and `write_stream`, with the pairwise PAE loop at its
// place and once, and the finding of a quantised PAE matrix.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bcif/container/document.hpp"
#include "cif/document/document_sink.hpp"
#include "engine/facade/write.hpp"
#include "engine/facade/write_findings.hpp"
#include "facade_fixture.hpp"
#include "modelcif/model_fixture.hpp"

namespace korvalin::engine::facade {
namespace {

// Reads a fresh two-residue mmCIF text with perception off and hangs the ModelCIF data on the
// result as an immutable shared extension. With no bonds or secondary structure derived, the
// writers see just the file's atoms and `model`. The model is moved in, so a caller that needs it
// afterwards must copy it first.
core::Structure predicted(modelcif::ModelCif model) {
    auto read = testing::read("data_X\n" + testing::kAtomSiteHeader + testing::cif_atoms(testing::two_residues()),
                              testing::without_perception(core::Format::Mmcif));
    EXPECT_TRUE(read.has_value());
    return read->structure.with_extension(std::make_shared<const modelcif::ModelCif>(std::move(model)));
}

// "name:rows" of every "ma_" category, in file order.
std::vector<std::string> ma_categories(const cif::Document& document) {
    std::vector<std::string> out;
    for (const cif::Category& c : document.blocks.at(0).categories()) {
        // Names in a parsed document carry no leading underscore, unlike those in
        // `Written::stored`. The row count is joined on so that one comparison checks order,
        // presence and size, as in "ma_qa_metric:2".
        if (c.name().starts_with("ma_")) out.push_back(c.name() + ":" + std::to_string(c.row_count()));
    }
    return out;
}

// Looks up one value of the first block by zero-based row. A failed lookup comes back as a marker
// text instead of stopping the test, so the failing comparison shows whether the category, the
// value or its identifier form was absent.
std::string cell(const cif::Document& document, std::string_view category, std::string_view item, std::size_t row) {
    const cif::Category* c = document.blocks.at(0).find(category);
    if (c == nullptr) return "no category";
    std::string scratch;
    const cif::CifValue* v = c->value(item, row);
    if (v == nullptr) return "no value";
    return std::string(v->as_identifier(scratch).value_or("?"));
}

// The document of what a road wrote, with the ModelCIF categories as the
// file stores them (BinaryCIF: names with their underscore, repeats kept).
struct Written {
    cif::Document document;
    std::vector<std::string> stored;
};

Written from_mmcif(const std::string& text) {
    Written out;
    auto parsed = cif::parse(text);
    EXPECT_TRUE(parsed.has_value());
    if (parsed) out.document = std::move(parsed->value);
    // Scans the raw text because parsing could hide how often a category was written. A match must
    // begin a line. From "\n_ma_qa_metric.id" the name runs from after the newline up to the dot,
    // giving "_ma_qa_metric". A loop repeats the name for every item, so neighbours that are equal
    // count once, while a category that returns after another is listed again.
    for (std::size_t at = text.find("\n_ma_"); at != std::string::npos; at = text.find("\n_ma_", at + 1)) {
        const std::size_t dot = text.find('.', at);
        const std::string name = text.substr(at + 1, dot - at - 1);
        if (out.stored.empty() || out.stored.back() != name) out.stored.push_back(name);
    }
    return out;
}

Written from_bcif(const std::string& bytes) {
    Written out;
    auto binary = bcif::container::BinaryDocument::parse(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), core::Limits{});
    EXPECT_TRUE(binary.has_value());
    if (!binary) return out;
    // The names are taken from the container's own category list, before `to_document` builds the
    // document, so that a category stored twice shows up twice here.
    for (const auto& c : binary->file().data_blocks.at(0).categories) {
        if (c.name.starts_with("_ma_")) out.stored.push_back(c.name);
    }
    auto document = binary->to_document();
    EXPECT_TRUE(document.has_value());
    if (document) out.document = std::move(*document);
    return out;
}

class ModelCifWrite : public testing::DirectoryTest {
protected:
    // What each of the four roads writes for the structure.
    std::vector<std::pair<std::string, Written>> every_road(const core::Structure& structure) {
        // Collects the results under a readable road name for use in failure traces. An in-memory
        // writer that fails is recorded as a test failure and left out of the list, so the other
        // roads are still compared.
        std::vector<std::pair<std::string, Written>> out;
        auto text = write_mmcif_with_findings(structure, {});
        EXPECT_TRUE(text.has_value());
        if (text) out.emplace_back("mmCIF in memory", from_mmcif(text->text));
        auto bytes = write_bcif_with_findings(structure, {});
        EXPECT_TRUE(bytes.has_value());
        if (bytes) out.emplace_back("BinaryCIF in memory", from_bcif(bytes->text));
        for (const auto& [format, name] :
             {std::pair{core::Format::Mmcif, "out.cif"}, std::pair{core::Format::BinaryCif, "out.bcif"}}) {
            auto sink = core::OutputSink::create(dir_ / name, 100'000'000);
            EXPECT_TRUE(sink.has_value());
            EXPECT_TRUE(write_stream(*sink, structure, format, {}).has_value());
            // The sink is finished before the path is read back, so that what is compared is the
            // completed output and not a part of it.
            EXPECT_TRUE(sink->finish().has_value());
            const std::string written = slurp(dir_ / name);
            if (format == core::Format::Mmcif) {
                out.emplace_back("mmCIF stream", from_mmcif(written));
            } else {
                out.emplace_back("BinaryCIF stream", from_bcif(written));
            }
        }
        return out;
    }
};

TEST_F(ModelCifWrite, PairwiseLoopAtItsPlaceOnceOnEveryRoad) {
    struct Case {
        std::size_t position;
        std::vector<std::string> categories;
    };
    // The position counts the kept categories that precede the loop. Position 1 puts it straight
    // after "ma_qa_metric"; position 3 counts the empty category too, although that one leaves no
    // trace in the output, so just two categories appear before the loop.
    for (const Case& c :
         std::vector<Case>{{1, {"ma_qa_metric:2", "ma_qa_metric_local_pairwise:4", "ma_qa_metric_local:2"}},
                           // The loop came last: after every kept category, the empty one included.
                           {3, {"ma_qa_metric:2", "ma_qa_metric_local:2", "ma_qa_metric_local_pairwise:4"}}}) {
        for (const auto& [road, written] : every_road(predicted(modelcif::testing::predicted_model(c.position)))) {
            SCOPED_TRACE(road + " position " + std::to_string(c.position));
            EXPECT_EQ(ma_categories(written.document), c.categories);
            // Stored once each; the empty category is neither exported nor written.
            std::vector<std::string> expected;
            // Turns the expected "name:rows" into the stored form: "ma_qa_metric:2" is cut at
            // index 12 and becomes "_ma_qa_metric".
            for (const std::string& name : c.categories) {
                expected.push_back("_" + name.substr(0, name.find(':')));
            }
            EXPECT_EQ(written.stored, expected);
            const cif::Document& d = written.document;
            // The two residues give 2 x 2 pairs with the first residue varying slowest: rows 0 to
            // 3 are (1,1), (1,2), (2,1) and (2,2). Row 2 therefore has 2 and 1 as its sequence
            // ids, and the ordinal is the row plus one.
            EXPECT_EQ(cell(d, "ma_qa_metric_local_pairwise", "ordinal_id", 3), "4");
            EXPECT_EQ(cell(d, "ma_qa_metric_local_pairwise", "label_seq_id_1", 2), "2");
            EXPECT_EQ(cell(d, "ma_qa_metric_local_pairwise", "label_seq_id_2", 2), "1");
            EXPECT_EQ(cell(d, "ma_qa_metric_local_pairwise", "metric_value", 0), "12");
            EXPECT_EQ(cell(d, "ma_qa_metric_local_pairwise", "metric_value", 1), "1.23");
            EXPECT_EQ(cell(d, "ma_qa_metric_local", "metric_value", 0), "90");
            EXPECT_EQ(cell(d, "ma_qa_metric", "mode", 1), "local-pairwise");
        }
    }
}

TEST_F(ModelCifWrite, QuantisedPaeMatrixIsReported) {
    using modelcif::PaeElement;
    using modelcif::PaeLayout;
    modelcif::ModelCif quantised = modelcif::testing::predicted_model(1);
    // Replaces the fixture's matrix by one held in bytes. Of the four values 0.25 cannot be kept
    // and is stored as 0, while 1, 2 and 3 survive, so the largest error is 0.25. The message
    // expected below quotes that number.
    quantised.pae = modelcif::testing::dense_pae({{"A", 1, "GLY"}, {"A", 2, "GLY"}}, {0.25, 1, 2, 3},
                                                 PaeLayout{1, PaeElement::Uint8, 0}, 1);
    ASSERT_EQ(quantised.pae->matrix.max_quantisation_error(), 0.25);
    const core::Structure structure = predicted(std::move(quantised));
    const std::string message =
        "the PAE matrix is stored quantised; written values differ from the source by up to 0.25";
    EXPECT_EQ(cif_family_findings(structure).size(), 1u);
    for (const auto& findings :
         {write_mmcif_with_findings(structure, {})->findings, write_bcif_with_findings(structure, {})->findings}) {
        // Stops here when the count is wrong, since the next lines index the first finding.
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].code, core::Code::warning(4101));
        EXPECT_EQ(findings[0].message(), message);
    }
    // The written values are the stored ones.
    const Written text = from_mmcif(write_mmcif_with_findings(structure, {})->text);
    EXPECT_EQ(cell(text.document, "ma_qa_metric_local_pairwise", "metric_value", 0), "0");

    // The counterpart: the fixture's own matrix gives no finding, so the warning depends on the
    // quantisation error and not on a PAE matrix being present.
    const core::Structure exact = predicted(modelcif::testing::predicted_model(1));
    EXPECT_TRUE(cif_family_findings(exact).empty());
    EXPECT_TRUE(write_mmcif_with_findings(exact, {})->findings.empty());
}

}  // namespace
}  // namespace korvalin::engine::facade
