/*
 * Serves byte windows at arbitrary offsets, from a file by seek and read or from bytes in memory.
 * Each source fills one buffer of its own, which the next non-empty window overwrites. A request
 * above the window capacity is refused before the offset is looked at, so it fails even past the
 * end.
 */
#include "core/io/source.hpp"

#include <algorithm>

#include "core/execution/context.hpp"
#include "core/io/collect.hpp"

namespace korvalin::core {

Diagnostic source_io_failure(std::string_view message, const IoError& error) {
    return Diagnostic(Code::error(7101)).with_message(message).with_context("reason", error.message());
}

namespace detail {

std::expected<std::vector<std::uint8_t>, std::string> allocate_buffer(std::size_t size, bool zero_fill) {
    std::vector<std::uint8_t> buffer;
    if (auto why = grow_capacity(buffer, size)) return std::unexpected(std::move(*why));
    if (zero_fill) buffer.resize(size);
    return buffer;
}

}  // namespace detail

WindowedFile::WindowedFile(FileHandle file, std::uint64_t length, std::vector<std::uint8_t> buffer,
                           MemoryReservation reservation)
    : buffer_(std::move(buffer)), reservation_(std::move(reservation)), length_(length), file_(std::move(file)) {}

std::expected<WindowedFile, Diagnostic> WindowedFile::open(const std::string& path, std::size_t window,
                                                           const ExecutionContext& context) {
    // Reserved first, so a window the budget refuses fails before the file is opened or the buffer
    // allocated.
    auto reservation = context.try_reserve(window);
    if (!reservation) {
        return std::unexpected(Diagnostic(Code::error(1902)).with_message(reservation.error().message()));
    }
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(source_io_failure("source file could not be opened", file.error()));
    // The length is taken once: bytes appended to the file later are not served.
    auto length = file->size();
    if (!length) return std::unexpected(source_io_failure("source length could not be read", length.error()));
    // Must be filled, not just reserved: `window` takes the buffer's size as its limit.
    auto buffer = detail::allocate_buffer(window, true);
    if (!buffer) return std::unexpected(Diagnostic(Code::error(1902)).with_message(buffer.error()));
    return WindowedFile(std::move(*file), *length, std::move(*buffer), std::move(*reservation));
}

std::expected<SourceWindow, Diagnostic> WindowedFile::window(std::uint64_t offset, std::size_t length) {
    if (length > buffer_.size()) {
        return std::unexpected(Diagnostic(Code::error(1902))
                                   .with_context("requested bytes", length)
                                   .with_context("window bytes", buffer_.size()));
    }
    // Also keeps the subtraction below from wrapping, as `offset` is less than `length_` from here
    // on.
    if (offset >= length_ || length == 0) return SourceWindow{{}, offset};
    if (auto sought = file_.seek(offset); !sought) {
        return std::unexpected(source_io_failure("source window could not seek", sought.error()));
    }
    // With a file of 100 bytes, offset 90 and length 64, this wants 10. The minimum is taken in 64
    // bits and never exceeds `length`, so the narrowing loses nothing.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, length_ - offset));
    auto got = file_.read_up_to(std::span<std::uint8_t>(buffer_.data(), want));
    if (!got) return std::unexpected(source_io_failure("source window could not be read", got.error()));
    // Spans the bytes actually read, which may be fewer than wanted, so stale buffer contents stay
    // out of the window.
    return SourceWindow{std::span<const std::uint8_t>(buffer_.data(), *got), offset};
}

std::expected<SourceWindow, Diagnostic> MemorySourceBytes::window(std::uint64_t offset, std::size_t length) {
    if (length > capacity_) return std::unexpected(Diagnostic(Code::error(1902)));
    if (offset >= bytes_.size() || length == 0) return SourceWindow{{}, offset};
    const std::size_t n = std::min<std::size_t>(length, bytes_.size() - offset);
    const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    // Refills the same vector, so a span from an earlier call must not be used afterwards. With 10
    // bytes held, offset 8 and length 4 copy the last 2.
    held_.assign(first, first + static_cast<std::ptrdiff_t>(n));
    return SourceWindow{std::span<const std::uint8_t>(held_), offset};
}

}  // namespace korvalin::core
