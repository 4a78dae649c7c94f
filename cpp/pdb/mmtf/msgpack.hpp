#pragma once
// A small MessagePack pull reader and an appending writer for the MMTF map.
// The reader keeps the wire family of every value (an int8 holding 5 is not
// a positive fixint), which the MMTF key rules depend on; that is why this is
// ours rather than msgpack-cxx, whose object model folds the families.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvalin::pdb::mmtf::msgpack {

// A decoding failure; caught by the schema decoder and turned into its text.
struct DecodeFailure {
    std::string text;
};

enum class Kind : std::uint8_t { Nil, Bool, UInt, Int, F32, F64, Str, Bin, Array, Map, Ext };

// One value header. For Str, Bin and Ext `bytes` holds the payload; for Array
// and Map `count` is the declared number of elements or entries (their
// content follows). UInt is the unsigned family (positive fixint, uint8-64),
// Int the signed family (negative fixint, int8-64).
struct Item {
    Kind kind = Kind::Nil;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::uint32_t count = 0;
    std::span<const std::uint8_t> bytes;
};

// "nil", "boolean", "unsigned integer", ... for failure texts.
std::string_view kind_name(Kind kind) noexcept;

// Reads values one header at a time. Containers may nest at most 1,023 levels
// (the top-level value counting as one); `enter` and `leave` keep the count.
// Every failure throws DecodeFailure.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input) noexcept
        : p_(input.data()), end_(input.data() + input.size()) {}

    Item next();
    // Reads one whole value after its header was taken with `next`.
    void skip(const Item& item);
    // Reads and drops one whole value.
    void skip_value() { skip(next()); }
    // Reads one whole value and gives its bytes, to be decoded on their own.
    std::span<const std::uint8_t> value_bytes() {
        const std::uint8_t* start = p_;
        skip_value();
        return {start, p_};
    }
    void enter();
    void leave() noexcept { ++budget_; }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }

private:
    std::span<const std::uint8_t> take(std::size_t n);
    std::uint64_t be(std::size_t n);

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int budget_ = 1024;
};

// Appends the smallest MessagePack form of each value to `out`.
void put_nil(std::string& out);
void put_int(std::string& out, std::int64_t value);
void put_f32(std::string& out, float value);
void put_str(std::string& out, std::string_view text);
void put_bin(std::string& out, std::span<const std::uint8_t> bytes);
void put_array_header(std::string& out, std::size_t count);
void put_map_header(std::string& out, std::size_t count);
// The map16 marker and count, whatever the count.
void put_map16_header(std::string& out, std::uint16_t count);

}  // namespace korvalin::pdb::mmtf::msgpack
