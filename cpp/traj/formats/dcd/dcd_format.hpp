#pragma once
// The DCD trajectory format (CHARMM, NAMD, X-PLOR): Fortran unformatted
// records in either byte order holding a header, titles, the atom count, an
// optional list of free atoms, then per frame an optional unit-cell record
// and one record per axis. The record grammar, the header decoding, the
// frame sizes and the record decoders here serve both the whole-file parser
// and the streamed reader.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/formats/dcd/dcd_error.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The AKMA time unit in picoseconds.
inline constexpr double kAkmaPicoseconds = 0.04888821;
// The payload length of the header record.
inline constexpr std::uint32_t kDcdHeaderPayload = 84;

struct DcdHeader {
    std::vector<std::string> titles;
    std::uint64_t frame_count = 0;
    std::uint64_t atom_count = 0;    // N
    double delta = 0.0;              // AKMA time units per MD step
    std::uint64_t fixed_count = 0;   // F
    std::int32_t first_step = 0;     // ISTART
    std::int32_t save_interval = 1;  // NSAVC
    bool swapped = false;
    bool charmm = false;
    std::int32_t charmm_version = 0;  // the header's CHARMM version field (0 outside CHARMM files)
    bool has_unit_cell = false;
    bool has_fourth_dimension = false;

    friend bool operator==(const DcdHeader&, const DcdHeader&) = default;
};

// Time of frame k and the time step, in picoseconds.
double dcd_frame_time(const DcdHeader& header, std::uint64_t k) noexcept;
double dcd_time_step(const DcdHeader& header) noexcept;

// Byte sizes of the first and of every later frame on file, markers
// included. `cell_payload` is the payload length of the file's first unit-cell
// record (24 or 48) when the file has one, so a file of 24-byte cell records
// counts 32 bytes for each.
struct DcdFrameSizes {
    std::uint64_t first = 0;
    std::uint64_t later = 0;
};
std::optional<DcdFrameSizes> dcd_frame_sizes(const DcdHeader& header,
                                             std::optional<std::uint32_t> cell_payload) noexcept;

// The frames of `data_bytes` bytes after the header records: as many whole
// frames as they hold, whatever the header declares, and, when bytes remain
// that do not make a whole frame (a file that ends inside a frame), where
// they begin (counted from the first frame).
struct DcdFrameCount {
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> ended_at;
};
DcdFrameCount dcd_frame_count(const DcdFrameSizes& sizes, std::uint64_t data_bytes) noexcept;
// The byte where frame k starts, counted from the first frame.
std::uint64_t dcd_frame_start(const DcdFrameSizes& sizes, std::uint64_t k) noexcept;

// The byte order of a file from its first four bytes: false (host order)
// when they read 84, true when they read 84 reversed; else HeaderMarker.
// When the next four bytes are given too they must be "CORD", so a file
// with 64-bit record markers is HeaderMarker as well. The error says what
// the file opens with.
std::expected<bool, DcdError> dcd_byte_order(std::span<const std::uint8_t> first_bytes);
// What a file that opens with `first_bytes` holds in place of a marker.
std::string dcd_marker_found(std::span<const std::uint8_t> first_bytes);
// The byte order of a file whose records are framed by 8-byte markers
// (84 in 8 bytes, then "CORD"); none for any other file.
std::optional<bool> dcd_wide_byte_order(std::span<const std::uint8_t> bytes) noexcept;
// The same records framed by 4-byte markers, in the same byte order; the
// bytes from the first record that is cut or damaged on are kept as they are.
std::vector<std::uint8_t> dcd_narrow_markers(std::span<const std::uint8_t> bytes, bool swapped);

// A source of record payloads: the next payload, none at the end of the
// data, or an error.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_record() = 0;
    // The title record. Some writers frame it with the length of one title
    // fewer than they write: when the record is malformed as framed, but the
    // title count it opens with gives a payload closed by the same marker,
    // that payload is the record.
    virtual std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_title_record() = 0;
};

// The payload length of a title record: `framed` when its closing marker
// matches, else 4 + 80 x `count` when the marker after that many bytes
// matches; none when neither does. `marker_after(n)` reads the marker that
// follows an n-byte payload (none when the data ends first).
std::optional<std::uint64_t> dcd_title_length(
    std::uint64_t framed, std::int32_t count,
    const std::function<std::optional<std::uint32_t>(std::uint64_t)>& marker_after);

// Records over a file held in memory; payloads are views into it.
class Records final : public RecordSource {
public:
    Records(std::span<const std::uint8_t> bytes, bool swapped) noexcept : bytes_(bytes), swapped_(swapped) {}
    // A malformed record is FortranRecord at its first byte and leaves the
    // cursor where it was.
    std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_record() override;
    std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_title_record() override;
    std::uint64_t cursor() const noexcept { return cursor_; }
    void set_cursor(std::uint64_t cursor) noexcept { cursor_ = cursor; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t cursor_ = 0;
    bool swapped_;
};

// The header and the free-atom list (0-based, file order) of a file.
struct DecodedDcdHeader {
    DcdHeader header;  // frame_count not yet derived
    std::vector<std::uint64_t> free_indices;
};

// Decodes the header records from `source` (its first record is the header
// record). The frame count is left for the caller to derive.
std::expected<DecodedDcdHeader, DcdError> decode_dcd_header(RecordSource& source, bool swapped);

// Record decoders. Titles are the record's 80-byte pieces after its count
// (a count that disagrees with the record's length is not held against it).
std::expected<std::vector<std::string>, DcdError> parse_dcd_titles(std::span<const std::uint8_t> payload, bool swapped);
std::expected<std::vector<std::uint64_t>, DcdError> parse_dcd_free_indices(std::span<const std::uint8_t> payload,
                                                                           bool swapped, std::uint64_t atoms,
                                                                           std::uint64_t free_count);
// Checks that the payload holds n floats.
std::expected<void, DcdError> check_dcd_axis(std::span<const std::uint8_t> payload, std::uint64_t n);
// The n floats of an axis record.
std::expected<std::vector<float>, DcdError> parse_dcd_axis(std::span<const std::uint8_t> payload, bool swapped,
                                                           std::uint64_t n);
// Writes value j of an axis record into component `axis` of positions[j]
// (or of positions[targets[j]] when `targets` is given). The payload length
// must already have been checked.
void scatter_dcd_axis(std::span<const std::uint8_t> payload, bool swapped, std::size_t axis, std::span<Vec3f> positions,
                      std::span<const std::uint64_t> targets = {}) noexcept;
// A unit-cell record (six 64-bit or 32-bit floats). Before CHARMM version 36
// the slots are a, gamma, b, beta, alpha, c (angles as cosines when all three
// lie within [-1, 1], else degrees); from version 36 on they are the lower
// triangle of the symmetric box matrix (h11, h21, h22, h31, h32, h33), whose
// rows are the box vectors. Six zeros, or lengths a, b and c all zero (the
// empty box some writers give a system without one): no cell.
// Positions from three whole axis records (N floats each; lengths checked):
// atom a gets (x[a], y[a], z[a]).
void interleave_dcd_axes(const std::array<std::span<const std::uint8_t>, 3>& axes, bool swapped,
                         std::span<Vec3f> positions) noexcept;
std::expected<std::optional<Cell>, DcdError> parse_dcd_cell(std::span<const std::uint8_t> payload, bool swapped,
                                                            bool shape_matrix = false);
// Whether the file's cell records hold the symmetric box matrix.
inline bool dcd_cell_is_shape_matrix(const DcdHeader& header) noexcept { return header.charmm_version >= 36; }

struct DcdTrajectory {
    DcdHeader header;
    std::vector<Timestep> frames;
    // A file that ends inside a frame.
    std::vector<core::Diagnostic> findings;
};

// Reads a whole DCD file held in memory: the whole frames it holds (with a
// finding when it ends inside one), or the first error, placed in its frame.
std::expected<DcdTrajectory, DcdError> parse_dcd(std::span<const std::uint8_t> bytes);

}  // namespace korvalin::traj
