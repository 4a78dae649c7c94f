/*
 * Exercises the bounded window readers over a plain file, a compressed file decoded into a spill
 * file, and memory. A source is opened with a fixed capacity, and window(offset, length) then
 * returns the bytes found there: short or empty near the end, an error when the length exceeds the
 * capacity. Spilled sources store their content in checksummed records and keep one record cached,
 * so several tests alter the spill file between windows to see what is reread. Others follow the
 * memory and disk reservations held by the ExecutionContext, which must return to zero after a
 * failure or once the source is destroyed.
 */
#include "core/io/source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/execution/context.hpp"
#include "core/execution/temporary_storage.hpp"
#include "core/io/io_test_support.hpp"
#include "core/io/source_file.hpp"
#include "core/io/spill_source.hpp"

namespace korvalin::core {
namespace {

using testing::Bytes;
using testing::concat;
using testing::gzip_member;
using testing::TempDir;
using testing::text_of;
using testing::zstd_frame;

// Shifts the letters by one after every 26, so index 26 gives 'b' rather than the 'a' of index 0,
// and the text first repeats after 676 characters. As 4096 is no multiple of 676, bytes taken from
// the wrong record show up as a mismatch.
std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    return s;
}

// Spill files go to a subdirectory, apart from the inputs written to dir, so a test can check that
// it is empty. The defaults allow 64 MiB of memory and 16 MiB of disk.
ExecutionContext context_in(const TempDir& dir, std::uint64_t temp_bytes = 1 << 24) {
    return ExecutionContext::builder()
        .memory_budget(MemoryBudget::create(1 << 26).value())
        .temporary_storage(dir.path() / "spill", temp_bytes)
        .finish();
}

// A failed window is recorded as a test failure before the empty string is returned, so an error
// can't pass for an expected empty window. The offset must be echoed even when no bytes are left
// there.
std::string window_text(SourceBytes& source, std::uint64_t offset, std::size_t length) {
    auto w = source.window(offset, length);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().to_string());
    if (!w) return {};
    EXPECT_EQ(w->offset, offset);
    return text_of(w->bytes);
}

TEST(WindowedFile, WindowsWithinCapacity) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    const std::string path = dir.write("plain.pdb", "0123456789");
    auto source = WindowedFile::open(path, 4, context);
    ASSERT_TRUE(source.has_value());
    // The window capacity is charged to the memory budget at open, before any window is read.
    EXPECT_EQ(context.memory()->used(), 4u);
    EXPECT_EQ(window_text(*source, 0, 4), "0123");
    EXPECT_EQ(window_text(*source, 8, 4), "89");
    EXPECT_EQ(window_text(*source, 10, 4), "");
    EXPECT_EQ(window_text(*source, 3, 0), "");
    // The length is checked before the position: five bytes are refused at offset 1000 too, where
    // a permitted length would find nothing to read.
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1000}}) {
        auto over = source->window(offset, 5);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().code, Code::error(1902));
        EXPECT_EQ(over.error().message(), "source window exceeds the execution memory budget");
        EXPECT_EQ(over.error().context, (std::vector<ContextItem>{{"requested bytes", "5"}, {"window bytes", "4"}}));
    }
    // Shrinking the open file leaves two bytes from offset 4 on, and the window comes back short
    // instead of failing, so the length seen at open is not relied on.
    std::filesystem::resize_file(path, 6);
    EXPECT_EQ(window_text(*source, 4, 4), "45");
}

TEST(SpooledSource, WindowsAcrossRecordsAreContiguous) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    const std::string content = pattern(10'000);
    auto source = open_gzip(dir.write("in.cif.gz", gzip_member(content)), 4096, context);
    ASSERT_TRUE(source.has_value()) << source.error().to_string();
    EXPECT_EQ(source->logical_len(), 10'000u);
    // 10,000 bytes make records of 4096, 4096 and 1808.
    EXPECT_EQ(source->artifact().records(), 3u);
    // The window crosses the boundary at 4096, taking 96 bytes from record 0 and 104 from record
    // 1. Record 1 is read last and so stays cached.
    EXPECT_EQ(window_text(*source, 4000, 200), content.substr(4000, 200));
    EXPECT_EQ(source->cached_record(), 1u);
    EXPECT_EQ(window_text(*source, 9000, 4096), content.substr(9000));
    EXPECT_EQ(window_text(*source, 0, 4096), content.substr(0, 4096));
    EXPECT_EQ(window_text(*source, 10'000, 10), "");

    // Over capacity is refused before any I/O, even past the end.
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{50'000}}) {
        auto over = source->window(offset, 4097);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().code, Code::error(1902));
        EXPECT_EQ(over.error().message(), "requested spill window exceeds capacity");
    }
}

TEST(SpooledSource, TheCachedRecordIsServedWithoutReading) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    const std::string content = pattern(5000);
    auto source = open_zstd(dir.write("in.zst", zstd_frame(content)), 4096, context);
    ASSERT_TRUE(source.has_value());
    // Offset 4100 lies in record 1, which holds the last 904 bytes, so that record is now the
    // cached one.
    EXPECT_EQ(window_text(*source, 4100, 10), content.substr(4100, 10));
    // Damage every payload on disk: the cached record still serves windows, a
    // reload of the other one sees the damage.
    {
        std::fstream f(source->artifact().path(), std::ios::in | std::ios::out | std::ios::binary);
        // Byte 24 is the first payload byte of record 0, after the 8-byte file header and a
        // 16-byte record header. The pattern has lowercase letters only, so '#' is sure to change
        // it. The enclosing block closes the stream, which flushes the byte before the next
        // window.
        f.seekp(24);
        f.put('#');
    }
    EXPECT_EQ(window_text(*source, 4096, 100), content.substr(4096, 100));
    auto damaged = source->window(0, 10);
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().code, Code::error(1902));
    EXPECT_EQ(damaged.error().message(), "spill record checksum mismatch");
    // A failed reload leaves nothing cached, so the damaged payload can't be served by a later
    // window.
    EXPECT_FALSE(source->cached_record().has_value());
}

TEST(SpooledSource, TruncatedSpillAndShortRecords) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    auto source = open_gzip(dir.write("in.gz", gzip_member(pattern(5000))), 4096, context);
    ASSERT_TRUE(source.has_value());
    // Record 1 starts at 8 + 4112: cut inside its payload, then inside its header.
    std::filesystem::resize_file(source->artifact().path(), 8 + 4112 + 16 + 5);
    auto cut = source->window(4096, 10);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "spill source read payload failed: failed to fill whole buffer");
    // Ten bytes remain of the 16-byte record header, so the read fails a step earlier than with
    // the first cut.
    std::filesystem::resize_file(source->artifact().path(), 8 + 4112 + 10);
    EXPECT_EQ(source->window(4096, 10).error().message(),
              "spill source read header failed: failed to fill whole buffer");

    // A logical length past the stored payloads.
    auto spill = create_spill_file(context, "short");
    ASSERT_TRUE(spill->append(Bytes{'a', 'b', 'c'}).has_value());
    auto artifact = std::move(*spill).finish();
    // Opening succeeds although three bytes are stored; the shortfall appears when a window needs
    // bytes beyond them.
    auto longer = SpillWindowedFile::open(std::move(*artifact), 8, 6, 8, context);
    ASSERT_TRUE(longer.has_value());
    EXPECT_EQ(window_text(*longer, 0, 3), "abc");
    EXPECT_EQ(longer->window(0, 6).error().message(), "spill source ended before its logical length");
}

// One input with its decoded text and the number of spill records it should fill; zstd selects the
// opener, and name becomes part of the test name.
struct SpoolCase {
    const char* name;
    Bytes input;
    bool zstd;
    std::string expected;
    std::uint64_t records;
};

class SpoolContent : public ::testing::TestWithParam<SpoolCase> {};

TEST_P(SpoolContent, DecodesEverythingIntoFullRecords) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    const auto& param = GetParam();
    const std::string path = dir.write("in", param.input);
    auto source = param.zstd ? open_zstd(path, 4096, context) : open_gzip(path, 4096, context);
    ASSERT_TRUE(source.has_value()) << source.error().to_string();
    EXPECT_EQ(source->logical_len(), param.expected.size());
    EXPECT_EQ(source->artifact().records(), param.records);
    std::string all;
    // Steps of 1000 don't line up with records of 4096, so the window at 4000 spans two of them
    // and the last one may be short.
    for (std::uint64_t at = 0; at < source->logical_len(); at += 1000) all += window_text(*source, at, 1000);
    EXPECT_EQ(all, param.expected);
}

// Concatenated members or frames decode as one stream, and their 13 bytes share a record. 8192
// bytes fill two records with no empty third, empty input writes none, and 20,000 bytes need four
// full records and one of 3616.
INSTANTIATE_TEST_SUITE_P(
    Spool, SpoolContent,
    ::testing::Values(SpoolCase{"two_gzip_members", concat(gzip_member("first\n"), gzip_member("second\n")), false,
                                "first\nsecond\n", 1},
                      SpoolCase{"two_zstd_frames", concat(zstd_frame("first\n"), zstd_frame("second\n")), true,
                                "first\nsecond\n", 1},
                      SpoolCase{"exact_multiple", gzip_member(pattern(8192)), false, pattern(8192), 2},
                      SpoolCase{"empty_gzip", gzip_member(""), false, "", 0},
                      SpoolCase{"large_zstd", zstd_frame(pattern(20'000)), true, pattern(20'000), 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpooledSource, DecoderFailuresAreE1401) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    Bytes cut = gzip_member(pattern(9000));
    // Takes off the 8-byte gzip trailer and 12 bytes of compressed data, so the deflate stream
    // itself ends early.
    cut.resize(cut.size() - 20);
    Bytes bad_crc = gzip_member("HETATM");
    // The trailer holds a 4-byte checksum and then a 4-byte length, so this flips a bit in the
    // last checksum byte. The data still decodes and the final comparison fails.
    bad_crc[bad_crc.size() - 5] ^= 1;
    Bytes cut_zstd = zstd_frame(pattern(9000));
    cut_zstd.resize(cut_zstd.size() - 4);
    const std::pair<std::string, std::string> cases[] = {
        {dir.write("cut.gz", cut), "decompression failed: incomplete deflate stream"},
        {dir.write("crc.gz", bad_crc), "decompression failed: corrupt gzip stream does not have a matching checksum"},
        {dir.write("cut.zst", cut_zstd), "decompression failed: incomplete frame"},
    };
    for (const auto& [path, message] : cases) {
        auto failed = path.ends_with(".zst") ? open_zstd(path, 4096, context) : open_gzip(path, 4096, context);
        ASSERT_FALSE(failed.has_value()) << path;
        EXPECT_EQ(failed.error().code, Code::error(1401));
        EXPECT_EQ(failed.error().message(), message);
    }
    // Nothing is left behind: no spill file, no reserved bytes, no budget.
    EXPECT_EQ(context.temporary_storage()->reserved.load(), 0u);
    EXPECT_EQ(context.memory()->used(), 0u);
    // is_empty throws on a missing directory, so the spill directory itself must still exist.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "spill"));
}

TEST(SpooledSource, SpillAndOpenFailures) {
    TempDir dir;
    // A default context has no temporary storage, and a compressed source can't be opened without
    // it.
    const ExecutionContext no_storage;
    auto disabled = open_gzip(dir.write("x.gz", gzip_member("abc")), 4096, no_storage);
    ASSERT_FALSE(disabled.has_value());
    EXPECT_EQ(disabled.error().code, Code::error(1902));
    EXPECT_EQ(disabled.error().message(),
              "compressed structure requires bounded spill: temporary disk storage is disabled");

    // The file header takes 8 of the 100 bytes and leaves 92, while the single record needs 500
    // bytes plus a 16-byte header, hence 516. The failure must give back the 8 bytes as well.
    const ExecutionContext small = context_in(dir, 100);
    auto full = open_gzip(dir.write("y.gz", gzip_member(pattern(500))), 4096, small);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message(),
              "compressed structure requires bounded spill: spill requested 516 bytes with 92 bytes available");
    EXPECT_EQ(small.temporary_storage()->reserved.load(), 0u);

    auto missing = open_zstd((dir.path() / "absent.zst").string(), 4096, small);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, Code::error(7101));
    EXPECT_EQ(missing.error().message(), "structural source I/O failed");
    ASSERT_EQ(missing.error().context.size(), 2u);
    EXPECT_EQ(missing.error().context[0], (ContextItem{"operation", "open zstd"}));
    EXPECT_EQ(missing.error().context[1].label, "reason");
}

TEST(SpooledSource, DroppingTheSourceReturnsEverything) {
    TempDir dir;
    const ExecutionContext context = context_in(dir);
    // Kept outside the block because the path is needed after the source that owns the file is
    // gone.
    std::filesystem::path spill_path;
    {
        auto source = open_gzip(dir.write("in.gz", gzip_member(pattern(6000))), 4096, context);
        ASSERT_TRUE(source.has_value());
        spill_path = source->artifact().path();
        EXPECT_TRUE(spill_path.filename().string().starts_with("structure-input-"));
        // 6000 bytes make two records, so the reservation covers the 8-byte file header, two
        // 16-byte record headers and the content.
        EXPECT_EQ(context.temporary_storage()->reserved.load(), 8u + 2 * 16 + 6000);
        EXPECT_EQ(context.memory()->used(), 2u * 4096);
        // The wrapper takes over the source, so its destruction at the end of the block must
        // delete the spill file and release both reservations.
        WindowedSourceFile wrapped(std::move(*source));
        EXPECT_TRUE(wrapped.is_spilled());
        EXPECT_EQ(window_text(wrapped, 0, 3), pattern(3));
    }
    EXPECT_FALSE(std::filesystem::exists(spill_path));
    EXPECT_EQ(context.temporary_storage()->reserved.load(), 0u);
    EXPECT_EQ(context.memory()->used(), 0u);
}

TEST(SpooledSource, SpoolKeysFollowOneProcessWideSequence) {
    const std::string first = next_spool_key();
    const std::string second = next_spool_key();
    ASSERT_TRUE(first.starts_with("structure-input-"));
    // The prefix is 16 characters long, and the rest is a decimal counter. The two calls above
    // must follow each other with no other key drawn in between.
    EXPECT_EQ(std::stoull(second.substr(16)), std::stoull(first.substr(16)) + 1);
}

TEST(MemorySourceBytes, WindowsAreBoundedCopies) {
    MemorySourceBytes source("abcdef", 4);
    auto w = source.window(2, 3);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(std::string(w->bytes.begin(), w->bytes.end()), "cde");
    EXPECT_EQ(w->offset, 2u);
    // Two bytes remain at offset 4, so a window of four is shortened. At offset 6, exactly the
    // end, it is empty but still succeeds; a length of five fails because the capacity is four.
    auto tail = source.window(4, 4);
    EXPECT_EQ(std::string(tail->bytes.begin(), tail->bytes.end()), "ef");
    EXPECT_TRUE(source.window(6, 4)->bytes.empty());
    auto too_long = source.window(0, 5);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().code, Code::error(1902));
}

}  // namespace
}  // namespace korvalin::core
