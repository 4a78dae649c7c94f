/*
 * Wraps one POSIX file descriptor with single ownership and reports failures as IoError values.
 * The opening functions end up with a handle in one of two modes: stored files are read directly,
 * while anything else is polled in slices before each read so that a cancellation token can end
 * the wait. The flags chosen at the open steer read_some, on which read_up_to and then read_exact
 * are built. Reads, writes and seeks share the descriptor's single file offset, so their order
 * matters.
 */
#include "core/io/file_handle.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <limits>

namespace korvalin::core {

// Takes over the descriptor with its read mode. The source goes back to -1, because both
// destructors run and the number must be closed once only.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_),
      waits_(other.waits_),
      nonblocking_(other.nonblocking_),
      opened_(other.opened_),
      token_(std::move(other.token_)) {
    other.fd_ = -1;
    other.waits_ = false;
    other.nonblocking_ = false;
    other.opened_.reset();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before its number is overwritten; otherwise it
        // would leak. The self-assignment test keeps this from closing the very file being
        // assigned.
        close();
        fd_ = other.fd_;
        waits_ = other.waits_;
        nonblocking_ = other.nonblocking_;
        opened_ = other.opened_;
        token_ = std::move(other.token_);
        other.fd_ = -1;
        other.waits_ = false;
        other.nonblocking_ = false;
        other.opened_.reset();
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

// Can be called repeatedly: a handle at -1 skips the system call. The mode flags and the stored
// status go with the descriptor, while a watched token stays.
void FileHandle::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    waits_ = false;
    nonblocking_ = false;
    opened_.reset();
}

std::expected<FileHandle, IoError> FileHandle::open_read(const std::string& path) {
    return open_nonblocking(path, true);
}

std::expected<FileHandle, IoError> FileHandle::open_read_through(const std::string& path) {
    return open_nonblocking(path, false);
}

std::expected<FileHandle, IoError> FileHandle::open_nonblocking(const std::string& path, bool clear_stored) {
    // The system would open only the part before a NUL byte: another file.
    if (path.find('\0') != std::string::npos) return std::unexpected(IoError::with_text("path holds a NUL byte"));
    // Opened without waiting, so that a FIFO without a writer does not hold
    // the call in a system call that no cancellation reaches; the wait moves
    // to the first read, which looks at the token.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last());
    // From here the handle owns the descriptor, so every later return closes it or passes it on.
    FileHandle file(fd);
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known) file.opened_ = FileStatus{static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
    // When the status query fails, the file counts as not stored and is polled before reads;
    // opened_ stays empty, so status_at_open asks again.
    const bool stored = known && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode));
    if (stored) {
        // Reads of stored bytes never wait: the file reads as if opened plainly.
        // The only status flag set at the open is O_NONBLOCK (the access mode
        // and O_CLOEXEC are no status flags), so clearing every flag clears it
        // without asking for them first.
        if (clear_stored) {
            ::fcntl(fd, F_SETFL, 0);
        } else {
            file.nonblocking_ = true;
        }
    } else {
        file.waits_ = true;
    }
    return file;
}

std::expected<FileHandle, IoError> FileHandle::temporary_in(const std::filesystem::path& directory) {
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) return std::unexpected(IoError::from_errno(made.value()));
    int fd = -1;
#ifdef O_TMPFILE
    do {
        fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return FileHandle(fd);
    // Some file systems keep no unnamed files: a named one, unlinked at once.
#endif
    std::string pattern = (directory / "korvalin-input-XXXXXX").string();
    // mkostemp writes the chosen name over the X's in `pattern`, which is why the unlink below can
    // use the same string.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    ::unlink(pattern.c_str());
    return FileHandle(fd);
}

std::expected<FileHandle, IoError> FileHandle::memory_file() {
    const int fd = ::memfd_create("korvalin-input", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last());
    return FileHandle(fd);
}

std::expected<std::uint64_t, IoError> FileHandle::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::last());
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<FileStatus, IoError> FileHandle::status() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::last());
    return FileStatus{static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

std::expected<FileStatus, IoError> FileHandle::status_at_open() const {
    if (opened_) return *opened_;
    return status();
}

// The token is looked at before each poll, so one set during a wait is noticed when the current
// slice ends. A slice that times out (0) or is interrupted starts another round; without a token
// the wait has no time limit.
std::expected<void, IoError> FileHandle::wait_readable() const {
    for (;;) {
        if (token_ && token_->is_cancelled()) return std::unexpected(IoError::cancelled());
        struct pollfd wanted{fd_, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, kWaitSliceMs);
        if (ready > 0) return {};  // bytes, a hang-up or an error: the read tells which
        if (ready < 0 && errno != EINTR) return std::unexpected(IoError::last());
    }
}

std::expected<std::size_t, IoError> FileHandle::read_some(std::span<std::uint8_t> out) const {
    // A larger span is only partly filled by one call: for 3000000000 bytes, at most 2147483647
    // are asked for, and read_up_to comes back for the rest.
    const std::size_t want = std::min<std::size_t>(out.size(), std::numeric_limits<int>::max());
    for (;;) {
        // An empty span skips the wait, which could otherwise block for bytes nobody asked for.
        if (waits_ && want > 0) {
            if (auto ready = wait_readable(); !ready) return std::unexpected(ready.error());
        }
        const ssize_t got = ::read(fd_, out.data(), want);
        if (got >= 0) return static_cast<std::size_t>(got);
        // Readiness can be gone by the time of the read, for instance when another reader took the
        // bytes; going round again returns to the poll and its token check.
        if (errno == EINTR || (waits_ && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        if (nonblocking_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stored file whose file system heeds O_NONBLOCK after all.
            nonblocking_ = false;
            // The flag was cleared first, so this switch is tried once per handle. If it fails,
            // the error returned below is that of fcntl.
            if (::fcntl(fd_, F_SETFL, 0) == 0) continue;
        }
        return std::unexpected(IoError::last());
    }
}

// Short reads are joined: a 10-byte span may fill as 6, then 4. An error discards the count,
// although the file offset has already moved past the bytes read.
std::expected<std::size_t, IoError> FileHandle::read_up_to(std::span<std::uint8_t> out) const {
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto got = read_some(out.subspan(filled));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        filled += *got;
    }
    return filled;
}

std::expected<void, IoError> FileHandle::read_exact(std::span<std::uint8_t> out) const {
    auto got = read_up_to(out);
    if (!got) return std::unexpected(got.error());
    if (*got != out.size()) return std::unexpected(IoError::unexpected_eof());
    return {};
}

std::expected<void, IoError> FileHandle::write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        const std::size_t want = std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max());
        const ssize_t put = ::write(fd_, bytes.data(), want);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::last());
        }
        // Without this, a write accepting nothing would leave `bytes` unchanged and loop forever.
        if (put == 0) return std::unexpected(IoError::with_text("failed to write whole buffer"));
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

std::expected<void, IoError> FileHandle::seek(std::uint64_t offset) const {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::unexpected(IoError::from_errno(EINVAL));
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::last());
    return {};
}

std::expected<void, IoError> FileHandle::seek_end() const {
    if (::lseek(fd_, 0, SEEK_END) < 0) return std::unexpected(IoError::last());
    return {};
}

}  // namespace korvalin::core
