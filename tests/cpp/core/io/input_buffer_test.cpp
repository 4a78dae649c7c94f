#include "core/io/input_buffer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <optional>
#include <thread>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/io/input_sink.hpp"
#include "core/io/io_test_support.hpp"

namespace korvalin::core {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::concat;
using testing::gzip_member;
using testing::TempDir;
using testing::text_of;
using testing::zstd_frame;

std::vector<ContextItem> items(std::vector<std::pair<std::string, std::string>> pairs) {
    std::vector<ContextItem> out;
    for (auto& [k, v] : pairs) out.push_back(ContextItem{k, v});
    return out;
}

// The size from which inputs move into granted storage, lowered for the
// tests below.
constexpr std::uint64_t kMappedFrom = 1'048'576;

// Bounds of a budget of `budget` bytes (the automatic one when none), and
// temporary storage of `capacity` bytes in `storage` when one is named.
InputBounds bounds_of(std::optional<std::uint64_t> budget = std::nullopt,
                      std::optional<std::filesystem::path> storage = std::nullopt,
                      std::uint64_t capacity = std::uint64_t{1} << 40, Limits limits = {}) {
    InputBounds bounds = InputBounds::with_budget(limits, budget);
    if (storage) bounds.storage = std::make_shared<TemporaryStorage>(*storage, capacity);
    bounds.spill_from = kMappedFrom;
    return bounds;
}

std::string letters(std::size_t size, std::uint32_t state = 7) {
    std::string text(size, 'a');
    for (char& c : text) c = static_cast<char>('a' + (state = state * 1664525u + 1013904223u) % 26);
    return text;
}

// A plain file is read into memory within the budget. Past the budget it
// moves into the granted storage, and without storage it is refused before
// a byte is read, naming the file and the budget.
TEST(InputBuffer, PlainFilesAreReadWithinTheBudgetOrMoveIntoGrantedStorage) {
    TempDir dir;
    const std::filesystem::path storage = dir.path() / "storage";
    struct Case {
        std::size_t size;
        std::optional<std::uint64_t> budget;
        bool granted;
        std::optional<InputBuffer::Kind> kind;  // none: refused
    };
    const std::vector<Case> cases{{kMappedFrom - 1, kMappedFrom, false, InputBuffer::Kind::Owned},
                                  {3 * kMappedFrom + 7, std::nullopt, false, InputBuffer::Kind::Owned},
                                  {3 * kMappedFrom, 3 * kMappedFrom + 1, false, InputBuffer::Kind::Owned},
                                  {3 * kMappedFrom + 1, 3 * kMappedFrom, false, std::nullopt},
                                  {3 * kMappedFrom + 1, 3 * kMappedFrom, true, InputBuffer::Kind::Mapped},
                                  {kMappedFrom - 1, 3 * kMappedFrom, true, InputBuffer::Kind::Owned}};
    for (const Case& c : cases) {
        Bytes content(c.size);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>('a' + i % 23);
        const std::string path = dir.write("plain.pdb", content);
        const InputBounds bounds = bounds_of(c.budget, c.granted ? std::optional(storage) : std::nullopt);
        auto buffer = InputBuffer::open(path, bounds);
        if (!c.kind) {
            ASSERT_FALSE(buffer.has_value()) << c.size;
            EXPECT_EQ(buffer.error().code, Code::error(7001));
            EXPECT_EQ(buffer.error().message(),
                      "input passes the memory budget of " + std::to_string(*c.budget) + " bytes");
            EXPECT_EQ(buffer.error().context_value("path"), path);
            EXPECT_EQ(bounds.memory->used(), 0u);
            continue;
        }
        ASSERT_TRUE(buffer.has_value()) << c.size << ": " << buffer.error().to_string();
        EXPECT_EQ(buffer->kind(), *c.kind) << c.size;
        EXPECT_TRUE(std::ranges::equal(buffer->as_bytes(), content)) << c.size;
        // Bytes in memory hold their share of the budget, those in storage
        // their share of its capacity, while they live.
        const bool stored = *c.kind == InputBuffer::Kind::Mapped;
        EXPECT_EQ(bounds.memory->used() >= c.size, !stored) << c.size;
        if (c.granted) EXPECT_EQ(bounds.storage->reserved.load(), stored ? c.size : 0u) << c.size;
        buffer = std::unexpected(Diagnostic(Code::error(9001)));
        EXPECT_EQ(bounds.memory->used(), 0u) << c.size;
        if (c.granted) EXPECT_EQ(bounds.storage->reserved.load(), 0u) << c.size;
    }
}

TEST(InputBuffer, BufferOutlivesTruncationOfTheUsersFile) {
    TempDir dir;
    const Bytes content(2'000'000, 'x');
    // Read into memory, and (past a 1 MiB budget) copied into granted storage.
    for (const bool granted : {false, true}) {
        const std::string path = dir.write("big.cif", content);
        const InputBounds bounds = granted ? bounds_of(kMappedFrom, dir.path() / "storage") : bounds_of();
        auto buffer = InputBuffer::open(path, bounds);
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->kind(), granted ? InputBuffer::Kind::Mapped : InputBuffer::Kind::Owned);
        std::filesystem::resize_file(path, 0);
        // Reading every page would fault if the user's file itself were mapped.
        EXPECT_TRUE(std::ranges::equal(buffer->as_bytes(), content));
    }
}

// The file is cut after its status was taken, as another process may do while
// the read runs: the part that was read is refused, on each way of reading.
TEST(InputBuffer, FileTruncatedUnderTheReadIsRefused) {
    TempDir dir;
    const Bytes content(3'000'000, 'q');
    for (const bool granted : {false, true}) {
        const std::string path = dir.write("cut.pdb", content);
        auto file = FileHandle::open_read(path);
        ASSERT_TRUE(file.has_value());
        const auto status = file->status();
        std::filesystem::resize_file(path, 1'000'000);
        const InputBounds bounds = granted ? bounds_of(std::nullopt, dir.path() / "storage") : bounds_of();
        auto cut = InputBuffer::from_file(std::move(*file), status, path, bounds);
        ASSERT_FALSE(cut.has_value()) << granted;
        EXPECT_EQ(cut.error().code, Code::error(7101));
        EXPECT_EQ(cut.error().message(), "input was truncated while it was read");
        EXPECT_EQ(cut.error().context,
                  items({{"path", path}, {"reason", "its size fell from 3000000 to 1000000 bytes during the read"}}));
    }
}

// A large plain file read in place is not copied; cut by another process
// while mapped, its pages past the new end read as zeros instead of ending
// the process, and the buffer says so. So does a file rewritten meanwhile.
TEST(InputBuffer, InPlaceMappingOfACutOrRewrittenFileSaysSo) {
    TempDir dir;
    const Bytes content(3'000'000, 'm');
    const std::string path = dir.write("large.pdb", content);
    auto buffer = InputBuffer::open_in_place(path, bounds_of());
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->kind(), InputBuffer::Kind::Mapped);
    EXPECT_FALSE(buffer->changed().has_value());
    EXPECT_TRUE(std::ranges::equal(buffer->as_bytes(), content));

    std::filesystem::resize_file(path, 1'000'000);
    const std::span<const std::uint8_t> bytes = buffer->as_bytes();
    ASSERT_EQ(bytes.size(), content.size());
    std::size_t kept = 0;
    std::size_t zeros = 0;
    for (const std::uint8_t b : bytes) (b == 'm' ? kept : zeros) += b == 'm' || b == 0;
    EXPECT_GE(kept, 1'000'000u);
    EXPECT_EQ(kept + zeros, content.size());
    auto changed = buffer->changed();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->code, Code::error(7101));
    EXPECT_EQ(changed->message(), "input was truncated while it was read");
    EXPECT_EQ(changed->context,
              items({{"path", path}, {"reason", "its size fell from 3000000 to 1000000 bytes during the read"}}));

    // Rewritten in place, with the same length: a new modification time.
    const std::string same = dir.write("same.pdb", content);
    auto rewritten = InputBuffer::open_in_place(same, bounds_of());
    ASSERT_TRUE(rewritten.has_value());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, same.c_str(), times, 0), 0);
    auto noticed = rewritten->changed();
    ASSERT_TRUE(noticed.has_value());
    EXPECT_EQ(noticed->message(), "input was changed while it was read");

    // Small files, compressed ones and pipes are read as `open` reads them.
    auto small = InputBuffer::open_in_place(dir.write("small.pdb", Bytes(1000, 's')), bounds_of());
    const std::string text = letters(2'000'000);
    auto packed = InputBuffer::open_in_place(dir.write("packed.pdb", gzip_member(text)), bounds_of());
    ASSERT_TRUE(small.has_value() && packed.has_value());
    EXPECT_EQ(small->kind(), InputBuffer::Kind::Owned);
    EXPECT_TRUE(packed->as_text() == text);
    EXPECT_FALSE(small->changed().has_value() || packed->changed().has_value());
}

// Another handler installed later that takes the fault first and passes it
// on by raising the signal again (as Python's faulthandler does) leaves the
// guard working.
struct sigaction g_guard_action;
void pass_on(int signal) {
    ::sigaction(signal, &g_guard_action, nullptr);
    ::raise(signal);
}

TEST(InputBuffer, InPlaceGuardWorksBehindAHandlerThatPassesTheFaultOn) {
    TempDir dir;
    const std::string path = dir.write("passed.pdb", Bytes(2'000'000, 'p'));
    auto buffer = InputBuffer::open_in_place(path, bounds_of());
    ASSERT_TRUE(buffer.has_value());
    ASSERT_EQ(buffer->kind(), InputBuffer::Kind::Mapped);
    struct sigaction later{};
    later.sa_handler = pass_on;
    sigemptyset(&later.sa_mask);
    later.sa_flags = SA_NODEFER;
    ASSERT_EQ(::sigaction(SIGBUS, &later, &g_guard_action), 0);
    std::filesystem::resize_file(path, 5000);
    std::size_t sum = 0;
    for (const std::uint8_t b : buffer->as_bytes()) sum += b;
    ::sigaction(SIGBUS, &g_guard_action, nullptr);
    EXPECT_EQ(sum % 'p', 0u);
    ASSERT_TRUE(buffer->changed().has_value());
    EXPECT_EQ(buffer->changed()->message(), "input was truncated while it was read");
}

// No temporary file is made outside the storage a context grants: with
// none, every way of reading stays in memory (a missing or unwritable
// temporary directory stops no read); with storage, large inputs move
// there and nowhere else.
TEST(InputBuffer, TemporaryFilesOnlyInGrantedStorage) {
    TempDir dir;
    const std::filesystem::path tmpdir = dir.path() / "tmp";
    std::filesystem::create_directory(tmpdir);
    const std::string text = letters(3 * kMappedFrom);
    const std::string plain = dir.write("plain.pdb", text);
    const std::string gzip = dir.write("packed.pdb", gzip_member(text));
    const std::string zstd = dir.write("packed.cif", zstd_frame(text));
    testing::ScopedEnv env("TMPDIR", tmpdir.c_str());
    const auto opened_files = [](const std::filesystem::path& folder) {
        // Unnamed files have no entry; a file open in the folder shows in
        // the process's descriptors.
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ignored;
            const auto target = std::filesystem::read_symlink(entry.path(), ignored);
            if (target.string().starts_with(folder.string())) ++count;
        }
        return count;
    };
    for (const bool granted : {false, true}) {
        const std::filesystem::path storage = dir.path() / (granted ? "granted" : "none");
        const InputBounds bounds = bounds_of(std::nullopt, granted ? std::optional(storage) : std::nullopt);
        for (const std::string& path : {plain, gzip, zstd}) {
            auto buffer = InputBuffer::open(path, bounds);
            ASSERT_TRUE(buffer.has_value()) << path << ": " << buffer.error().message();
            EXPECT_TRUE(buffer->as_text() == text) << path;
            EXPECT_EQ(buffer->kind(), granted ? InputBuffer::Kind::Mapped : InputBuffer::Kind::Owned) << path;
            EXPECT_EQ(opened_files(tmpdir), 0u) << path;
            EXPECT_EQ(opened_files(storage), granted ? 1u : 0u) << path;
            EXPECT_TRUE(std::filesystem::is_empty(tmpdir)) << path;
        }
    }
}

TEST(InputBuffer, ShortPrefixesAreNotCompression) {
    TempDir dir;
    for (const Bytes& content : {Bytes{}, Bytes{0x1f}, Bytes{0x28, 0xb5, 0x2f}}) {
        auto buffer = InputBuffer::open(dir.write("x", content), Limits{});
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->kind(), InputBuffer::Kind::Owned);
        EXPECT_TRUE(std::ranges::equal(buffer->as_bytes(), content));
    }
}

// A named pipe reports no size, and a file whose status overstates its
// length (as a kernel attribute file does) reads short: both are read to their
// end, and plain bytes come out as from a regular file. A compressed input
// needs its size for the ratio limit, so a pipe of one is refused.
TEST(InputBuffer, PipesAndFilesOfAnotherLengthReadToTheirEnd) {
    TempDir dir;
    const std::string text = "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\nEND\n";
    const Bytes xz{0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04};
    const std::string unsized = "compressed input size could not be determined";
    const std::string unsupported = "xz-compressed input is not supported; decompress it first";
    struct Case {
        Bytes content;
        std::string regular;  // the text read from a regular file, or the refusal
        std::string piped;    // the same through a named pipe
    };
    const std::vector<Case> cases{{bytes_of(text), text, text},      {gzip_member(text), text, unsized},
                                  {zstd_frame(text), text, unsized}, {Bytes{}, "", ""},
                                  {Bytes{0x1f}, "\x1f", "\x1f"},     {xz, unsupported, unsupported}};
    for (const Case& c : cases) {
        const std::string fifo = (dir.path() / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening either end waits for the other.
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (std::size_t done = 0; done < c.content.size();) {
                const ssize_t put = ::write(fd, c.content.data() + done, c.content.size() - done);
                if (put <= 0) break;
                done += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
        auto piped = InputBuffer::open(fifo, bounds_of());
        writer.join();
        std::filesystem::remove(fifo);
        auto regular = InputBuffer::open(dir.write("regular", c.content), Limits{});
        EXPECT_EQ(regular ? regular->as_text() : regular.error().message(), c.regular);
        EXPECT_EQ(piped ? piped->as_text() : piped.error().message(), c.piped);
    }
    const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st{};
    std::ifstream in(attribute, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (::stat(attribute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || expected.empty() ||
        static_cast<std::size_t>(st.st_size) <= expected.size()) {
        GTEST_SKIP() << "no attribute file whose size overstates its length";
    }
    auto attribute_buffer = InputBuffer::open(attribute, Limits{});
    ASSERT_TRUE(attribute_buffer.has_value());
    EXPECT_EQ(attribute_buffer->as_text(), expected);
}

// A regular file is read whole on either side of the size its first read
// takes (16 KiB), plain or compressed, whether or not that read ends it;
// also by the open of small files, which keeps the flags of its open.
TEST(InputBuffer, FilesAroundTheFirstReadAreReadWhole) {
    TempDir dir;
    for (const std::size_t size : {1u, 3u, 4u, 5u, 16383u, 16384u, 16385u, 40000u, 300000u}) {
        const std::string text = letters(size, static_cast<std::uint32_t>(size));
        for (const Bytes& content : {bytes_of(text), gzip_member(text), zstd_frame(text)}) {
            const std::string path = dir.write("f", content);
            auto buffer = InputBuffer::open(path, Limits{});
            ASSERT_TRUE(buffer.has_value()) << size;
            EXPECT_EQ(buffer->as_text(), text) << size;
            auto small = InputBuffer::open_at_most(path, bounds_of(), std::uint64_t{1} << 20);
            ASSERT_TRUE(small.has_value() && small->has_value()) << size;
            EXPECT_EQ((*small)->as_text(), text) << size;
        }
    }
}

TEST(InputBuffer, CompressionIsKnownByContentNotName) {
    TempDir dir;
    auto plain = InputBuffer::open(dir.write("plain.cif.gz", "data_1abc\n"), Limits{});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->as_text(), "data_1abc\n");
    auto gz = InputBuffer::open(dir.write("packed.cif", gzip_member("data_2xyz\n")), Limits{});
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ(gz->as_text(), "data_2xyz\n");
    EXPECT_EQ(*gz->origin(), dir.path() / "packed.cif");
}

TEST(InputBuffer, DecodedInputStaysInMemoryOrMovesIntoGrantedStorageFromItsSize) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{10}, kMappedFrom - 1, kMappedFrom, 3 * kMappedFrom + 7}) {
        // Letters that compress far less than the ratio limit allows.
        const std::string text = letters(size, 20);
        for (const bool zstd : {false, true}) {
            const std::string path = dir.write("packed", zstd ? zstd_frame(text) : gzip_member(text));
            for (const bool granted : {false, true}) {
                const InputBounds bounds =
                    bounds_of(std::nullopt, granted ? std::optional(dir.path() / "storage") : std::nullopt);
                auto decoded = InputBuffer::open(path, bounds);
                ASSERT_TRUE(decoded.has_value()) << size;
                const bool stored = granted && size > kMappedFrom;
                EXPECT_EQ(decoded->kind(), stored ? InputBuffer::Kind::Mapped : InputBuffer::Kind::Owned) << size;
                EXPECT_TRUE(decoded->as_text() == text) << size;
            }
        }
    }
}

// A decoded input that passes the budget stops as soon as it does, naming
// the file and the budget, unless it can move into granted storage, whose
// capacity bounds it in turn.
TEST(InputBuffer, DecodedInputWithinTheBudgetAndTheStorage) {
    TempDir dir;
    const std::string text = letters(3 * kMappedFrom, 3);
    for (const bool zstd : {false, true}) {
        const std::string path = dir.write("packed.cif", zstd ? zstd_frame(text) : gzip_member(text));
        const InputBounds tight = bounds_of(kMappedFrom);
        auto over = InputBuffer::open(path, tight);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().code, Code::error(7001));
        EXPECT_EQ(over.error().message(), "decoded input passes the memory budget of 1048576 bytes");
        EXPECT_EQ(over.error().context_value("path"), path);
        EXPECT_EQ(over.error().context_value("memory budget"), "1048576");
        EXPECT_TRUE(over.error().context_value("remedy")->find("temp_directory") != std::string::npos);
        EXPECT_EQ(tight.memory->used(), 0u);

        auto moved = InputBuffer::open(path, bounds_of(kMappedFrom, dir.path() / "storage"));
        ASSERT_TRUE(moved.has_value());
        EXPECT_TRUE(moved->as_text() == text);

        const InputBounds small = bounds_of(kMappedFrom, dir.path() / "storage", 2 * kMappedFrom);
        auto full = InputBuffer::open(path, small);
        ASSERT_FALSE(full.has_value());
        EXPECT_EQ(full.error().code, Code::error(1902));
        EXPECT_TRUE(full.error().message().starts_with("input needs more temporary storage: spill requested "))
            << full.error().message();
        EXPECT_EQ(small.storage->reserved.load(), 0u);
        EXPECT_EQ(small.memory->used(), 0u);
    }
}

TEST(InputBuffer, EveryGzipMemberAndZstdFrameIsDecoded) {
    TempDir dir;
    auto gz = InputBuffer::open(dir.write("two.gz", concat(gzip_member("first\n"), gzip_member("second\n"))), Limits{});
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ(gz->as_text(), "first\nsecond\n");
    auto zst = InputBuffer::open(dir.write("two.zst", concat(zstd_frame("first\n"), zstd_frame("second\n"))), Limits{});
    ASSERT_TRUE(zst.has_value());
    EXPECT_EQ(zst->as_text(), "first\nsecond\n");
}

TEST(InputBuffer, ZeroPaddingAfterTheLastGzipMemberIsIgnored) {
    TempDir dir;
    auto gz = InputBuffer::open(dir.write("pad.gz", concat(gzip_member("abc"), Bytes(512, 0))), Limits{});
    ASSERT_TRUE(gz.has_value());
    EXPECT_EQ(gz->as_text(), "abc");
    auto junk = InputBuffer::open(dir.write("junk.gz", concat(gzip_member("abc"), bytes_of("junk"))), Limits{});
    ASSERT_FALSE(junk.has_value());
    EXPECT_EQ(junk.error().context_value("reason"), "invalid gzip header");
}

TEST(InputBuffer, PlainByteLimitIsInclusive) {
    TempDir dir;
    Limits limits;
    limits.max_decompressed_bytes = 10;
    EXPECT_TRUE(InputBuffer::open(dir.write("ten", "0123456789"), limits).has_value());
    auto over = InputBuffer::open(dir.write("eleven", "0123456789A"), limits);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, Code::error(1901));
    EXPECT_EQ(over.error().message(), "resource limit exceeded");
    EXPECT_EQ(over.error().context, items({{"limit", "decompressed bytes"}, {"value", "11"}}));
}

TEST(InputBuffer, LargePlainFileStopsOneBytePastTheLimit) {
    TempDir dir;
    Limits limits;
    limits.max_decompressed_bytes = 1'500'000;
    const std::string path = dir.write("big", Bytes(3'000'000, 'z'));
    // In memory, and in granted storage.
    for (const bool granted : {false, true}) {
        auto over = InputBuffer::open(
            path, bounds_of(std::nullopt, granted ? std::optional(dir.path() / "storage") : std::nullopt,
                            std::uint64_t{1} << 40, limits));
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().context, items({{"limit", "decompressed bytes"}, {"value", "1500001"}}));
    }
}

TEST(InputBuffer, DecompressionBombIsStoppedByTheRatioLimit) {
    TempDir dir;
    // Deflate cannot pass about 1032:1, so a long run of zeros is needed to exceed
    // the default ratio of 1000; the value reported is the ratio implied by the
    // byte one past the bound.
    const Bytes bomb = gzip_member(Bytes(20'000'000, 0), 9);
    auto over = InputBuffer::open(dir.write("bomb.gz", bomb), Limits{});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, Code::error(1901));
    EXPECT_EQ(over.error().context, items({{"limit", "compression ratio"}, {"value", "1001"}}));

    auto zbomb = InputBuffer::open(dir.write("bomb.zst", zstd_frame(Bytes(20'000'000, 0), 19)), Limits{});
    ASSERT_FALSE(zbomb.has_value());
    EXPECT_EQ(zbomb.error().context, items({{"limit", "compression ratio"}, {"value", "1001"}}));
}

TEST(InputBuffer, DecompressedByteLimitAppliesToCompressedInput) {
    TempDir dir;
    Limits limits;
    limits.max_decompressed_bytes = 100;
    auto over = InputBuffer::open(dir.write("x.gz", gzip_member(std::string(5000, 'q'))), limits);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().context, items({{"limit", "decompressed bytes"}, {"value", "101"}}));
}

struct CorruptCase {
    const char* name;
    Bytes (*make)();
    const char* message;
    const char* reason;
};

Bytes bad_crc() {
    Bytes b = gzip_member("ATOM      1  N   MET A   1\n");
    b[b.size() - 8] ^= 0xff;
    return b;
}
Bytes cut_gzip() {
    Bytes b = gzip_member(std::string(4000, 'k') + "tail");
    b.resize(b.size() - 12);
    return b;
}
Bytes cut_trailer() {
    Bytes b = gzip_member("abc");
    b.resize(b.size() - 3);
    return b;
}
Bytes bad_method() {
    Bytes b = gzip_member("abc");
    b[2] = 7;
    return b;
}
Bytes cut_zstd() {
    Bytes b = zstd_frame(std::string(4000, 'k') + "tail");
    b.resize(b.size() - 3);
    return b;
}
Bytes garbage_zstd() { return Bytes{0x28, 0xb5, 0x2f, 0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}; }

class CorruptInput : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptInput, FailsWithTheCodecText) {
    TempDir dir;
    const std::string path = dir.write("input", GetParam().make());
    auto result = InputBuffer::open(path, Limits{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, Code::error(7101));
    EXPECT_EQ(result.error().message(), GetParam().message);
    ASSERT_EQ(result.error().context.size(), 2u);
    EXPECT_EQ(result.error().context[0], (ContextItem{"path", path}));
    if (GetParam().reason[0] != '\0') {
        EXPECT_EQ(result.error().context[1], (ContextItem{"reason", GetParam().reason}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CorruptInput,
    ::testing::Values(
        CorruptCase{"bad_crc", bad_crc, "gzip stream could not be decoded",
                    "corrupt gzip stream does not have a matching checksum"},
        CorruptCase{"cut_gzip", cut_gzip, "gzip stream could not be decoded", "incomplete deflate stream"},
        CorruptCase{"cut_trailer", cut_trailer, "gzip stream could not be decoded", "unexpected end of file"},
        CorruptCase{"bad_method", bad_method, "gzip stream could not be decoded", "invalid gzip header"},
        CorruptCase{"cut_zstd", cut_zstd, "zstd stream could not be decoded", "incomplete frame"},
        CorruptCase{"garbage_zstd", garbage_zstd, "zstd stream could not be decoded", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole members are decoded by a decompressor each thread keeps: inputs of
// different sizes, damaged ones between them, decode alike one after another
// and on two threads at once.
TEST(InputBuffer, GzipInputsDecodeAlikeInTurnAndOnTwoThreads) {
    const std::string long_text = std::string(70000, 'x') + "end\n";
    const std::vector<std::pair<Bytes, std::optional<std::string>>> inputs = {{gzip_member(long_text), long_text},
                                                                              {bad_crc(), std::nullopt},
                                                                              {gzip_member("ATOM\n"), "ATOM\n"},
                                                                              {cut_gzip(), std::nullopt},
                                                                              {gzip_member(long_text, 1), long_text}};
    const auto decode_all = [&] {
        int right = 0;
        for (int round = 0; round < 3; ++round) {
            for (const auto& [packed, text] : inputs) {
                auto decoded = InputBuffer::decompressed(InputBuffer::from_vector(packed), Limits{});
                right += text ? decoded.has_value() && decoded->as_text() == *text : !decoded.has_value();
            }
        }
        return right;
    };
    const int expected = static_cast<int>(3 * inputs.size());
    int other = 0;
    std::thread second([&] { other = decode_all(); });
    EXPECT_EQ(decode_all(), expected);
    second.join();
    EXPECT_EQ(other, expected);
}

TEST(InputBuffer, OpenFailures) {
    TempDir dir;
    auto missing = InputBuffer::open((dir.path() / "absent.cif").string(), Limits{});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, Code::error(7101));
    EXPECT_EQ(missing.error().message(), "input could not be opened");
    ASSERT_EQ(missing.error().context.size(), 2u);
    EXPECT_EQ(missing.error().context[0].label, "path");
    EXPECT_EQ(missing.error().context[1].label, "reason");

    auto directory = InputBuffer::open(dir.path().string(), Limits{});
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().message(), "input could not be read");
}

TEST(InputBuffer, BytesInMemoryAreDecodedAsFilesAre) {
    const std::string text = "data_1abc\n";
    for (const Bytes& packed : {gzip_member(text), zstd_frame(text)}) {
        auto decoded = InputBuffer::decompressed(
            InputBuffer::from_vector(packed, std::make_shared<const std::string>("x")), Limits{});
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->as_text(), text);
        EXPECT_EQ(*decoded->origin(), "x");
        // Under the same limits: ten bytes out at most.
        Limits tight;
        tight.max_decompressed_bytes = 9;
        auto refused = InputBuffer::decompressed(InputBuffer::from_vector(packed), tight);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().context_value("limit"), "decompressed bytes");
    }
    const InputBuffer plain = InputBuffer::from_vector(bytes_of(text));
    auto same = InputBuffer::decompressed(plain, Limits{});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->as_bytes().data(), plain.as_bytes().data());
}

// bzip2 and xz are told by their stream headers, in files and in memory;
// text that merely starts with "BZh" is text.
TEST(InputBuffer, UnsupportedCompressionsAreNamed) {
    TempDir dir;
    const Bytes bzip2 = concat(bytes_of("BZh9"), Bytes{0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x00, 0x01});
    const Bytes empty_bzip2 = concat(bytes_of("BZh1"), Bytes{0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0});
    const Bytes xz{0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04};
    for (const auto& [content, kind] :
         {std::pair{bzip2, "bzip2"}, std::pair{empty_bzip2, "bzip2"}, std::pair{xz, "xz"}}) {
        const std::string message = std::string(kind) + "-compressed input is not supported; decompress it first";
        const std::string path = dir.write("x.pdb.bz2", content);
        auto opened = InputBuffer::open(path, Limits{});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().code, Code::error(1001));
        EXPECT_EQ(opened.error().message(), message);
        EXPECT_EQ(opened.error().context_value("path"), path);
        EXPECT_EQ(unsupported_compression_of_file(path)->message(), message);
        auto in_memory = InputBuffer::decompressed(InputBuffer::from_vector(content), Limits{});
        ASSERT_FALSE(in_memory.has_value());
        EXPECT_EQ(in_memory.error().message(), message);
    }
    for (const Bytes& text : {bytes_of("BZh9 protein\n"), bytes_of("BZh"), Bytes{0xfd, 0x37}}) {
        EXPECT_TRUE(InputBuffer::open(dir.write("t.gro", text), Limits{}).has_value());
        EXPECT_FALSE(unsupported_compression(text));
    }
    EXPECT_FALSE(unsupported_compression_of_file((dir.path() / "absent").string()));
}

TEST(InputBuffer, ExternalBytesAreBorrowed) {
    struct Held : ExternalBytes {
        std::string text = "HETATM";
        std::span<const std::uint8_t> bytes() const override {
            return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
        }
    };
    auto held = std::make_shared<Held>();
    const InputBuffer buffer = InputBuffer::from_external(held);
    const InputBuffer copy = buffer;
    EXPECT_EQ(copy.kind(), InputBuffer::Kind::External);
    EXPECT_EQ(copy.as_text(), "HETATM");
    EXPECT_EQ(copy.as_bytes().data(), reinterpret_cast<const std::uint8_t*>(held->text.data()));
    EXPECT_EQ(copy.origin(), nullptr);
}

// A stream of unknown length (a device, a FIFO) is read until it passes the
// budget, or the granted storage, and then stops naming it.
TEST(InputBuffer, EndlessStreamsStopAtTheBudgetOrTheStorage) {
    TempDir dir;
    const InputBounds tight = bounds_of(kMappedFrom);
    auto zero = InputBuffer::open("/dev/zero", tight);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().code, Code::error(7001));
    EXPECT_EQ(zero.error().message(), "input passes the memory budget of 1048576 bytes");
    EXPECT_EQ(zero.error().context_value("path"), "/dev/zero");
    EXPECT_EQ(tight.memory->used(), 0u);

    const InputBounds stored = bounds_of(kMappedFrom, dir.path() / "storage", 4 * kMappedFrom);
    auto full = InputBuffer::open("/dev/zero", stored);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, Code::error(1902));
    EXPECT_EQ(full.error().context_value("path"), "/dev/zero");
    EXPECT_EQ(stored.storage->reserved.load(), 0u);
}

// A FIFO without a writer opens at once and waits in its first read, which
// the call's cancellation ends, whether it comes before the read or during it.
TEST(InputBuffer, WaitOnAFifoEndsWithTheCancellation) {
    TempDir dir;
    const std::string fifo = (dir.path() / "waiting.pdb").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool before : {true, false}) {
        InputBounds bounds = bounds_of();
        bounds.cancellation = CancellationToken();
        if (before) bounds.cancellation->cancel();
        std::thread canceller([&] {
            if (!before) bounds.cancellation->cancel();
        });
        auto waited = InputBuffer::open(fifo, bounds);
        canceller.join();
        ASSERT_FALSE(waited.has_value());
        EXPECT_EQ(waited.error().code, Code::error(1904));
        EXPECT_EQ(waited.error().context_value("path"), fifo);
    }
}

}  // namespace
}  // namespace korvalin::core
