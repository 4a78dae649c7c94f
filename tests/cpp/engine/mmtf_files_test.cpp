// Real MMTF files of the MDAnalysisTests data package through the facade:
// written as mmCIF, the MMTF chemistry is named as an extension with no
// mmCIF counterpart.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/io/input_buffer.hpp"
#include "cif/write/options.hpp"
#include "engine/facade/dispatch.hpp"
#include "engine/facade/write.hpp"
#include "mda_test_data.hpp"

namespace korvalin::engine::facade {
namespace {

std::optional<core::Structure> read_real(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(KORVALIN_MDA_TEST_DATA) / name;
    if (std::string(KORVALIN_MDA_TEST_DATA).empty() || !std::filesystem::exists(path)) return std::nullopt;
    auto input = core::InputBuffer::open(path.string(), core::Limits{});
    if (!input) return std::nullopt;
    core::ReadOptions options;
    options.perceive = false;
    auto read = dispatch_read(*input, std::nullopt, options);
    EXPECT_TRUE(read) << name;
    if (!read) return std::nullopt;
    EXPECT_TRUE(read->findings.empty()) << name;
    return std::move(read->structure);
}

TEST(MmtfFiles, WrittenAsMmcifTheMetadataIsNamedInW4101) {
    for (const std::string name : {"173D.mmtf", "5KIH.mmtf.gz", "6QYR.mmtf.gz"}) {
        const auto structure = read_real(name);
        if (!structure) GTEST_SKIP() << "MDAnalysisTests data is not installed";
        cif::write::CifWriteOptions cif;
        cif.generated_connections = true;  // as the Python module writes
        auto written = write_mmcif_with_findings(*structure, cif);
        ASSERT_TRUE(written) << name << ": " << written.error().primary().message() << " "
                             << (written.error().primary().context.empty()
                                     ? ""
                                     : written.error().primary().context[0].value);
        ASSERT_EQ(written->findings.size(), 1u) << name;
        EXPECT_EQ(written->findings[0].code, core::Code::warning(4101));
        EXPECT_EQ(written->findings[0].message(),
                  "extension(s) `korvalin.mmtf.metadata.v1` have no mmCIF counterpart and are not written");
    }
    // Without "atomIdList" no atom has a source identifier: the atoms are
    // numbered by their rows.
    const auto without_ids = read_real("1ubq-less-optional.mmtf");
    ASSERT_TRUE(without_ids);
    cif::write::CifWriteOptions cif;
    cif.generated_connections = true;
    auto written = write_mmcif_with_findings(*without_ids, cif);
    ASSERT_TRUE(written) << written.error().primary().message();
    const std::size_t first = written->text.find("\nATOM ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(written->text.substr(first, 9), "\nATOM 1 N");
}

}  // namespace
}  // namespace korvalin::engine::facade
