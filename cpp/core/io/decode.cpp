#include "core/io/decode.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/io/codec.hpp"
#include "core/diagnostic/render.hpp"
#include "core/io/collect.hpp"
#include "core/io/input_sink.hpp"

namespace korvalin::core {

Compression sniff_compression(std::span<const std::uint8_t> prefix) {
    if (prefix.size() < 2) return Compression::None;
    if (prefix[0] == 0x1f && prefix[1] == 0x8b) return Compression::Gzip;
    if (prefix.size() == 4 && prefix[0] == 0x28 && prefix[1] == 0xb5 && prefix[2] == 0x2f && prefix[3] == 0xfd) {
        return Compression::Zstd;
    }
    return Compression::None;
}

std::optional<Diagnostic> unsupported_compression(std::span<const std::uint8_t> prefix) {
    // bzip2: "BZh", the block size 1 to 9, then the magic of a block or of the
    // end of the stream; xz: its six-byte stream header magic.
    constexpr std::array<std::uint8_t, 6> kBzipBlock{0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    constexpr std::array<std::uint8_t, 6> kBzipEnd{0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    constexpr std::array<std::uint8_t, 6> kXz{0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};
    auto starts = [&](std::size_t at, std::span<const std::uint8_t> magic) {
        return prefix.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), prefix.begin() + at);
    };
    std::string_view name;
    if (prefix.size() >= 4 && prefix[0] == 'B' && prefix[1] == 'Z' && prefix[2] == 'h' && prefix[3] >= '1' &&
        prefix[3] <= '9' && (starts(4, kBzipBlock) || starts(4, kBzipEnd))) {
        name = "bzip2";
    } else if (starts(0, kXz)) {
        name = "xz";
    } else {
        return std::nullopt;
    }
    return Diagnostic(Code::error(1001))
        .with_message(std::string(name) + "-compressed input is not supported; decompress it first")
        .with_context(kRemedyLabel,
                      "decompress the file first, or compress it with gzip or zstd, which are read "
                      "as they are");
}

std::optional<Diagnostic> unsupported_compression_of_file(const std::string& path) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::nullopt;
    std::array<std::uint8_t, 10> prefix{};
    auto got = file->read_up_to(prefix);
    if (!got) return std::nullopt;
    auto refused = unsupported_compression(std::span<const std::uint8_t>(prefix.data(), *got));
    if (refused) refused->with_context("path", utf8_lossy(path));
    return refused;
}

ReplayReader::ReplayReader(FileHandle file, ByteBuffer head)
    : compression_(
          sniff_compression(std::span<const std::uint8_t>(head.data(), std::min<std::size_t>(head.size(), 4)))),
      head_(std::move(head)),
      file_(std::move(file)) {}

std::expected<std::size_t, IoError> ReplayReader::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    if (position_ < head_.size()) {
        const std::size_t n = std::min(out.size(), head_.size() - position_);
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(position_), n, out.begin());
        position_ += n;
        return n;
    }
    return file_.read_some(out);
}

std::expected<ReplayReader, Diagnostic> sniff_reader(FileHandle file, std::string_view path, ByteBuffer head) {
    if (head.size() < 4) {
        std::array<std::uint8_t, 4> prefix{};
        auto got = file.read_up_to(std::span<std::uint8_t>(prefix.data(), 4 - head.size()));
        if (!got) return std::unexpected(read_failure("input could not be read", path, got.error()));
        head.insert(head.end(), prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return ReplayReader(std::move(file), std::move(head));
}

std::expected<std::uint64_t, Diagnostic> compressed_file_size(const std::expected<std::uint64_t, IoError>& size,
                                                              std::string_view path) {
    if (!size) return std::unexpected(read_failure("input size could not be read", path, size.error()));
    if (*size == 0) {
        return std::unexpected(Diagnostic(Code::error(7101))
                                   .with_message("compressed input size could not be determined")
                                   .with_context("path", utf8_lossy(path)));
    }
    return *size;
}

namespace {

// Compressed inputs up to the in-memory size are read whole and their usual
// single member decoded in one call; larger ones are streamed.
constexpr std::uint64_t kWholeGzipBytes = kSmallInputBytes;

// The calling thread's decompressor, kept from read to read: making one
// allocates and clears some ten kilobytes, and a decompressor carries no state
// from one call to the next. None when it cannot be made (tried again later).
libdeflate_decompressor* thread_decompressor() noexcept {
    struct Held {
        libdeflate_decompressor* decompressor = nullptr;
        ~Held() {
            if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
        }
    };
    thread_local Held held;
    if (held.decompressor == nullptr) held.decompressor = libdeflate_alloc_decompressor();
    return held.decompressor;
}

// One gzip member that is the whole input, decoded in one call into the
// sink's room for the size its trailer announces; false when the input is
// anything else (several members, trailing bytes, a size over the limit or
// what the budget allows, damage), which the streaming decoder then reads
// and reports. Nothing is committed to the sink unless it succeeds.
bool decode_whole_member(std::span<const std::uint8_t> packed, InputSink& sink) {
    if (packed.size() < 18) return false;
    std::uint32_t announced = 0;
    for (int i = 3; i >= 0; --i) announced = (announced << 8) | packed[packed.size() - 4 + static_cast<std::size_t>(i)];
    if (announced > sink.limit().bound() || announced > kWholeGzipBytes) return false;
    if (!sink.expect(announced)) return false;
    auto space = sink.room(announced);
    if (!space || space->size() != announced) return false;
    libdeflate_decompressor* decompressor = thread_decompressor();
    if (decompressor == nullptr) return false;
    std::size_t used = 0, produced = 0;
    const auto result = libdeflate_gzip_decompress_ex(decompressor, packed.data(), packed.size(), space->data(),
                                                      space->size(), &used, &produced);
    if (result != LIBDEFLATE_SUCCESS || used != packed.size() || produced != space->size()) return false;
    return sink.commit(announced).has_value();
}

constexpr std::string_view kGzipFailure = "gzip stream could not be decoded";
constexpr std::string_view kZstdFailure = "zstd stream could not be decoded";

}  // namespace

InputSink decoded_sink(const InputBounds& bounds, std::string_view path, Compression compression,
                       std::uint64_t compressed_len, InputSink::Form form) {
    return InputSink(bounds, path, OutputLimit::compressed(compressed_len, bounds.limits),
                     compression == Compression::Zstd ? kZstdFailure : kGzipFailure, form);
}

std::expected<void, Diagnostic> decode_gzip_bytes_into(std::span<const std::uint8_t> packed, InputSink& sink) {
    if (packed.size() <= kWholeGzipBytes && decode_whole_member(packed, sink)) return {};
    MemoryReader source(packed);
    GzipDecoder decoder(source);
    return drain(decoder, sink);
}

std::expected<void, Diagnostic> decode_gzip_into(ByteReader& reader, std::uint64_t compressed_len, InputSink& sink) {
    if (compressed_len <= kWholeGzipBytes && compressed_len <= sink.memory_room() / 8) {
        // A typical entry: the compressed bytes in memory (charged to the
        // budget while they are decoded), then one call decodes the usual
        // single member several times faster than the streaming decoder.
        // Where they would take much of the budget, they are streamed.
        InputBounds in_memory = sink.bounds();
        in_memory.storage = nullptr;
        InputSink packed(in_memory, sink.path(), OutputLimit::plain(kWholeGzipBytes));
        if (packed.expect(compressed_len)) {
            if (auto read = drain(reader, packed); !read) return read;
            auto bytes = std::move(packed).finish();
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            const ByteBuffer& held = std::get<ByteBuffer>(bytes->bytes);
            return decode_gzip_bytes_into(std::span<const std::uint8_t>(held.data(), held.size()), sink);
        }
    }
    GzipDecoder decoder(reader);
    return drain(decoder, sink);
}

std::expected<void, Diagnostic> decode_zstd_into(ByteReader& reader, InputSink& sink) {
    auto decoder = ZstdDecoder::create(reader);
    if (!decoder) return std::unexpected(sink.failure_of(IoError::with_text(decoder.error())));
    return drain(**decoder, sink);
}

std::expected<void, Diagnostic> decode_into(ByteReader& reader, Compression compression, std::uint64_t compressed_len,
                                            InputSink& sink) {
    if (compression == Compression::Zstd) return decode_zstd_into(reader, sink);
    return decode_gzip_into(reader, compressed_len, sink);
}

}  // namespace korvalin::core
