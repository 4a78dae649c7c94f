/*
 * Turns a compressed file or a stream into a random-access source by decoding it once, front to
 * back, into a spill file that is then read back in windows. open_gzip, open_zstd and spool_stream
 * differ in how they obtain a byte reader; each hands it to spool_decoded, which writes the
 * records and opens the result. The readers and decoders live only for the duration of the call,
 * because the returned SpillWindowedFile reads the spill file and not the input. Failures come
 * back as Diagnostics that keep spill, decoding, resource and source I/O trouble apart.
 */
#include "core/io/source_file.hpp"

#include <atomic>

#include "core/execution/context.hpp"
#include "core/io/byte_reader.hpp"
#include "core/io/codec.hpp"
#include "core/io/decode.hpp"
#include "core/io/input_sink.hpp"
#include "core/io/limits.hpp"

namespace korvalin::core {

namespace {

// Shared by all threads of the process; the atomic increment gives concurrent spools different
// numbers and so different keys.
std::atomic<std::uint64_t> spool_sequence{0};

// A compressed input (or a stream) is decompressed into the context's
// temporary storage, not into memory: what it lacks is named with the keyword
// that gives it.
Diagnostic spill_failure(const SpillError& error, std::string_view what = "compressed structure") {
    Diagnostic d =
        Diagnostic(Code::error(1902)).with_message(std::string(what) + " requires bounded spill: " + error.message());
    // Only the two kinds that a constructor argument can cure get a remedy; other spill errors
    // carry just their message.
    if (error.kind == SpillError::Kind::Disabled) {
        d.with_context("remedy",
                       "give the execution context a temporary directory to decompress into: "
                       "ExecutionContext(temp_directory=..., temp_bytes=...)");
    } else if (error.kind == SpillError::Kind::CapacityExceeded) {
        d.with_context("remedy", "give the temporary directory more room: ExecutionContext(temp_bytes=...)");
    }
    return d;
}

Diagnostic decoder_failure(std::string_view prefix, std::string_view text) {
    std::string message(prefix);
    message += text;
    return Diagnostic(Code::error(1401)).with_message(message);
}

}  // namespace

Diagnostic source_file_io_error(std::string_view operation, const IoError& error) {
    return Diagnostic(Code::error(7101))
        .with_message("structural source I/O failed")
        .with_context("operation", operation)
        .with_context("reason", error.message());
}

std::expected<SourceWindow, Diagnostic> WindowedSourceFile::window(std::uint64_t offset, std::size_t length) {
    // The visitor is generic because the two alternatives are unrelated types to the variant; it
    // compiles only while both window calls return the same type.
    return std::visit([&](auto& source) { return source.window(offset, length); }, source_);
}

std::string next_spool_key() { return "structure-input-" + std::to_string(spool_sequence.fetch_add(1)); }

// Copies the decoder's output into records of `window` bytes. With a window of 4, ten decoded
// bytes become records of 4, 4 and 2 and total is 10. Empty input writes no record and gives a
// source of logical length 0.
std::expected<SpillWindowedFile, Diagnostic> spool_decoded(ByteReader& decoder, std::size_t window,
                                                           const ExecutionContext& context, std::string_view what) {
    auto spill = create_spill_file(context, next_spool_key());
    if (!spill) return std::unexpected(spill_failure(spill.error(), what));
    std::uint64_t total = 0;
    {
        // The budget is charged before the buffer is allocated, so a refused reservation costs no
        // memory.
        auto reservation = context.try_reserve(window);
        if (!reservation) return std::unexpected(source_resource_error(reservation.error().message()));
        auto buffer = detail::allocate_buffer(window, true);
        if (!buffer) return std::unexpected(source_resource_error(buffer.error()));
        for (;;) {
            auto filled = read_full(decoder, *buffer);
            // Cancellation is tested before the general failure, otherwise a cancelled read would
            // be reported as a decompression error.
            if (!filled && filled.error().is_cancelled()) return std::unexpected(input_cancelled());
            if (!filled) return std::unexpected(decoder_failure("decompression failed: ", filled.error().message()));
            // When the input length is an exact multiple of the window, the last read fills
            // nothing; skipping the append then avoids a trailing empty record.
            if (*filled > 0) {
                if (auto appended = spill->append(std::span<const std::uint8_t>(buffer->data(), *filled)); !appended) {
                    return std::unexpected(spill_failure(appended.error(), what));
                }
                if (__builtin_add_overflow(total, static_cast<std::uint64_t>(*filled), &total)) {
                    return std::unexpected(source_resource_error("decompressed length overflow"));
                }
            }
            // A short fill is taken as the end of the input. Every record but the last is
            // therefore full, which the reader relies on when it finds a byte by dividing its
            // offset by the record width.
            if (*filled == 0 || *filled < window) break;
        }
    }  // the buffer and its reservation are released before the reader reserves its own
    // The spill file has to be finished before it is opened for reading; finish consumes the
    // writer and yields the artifact that the source will own.
    auto artifact = std::move(*spill).finish();
    if (!artifact) return std::unexpected(spill_failure(artifact.error(), what));
    // The first `window` is the record width and must equal the size used for the appends above;
    // the second is the largest window a caller may request. A window of 0 is refused here.
    return SpillWindowedFile::open(std::move(*artifact), window, total, window, context);
}

std::expected<SpillWindowedFile, Diagnostic> spool_stream(FileHandle stream, std::string_view path, std::size_t window,
                                                          const ExecutionContext& context) {
    constexpr std::string_view kWhat = "a structure read from a stream";
    // Refused before the first read, which may wait for a writer.
    if (!context.temporary_storage()) {
        return std::unexpected(spill_failure(SpillError::of(SpillError::Kind::Disabled), kWhat));
    }
    auto replay = sniff_reader(std::move(stream), path);
    if (!replay) return std::unexpected(std::move(replay.error()));
    // The decoders read from replay rather than from the raw stream, since detecting the format
    // has already consumed the first bytes.
    switch (replay->compression()) {
        case Compression::Gzip: {
            GzipDecoder decoder(*replay);
            return spool_decoded(decoder, window, context, kWhat);
        }
        case Compression::Zstd: {
            auto decoder = ZstdDecoder::create(*replay);
            if (!decoder) return std::unexpected(decoder_failure("zstd decoder failed: ", decoder.error()));
            return spool_decoded(**decoder, window, context, kWhat);
        }
        case Compression::None: break;
    }
    // Uncompressed streams are copied to the spill file too, because windows are read by seeking
    // and a pipe cannot seek.
    return spool_decoded(*replay, window, context, kWhat);
}

std::expected<SpillWindowedFile, Diagnostic> open_gzip(const std::string& path, std::size_t window,
                                                       const ExecutionContext& context) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(source_file_io_error("open gzip", file.error()));
    FileReader reader(std::move(*file));
    // The decoder works on top of reader, so reader is declared first and is destroyed after it.
    GzipDecoder decoder(reader);
    return spool_decoded(decoder, window, context);
}

std::expected<SpillWindowedFile, Diagnostic> open_zstd(const std::string& path, std::size_t window,
                                                       const ExecutionContext& context) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(source_file_io_error("open zstd", file.error()));
    FileReader reader(std::move(*file));
    // Creating a zstd decoder can itself fail, unlike constructing the gzip one, so this error is
    // reported separately from errors met while decoding.
    auto decoder = ZstdDecoder::create(reader);
    if (!decoder) return std::unexpected(decoder_failure("zstd decoder failed: ", decoder.error()));
    return spool_decoded(**decoder, window, context);
}

}  // namespace korvalin::core
