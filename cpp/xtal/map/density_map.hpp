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
    // What the extended header holds, as MRC2014's EXTTYP names it ("CCP4",
    // "FEI1", "SERI", ...): four printable characters. A file from before
    // MRC2014 (NVERSION below 20140) names none, and its extended header of
    // 80-character text records is CCP4's symmetry operators: "CCP4". Empty
    // for any other extended header that names no type.
    std::string extended_header_type;

    friend bool operator==(const DensityMap&, const DensityMap&) = default;
};

struct MrcError {
    enum class Kind : std::uint8_t {
        Truncated,
        InvalidHeader,
        UnsupportedMode,
        SizeOverflow,
        Allocation,
        NonFinite,
        NotMrc,  // the bytes are no MRC/CCP4 map at all
    };

    Kind kind;
    std::int32_t mode = 0;  // UnsupportedMode: the mode
    // Where: the header word or part of the file at fault ("MAPC", "cell",
    // "density values"), and its byte offset in the file when reading.
    std::string field;
    std::optional<std::uint64_t> offset;
    // Why, when the kind alone does not say: the value a header word may not
    // hold, what the bytes are instead of a map.
    std::string reason;

    static MrcError of(Kind kind) { return MrcError{kind, 0, {}, std::nullopt, {}}; }
    static MrcError at(Kind kind, std::string_view field, std::optional<std::uint64_t> offset = std::nullopt) {
        return MrcError{kind, 0, std::string(field), offset, {}};
    }

    // "truncated MRC/CCP4 file", ..., "unsupported scalar-map mode 3",
    // "not an MRC/CCP4 map: " and the reason.
    std::string message() const;
    std::uint16_t code() const noexcept;

    friend bool operator==(const MrcError&, const MrcError&) = default;
};

// The kind's code, default severity and message, with the context items
// "field", "offset" and "reason" when the error names them, and the remedy
// of an invalid header or of bytes that are no map.
core::Diagnostic to_diagnostic(const MrcError& error);

// The map of a whole MRC/CCP4 file. Non-finite densities are accepted.
// Bytes that are no map are NotMrc: bzip2 or xz compression, or no "MAP "
// stamp at byte 208. A sampling (MX, MY, MZ) of 0 is InvalidHeader. What
// the file says oddly but not wrongly goes to `findings` when given: a data
// section more than 4 bytes longer than the grid and mode say (W1210, the
// two sizes), a skew transformation (LSKFLG 1), which is not applied
// (W1211).
std::expected<DensityMap, MrcError> from_mrc_bytes(std::span<const std::uint8_t> bytes,
                                                   std::vector<core::Diagnostic>* findings = nullptr);

// The same map read from a file as it goes: `read(out)` fills `out` with
// the file's next bytes and gives how many it wrote, fewer only at the end
// of the file; `file_size`, when known, lets a file too short for its
// header be refused before its values are allocated. Only the header, the
// extended header and the data are read; 32-bit values in the machine's
// byte order and in storage order go straight into place.
// The findings are those of from_mrc_bytes; a longer data section is seen
// only when the file's size is known.
std::expected<DensityMap, MrcError> from_mrc_reader(const std::function<std::size_t(std::span<std::uint8_t>)>& read,
                                                    std::optional<std::uint64_t> file_size,
                                                    std::vector<core::Diagnostic>* findings = nullptr);

// The bytes of a mode-2 little-endian MRC2014 file of the map with axes 1,
// 2, 3. The extended header is written with its type; one without a type,
// which an MRC2014 file cannot hold, is left out, with W4101 in `findings`
// when given.
std::expected<std::vector<std::uint8_t>, MrcError> to_mrc_bytes(const DensityMap& map,
                                                                std::vector<core::Diagnostic>* findings = nullptr);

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
