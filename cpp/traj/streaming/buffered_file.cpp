/*
 * Serves sequential reads through one buffer and keeps its own account of the descriptor's offset
 * in file_pos_. The logical position is file_pos_ less the unread bytes, so code that moves the
 * descriptor has to update file_pos_ as well, or position() drifts. peek_at stands apart: it reads
 * at an explicit offset and changes none of this state.
 */
#include "traj/streaming/buffered_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace korvalin::traj {

std::expected<BufferedFile, core::IoError> BufferedFile::open(const std::string& path, std::size_t capacity) {
    auto handle = core::FileHandle::open_read(path);
    if (!handle) return std::unexpected(handle.error());
    BufferedFile file;
    // The status comes from the open descriptor, not the path, so it describes the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(handle->fd(), &file.metadata_) != 0) return std::unexpected(core::IoError::last());
    file.file_ = std::move(*handle);
    file.capacity_ = std::max<std::size_t>(capacity, 1);
    // The bytes start uninitialised; filled_ bounds what may be read from them.
    file.buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(file.capacity_);
    return file;
}

std::uint64_t BufferedFile::length_at_open() const noexcept {
    return metadata_.st_size > 0 ? static_cast<std::uint64_t>(metadata_.st_size) : 0;
}

// Call it only when the buffer is used up, since it drops whatever is left. Because nothing is
// unread on entry, a failed read leaves position() unchanged. A result of 0 means the end of the
// file.
std::expected<std::size_t, core::IoError> BufferedFile::fill() {
    pos_ = 0;
    filled_ = 0;
    auto got = file_.read_some(std::span<std::uint8_t>(buffer_.get(), capacity_));
    if (!got) return std::unexpected(got.error());
    filled_ = *got;
    file_pos_ += *got;
    return *got;
}

// With a capacity of 4096 and 100 bytes unread, a request for 5000 copies 100 and reads the other
// 4900 directly, while a request for 1000 copies 100, refills and copies 900. An error returns no
// count, though bytes delivered before it have already moved the position.
std::expected<std::size_t, core::IoError> BufferedFile::read_up_to(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (pos_ < filled_) {
            const std::size_t n = std::min(filled_ - pos_, out.size() - done);
            std::memcpy(out.data() + done, buffer_.get() + pos_, n);
            pos_ += n;
            done += n;
            continue;
        }
        const std::size_t want = out.size() - done;
        if (want >= capacity_) {
            // Large reads bypass the buffer.
            auto got = file_.read_some(out.subspan(done));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            file_pos_ += *got;
            done += *got;
            continue;
        }
        auto got = fill();
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
    }
    return done;
}

// When the file ends too soon, the bytes before the end have been consumed and the position is not
// restored.
std::expected<void, core::IoError> BufferedFile::read_exact(std::span<std::uint8_t> out) {
    auto got = read_up_to(out);
    if (!got) return std::unexpected(got.error());
    if (*got != out.size()) return std::unexpected(core::IoError::unexpected_eof());
    return {};
}

std::expected<void, core::IoError> BufferedFile::skip(std::uint64_t n) {
    if (n <= filled_ - pos_) {
        pos_ += static_cast<std::size_t>(n);
        return {};
    }
    // The descriptor already stands past the unread bytes, so they come off the distance: skipping
    // 50 with 10 unread seeks 40. On a regular file the seek may pass the end without error, and
    // the next read then finds no data.
    const std::uint64_t target_rel = n - (filled_ - pos_);
    if (target_rel > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(core::IoError::from_errno(EINVAL));
    }
    const off_t at = ::lseek(file_.fd(), static_cast<off_t>(target_rel), SEEK_CUR);
    if (at < 0) return std::unexpected(core::IoError::last());
    file_pos_ = static_cast<std::uint64_t>(at);
    pos_ = 0;
    filled_ = 0;
    return {};
}

std::expected<void, core::IoError> BufferedFile::rewind_by(std::uint64_t n) {
    if (n <= pos_) {
        pos_ -= static_cast<std::size_t>(n);
        return {};
    }
    const std::uint64_t here = position();
    // Keeps the subtraction from wrapping: going back 150 from position 100 is EINVAL.
    if (n > here) return std::unexpected(core::IoError::from_errno(EINVAL));
    return seek(here - n);
}

std::expected<void, core::IoError> BufferedFile::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(core::IoError::from_errno(EINVAL));
    }
    // The state changes only after the seek succeeds, so a failed one leaves the buffer and the
    // position as they were.
    if (::lseek(file_.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(core::IoError::last());
    file_pos_ = offset;
    pos_ = 0;
    filled_ = 0;
    return {};
}

// With file_pos_ at 4096 and 1000 bytes unread, this seeks the descriptor back to 3096, so the
// next read fetches those bytes from the file anew. With nothing unread it needs no system call.
std::expected<void, core::IoError> BufferedFile::discard_buffer() {
    if (pos_ == filled_) {
        pos_ = 0;
        filled_ = 0;
        return {};
    }
    return seek(position());
}

std::expected<std::size_t, core::IoError> BufferedFile::peek_at(std::uint64_t offset,
                                                                std::span<std::uint8_t> out) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(core::IoError::from_errno(EINVAL));
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked, so the loop goes on until the span is full or the
        // file ends; an interrupted call is repeated.
        const ssize_t got =
            ::pread(file_.fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(core::IoError::last());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace korvalin::traj
