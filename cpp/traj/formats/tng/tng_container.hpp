#pragma once
// The block layer of a TNG file held in memory: block headers and their MD5
// hashes, the general-information and molecule blocks (particle count,
// distance exponent), the frame sets and the data blocks each one holds.
// Included by the TNG reader only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvalin::traj::tng {

inline constexpr std::int64_t kBoxShape = 0x10000000;
inline constexpr std::int64_t kPositions = 0x10000001;
inline constexpr std::int64_t kVelocities = 0x10000002;
inline constexpr std::int64_t kForces = 0x10000003;

// How a failure of the container counts for the reader.
struct ContainerFailure {
    // Unsupported: an intact block in a compression the reader does not decode.
    enum class Kind : std::uint8_t { Constraint, NotFound, Critical, Io, Unsupported };
    Kind kind = Kind::Critical;
    std::string text;
};

template <class T>
using Result = std::expected<T, ContainerFailure>;

struct DataBlock {
    std::int64_t id = 0;
    std::string name;
    std::uint8_t datatype = 0;    // 0 char, 1 int64, 2 float, 3 double
    std::uint8_t dependency = 0;  // 1 frame, 2 particle
    std::int64_t values_per_item = 0;
    std::int64_t codec = 0;  // 0 none, 1 XTC, 2 TNG, 3 gzip/zlib
    double multiplier = 1.0;
    std::int64_t first_frame = 0;  // frame-dependent blocks: the first frame with data
    std::int64_t stride = 1;
    std::int64_t stored_frames = 1;
    std::int64_t first_particle = 0;
    std::int64_t particles = 1;
    std::size_t data_offset = 0;
    std::size_t data_size = 0;
};

struct FrameSet {
    std::int64_t first_frame = 0;
    std::int64_t frames = 0;
    double first_frame_time = -1;  // seconds
    double time_per_frame = -1;    // seconds
    std::vector<DataBlock> blocks;
};

// Decoded values of one block over a frame range, with the stride between
// the frames they belong to.
struct RangeValues {
    std::vector<double> values;
    std::int64_t stride = 1;
};

class Container {
public:
    // Every block header read and every hash checked.
    static Result<Container> open(std::span<const std::uint8_t> bytes);

    std::int64_t particles() const { return particles_; }
    std::int64_t frames() const;
    std::int64_t distance_exponent() const { return exponent_; }
    // The file keeps no precision of its own: the multiplier of the first
    // XTC- or TNG-compressed positions block, else TNG's default of 1000.
    double compression_precision() const { return precision_; }

    // The frame set holding `frame`.
    Result<const FrameSet*> frame_set_of(std::int64_t frame) const;
    // The next frame after `current` holding block `id`.
    Result<std::int64_t> next_frame_with(std::int64_t current, std::int64_t id) const;
    // The values of block `id` for the frames first..last of one frame set.
    Result<RangeValues> read_range(const FrameSet& set, std::int64_t id, std::int64_t first, std::int64_t last) const;

private:
    std::span<const std::uint8_t> bytes_;
    bool swap_ = false;
    double precision_ = 1000.0;
    bool precision_seen_ = false;
    std::int64_t particles_ = 0;
    std::int64_t exponent_ = -9;
    std::vector<FrameSet> frame_sets_;
};

// "uncompressed", "XTC compression", "TNG compression", "gzip".
std::string codec_name(std::int64_t codec);

}  // namespace korvalin::traj::tng
