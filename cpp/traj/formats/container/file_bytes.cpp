#include "traj/formats/container/file_bytes.hpp"

#include "traj/streaming/prefault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvalin::traj::container {

namespace {

// Closes the descriptor on every way out, keeping errno as the failing call left it.
struct Descriptor {
    int fd;
    ~Descriptor() {
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        errno = saved;
    }
};

}  // namespace

std::expected<core::Buffer<std::uint8_t>, std::string> read_file(const std::string& path) {
    const auto fail = [&path](const char* what) {
        return std::unexpected(std::string(what) + " '" + path + "': " + std::strerror(errno));
    };
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail("cannot open");
    core::Buffer<std::uint8_t> bytes;
    // One read of the size the file has now, then whatever it grew by.
    struct stat status{};
    std::size_t expected = 0;
    if (::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        expected = static_cast<std::size_t>(status.st_size);
    }
    // Reads into `to` until it is full or the file ends; false on an error.
    const auto read_into = [&](std::uint8_t* to, std::size_t room, std::size_t& got) {
        got = 0;
        while (got < room) {
            const ssize_t n = ::read(file.fd, to + got, room - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;  // a folder opens but cannot be read
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    bytes.resize(expected);
    prefault_for_writing(bytes.data(), bytes.size());
    std::size_t got = 0;
    if (!read_into(bytes.data(), bytes.size(), got)) return fail("cannot read");
    bytes.resize(got);
    std::uint8_t chunk[1 << 16];
    do {
        if (!read_into(chunk, sizeof chunk, got)) return fail("cannot read");
        bytes.insert(bytes.end(), chunk, chunk + got);
    } while (got == sizeof chunk);
    return bytes;
}

}  // namespace korvalin::traj::container
