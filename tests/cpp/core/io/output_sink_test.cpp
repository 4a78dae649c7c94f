/*
 * Exercises the file sink from creation to finish, together with the text layer that writes
 * through it. Output goes to a temporary file beside the destination, possibly through a
 * compressor chosen from the extension, and takes the destination's place only when finish
 * succeeds. The cases therefore check both the final bytes and the directory listing after
 * success, abandonment, cancellation and write errors. The last tests use an in-memory writer and
 * a string to check the text layer without files.
 */
#include "core/io/output_sink.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/decode.hpp"
#include "core/io/text_output.hpp"

namespace fs = std::filesystem;

// Inputs and outputs name their compression with one type.
static_assert(std::is_same_v<decltype(korvalin::core::compression_for(fs::path{})),
                             decltype(korvalin::core::sniff_compression({}))>);
namespace korvalin::core {

namespace {

// Gives each test its own directory, made before and removed after it. Tests compare the whole
// listing, so a temporary file left behind by a sink shows up as an extra entry.
class OutputDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps tests that run at the same time in separate directories.
        dir_ = fs::temp_directory_path() / ("korvalin-sink-test-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order, so the names are sorted to allow comparison
        // with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path dir_;
};

// Inflates one gzip stream in 4096-byte pieces. The loop leaves on any code but Z_OK, so truncated
// or damaged input fails the Z_STREAM_END check, and bytes after the trailer fail the avail_in
// check.
std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept gzip only, so a stream with a zlib wrapper
    // fails here.
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u);
    inflateEnd(&stream);
    return out;
}

std::string unzstd(const std::string& bytes) {
    const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    std::string out;
    // A frame may omit its content size, as a streaming writer often does not know it in advance.
    // Such a frame is decoded piece by piece; one with a known size takes the single call below.
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
        ZSTD_DStream* stream = ZSTD_createDStream();
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        char buffer[4096];
        while (input.pos < input.size) {
            ZSTD_outBuffer output{buffer, sizeof buffer, 0};
            const std::size_t rc = ZSTD_decompressStream(stream, &output, &input);
            EXPECT_FALSE(ZSTD_isError(rc));
            if (ZSTD_isError(rc)) break;
            out.append(buffer, output.pos);
        }
        ZSTD_freeDStream(stream);
        return out;
    }
    out.resize(size);
    const std::size_t rc = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
    EXPECT_FALSE(ZSTD_isError(rc));
    return out;
}

// Makes repeatable text of exactly size bytes that compresses well. The fixed seed means equal
// sizes give equal text, which lets a test call this again for the expected content instead of
// storing it.
std::string sample_text(std::size_t size) {
    std::string text;
    std::mt19937 engine(7);
    while (text.size() < size) {
        text += "ATOM   " + std::to_string(engine() % 100000) + "  CA  ALA A   1 ";
        text += static_cast<char>('A' + engine() % 26);
        text += '\n';
    }
    // The loop ends on a whole line and may overshoot, so the surplus is cut off, possibly in the
    // middle of a line.
    text.resize(size);
    return text;
}

}  // namespace

struct CompressionCase {
    const char* path;
    Compression expected;
};

class CompressionFor : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionFor, FollowsTheLastExtension) { EXPECT_EQ(compression_for(GetParam().path), GetParam().expected); }

// Case does not matter, and only the last extension counts. A leading dot, as in ".gz", makes a
// hidden file without an extension, and "out.gz/" has no file name at all. The last case has a
// byte that is not valid UTF-8 in its extension, which must simply not match.
INSTANTIATE_TEST_SUITE_P(
    OutputSink, CompressionFor,
    ::testing::Values(CompressionCase{"out.cif.gz", Compression::Gzip},
                      CompressionCase{"dir/OUT.PDB.ZST", Compression::Zstd},
                      CompressionCase{"out.Gz", Compression::Gzip}, CompressionCase{"out.cif", Compression::None},
                      CompressionCase{".gz", Compression::None}, CompressionCase{"archive.tgz", Compression::None},
                      CompressionCase{"out.gz.bak", Compression::None}, CompressionCase{"out.gz/", Compression::None},
                      CompressionCase{"..", Compression::None}, CompressionCase{"/", Compression::None},
                      CompressionCase{"", Compression::None},
                      CompressionCase{"out.\xff"
                                      "gz",
                                      Compression::None}),
    [](const ::testing::TestParamInfo<CompressionCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(OutputDir, PlainSinkWritesTheBytesOnFinish) {
    const fs::path target = path("out.cif");
    // The second argument is an upper bound on memory: 1 MiB still gives a 65536-byte buffer,
    // while a limit of 1 in a later test gives a one-byte buffer.
    auto sink = OutputSink::create(target, 1 << 20);
    ASSERT_TRUE(sink.has_value());
    EXPECT_EQ(sink->buffer_capacity(), 65536u);
    EXPECT_EQ(sink->compression(), Compression::None);
    const std::string text = sample_text(200000);
    // The text is larger than the buffer and split into 10 and 199990 bytes, so a short write is
    // followed by one that cannot fit.
    ASSERT_TRUE(sink->write_all(text.substr(0, 10)));
    ASSERT_TRUE(sink->write_all(text.substr(10)));
    EXPECT_FALSE(fs::exists(target));  // nothing replaces the destination before finish
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(read(target), text);
    EXPECT_EQ(entries(), std::vector<std::string>{"out.cif"});
}

TEST_F(OutputDir, GzipSinkHasTheFixedHeaderAndDecodes) {
    const fs::path target = path("out.cif.gz");
    auto sink = OutputSink::create(target, 65536);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->write_all("ATOM"));
    ASSERT_TRUE(sink->finish());
    const std::string bytes = read(target);
    // A gzip stream has at least 10 header bytes and 8 trailer bytes.
    ASSERT_GE(bytes.size(), 18u);
    // The flags and the four time bytes are zero, so neither a file name nor a clock reading
    // enters the output. The explicit length is needed because the literal contains zero bytes.
    const std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    EXPECT_EQ(bytes.substr(0, 10), header);
    EXPECT_EQ(gunzip(bytes), "ATOM");
    // Trailer: CRC-32 and length, little-endian.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>("ATOM"), 4);
    // Byte i of the checksum is at size - 8 + i, lowest byte first, followed by the four length
    // bytes.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 8 + i]), (crc >> (8 * i)) & 0xFF);
    }
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x04\x00\x00\x00", 4));
}

TEST_F(OutputDir, CompressedSinksRoundTripLargeOutputWithATinyBuffer) {
    const std::string text = sample_text(300000);
    for (const char* name : {"big.pdb.gz", "big.pdb.zst"}) {
        const fs::path target = path(name);
        auto sink = OutputSink::create(target, 1);
        ASSERT_TRUE(sink.has_value());
        EXPECT_EQ(sink->buffer_capacity(), 1u);
        // The stride does not divide the text: 37 full pieces cover 293003 bytes and substr
        // shortens the last to 6997.
        for (std::size_t at = 0; at < text.size(); at += 7919) {
            ASSERT_TRUE(sink->write_all(std::string_view(text).substr(at, 7919)));
        }
        // Flushing must not end the compressed stream, since finish still has to write its trailer
        // and the result has to decode as one whole.
        ASSERT_TRUE(sink->flush());
        ASSERT_TRUE(sink->finish());
        const std::string bytes = read(target);
        EXPECT_LT(bytes.size(), text.size());
        EXPECT_EQ(sink->compression() == Compression::Gzip ? gunzip(bytes) : unzstd(bytes), text) << name;
    }
}

TEST_F(OutputDir, EmptyCompressedOutputIsStillAWholeStream) {
    auto gz = OutputSink::create(path("empty.gz"), 100);
    auto zst = OutputSink::create(path("empty.zst"), 100);
    ASSERT_TRUE(gz && zst);
    ASSERT_TRUE(gz->finish());
    ASSERT_TRUE(zst->finish());
    // Ten header bytes, two for an empty deflate block and eight for the trailer make 20.
    EXPECT_EQ(read(path("empty.gz")).size(), 20u);
    EXPECT_EQ(gunzip(read(path("empty.gz"))), "");
    const std::string frame = read(path("empty.zst"));
    ASSERT_GE(frame.size(), 4u);
    // These four bytes are the zstd frame magic, so even an output without content begins a real
    // frame.
    EXPECT_EQ(frame.substr(0, 4), std::string("\x28\xb5\x2f\xfd", 4));
    EXPECT_EQ(unzstd(frame), "");
}

TEST_F(OutputDir, ExtensionAfterGzIsNotCompressed) {
    auto sink = OutputSink::create(path("out.gz.bak"), 1000);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->write_all("ATOM"));
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(read(path("out.gz.bak")), "ATOM");
}

TEST_F(OutputDir, SecondFinishAndLateWritesFail) {
    const fs::path target = path("twice.cif");
    auto sink = OutputSink::create(target, 1000);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->finish());
    // The two failures differ in form. A second finish returns a full diagnostic with the path,
    // while a late write returns the bare I/O error with its own message and no path.
    auto second = sink->finish();
    ASSERT_FALSE(second.has_value());
    const Diagnostic& d = second.error();
    EXPECT_EQ(d.code, Code::error(7901));
    EXPECT_EQ(d.severity, Severity::Invalidating);
    EXPECT_EQ(d.message(), "output could not be written");
    EXPECT_EQ(d.context,
              (std::vector<ContextItem>{{"path", target.string()}, {"reason", "output stream was already finished"}}));
    auto late = sink->write_all("x");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "output stream is finished");
    EXPECT_FALSE(sink->flush().has_value());
}

TEST_F(OutputDir, ZeroMemoryLimitIsRefused) {
    const fs::path target = path("zero.cif");
    // One byte is the smallest limit accepted. Zero is refused before anything is created, which
    // the empty listing at the end confirms.
    EXPECT_TRUE(validate_options(target, 1).has_value());
    auto sink = OutputSink::create(target, 0);
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().code, Code::error(7901));
    EXPECT_FALSE(sink.error().explicit_message.has_value());
    EXPECT_EQ(sink.error().context, (std::vector<ContextItem>{{"path", target.string()}, {"memory limit", "0"}}));
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputDir, MissingDirectoryGivesTheSystemReason) {
    const fs::path target = path("absent/out.cif");
    // The temporary file lives in the destination's directory, so a missing directory already
    // fails in create, before any byte is written.
    auto sink = OutputSink::create(target, 1000);
    ASSERT_FALSE(sink.has_value());
    EXPECT_EQ(sink.error().code, Code::error(7901));
    EXPECT_EQ(sink.error().context, (std::vector<ContextItem>{{"path", target.string()},
                                                              {"reason", "No such file or directory (os error 2)"}}));
}

TEST_F(OutputDir, DirectoriesAndEmptyPathsAreRefused) {
    auto directory = OutputSink::create(dir_, 1000);
    ASSERT_FALSE(directory.has_value());
    // A directory as destination is refused at creation instead of at the final replacement, and
    // no temporary file remains.
    EXPECT_EQ(directory.error().context_value("reason"), "Is a directory (os error 21)");
    auto empty = OutputSink::create("", 1000);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().context_value("reason"), "No such file or directory (os error 2)");
    EXPECT_TRUE(entries().empty());
}

TEST_F(OutputDir, FinalFileHasDefaultPermissionsUnderTheMask) {
    // The mask is process-wide, so it is changed only around create and then put back. The
    // expected mode is 0666 without the bits of 022, which is 0644; a private temporary file's
    // 0600 would fail.
    const mode_t previous = ::umask(022);
    auto sink = OutputSink::create(path("mode.cif"), 1000);
    ::umask(previous);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(fs::status(path("mode.cif")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(OutputDir, ReplacesAnExistingFileOnlyOnFinish) {
    const fs::path target = path("keep.cif");
    write_file(target, "previous content");
    auto sink = OutputSink::create(target, 16);
    ASSERT_TRUE(sink.has_value());
    // A thousand bytes exceed the 16-byte limit many times over, so data has left the buffer while
    // the old content is still in place.
    ASSERT_TRUE(sink->write_all(sample_text(1000)));
    EXPECT_EQ(read(target), "previous content");
    ASSERT_TRUE(sink->finish());
    EXPECT_EQ(read(target), sample_text(1000));
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.cif"});
}

TEST_F(OutputDir, AbandonedSinkLeavesThePreviousFile) {
    const fs::path target = path("keep.cif.gz");
    write_file(target, "previous content");
    {
        // The inner scope destroys the sink without finish; the destructor has to drop the
        // temporary file and leave the destination alone.
        auto sink = OutputSink::create(target, 1000);
        ASSERT_TRUE(sink.has_value());
        ASSERT_TRUE(sink->write_all(sample_text(100000)));
    }
    EXPECT_EQ(read(target), "previous content");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.cif.gz"});
}

// A watched token set while the sink writes, or just before it would replace
// the destination, stops it: E1904, the temporary file removed, the old file
// kept; writes that follow repeat the refusal.
TEST_F(OutputDir, CancelledSinkKeepsThePreviousFile) {
    for (const bool during : {true, false}) {
        const fs::path target = path("kept.cif");
        // Each round starts again from the old content, so the second does not depend on the
        // first.
        write_file(target, "previous content");
        CancellationToken token;
        auto sink = OutputSink::create(target, 16);
        ASSERT_TRUE(sink.has_value());
        sink->watch(token);
        ASSERT_TRUE(sink->write_all(sample_text(1000)));
        token.cancel();
        // In the second round no write follows the cancellation, so finish itself has to notice
        // the token before it replaces the file.
        if (during) {
            auto refused = sink->write_all(sample_text(1000));
            ASSERT_FALSE(refused.has_value());
            EXPECT_TRUE(refused.error().is_cancelled());
        }
        auto finished = sink->finish();
        ASSERT_FALSE(finished.has_value());
        EXPECT_EQ(finished.error().code, Code::error(1904));
        EXPECT_EQ(finished.error().context_value("path"), target.string());
        EXPECT_EQ(read(target), "previous content");
        // The sink is still alive here, so the temporary file was removed by the failed finish and
        // not by the destructor.
        EXPECT_EQ(entries(), std::vector<std::string>{"kept.cif"});
    }
}

// The temporary file of a writer killed while it wrote is removed by the next
// write of the same destination, and only when its writer no longer exists.
TEST_F(OutputDir, StaleTemporaryFilesOfDeadWritersAreRemoved) {
    const fs::path target = path("x.cif");
    auto running = OutputSink::create(target, 1000);  // a write still under way
    ASSERT_TRUE(running.has_value());
    const std::vector<std::string> own = entries();
    ASSERT_EQ(own.size(), 1u);
    // ".x.cif.korvalin-SPACE-PID-RANDOM": the name up to the process id.
    const std::string pid = std::to_string(::getpid());
    // The process id splits the name: all before it, including the dash, is reused as prefix to
    // build names that differ from a real one in a single respect.
    const std::size_t at = own[0].find("-" + pid + "-");
    ASSERT_NE(at, std::string::npos) << own[0];
    const std::string prefix = own[0].substr(0, at + 1);
    ASSERT_TRUE(prefix.starts_with(".x.cif.korvalin-")) << prefix;

    // The child exits at once and is waited for. Without waitpid it would stay as a zombie, whose
    // process id still exists, and its file would not count as stale.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // This child sleeps until the test kills it, which happens only after the next write has
    // finished, so its process exists throughout the cleanup.
    const pid_t alive = ::fork();
    if (alive == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(alive, 0);
    const std::string stale = prefix + std::to_string(dead) + "-aaaaaaaa";
    // None of these may be deleted. For the last, substr(6) drops ".x.cif" from the prefix and
    // puts ".y.cif" in its place, so only the destination differs.
    const std::vector<std::string> kept = {
        prefix + std::to_string(alive) + "-bbbbbbbb",                          // its writer runs
        prefix + "x" + std::to_string(dead) + "-cccccccc",                     // no process id
        ".x.cif.korvalin-000000000000-" + std::to_string(dead) + "-dddddddd",  // another process space
        ".y.cif" + prefix.substr(6) + std::to_string(dead) + "-eeeeeeee",      // another destination
    };
    write_file(path(stale), "half a file");
    for (const std::string& name : kept) write_file(path(name), "half a file");
    fs::create_directory(path(prefix + std::to_string(dead) + "-ffffffff"));  // not a file

    // The first sink is still open on the same destination. Its file carries the id of this
    // running process and so must survive as well.
    auto next = OutputSink::create(target, 1000);
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->write_all("data_x\n"));
    ASSERT_TRUE(next->finish());
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);

    EXPECT_FALSE(fs::exists(path(stale)));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(path(name))) << name;
    EXPECT_TRUE(fs::exists(path(own[0])));  // the running write's file
    EXPECT_TRUE(fs::is_directory(path(prefix + std::to_string(dead) + "-ffffffff")));
    EXPECT_EQ(read(target), "data_x\n");
}

TEST_F(OutputDir, FailedWriteLeavesThePreviousFileIntact) {
    const fs::path target = path("limited.cif");
    write_file(target, "previous content");
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
    // with an error the sink can report.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    auto sink = OutputSink::create(target, 1024);
    ASSERT_TRUE(sink.has_value());
    std::optional<IoError> failure;
    TextOutput text(*sink);
    // The loop body is empty because the condition does the writing and stops at the first
    // failure. Up to 10000 bytes are offered, more than the 4096-byte file limit and the 1024-byte
    // buffer together can hold, so a failure must come.
    for (int i = 0; i < 100 && text.write_str(sample_text(100)); ++i) {
    }
    ASSERT_TRUE(text.error().has_value());
    const std::string first = text.error()->message();
    EXPECT_EQ(first, "File too large (os error 27)");
    EXPECT_FALSE(text.write_str("more"));  // later writes are skipped
    EXPECT_EQ(text.error()->message(), first);
    // finish runs while the file limit still holds. It has to return the reason of the first
    // failed write and must not replace the destination with partial output.
    auto finished = sink->finish();

    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().context, (std::vector<ContextItem>{{"path", target.string()}, {"reason", first}}));
    EXPECT_EQ(read(target), "previous content");
    EXPECT_EQ(entries(), std::vector<std::string>{"limited.cif"});
}

TEST(OutputError, NamesThePathAndReason) {
    // The byte 0xFF is not valid UTF-8, so the path in the diagnostic shows U+FFFD, encoded as EF
    // BF BD, in its place.
    const Diagnostic d = output_error(fs::path("bad\xff.cif"), IoError::from_errno(28));
    EXPECT_EQ(d.code, Code::error(7901));
    EXPECT_EQ(d.context, (std::vector<ContextItem>{{"path", "bad\xEF\xBF\xBD.cif"},
                                                   {"reason", "No space left on device (os error 28)"}}));
}

namespace {

// A writer that accepts `room` bytes and then fails like a full disk.
class FullDisk : public ByteWriter {
public:
    explicit FullDisk(std::size_t room) : room_(room) {}
    std::expected<void, IoError> write_all(std::string_view bytes) override {
        ++calls;
        // The error number depends on the call: 27 for odd calls and 28 for even ones. A test can
        // tell by it which failure was kept.
        if (bytes.size() > room_) return std::unexpected(IoError::from_errno(28 - calls % 2));
        room_ -= bytes.size();
        received += bytes;
        return {};
    }
    std::expected<void, IoError> flush() override { return {}; }
    std::string received;
    int calls = 0;

private:
    std::size_t room_;
};

}  // namespace

TEST(TextOutput, KeepsTheFirstErrorAndSkipsLaterWrites) {
    // Room for 6 bytes is used up by "ATOM" and the two-byte character. The third call fails with
    // 27; a fourth would give 28, but the text layer never passes it on, so calls stays at 3.
    FullDisk disk(6);
    TextOutput out(disk);
    EXPECT_TRUE(out.write_str("ATOM"));
    EXPECT_TRUE(out.write_char(U'\u00e9'));  // two bytes
    EXPECT_FALSE(out.write_str("x"));
    EXPECT_FALSE(out.write_str("y"));
    EXPECT_FALSE(out.write_fmt("z", 1));
    EXPECT_EQ(disk.calls, 3);
    EXPECT_EQ(disk.received, "ATOM\xC3\xA9");
    ASSERT_TRUE(out.error().has_value());
    EXPECT_EQ(out.take_error()->message(), IoError::from_errno(27).message());
}

TEST(TextOutput, RendersIntoMemory) {
    std::string text;
    TextOutput out(text);
    // Arguments of mixed types are joined without separators, hence the explicit spaces. The
    // largest 64-bit value would come out negative if it passed through a signed type.
    EXPECT_TRUE(out.write_fmt("HETATM", ' ', -12, ' ', std::uint64_t{18446744073709551615ULL}, std::string(" ok")));
    // This character takes four bytes in UTF-8 and the next takes three, which covers the longer
    // encodings.
    EXPECT_TRUE(out.write_char(U'\U0001F600'));
    EXPECT_TRUE(out.write_char(U'\u20ac'));
    EXPECT_EQ(text, "HETATM -12 18446744073709551615 ok\xF0\x9F\x98\x80\xE2\x82\xAC");
    EXPECT_FALSE(out.error().has_value());
}

}  // namespace korvalin::core
