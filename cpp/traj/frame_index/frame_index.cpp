/*
 * Builds the list of frame offsets and ties it to one state of one file. FrameIndex::create checks
 * the offsets before they become shared and const, so holders of an index need not check their
 * order again. FileStamp reduces a file's status to a length and a time, and check_describes
 * compares that stamp, the format and the atom count with a reader's own.
 */
#include "traj/frame_index/frame_index.hpp"

#include <utility>

namespace korvalin::traj {

FileStamp FileStamp::from_parts(std::uint64_t len, std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    FileStamp stamp{len, 0};
    // The length is kept even when the time cannot be, so the stamp still tells files of different
    // length apart.
    if (seconds < 0 || nanoseconds < 0) return stamp;
    std::uint64_t scaled = 0;
    std::uint64_t total = 0;
    // 2 s and 5 ns give 2000000005. The largest second count that fits is 18446744073; one more
    // overflows the product and leaves the time at 0.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(seconds), std::uint64_t{1'000'000'000}, &scaled) ||
        __builtin_add_overflow(scaled, static_cast<std::uint64_t>(nanoseconds), &total)) {
        return stamp;
    }
    stamp.modified_nanos = total;
    return stamp;
}

FileStamp FileStamp::from_metadata(const struct ::stat& metadata) noexcept {
    // A negative size would wrap to a huge unsigned length, so it becomes 0.
    const std::uint64_t len = metadata.st_size > 0 ? static_cast<std::uint64_t>(metadata.st_size) : 0;
    return from_parts(len, static_cast<std::int64_t>(metadata.st_mtim.tv_sec),
                      static_cast<std::int64_t>(metadata.st_mtim.tv_nsec));
}

std::string FrameIndexError::message() const {
    switch (kind) {
        case Kind::Io: return "frame index I/O failed: " + std::string(io_kind_name(io_kind));
        case Kind::Malformed: return "frame index is malformed";
        case Kind::Mismatch: return "frame index does not describe this trajectory";
    }
    return "frame index is malformed";
}

std::expected<FrameIndex, FrameIndexError> FrameIndex::create(FormatTag format, std::uint64_t n_atoms,
                                                              std::uint64_t len, std::uint64_t modified_nanos,
                                                              std::vector<std::uint64_t> offsets) {
    if (!offsets.empty()) {
        // With the offsets increasing, bounding the last bounds them all. For a length of 240,
        // offsets 0, 120, 240 fail because no byte lies at 240.
        if (offsets.back() >= len) return std::unexpected(FrameIndexError::malformed());
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            if (offsets[i] <= offsets[i - 1]) return std::unexpected(FrameIndexError::malformed());
        }
    }
    auto shared = std::make_shared<const std::vector<std::uint64_t>>(std::move(offsets));
    return FrameIndex(std::move(shared), n_atoms, FileStamp{len, modified_nanos}, format);
}

std::expected<void, FrameIndexError> FrameIndex::check_describes(FormatTag format, std::uint64_t n_atoms,
                                                                 const FileStamp& stamp) const noexcept {
    if (format != format_ || n_atoms != n_atoms_ || stamp != stamp_) {
        return std::unexpected(FrameIndexError::mismatch());
    }
    return {};
}

}  // namespace korvalin::traj
