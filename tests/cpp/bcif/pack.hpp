#pragma once
// Building MessagePack inputs for the BinaryCIF tests with msgpack-cxx's
// packer, independently of our own writer.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <msgpack.hpp>

namespace korvalin::bcif::testing {

using Packer = msgpack::packer<msgpack::sbuffer>;
using Bytes = std::vector<std::uint8_t>;

inline Bytes packed(const std::function<void(Packer&)>& body) {
    msgpack::sbuffer buffer;
    Packer pk(buffer);
    body(pk);
    return Bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                 reinterpret_cast<const std::uint8_t*>(buffer.data()) + buffer.size());
}

inline void str(Packer& pk, std::string_view text) {
    pk.pack_str(static_cast<std::uint32_t>(text.size()));
    pk.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

inline void bin(Packer& pk, const Bytes& bytes) {
    pk.pack_bin(static_cast<std::uint32_t>(bytes.size()));
    pk.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

inline void bin(Packer& pk, std::string_view bytes) {
    pk.pack_bin(static_cast<std::uint32_t>(bytes.size()));
    pk.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Bytes appended as they are, without a header.
inline void raw(Packer& pk, const Bytes& bytes) {
    pk.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

// A float 64 even when the value is integral (the packer's own
// pack_double writes integral values as integers).
inline void float64(Packer& pk, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Bytes out{0xCB};
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    raw(pk, out);
}

// Little-endian bytes of values of type T.
template <typename T>
Bytes words(std::initializer_list<T> values) {
    Bytes out;
    for (T v : values) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    return out;
}

// {"kind": "ByteArray", "type": code}
inline void byte_array(Packer& pk, int code) {
    pk.pack_map(2);
    str(pk, "kind");
    str(pk, "ByteArray");
    str(pk, "type");
    pk.pack(code);
}

// An EncodedData map: a one-step ByteArray list over `data`.
inline void byte_array_data(Packer& pk, int code, const Bytes& data) {
    pk.pack_map(2);
    str(pk, "encoding");
    pk.pack_array(1);
    byte_array(pk, code);
    str(pk, "data");
    bin(pk, data);
}

// An EncodedColumn map of Int32 values, with an optional Int32 mask.
inline void int_column(Packer& pk, std::string_view name, std::initializer_list<std::int32_t> values,
                       const Bytes* mask = nullptr) {
    pk.pack_map(mask ? 3 : 2);
    str(pk, "name");
    str(pk, name);
    str(pk, "data");
    byte_array_data(pk, 3, words<std::int32_t>(values));
    if (mask) {
        str(pk, "mask");
        byte_array_data(pk, 4, *mask);
    }
}

// A category map; `columns` packs its column count's worth of columns.
inline void category(Packer& pk, std::string_view name, std::uint64_t rows, std::uint32_t column_count,
                     const std::function<void(Packer&)>& columns) {
    pk.pack_map(3);
    str(pk, "name");
    str(pk, name);
    str(pk, "rowCount");
    pk.pack(rows);
    str(pk, "columns");
    pk.pack_array(column_count);
    columns(pk);
}

// A whole file of blocks; `blocks` packs `block_count` blocks.
inline Bytes file(std::uint32_t block_count, const std::function<void(Packer&)>& blocks) {
    return packed([&](Packer& pk) {
        pk.pack_map(3);
        str(pk, "version");
        str(pk, "0.3.0");
        str(pk, "encoder");
        str(pk, "test");
        str(pk, "dataBlocks");
        pk.pack_array(block_count);
        blocks(pk);
    });
}

// One block holding the categories `categories` packs.
inline void block(Packer& pk, std::string_view header, std::uint32_t category_count,
                  const std::function<void(Packer&)>& categories) {
    pk.pack_map(2);
    str(pk, "header");
    str(pk, header);
    str(pk, "categories");
    pk.pack_array(category_count);
    categories(pk);
}

// A file of one block "B" with one category.
inline Bytes one_category(std::string_view name, std::uint64_t rows, std::uint32_t column_count,
                          const std::function<void(Packer&)>& columns) {
    return file(
        1, [&](Packer& pk) { block(pk, "B", 1, [&](Packer& b) { category(b, name, rows, column_count, columns); }); });
}

}  // namespace korvalin::bcif::testing
