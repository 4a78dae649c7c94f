#include "traj/dispatch/stream_input.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <variant>
#include <vector>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/io/file_handle.hpp"
#include "core/mmap/mapped_file.hpp"

namespace korvalin::traj {

// What the readers open: the decoded mapping's descriptor, or the memory
// file an input that cannot seek was copied into.
struct StreamInput::Copy {
    std::variant<core::MappedFile, core::FileHandle> held;

    int descriptor() const {
        if (const auto* mapped = std::get_if<core::MappedFile>(&held)) return mapped->descriptor();
        return std::get<core::FileHandle>(held).fd();
    }
};

namespace {

// A file in memory with no name, or an anonymous temporary file where the
// system has none.
std::expected<core::FileHandle, core::IoError> memory_file() {
    const int fd = ::memfd_create("korvalin-input", MFD_CLOEXEC);
    if (fd >= 0) return core::FileHandle(fd);
    return core::FileHandle::anonymous_temporary();
}

core::Diagnostic over_budget(const std::string& path, std::uint64_t budget) {
    return core::Diagnostic(core::Code::error(7001))
        .with_message("an input that cannot seek is read into memory, and this one passes the memory budget of " +
                      std::to_string(budget) + " bytes")
        .with_context("path", core::utf8_lossy(path))
        .with_context("memory budget", std::to_string(budget));
}

// Every byte of `input` into a memory file, at most `budget` of them.
std::expected<core::FileHandle, TrajectoryIoError> take_into_memory(const core::FileHandle& input,
                                                                    const std::string& path, std::uint64_t budget) {
    auto copy = memory_file();
    if (!copy) {
        return std::unexpected(TrajectoryIoError::from_diagnostic(
            core::read_failure("input could not be copied into memory", path, copy.error())));
    }
    std::vector<std::uint8_t> block(core::kCopyChunkBytes);
    std::uint64_t total = 0;
    while (true) {
        auto got = input.read_some(block);
        if (!got) {
            return std::unexpected(
                TrajectoryIoError::from_diagnostic(core::read_failure("input could not be read", path, got.error())));
        }
        if (*got == 0) break;
        total += *got;
        if (total > budget) return std::unexpected(TrajectoryIoError::from_diagnostic(over_budget(path, budget)));
        auto written = copy->write_all(std::span<const std::uint8_t>(block.data(), *got));
        if (!written) {
            return std::unexpected(TrajectoryIoError::from_diagnostic(
                core::read_failure("input could not be copied into memory", path, written.error())));
        }
    }
    if (auto rewound = copy->seek(0); !rewound) {
        return std::unexpected(TrajectoryIoError::from_diagnostic(
            core::read_failure("input could not be copied into memory", path, rewound.error())));
    }
    return std::move(*copy);
}

// The compression the first bytes of `file` announce, read without moving
// its offset; none when they cannot be read.
core::Compression compression_of(const core::FileHandle& file) {
    std::array<std::uint8_t, 4> head{};
    ssize_t got = -1;
    do {
        got = ::pread(file.fd(), head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return core::Compression::None;
    return core::sniff_compression(std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(got)));
}

// `file` (at its start, `size` bytes, gzip or zstd) decoded into a mapped
// anonymous temporary file under the default input limits.
std::expected<core::MappedFile, TrajectoryIoError> decoded(core::FileHandle file, std::uint64_t size,
                                                           const std::string& path) {
    auto reader = core::sniff_reader(std::move(file), path);
    if (!reader) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(reader.error())));
    auto compressed = core::compressed_file_size(size, path);
    if (!compressed) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(compressed.error())));
    const core::Limits limits{};
    auto bytes = reader->compression() == core::Compression::Gzip
                     ? core::decode_gzip_reader(*reader, *compressed, limits, path, 0)
                     : core::decode_zstd_reader(*reader, *compressed, limits, path, 0);
    if (!bytes) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(bytes.error())));
    if (auto* mapped = std::get_if<core::MappedFile>(&*bytes)) return std::move(*mapped);
    // Held in memory (nothing asked for that; an empty output may be): an
    // empty input is what the readers then meet.
    return core::MappedFile();
}

}  // namespace

std::expected<StreamInput, TrajectoryIoError> StreamInput::prepare(const std::string& path, std::uint64_t budget,
                                                                   bool decode) {
    StreamInput input;
    input.path_ = path;
    // A file that cannot be opened or told is left to the readers, which
    // report it as they do.
    auto file = core::FileHandle::open_read(path);
    if (!file) return input;
    auto status = file->status();
    if (!status) return input;
    std::uint64_t size = status->size;
    if (!status->regular) {
        auto copy = take_into_memory(*file, path, budget);
        if (!copy) return std::unexpected(std::move(copy.error()));
        auto copied = copy->size();
        size = copied ? *copied : 0;
        file = std::move(*copy);
        if (!decode || compression_of(*file) == core::Compression::None) return input.holding(Copy{std::move(*file)});
    } else if (!decode || compression_of(*file) == core::Compression::None) {
        return input;
    }
    auto mapped = decoded(std::move(*file), size, path);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    if (mapped->empty()) {
        // An empty decoded input: an empty memory file stands for it.
        auto empty = memory_file();
        if (!empty) {
            return std::unexpected(TrajectoryIoError::from_diagnostic(
                core::read_failure("input could not be copied into memory", path, empty.error())));
        }
        return input.holding(Copy{std::move(*empty)});
    }
    return input.holding(Copy{std::move(*mapped)});
}

StreamInput StreamInput::holding(Copy copy) {
    auto held = std::make_shared<const Copy>(std::move(copy));
    path_ = "/proc/self/fd/" + std::to_string(held->descriptor());
    copy_ = std::move(held);
    return std::move(*this);
}

}  // namespace korvalin::traj
