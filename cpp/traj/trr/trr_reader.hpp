#pragma once
// The streamed TRR reader: one frame at a time into a caller-owned
// Timestep under a memory limit, a frame index built on demand by scanning
// the headers (through a second handle), seeking by frame number, and index
// sharing between readers of the same file. Its frames equal parse_trr's.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traj/frame_index/frame_index.hpp"
#include "traj/streaming/buffered_file.hpp"
#include "traj/streaming/reader.hpp"
#include "traj/trr/trr.hpp"

namespace korvalin::traj {

inline constexpr std::size_t kTrrReadBuffer = 8'192;
// The smallest limit a TRR reader opens with.
inline constexpr std::uint64_t kTrrMinimumLimit = 8'472;

// The next frame header of the stream, none at a clean end of the file.
// I/O failures (also the end of the file inside a header) are Io "trr",
// anything the header decoder refuses is InvalidRecord "trr" with the
// decoder's text as its detail.
std::expected<std::optional<TrrHeader>, TrajectoryError> next_trr_header(BufferedFile& stream);

class TrrReader final : public TrajectoryReader {
public:
    // Opens `path`: a limit below 8,472 bytes is StorageLimit before the file
    // is opened. An empty file, or one that ends inside its first header,
    // opens with no atoms and no frames.
    static std::expected<TrrReader, TrajectoryError> open_with_memory_limit(const std::string& path,
                                                                            std::uint64_t memory_limit);

    // Builds the frame index if there is none. A frame whose header cannot be
    // read in the middle of the file ends the index there: the frames before
    // it can be sought, it and what comes after cannot, and the frame count
    // stays unknown (frame_index and share_index give nothing).
    std::expected<void, TrajectoryError> ensure_index();
    // The index (built if needed) as a FrameIndex tagged "trr ".
    std::expected<FrameIndex, TrajectoryError> frame_index();
    std::uint64_t memory_limit() const noexcept { return memory_limit_; }
    bool header_pending() const noexcept { return pending_.has_value(); }

    std::string_view format() const noexcept override { return "trr"; }
    std::uint64_t n_atoms() const noexcept override { return n_atoms_; }
    std::optional<std::uint64_t> n_frames() const noexcept override;
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return index_ ? RandomAccess::Indexed : RandomAccess::Scan; }
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override;
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t limit) override;
    std::expected<bool, TrajectoryError> read_next_into(Timestep& frame, std::span<Vec3f> positions) override;
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override;
    std::optional<FrameIndex> share_index() override;
    bool adopt_index(const FrameIndex& index) override;
    // Frames without positions passed over, and a file that ends inside a
    // frame.
    std::vector<core::Diagnostic> findings() const override;

private:
    TrrReader() = default;
    // Makes `pending_` the header of the next frame that holds positions,
    // passing frames of velocities or forces alone: false at the end of the
    // data (a clean end, or a file that ends inside a frame).
    std::expected<bool, TrajectoryError> pend_positions();
    // read_next_bounded, the positions into `into` when it is not empty.
    std::expected<bool, TrajectoryError> read_frame(Timestep& frame, std::uint64_t limit, std::span<Vec3f> into);
    // The stream has ended inside the frame that starts at `offset`.
    void note_ended(std::uint64_t offset);
    TrajectoryError damaged(std::uint64_t offset, std::string detail) const;

    std::optional<TrrHeader> pending_;
    BufferedFile stream_;
    std::string path_;
    std::uint64_t n_atoms_ = 0;
    std::uint64_t next_frame_ = 0;
    std::uint64_t memory_limit_ = 0;
    std::uint64_t file_len_ = 0;
    FileStamp stamp_;
    std::shared_ptr<const std::vector<std::uint64_t>> index_;
    std::optional<double> previous_time_;
    std::uint64_t pending_offset_ = 0;  // where the pending frame starts
    // Frames without positions: counted by the index scan, or one by one while
    // reading in order before an index exists (up to `counted_upto_`).
    std::uint64_t without_positions_ = 0;
    std::uint64_t counted_upto_ = 0;
    // A file that ends inside a frame: where that frame starts, and how many
    // frames came before it.
    std::optional<std::uint64_t> data_end_;
    std::uint64_t frames_before_end_ = 0;
    // A frame in the middle of the file whose header the index scan could not
    // read (the error names it): the index holds the frames before it, the
    // frame count stays unknown, and reading or seeking past it fails.
    std::optional<TrajectoryError> damage_;
};

}  // namespace korvalin::traj
