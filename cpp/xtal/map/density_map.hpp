#pragma once
// A scalar density (electron density or cryo-EM potential) on a regular
// grid spanning part or all of a unit cell, and the MRC2014/CCP4 map files
// it is read from and written to. Scalar modes 0, 1, 2, 6, 12 and 101 are
// read in either byte order; complex modes are refused. Files are written
// as mode 2, little-endian, x fastest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::xtal {

struct DensityMap {
    // x fastest, then y, then z: (i, j, k) is at i + nx * (j + ny * k).
    core::Buffer<float> values;
    std::array<std::size_t, 3> dimensions{};  // nx, ny, nz
    std::array<std::size_t, 3> sampling{};    // grid intervals along a, b, c
    std::array<std::int32_t, 3> starts{};     // first stored index along x, y, z
    std::array<double, 6> cell{};             // a, b, c (angstrom), alpha, beta, gamma (degrees)
    std::array<double, 3> origin{};           // Cartesian origin (angstrom)
    std::int32_t space_group = 0;
    std::vector<std::string> labels;  // at most ten
    std::vector<std::uint8_t> extended_header;

    friend bool operator==(const DensityMap&, const DensityMap&) = default;
};

struct MrcError {
    enum class Kind : std::uint8_t { Truncated, InvalidHeader, UnsupportedMode, SizeOverflow, Allocation, NonFinite };

    Kind kind;
    std::int32_t mode = 0;  // UnsupportedMode: the mode
    // Where: the header word or part of the file at fault ("MAPC", "cell",
    // "density values"), and its byte offset in the file when reading.
    std::string field;
    std::optional<std::uint64_t> offset;

    static MrcError of(Kind kind) { return MrcError{kind, 0, {}, std::nullopt}; }
    static MrcError at(Kind kind, std::string_view field, std::optional<std::uint64_t> offset = std::nullopt) {
        return MrcError{kind, 0, std::string(field), offset};
    }

    // "truncated MRC/CCP4 file", ..., "unsupported scalar-map mode 3".
    std::string message() const;
    std::uint16_t code() const noexcept;

    friend bool operator==(const MrcError&, const MrcError&) = default;
};

// The kind's code, default severity and message, with the context items
// "field" and "offset" when the error names them.
core::Diagnostic to_diagnostic(const MrcError& error);

// The map of a whole MRC/CCP4 file. Non-finite densities are accepted.
std::expected<DensityMap, MrcError> from_mrc_bytes(std::span<const std::uint8_t> bytes);

// The same map read from a file as it goes: `read(out)` fills `out` with
// the file's next bytes and gives how many it wrote, fewer only at the end
// of the file; `file_size`, when known, lets a file too short for its
// header be refused before its values are allocated. Only the header, the
// extended header and the data are read; 32-bit values in the machine's
// byte order and in storage order go straight into place.
std::expected<DensityMap, MrcError> from_mrc_reader(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                                                    std::optional<std::uint64_t> file_size);

// The bytes of a mode-2 little-endian file of the map with axes 1, 2, 3.
std::expected<std::vector<std::uint8_t>, MrcError> to_mrc_bytes(const DensityMap& map);

// Minimum and maximum (NaN ignored), mean and root-mean-square deviation
// from the mean, accumulated in 64 bits and rounded to 32; an empty list
// gives +inf, -inf, NaN, NaN.
struct MapValueStatistics {
    float minimum;
    float maximum;
    float mean;
    float rms;
};
MapValueStatistics statistics(std::span<const float> values) noexcept;

}  // namespace korvalin::xtal
