/*
 * Turns gzip or zstd bytes pulled from a ByteReader into plain bytes, in whatever amounts the
 * caller's buffer allows. Both decoders draw from an InputStage, whose position carries over
 * between calls and between members or frames, so concatenated streams decode as one. A read
 * returns 0 only at the end or for an empty `out`. Gzip data reaches the caller before its
 * checksum is compared, so it counts as verified only once a read has returned 0 at the end.
 */
#include "core/io/codec.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace korvalin::core {

std::expected<std::size_t, IoError> read_full(ByteReader& reader, std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    // A short read is not the end, so it keeps asking until a read gives 0. A count below
    // out.size() therefore means the input ended; after an error, the number of bytes already
    // stored is not reported.
    while (filled < out.size()) {
        auto got = reader.read(out.subspan(filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    return filled;
}

std::expected<std::size_t, IoError> MemoryReader::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, out.begin());
    bytes_ = bytes_.subspan(n);
    return n;
}

namespace {

// Longest name or comment accepted, without its closing zero byte: 65,535 bytes pass, 65,536 fail.
constexpr std::size_t kMaxHeaderField = 65'535;
// Keeps the output size within zlib's unsigned int counters, which are narrower than size_t on
// 64-bit platforms.
constexpr std::size_t kMaxCodecChunk = std::size_t{1} << 30;

IoError codec_error(const char* text) { return IoError::with_text(text); }

/// Input staging shared by both decoders: a fixed buffer refilled from the source.
struct InputStage {
    // Held by reference, so the source must outlive the decoder.
    ByteReader& source;
    std::vector<std::uint8_t> buffer;
    std::size_t pos = 0;
    std::size_t len = 0;
    bool eof = false;

    InputStage(ByteReader& src, std::size_t size) : source(src), buffer(size) {}

    bool exhausted() const { return pos == len; }

    /// Refills an exhausted buffer; sets `eof` when the source has ended.
    std::expected<void, IoError> refill() {
        if (!exhausted() || eof) return {};
        auto got = source.read(buffer);
        if (!got) return std::unexpected(got.error());
        pos = 0;
        len = *got;
        if (len == 0) eof = true;
        return {};
    }

    /// The next byte, or none at the end of the input.
    std::expected<std::optional<std::uint8_t>, IoError> next_byte() {
        if (exhausted()) {
            if (auto r = refill(); !r) return std::unexpected(r.error());
            if (exhausted()) return std::optional<std::uint8_t>();
        }
        return std::optional<std::uint8_t>(buffer[pos++]);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// gzip

struct GzipDecoder::State {
    // Header, Inflate and Trailer follow one another within a member; AfterMember then leads back
    // to Header or on to Done.
    enum class Phase { Header, Inflate, Trailer, AfterMember, Done };

    InputStage input;
    // zlib's internal state points back to this struct, so it must not change address once
    // initialised.
    z_stream zs{};
    bool zs_ready = false;
    Phase phase = Phase::Header;
    std::uint32_t crc = 0;
    std::uint32_t length = 0;

    explicit State(ByteReader& source) : input(source, kInputBufferSize) {}
    ~State() {
        if (zs_ready) inflateEnd(&zs);
    }

    /// A header byte, folded into the header checksum; end of input is a bad header.
    std::expected<std::uint8_t, IoError> header_byte(std::uint32_t& header_crc) {
        auto b = input.next_byte();
        if (!b) return std::unexpected(b.error());
        if (!*b) return std::unexpected(codec_error("invalid gzip header"));
        const std::uint8_t value = **b;
        header_crc = static_cast<std::uint32_t>(::crc32(header_crc, &value, 1));
        return value;
    }

    std::expected<void, IoError> parse_header() {
        constexpr std::uint8_t kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;
        std::uint32_t hcrc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
        std::uint8_t fixed[10];
        for (auto& b : fixed) {
            auto v = header_byte(hcrc);
            if (!v) return std::unexpected(v.error());
            b = *v;
        }
        // Two magic bytes, method 8 (deflate) and no reserved flag bit: an unknown flag could
        // announce a field that would be misread as data.
        if (fixed[0] != 0x1f || fixed[1] != 0x8b || fixed[2] != 8 || (fixed[3] & 0xe0) != 0) {
            return std::unexpected(codec_error("invalid gzip header"));
        }
        const std::uint8_t flags = fixed[3];
        if (flags & kExtra) {
            auto lo = header_byte(hcrc);
            if (!lo) return std::unexpected(lo.error());
            auto hi = header_byte(hcrc);
            if (!hi) return std::unexpected(hi.error());
            // Low byte first: 0x02 then 0x01 means 258 bytes to pass over.
            const std::size_t extra = static_cast<std::size_t>(*lo) | (static_cast<std::size_t>(*hi) << 8);
            for (std::size_t i = 0; i < extra; ++i) {
                if (auto v = header_byte(hcrc); !v) return std::unexpected(v.error());
            }
        }
        // The order matters, as the name comes before the comment in the stream. Both are read
        // only to get past them and to feed the header checksum.
        for (const std::uint8_t field : {kName, kComment}) {
            if (!(flags & field)) continue;
            std::size_t count = 0;
            for (;;) {
                auto v = header_byte(hcrc);
                if (!v) return std::unexpected(v.error());
                if (*v == 0) break;
                if (++count > kMaxHeaderField) return std::unexpected(codec_error("gzip header field too long"));
            }
        }
        if (flags & kHeaderCrc) {
            // The stored value is the low half of the CRC-32 of the header so far, taken before
            // its own two bytes are read: 0x12345678 is stored as 0x78, 0x56.
            const std::uint32_t expected = hcrc & 0xffff;
            std::uint32_t ignored = 0;
            auto lo = header_byte(ignored);
            if (!lo) return std::unexpected(lo.error());
            auto hi = header_byte(ignored);
            if (!hi) return std::unexpected(hi.error());
            if ((static_cast<std::uint32_t>(*lo) | (static_cast<std::uint32_t>(*hi) << 8)) != expected) {
                return std::unexpected(codec_error("invalid gzip header"));
            }
        }
        if (!zs_ready) {
            // Negative window bits select raw deflate, because the gzip header and trailer are
            // handled here. Later members reset the same state instead of allocating again.
            if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::unexpected(codec_error("out of memory"));
            zs_ready = true;
        } else {
            inflateReset(&zs);
        }
        crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
        length = 0;
        phase = Phase::Inflate;
        return {};
    }

    // Returns 0 only when the deflate stream ended without new output; otherwise it loops until
    // there are bytes to hand over or an error. `out` must not be empty, as inflate could then
    // make no progress.
    std::expected<std::size_t, IoError> inflate_some(std::span<std::uint8_t> out) {
        const std::size_t capacity = std::min(out.size(), kMaxCodecChunk);
        for (;;) {
            if (input.exhausted()) {
                if (auto r = input.refill(); !r) return std::unexpected(r.error());
            }
            // inflate is called even with no input left, since zlib may still hold output that did
            // not fit in an earlier buffer.
            zs.next_in = input.buffer.data() + input.pos;
            zs.avail_in = static_cast<uInt>(input.len - input.pos);
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(capacity);
            const int ret = ::inflate(&zs, Z_NO_FLUSH);
            // What inflate left unread belongs to the trailer and beyond: with len 100 and
            // avail_in 8, pos becomes 92.
            input.pos = input.len - zs.avail_in;
            const std::size_t produced = capacity - zs.avail_out;
            if (produced > 0) {
                crc = static_cast<std::uint32_t>(::crc32(crc, out.data(), static_cast<uInt>(produced)));
                // Wraps modulo 2^32 like the length in the trailer, so a 5 GiB member counts as
                // 1,073,741,824.
                length += static_cast<std::uint32_t>(produced);
            }
            switch (ret) {
                case Z_STREAM_END: phase = Phase::Trailer; return produced;
                case Z_OK:
                case Z_BUF_ERROR:
                    if (produced > 0) return produced;
                    if (input.exhausted() && input.eof)
                        return std::unexpected(codec_error("incomplete deflate stream"));
                    break;
                case Z_MEM_ERROR: return std::unexpected(codec_error("out of memory"));
                default: return std::unexpected(codec_error("corrupt deflate stream"));
            }
        }
    }

    std::expected<void, IoError> check_trailer() {
        std::uint8_t trailer[8];
        // Read byte by byte because the trailer can straddle two fills of the input buffer.
        for (auto& b : trailer) {
            auto v = input.next_byte();
            if (!v) return std::unexpected(v.error());
            if (!*v) return std::unexpected(codec_error("unexpected end of file"));
            b = **v;
        }
        auto le32 = [](const std::uint8_t* p) {
            return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        };
        if (le32(trailer) != crc || le32(trailer + 4) != length) {
            return std::unexpected(codec_error("corrupt gzip stream does not have a matching checksum"));
        }
        phase = Phase::AfterMember;
        return {};
    }

    /// After a member: the end, another member, or zero padding up to the end.
    std::expected<void, IoError> next_member() {
        auto b = input.next_byte();
        if (!b) return std::unexpected(b.error());
        if (!*b) {
            phase = Phase::Done;
            return {};
        }
        // After one zero byte only zeros may follow; another member behind the padding is refused.
        if (**b == 0) {
            for (;;) {
                auto z = input.next_byte();
                if (!z) return std::unexpected(z.error());
                if (!*z) break;
                if (**z != 0) return std::unexpected(codec_error("invalid gzip header"));
            }
            phase = Phase::Done;
            return {};
        }
        // Stepping back is possible because next_byte() has just advanced pos within the current
        // buffer, so it is at least 1.
        --input.pos;  // the byte is still in the buffer: let the header parser see it
        phase = Phase::Header;
        return {};
    }
};

GzipDecoder::GzipDecoder(ByteReader& source) : state_(std::make_unique<State>(source)) {}

// Defined where State is complete, which unique_ptr needs to delete it.
GzipDecoder::~GzipDecoder() = default;

std::expected<std::size_t, IoError> GzipDecoder::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    State& s = *state_;
    for (;;) {
        switch (s.phase) {
            case State::Phase::Header:
                if (auto r = s.parse_header(); !r) return std::unexpected(r.error());
                break;
            case State::Phase::Inflate: {
                auto got = s.inflate_some(out);
                if (!got) return got;
                // Zero bytes here means the member ended, not the input, so the loop goes on to
                // the trailer; an empty member followed by another still yields the latter's data.
                if (*got > 0) return got;
                break;
            }
            case State::Phase::Trailer:
                if (auto r = s.check_trailer(); !r) return std::unexpected(r.error());
                break;
            case State::Phase::AfterMember:
                if (auto r = s.next_member(); !r) return std::unexpected(r.error());
                break;
            case State::Phase::Done: return 0;
        }
    }
}

// ---------------------------------------------------------------------------
// zstd

struct ZstdDecoder::State {
    InputStage input;
    ZSTD_DCtx* dctx = nullptr;
    // True before the first frame and after a finished one, so an empty input decodes to nothing
    // without an error.
    bool between_frames = true;

    State(ByteReader& source, ZSTD_DCtx* ctx) : input(source, ZSTD_DStreamInSize()), dctx(ctx) {}
    ~State() { ZSTD_freeDCtx(dctx); }
};

ZstdDecoder::ZstdDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

ZstdDecoder::~ZstdDecoder() = default;

std::expected<std::unique_ptr<ZstdDecoder>, std::string> ZstdDecoder::create(ByteReader& source) {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (ctx == nullptr) return std::unexpected(std::string("failed to allocate a zstd decompression context"));
    return std::unique_ptr<ZstdDecoder>(new ZstdDecoder(std::make_unique<State>(source, ctx)));
}

std::expected<std::size_t, IoError> ZstdDecoder::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    State& s = *state_;
    for (;;) {
        if (s.input.exhausted()) {
            if (auto r = s.input.refill(); !r) return std::unexpected(r.error());
        }
        ZSTD_inBuffer in{s.input.buffer.data(), s.input.len, s.input.pos};
        ZSTD_outBuffer outb{out.data(), out.size(), 0};
        const std::size_t ret = ZSTD_decompressStream(s.dctx, &outb, &in);
        const bool consumed = in.pos != s.input.pos;
        s.input.pos = in.pos;
        if (ZSTD_isError(ret)) return std::unexpected(IoError::with_text(ZSTD_getErrorName(ret)));
        // 0 means a frame is fully decoded and flushed. A later call with no input returns a
        // non-zero hint without consuming or producing anything; the flag must then stay true, or
        // a normal end would be reported as an incomplete frame.
        if (ret == 0) {
            s.between_frames = true;
        } else if (consumed || outb.pos > 0) {
            s.between_frames = false;
        }
        // Output is handed over before the end is judged, as the decoder may hold more; a later
        // call then finds the end.
        if (outb.pos > 0) return outb.pos;
        if (s.input.exhausted() && s.input.eof) {
            if (s.between_frames) return 0;
            return std::unexpected(IoError::with_text("incomplete frame"));
        }
    }
}

}  // namespace korvalin::core
