/*
 * Reads and builds binary fields made of a 12-byte big-endian header (codec, number of values,
 * parameter) and a payload. decode_i32 and decode_f32 share one path: open checks the header and
 * payload shape, walk_integers unpacks the payload, walk_values adds up deltas where asked, and
 * final_count compares the result with the header. decode_chars narrows what decode_i32 returns,
 * while decode_strings checks its own layout. The encoders write codecs 1, 2, 4 and 5, which store
 * values without packing them. Failures come back as a Diagnostic, without a partial result.
 */
#include "pdb/mmtf/codec.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/span/utf8.hpp"

namespace korvalin::pdb::mmtf::codec {

namespace {

using core::Code;
using core::Diagnostic;

// A field whose bytes do not hold what its codec header says: truncated or
// corrupt binary data.
Diagnostic fixed(std::string_view message) { return Diagnostic(Code::error(1401)).with_message(message); }

// The bytes are joined by shifts, so the result does not depend on the byte order of the machine
// or on the alignment of p. The caller must have four bytes ready.
std::uint32_t be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Going through 16 unsigned bits first keeps the sign: FF FE becomes 0xFFFE and then -2, where a
// plain int would hold 65534.
std::int16_t be16(const std::uint8_t* p) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
}

// This set and the one in accepted_float do not overlap, so a field written for one kind of value
// is refused by the decoder of the other.
bool accepted_integer(std::int32_t c) noexcept {
    return c == 2 || c == 3 || c == 4 || c == 6 || c == 7 || c == 8 || c == 14 || c == 15 || c == 16;
}

bool accepted_float(std::int32_t c) noexcept { return c == 1 || (c >= 9 && c <= 13); }

// These codecs store pairs of a value and a count. They are set apart because eight bytes of
// payload can stand for millions of values, so payload size puts no useful bound on their output.
bool run_length(std::int32_t c) noexcept { return c == 6 || c == 7 || c == 8 || c == 9 || c == 16; }

// The shape checks that come before any value is decoded.
std::expected<void, Diagnostic> check_payload(const Header& h, std::size_t payload) {
    // The parameter divides each value in decode_f32 for codecs 9 to 13, so zero is refused before
    // any division.
    if (h.codec >= 9 && h.codec <= 13 && h.parameter == 0) return std::unexpected(fixed("zero MMTF float divisor"));
    const std::int32_t c = h.codec;
    if ((c == 1 || c == 4 || run_length(c)) && payload % 4 != 0) {
        return std::unexpected(fixed("unaligned MMTF i32 payload"));
    }
    // A pair takes eight bytes, so a payload of 12 bytes passes the test for whole integers but
    // ends in half a pair.
    if (run_length(c) && payload % 8 != 0) return std::unexpected(fixed("odd MMTF run-length payload"));
    if ((c == 3 || c == 10 || c == 11 || c == 12 || c == 14) && payload % 2 != 0) {
        return std::unexpected(fixed("odd MMTF i16 payload length"));
    }
    return {};
}

// Values a payload can claim before any is decoded: the header's length,
// bounded by what the payload can hold for unit codecs and by 1 Mi values
// for run-length ones (which grow as their runs arrive).
std::size_t reservation(const Header& h, std::size_t units) {
    // Callers pass the payload size in bytes, and a value takes at least one byte outside the
    // run-length codecs. A short field that claims two billion values therefore reserves no more
    // than its own size.
    const std::size_t bound = run_length(h.codec) ? (std::size_t{1} << 20) : units;
    return static_cast<std::size_t>(std::min<std::uint64_t>(h.length, bound));
}

// Drives the integer side of every codec but 1 and 5, calling `emit` with
// each completed integer.
template <typename Emit>
std::expected<void, Diagnostic> walk_integers(const Header& h, std::span<const std::uint8_t> payload, Emit emit) {
    const std::int32_t c = h.codec;
    const std::uint8_t* p = payload.data();
    const std::size_t n = payload.size();
    if (run_length(c)) {
        std::uint64_t total = 0;
        for (std::size_t k = 0; k + 8 <= n; k += 8) {
            const auto value = static_cast<std::int32_t>(be32(p + k));
            const auto count = static_cast<std::int32_t>(be32(p + k + 4));
            if (count < 0) return std::unexpected(length_error(h.length, total));
            // The total is tested before the run is emitted, so no more than h.length values ever
            // reach emit. With length 4, the pairs (5, 3) and (7, 2) emit three fives and then
            // fail with an actual count of 5.
            total += static_cast<std::uint64_t>(count);
            if (total > h.length) return std::unexpected(length_error(h.length, total));
            for (std::int32_t j = 0; j < count; ++j) {
                if (auto r = emit(value); !r) return r;
            }
        }
        return {};
    }
    if (c == 2 || c == 3 || c == 4 || c == 11) {
        const std::size_t unit = c == 2 ? 1 : (c == 4 ? 4 : 2);
        for (std::size_t k = 0; k + unit <= n; k += unit) {
            // The casts to signed types spread the sign into 32 bits, so a single byte FF is -1
            // and not 255.
            const std::int32_t v = unit == 1   ? static_cast<std::int8_t>(p[k])
                                   : unit == 2 ? be16(p + k)
                                               : static_cast<std::int32_t>(be32(p + k));
            if (auto r = emit(v); !r) return r;
        }
        return {};
    }
    // Recursive index: 8-bit units for 13 and 15, 16-bit for 10, 12 and 14.
    const bool bytes = c == 13 || c == 15;
    // A unit equal to either limit means that the value goes on in the next unit, and any other
    // unit ends it. The bytes 127, 127, 10 give 264, and a value of exactly 127 is stored as 127,
    // 0.
    const std::int32_t hi = bytes ? 127 : 32767;
    const std::int32_t lo = bytes ? -128 : -32768;
    std::int32_t pending = 0;
    std::uint64_t count = 0;
    const std::size_t unit = bytes ? 1 : 2;
    for (std::size_t k = 0; k + unit <= n; k += unit) {
        const std::int32_t v = bytes ? static_cast<std::int8_t>(p[k]) : be16(p + k);
        std::int32_t sum;
        // Checked on each unit, because a long row of limit units can push the sum past 32 bits.
        if (__builtin_add_overflow(pending, v, &sum)) return std::unexpected(fixed("MMTF packed integer overflow"));
        if (v == hi || v == lo) {
            pending = sum;
            continue;
        }
        pending = 0;
        ++count;
        if (auto r = emit(sum); !r) return r;
    }
    // The payload ended on a limit unit, so the last value lacks the unit that would close it.
    if (pending != 0) return std::unexpected(length_error(h.length, count));
    return {};
}

// `walk_integers`, undoing the delta step first when `delta` is set, with
// each final value handed to `put`.
template <typename Put>
std::expected<void, Diagnostic> walk_values(const Header& h, std::span<const std::uint8_t> payload, bool delta,
                                            Put put) {
    // The sum starts at 0, so the first delta is the first value itself. It runs over values
    // already expanded: the pairs (100, 1) and (1, 3) give 100, 101, 102 and 103.
    std::int32_t running = 0;
    return walk_integers(h, payload, [&](std::int32_t v) -> std::expected<void, Diagnostic> {
        if (delta) {
            if (__builtin_add_overflow(running, v, &running)) {
                return std::unexpected(fixed("MMTF delta integer overflow"));
            }
            v = running;
        }
        put(v);
        return {};
    });
}

// Common entry for the integer and float decoders. The payload returned is a view into the field,
// so the field's bytes must outlive its use.
std::expected<std::pair<Header, std::span<const std::uint8_t>>, Diagnostic> open(std::span<const std::uint8_t> field,
                                                                                 bool (*accepts)(std::int32_t),
                                                                                 std::string_view target,
                                                                                 std::uint64_t max_values) {
    auto h = read_header(field);
    if (!h) return std::unexpected(std::move(h.error()));
    if (!accepts(h->codec)) return std::unexpected(codec_error(target, h->codec));
    // read_header has already made sure of the 12 bytes skipped here.
    auto payload = field.subspan(12);
    if (auto ok = check_payload(*h, payload.size()); !ok) return std::unexpected(std::move(ok.error()));
    // Just the run-length codecs are held to max_values, since the output of the others cannot
    // outgrow their payload. The test comes before decoding, so a huge claim costs no work.
    if (run_length(h->codec) && h->length > max_values) {
        return std::unexpected(Diagnostic(Code::error(1901))
                                   .with_context("limit", "MMTF rows")
                                   .with_context("value", std::to_string(h->length)));
    }
    return std::pair{*h, payload};
}

template <typename T>
std::expected<std::vector<T>, Diagnostic> final_count(const Header& h, std::vector<T> out) {
    // Catches both too few and too many values. For codecs without runs this is the first time the
    // header's length is compared with what was decoded.
    if (out.size() != h.length) return std::unexpected(length_error(h.length, out.size()));
    return out;
}

// The payload size serves just to reserve memory; the caller appends the bytes. The length is cut
// to 32 bits here, so callers test it against kMaxValues first. Codec 4 with three values begins
// 00 00 00 04, 00 00 00 03, 00 00 00 00.
Bytes header_bytes(std::int32_t codec, std::size_t length, std::int32_t parameter, std::size_t payload) {
    Bytes out;
    out.reserve(12 + payload);
    for (std::uint32_t v : {static_cast<std::uint32_t>(codec), static_cast<std::uint32_t>(length),
                            static_cast<std::uint32_t>(parameter)}) {
        out.push_back(static_cast<std::uint8_t>(v >> 24));
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Writes the highest byte first, the order be32 reads.
void put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The largest length that read_header can take back, as it reads the field as a signed 32-bit
// number and refuses negative ones.
constexpr std::size_t kMaxValues = 2147483647;

}  // namespace

// The encoders also use this for too many values, passing codec 0, which falls in the undefined
// range and so gives code 1402.
Diagnostic codec_error(std::string_view target, std::int32_t codec) {
    // A codec MMTF does not define, or one it defines for another kind of field.
    const bool known = codec >= 1 && codec <= 16;
    return Diagnostic(Code::error(known ? 1403 : 1402))
        .with_message("unsupported or invalid MMTF codec")
        .with_context("target", target)
        .with_context("codec", std::to_string(codec));
}

Diagnostic length_error(std::uint64_t expected, std::uint64_t actual) {
    return Diagnostic(Code::error(1401))
        .with_message("MMTF decoded length disagrees with its header")
        .with_context("expected", std::to_string(expected))
        .with_context("actual", std::to_string(actual));
}

// The codec is not judged here, because which codecs are allowed depends on the decoder that asks.
std::expected<Header, Diagnostic> read_header(std::span<const std::uint8_t> field) {
    if (field.size() < 12) return std::unexpected(fixed("truncated MMTF codec header"));
    const auto length = static_cast<std::int32_t>(be32(field.data() + 4));
    if (length < 0) return std::unexpected(length_error(0, 0));
    return Header{static_cast<std::int32_t>(be32(field.data())), static_cast<std::uint64_t>(length),
                  static_cast<std::int32_t>(be32(field.data() + 8))};
}

std::expected<std::vector<std::int32_t>, Diagnostic> decode_i32(std::span<const std::uint8_t> field,
                                                                std::uint64_t max_values) {
    auto opened = open(field, accepted_integer, "integer", max_values);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto& [h, payload] = *opened;
    std::vector<std::int32_t> out;
    out.reserve(reservation(h, payload.size()));
    // Codec 8 is the one integer codec with deltas on top of its runs; the others pass their
    // values through unchanged.
    auto r = walk_values(h, payload, h.codec == 8, [&](std::int32_t v) { out.push_back(v); });
    if (!r) return std::unexpected(std::move(r.error()));
    return final_count(h, std::move(out));
}

std::expected<std::vector<float>, Diagnostic> decode_f32(std::span<const std::uint8_t> field,
                                                         std::uint64_t max_values) {
    auto opened = open(field, accepted_float, "floating-point", max_values);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto& [h, payload] = *opened;
    std::vector<float> out;
    out.reserve(reservation(h, payload.size()));
    // Codec 1 holds the bits of each float as they are, so it skips the integer walk and its
    // parameter is not used.
    if (h.codec == 1) {
        for (std::size_t k = 0; k + 4 <= payload.size(); k += 4) {
            out.push_back(std::bit_cast<float>(be32(payload.data() + k)));
        }
        return final_count(h, std::move(out));
    }
    const float divisor = static_cast<float>(h.parameter);
    // Codec 10 adds its deltas as integers and divides afterwards, so rounding does not build up
    // along the list. With a parameter of 1000, the units 1000, 500 and -200 give 1.0, 1.5 and
    // 1.3.
    auto r =
        walk_values(h, payload, h.codec == 10, [&](std::int32_t v) { out.push_back(static_cast<float>(v) / divisor); });
    if (!r) return std::unexpected(std::move(r.error()));
    return final_count(h, std::move(out));
}

std::expected<std::vector<std::uint8_t>, Diagnostic> decode_chars(std::span<const std::uint8_t> field,
                                                                  std::uint64_t max_values) {
    auto ints = decode_i32(field, max_values);
    if (!ints) return std::unexpected(std::move(ints.error()));
    std::vector<std::uint8_t> out;
    out.reserve(ints->size());
    for (std::int32_t v : *ints) {
        // A negative value turns into a very large unsigned one, so this single comparison refuses
        // both ends: -1 becomes 4294967295.
        if (static_cast<std::uint32_t>(v) > 255) return std::unexpected(fixed("MMTF character is outside byte range"));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::expected<std::vector<std::string>, Diagnostic> decode_strings(std::span<const std::uint8_t> field) {
    auto h = read_header(field);
    if (!h) return std::unexpected(std::move(h.error()));
    if (h->codec != 5 || h->parameter <= 0) return std::unexpected(codec_error("fixed-width string", h->codec));
    const auto payload = field.subspan(12);
    const auto width = static_cast<std::uint64_t>(h->parameter);
    // Both factors are below 2^31, so the product cannot overflow 64 bits. The width is above 0 by
    // the test before, which also makes the division valid.
    if (payload.size() != h->length * width) return std::unexpected(length_error(h->length, payload.size() / width));
    std::vector<std::string> out;
    out.reserve(h->length);  // bounded by the payload, checked above
    for (std::uint64_t k = 0; k < h->length; ++k) {
        const auto* chunk = reinterpret_cast<const char*>(payload.data() + k * width);
        std::string_view text(chunk, width);
        // Short strings are filled up with zero bytes, so the text ends at the first one: "A" and
        // three zeros give "A". A string that fills the whole width has none, and the minimum then
        // keeps its full size.
        text = text.substr(0, std::min(text.find('\0'), text.size()));
        // Tested after the cut, so the bytes behind the first zero do not matter.
        if (!core::is_valid_utf8(text)) return std::unexpected(fixed("MMTF string is not UTF-8"));
        out.emplace_back(text);
    }
    return out;
}

std::expected<Bytes, Diagnostic> encode_i32(std::span<const std::int32_t> values) {
    if (values.size() > kMaxValues) return std::unexpected(codec_error("header length", 0));
    Bytes out = header_bytes(4, values.size(), 0, values.size() * 4);
    for (std::int32_t v : values) put32(out, static_cast<std::uint32_t>(v));
    return out;
}

std::expected<Bytes, Diagnostic> encode_f32(std::span<const float> values) {
    if (values.size() > kMaxValues) return std::unexpected(codec_error("header length", 0));
    Bytes out = header_bytes(1, values.size(), 0, values.size() * 4);
    // The bits are copied rather than the number converted, so a NaN keeps its payload and -0 its
    // sign.
    for (float v : values) put32(out, std::bit_cast<std::uint32_t>(v));
    return out;
}

std::expected<Bytes, Diagnostic> encode_bytes(std::span<const std::uint8_t> values) {
    if (values.size() > kMaxValues) return std::unexpected(codec_error("header length", 0));
    Bytes out = header_bytes(2, values.size(), 0, values.size());
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

std::expected<Bytes, Diagnostic> encode_strings(std::span<const std::string> values) {
    if (values.size() > kMaxValues) return std::unexpected(codec_error("header length", 0));
    Bytes out = header_bytes(5, values.size(), 4, values.size() * 4);
    for (const std::string& s : values) {
        // Plain char may be signed, in which case a byte of 0x80 or more is negative and would
        // pass the comparison without the cast.
        const bool ascii =
            std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
        if (s.size() > 4 || !ascii) {
            return std::unexpected(
                Diagnostic(Code::error(4102)).with_context("identifier", s).with_context("maximum bytes", "4"));
        }
        out.insert(out.end(), s.begin(), s.end());
        // Filling each string to four bytes keeps string k at offset 4k, the layout the parameter
        // 4 in the header promises. An empty string becomes four zeros.
        out.insert(out.end(), 4 - s.size(), 0);
    }
    return out;
}

}  // namespace korvalin::pdb::mmtf::codec
