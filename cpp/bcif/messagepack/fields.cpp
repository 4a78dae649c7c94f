/*
 * Turns a header already read, plus whatever follows it in the reader, into a typed field value or
 * a refusal text. The integer readers share bounded_integer and differ only in their limits and
 * expected text; wrong_kind builds the refusal for forms a reader does not take. read_key maps a
 * record key to an index in the caller's name list.
 */
#include "bcif/messagepack/fields.hpp"

#include <limits>

#include "core/span/utf8.hpp"

namespace korvalin::bcif::messagepack {
namespace {

// The view borrows the bytes; read_text copies them into a string before returning, and read_key
// only compares.
std::string_view as_text(Bytes bytes) noexcept {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename T>
Result<T> unexpected(std::string text) {
    return std::unexpected(std::move(text));
}

// The integer of `header` if it lies in [low, high]; the wrong-value or
// wrong-kind message otherwise.
template <typename T>
Result<T> bounded_integer(Reader& reader, const Header& h, std::int64_t low, std::uint64_t high,
                          std::string_view expected) {
    if (!h.is_integer()) return unexpected<T>(wrong_kind(reader, h, expected));
    // A negative value is held against low alone and other values against high alone, so signed
    // and unsigned are never compared. For read_u8, -1 is below 0 and 256 is above 255, so both
    // are refused.
    if (h.negative ? h.signed_value < low : h.unsigned_value > high) {
        return unexpected<T>(invalid_value(describe(h), expected));
    }
    return h.negative ? static_cast<T>(h.signed_value) : static_cast<T>(h.unsigned_value);
}

}  // namespace

std::string wrong_kind(Reader& reader, const Header& header, std::string_view expected) {
    // The str payload must still be unread, since it is read here; other forms are described from
    // the header alone.
    if (header.form == Form::Str) {
        auto text = reader.payload(header.length);
        if (!text) return std::move(text.error());
        return invalid_type(describe(header, &*text), expected);
    }
    return invalid_type(describe(header), expected);
}

Result<std::string> read_text(Reader& reader, const Header& h) {
    if (h.form != Form::Str && h.form != Form::Bin) return unexpected<std::string>(wrong_kind(reader, h, "a string"));
    auto bytes = reader.payload(h.length);
    if (!bytes) return unexpected<std::string>(std::move(bytes.error()));
    const std::string_view text = as_text(*bytes);
    if (auto fault = core::find_utf8_error(text)) {
        if (h.form == Form::Bin) return unexpected<std::string>(invalid_value("byte array", "a string"));
        return unexpected<std::string>("string found to be invalid utf8: " + core::to_string(*fault));
    }
    return std::string(text);
}

Result<std::uint64_t> read_count(Reader& reader, const Header& h) {
    return bounded_integer<std::uint64_t>(reader, h, 0, std::numeric_limits<std::uint64_t>::max(), "usize");
}

Result<std::uint32_t> read_u32(Reader& reader, const Header& h) {
    return bounded_integer<std::uint32_t>(reader, h, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
}

Result<std::uint8_t> read_u8(Reader& reader, const Header& h) {
    return bounded_integer<std::uint8_t>(reader, h, 0, 255, "u8");
}

Result<std::int64_t> read_i64(Reader& reader, const Header& h) {
    // The upper limit refuses 2^63, which the cast to int64 would otherwise turn into -2^63.
    return bounded_integer<std::int64_t>(reader, h, std::numeric_limits<std::int64_t>::min(),
                                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), "i64");
}

Result<double> read_f64(Reader& reader, const Header& h) {
    if (h.is_float()) return h.float_value;
    if (h.is_integer()) {
        // Integers beyond 2^53 in size may be rounded: 9007199254740993 becomes 9007199254740992.
        return h.negative ? static_cast<double>(h.signed_value) : static_cast<double>(h.unsigned_value);
    }
    return unexpected<double>(wrong_kind(reader, h, "f64"));
}

Result<bool> read_bool(Reader& reader, const Header& h) {
    if (h.form == Form::Boolean) return h.boolean;
    return unexpected<bool>(wrong_kind(reader, h, "a boolean"));
}

Result<std::vector<std::uint8_t>> read_owned_bytes(Reader& reader, const Header& h) {
    using Out = std::vector<std::uint8_t>;
    if (h.form == Form::Bin || h.form == Form::Str) {
        auto bytes = reader.payload(h.length);
        if (!bytes) return unexpected<Out>(std::move(bytes.error()));
        return Out(bytes->begin(), bytes->end());
    }
    if (h.form != Form::Array) return unexpected<Out>(wrong_kind(reader, h, "byte array"));
    Out out;
    // The count comes from the input: a declared 4000000000 reserves only 1048576 bytes here, and
    // the vector grows past that as elements arrive.
    out.reserve(capped_reserve<std::uint8_t>(h.length));
    for (std::uint32_t i = 0; i < h.length; ++i) {
        auto element = reader.next();
        if (!element) return unexpected<Out>(std::move(element.error()));
        auto byte = read_u8(reader, *element);
        if (!byte) return unexpected<Out>(std::move(byte.error()));
        out.push_back(*byte);
    }
    // Reached only after the last element, or at once for an empty array; error returns skip it.
    reader.leave();
    return out;
}

Result<int> read_key(Reader& reader, const Header& h, std::span<const std::string_view> names, bool narrow_integers) {
    if (h.form == Form::Str || h.form == Form::Bin) {
        auto bytes = reader.payload(h.length);
        if (!bytes) return unexpected<int>(std::move(bytes.error()));
        const std::string_view key = as_text(*bytes);
        // The order of names matters: if they are "encoding" and "data", the text "data" and the
        // integer 1 both give 1.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key) return static_cast<int>(i);
        }
        return kUnnamedKey;
    }
    // The stored form decides, not the value: with narrow_integers, 1 stored as uint 16 is refused
    // but as uint 8 it is a position.
    const bool position =
        h.is_unsigned_form() && !(narrow_integers && (h.form == Form::Uint16 || h.form == Form::Uint32));
    if (!position) return unexpected<int>(wrong_kind(reader, h, "field identifier"));
    // Compared at full width before the cast, so a huge position cannot shrink to a valid index.
    if (h.unsigned_value < names.size()) return static_cast<int>(h.unsigned_value);
    return kUnnamedKey;
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out += key;
    out += '`';
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out += key;
    out += '`';
    return out;
}

}  // namespace korvalin::bcif::messagepack
