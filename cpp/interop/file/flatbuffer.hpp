// A small FlatBuffers builder: enough of the wire format to write Arrow IPC
// metadata (tables of scalars and offsets, strings, vectors of offsets and
// of structs). Like the reference builder it writes back to front, so that
// every object is finished before the objects that point to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalin::interop::file {

class FlatBufferBuilder {
public:
    // An object's position, counted in bytes from the end of the buffer.
    using Offset = std::uint32_t;

    Offset string(std::string_view text);
    Offset offsets(std::span<const Offset> items);
    // A vector of `count` structs of `size` bytes each, aligned to 8.
    Offset structs(std::span<const std::uint8_t> bytes, std::size_t count);
    Offset scalars_i64(std::span<const std::int64_t> values);

    void begin_table();
    template <class T>
    void add(std::uint16_t field, T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        align(sizeof(T), 0);
        put(&value, sizeof(T));
        fields_.emplace_back(field, size());
    }
    void add_offset(std::uint16_t field, Offset target);
    Offset end_table();

    // The finished buffer with `root` as its root table.
    std::string finish(Offset root);

private:
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(reversed_.size()); }
    void align(std::size_t to, std::size_t extra);
    // Prepends the bytes of a value (kept little-endian in the final order).
    void put(const void* bytes, std::size_t n);
    void put_offset(Offset target);

    std::string reversed_;
    std::size_t max_align_ = 1;
    std::uint32_t table_start_ = 0;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> fields_;
};

}  // namespace korvalin::interop::file
