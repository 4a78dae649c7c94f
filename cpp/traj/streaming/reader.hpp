#pragma once
// The streamed-reader interface that the pull-based trajectory readers (XTC,
// TRR, DCD) implement, and the small value types it returns. A reader is
// owned by one thread at a time and may be moved to another.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "traj/frame_index/frame_index.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

// The units of the frames a reader produces (static texts).
struct TrajectoryUnits {
    std::string_view length;
    std::string_view time;
    std::string_view force;

    friend bool operator==(const TrajectoryUnits&, const TrajectoryUnits&) = default;
};

// What every streamed reader reports: angstrom, picosecond, kJ/mol/A.
inline constexpr TrajectoryUnits kStreamedUnits{"angstrom", "picosecond", "kilojoule_per_mole_angstrom"};

// How a reader can be positioned.
enum class RandomAccess : std::uint8_t {
    Indexed = 0,     // the offset of every frame is known; seek is direct
    Scan = 1,        // no frame index yet; the first seek builds one
    Sequential = 2,  // frames only in order; seek refuses
};

class TrajectoryReader {
public:
    virtual ~TrajectoryReader() = default;

    // The static lower-case format name ("xtc", "trr", "dcd").
    virtual std::string_view format() const noexcept = 0;
    // Atoms per frame, fixed for the reader's life.
    virtual std::uint64_t n_atoms() const noexcept = 0;
    // The frame count when the reader knows it.
    virtual std::optional<std::uint64_t> n_frames() const noexcept = 0;
    virtual TrajectoryUnits units() const noexcept = 0;
    virtual RandomAccess random_access() const noexcept = 0;

    // Reads the next frame into `frame`, reusing its storage: true when a frame
    // was read, false at the end (the frame's contents are then unspecified).
    virtual std::expected<bool, TrajectoryError> read_next(Timestep& frame) = 0;
    // As read_next, with the reader's memory limit lowered to `limit` bytes for
    // this one call and restored afterwards, whatever the outcome.
    virtual std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t limit) = 0;
    // As read_next, with the positions written into `positions` (n_atoms
    // entries) instead of `frame`'s list, which is left as it was: readers that
    // can decode straight into the caller's storage do. The default reads into
    // `frame` and copies (AtomCountMismatch when the sizes differ).
    virtual std::expected<bool, TrajectoryError> read_next_into(Timestep& frame, std::span<Vec3f> positions);
    // Positions the reader so that the next read returns frame `index`; the
    // frame count positions it at the end. A Sequential reader refuses with
    // RandomAccessUnsupported.
    virtual std::expected<void, TrajectoryError> seek(std::uint64_t index) = 0;

    // Back to frame 0 (seek(0)); refused with RandomAccessUnsupported when the
    // reader is Sequential.
    std::expected<void, TrajectoryError> rewind();

    // The reader's frame index, for other readers of the same file; none when
    // the reader has or can build none.
    virtual std::optional<FrameIndex> share_index();
    // Takes over an index built by another reader of the same file: true when
    // taken, false (and nothing changed) when refused.
    virtual bool adopt_index(const FrameIndex& index);

    // What the reader has met so far that did not stop it (a file that ends
    // inside a frame, frames without positions), as warnings; none by default.
    virtual std::vector<core::Diagnostic> findings() const;
};

// For read_next_bounded: runs `read` with the reader's own `limit` lowered to
// at most `lowered`, then restores it whatever the outcome.
template <class Read>
auto with_lowered_limit(std::uint64_t& limit, std::uint64_t lowered, Read&& read) {
    const std::uint64_t own = limit;
    limit = lowered < own ? lowered : own;
    auto result = read();
    limit = own;
    return result;
}

// A reader chosen at run time.
using BoxedReader = std::unique_ptr<TrajectoryReader>;

}  // namespace korvalin::traj
