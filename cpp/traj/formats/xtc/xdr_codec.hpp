#pragma once
// The XTC compressed-coordinate codec: frame headers and the xdr3dfcoord
// scheme of the portable XTC format (a magic-integer size table, run-length
// "small" integers relative to the previous atom, and big integers packed
// over the product of three sizes). Bad input is an invalid-data error,
// never an abort: the decoder reads only from the payload it is handed and
// writes only inside the coordinates it is given.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "core/io/io_error.hpp"
#include "traj/streaming/buffered_file.hpp"

namespace korvalin::traj {

inline constexpr std::int32_t kXtcMagic = 1995;
// Files whose payload byte counts are 64-bit.
inline constexpr std::int32_t kXtcMagicLarge = 2023;
inline constexpr std::uint64_t kXtcHeaderBytes = 56;
// Frames of at most this many atoms store plain floats.
inline constexpr std::uint32_t kXtcUncompressedAtoms = 9;
// Precision, three minimum and three maximum integers, small index.
inline constexpr std::uint64_t kXtcParameterBytes = 32;

// The size table of the scheme: entry i is close to 2^(i/3); entries below
// the first usable index are zero. The odd values (5060, 524287, 8388607)
// are part of the format.
inline constexpr std::array<std::uint32_t, 73> kXtcMagicInts{
    0,       0,       0,       0,       0,        0,        0,       0,       0,       8,       10,
    12,      16,      20,      25,      32,       40,       50,      64,      80,      101,     128,
    161,     203,     256,     322,     406,      512,      645,     812,     1024,    1290,    1625,
    2048,    2580,    3250,    4096,    5060,     6501,     8192,    10321,   13003,   16384,   20642,
    26007,   32768,   41285,   52015,   65536,    82570,    104031,  131072,  165140,  208063,  262144,
    330280,  416127,  524287,  660561,  832255,   1048576,  1321122, 1664510, 2097152, 2642245, 3329021,
    4194304, 5284491, 6658042, 8388607, 10568983, 13316085, 16777216};

// The fixed 56 bytes that open every frame.
struct XtcHeader {
    std::int32_t magic = kXtcMagic;
    std::uint32_t natoms = 0;
    std::int32_t step = 0;
    float time = 0.0f;
    std::array<float, 9> box{};  // three box vectors, row by row, nm
};

// The compression parameters of a frame of more than nine atoms.
struct XtcParameters {
    float precision = 1000.0f;
    std::array<std::int32_t, 3> minint{};
    std::array<std::int32_t, 3> maxint{};
    std::int32_t smallidx = 0;
};

// Parses the 56 header bytes: a magic other than 1995 or 2023, a negative
// atom count or two different atom counts are invalid data.
std::expected<XtcHeader, core::IoError> parse_xtc_header(std::span<const std::uint8_t, 56> bytes);
// Reads and parses one header from the file; a short read is the
// unexpected-end error.
std::expected<XtcHeader, core::IoError> read_xtc_header(BufferedFile& file);
// Parses the 32 parameter bytes.
XtcParameters parse_xtc_parameters(std::span<const std::uint8_t, 32> bytes) noexcept;

// Decodes 3 * natoms integers from `payload` and writes each, scaled by
// 1 / precision and then by `unit` (both products rounded to float, in this
// order), into `out` (x, y, z per atom); `out` must hold exactly 3 * natoms
// floats. A small index outside the table, a zero size, a run
// past the atom count or a read past the payload is invalid data.
std::expected<void, core::IoError> decode_xtc_coordinates(std::span<const std::uint8_t> payload, std::uint32_t natoms,
                                                          const XtcParameters& parameters, std::span<float> out,
                                                          float unit = 1.0f);

// Big-endian reads of XDR words.
inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}
float load_be_float(const std::uint8_t* p) noexcept;
double load_be_double(const std::uint8_t* p) noexcept;

}  // namespace korvalin::traj
