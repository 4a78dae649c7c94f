/*
 * Builds one DataError after another from a table and checks its message and the diagnostic made
 * from it. Each row gives the error, its full text and the number of its code; severity and the
 * missing span are the same for all rows.
 */
#include "engine/data/data_error.hpp"

#include <gtest/gtest.h>

namespace korvalin::engine::data {
namespace {

TEST(DataError, TextsAndDiagnostics) {
    // Error number 2 is "No such file or directory"; the read row and the write row share this one
    // error.
    const core::IoError missing = core::IoError::from_errno(2);
    struct Case {
        DataError error;
        std::string text;
        std::uint16_t code;
    };
    const Case cases[] = {
        {DataError::manifest("m.toml", "missing field `entry`"), "manifest m.toml: missing field `entry`", 2201},
        {DataError::unknown_entry("m.toml", "y"), "manifest m.toml has no entry named `y`", 7102},
        {DataError::read("a.txt", missing), "cannot read a.txt: No such file or directory (os error 2)", 7101},
        {DataError::download_failed("x", download::DownloadError::too_large(5)),
         "download of `x` failed: download exceeded 5 bytes", 7101},
        {DataError::content("x", "`append` needs a converter"), "entry `x`: `append` needs a converter", 2201},
        {DataError::exists("d/x.bonds"), "d/x.bonds already exists; replace it explicitly", 7901},
        {DataError::write("d/x.bonds", missing), "cannot write d/x.bonds: No such file or directory (os error 2)",
         7901},
        // Paths show invalid UTF-8 replaced.
        {DataError::exists("d/\xff.bonds"), "d/\xEF\xBF\xBD.bonds already exists; replace it explicitly", 7901},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        const core::Diagnostic d = c.error.to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(c.code)) << c.text;
        EXPECT_EQ(d.severity, core::Severity::Invalidating) << c.text;
        EXPECT_EQ(d.message(), c.text);
        // A download failure names its own remedy; the others keep the code's.
        EXPECT_EQ(d.context.empty(), c.code != 7101 || c.text.find("download") == std::string::npos) << c.text;
        EXPECT_FALSE(d.span);
    }
}

}  // namespace
}  // namespace korvalin::engine::data
