/*
 * Decodes MessagePack bytes into one Item per value header and appends encoded values to a string.
 * When reading, every byte passes through take(), which does the bounds check and moves the cursor
 * p_; be() builds big-endian numbers on it, and next() turns a marker byte into an Item. The
 * contents of an array or map are still unread after next(), so a caller either reads the elements
 * in turn or hands the Item to skip(), which recurses through them under the nesting budget. The
 * put_ functions share nothing but the string they append to.
 */
#include "pdb/mmtf/msgpack.hpp"

#include <bit>
#include <cstring>

namespace korvalin::pdb::mmtf::msgpack {

std::string_view kind_name(Kind kind) noexcept {
    switch (kind) {
        case Kind::Nil: return "nil";
        case Kind::Bool: return "boolean";
        case Kind::UInt: return "unsigned integer";
        case Kind::Int: return "signed integer";
        case Kind::F32: return "float32";
        case Kind::F64: return "float64";
        case Kind::Str: return "string";
        case Kind::Bin: return "byte string";
        case Kind::Array: return "array";
        case Kind::Map: return "map";
        case Kind::Ext: return "extension value";
    }
    // Reached only by a Kind holding a number outside the enumerators.
    return "value";
}

// Returns a view of the input, not a copy, so the `bytes` of an Item are valid only as long as the
// input buffer. The length is compared with what remains before p_ moves, so a huge declared
// length in a short input throws without advancing.
std::span<const std::uint8_t> Reader::take(std::size_t n) {
    if (n > remaining()) throw DecodeFailure{"input ends inside a value"};
    std::span<const std::uint8_t> out(p_, n);
    p_ += n;
    return out;
}

// Folds n bytes, highest first: 0x01 0x2c gives (1 << 8) | 44 = 300. n may be at most 8, since a
// ninth byte would shift the first one out.
std::uint64_t Reader::be(std::size_t n) {
    auto b = take(n);
    std::uint64_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

void Reader::enter() {
    // The budget starts at 1024 and the entry that would bring it to zero is refused, which leaves
    // 1023 usable levels. A refused entry gives its unit back, because no matching leave() follows
    // it.
    if (--budget_ <= 0) {
        ++budget_;
        throw DecodeFailure{"containers nest more than 1023 levels deep"};
    }
}

Item Reader::next() {
    Item item;
    const std::uint8_t m = static_cast<std::uint8_t>(be(1));
    // The type byte in front of the payload is read and dropped; n counts the payload alone. A
    // length stored on the wire comes before the type byte, so the ext 8, 16 and 32 cases must
    // read it before calling this.
    auto fix_ext = [&](std::size_t n) {
        item.kind = Kind::Ext;
        take(1);
        item.bytes = take(n);
    };
    // Markers outside 0xc0 to 0xdf carry their value or length in their own low bits. The tests
    // rely on ascending order: 0x93 fails the first two and is an array of 3.
    if (m <= 0x7f) {
        item.kind = Kind::UInt;
        item.u = m;
    } else if (m <= 0x8f) {
        item.kind = Kind::Map;
        item.count = m & 0x0f;
    } else if (m <= 0x9f) {
        item.kind = Kind::Array;
        item.count = m & 0x0f;
    } else if (m <= 0xbf) {
        item.kind = Kind::Str;
        item.bytes = take(m & 0x1f);
    } else if (m >= 0xe0) {
        item.kind = Kind::Int;
        // The byte is its own two's complement value: 0xff gives -1 and 0xe0, the lowest, gives
        // -32.
        item.i = static_cast<std::int8_t>(m);
    } else {
        switch (m) {
            case 0xc0: item.kind = Kind::Nil; break;
            case 0xc1: throw DecodeFailure{"reserved marker byte 0xc1"};
            case 0xc2:
            case 0xc3:
                item.kind = Kind::Bool;
                item.boolean = m == 0xc3;
                break;
            case 0xc4:
                item.kind = Kind::Bin;
                // The inner be() consumes the length first, so take() starts at the payload.
                item.bytes = take(be(1));
                break;
            case 0xc5:
                item.kind = Kind::Bin;
                item.bytes = take(be(2));
                break;
            case 0xc6:
                item.kind = Kind::Bin;
                item.bytes = take(be(4));
                break;
            case 0xc7: {
                const auto n = be(1);
                fix_ext(n);
                break;
            }
            case 0xc8: {
                const auto n = be(2);
                fix_ext(n);
                break;
            }
            case 0xc9: {
                const auto n = be(4);
                fix_ext(n);
                break;
            }
            case 0xca:
                item.kind = Kind::F32;
                item.f = std::bit_cast<float>(static_cast<std::uint32_t>(be(4)));
                break;
            case 0xcb:
                item.kind = Kind::F64;
                item.f = std::bit_cast<double>(be(8));
                break;
            case 0xcc:
                item.kind = Kind::UInt;
                item.u = be(1);
                break;
            case 0xcd:
                item.kind = Kind::UInt;
                item.u = be(2);
                break;
            case 0xce:
                item.kind = Kind::UInt;
                item.u = be(4);
                break;
            case 0xcf:
                item.kind = Kind::UInt;
                item.u = be(8);
                break;
            case 0xd0:
                item.kind = Kind::Int;
                // The cast to the signed type of the wire width must come before widening, so that
                // the sign extends: 0x9c gives -100, not 156.
                item.i = static_cast<std::int8_t>(be(1));
                break;
            case 0xd1:
                item.kind = Kind::Int;
                item.i = static_cast<std::int16_t>(be(2));
                break;
            case 0xd2:
                item.kind = Kind::Int;
                item.i = static_cast<std::int32_t>(be(4));
                break;
            case 0xd3:
                item.kind = Kind::Int;
                item.i = static_cast<std::int64_t>(be(8));
                break;
            case 0xd4: fix_ext(1); break;
            case 0xd5: fix_ext(2); break;
            case 0xd6: fix_ext(4); break;
            case 0xd7: fix_ext(8); break;
            case 0xd8: fix_ext(16); break;
            case 0xd9:
                item.kind = Kind::Str;
                item.bytes = take(be(1));
                break;
            case 0xda:
                item.kind = Kind::Str;
                item.bytes = take(be(2));
                break;
            case 0xdb:
                item.kind = Kind::Str;
                item.bytes = take(be(4));
                break;
            case 0xdc:
                item.kind = Kind::Array;
                item.count = static_cast<std::uint32_t>(be(2));
                break;
            case 0xdd:
                item.kind = Kind::Array;
                item.count = static_cast<std::uint32_t>(be(4));
                break;
            case 0xde:
                item.kind = Kind::Map;
                item.count = static_cast<std::uint32_t>(be(2));
                break;
            default:
                item.kind = Kind::Map;
                item.count = static_cast<std::uint32_t>(be(4));
                break;  // 0xdf
        }
    }
    if (item.kind == Kind::Ext) {
        // An extension value counts as a container level of its own.
        enter();
        leave();
    }
    return item;
}

// Scalars, strings and extension values are complete once next() has returned them, so only
// containers have more to read. Nested containers come back here through skip_value(), and enter()
// bounds that recursion.
void Reader::skip(const Item& item) {
    if (item.kind != Kind::Array && item.kind != Kind::Map) return;
    enter();
    // Every element needs at least one byte, so a false count ends at the input's end.
    const std::uint64_t n = item.kind == Kind::Map ? std::uint64_t{item.count} * 2 : item.count;
    // n has 64 bits because a map holds two values per entry: 0x80000000 entries would double to
    // zero in 32 bits.
    for (std::uint64_t k = 0; k < n; ++k) skip_value();
    leave();
}

namespace {

// Writes the low `bytes` bytes of v, highest first: 300 in two bytes gives 0x01, then 0x2c.
void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int s = (bytes - 1) * 8; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

void put_marked(std::string& out, std::uint8_t marker, std::uint64_t v, int bytes) {
    out.push_back(static_cast<char>(marker));
    put_be(out, v, bytes);
}

}  // namespace

void put_nil(std::string& out) { out.push_back(static_cast<char>(0xc0)); }

// Non-negative values go to the unsigned family and negative ones to the signed, so next() reads 5
// back as UInt and -5 as Int.
void put_int(std::string& out, std::int64_t v) {
    if (v >= 0) {
        if (v <= 127) out.push_back(static_cast<char>(v));
        else if (v <= 0xff) put_marked(out, 0xcc, static_cast<std::uint64_t>(v), 1);
        else if (v <= 0xffff) put_marked(out, 0xcd, static_cast<std::uint64_t>(v), 2);
        else if (v <= 0xffffffffLL) put_marked(out, 0xce, static_cast<std::uint64_t>(v), 4);
        else put_marked(out, 0xcf, static_cast<std::uint64_t>(v), 8);
    } else if (v >= -32) {
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(v)));
    } else if (v >= -128) {
        // The narrowing cast keeps the two's complement bits: -100 is written as 0xd0 0x9c.
        put_marked(out, 0xd0, static_cast<std::uint8_t>(v), 1);
    } else if (v >= -32768) {
        put_marked(out, 0xd1, static_cast<std::uint16_t>(v), 2);
    } else if (v >= INT32_MIN) {
        put_marked(out, 0xd2, static_cast<std::uint32_t>(v), 4);
    } else {
        put_marked(out, 0xd3, static_cast<std::uint64_t>(v), 8);
    }
}

void put_f32(std::string& out, float value) { put_marked(out, 0xca, std::bit_cast<std::uint32_t>(value), 4); }

void put_str(std::string& out, std::string_view text) {
    const std::size_t n = text.size();
    if (n < 32) out.push_back(static_cast<char>(0xa0 | n));
    else if (n < 256) put_marked(out, 0xd9, n, 1);
    else if (n < 65536) put_marked(out, 0xda, n, 2);
    else put_marked(out, 0xdb, n, 4);
    out.append(text);
}

// Byte strings have no form with the length inside the marker, so even an empty one takes two
// bytes, 0xc4 0x00.
void put_bin(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n < 256) put_marked(out, 0xc4, n, 1);
    else if (n < 65536) put_marked(out, 0xc5, n, 2);
    else put_marked(out, 0xc6, n, 4);
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
}

// Writes the count only; the caller must append exactly n values after it.
void put_array_header(std::string& out, std::size_t n) {
    if (n < 16) out.push_back(static_cast<char>(0x90 | n));
    else if (n < 65536) put_marked(out, 0xdc, n, 2);
    else put_marked(out, 0xdd, n, 4);
}

// n counts entries, so 2n values must follow, each key before its value.
void put_map_header(std::string& out, std::size_t n) {
    if (n < 16) out.push_back(static_cast<char>(0x80 | n));
    else if (n < 65536) put_marked(out, 0xde, n, 2);
    else put_marked(out, 0xdf, n, 4);
}

// Three entries give 0xde 0x00 0x03 here, where put_map_header writes 0x83.
void put_map16_header(std::string& out, std::uint16_t count) { put_marked(out, 0xde, count, 2); }

}  // namespace korvalin::pdb::mmtf::msgpack
