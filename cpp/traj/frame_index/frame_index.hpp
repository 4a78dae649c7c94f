#pragma once
// The byte offset of every frame of a trajectory file, stamped with what
// identifies the file, so that a second reader of the file can take the
// index over instead of scanning the file again. Copies share the offsets.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "traj/streaming/io_kind.hpp"

namespace korvalin::traj {

// What identifies the file an index was built from.
struct FileStamp {
    std::uint64_t len = 0;             // file length in bytes
    std::uint64_t modified_nanos = 0;  // last modification, ns since the Unix epoch; 0 before it or past 64 bits

    // The stamp of a file from its status (fstat or stat). Never fails.
    static FileStamp from_metadata(const struct ::stat& metadata) noexcept;
    // The same from the parts: a negative time, or one that does not fit in
    // 64 bits of nanoseconds, stamps 0.
    static FileStamp from_parts(std::uint64_t len, std::int64_t seconds, std::int64_t nanoseconds) noexcept;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Four bytes naming the indexed format: "xtc " or "trr ".
using FormatTag = std::array<char, 4>;
inline constexpr FormatTag kXtcTag{'x', 't', 'c', ' '};
inline constexpr FormatTag kTrrTag{'t', 'r', 'r', ' '};

struct FrameIndexError {
    enum class Kind : std::uint8_t { Io, Malformed, Mismatch };

    Kind kind = Kind::Malformed;
    IoErrorKind io_kind = IoErrorKind::Other;  // Io only

    static FrameIndexError io(IoErrorKind kind) { return FrameIndexError{Kind::Io, kind}; }
    static FrameIndexError malformed() { return FrameIndexError{Kind::Malformed}; }
    static FrameIndexError mismatch() { return FrameIndexError{Kind::Mismatch}; }

    // "frame index I/O failed: NotFound", "frame index is malformed",
    // "frame index does not describe this trajectory".
    std::string message() const;

    friend bool operator==(const FrameIndexError&, const FrameIndexError&) = default;
};

class FrameIndex {
public:
    // Checks the offsets (strictly increasing, last below `len`; an empty list
    // indexes a file without frames) and takes them over. The first need not
    // be 0: a TRR file may open with frames that hold no positions, which the
    // index passes over.
    static std::expected<FrameIndex, FrameIndexError> create(FormatTag format, std::uint64_t n_atoms, std::uint64_t len,
                                                             std::uint64_t modified_nanos,
                                                             std::vector<std::uint64_t> offsets);

    std::span<const std::uint64_t> offsets() const noexcept { return *offsets_; }
    // The shared list itself; every copy of an index holds the same one.
    const std::shared_ptr<const std::vector<std::uint64_t>>& shared_offsets() const noexcept { return offsets_; }
    std::uint64_t n_frames() const noexcept { return offsets_->size(); }
    std::uint64_t n_atoms() const noexcept { return n_atoms_; }
    const FileStamp& stamp() const noexcept { return stamp_; }
    FormatTag format() const noexcept { return format_; }

    // Whether a reader of this format, atom count and stamp may adopt the
    // index: Mismatch otherwise. The reader applies its own memory check after.
    std::expected<void, FrameIndexError> check_describes(FormatTag format, std::uint64_t n_atoms,
                                                         const FileStamp& stamp) const noexcept;

    // The bytes the offsets occupy.
    std::uint64_t memory_bytes() const noexcept { return offsets_->size() * sizeof(std::uint64_t); }

private:
    FrameIndex(std::shared_ptr<const std::vector<std::uint64_t>> offsets, std::uint64_t n_atoms, FileStamp stamp,
               FormatTag format)
        : offsets_(std::move(offsets)), n_atoms_(n_atoms), stamp_(stamp), format_(format) {}

    std::shared_ptr<const std::vector<std::uint64_t>> offsets_;
    std::uint64_t n_atoms_ = 0;
    FileStamp stamp_;
    FormatTag format_{};
};

}  // namespace korvalin::traj
