#include "interop/file/byte_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace korvalin::interop::file {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

std::expected<ReplacingFile, std::string> ReplacingFile::create(const std::filesystem::path& destination) {
    const std::string text = destination.native();
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string("path holds a NUL byte"));
    std::error_code ec;
    if (std::filesystem::is_directory(destination, ec)) return std::unexpected(system_error(EISDIR));
    std::filesystem::path directory = destination.parent_path();
    if (directory.empty()) directory = ".";
    static std::atomic<std::uint64_t> counter{0};
    std::random_device entropy;
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%08x%04llx.tmp", entropy(),
                      static_cast<unsigned long long>(counter.fetch_add(1) & 0xFFFF));
        std::string name(1, '.');
        name.append(destination.filename().string()).append(suffix);
        std::filesystem::path candidate = directory / name;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return ReplacingFile(fd, std::move(candidate), destination);
        if (errno != EEXIST) return std::unexpected(system_error(errno));
    }
    return std::unexpected(system_error(EEXIST));
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      destination_(std::move(other.destination_)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_) {}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
}

std::expected<void, std::string> ReplacingFile::write_through(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> ReplacingFile::flush() {
    auto done = write_through(buffer_);
    buffer_.clear();
    return done;
}

std::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(std::string("file is closed"));
    position_ += bytes.size();
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        if (auto done = flush(); !done) return done;
        if (bytes.size() >= kBufferBytes) return write_through(bytes);
    }
    buffer_.append(bytes);
    return {};
}

std::expected<void, std::string> ReplacingFile::commit() {
    if (fd_ < 0) return std::unexpected(std::string("file is closed"));
    if (auto done = flush(); !done) {
        discard();
        return done;
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(system_error(code));
    }
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(system_error(code));
    }
    return {};
}

}  // namespace korvalin::interop::file
