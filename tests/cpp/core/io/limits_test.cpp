/*
 * Pins the default resource limits and the diagnostics built when a limit is exceeded or a source
 * window cannot be handled. Numbers, codes and wording are compared exactly, so a changed default
 * or message needs a changed expectation here.
 */
#include "core/io/limits.hpp"

#include <gtest/gtest.h>

namespace korvalin::core {
namespace {

TEST(Limits, Defaults) {
    const Limits limits;
    // The byte limit is 16 times 2^30; the row and dictionary limits are 2^28 and 2^24.
    EXPECT_EQ(limits.max_decompressed_bytes, 17179869184u);
    EXPECT_EQ(limits.max_compression_ratio, 1000u);
    EXPECT_EQ(limits.max_rows_per_category, 268435456u);
    EXPECT_EQ(limits.max_nesting_depth, 64u);
    EXPECT_EQ(limits.max_dictionary_entries, 16777216u);
}

TEST(Limits, ExceededReportsNameAndValue) {
    const Diagnostic d = Limits::exceeded("decompressed bytes", std::uint64_t{11});
    EXPECT_EQ(d.code, Code::error(1901));
    EXPECT_EQ(d.severity, Severity::Breaking);
    EXPECT_EQ(d.message(), "resource limit exceeded");
    EXPECT_EQ(d.context, (std::vector<ContextItem>{{"limit", "decompressed bytes"}, {"value", "11"}}));

    // A size that has no number to print puts words in the same value field. The row count below,
    // 268435457, is one above the default limit.
    const Diagnostic text = Limits::exceeded("decompressed bytes", kMoreThanUsizeMax);
    EXPECT_EQ(text.context_value("value"), "more than usize::MAX");
    EXPECT_EQ(Limits::exceeded("rows per category", std::size_t{268435457}).context_value("value"), "268435457");
}

TEST(Limits, SourceWindowDiagnostics) {
    const Diagnostic overflow = source_resource_error("decompressed length overflow");
    EXPECT_EQ(overflow.to_string(), "error[KORVALIN-E1902]: decompressed length overflow");
    EXPECT_TRUE(overflow.context.empty());
    const Diagnostic unrepresentable = source_unrepresentable();
    EXPECT_EQ(unrepresentable.to_string(), "error[KORVALIN-E1903]: source window cannot be represented on this host");
    EXPECT_EQ(unrepresentable.context, (std::vector<ContextItem>{{"value", "an offset greater than u64::MAX"}}));
}

}  // namespace
}  // namespace korvalin::core
