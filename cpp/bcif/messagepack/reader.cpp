/*
 * Decodes MessagePack headers and skips values over a byte span, and builds the texts that
 * describe a value in an error. The inline next and payload take the common cases; whatever they
 * can't finish comes to next_marker and cut_payload, which also produce the failure texts. Here
 * every read past a marker goes through take, which moves the shared position, and every array,
 * map or ext header goes through open, which raises the depth that leave lowers. A container's
 * content has to be consumed before its level is given back, the order skip_rest keeps.
 */
#include "bcif/messagepack/reader.hpp"

#include <bit>
#include <cstring>

#include "core/contract/policy_fields.hpp"
#include "core/span/utf8.hpp"
#include "core/util/float_format.hpp"

namespace korvalin::bcif::messagepack {
namespace {

constexpr std::string_view kNoMarker = "IO error while reading marker: failed to fill whole buffer";
constexpr std::string_view kCutData = "IO error while reading data: failed to fill whole buffer";
constexpr std::string_view kCutPayload = "IO error while reading data: unexpected end of file";

// Folds the bytes in from the most significant end: 01 02 gives (1 << 8) | 2 = 258. Callers pass
// at most eight bytes; with more, the first ones would be shifted out. An empty span gives 0.
std::uint64_t big_endian(Bytes bytes) noexcept {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

// Keeps the rule that `negative` names the field in use. A 5 stored as int 8 ends in
// unsigned_value with negative false, so readers of a Header need no second check of the sign.
void set_signed(Header& h, std::int64_t v) noexcept {
    if (v < 0) {
        h.negative = true;
        h.signed_value = v;
    } else {
        h.unsigned_value = static_cast<std::uint64_t>(v);
    }
}

}  // namespace

// On a short input the position jumps to the end, so the bytes that were there are not read again
// as markers and the following read fails with kNoMarker. On success the span points into the
// input, without a copy.
Result<Bytes> Reader::take(std::size_t n, std::string_view cut) {
    if (remaining() < n) {
        position_ = input_.size();
        return std::unexpected(std::string(cut));
    }
    Bytes out = input_.subspan(position_, n);
    position_ += n;
    return out;
}

Result<Bytes> Reader::fixed(std::size_t n) { return take(n, kCutData); }

// With max_depth_ 1024, a depth of 1022 may rise to 1023, but at 1023 the next container is
// refused. A refused container is not counted, so the caller owes no leave for it. The inline path
// in next makes the same comparison and comes here for the error.
Result<void> Reader::open(Header& header, std::uint32_t length) {
    header.length = length;
    if (depth_ + 1 >= max_depth_) return std::unexpected(std::string("depth limit exceeded"));
    ++depth_;
    return {};
}

// The marker byte is consumed before anything else is checked, so a failure later in the header
// does not put it back. The lambdas below share `h` by reference and set its form before reading.
Result<Header> Reader::next_marker() {
    if (position_ >= input_.size()) return std::unexpected(std::string(kNoMarker));
    const std::uint8_t m = input_[position_++];
    Header h;
    auto length_of = [&](std::size_t width) -> Result<std::uint32_t> {
        auto bytes = fixed(width);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return static_cast<std::uint32_t>(big_endian(*bytes));
    };
    // The count is read before the level is opened, so a cut count leaves the depth as it was.
    auto container = [&](Form form, std::size_t width) -> Result<Header> {
        h.form = form;
        auto n = length_of(width);
        if (!n) return std::unexpected(std::move(n.error()));
        if (auto opened = open(h, *n); !opened) return std::unexpected(std::move(opened.error()));
        return h;
    };
    auto blob = [&](Form form, std::size_t width) -> Result<Header> {
        h.form = form;
        auto n = length_of(width);
        if (!n) return std::unexpected(std::move(n.error()));
        h.length = *n;
        return h;
    };
    auto unsigned_of = [&](Form form, std::size_t width) -> Result<Header> {
        h.form = form;
        auto bytes = fixed(width);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        h.unsigned_value = big_endian(*bytes);
        return h;
    };
    auto signed_of = [&](Form form, std::size_t width) -> Result<Header> {
        h.form = form;
        auto bytes = fixed(width);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        const std::uint64_t raw = big_endian(*bytes);
        const unsigned shift = static_cast<unsigned>(64 - 8 * width);
        // Sign extension by shifting: the value's top bit is moved to bit 63 and the arithmetic
        // shift back copies it down. For width 1, raw 0xff is shifted left by 56 and back, giving
        // -1; 0x05 comes back as 5. Width 8 shifts by 0.
        set_signed(h, static_cast<std::int64_t>(raw << shift) >> shift);
        return h;
    };
    // Width 0 means the marker itself fixes the payload size; otherwise the length bytes come
    // first and the type byte after them. The bytes c7 03 05 give length 3 and type 5, with the
    // three payload bytes still unread.
    auto ext_of = [&](std::uint32_t fixed_length, std::size_t width) -> Result<Header> {
        h.form = Form::Ext;
        std::uint32_t n = fixed_length;
        if (width > 0) {
            auto len = length_of(width);
            if (!len) return std::unexpected(std::move(len.error()));
            n = *len;
        }
        auto type = fixed(1);
        if (!type) return std::unexpected(std::move(type.error()));
        h.ext_type = static_cast<std::int8_t>((*type)[0]);
        if (auto opened = open(h, n); !opened) return std::unexpected(std::move(opened.error()));
        return h;
    };

    if (m <= 0x7f) {
        h.form = Form::PositiveFixint;
        h.unsigned_value = m;
        return h;
    }
    // These tests rely on their order: each one needs only an upper bound because the smaller
    // markers have already returned. 0x83 is a map of 3 entries, 0x93 an array of 3 elements and
    // 0xa3 a str of 3 bytes.
    if (m <= 0x8f) {
        h.form = Form::Map;
        if (auto opened = open(h, m & 0x0fu); !opened) return std::unexpected(std::move(opened.error()));
        return h;
    }
    if (m <= 0x9f) {
        h.form = Form::Array;
        if (auto opened = open(h, m & 0x0fu); !opened) return std::unexpected(std::move(opened.error()));
        return h;
    }
    if (m <= 0xbf) {
        h.form = Form::Str;
        h.length = m & 0x1fu;
        return h;
    }
    if (m >= 0xe0) {
        h.form = Form::NegativeFixint;
        // The marker is the value itself in two's complement: 0xff is -1 and 0xe0 is -32.
        set_signed(h, static_cast<std::int8_t>(m));
        return h;
    }
    // Only 0xc0 to 0xdf get this far, which is why the default case can stand for 0xdf alone.
    switch (m) {
        case 0xc0: h.form = Form::Nil; return h;
        case 0xc1: return std::unexpected(std::string("wrong msgpack marker Reserved"));
        case 0xc2:
            h.form = Form::Boolean;
            h.boolean = false;
            return h;
        case 0xc3:
            h.form = Form::Boolean;
            h.boolean = true;
            return h;
        case 0xc4: return blob(Form::Bin, 1);
        case 0xc5: return blob(Form::Bin, 2);
        case 0xc6: return blob(Form::Bin, 4);
        case 0xc7: return ext_of(0, 1);
        case 0xc8: return ext_of(0, 2);
        case 0xc9: return ext_of(0, 4);
        case 0xca: {
            h.form = Form::Float32;
            auto bytes = fixed(4);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            // The 32 bits are reinterpreted as a float first and then widened to double; the form
            // still tells that the source was 32 bits wide.
            h.float_value = std::bit_cast<float>(static_cast<std::uint32_t>(big_endian(*bytes)));
            return h;
        }
        case 0xcb: {
            h.form = Form::Float64;
            auto bytes = fixed(8);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            h.float_value = std::bit_cast<double>(big_endian(*bytes));
            return h;
        }
        case 0xcc: return unsigned_of(Form::Uint8, 1);
        case 0xcd: return unsigned_of(Form::Uint16, 2);
        case 0xce: return unsigned_of(Form::Uint32, 4);
        case 0xcf: return unsigned_of(Form::Uint64, 8);
        case 0xd0: return signed_of(Form::Int8, 1);
        case 0xd1: return signed_of(Form::Int16, 2);
        case 0xd2: return signed_of(Form::Int32, 4);
        case 0xd3: return signed_of(Form::Int64, 8);
        case 0xd4: return ext_of(1, 0);
        case 0xd5: return ext_of(2, 0);
        case 0xd6: return ext_of(4, 0);
        case 0xd7: return ext_of(8, 0);
        case 0xd8: return ext_of(16, 0);
        case 0xd9: return blob(Form::Str, 1);
        case 0xda: return blob(Form::Str, 2);
        case 0xdb: return blob(Form::Str, 4);
        case 0xdc: return container(Form::Array, 2);
        case 0xdd: return container(Form::Array, 4);
        case 0xde: return container(Form::Map, 2);
        default: return container(Form::Map, 4);  // 0xdf
    }
}

// Reached from payload when fewer than `length` bytes are left, so take fails here and moves the
// position to the end.
Result<Bytes> Reader::cut_payload(std::uint32_t length) { return take(length, kCutPayload); }

// Scalars have been read whole with their header, so the default case has nothing to do. A failure
// returns before leave, with the levels opened so far still counted.
Result<void> Reader::skip_rest(const Header& header) {
    switch (header.form) {
        case Form::Str:
        case Form::Bin:
            if (auto p = payload(header.length); !p) return std::unexpected(std::move(p.error()));
            return {};
        case Form::Ext:
            if (auto p = payload(header.length); !p) return std::unexpected(std::move(p.error()));
            leave();
            return {};
        case Form::Array:
        // A map entry is a key and a value, so 3 entries mean 6 skips. The product is computed in
        // 64 bits because a doubled 32-bit count may not fit in 32.
        case Form::Map: {
            // Every element takes at least one byte, so the loop is bounded by
            // the input whatever the declared count.
            const std::uint64_t n = header.form == Form::Map ? std::uint64_t{header.length} * 2 : header.length;
            for (std::uint64_t i = 0; i < n; ++i) {
                if (auto s = skip(); !s) return s;
            }
            leave();
            return {};
        }
        default: return {};
    }
}

// Recurses through skip_rest for nested containers; the depth limit checked while reading each
// header also bounds the recursion.
Result<void> Reader::skip() {
    auto h = next();
    if (!h) return std::unexpected(std::move(h.error()));
    return skip_rest(*h);
}

std::string describe(const Header& h, const Bytes* text) {
    switch (h.form) {
        case Form::Nil: return "unit value";
        case Form::Boolean: return h.boolean ? "boolean `true`" : "boolean `false`";
        case Form::Float32:
        case Form::Float64: {
            std::string digits = core::format_float(h.float_value);
            // A whole number printed without a point gets one, so 1 reads as 1.0 and can't be
            // mistaken for an integer. Texts with a, N or n in them, as in NaN and inf, stay as
            // they are.
            if (digits.find_first_of(".aNn") == std::string::npos) digits += ".0";
            return "floating point `" + digits + "`";
        }
        case Form::Str: {
            if (text == nullptr) return "string";
            const std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
            // A str payload is only bytes until checked; ill-formed text is reported as a byte
            // array and not quoted.
            if (!core::is_valid_utf8(view)) return "byte array";
            std::string out = "string ";
            core::contract::append_debug_quoted(out, view);
            return out;
        }
        case Form::Bin: return "byte array";
        case Form::Array: return "sequence";
        case Form::Map: return "map";
        case Form::Ext: return "newtype struct";
        // Only the integer forms are left here, and `negative` picks the field that holds the
        // number.
        default:
            if (h.negative) return "integer `" + std::to_string(h.signed_value) + "`";
            return "integer `" + std::to_string(h.unsigned_value) + "`";
    }
}

std::string invalid_type(const std::string& description, std::string_view expected) {
    std::string out = "invalid type: " + description + ", expected ";
    out += expected;
    return out;
}

std::string invalid_value(const std::string& description, std::string_view expected) {
    std::string out = "invalid value: " + description + ", expected ";
    out += expected;
    return out;
}

// Each pass copies the valid prefix, adds U+FFFD and drops the bad bytes. For 41 ff 42 with an
// error of length 1 after one valid byte, the output is A, U+FFFD, and then B from the final
// append.
std::string lossy_utf8(Bytes bytes) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    while (auto error = core::find_utf8_error(rest)) {
        out.append(rest.substr(0, error->valid_up_to));
        out += "\xEF\xBF\xBD";
        // A zero error_len makes everything after the valid prefix count as one bad sequence, so
        // the remainder becomes empty and the loop ends.
        const std::size_t bad = error->error_len == 0 ? rest.size() - error->valid_up_to : error->error_len;
        rest.remove_prefix(error->valid_up_to + bad);
    }
    out.append(rest);
    return out;
}

}  // namespace korvalin::bcif::messagepack
