// Real BinaryCIF files written by biotite: what we decode equals what biotite
// reads (block, category, row and column counts and sample cells recorded
// by tools/generate_bcif_fixtures.py), and the text document prints as
// mmCIF that our parser reads back to the same counts.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "bcif/container/document.hpp"
#include "biotite_test_data.hpp"
#include "cif/document/document_sink.hpp"
#include "cif/write/preserving.hpp"
#include "test_paths.hpp"

namespace korvalin::bcif::container {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up only
// in the checks that the caller makes on the parse.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the recorded counts and sample cells. A missing or malformed file makes nlohmann's parse
// throw, which fails the running test instead of comparing against nothing.
nlohmann::json oracle(const std::string& name) {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/bcif/" + name);
    return nlohmann::json::parse(in);
}

// Brings typed binary cells and parsed mmCIF cells to one spelling, so a single oracle serves
// both. The two masked kinds return first because the last line dereferences the identifier
// without a check. That identifier is copied into the result, as it may point into the local
// scratch buffer.
std::string text_of(const cif::CifValue& value) {
    if (value.is_inapplicable()) return ".";
    if (value.is_unknown()) return "?";
    std::string scratch;
    return std::string(*value.as_identifier(scratch));
}

// Counts and samples of `document` against the oracle.
void expect_matches(const cif::Document& document, const nlohmann::json& expected, bool samples) {
    // The size checks are fatal because the loops index the JSON by the document's own positions.
    // A fatal failure leaves only this helper; the calling test carries on after it.
    ASSERT_EQ(document.blocks.size(), expected["blocks"].size());
    for (std::size_t b = 0; b < document.blocks.size(); ++b) {
        const cif::DataBlock& block = document.blocks[b];
        const auto& want = expected["blocks"][b];
        EXPECT_EQ(block.name(), want["name"].get<std::string>());
        // Categories are compared by position, so their order in the file counts as well as their
        // names.
        ASSERT_EQ(block.categories().size(), want["categories"].size());
        for (std::size_t c = 0; c < block.categories().size(); ++c) {
            const cif::Category& category = block.categories()[c];
            const auto& wanted = want["categories"][c];
            EXPECT_EQ(category.name(), wanted["name"].get<std::string>());
            EXPECT_EQ(category.column_count(), wanted["columns"].get<std::size_t>()) << category.name();
            EXPECT_EQ(category.row_count(), wanted["rows"].get<std::size_t>()) << category.name();
            if (!samples) continue;
            for (const auto& sample : wanted["samples"]) {
                const auto item = sample["item"].get<std::string>();
                const auto row = sample["row"].get<std::size_t>();
                const cif::CifValue* value = category.value(item, row);
                // A null pointer means the lookup found no such cell. The check must be fatal,
                // since the next line dereferences the pointer.
                ASSERT_NE(value, nullptr) << category.name() << "." << item;
                EXPECT_EQ(text_of(*value), sample["text"].get<std::string>()) << category.name() << "." << item;
            }
        }
    }
}

TEST(BiotiteFiles, SmallFileConvertsAndPrintsAsMmcif) {
    const auto bytes = file_bytes(std::string(KORVALIN_TEST_DATA_DIR) + "/bcif/small.bcif");
    auto parsed = BinaryDocument::parse(bytes, core::Limits{});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    auto document = parsed->to_document();
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    const nlohmann::json expected = oracle("small.json");
    expect_matches(*document, expected, true);

    // The second half prints the decoded document, parses the text and holds the result to the
    // same oracle. A cell whose text changes on the way through mmCIF therefore fails here even if
    // the binary decoding was right.
    auto text = cif::write::write_preserving(*document);
    ASSERT_TRUE(text.has_value());
    auto back = cif::parse(*text);
    ASSERT_TRUE(back.has_value());
    expect_matches(back->value, expected, true);
}

TEST(BiotiteFiles, ComponentsDictionaryConverts) {
    const std::string path = KORVALIN_BIOTITE_COMPONENTS;
    // This input belongs to the biotite installation, not to the test data directory, so the test
    // skips when the build supplied no path for it.
    if (path.empty()) GTEST_SKIP() << "biotite is not installed";
    auto parsed = BinaryDocument::parse(file_bytes(path), core::Limits{});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    auto document = parsed->to_document();
    ASSERT_TRUE(document.has_value()) << document.error().to_string();
    expect_matches(*document, oracle("components.json"), true);

    // One name starts with a line end, which no mmCIF form keeps: the
    // preserving writer refuses the document rather than alter it.
    auto text = cif::write::write_preserving(*document);
    ASSERT_FALSE(text.has_value());
    // The error has to locate the offending cell by category, item and row. The row belongs to the
    // installed dictionary, so a different dictionary can move it.
    EXPECT_EQ(text.error().category, "chem_comp");
    EXPECT_EQ(text.error().item, "name");
    EXPECT_EQ(text.error().row, 2353u);
}

}  // namespace
}  // namespace korvalin::bcif::container
