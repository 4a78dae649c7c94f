/*
 * Checks two users of bounded temporary storage: spill files, which append framed records, and
 * workspaces, which are directories with a file limit and a byte limit. Both charge their bytes to
 * the storage's shared reserved count before using them, and on destruction they delete what they
 * put on disk and give the bytes back. Finishing a spill file hands the file and its reservation
 * on to an artifact, which then has the same duty.
 */
#include "core/execution/spill.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/execution/context.hpp"
#include "core/execution/temporary_storage.hpp"
#include "core/execution/workspace.hpp"
#include "core/io/io_test_support.hpp"

namespace korvalin::core {
namespace {

using testing::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads eight little-endian bytes, starting from the highest. The unsigned cast keeps bytes of
// 0x80 and above from being sign-extended; offset + 8 must lie within bytes.
std::uint64_t le64_at(const std::string& bytes, std::size_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    return v;
}

std::span<const std::uint8_t> span_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SpillFile, HeaderRecordLayoutAndHash) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path() / "spill", 1 << 20);
    auto spill = SpillFile::create(storage, "structure-input-0");
    ASSERT_TRUE(spill.has_value());
    EXPECT_EQ(read_file(spill->path()), "PDBXSP01");
    EXPECT_TRUE(spill->path().filename().string().starts_with("structure-input-0."));
    EXPECT_TRUE(spill->path().filename().string().ends_with(".korvalin-spill"));

    ASSERT_TRUE(spill->append(span_of("abc")).has_value());
    const std::string bytes = read_file(spill->path());
    // 8 header bytes, 8 for the length, 8 for the hash and 3 of payload make 27.
    ASSERT_EQ(bytes.size(), 27u);
    EXPECT_EQ(le64_at(bytes, 8), 3u);
    EXPECT_EQ(le64_at(bytes, 16), 0xe71fa2190541574bULL);
    EXPECT_EQ(bytes.substr(24), "abc");

    ASSERT_TRUE(spill->append({}).has_value());
    const std::string more = read_file(spill->path());
    // An empty record still takes its 16 bytes of framing: 27 + 16 = 43.
    ASSERT_EQ(more.size(), 43u);
    EXPECT_EQ(le64_at(more, 27), 0u);
    EXPECT_EQ(le64_at(more, 35), 0xcbf29ce484222325ULL);
    EXPECT_EQ(spill->records(), 2u);
    EXPECT_EQ(storage->reserved.load(), 43u);
    EXPECT_EQ(storage->written.load(), 43u);
}

TEST(SpillFile, CapacityIsReservedBeforeWriting) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path(), 100);
    auto spill = SpillFile::create(storage, "k");
    ASSERT_TRUE(spill.has_value());
    // Fills the storage to the last byte: 8 + 16 + 76 = 100.
    ASSERT_TRUE(spill->append(std::vector<std::uint8_t>(76, 'x')).has_value());
    // One payload byte needs 17 with its framing; the refusal must leave the file at 100 bytes.
    auto refused = spill->append(span_of("y"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), SpillError::capacity_exceeded(17, 0));
    EXPECT_EQ(refused.error().message(), "spill requested 17 bytes with 0 bytes available");
    EXPECT_EQ(spill->len(), 100u);

    // The capacity belongs to the storage, not to one file, so even the 8-byte header of a second
    // file is refused.
    auto second = SpillFile::create(storage, "k");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), SpillError::capacity_exceeded(8, 0));
}

TEST(SpillFile, KeysMustBeOnePortableFileName) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path(), 1 << 20);
    // Keys of 1 to 96 ASCII letters, digits, underscores and hyphens are accepted. The files are
    // temporaries, gone with the statement, which is why nothing stays reserved at the end.
    for (const std::string& key : {std::string("a"), std::string(96, 'Q'), std::string("A_z-09")}) {
        EXPECT_TRUE(SpillFile::create(storage, key).has_value()) << key;
    }
    for (const std::string& key :
         {std::string(), std::string(97, 'Q'), std::string("a.b"), std::string("a b"), std::string("caf\xc3\xa9")}) {
        auto refused = SpillFile::create(storage, key);
        ASSERT_FALSE(refused.has_value()) << key;
        EXPECT_EQ(refused.error().message(), "spill key must be one portable file name");
    }
    EXPECT_EQ(storage->reserved.load(), 0u);
}

TEST(SpillFile, DisabledWithoutTemporaryStorage) {
    const ExecutionContext context;
    auto refused = create_spill_file(context, "k");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "temporary disk storage is disabled");
}

TEST(SpillFile, SameKeyNeverCollidesAndLeavesOtherFilesAlone) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path(), 1 << 20);
    // Has the key and the suffix but lacks the part that create() puts between them, and must
    // survive untouched.
    const std::string stranger = dir.write("structure-input-0.korvalin-spill", "left by a crashed run");
    auto a = SpillFile::create(storage, "structure-input-0");
    auto b = SpillFile::create(storage, "structure-input-0");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(read_file(stranger), "left by a crashed run");
}

TEST(SpillFile, DropsDeleteFilesAndReturnTheirBytes) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path(), 1000);
    // These 5 bytes show that a drop subtracts its own share instead of resetting the count.
    storage->reserved = 5;  // held by someone else
    std::filesystem::path path;
    {
        auto spill = SpillFile::create(storage, "unfinished");
        ASSERT_TRUE(spill->append(span_of("payload")).has_value());
        path = spill->path();
        EXPECT_EQ(storage->reserved.load(), 5u + 8 + 16 + 7);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(storage->reserved.load(), 5u);
    {
        auto spill = SpillFile::create(storage, "finished");
        ASSERT_TRUE(spill->append(span_of("payload")).has_value());
        // finish() consumes the spill; the file and its 31 reserved bytes now live as long as the
        // artifact.
        auto artifact = std::move(*spill).finish();
        ASSERT_TRUE(artifact.has_value());
        path = artifact->path();
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(artifact->len(), 31u);
        EXPECT_EQ(artifact->records(), 1u);
        EXPECT_EQ(storage->reserved.load(), 5u + 31);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(storage->reserved.load(), 5u);
    // written keeps adding up over both files, 31 + 31, and is not reduced by their deletion.
    EXPECT_EQ(storage->written.load(), 62u);
}

TEST(TemporaryWorkspace, CreationChecksAndName) {
    TempDir dir;
    // Neither nested directory exists yet; creating a workspace has to make both.
    auto storage = std::make_shared<TemporaryStorage>(std::filesystem::path(dir.path()) / "nested" / "tmp", 1000);
    auto zero_files = TemporaryWorkspace::create(storage, 10, 0);
    ASSERT_FALSE(zero_files.has_value());
    EXPECT_EQ(zero_files.error().message(), "workspace file capacity must be positive");
    auto zero_bytes = TemporaryWorkspace::create(storage, 0, 4);
    ASSERT_FALSE(zero_bytes.has_value());
    EXPECT_EQ(zero_bytes.error(), SpillError::capacity_exceeded(1, 0));
    auto too_big = TemporaryWorkspace::create(storage, 1001, 4);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(), SpillError::capacity_exceeded(1001, 1000));
    EXPECT_EQ(TemporaryWorkspace::create(nullptr, 10, 4).error().message(), "temporary disk storage is disabled");

    std::filesystem::path where;
    {
        // All 600 bytes are reserved at once, before the workspace holds a file.
        auto workspace = TemporaryWorkspace::create(storage, 600, 4);
        ASSERT_TRUE(workspace.has_value());
        where = workspace->directory();
        const std::string name = where.filename().string();
        EXPECT_TRUE(name.starts_with("korvalin-tool-"));
        EXPECT_EQ(name.size(), 14u + 6);
        EXPECT_EQ(storage->reserved.load(), 600u);
        std::ofstream(where / "out.txt") << "content";
    }
    EXPECT_FALSE(std::filesystem::exists(where));
    EXPECT_EQ(storage->reserved.load(), 0u);
}

TEST(TemporaryWorkspace, CheckSizeBoundsFilesAndBytes) {
    TempDir dir;
    auto storage = std::make_shared<TemporaryStorage>(dir.path(), 1000);
    auto workspace = TemporaryWorkspace::create(storage, 10, 2);
    ASSERT_TRUE(workspace.has_value());
    const auto& d = workspace->directory();
    EXPECT_EQ(workspace->check_size().value(), 0u);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // check_size() counts them.
    std::ofstream(d / "a") << "1234";
    std::ofstream(d / "b") << "56";
    EXPECT_EQ(workspace->check_size().value(), 6u);
    std::ofstream(d / "c") << "7";
    // Three files exceed the limit of two although their 7 bytes would fit.
    EXPECT_EQ(workspace->check_size().error().message(),
              "native workspace file capacity or regular-file requirement exceeded");
    std::filesystem::remove(d / "c");
    std::ofstream(d / "b") << "567890123";
    // Rewriting b makes it 9 bytes, and 4 + 9 = 13 passes the limit of 10.
    EXPECT_EQ(workspace->check_size().error(), SpillError::capacity_exceeded(13, 10));

    auto other = TemporaryWorkspace::create(storage, 10, 2);
    // A directory is refused even as the single entry, since entries must be regular files.
    std::filesystem::create_directory(other->directory() / "sub");
    EXPECT_EQ(other->check_size().error().message(),
              "native workspace file capacity or regular-file requirement exceeded");
}

}  // namespace
}  // namespace korvalin::core
