/*
 * Turns the encoding list of a column and the byte range of its payload into a stream that yields
 * one value per call, so a column need not be decoded whole. make_value_stream picks a float, text
 * or integer stream from the first encoding, and the integer codecs behind it are built by
 * IntegerStream::make. On a pull, next_at recurses through the run-length and delta levels down to
 * word, which takes fixed-width words from PayloadInput, the one place that reads payload bytes
 * from the source. An empty optional travels back up the same path when the payload yields no
 * further word, while damaged data comes back as a diagnostic. Streams carry their state from call
 * to call, so values can only be taken in row order.
 */
#include "bcif/reader/batch/stream.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bcif/codec/decode.hpp"
#include "bcif/container/support.hpp"
#include "bcif/messagepack/reader.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::bcif::reader::batch {
namespace {

using codec::DataType;
using Failure = std::unexpected<core::Diagnostic>;
using stream_primitive::error;

// Keeps a whole number recognisable as a float: if the formatter gives "100", the result is
// "100.0". Text that already has a point or an exponent is left alone, and the "n" in the set does
// the same for nan and inf.
std::string float_text(double v) {
    std::string text = core::format_float(v);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Recurses with debug, since a string encoding holds encoding lists of its own.
std::string list_text(const std::vector<codec::Encoding>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + debug(list[i]);
    return out + "]";
}

}  // namespace

// Renders one encoding as "Kind { field: value, ... }" for error messages. The final else branch
// takes the string encoding, so a new alternative in the variant needs its own branch before it.
std::string debug(const codec::Encoding& encoding) {
    auto type = [](DataType t) { return std::string(codec::name(t)); };
    auto body = std::visit(
        [&](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, codec::ByteArray>) {
                return "type: " + type(s.type);
            } else if constexpr (std::is_same_v<T, codec::FixedPoint>) {
                return "factor: " + float_text(s.factor) + ", src_type: " + type(s.src_type);
            } else if constexpr (std::is_same_v<T, codec::IntervalQuantization>) {
                return "min: " + float_text(s.min) + ", max: " + float_text(s.max) +
                       ", num_steps: " + std::to_string(s.num_steps) + ", src_type: " + type(s.src_type);
            } else if constexpr (std::is_same_v<T, codec::RunLength>) {
                return "src_type: " + type(s.src_type) + ", src_size: " + std::to_string(s.src_size);
            } else if constexpr (std::is_same_v<T, codec::Delta>) {
                return "origin: " + std::to_string(s.origin) + ", src_type: " + type(s.src_type);
            } else if constexpr (std::is_same_v<T, codec::IntegerPacking>) {
                return "byte_count: " + std::to_string(s.byte_count) +
                       ", is_unsigned: " + (s.is_unsigned ? "true" : "false") +
                       ", src_size: " + std::to_string(s.src_size);
            } else {
                std::string offsets = "[";
                for (std::size_t i = 0; i < s.offsets.size(); ++i) {
                    offsets += (i ? ", " : "") + std::to_string(s.offsets[i]);
                }
                return "data_encoding: " + list_text(s.data_encoding) + ", string_data: \"" + s.string_data +
                       "\", offset_encoding: " + list_text(s.offset_encoding) + ", offsets: " + offsets + "]";
            }
        },
        encoding.step);
    return std::string(codec::kind_name(encoding.kind())) + " { " + body + " }";
}

namespace stream_primitive {

core::Diagnostic error(std::string_view text) { return core::Diagnostic(core::Code::error(1401)).with_message(text); }

core::Diagnostic short_column() { return error("BinaryCIF column is shorter than its declared row count"); }

// N + 1 offsets delimit N strings, entry i running from offsets[i] to offsets[i + 1]. Starting at
// zero, never falling and ending at the text length together prove that each entry lies inside the
// text. With a length of 5, the offsets 0, 2, 2, 5 pass and give entries of 2, 0 and 3 bytes; a
// lone 0 passes only for empty text.
std::expected<void, core::Diagnostic> validate_offsets(std::uint64_t text_length,
                                                       std::span<const std::uint32_t> offsets) {
    if (offsets.empty()) return Failure(error("BinaryCIF string dictionary has no offsets"));
    if (offsets.front() != 0) return Failure(error("BinaryCIF string offsets do not start at zero"));
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        if (offsets[i] < offsets[i - 1]) return Failure(error("BinaryCIF string offsets are not ordered"));
    }
    if (offsets.back() != text_length) return Failure(error("BinaryCIF string offsets do not span dictionary"));
    return {};
}

// Only the data pointer is handed on, so the caller must supply at least the width of the type in
// bytes; word does so by asking the payload for exactly that many.
std::expected<std::int64_t, core::Diagnostic> read_integer(std::span<const std::uint8_t> bytes, DataType type) {
    if (auto word = codec::integer_word(bytes.data(), type)) return *word;
    return Failure(error("floating point word requested as integer"));
}

// Float32 is widened to double, which is exact, so both widths share one return type. As with
// read_integer, the span must hold the full width of the type.
std::expected<double, core::Diagnostic> read_float(std::span<const std::uint8_t> bytes, DataType type) {
    if (type == DataType::Float32) {
        return static_cast<double>(std::bit_cast<float>(codec::little_endian<std::uint32_t>(bytes.data())));
    }
    if (type == DataType::Float64) return std::bit_cast<double>(codec::little_endian<std::uint64_t>(bytes.data()));
    return Failure(error("integer word requested as floating point"));
}

std::expected<std::vector<codec::Encoding>, core::Diagnostic> read_encoding(core::SourceBytes& source,
                                                                            std::uint64_t start, std::uint64_t end,
                                                                            std::size_t window) {
    std::vector<std::uint8_t> bytes;
    // The guard matters because the subtraction is unsigned: with end below start it would wrap to
    // a huge reservation.
    if (end > start) bytes.reserve(static_cast<std::size_t>(end - start));
    // Advances by what the source returned, not by what was asked for, so short windows are joined
    // into the contiguous bytes the reader needs.
    for (std::uint64_t at = start; at < end;) {
        auto got = source.window(at, static_cast<std::size_t>(std::min<std::uint64_t>(window, end - at)));
        if (!got) return Failure(std::move(got.error()));
        // An empty window would leave the position unchanged and the loop would never finish, so
        // it ends as an error.
        if (got->bytes.empty()) return Failure(error("truncated BinaryCIF encoding metadata"));
        bytes.insert(bytes.end(), got->bytes.begin(), got->bytes.end());
        if (at > std::numeric_limits<std::uint64_t>::max() - got->bytes.size()) return Failure(short_column());
        at += got->bytes.size();
    }
    messagepack::Reader reader(bytes);
    auto header = reader.next();
    if (!header) return Failure(error(header.error()));
    auto list = codec::deserialize_list(reader, *header, false);
    if (!list) return Failure(error(list.error()));
    return std::move(*list);
}

}  // namespace stream_primitive

core::Diagnostic invalid_mask(std::int64_t value) {
    return stream_primitive::error("invalid BinaryCIF mask value " + std::to_string(value));
}

// Hands out the next n bytes, or an empty optional when fewer than n are buffered after at most
// one refill. The span points into the buffer, and a later read may move or overwrite those bytes,
// so it must be used before the next call.
std::expected<std::optional<std::span<const std::uint8_t>>, core::Diagnostic> PayloadInput::read(
    core::SourceBytes& source, std::size_t n) {
    using Bytes = std::span<const std::uint8_t>;
    if (buffer_.size() - start_ >= n) {
        Bytes out(buffer_.data() + start_, n);
        start_ += n;
        return out;
    }
    // Moves the unread tail to the front before refilling, so that a word split across two windows
    // becomes contiguous. The tail is shorter than n here, as the early return took the other
    // case.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    if (offset_ < end_) {
        // Bounded both by the end of the payload and by the room left beside the tail, which keeps
        // the request within the buffer limit.
        const std::uint64_t want = std::min<std::uint64_t>(end_ - offset_, kPayloadBuffer - buffer_.size());
        auto got = source.window(offset_, static_cast<std::size_t>(want));
        if (!got) return Failure(std::move(got.error()));
        if (got->bytes.empty()) return Failure(stream_primitive::short_column());
        buffer_.insert(buffer_.end(), got->bytes.begin(), got->bytes.end());
        if (offset_ > std::numeric_limits<std::uint64_t>::max() - got->bytes.size()) {
            return Failure(stream_primitive::short_column());
        }
        offset_ += got->bytes.size();
    }
    if (buffer_.size() < n) return std::optional<Bytes>();
    start_ = n;
    return Bytes(buffer_.data(), n);
}

// Peels the list from the back, since the last encoding applied is the first to be undone. For
// Delta, RunLength, IntegerPacking, ByteArray it takes the word type from ByteArray, the limits
// from IntegerPacking, and keeps Delta as level 0 and RunLength as level 1. Packing is accepted
// only directly before ByteArray; anywhere else it is reported as unsupported.
std::expected<IntegerStream, core::Diagnostic> IntegerStream::make(std::span<const codec::Encoding> list,
                                                                   std::uint64_t start, std::uint64_t end) {
    if (list.empty()) return Failure(error("integer column has no ByteArray encoding"));
    const auto* bytes = std::get_if<codec::ByteArray>(&list.back().step);
    if (bytes == nullptr) return Failure(error("integer column does not end in ByteArray"));
    if (codec::is_float(bytes->type)) return Failure(error("integer column uses floating-point bytes"));
    list = list.first(list.size() - 1);
    std::optional<codec::Packing> packing;
    if (!list.empty()) {
        if (const auto* pack = std::get_if<codec::IntegerPacking>(&list.back().step)) {
            if (pack->byte_count != 1 && pack->byte_count != 2) {
                return Failure(error("BinaryCIF integer packing width is invalid"));
            }
            const std::int64_t upper =
                pack->byte_count == 1 ? (pack->is_unsigned ? 255 : 127) : (pack->is_unsigned ? 65'535 : 32'767);
            // The complement gives the lower limit of a signed word: 127 becomes -128 and 32767
            // becomes -32768. For unsigned packing 255 becomes -256, which no unsigned byte can
            // hold, so only the upper limit ever matches there.
            packing = codec::Packing{upper, ~upper};
            list = list.first(list.size() - 1);
        }
    }
    std::vector<Expansion> expansions;
    expansions.reserve(list.size());
    for (const codec::Encoding& e : list) {
        if (std::holds_alternative<codec::RunLength>(e.step)) {
            // A run level starts with no copies pending, which makes its first pull read a value
            // and count pair.
            expansions.push_back(Expansion{true, 0, 0});
        } else if (const auto* d = std::get_if<codec::Delta>(&e.step)) {
            // A delta level starts from the origin, so the first difference is already added to
            // it.
            expansions.push_back(Expansion{false, d->origin, 0});
        } else {
            return Failure(error("unsupported streaming integer codec: " + debug(e)));
        }
    }
    return IntegerStream(packing, PayloadInput(start, end), std::move(expansions), bytes->type);
}

std::expected<std::optional<std::int64_t>, core::Diagnostic> IntegerStream::word(core::SourceBytes& source) {
    auto bytes = payload_.read(source, codec::width(type_));
    if (!bytes) return Failure(std::move(bytes.error()));
    if (!*bytes) return std::optional<std::int64_t>();
    auto value = stream_primitive::read_integer(**bytes, type_);
    if (!value) return Failure(std::move(value.error()));
    return *value;
}

std::expected<std::optional<std::int64_t>, core::Diagnostic> IntegerStream::next(core::SourceBytes& source) {
    return next_at(source, 0);
}

// Yields the next value as seen after undoing the levels from this one inward; each level pulls
// its input from level + 1, and the level past the last expansion reads words. An empty optional
// is passed up only between values. Once a packed number or a run has begun, running out of input
// is an error.
std::expected<std::optional<std::int64_t>, core::Diagnostic> IntegerStream::next_at(core::SourceBytes& source,
                                                                                    std::size_t level) {
    using Value = std::optional<std::int64_t>;
    if (level == expansions_.size()) {
        auto first = word(source);
        if (!first || !*first || !packing_) return first;
        std::int64_t sum = **first;
        std::int64_t w = sum;
        // A word at a limit means the number goes on in the next word. With an upper limit of 127,
        // the words 127, 127, 10 give 264, and 127 itself is stored as 127, 0.
        while (w == packing_->upper || w == packing_->lower) {
            auto more = word(source);
            if (!more) return more;
            if (!*more) return Failure(error("unterminated BinaryCIF packed integer"));
            w = **more;
            if (__builtin_add_overflow(sum, w, &sum)) return Failure(error("BinaryCIF packed integer overflow"));
        }
        return Value(sum);
    }
    Expansion& e = expansions_[level];
    if (!e.run_length) {
        auto inner = next_at(source, level + 1);
        if (!inner || !*inner) return inner;
        std::int64_t sum = 0;
        // The state changes only once the sum is known to fit. With an origin of 10, the
        // differences 0, 2, -1 give 10, 12, 11.
        if (__builtin_add_overflow(e.state, **inner, &sum)) return Failure(error("BinaryCIF delta overflow"));
        e.state = sum;
        return Value(sum);
    }
    // The state counts the copies still owed, and they are served without touching the inner
    // level.
    if (e.state > 0) {
        --e.state;
        return Value(e.value);
    }
    // Runs of no copies are passed over, as the whole-column decoders do.
    for (;;) {
        auto value = next_at(source, level + 1);
        if (!value || !*value) return value;
        // Value and count come from the same inner level, so a packing or delta beneath spans
        // both. The pair 7, 3 returns 7 now and leaves a state of 2 for the next two calls.
        auto count = next_at(source, level + 1);
        if (!count) return count;
        if (!*count) return Failure(error("BinaryCIF run has no count"));
        if (**count < 0) return Failure(error("BinaryCIF run count is invalid"));
        if (**count == 0) continue;
        e.state = **count - 1;
        e.value = **value;
        return Value(**value);
    }
}

// Only the first encoding decides the kind of stream: raw floats, fixed point and interval
// quantization give floats, a string array gives text, and the rest must pass as an integer chain.
// Unsupported chains fail here, before a row is read.
std::expected<ValueStream, core::Diagnostic> make_value_stream(std::span<const codec::Encoding> list,
                                                               std::uint64_t start, std::uint64_t end) {
    if (list.empty()) return Failure(error("BinaryCIF column has no encoding"));
    const codec::Encoding& first = list.front();
    const auto* bytes = std::get_if<codec::ByteArray>(&first.step);
    const bool float_bytes = bytes != nullptr && codec::is_float(bytes->type);
    if (float_bytes || std::holds_alternative<codec::FixedPoint>(first.step) ||
        std::holds_alternative<codec::IntervalQuantization>(first.step)) {
        // The source set here is a placeholder that both paths below replace; the transform stays
        // at its default only for raw floats.
        FloatStream out{RawFloats{PayloadInput(start, end), DataType::Float64}};
        if (float_bytes) {
            if (list.size() != 1) return Failure(error("unsupported streaming floating-point codec chain"));
            out.source = RawFloats{PayloadInput(start, end), bytes->type};
            return ValueStream(std::move(out));
        }
        if (const auto* fixed = std::get_if<codec::FixedPoint>(&first.step)) {
            out.transform = FloatStream::Transform::FixedPoint;
            out.first = fixed->factor;
        } else {
            const auto& q = std::get<codec::IntervalQuantization>(first.step);
            // Needs at least two steps, because the step width divides by num_steps - 1. A range
            // of 0 to 10 with 11 steps gives a width of 1.
            if (q.num_steps < 2) return Failure(error("unsupported streaming floating-point codec chain"));
            out.transform = FloatStream::Transform::Interval;
            out.first = q.min;
            out.second = (q.max - q.min) / static_cast<double>(q.num_steps - 1);
        }
        auto inner = IntegerStream::make(list.subspan(1), start, end);
        if (!inner) return Failure(std::move(inner.error()));
        out.source = std::move(*inner);
        return ValueStream(std::move(out));
    }
    if (const auto* strings = std::get_if<codec::StringArray>(&first.step)) {
        // The offsets are decoded in full up front, unlike the rows, because a row may refer to
        // any dictionary entry.
        auto decoded = codec::decode_stage(strings->offsets, strings->offset_encoding);
        if (!decoded) return Failure(std::move(decoded.error()));
        const auto* offsets = std::get_if<std::vector<std::int64_t>>(&*decoded);
        if (offsets == nullptr) return Failure(error("BinaryCIF string offsets are not integers"));
        std::vector<std::uint32_t> narrow;
        narrow.reserve(offsets->size());
        for (std::int64_t o : *offsets) {
            // Checked before narrowing, as the cast would otherwise wrap an out-of-range offset
            // into one that might look valid.
            if (o < 0 || o > 0xFFFF'FFFFLL) return Failure(error("BinaryCIF string offset exceeds u32"));
            narrow.push_back(static_cast<std::uint32_t>(o));
        }
        if (auto valid = stream_primitive::validate_offsets(strings->string_data.size(), narrow); !valid) {
            return Failure(std::move(valid.error()));
        }
        auto rows = IntegerStream::make(strings->data_encoding, start, end);
        if (!rows) return Failure(std::move(rows.error()));
        return ValueStream(TextStream{std::move(*rows), std::move(narrow), strings->string_data});
    }
    auto values = IntegerStream::make(list, start, end);
    if (!values) return Failure(std::move(values.error()));
    return ValueStream(IntegerValueStream{std::move(*values)});
}

// Pulls one raw float or one integer, then undoes the transform on it. The end of the source is
// returned before the transform, so an empty optional never reaches the arithmetic.
std::expected<std::optional<double>, core::Diagnostic> next_float(FloatStream& stream, core::SourceBytes& source) {
    double value = 0.0;
    if (auto* raw = std::get_if<RawFloats>(&stream.source)) {
        auto bytes = raw->payload.read(source, codec::width(raw->type));
        if (!bytes) return Failure(std::move(bytes.error()));
        if (!*bytes) return std::optional<double>();
        auto read = stream_primitive::read_float(**bytes, raw->type);
        if (!read) return Failure(std::move(read.error()));
        value = *read;
    } else {
        auto next = std::get<IntegerStream>(stream.source).next(source);
        if (!next) return Failure(std::move(next.error()));
        if (!*next) return std::optional<double>();
        value = static_cast<double>(**next);
    }
    switch (stream.transform) {
        case FloatStream::Transform::None: return value;
        case FloatStream::Transform::FixedPoint:
            // The factor is tested on each value rather than when the stream is built, so a zero
            // factor surfaces at the first value read. Otherwise a factor of 1000 turns 12345 into
            // 12.345.
            if (stream.first == 0.0) return Failure(error("BinaryCIF fixed-point factor is zero"));
            return value / stream.first;
        case FloatStream::Transform::Interval: {
            // The integer is a step index: with a minimum of 5 and a step width of 0.5, index 4
            // gives 7.
            const double scaled = value * stream.second;
            return scaled + stream.first;
        }
    }
    return value;
}

}  // namespace korvalin::bcif::reader::batch
