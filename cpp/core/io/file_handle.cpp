#include "core/io/file_handle.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace korvalin::core {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

void FileHandle::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<FileHandle, IoError> FileHandle::open_read(const std::string& path) {
    // The system would open only the part before a NUL byte: another file.
    if (path.find('\0') != std::string::npos) return std::unexpected(IoError::with_text("path holds a NUL byte"));
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::last());
    return FileHandle(fd);
}

namespace {

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

}  // namespace

std::expected<FileHandle, IoError> FileHandle::anonymous_temporary() {
    const std::string dir = temporary_directory();
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return FileHandle(fd);
    // Some file systems do not support unnamed files; fall back to a named file
    // that is unlinked at once.
#endif
    std::string pattern = dir + "/korvalin-input-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(pattern.c_str());
        return FileHandle(fd);
    }
    // A temporary directory that is missing, read-only or full must not stop
    // a read: the file is then made in memory (should that fail too, its
    // error is the one reported, not the directory's).
    fd = ::memfd_create("korvalin-input", MFD_CLOEXEC);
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

std::expected<std::size_t, IoError> FileHandle::read_some(std::span<std::uint8_t> out) const {
    const std::size_t want = std::min<std::size_t>(out.size(), std::numeric_limits<int>::max());
    for (;;) {
        const ssize_t got = ::read(fd_, out.data(), want);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(IoError::last());
    }
}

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
        if (put == 0) return std::unexpected(IoError::with_text("failed to write whole buffer"));
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

std::expected<void, IoError> FileHandle::seek(std::uint64_t offset) const {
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
