/*
 * Turns the MessagePack bytes of a container into a flat table of categories, columns and encoding
 * steps, or gives nothing at all when the input strays from the forms accepted here. The scan runs
 * one cursor down through file, block, category, column, data and encoding list, and each level
 * refuses as soon as a level below it does. Columns and steps go into two shared vectors and are
 * referred to by index and count, since a growing vector moves its elements. Texts and payloads in
 * the table are views of the input, which must therefore outlive it. A second group of functions
 * turns chosen parts of a finished table into encodings that own their texts and offsets, while
 * column payloads stay borrowed.
 */
#include "bcif/reader/direct/layout.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "bcif/container/support.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::bcif::reader::direct::layout {
namespace {

// Doubled and summed size bounds stop at this value instead of wrapping, because a wrapped bound
// would be small and would refuse valid sizes.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
// Levels a skipped value may open; the records above it open about a dozen,
// so the reader's limit of 1,024 is never near.
constexpr int kSkipLevels = 32;
// StringArray lists nested in one another; deeper ones go to the full read.
constexpr int kNestLimit = 16;
// Steps of one encoding list; longer lists go to the full read.
constexpr std::uint32_t kMaxSteps = 64;

// Saturating double: 30 gives 60, while anything above half the range gives kMaxCount.
std::uint64_t twice(std::uint64_t n) noexcept { return n > kMaxCount / 2 ? kMaxCount : 2 * n; }

// The view borrows the bytes and does not check them; text that is kept goes through valid_text
// first.
std::string_view text_of(Payload bytes) noexcept { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// True for well-formed UTF-8, the empty text included. The bytes are ORed together so that one
// test of the high bits settles pure ASCII, and the full UTF-8 check runs only when some high bit
// is set.
bool valid_text(Payload bytes) noexcept {
    // ASCII (the usual case) eight bytes at a time, the last eight (or for
    // a short text the first and last four) read over the ones before.
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t any = 0;
    if (n >= 8) {
        // For 11 bytes this loop reads bytes 0 to 7, and the read of the last eight then covers 3
        // to 10. The overlap is harmless because ORing a byte in twice changes nothing.
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::uint64_t last = 0;
        std::memcpy(&last, p + n - 8, 8);
        any |= last;
    } else if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        // For 5 bytes the two reads cover 0 to 3 and 1 to 4, so neither leaves the text.
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        any = first | last;
    } else {
        for (std::size_t i = 0; i < n; ++i) any |= p[i];
    }
    // The mask picks the top bit of every byte, which ASCII leaves clear. Byte order does not
    // matter, since only the presence of such a bit counts.
    return (any & 0x8080'8080'8080'8080ull) == 0 || core::is_valid_utf8(text_of(bytes));
}

// Whether `text` is the literal: its length first, then its bytes.
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) noexcept {
    // The array length N counts the terminating zero, hence N - 1. Testing the size first keeps
    // memcmp inside the text.
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// An integer of any MessagePack form.
struct Integer {
    bool negative = false;
    // Unsigned and signed values need separate fields because neither 64-bit type holds the whole
    // range from the lowest int64 to the highest uint64.
    std::uint64_t magnitude = 0;  // the value when not negative
    std::int64_t value = 0;       // the value when negative
};

// A reader of the MessagePack forms the common layout uses. Every refusal,
// a cut input included, is a plain false.
class Cursor {
public:
    // Between calls p_ stays within the input or at its end, so end_ - p_ is not negative and can
    // be cast to an unsigned size. Every length test below relies on this.
    explicit Cursor(Payload bytes) noexcept : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    const std::uint8_t* here() const noexcept { return p_; }
    // Does no check of its own: the position must come from here() on the same input.
    void seek(const std::uint8_t* p) noexcept { p_ = p; }

    // Gives the number of key and value pairs, not of values; the caller must then read both parts
    // of each pair.
    bool map(std::uint32_t& n) noexcept { return container(0x80, 0xde, 0xdf, n); }
    bool array(std::uint32_t& n) noexcept { return container(0x90, 0xdc, 0xdd, n); }
    // Leaves the cursor where it was when the value is something else, so the caller can go on to
    // read that same value in another form.
    bool nil() noexcept {
        if (p_ >= end_ || *p_ != 0xc0) return false;
        ++p_;
        return true;
    }
    // A str or bin: its bytes. A fixstr (every key, most short texts) is
    // read here; the longer forms apart.
    bool bytes(Payload& out) noexcept {
        if (p_ < end_ && (*p_ & 0xe0) == 0xa0) {
            const std::size_t n = *p_ & 0x1fu;
            // The marker test has shown at least one byte left, so subtracting 1 cannot wrap. The
            // comparison is made on the remaining size because adding n to the pointer first could
            // pass the end of the input.
            if (static_cast<std::size_t>(end_ - p_) - 1 < n) return false;
            out = Payload(p_ + 1, n);
            p_ += 1 + n;
            return true;
        }
        const std::uint8_t* next = sized_bytes(p_, end_, out);
        if (next == nullptr) return false;
        p_ = next;
        return true;
    }

    bool integer(Integer& out) noexcept {
        if (p_ >= end_) return false;
        const std::uint8_t m = *p_;
        // Small values are their own marker: 0x05 is 5, and further down 0xff read as a signed
        // byte is -1.
        if (m <= 0x7f) {
            ++p_;
            out = Integer{false, m, 0};
            return true;
        }
        if (m >= 0xe0) {
            ++p_;
            out = Integer{true, 0, static_cast<std::int8_t>(m)};
            return true;
        }
        if (m >= 0xcc && m <= 0xd3) {
            // The low two bits of the offset from 0xcc give the width for the unsigned and the
            // signed row alike: 0xcc gives 1 byte, and 0xd1 is 5 past it, 5 & 3 is 1, so 2 bytes.
            const std::size_t width = std::size_t{1} << ((m - 0xcc) & 3u);
            if (static_cast<std::size_t>(end_ - p_) < 1 + width) return false;
            std::uint64_t raw = 0;
            for (std::size_t i = 0; i < width; ++i) raw = (raw << 8) | p_[1 + i];
            p_ += 1 + width;
            if (m <= 0xcf) {
                out = Integer{false, raw, 0};
                return true;
            }
            // Moves the sign bit of the narrow value to bit 63 so that the arithmetic shift back
            // copies it down. For the bytes d1 ff fe, raw is 0xfffe, the shift is 48 and the
            // result is -2.
            const unsigned shift = static_cast<unsigned>(64 - 8 * width);
            const std::int64_t v = static_cast<std::int64_t>(raw << shift) >> shift;
            // A signed form holding zero or more is reported as not negative, so d1 00 05 passes
            // as the count 5 just as the single byte 05 does.
            out = v < 0 ? Integer{true, 0, v} : Integer{false, static_cast<std::uint64_t>(v), 0};
            return true;
        }
        return false;
    }
    // An integer or a float, as the f64 fields take them.
    bool number(double& out) noexcept {
        if (p_ >= end_) return false;
        const std::uint8_t m = *p_;
        if (m == 0xca || m == 0xcb) {
            const std::size_t width = m == 0xca ? 4 : 8;
            if (static_cast<std::size_t>(end_ - p_) < 1 + width) return false;
            std::uint64_t raw = 0;
            for (std::size_t i = 0; i < width; ++i) raw = (raw << 8) | p_[1 + i];
            p_ += 1 + width;
            // A four-byte float has to be rebuilt as a float and then widened; its bits taken as a
            // double would give another number.
            out = width == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                             : std::bit_cast<double>(raw);
            return true;
        }
        Integer i;
        if (!integer(i)) return false;
        // Integers beyond 2^53 in size are rounded to the nearest double here.
        out = i.negative ? static_cast<double>(i.value) : static_cast<double>(i.magnitude);
        return true;
    }
    bool boolean(bool& out) noexcept {
        if (p_ >= end_ || (*p_ != 0xc2 && *p_ != 0xc3)) return false;
        out = *p_ == 0xc3;
        ++p_;
        return true;
    }
    // One whole value of any form, opening at most `levels` levels.
    bool skip(int levels) noexcept {
        if (p_ >= end_) return false;
        const std::uint8_t m = *p_;
        // These markers are whole values by themselves: the small positive and negative integers,
        // nil, false and true.
        if (m <= 0x7f || m >= 0xe0 || m == 0xc0 || m == 0xc2 || m == 0xc3) {
            ++p_;
            return true;
        }
        std::uint32_t n = 0;
        if ((m & 0xf0) == 0x80 || m == 0xde || m == 0xdf) {
            // The level count bounds the recursion between skip and skip_values. With 32 levels,
            // 32 containers may be open inside one another and a 33rd is refused, which protects
            // the stack from deeply nested input.
            if (levels <= 0 || !map(n)) return false;
            // A map holds two values per pair. The product is taken in 64 bits because a 32-bit
            // count of 0x80000000 pairs would otherwise wrap to zero.
            return skip_values(std::uint64_t{n} * 2, levels - 1);
        }
        if ((m & 0xf0) == 0x90 || m == 0xdc || m == 0xdd) {
            if (levels <= 0 || !array(n)) return false;
            return skip_values(n, levels - 1);
        }
        Payload ignored;
        // Takes every str and bin form. One that is cut short also comes back false, and since its
        // marker has no case below, it ends in the default refusal.
        if (bytes(ignored)) return true;
        std::size_t whole = 0;  // marker, length and type bytes, payload
        switch (m) {
            case 0xca: whole = 5; break;
            case 0xcb: whole = 9; break;
            case 0xcc:
            case 0xd0: whole = 2; break;
            case 0xcd:
            case 0xd1: whole = 3; break;
            case 0xce:
            case 0xd2: whole = 5; break;
            case 0xcf:
            case 0xd3: whole = 9; break;
            case 0xd4: whole = 3; break;
            case 0xd5: whole = 4; break;
            case 0xd6: whole = 6; break;
            case 0xd7: whole = 10; break;
            case 0xd8: whole = 18; break;
            case 0xc7:
            case 0xc8:
            case 0xc9: {
                const std::size_t width = m == 0xc7 ? 1 : m == 0xc8 ? 2 : 4;
                if (levels <= 0 || static_cast<std::size_t>(end_ - p_) < 2 + width) return false;
                // Marker and type byte make the 2, then come the length field and the payload: c7
                // 05 has width 1 and takes 2 + 1 + 5 = 8 bytes.
                whole = 2 + width + big_endian(p_ + 1, width);
                break;
            }
            // Reached by a str or bin that runs past the end and by 0xc1, which MessagePack leaves
            // unused.
            default: return false;
        }
        if (static_cast<std::size_t>(end_ - p_) < whole) return false;
        p_ += whole;
        return true;
    }

private:
    // A str 8, 16 or 32 or a bin 8, 16 or 32 at p: the position after it,
    // or null. The position goes by value, so that a cursor held in
    // registers by its caller stays there.
    [[gnu::noinline]] static const std::uint8_t* sized_bytes(const std::uint8_t* p, const std::uint8_t* end,
                                                             Payload& out) noexcept {
        if (p >= end) return nullptr;
        const std::uint8_t m = *p;
        // Size of the marker together with its length field, so the length itself takes head - 1
        // bytes.
        std::size_t head = 0;
        if (m == 0xd9 || m == 0xc4) {
            head = 2;
        } else if (m == 0xda || m == 0xc5) {
            head = 3;
        } else if (m == 0xdb || m == 0xc6) {
            head = 5;
        } else {
            return nullptr;
        }
        if (static_cast<std::size_t>(end - p) < head) return nullptr;
        const std::uint32_t n = big_endian(p + 1, head - 1);
        p += head;
        // The declared length is tested against what remains after the head, so a length larger
        // than the input is refused before a span is made from it.
        if (static_cast<std::size_t>(end - p) < n) return nullptr;
        out = Payload(p, n);
        return p + n;
    }
    // Callers pass a width of at most 4, the most the result can hold, and have already checked
    // that the bytes are there.
    static std::uint32_t big_endian(const std::uint8_t* p, std::size_t width) noexcept {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
        return v;
    }
    // A fixmap or fixarray here, the sized forms apart.
    bool container(std::uint8_t fixed, std::uint8_t m16, std::uint8_t m32, std::uint32_t& n) noexcept {
        // The low four bits of the marker are the count, so 0x83 is a map of 3 pairs in a single
        // byte.
        if (p_ < end_ && (*p_ & 0xf0) == fixed) {
            n = *p_ & 0x0fu;
            ++p_;
            return true;
        }
        const std::uint8_t* next = sized_container(p_, end_, m16, m32, n);
        if (next == nullptr) return false;
        p_ = next;
        return true;
    }
    [[gnu::noinline]] static const std::uint8_t* sized_container(const std::uint8_t* p, const std::uint8_t* end,
                                                                 std::uint8_t m16, std::uint8_t m32,
                                                                 std::uint32_t& n) noexcept {
        if (p >= end) return nullptr;
        const std::uint8_t m = *p;
        // Width 0 marks a marker that is neither of the two sized forms. The count is not compared
        // with the input here; the loops that use it stop when a read fails.
        const std::size_t width = m == m16 ? 2 : m == m32 ? 4 : 0;
        if (width == 0 || static_cast<std::size_t>(end - p) < 1 + width) return nullptr;
        n = big_endian(p + 1, width);
        return p + 1 + width;
    }
    // Every value takes at least one byte, so a declared count cannot make
    // the loop outlast the input.
    bool skip_values(std::uint64_t n, int levels) noexcept {
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!skip(levels)) return false;
        }
        return true;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// For text that ends up in the table. Keys are read with bytes() alone, since a malformed key
// equals no known name and is skipped like any other unknown one.
bool read_text(Cursor& c, std::string_view& out) {
    Payload bytes;
    if (!c.bytes(bytes) || !valid_text(bytes)) return false;
    out = text_of(bytes);
    return true;
}

// Accepts an integer of any width or signedness as long as the value is not negative; a float is
// refused even when it is whole.
bool read_count(Cursor& c, std::uint64_t& out) {
    Integer i;
    if (!c.integer(i) || i.negative) return false;
    out = i.magnitude;
    return true;
}

// The out value is written even when it is above the bound, so callers must look at the result
// before relying on it.
bool read_bounded(Cursor& c, std::uint64_t high, std::uint64_t& out) { return read_count(c, out) && out <= high; }

bool read_type(Cursor& c, codec::DataType& out) {
    std::uint64_t code = 0;
    if (!read_bounded(c, 255, code)) return false;
    const auto type = codec::data_type_of(code);
    if (!type) return false;
    out = *type;
    return true;
}

// The keys of the encoding maps, each read by one rule whatever the kind.
enum class Key : std::uint8_t {
    Kind,
    Type,
    Factor,
    SrcType,
    Min,
    Max,
    NumSteps,
    SrcSize,
    Origin,
    ByteCount,
    IsUnsigned,
    DataEncoding,
    StringData,
    OffsetEncoding,
    Offsets,
    Other,
};

// Switching on the length first leaves at most three names to compare for any key.
Key key_of(std::string_view t) noexcept {
    switch (t.size()) {
        case 3:
            if (is(t, "min")) return Key::Min;
            if (is(t, "max")) return Key::Max;
            break;
        case 4:
            if (is(t, "kind")) return Key::Kind;
            if (is(t, "type")) return Key::Type;
            break;
        case 6:
            if (is(t, "factor")) return Key::Factor;
            if (is(t, "origin")) return Key::Origin;
            break;
        case 7:
            if (is(t, "srcType")) return Key::SrcType;
            if (is(t, "srcSize")) return Key::SrcSize;
            if (is(t, "offsets")) return Key::Offsets;
            break;
        case 8:
            if (is(t, "numSteps")) return Key::NumSteps;
            break;
        case 9:
            if (is(t, "byteCount")) return Key::ByteCount;
            break;
        case 10:
            if (is(t, "isUnsigned")) return Key::IsUnsigned;
            if (is(t, "stringData")) return Key::StringData;
            break;
        case 12:
            if (is(t, "dataEncoding")) return Key::DataEncoding;
            break;
        case 14:
            if (is(t, "offsetEncoding")) return Key::OffsetEncoding;
            break;
        default: break;
    }
    return Key::Other;
}

// The enumerator's number is its bit position, and sixteen of them fit in 32 bits. FixedPoint, for
// example, requires Factor (bit 2) and SrcType (bit 3), a mask of 12. A new key has to keep the
// positions below 32.
constexpr std::uint32_t bit(Key key) noexcept { return std::uint32_t{1} << static_cast<unsigned>(key); }

// The keys each kind requires, by kind position.
constexpr std::array<std::uint32_t, codec::kKindCount> kRequired = {
    bit(Key::Type),
    bit(Key::Factor) | bit(Key::SrcType),
    bit(Key::Min) | bit(Key::Max) | bit(Key::NumSteps) | bit(Key::SrcType),
    bit(Key::SrcType) | bit(Key::SrcSize),
    bit(Key::Origin) | bit(Key::SrcType),
    bit(Key::ByteCount) | bit(Key::IsUnsigned) | bit(Key::SrcSize),
    bit(Key::DataEncoding) | bit(Key::StringData) | bit(Key::OffsetEncoding) | bit(Key::Offsets),
};

class Scanner {
public:
    Scanner(Payload bytes, const core::Limits& limits, const Wanted& wanted, Layout& out)
        : c_(bytes), limits_(limits), wanted_(wanted), out_(out) {}

    // Reads the root map and fails without exactly one dataBlocks entry. An empty block list is
    // accepted and gives a block count of 0. Bytes after the root map are not looked at.
    bool file() {
        std::uint32_t n = 0;
        if (!c_.map(n)) return false;
        bool blocks = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload key;
            if (!c_.bytes(key)) return false;
            if (!is(text_of(key), "dataBlocks")) {
                if (!c_.skip(kSkipLevels)) return false;
                continue;
            }
            if (blocks) return false;
            blocks = true;
            std::uint32_t count = 0;
            if (!c_.array(count)) return false;
            for (std::uint32_t b = 0; b < count; ++b) {
                // All blocks are checked by the same rules, but only the first leaves its header
                // and categories in the layout.
                if (!block(b == 0)) return false;
            }
            out_.block_count = count;
        }
        return blocks;
    }

private:
    bool block(bool first) {
        std::uint32_t n = 0;
        if (!c_.map(n)) return false;
        bool header = false;
        bool categories = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload key;
            if (!c_.bytes(key)) return false;
            const std::string_view k = text_of(key);
            if (is(k, "header")) {
                std::string_view text;
                // A repeated header is refused rather than letting the last one win; the other
                // known keys of blocks, categories, columns and data follow the same rule.
                if (header || !read_text(c_, text)) return false;
                header = true;
                if (first) out_.header = text;
            } else if (is(k, "categories")) {
                std::uint32_t count = 0;
                if (categories || !c_.array(count)) return false;
                categories = true;
                for (std::uint32_t j = 0; j < count; ++j) {
                    if (!category(first)) return false;
                }
            } else if (!c_.skip(kSkipLevels)) {
                return false;
            }
        }
        return header && categories;
    }

    // Columns and steps are appended while the category is being read, before its name need be
    // known. Whether they stay is decided only at the end, by keeping them or by cutting both
    // vectors back to the sizes noted here.
    bool category(bool first) {
        std::uint32_t n = 0;
        if (!c_.map(n)) return false;
        const std::size_t columns_before = out_.columns.size();
        const std::size_t steps_before = out_.steps.size();
        Category scanned;
        bool named = false;
        bool counted = false;
        bool listed = false;
        // Columns are checked against the row count: columns that come
        // before it are skipped at first and read once it is known.
        const std::uint8_t* later = nullptr;
        const auto columns = [&] {
            std::uint32_t count = 0;
            if (!c_.array(count)) return false;
            for (std::uint32_t j = 0; j < count; ++j) {
                if (!column(scanned.rows)) return false;
            }
            return true;
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload key;
            if (!c_.bytes(key)) return false;
            const std::string_view k = text_of(key);
            if (is(k, "name")) {
                if (named || !read_text(c_, scanned.name)) return false;
                named = true;
            } else if (is(k, "rowCount")) {
                if (counted || !read_count(c_, scanned.rows)) return false;
                counted = true;
            } else if (is(k, "columns")) {
                if (listed) return false;
                listed = true;
                if (counted) {
                    if (!columns()) return false;
                } else {
                    // The skip checks the form of the list and moves past it, so that the
                    // remaining keys, the row count among them, can be read first.
                    later = c_.here();
                    if (!c_.skip(kSkipLevels)) return false;
                }
            } else if (!c_.skip(kSkipLevels)) {
                return false;
            }
        }
        // Comes before the postponed columns are read, so these are read only against a row count
        // that is present and within the limit.
        if (!named || !counted || !listed || scanned.rows > limits_.max_rows_per_category) return false;
        if (later != nullptr) {
            const std::uint8_t* end = c_.here();
            c_.seek(later);
            if (!columns()) return false;
            // Back to the end of the category map; without this the next category would be read
            // from wherever the column list ended.
            c_.seek(end);
        }
        // The order of the test means that wanted_ is asked only about categories of the first
        // block, and only once they have passed every check. It sees the name without leading
        // underscores, while the layout keeps the name as written.
        if (first && wanted_(bcif::container::without_underscores(scanned.name))) {
            scanned.first_column = static_cast<std::uint32_t>(columns_before);
            scanned.column_count = static_cast<std::uint32_t>(out_.columns.size() - columns_before);
            out_.categories.push_back(scanned);
        } else {
            // Removes exactly what this category added. Nothing kept points into the removed part,
            // because earlier categories and their chains refer only to lower indices.
            out_.columns.resize(columns_before);
            out_.steps.resize(steps_before);
        }
        return true;
    }

    bool column(std::uint64_t rows) {
        std::uint32_t n = 0;
        if (!c_.map(n)) return false;
        Column scanned;
        bool named = false;
        bool has_data = false;
        bool has_mask = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload key;
            if (!c_.bytes(key)) return false;
            const std::string_view k = text_of(key);
            if (is(k, "name")) {
                if (named || !read_text(c_, scanned.name)) return false;
                named = true;
            } else if (is(k, "data")) {
                if (has_data || !data(rows, scanned.data)) return false;
                has_data = true;
            } else if (is(k, "mask")) {
                if (has_mask) return false;
                has_mask = true;
                // An explicit nil and a missing mask key both leave the column without a mask.
                // nil() consumes nothing when it fails, so data() then starts at the mask's own
                // map.
                if (c_.nil()) {
                    scanned.mask.reset();
                } else if (Data mask; data(rows, mask)) {
                    scanned.mask = mask;
                } else {
                    return false;
                }
            } else if (!c_.skip(kSkipLevels)) {
                return false;
            }
        }
        // A mask may be missing, but a name and data may not. The column is pushed only when
        // complete, so its index follows file order.
        if (!named || !has_data) return false;
        out_.columns.push_back(scanned);
        return true;
    }

    bool data(std::uint64_t rows, Data& out) {
        std::uint32_t n = 0;
        if (!c_.map(n)) return false;
        bool listed = false;
        bool has_bytes = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload key;
            if (!c_.bytes(key)) return false;
            const std::string_view k = text_of(key);
            if (is(k, "encoding")) {
                if (listed || !list(rows, 0, out.encoding)) return false;
                listed = true;
            } else if (is(k, "data")) {
                if (has_bytes || !c_.bytes(out.bytes)) return false;
                has_bytes = true;
            } else if (!c_.skip(kSkipLevels)) {
                return false;
            }
        }
        // An encoding list with no steps counts as present and gives a chain of count 0.
        return listed && has_bytes;
    }

    // An encoding list, its declared sizes held to `bound` as the full read
    // holds them: `bound` for the first step, after a RunLength of n values
    // twice n, never past twice `bound`.
    bool list(std::uint64_t bound, int nest, Chain& out) {
        std::uint32_t n = 0;
        // Testing n against kMaxSteps before the resize keeps a huge declared count from asking
        // for memory.
        if (nest > kNestLimit || !c_.array(n) || n > kMaxSteps) return false;
        const auto first = static_cast<std::uint32_t>(out_.steps.size());
        // All slots of this list are made before any step is read, so nested lists append behind
        // them and the chain stays one unbroken run of indices.
        out_.steps.resize(first + n);
        // With a bound of 10 the cap is 20: a RunLength of 10 values raises the limit to 20, and a
        // second one of 20 values would raise it to 40 but is held at 20.
        const std::uint64_t cap = twice(bound);
        std::uint64_t limit = bound;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!encoding(limit, nest, first + i)) return false;
            // Looked up afresh in each round, since a nested list read by encoding() may have
            // moved the vector's storage.
            const Step& step = out_.steps[first + i];
            // Kind 3 is RunLength, whose input is pairs of value and count, hence twice its size.
            // Other kinds leave the limit as it is.
            if (step.kind == 3) limit = std::min(twice(step.src_size), cap);
        }
        out = Chain{first, n};
        return true;
    }

    // One keyed encoding, its sizes held to `limit`, read into the step at
    // `at` (as the list made it). Every known key is read by its one rule,
    // so that the kind may come last. A nested list grows the steps, so the
    // step is found again after one.
    bool encoding(std::uint64_t limit, int nest, std::size_t at) {
        Step* step = &out_.steps[at];
        // The cursor held in a local, so that it can stay in registers
        // while the step is written; the scanner's own one is brought up to
        // date around the calls that read through it.
        Cursor c = c_;
        // Fields go straight into the step as their keys appear, whatever the kind. What the kind
        // needs and how its sizes compare with the limit can be judged only after the whole map
        // has been read.
        std::uint32_t n = 0;
        if (!c.map(n)) return false;
        std::uint32_t seen = 0;
        int kind = -1;
        codec::DataType type = codec::DataType::Uint8;
        codec::DataType src_type = codec::DataType::Uint8;
        // The offset list when it comes before the text whose length bounds it.
        const std::uint8_t* offset_list = nullptr;
        bool offsets_read = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            Payload name;
            if (!c.bytes(name)) return false;
            const Key key = key_of(text_of(name));
            if (key == Key::Other) {
                // The skip goes through the scanner's cursor, so the local position is stored
                // before it and fetched again after it. Leaving out either copy would read the
                // same bytes twice.
                c_ = c;
                if (!c_.skip(kSkipLevels)) return false;
                c = c_;
                continue;
            }
            // A repeated known key is refused, so a field cannot be overwritten after something
            // else, such as the offset bound, was worked out from it.
            if ((seen & bit(key)) != 0) return false;
            seen |= bit(key);
            std::uint64_t value = 0;
            bool ok = false;
            switch (key) {
                case Key::Kind: {
                    Payload text;
                    ok = c.bytes(text);
                    const std::size_t k = ok ? codec::kind_of_name(text_of(text)) : codec::kKindCount;
                    ok = k < codec::kKindCount;
                    if (ok) kind = static_cast<int>(k);
                    break;
                }
                case Key::Type: ok = read_type(c, type); break;
                case Key::SrcType: ok = read_type(c, src_type); break;
                case Key::Factor: ok = c.number(step->factor); break;
                case Key::Min: ok = c.number(step->min); break;
                case Key::Max: ok = c.number(step->max); break;
                case Key::NumSteps:
                    ok = read_bounded(c, std::numeric_limits<std::uint32_t>::max(), value);
                    // The narrowing loses nothing when the bound held; when it did not, ok is
                    // false and the whole scan ends below.
                    step->num_steps = static_cast<std::uint32_t>(value);
                    break;
                case Key::SrcSize: ok = read_count(c, step->src_size); break;
                case Key::Origin: {
                    Integer i;
                    // A magnitude above the int64 maximum is refused here because the step stores
                    // the origin as a signed 64-bit value.
                    ok = c.integer(i) && (i.negative || i.magnitude <= static_cast<std::uint64_t>(
                                                                           std::numeric_limits<std::int64_t>::max()));
                    step->origin = i.negative ? i.value : static_cast<std::int64_t>(i.magnitude);
                    break;
                }
                case Key::ByteCount:
                    ok = read_bounded(c, 255, value);
                    step->byte_count = static_cast<std::uint8_t>(value);
                    break;
                case Key::IsUnsigned: ok = c.boolean(step->is_unsigned); break;
                case Key::StringData: ok = read_text(c, step->string_data); break;
                case Key::Offsets: ok = c.bytes(step->offsets); break;
                // A StringArray's index list is bounded like the column, its
                // offsets by the column bound plus the text length and one.
                // Read as lists whatever the kind turns out to be.
                case Key::DataEncoding: {
                    Chain chain;
                    c_ = c;
                    ok = list(limit, nest + 1, chain);
                    c = c_;
                    // list() may have resized the steps and left the old pointer dangling, so the
                    // step is found again before the chain is written.
                    step = &out_.steps[at];
                    step->data_encoding = chain;
                    break;
                }
                case Key::OffsetEncoding:
                    // The offsets' bound needs the text length, so the list can be read at once
                    // only if stringData has already been seen. Otherwise its position is kept and
                    // the list is skipped for now.
                    if ((seen & bit(Key::StringData)) != 0) {
                        Chain chain;
                        c_ = c;
                        ok = list(offset_bound(limit, step->string_data), nest + 1, chain);
                        c = c_;
                        step = &out_.steps[at];
                        step->offset_encoding = chain;
                        offsets_read = true;
                    } else {
                        offset_list = c.here();
                        c_ = c;
                        ok = c_.skip(kSkipLevels);
                        c = c_;
                    }
                    break;
                case Key::Other: break;
            }
            if (!ok) return false;
        }
        c_ = c;
        // The kind is tested by itself because the required masks do not contain its bit, and -1
        // must not be used as an index.
        if (kind < 0) return false;
        const std::uint32_t required = kRequired[static_cast<std::size_t>(kind)];
        if ((seen & required) != required) return false;
        step->kind = static_cast<std::uint8_t>(kind);
        // ByteArray (kind 0) names its type with the key type, the others with srcType.
        // IntegerPacking does not require srcType, so without one its step carries the Uint8
        // default, which encodings() does not use.
        step->type = kind == 0 ? type : src_type;
        // RunLength and IntegerPacking are the kinds that declare a size. With a limit of 100, a
        // srcSize of 100 passes and 101 is refused; smaller sizes pass too.
        if ((kind == 3 || kind == 5) && step->src_size > limit) return false;
        // Past this line the kind is StringArray with its offset list still unread. The required
        // keys were all seen, so offset_list is set and string_data is filled in.
        if (kind != 6 || offsets_read) return true;
        const std::uint8_t* end = c_.here();
        c_.seek(offset_list);
        Chain chain;
        if (!list(offset_bound(limit, step->string_data), nest + 1, chain)) return false;
        // Indexed anew, because the list just read may have moved the steps and made the step
        // pointer invalid.
        out_.steps[at].offset_encoding = chain;
        // Returns to the end of this encoding's map, from which the enclosing list reads its next
        // entry.
        c_.seek(end);
        return true;
    }

    static std::uint64_t offset_bound(std::uint64_t limit, std::string_view text) noexcept {
        const std::uint64_t length = text.size();
        // A limit of 5 and a text of 12 bytes give 18. The comparison is arranged as a subtraction
        // so that the sum is formed only when it cannot wrap.
        return limit <= kMaxCount - length - 1 ? limit + length + 1 : kMaxCount;
    }

    Cursor c_;
    const core::Limits& limits_;
    const Wanted& wanted_;
    Layout& out_;
};

}  // namespace

// All or nothing: any refusal drops the partly filled layout and gives nullopt with no reason
// attached. The size limit is tested before a byte is read, and an input of exactly the limit is
// accepted.
std::optional<Layout> scan(Payload bytes, const core::Limits& limits, const Wanted& wanted) {
    if (bytes.size() > limits.max_decompressed_bytes) return std::nullopt;
    Layout layout;
    Scanner scanner(bytes, limits, wanted, layout);
    if (!scanner.file()) return std::nullopt;
    return layout;
}

// Builds owned encodings from a chain, in file order. StringArray text and offsets are copied out
// of the input, and its two inner chains are built by recursion, whose depth the scan has already
// held to kNestLimit.
std::vector<codec::Encoding> encodings(const Layout& layout, Chain chain) {
    std::vector<codec::Encoding> out;
    out.reserve(chain.count);
    for (const Step& s : layout.steps_of(chain)) {
        switch (s.kind) {
            case 0: out.push_back({codec::ByteArray{s.type}}); break;
            case 1: out.push_back({codec::FixedPoint{s.factor, s.type}}); break;
            case 2: out.push_back({codec::IntervalQuantization{s.min, s.max, s.num_steps, s.type}}); break;
            case 3: out.push_back({codec::RunLength{s.type, s.src_size}}); break;
            case 4: out.push_back({codec::Delta{s.origin, s.type}}); break;
            case 5: out.push_back({codec::IntegerPacking{s.byte_count, s.is_unsigned, s.src_size}}); break;
            // Kinds 0 to 5 are handled above, which leaves 6, StringArray.
            default:
                out.push_back({codec::StringArray{encodings(layout, s.data_encoding), std::string(s.string_data),
                                                  encodings(layout, s.offset_encoding),
                                                  std::vector<std::uint8_t>(s.offsets.begin(), s.offsets.end())}});
                break;
        }
    }
    return out;
}

DirectColumn direct_column(const Layout& layout, const Column& column) {
    DirectColumn out;
    out.name = std::string(column.name);
    // Only the span of the payload is copied, so the result still depends on the input bytes but
    // no longer on the layout.
    out.data = DirectData{encodings(layout, column.data.encoding), column.data.bytes};
    if (column.mask) out.mask = DirectData{encodings(layout, column.mask->encoding), column.mask->bytes};
    return out;
}

// The layout must be the one the category came from, since the category holds only indices into
// it. The name keeps any leading underscores.
DirectCategory direct_category(const Layout& layout, const Category& category) {
    DirectCategory out;
    out.name = std::string(category.name);
    out.row_count = category.rows;
    out.columns.reserve(category.column_count);
    for (const Column& column : layout.columns_of(category)) out.columns.push_back(direct_column(layout, column));
    return out;
}

}  // namespace korvalin::bcif::reader::direct::layout
