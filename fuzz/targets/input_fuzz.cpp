// fuzz-needs: core
// Opening an input: compression sniffing, gzip and zstd decoding under small
// limits, the refusal of bzip2 and xz, then format detection over the decoded
// bytes. The same bytes handed over in memory must decode as the file does.
// Uncompressed inputs are also compressed here (two gzip members, two zstd
// frames) and must decode back to exactly the same bytes.
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/io/decode.hpp"
#include "core/io/format.hpp"
#include "core/io/input_buffer.hpp"
#include "core/io/limits.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace korvalin;
using fuzz::require;

// An uncompressed input must stay within this 1 MiB ceiling: a longer one could not pass both the
// length check in `open` and the read-back check in the entry point.
constexpr std::uint64_t kMaxDecoded = 1 << 20;

core::Limits roomy_limits() {
    core::Limits limits;
    limits.max_decompressed_bytes = kMaxDecoded;
    limits.max_compression_ratio = 1u << 20;  // the byte ceiling bounds the work here
    return limits;
}

// Run only to exercise the limit paths: the entry point discards what `open` returns under these
// limits, so either success or refusal is accepted.
core::Limits tight_limits() {
    core::Limits limits;
    limits.max_decompressed_bytes = 4096;
    limits.max_compression_ratio = 3;
    return limits;
}

// Appends one complete gzip member after whatever `out` already holds, so calling it twice on the
// same vector yields a two-member stream.
void append_gzip(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own wrapper.
    require(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2");
    const std::size_t at = out.size();
    // The bound depends on the initialised stream, so this follows deflateInit2. The space must
    // hold the whole output, because a single Z_FINISH call has to reach Z_STREAM_END. Pointers
    // into `out` are taken only afterwards, since resizing may move its storage.
    out.resize(at + deflateBound(&z, bytes.size()) + 32);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(out.size() - at);
    require(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
    // `total_out` counts this stream alone, so adding `at` keeps the earlier members and trims the
    // unused tail.
    out.resize(at + z.total_out);
    deflateEnd(&z);
}

void append_zstd(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    const std::size_t at = out.size();
    out.resize(at + ZSTD_compressBound(bytes.size()));
    const std::size_t n = ZSTD_compress(out.data() + at, out.size() - at, bytes.data(), bytes.size(), 1);
    // The return value is either a size or an error code in the same type, so it must be tested
    // before it is used as a length.
    require(!ZSTD_isError(n), "ZSTD_compress");
    out.resize(at + n);
}

void detect_all(const core::InputBuffer& buffer) {
    const std::span<const std::uint8_t> bytes = buffer.as_bytes();
    for (std::size_t f = 0; f < core::kFormatCount; ++f) {
        (void)core::format_recognises(static_cast<core::Format>(f), bytes);
    }
    (void)core::recognises_pdb(bytes);
    for (std::optional<std::string_view> name :
         {std::optional<std::string_view>{}, std::optional<std::string_view>("x.cif.gz"),
          std::optional<std::string_view>("x.pdbqt"), std::optional<std::string_view>("x.zst")}) {
        // Failing to detect a format is an accepted outcome; the error only has to render against
        // the buffer's text.
        auto detected = core::detect_format(core::Format::Auto, buffer, name);
        if (!detected) fuzz::render_all(std::span(&detected.error(), 1), buffer.as_text());
    }
}

// Opens `bytes` from a file; when it opens, detects its format and returns
// the decoded bytes.
std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> bytes, const core::Limits& limits) {
    auto buffer = core::InputBuffer::open(fuzz::scratch_file(bytes), limits);
    if (!buffer) {
        fuzz::render_all(std::span(&buffer.error(), 1), "");
        return std::nullopt;
    }
    require(buffer->len() <= limits.max_decompressed_bytes, "decoded past the byte limit");
    detect_all(*buffer);
    auto out = buffer->as_bytes();
    // Copied out because the span views `buffer`, which is destroyed on return.
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    detect_all(core::InputBuffer::from_vector(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    (void)open(bytes, tight_limits());
    auto plain = open(bytes, roomy_limits());
    auto in_memory = core::InputBuffer::decompressed(
        core::InputBuffer::from_vector(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), roomy_limits());
    // Presence is compared first, so `in_memory` is dereferenced only when both decodes succeeded.
    require(in_memory.has_value() == plain.has_value() && (!plain || std::ranges::equal(in_memory->as_bytes(), *plain)),
            "bytes in memory did not decode as the same file");

    const auto prefix = bytes.first(std::min<std::size_t>(size, 4));
    // Input that already looks compressed stops here, as there is no independent copy of its
    // decoded bytes to compare with.
    if (core::sniff_compression(prefix) != core::Compression::None) return 0;
    if (core::unsupported_compression(bytes)) {
        require(!plain.has_value(), "a bzip2 or xz input was read");
        return 0;
    }
    require(plain.has_value() && std::ranges::equal(*plain, bytes), "a plain input was not read back as is");

    // Sizes 0 and 1 leave `head` empty, so empty members and frames are covered too; size 5 splits
    // into 2 and 3 bytes.
    const std::span<const std::uint8_t> head = bytes.first(size / 2);
    const std::span<const std::uint8_t> tail = bytes.subspan(size / 2);
    std::vector<std::uint8_t> gz;
    append_gzip(gz, head);
    append_gzip(gz, tail);
    std::vector<std::uint8_t> zst;
    append_zstd(zst, head);
    append_zstd(zst, tail);
    for (const auto* packed : {&gz, &zst}) {
        // A decoder that stopped after the first member or frame would return only `head` and fail
        // the comparison below.
        auto decoded = open(*packed, roomy_limits());
        require(decoded.has_value() && std::ranges::equal(*decoded, bytes),
                "a compressed input did not decode to its bytes");
    }
    return 0;
}
