#pragma once
// The streamed DCD reader: frames read one by one from an open file into a
// caller-owned Timestep, seeking by arithmetic on the fixed frame sizes,
// everything it holds kept under a byte limit given at open. Its frames are
// those of parse_dcd: same header rules, frame count, times, cells, fixed
// atoms and steps.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "traj/formats/dcd/dcd_format.hpp"
#include "traj/streaming/buffered_file.hpp"
#include "traj/streaming/reader.hpp"

namespace korvalin::traj {

inline constexpr std::size_t kDcdReadBuffer = 65'536;

// Records read from an open file through one buffer reused for every payload.
class FileRecords final : public RecordSource {
public:
    FileRecords() = default;
    FileRecords(BufferedFile file, bool swapped, std::uint64_t record_limit)
        : file_(std::move(file)), file_len_(file_.length_at_open()), record_limit_(record_limit), swapped_(swapped) {}

    // The next payload, none at the clean end of the file, or an error.
    std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_record() override;
    // The same, reading the payload into `preferred` when its length is
    // exactly preferred.size() (else into the record buffer as usual).
    std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_record(
        std::span<std::uint8_t> preferred);
    std::expected<std::optional<std::span<const std::uint8_t>>, DcdError> next_title_record() override;

    // A record length already read, used instead of reading the next one.
    void set_pending(std::uint64_t length) noexcept { pending_ = length; }
    // Repositions the file at `offset`, forgetting the buffer and any pending length.
    std::expected<void, DcdError> reposition(std::uint64_t offset);
    // Reads the bytes.size() bytes at the offset in one go, no length pending:
    // true, or false with the file back at the offset when they cannot all be
    // read (the record reads then say what is wrong there).
    std::expected<bool, DcdError> read_block(std::span<std::uint8_t> bytes);
    // Grows the payload buffer to exactly `bytes` (StorageLimit when it cannot).
    std::expected<void, DcdError> reserve(std::uint64_t bytes, std::uint64_t limit);

    std::uint64_t offset() const noexcept { return offset_; }
    std::uint64_t record_limit() const noexcept { return record_limit_; }
    std::size_t buffer_capacity() const noexcept { return buffer_.capacity(); }
    const BufferedFile& file() const noexcept { return file_; }

private:
    std::optional<std::uint64_t> pending_;
    std::vector<std::uint8_t> buffer_;
    BufferedFile file_;
    std::uint64_t file_len_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t record_limit_ = 0;
    bool swapped_ = false;
};

// Whether the file at `path` frames its records with 8-byte markers (this
// reader takes 4-byte markers only; parse_dcd takes both).
bool dcd_file_has_wide_markers(const std::string& path);

class DcdReader final : public TrajectoryReader {
public:
    // Opens `path` and decodes its header records: a limit of 0, a file of
    // fewer than 4 bytes, a bad header or a footprint over the limit fails.
    static std::expected<DcdReader, DcdError> open_with_memory_limit(const std::string& path,
                                                                     std::uint64_t memory_limit);

    // Reads the frame at the cursor: true, false when there is no further
    // frame, or an error (the reader is then usable again after a seek).
    std::expected<bool, DcdError> read_next_frame(Timestep& frame);
    // The same with the positions written into `positions` (N entries), or
    // into `frame` when it is empty.
    std::expected<bool, DcdError> read_next_frame_into(Timestep& frame, std::span<Vec3f> positions);
    // The accounted footprint when a frame of `output_atoms` positions is
    // handed to the caller.
    std::uint64_t total_bytes(std::uint64_t output_atoms) const noexcept;

    const DcdHeader& header() const noexcept { return header_; }
    std::uint64_t memory_limit() const noexcept { return memory_limit_; }

    std::string_view format() const noexcept override { return "dcd"; }
    std::uint64_t n_atoms() const noexcept override { return header_.atom_count; }
    std::optional<std::uint64_t> n_frames() const noexcept override { return header_.frame_count; }
    TrajectoryUnits units() const noexcept override { return kStreamedUnits; }
    RandomAccess random_access() const noexcept override { return RandomAccess::Indexed; }
    std::expected<bool, TrajectoryError> read_next(Timestep& frame) override;
    std::expected<bool, TrajectoryError> read_next_bounded(Timestep& frame, std::uint64_t limit) override;
    std::expected<bool, TrajectoryError> read_next_into(Timestep& frame, std::span<Vec3f> positions) override;
    std::expected<void, TrajectoryError> seek(std::uint64_t index) override;
    // A file that ends inside a frame.
    std::vector<core::Diagnostic> findings() const override;

private:
    DcdReader() = default;
    std::expected<bool, DcdError> read_frame(Timestep& frame, std::span<Vec3f> into);
    // The frame at the cursor read in one block and checked record by record,
    // its positions written into `into` and its cell into `cell`: true, or
    // false when the frame is not one whole block of the expected records
    // (the file is then back at the frame's start, for the record reads to
    // say what is wrong there).
    std::expected<bool, DcdError> read_frame_block(std::span<Vec3f> into, std::optional<Cell>& cell);

    FileRecords records_;
    DcdHeader header_;
    std::vector<std::uint64_t> free_indices_;
    std::vector<std::uint64_t> fixed_indices_;
    std::vector<Vec3f> fixed_positions_;
    std::vector<Vec3f> scratch_;
    std::vector<std::uint8_t> block_;  // one whole frame's records, read at once
    std::uint64_t cursor_ = 0;
    std::uint64_t memory_limit_ = 0;
    std::uint64_t data_offset_ = 0;
    DcdFrameSizes sizes_;
    bool sizes_known_ = false;
    bool at_end_ = false;
    std::uint64_t file_len_ = 0;
    std::optional<std::uint64_t> ended_at_;  // where bytes that hold no whole frame begin
};

}  // namespace korvalin::traj
