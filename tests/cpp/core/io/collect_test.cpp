/*
 * Checks the helpers that collect input bytes under limits and turn failures into diagnostics.
 * reserve_output() makes room in a vector before an append, OutputLimit derives a cap on
 * decompressed bytes from the compressed size, and the remaining helpers prepare paths and file
 * sizes. Failures come back as values whose context names the path, the reason or the broken
 * limit.
 */
#include "core/io/collect.hpp"

#include <gtest/gtest.h>

#include "core/io/decode.hpp"

namespace korvalin::core {
namespace {

TEST(ReserveOutput, GrowsByDoublingAndNeverPastTheLimit) {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(reserve_output(out, 10, 1000, std::nullopt).has_value());
    EXPECT_EQ(out.capacity(), 10u);
    out.resize(10);
    // 11 bytes are needed, and doubling 10 gives 20.
    ASSERT_TRUE(reserve_output(out, 1, 1000, std::nullopt).has_value());
    EXPECT_EQ(out.capacity(), 20u);
    out.resize(20);
    // Doubling would give 40, so the limit of 25 sets the capacity.
    ASSERT_TRUE(reserve_output(out, 5, 25, std::nullopt).has_value());
    EXPECT_EQ(out.capacity(), 25u);
    out.resize(25);
    // Capacity already covers an empty append: no limit test.
    EXPECT_TRUE(reserve_output(out, 0, 0, std::nullopt).has_value());
    // The reported value is the total that was needed, 25 + 1; size and capacity stay as they
    // were.
    auto over = reserve_output(out, 1, 25, std::string_view("x.cif"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().context_value("value"), "26");
    EXPECT_EQ(out.size(), 25u);
    EXPECT_EQ(out.capacity(), 25u);
}

TEST(ReserveOutput, OverflowAndAllocationFailure) {
    std::vector<std::uint8_t> out(4);
    // 4 + SIZE_MAX does not fit in size_t, so the value is given in words; the limit is at its
    // maximum to keep it out of the way.
    auto overflow = reserve_output(out, SIZE_MAX, UINT64_MAX, std::nullopt);
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().context_value("value"), "more than usize::MAX");

    std::vector<std::uint8_t> empty;
    // The size passes the overflow and limit tests, so it is the allocation that fails, and that
    // arrives as a diagnostic instead of an exception.
    auto huge = reserve_output(empty, SIZE_MAX / 2, UINT64_MAX, std::string_view("big.cif"));
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().code, Code::error(1901));
    EXPECT_EQ(huge.error().message(), "input buffer could not be allocated");
    ASSERT_EQ(huge.error().context.size(), 2u);
    EXPECT_EQ(huge.error().context[0], (ContextItem{"path", "big.cif"}));
    EXPECT_EQ(huge.error().context[1].label, "reason");
    EXPECT_TRUE(huge.error().context[1].value.starts_with("memory allocation failed because the "));
}

TEST(OutputLimit, CompressedBoundAndRatio) {
    const OutputLimit limit = OutputLimit::compressed(100, Limits{});
    EXPECT_EQ(limit.cap, 100'000u);
    EXPECT_TRUE(limit.validate(100'000).has_value());
    auto over = limit.validate(100'001);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().context_value("limit"), "compression ratio");
    // 100,001 / 100 is 1000.01, rounded up to 1001.
    EXPECT_EQ(over.error().context_value("value"), "1001");

    Limits unbounded;
    unbounded.max_compression_ratio = UINT64_MAX;
    unbounded.max_decompressed_bytes = 50;
    // 3 * UINT64_MAX overflows 64 bits; the byte limit of 50 becomes the cap and is the one named
    // below.
    const OutputLimit saturated = OutputLimit::compressed(3, unbounded);
    EXPECT_EQ(saturated.cap, 50u);
    EXPECT_EQ(saturated.validate(51).error().context_value("limit"), "decompressed bytes");
}

TEST(PathOrigin, ReplacesInvalidUtf8) {
    EXPECT_EQ(*path_origin("caf\xc3\xa9.cif"), "caf\xc3\xa9.cif");
    // The literal is split because b is a hex digit and would be read as part of the \xff escape.
    EXPECT_EQ(*path_origin("a\xff"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement, then the next byte.
    EXPECT_EQ(*path_origin("\xe2\x82x"), "\xEF\xBF\xBDx");
    // An encoded surrogate is invalid UTF-8, and each of its three bytes gets its own replacement.
    EXPECT_EQ(*path_origin("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

    const Diagnostic d =
        read_failure("input could not be read", std::string_view("\xff.pdb"), IoError::with_text("boom"));
    EXPECT_EQ(d.code, Code::error(7101));
    EXPECT_EQ(d.context, (std::vector<ContextItem>{{"path", "\xEF\xBF\xBD.pdb"}, {"reason", "boom"}}));
}

TEST(CompressedFileSize, RefusesZeroAndFailedQueries) {
    EXPECT_EQ(compressed_file_size(std::uint64_t{42}, "a.gz").value(), 42u);
    // A size of zero counts as unknown and carries no reason item, unlike a failed query.
    auto zero = compressed_file_size(std::uint64_t{0}, "a.gz");
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().message(), "compressed input size could not be determined");
    EXPECT_EQ(zero.error().context, (std::vector<ContextItem>{{"path", "a.gz"}}));
    auto failed = compressed_file_size(std::unexpected(IoError::with_text("gone")), "a.gz");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "input size could not be read");
    EXPECT_EQ(failed.error().context, (std::vector<ContextItem>{{"path", "a.gz"}, {"reason", "gone"}}));
}

}  // namespace
}  // namespace korvalin::core
