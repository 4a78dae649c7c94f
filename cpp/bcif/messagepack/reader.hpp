#pragma once
// A MessagePack pull reader over a byte span: one marker at a time, without
// building a tree and without copying payloads.
//
// The reader never trusts a declared length for anything but bounds checks:
// a str or bin payload is handed out only when the input holds all of it, and
// callers reserve from array and map counts only up to a small cap. Nesting
// of maps, arrays and extension values is counted (the outermost value is
// level 1); opening level `max_depth` is refused, skipped values included.
//
// Failures are texts, as the BinaryCIF container messages print them:
//   "IO error while reading marker: failed to fill whole buffer" (no marker),
//   "IO error while reading data: failed to fill whole buffer" (a cut length
//   or number), "IO error while reading data: unexpected end of file" (a cut
//   str, bin or ext payload), "wrong msgpack marker Reserved" (0xc1) and
//   "depth limit exceeded".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::bcif::messagepack {

// The MessagePack forms, one per marker family and width.
enum class Form : std::uint8_t {
    Nil,
    Boolean,
    PositiveFixint,
    Uint8,
    Uint16,
    Uint32,
    Uint64,
    NegativeFixint,
    Int8,
    Int16,
    Int32,
    Int64,
    Float32,
    Float64,
    Str,
    Bin,
    Array,
    Map,
    Ext,
};

// One value's header. For integers `negative` tells which of `unsigned_value`
// (false) or `signed_value` (true) holds the number; integers in a signed
// form that are not negative are held as unsigned. `length` is the element
// count of an array, the entry count of a map and the byte count of a str,
// bin or ext payload (which follows the header and has not been read yet).
struct Header {
    Form form = Form::Nil;
    bool boolean = false;
    bool negative = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0.0;
    std::uint32_t length = 0;
    std::int8_t ext_type = 0;

    bool is_integer() const noexcept { return form >= Form::PositiveFixint && form <= Form::Int64; }
    bool is_unsigned_form() const noexcept { return form >= Form::PositiveFixint && form <= Form::Uint64; }
    bool is_float() const noexcept { return form == Form::Float32 || form == Form::Float64; }
    bool is_container() const noexcept { return form == Form::Array || form == Form::Map || form == Form::Ext; }
};

using Bytes = std::span<const std::uint8_t>;

template <typename T>
using Result = std::expected<T, std::string>;

inline constexpr std::uint32_t kDefaultMaxDepth = 1024;

class Reader {
public:
    explicit Reader(Bytes input, std::uint32_t max_depth = kDefaultMaxDepth) noexcept
        : input_(input), max_depth_(max_depth) {}

    // Reads the next header. An array, map or ext header opens one level of
    // nesting, which the caller gives back with `leave` once the value's
    // elements (or payload) have been read.
    Result<Header> next() {
        // The markers that make up most of a container, read in place.
        if (position_ < input_.size()) [[likely]] {
            const std::uint8_t m = input_[position_];
            Header h;
            if (m <= 0x7f) {
                ++position_;
                h.form = Form::PositiveFixint;
                h.unsigned_value = m;
                return h;
            }
            if (m >= 0xa0 && m <= 0xbf) {
                ++position_;
                h.form = Form::Str;
                h.length = m & 0x1fu;
                return h;
            }
            if (m <= 0x9f && depth_ + 1 < max_depth_) {
                ++position_;
                ++depth_;
                h.form = m <= 0x8f ? Form::Map : Form::Array;
                h.length = m & 0x0fu;
                return h;
            }
            // uint 8 and 16, str 8, bin 8, 16 and 32 whose length bytes are all there.
            const std::size_t left = input_.size() - position_ - 1;
            const std::uint8_t* p = input_.data() + position_ + 1;
            switch (m) {
                case 0xcc:
                case 0xc4:
                case 0xd9:
                    if (left < 1) break;
                    position_ += 2;
                    if (m == 0xcc) {
                        h.form = Form::Uint8;
                        h.unsigned_value = p[0];
                    } else {
                        h.form = m == 0xc4 ? Form::Bin : Form::Str;
                        h.length = p[0];
                    }
                    return h;
                case 0xcd:
                case 0xc5:
                    if (left < 2) break;
                    position_ += 3;
                    if (m == 0xcd) {
                        h.form = Form::Uint16;
                        h.unsigned_value = (std::uint32_t{p[0]} << 8) | p[1];
                    } else {
                        h.form = Form::Bin;
                        h.length = (std::uint32_t{p[0]} << 8) | p[1];
                    }
                    return h;
                case 0xc6:
                    if (left < 4) break;
                    position_ += 5;
                    h.form = Form::Bin;
                    h.length =
                        (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
                    return h;
                default: break;
            }
        }
        return next_marker();
    }
    void leave() noexcept {
        if (depth_ > 0) --depth_;
    }

    // The payload of a str, bin or ext header just read.
    Result<Bytes> payload(std::uint32_t length) {
        if (remaining() >= length) [[likely]] {
            const Bytes out = input_.subspan(position_, length);
            position_ += length;
            return out;
        }
        return cut_payload(length);
    }
    // Skips the rest of a value whose header was just read (elements,
    // entries or payload), then gives back its level.
    Result<void> skip_rest(const Header& header);
    // Reads and skips one whole value.
    Result<void> skip();

    std::size_t position() const noexcept { return position_; }
    std::uint32_t depth() const noexcept { return depth_; }
    // Bytes not yet read.
    std::size_t remaining() const noexcept { return input_.size() - position_; }
    // A reader over the same input at `position` with `depth` levels open:
    // replays a value that an earlier pass skipped.
    Reader at(std::size_t position, std::uint32_t depth) const noexcept {
        Reader copy(input_, max_depth_);
        copy.position_ = position;
        copy.depth_ = depth;
        return copy;
    }

private:
    // `next` for every marker.
    Result<Header> next_marker();
    Result<Bytes> cut_payload(std::uint32_t length);
    // The next n bytes, or `cut` when the input ends first.
    Result<Bytes> take(std::size_t n, std::string_view cut);
    Result<Bytes> fixed(std::size_t n);
    Result<void> open(Header& header, std::uint32_t length);

    Bytes input_;
    std::size_t position_ = 0;
    std::uint32_t depth_ = 0;
    std::uint32_t max_depth_;
};

// How refusal messages describe a value found where another was wanted:
// "unit value", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"text\"", "byte array", "sequence", "map", "newtype struct". For
// a str header the payload decides between "string ..." and "byte array";
// pass it as `text` (null for other forms).
std::string describe(const Header& header, const Bytes* text = nullptr);

// "invalid type: " + description + ", expected " + expected.
std::string invalid_type(const std::string& description, std::string_view expected);
// "invalid value: " + description + ", expected " + expected.
std::string invalid_value(const std::string& description, std::string_view expected);

// The text of bytes with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(Bytes bytes);

}  // namespace korvalin::bcif::messagepack
