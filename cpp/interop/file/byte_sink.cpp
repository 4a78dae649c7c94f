/*
 * Gathers small writes in a 64 KiB buffer and hands them to the replacement file in the order they
 * came. position() counts what callers have handed in, buffered or not, so it can serve as a file
 * offset before a flush. commit() must come last: it sends what is still buffered and ends the use
 * of the file.
 */
#include "interop/file/byte_sink.hpp"

#include <cstring>
#include <utility>

namespace korvalin::interop::file {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

// The system's own words for an operating-system error, our text otherwise.
std::string system_error(const core::IoError& error) {
    return error.os_code() != 0 ? std::string(std::strerror(error.os_code())) : error.message();
}

}  // namespace

std::expected<ReplacingFile, std::string> ReplacingFile::create(const std::filesystem::path& destination) {
    auto file = core::ReplacementFile::create(destination);
    if (!file) return std::unexpected(system_error(file.error()));
    return ReplacingFile(std::move(*file));
}

// The moved-from file is marked closed, so a write or commit on it is refused.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)),
      open_(std::exchange(other.open_, false)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_) {}

ReplacingFile::~ReplacingFile() = default;

std::expected<void, std::string> ReplacingFile::write_through(std::string_view bytes) {
    if (auto done = file_.write_all(bytes); !done) return std::unexpected(system_error(done.error()));
    return {};
}

std::expected<void, std::string> ReplacingFile::flush() {
    auto done = write_through(buffer_);
    buffer_.clear();
    return done;
}

std::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
    if (!open_) return std::unexpected(std::string("file is closed"));
    position_ += bytes.size();
    // With 65000 bytes held, a piece of 1000 would make 66000, above 65536, so the held bytes go
    // out first to keep the order.
    if (buffer_.size() + bytes.size() > kBufferBytes) {
        if (auto done = flush(); !done) return done;
        if (bytes.size() >= kBufferBytes) return write_through(bytes);
    }
    buffer_.append(bytes);
    return {};
}

std::expected<void, std::string> ReplacingFile::commit() {
    if (!open_) return std::unexpected(std::string("file is closed"));
    // Cleared before the steps that can fail: a second commit or a later write is refused whatever
    // happens here.
    open_ = false;
    if (auto done = flush(); !done) {
        file_.discard();
        return done;
    }
    if (auto done = file_.commit(); !done) return std::unexpected(system_error(done.error()));
    return {};
}

}  // namespace korvalin::interop::file
