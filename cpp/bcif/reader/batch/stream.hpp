#pragma once
// Streaming decoders of BinaryCIF columns for the batch reader: a column's
// encoding chain is run lazily over its payload, which is pulled from the
// windowed source through a buffer of at most 16,384 bytes; RunLength and
// Delta steps keep a few numbers of state between values. Streams hold
// offsets, not the source: every read takes the source as an argument.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bcif/codec/encoding.hpp"
#include "bcif/codec/integer_reader.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/io/source.hpp"

namespace korvalin::bcif::reader::batch {

inline constexpr std::size_t kPayloadBuffer = 16'384;

// The read position in one column payload.
class PayloadInput {
public:
    PayloadInput(std::uint64_t start, std::uint64_t end) : offset_(start), end_(end) {
        buffer_.reserve(kPayloadBuffer);
    }

    // The next n bytes (1 to 8), valid until the next call; none when fewer
    // than n remain in the payload.
    std::expected<std::optional<std::span<const std::uint8_t>>, core::Diagnostic> read(core::SourceBytes& source,
                                                                                       std::size_t n);
    // The file offset of the first byte not yet handed out.
    std::uint64_t resume_position() const noexcept {
        const std::uint64_t buffered = buffer_.size() - start_;
        return offset_ > buffered ? offset_ - buffered : 0;
    }
    // Continues from `position` with an empty buffer.
    void restore(std::uint64_t position) noexcept {
        offset_ = position;
        buffer_.clear();
        start_ = 0;
    }
    std::size_t capacity() const noexcept { return buffer_.capacity(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::uint64_t offset_;
    std::uint64_t end_;
    std::size_t start_ = 0;
};

// The state of one RunLength (remaining copies of `value`) or Delta
// (`state` the running value) step.
struct Expansion {
    bool run_length = false;
    std::int64_t state = 0;
    std::int64_t value = 0;
    friend bool operator==(const Expansion&, const Expansion&) = default;
};

// A streamed integer chain: [RunLength | Delta]* [IntegerPacking] ByteArray.
class IntegerStream {
public:
    // E1401: "integer column has no ByteArray encoding", "integer column does
    // not end in ByteArray", "integer column uses floating-point bytes",
    // "BinaryCIF integer packing width is invalid", "unsupported streaming
    // integer codec: " and the step's debug form.
    static std::expected<IntegerStream, core::Diagnostic> make(std::span<const codec::Encoding> list,
                                                               std::uint64_t start, std::uint64_t end);

    // The next value; none where the chain ends cleanly.
    std::expected<std::optional<std::int64_t>, core::Diagnostic> next(core::SourceBytes& source);

    PayloadInput& payload() noexcept { return payload_; }
    const PayloadInput& payload() const noexcept { return payload_; }
    std::vector<Expansion>& expansions() noexcept { return expansions_; }
    const std::vector<Expansion>& expansions() const noexcept { return expansions_; }
    bool packed() const noexcept { return packing_.has_value(); }
    std::optional<codec::Packing> packing() const noexcept { return packing_; }

private:
    IntegerStream(std::optional<codec::Packing> packing, PayloadInput payload, std::vector<Expansion> expansions,
                  codec::DataType type)
        : packing_(packing), payload_(std::move(payload)), expansions_(std::move(expansions)), type_(type) {}
    std::expected<std::optional<std::int64_t>, core::Diagnostic> next_at(core::SourceBytes& source, std::size_t level);
    std::expected<std::optional<std::int64_t>, core::Diagnostic> word(core::SourceBytes& source);

    std::optional<codec::Packing> packing_;
    PayloadInput payload_;
    std::vector<Expansion> expansions_;
    codec::DataType type_;
};

// A lone Float32 or Float64 ByteArray read word by word.
struct RawFloats {
    PayloadInput payload;
    codec::DataType type;
};

struct TextStream {
    IntegerStream rows;
    std::vector<std::uint32_t> offsets;
    std::string text;
};
struct IntegerValueStream {
    IntegerStream values;
};
struct FloatStream {
    std::variant<IntegerStream, RawFloats> source;
    enum class Transform : std::uint8_t { None, FixedPoint, Interval } transform = Transform::None;
    double first = 0.0;   // factor, or min
    double second = 0.0;  // step
};
using ValueStream = std::variant<TextStream, IntegerValueStream, FloatStream>;

// The stream of a column's values, chosen by its first step.
std::expected<ValueStream, core::Diagnostic> make_value_stream(std::span<const codec::Encoding> list,
                                                               std::uint64_t start, std::uint64_t end);

// The next float of a float stream; none at the end. E1401 "BinaryCIF
// fixed-point factor is zero".
std::expected<std::optional<double>, core::Diagnostic> next_float(FloatStream& stream, core::SourceBytes& source);

namespace stream_primitive {

// E1401: "BinaryCIF string dictionary has no offsets", "... offsets do not
// start at zero", "... offsets are not ordered", "... offsets do not span
// dictionary".
std::expected<void, core::Diagnostic> validate_offsets(std::uint64_t text_length,
                                                       std::span<const std::uint32_t> offsets);
std::expected<std::int64_t, core::Diagnostic> read_integer(std::span<const std::uint8_t> bytes, codec::DataType type);
std::expected<double, core::Diagnostic> read_float(std::span<const std::uint8_t> bytes, codec::DataType type);
// The encoding list stored between two file offsets.
std::expected<std::vector<codec::Encoding>, core::Diagnostic> read_encoding(core::SourceBytes& source,
                                                                            std::uint64_t start, std::uint64_t end,
                                                                            std::size_t window);
core::Diagnostic short_column();
core::Diagnostic error(std::string_view text);

}  // namespace stream_primitive

// "invalid BinaryCIF mask value " and the value.
core::Diagnostic invalid_mask(std::int64_t value);

// The debug form of one step, as "unsupported streaming integer codec: " prints it.
std::string debug(const codec::Encoding& encoding);

}  // namespace korvalin::bcif::reader::batch
