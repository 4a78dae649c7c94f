/*
 * Turns written bytes into a plain, gzip or zstd file at the destination. Creation checks the
 * memory limit, opens a `ReplacementFile` and sets up the encoder picked from the extension;
 * compressed writes then pass through encoder, scratch block, byte buffer and file, while plain
 * ones start at the byte buffer. All of this lives in one heap-held `State`, which keeps the first
 * write or flush error and repeats it to later writes and flushes. Finishing closes the encoder,
 * empties the buffer, commits the file and frees everything, and it can be done once per sink.
 */
#include "core/io/output_sink.hpp"

#include "core/io/replacement_file.hpp"
#include "core/util/ascii.hpp"
#include "core/span/utf8.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace korvalin::core {

namespace {

constexpr std::size_t kPlainBufferLimit = 65536;
constexpr std::size_t kEncoderBufferSize = 32768;
constexpr int kGzipLevel = 6;
// ID1 ID2 CM FLG MTIME(4) XFL OS: deflate, no name, no comment, no extra
// field, modification time 0, extra flags 0, operating system "unknown".
constexpr std::array<unsigned char, 10> kGzipHeader{0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};

}  // namespace

// Only the text after the last dot counts: "a.cif.GZ" gives Gzip, while "a.gz.cif" and "a." give
// None. A leading dot does not start an extension, so a file called ".gz" is written plain.
Compression compression_for(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == "..") return Compression::None;
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return Compression::None;
    const std::string_view extension = std::string_view(text).substr(dot + 1);
    if (!is_valid_utf8(extension)) return Compression::None;
    if (ascii_iequals(extension, "gz")) return Compression::Gzip;
    if (ascii_iequals(extension, "zst")) return Compression::Zstd;
    return Compression::None;
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::expected<void, Diagnostic> validate_options(const std::filesystem::path& path, std::uint64_t memory_limit) {
    if (memory_limit == 0) {
        return std::unexpected(
            Diagnostic(Code::error(7901)).with_context("path", path_display(path)).with_context("memory limit", "0"));
    }
    return {};
}

Diagnostic output_error(const std::filesystem::path& path, const IoError& error) {
    return output_error_name(path_display(path), error);
}

Diagnostic output_error_name(std::string_view path, const IoError& error) {
    // A write the call's cancellation stopped is no output failure.
    if (error.is_cancelled()) {
        return Diagnostic(Code::error(1904))
            .with_message("execution cancelled")
            .with_context("path", std::string(path));
    }
    return Diagnostic(Code::error(7901))
        .with_context("path", std::string(path))
        .with_context("reason", error.message());
}

// ---------------------------------------------------------------------------

struct OutputSink::State {
    std::string path_text;
    std::optional<ReplacementFile> file;
    Compression compression = Compression::None;
    bool finished = false;
    // Set by a failed write or flush. The encoder may have lost output midway by then, so nothing
    // more may be encoded and `finish` must not commit.
    std::optional<IoError> poisoned;
    std::optional<CancellationToken> cancellation;

    // Buffered writer over the temporary file.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    // Bytes waiting in `buffer`, at most `capacity`. Under compression these are encoded bytes,
    // not the caller's.
    std::size_t used = 0;

    // Encoders.
    std::unique_ptr<unsigned char[]> encoded;
    // True until the ten header bytes are queued. The first write, flush or close does that, so
    // even an empty output gets them.
    bool gzip_header_pending = false;
    bool deflate_ready = false;
    // zlib keeps a pointer back to this object, so it must stay at one address from `deflateInit2`
    // to `deflateEnd`. Zero initialisation also selects zlib's default allocators.
    z_stream deflate{};
    std::uint32_t crc = 0;
    std::uint32_t length = 0;
    ZSTD_CCtx* zstd = nullptr;

    ~State() { release(); }

    // Frees the encoders, closes the file and removes the temporary file if it
    // was not moved over the destination.
    void release() noexcept {
        // Each step clears what it freed, so the second call, from the destructor after `finish`,
        // finds nothing left to do.
        if (deflate_ready) {
            deflateEnd(&deflate);
            deflate_ready = false;
        }
        if (zstd != nullptr) {
            ZSTD_freeCCtx(zstd);
            zstd = nullptr;
        }
        encoded.reset();
        buffer.reset();
        file.reset();
    }

    std::expected<void, IoError> write_bytes(const char* data, std::size_t size) {
        // The token is looked at only when bytes leave for the file; a small write that fits the
        // buffer succeeds even after cancellation.
        if (cancelled()) return std::unexpected(IoError::cancelled());
        return file->write_all(std::string_view(data, size));
    }

    bool cancelled() const noexcept { return cancellation && cancellation->is_cancelled(); }

    std::expected<void, IoError> flush_buffer() {
        if (used == 0) return {};
        const std::size_t pending = used;
        // Emptied before the write, so a failed write is not repeated with the same bytes, part of
        // which may already be in the file.
        used = 0;
        return write_bytes(buffer.get(), pending);
    }

    // With a capacity of 65536 and 65000 bytes waiting, 1000 more do not fit in the 536 left: the
    // 65000 are written out and the 1000 start the buffer anew. A block of 70000 goes straight to
    // the file, after the waiting bytes so that order is kept.
    std::expected<void, IoError> put(const char* data, std::size_t size) {
        if (size <= capacity - used) {
            std::memcpy(buffer.get() + used, data, size);
            used += size;
            return {};
        }
        if (auto flushed = flush_buffer(); !flushed) return flushed;
        if (size >= capacity) return write_bytes(data, size);
        std::memcpy(buffer.get(), data, size);
        used = size;
        return {};
    }

    std::expected<void, IoError> put_encoded(std::size_t size) {
        return put(reinterpret_cast<const char*>(encoded.get()), size);
    }

    std::expected<void, IoError> put_gzip_header() {
        if (!gzip_header_pending) return {};
        gzip_header_pending = false;
        return put(reinterpret_cast<const char*>(kGzipHeader.data()), kGzipHeader.size());
    }

    IoError deflate_error(int rc) const {
        if (deflate.msg != nullptr) return IoError::with_text(deflate.msg);
        return IoError::with_text("deflate failed with status " + std::to_string(rc));
    }

    // Runs the deflate compressor over `data` with `flush` and writes its output.
    std::expected<void, IoError> run_deflate(const char* data, std::size_t size, int flush) {
        // The body runs at least once, since flushing and finishing call this with no input at
        // all.
        do {
            const std::size_t chunk = std::min<std::size_t>(size, UINT_MAX);
            deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            deflate.avail_in = static_cast<uInt>(chunk);
            data += chunk;
            size -= chunk;
            // Only the last piece carries the caller's flush mode; ending the stream on an earlier
            // one would cut off the rest.
            const int mode = size == 0 ? flush : Z_NO_FLUSH;
            for (;;) {
                deflate.next_out = encoded.get();
                deflate.avail_out = kEncoderBufferSize;
                const int rc = ::deflate(&deflate, mode);
                // `Z_BUF_ERROR` is let through: it only means that no progress was possible, as
                // when the previous round filled the scratch block exactly and nothing is left.
                if (rc == Z_STREAM_ERROR) return std::unexpected(deflate_error(rc));
                const std::size_t produced = kEncoderBufferSize - deflate.avail_out;
                if (auto put_ok = put_encoded(produced); !put_ok) return put_ok;
                // Finishing may take several rounds of output, and only `Z_STREAM_END` tells that
                // the final block is out.
                if (mode == Z_FINISH) {
                    if (rc == Z_STREAM_END) break;
                    continue;
                }
                // A full scratch block means more output may be waiting, so the loop goes round
                // again even with all input consumed.
                if (deflate.avail_out != 0 && deflate.avail_in == 0) break;
            }
        } while (size > 0);
        return {};
    }

    std::expected<void, IoError> run_zstd(const char* data, std::size_t size, ZSTD_EndDirective directive) {
        ZSTD_inBuffer input{data, size, 0};
        for (;;) {
            ZSTD_outBuffer output{encoded.get(), kEncoderBufferSize, 0};
            const std::size_t remaining = ZSTD_compressStream2(zstd, &output, &input, directive);
            if (ZSTD_isError(remaining)) {
                return std::unexpected(IoError::with_text(ZSTD_getErrorName(remaining)));
            }
            if (auto put_ok = put_encoded(output.pos); !put_ok) return put_ok;
            const bool consumed = input.pos == input.size;
            // Under `ZSTD_e_continue` it is enough that the input is taken; the encoder may hold
            // data back. Flush and end must also wait for `remaining` to reach 0, or the tail of
            // the data would stay inside the context.
            if (directive == ZSTD_e_continue ? consumed : (consumed && remaining == 0)) break;
        }
        return {};
    }

    std::expected<void, IoError> encode(std::string_view bytes) {
        switch (compression) {
            case Compression::None: return put(bytes.data(), bytes.size());
            case Compression::Gzip:
                if (auto header = put_gzip_header(); !header) return header;
                for (std::string_view rest = bytes; !rest.empty();) {
                    const std::size_t chunk = std::min<std::size_t>(rest.size(), UINT_MAX);
                    crc = static_cast<std::uint32_t>(
                        crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(chunk)));
                    rest.remove_prefix(chunk);
                }
                // The gzip trailer has room for 32 bits only: 5368709120 bytes (5 GiB) are
                // recorded as 1073741824.
                length += static_cast<std::uint32_t>(bytes.size());  // modulo 2^32
                if (bytes.empty()) return {};
                return run_deflate(bytes.data(), bytes.size(), Z_NO_FLUSH);
            case Compression::Zstd:
                if (bytes.empty()) return {};
                return run_zstd(bytes.data(), bytes.size(), ZSTD_e_continue);
        }
        return {};
    }

    // Pushes everything accepted so far to the file and leaves the stream open. A sync flush ends
    // on a byte boundary, so a reader can decode all data up to this point; frequent flushes cost
    // compression.
    std::expected<void, IoError> flush_all() {
        switch (compression) {
            case Compression::None: break;
            case Compression::Gzip:
                if (auto header = put_gzip_header(); !header) return header;
                if (auto run = run_deflate(nullptr, 0, Z_SYNC_FLUSH); !run) return run;
                break;
            case Compression::Zstd:
                if (auto run = run_zstd(nullptr, 0, ZSTD_e_flush); !run) return run;
                break;
        }
        return flush_buffer();
    }

    // The gzip format fixes the order: header, compressed data, trailer. With no input at all,
    // gzip still yields a complete, empty member.
    std::expected<void, IoError> close_encoder() {
        switch (compression) {
            case Compression::None: break;
            case Compression::Gzip: {
                if (auto header = put_gzip_header(); !header) return header;
                if (auto run = run_deflate(nullptr, 0, Z_FINISH); !run) return run;
                std::array<char, 8> trailer{};
                // Both numbers go out lowest byte first, CRC and then length: a length of 300
                // (0x12C) becomes 2C 01 00 00.
                for (int i = 0; i < 4; ++i) {
                    trailer[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
                    trailer[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
                }
                if (auto put_ok = put(trailer.data(), trailer.size()); !put_ok) return put_ok;
                break;
            }
            case Compression::Zstd:
                if (auto run = run_zstd(nullptr, 0, ZSTD_e_end); !run) return run;
                break;
        }
        return flush_buffer();
    }

    // Moves the finished file over the destination (or closes the device
    // or FIFO it was written into).
    std::expected<void, IoError> commit() { return file->commit(); }
};

OutputSink::OutputSink(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moves hand over only the pointer. Assigning onto an unfinished sink destroys its old state and
// so discards its temporary file. A moved-from sink has no state and may only be assigned to or
// destroyed.
OutputSink::OutputSink(OutputSink&&) noexcept = default;
OutputSink& OutputSink::operator=(OutputSink&&) noexcept = default;
OutputSink::~OutputSink() = default;

std::expected<OutputSink, Diagnostic> OutputSink::create(const std::filesystem::path& path,
                                                         std::uint64_t memory_limit) {
    if (auto valid = validate_options(path, memory_limit); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // From here on `state` owns whatever is set up, so every early return cleans up through its
    // destructor, temporary file included.
    auto state = std::make_unique<State>();
    state->path_text = path_display(path);
    state->compression = compression_for(path);

    auto file = ReplacementFile::create(path);
    if (!file) return std::unexpected(output_error(path, file.error()));
    state->file.emplace(std::move(*file));

    state->capacity = static_cast<std::size_t>(std::min<std::uint64_t>(memory_limit, kPlainBufferLimit));
    state->buffer = std::make_unique<char[]>(state->capacity);
    switch (state->compression) {
        case Compression::None: break;
        case Compression::Gzip:
            state->encoded = std::make_unique<unsigned char[]>(kEncoderBufferSize);
            state->gzip_header_pending = true;
            state->crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
            // Negative window bits ask for raw deflate without zlib's own wrapper, since the sink
            // writes the gzip header and trailer itself.
            if (deflateInit2(&state->deflate, kGzipLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                return std::unexpected(output_error(path, IoError::with_text("deflate encoder could not be created")));
            }
            state->deflate_ready = true;
            break;
        case Compression::Zstd:
            state->encoded = std::make_unique<unsigned char[]>(kEncoderBufferSize);
            state->zstd = ZSTD_createCCtx();
            if (state->zstd == nullptr) {
                return std::unexpected(output_error(path, IoError::with_text("zstd encoder could not be created")));
            }
            if (const std::size_t rc =
                    ZSTD_CCtx_setParameter(state->zstd, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
                ZSTD_isError(rc)) {
                return std::unexpected(output_error(path, IoError::with_text(ZSTD_getErrorName(rc))));
            }
            break;
    }
    return OutputSink(std::move(state));
}

std::expected<std::size_t, IoError> OutputSink::write(std::string_view bytes) {
    if (auto written = write_all(bytes); !written) return std::unexpected(std::move(written.error()));
    return bytes.size();
}

std::expected<void, IoError> OutputSink::write_all(std::string_view bytes) {
    State& s = *state_;
    if (s.finished) return std::unexpected(IoError::with_text(std::string(kStreamFinished)));
    if (s.poisoned) return std::unexpected(*s.poisoned);
    auto encoded = s.encode(bytes);
    // Kept because part of the block may already be encoded or written; trying it again would
    // damage the stream.
    if (!encoded) s.poisoned = encoded.error();
    return encoded;
}

std::expected<void, IoError> OutputSink::flush() {
    State& s = *state_;
    if (s.finished) return std::unexpected(IoError::with_text(std::string(kStreamFinished)));
    if (s.poisoned) return std::unexpected(*s.poisoned);
    auto flushed = s.flush_all();
    if (!flushed) s.poisoned = flushed.error();
    return flushed;
}

std::expected<void, Diagnostic> OutputSink::finish() {
    State& s = *state_;
    if (s.finished) {
        return std::unexpected(
            output_error_name(s.path_text, IoError::with_text("output stream was already finished")));
    }
    // Set first, so a failed attempt cannot be repeated and later writes are refused once the
    // buffers are gone.
    s.finished = true;
    std::expected<void, IoError> outcome;
    if (s.poisoned) {
        outcome = std::unexpected(*s.poisoned);
    } else {
        outcome = s.close_encoder();
        // The last look before the destination is replaced: a cancelled
        // write keeps the file that was there.
        if (outcome && s.cancelled()) outcome = std::unexpected(IoError::cancelled());
        if (outcome) outcome = s.commit();
    }
    // Runs on success and failure alike. Path text, compression and capacity outlive it, so the
    // accessors still answer afterwards.
    s.release();
    if (!outcome) return std::unexpected(output_error_name(s.path_text, outcome.error()));
    return {};
}

void OutputSink::watch(CancellationToken token) { state_->cancellation = std::move(token); }

const std::string& OutputSink::path_text() const noexcept { return state_->path_text; }
// Errors from closing or committing in `finish` appear only in its result, not here.
const std::optional<IoError>& OutputSink::failure() const noexcept { return state_->poisoned; }
Compression OutputSink::compression() const noexcept { return state_->compression; }
bool OutputSink::is_finished() const noexcept { return state_->finished; }
std::size_t OutputSink::buffer_capacity() const noexcept { return state_->capacity; }

}  // namespace korvalin::core
