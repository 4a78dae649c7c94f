#pragma once
// The streamed XTC reader: frames read one by one from a file into a
// caller-owned Timestep (angstrom), everything it holds kept under a hard
// byte limit, with a frame index built on demand (or adopted from another
// reader of the same file) for seeking.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/xtc/xdr_codec.hpp"
#include "traj/formats/xtc/xtc_error.hpp"
#include "traj/frame_index/frame_index.hpp"
#include "traj/streaming/buffered_file.hpp"
#include "traj/streaming/reader.hpp"

namespace korvalin::traj {

// Bytes of the read buffer.
inline constexpr std::size_t kXtcReadBuffer = 65'536;

class XtcReader final : public TrajectoryReader {
public:
    // Where one frame lies, read from its header (and byte count) alone.
    struct Layout {
        std::uint64_t end = 0;           // offset just past the frame
        std::uint64_t after_header = 0;  // bytes of the frame after its 56-byte header
        std::uint64_t payload = 0;       // payload bytes rounded up to a multiple of 4 (0 for 9 atoms or fewer)
        XtcHeader header;
    };

    // Opens `path`: a limit of 0, a first frame of 0 atoms, or an open that
    // would not fit `memory_limit` bytes fails. An empty file, or one that
    // ends inside its first header, opens with no atoms and no frames.
    static std::expected<XtcReader, XtcError> open_with_memory_limit(const std::string& path,
                                                                     std::uint64_t memory_limit);

    // Reads the next frame into `frame`: true, false at the end of the file
    // (also where the file ends inside a frame: a finding records it), or an
    // error that names the frame. A frame refused for memory leaves the reader
    // at that frame.
    std::expected<bool, XtcError> read_next_frame(Timestep& frame);
    // The same with the positions written into `positions` (n_atoms entries),
    // or into `frame` when it is empty.
    std::expected<bool, XtcError> read_next_frame_into(Timestep& frame, std::span<Vec3f> positions);
    // The layout of the frame at `offset`, whose header is next in the read
    // buffer; the read position is left just past the header. A frame the
    // file cuts short is Truncated.
    std::expected<Layout, XtcError> read_layout_current(std::uint64_t offset);
    // Builds the frame index when there is none; refused for memory, the
    // reader becomes Sequential for good. A frame whose header cannot be read
    // in the middle of the file ends the index there: the frames before it
    // can be sought, it and what comes after cannot, and the frame count
    // stays unknown (frame_index and share_index give nothing).
    std::expected<void, XtcError> ensure_index();
    // The index (built if needed) as a FrameIndex tagged "xtc ".
    std::expected<FrameIndex, XtcError> frame_index();
    // Takes over another reader's index of the same file.
    std::expected<void, XtcError> adopt_frame_index(const FrameIndex& index);
    // A frame's box (nine floats, nm) as a cell in angstrom: none for an
    // all-zero box; a non-finite value or a degenerate vector is InvalidFrame.
    static std::expected<std::optional<Cell>, XtcError> cell_from_box(const std::array<float, 9>& box);

    // The header step and the precision of the frame read last.
    std::optional<std::int32_t> last_step() const noexcept { return last_step_; }
    std::optional<float> last_precision() const noexcept { return last_precision_; }
    std::uint64_t memory_limit() const noexcept { return memory_limit_; }

    std::string_view format() const noexcept override { return "xtc"; }
    std::uint64_t n_atoms() const noexcept override { return n_atoms_; }
    std::optional<std::uint64_t> n_frames() const noexcept override { return n_frames_; }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override;
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override;
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t limit) override;
    std::expected<bool, TrajectoryError> read_next_into(Timestep& frame, std::span<Vec3f> positions) override;
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override;
    std::optional<FrameIndex> share_index() override;
    bool adopt_index(const FrameIndex& index) override;
    // A file that ends inside a frame.
    std::vector<core::Diagnostic> findings() const override;

private:
    XtcReader() = default;
    std::expected<bool, XtcError> read_frame_at(Timestep& frame, std::uint64_t start, std::span<Vec3f> into);
    // The data end inside the frame that starts at `offset`.
    void note_ended(std::uint64_t offset);
    // The estimate of the memory held: one frame record, the output
    // positions, the codec's coordinates, the reader and its read buffer, the
    // payload buffer and the index.
    std::uint64_t resident_bytes(std::uint64_t output_capacity, std::uint64_t payload_bytes,
                                 std::uint64_t index_bytes) const noexcept;
    std::uint64_t index_bytes() const noexcept;
    std::expected<void, XtcError> walk_index(std::vector<std::uint64_t>& offsets, std::uint64_t& largest_payload,
                                             std::optional<std::uint64_t>& ended);
    // The layout of the frame at `offset` from its first bytes (`head`: as
    // many of its header, parameter and byte-count bytes as could be read).
    std::expected<Layout, XtcError> layout_of(std::span<const std::uint8_t> head, std::uint64_t offset) const;

    std::optional<std::uint64_t> n_frames_;
    std::optional<double> previous_time_;
    std::vector<float> coords_;          // the codec's coordinates, nm
    std::vector<std::uint8_t> payload_;  // the bounded buffer: its capacity bounds what the codec may read
    std::uint64_t frames_read_ = 0;
    BufferedFile file_;
    std::shared_ptr<const std::vector<std::uint64_t>> index_;
    std::uint64_t file_len_ = 0;
    FileStamp stamp_;
    std::uint64_t current_offset_ = 0;
    std::uint64_t n_atoms_ = 0;
    std::uint64_t memory_limit_ = 0;
    bool sequential_ = false;
    std::optional<std::int32_t> last_step_;
    std::optional<float> last_precision_;
    // Where a file that ends inside a frame stops, and the frames before it.
    std::optional<std::uint64_t> data_end_;
    std::uint64_t frames_before_end_ = 0;
    // A frame in the middle of the file that the index walk could not tell
    // (its error names it) and where it starts: the index holds the frames
    // before it, the frame count stays unknown, and seeking past it fails.
    std::optional<XtcError> damage_;
    std::uint64_t damage_offset_ = 0;
};

}  // namespace korvalin::traj
