/*
 * Reads component dictionaries from files in a temporary directory and checks both outcomes of
 * read_component_dictionary. A good file gives a provider with its version and components; a bad
 * one gives diagnostics that carry the path as context. The tests cover plain and gzip input, a
 * file that is absent, bytes that hold no dictionary, and syntax errors passed on from
 * chem::read_ccd.
 */
#include "engine/facade/component_dictionary.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "chem/component_fixture.hpp"
#include "chem/table_fixture.hpp"

namespace korvalin::engine {
namespace {

using chem::testing::chain_block;
using chem::testing::TempDir;

// The ASSERT macros return from this helper only, so after a failure here the calling test still
// runs on, with the failure recorded.
void write_gzip(const std::string& path, std::string_view text) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose writes out what zlib still buffers, so a write error may show up only in its result.
    ASSERT_EQ(gzclose(file), Z_OK);
}

TEST(ComponentDictionary, ReadsPlainAndGzipFilesAlike) {
    TempDir dir;
    const std::string text = chain_block("ALA") + chain_block("HEM");
    const std::string plain = dir.write("components.cif", text);
    // Compression is known by the first bytes, not by the name.
    const std::string packed = dir.path("components-packed.cif");
    write_gzip(packed, text);
    const std::string odd = dir.path("dictionary.txt");
    write_gzip(odd, text);

    for (const std::string& path : {plain, packed, odd}) {
        auto read = read_component_dictionary(path, "v2024");
        ASSERT_TRUE(read) << path << ": " << read.error().primary().to_string();
        EXPECT_TRUE(read->findings.empty());
        EXPECT_EQ(read->provider->version(), "v2024");
        EXPECT_EQ(read->provider->components().size(), 2u);
        auto heme = read->provider->get("HEM");
        // The lookup has two layers, the result and the component inside it. Both must hold before
        // the double dereference below.
        ASSERT_TRUE(heme && *heme) << path;
        EXPECT_EQ((*heme)->atom_list().size(), 3u);
    }
}

TEST(ComponentDictionary, ReportsAFileThatCannotBeOpened) {
    TempDir dir;
    const std::string path = dir.path("absent.cif");
    auto read = read_component_dictionary(path, "v1");
    ASSERT_FALSE(read);
    // The message text is the same whatever the file; the path and the system's reason travel as
    // context values, so each is checked by itself.
    ASSERT_EQ(read.error().diagnostics.size(), 1u);
    const core::Diagnostic& d = read.error().primary();
    EXPECT_EQ(d.code, core::Code::error(7101));
    EXPECT_EQ(d.message(), "input could not be opened");
    EXPECT_EQ(d.context_value("path"), path);
    EXPECT_EQ(d.context_value("reason"), "No such file or directory (os error 2)");
}

TEST(ComponentDictionary, RefusesBytesThatHoldNoDictionary) {
    TempDir dir;
    struct Case {
        std::string text;
        const char* what;
    };
    // The binary text is split after \xaa because a hex escape takes in every hex digit that
    // follows, and the "d" and "a" of "dataBlocks" are hex digits.
    const Case cases[] = {
        {"# nothing here\n", "it has no data_ block"},
        {"", "it is empty"},
        {"\x83\xaa"
         "dataBlocks"
         "\x90",
         "it is a BinaryCIF file"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("not.cif", c.text);
        auto read = read_component_dictionary(path, "v1");
        ASSERT_FALSE(read) << c.what;
        const core::Diagnostic& d = read.error().primary();
        EXPECT_EQ(d.code, core::Code::error(1106)) << c.what;
        EXPECT_EQ(d.message(), path + " is not a component dictionary in CIF text: " + c.what);
        EXPECT_EQ(d.context_value("path"), path);
    }
}

TEST(ComponentDictionary, PassesTheReadersFindingsOnNamingTheFile) {
    TempDir dir;
    // A syntax error in a file with a block.
    for (std::string_view text : {"data_x\nloop_\n_a.b\n'unterminated\n"}) {
        const std::string path = dir.write("broken.cif", text);
        auto read = read_component_dictionary(path, "v1");
        ASSERT_FALSE(read) << text;
        const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
        // The expected findings come from the reader itself, run on the same bytes and with the
        // same version, so this test does not depend on their wording.
        auto direct = chem::read_ccd(core::InputBuffer::from_vector({first, first + text.size()}), "v1");
        ASSERT_FALSE(direct);
        // The path is the one thing the file reader adds, and it adds it to every finding. With it
        // in place the two lists must be equal, order included.
        for (core::Diagnostic& finding : direct.error()) finding.with_context("path", path);
        EXPECT_EQ(read.error().diagnostics, direct.error()) << text;
    }
}

}  // namespace
}  // namespace korvalin::engine
