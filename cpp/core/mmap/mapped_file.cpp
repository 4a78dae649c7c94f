#include "core/mmap/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

namespace korvalin::core {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { reset(); }

void MappedFile::reset() {
    if (address_ != nullptr) {
        // Unmap whole pages: from the page boundary at or below the address, for the
        // length plus that misalignment.
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(address_);
        const std::uintptr_t aligned = start - start % page;
        ::munmap(reinterpret_cast<void*>(aligned), length_ + (start - aligned));
        address_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    length_ = 0;
}

std::expected<MappedFile, IoError> MappedFile::map_file_unchecked(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last());
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return MappedFile();

    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(IoError::last());
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        ::close(dup);
        return std::unexpected(IoError::with_text("memory map length overflows isize"));
    }
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, dup, 0);
    if (address == MAP_FAILED) {
        IoError error = IoError::last();
        ::close(dup);
        return std::unexpected(std::move(error));
    }
    MappedFile mapped;
    mapped.fd_ = dup;
    mapped.address_ = address;
    mapped.length_ = static_cast<std::size_t>(length);
    return mapped;
}

}  // namespace korvalin::core
