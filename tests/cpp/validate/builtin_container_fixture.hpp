#pragma once
// Small "KVR2" and "KVT2" containers written byte by byte, with invented
// identities and values, for the conformation-table and scoring tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::validate::testing {

// Identity headers of an invented table, with more header lines after them.
inline std::string identity_header(std::string_view name, std::string_view more = "") {
    std::string out = "name: ";
    out.append(name).append("\nversion: 1\nsource: invented\nlicence: CC0-1.0\n").append(more);
    return out;
}

inline void put_u16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void put_u32(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

inline void put_varint(std::string& out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

// Magic, header length, header text, body.
inline std::string container(std::string_view magic, std::string_view header, std::string_view body) {
    std::string out(magic);
    put_u16(out, static_cast<std::uint32_t>(header.size()));
    out.append(header).append(body);
    return out;
}

// A Ramachandran body of `count` grids, grid i filled with `fill[i]` (the last
// fill repeats), each grid's record cut to `last_size` value bytes when it is
// the last one and `last_size` is below 32400.
inline std::string rama_body(std::size_t count, std::vector<std::uint8_t> fill, std::size_t last_size = 180 * 180) {
    std::string out(1, static_cast<char>(count));
    for (std::size_t i = 0; i < count; ++i) {
        out.append(8, '\x7F');
        const std::uint8_t value = fill.empty() ? 0 : fill[std::min(i, fill.size() - 1)];
        out.append(i + 1 == count ? last_size : 180 * 180, static_cast<char>(value));
    }
    return out;
}

// A Ramachandran header with the given cut-off lines.
inline std::string rama_header(std::string_view favoured = "0.02",
                               std::string_view outlier = "0.001 0.001 0.001 0.001 0.001 0.001") {
    std::string more = "favoured: ";
    more.append(favoured).append("\noutlier: ").append(outlier).append("\n");
    return identity_header("grids", more);
}

// One rotamer axis: bin count and period byte.
struct Axis {
    std::uint16_t bins = 36;
    std::uint8_t period = 0;
};

// One rotamer table record with the payload as given.
inline std::string rotamer_record_raw(std::string_view name, const std::vector<Axis>& axes, std::string_view payload) {
    std::string out(1, static_cast<char>(name.size()));
    out.append(name);
    out.push_back(static_cast<char>(axes.size()));
    for (const Axis& axis : axes) {
        put_u16(out, axis.bins);
        out.push_back(static_cast<char>(axis.period));
    }
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    return out.append(payload);
}

// One rotamer table record with a payload of varints.
inline std::string rotamer_record(std::string_view name, const std::vector<Axis>& axes,
                                  const std::vector<std::uint64_t>& runs) {
    std::string payload;
    for (std::uint64_t v : runs) put_varint(payload, v);
    return rotamer_record_raw(name, axes, payload);
}

// A run varint: `count` cells of class `cls`.
constexpr std::uint64_t run(std::uint64_t count, std::uint64_t cls) { return (count << 2) | cls; }

// A rotamer body of the given records.
inline std::string rotamer_body(const std::vector<std::string>& records) {
    std::string out(1, static_cast<char>(records.size()));
    for (const std::string& record : records) out.append(record);
    return out;
}

}  // namespace korvalin::validate::testing
