#pragma once
// Byte windows over an input at arbitrary offsets, for streamed batch readers
// that never hold a whole input in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/memory.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/io_error.hpp"

namespace korvalin::core {

class ExecutionContext;

/// A window of source bytes, borrowed from the source's own buffer: valid until
/// the next call on the same source. Empty at or past the end.
struct SourceWindow {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;  // always the offset that was asked for
};

/// A source of byte windows, used by one caller at a time.
class SourceBytes {
public:
    virtual ~SourceBytes() = default;
    /// At most `length` bytes from `offset`; `length` above the window capacity
    /// fails; an offset at or past the end, or a length of 0, gives an empty window.
    virtual std::expected<SourceWindow, Diagnostic> window(std::uint64_t offset, std::size_t length) = 0;
};

/// Windows over bytes held in memory. Each window is a copy in its own
/// buffer, so a reader cannot see past the window it asked for.
class MemorySourceBytes final : public SourceBytes {
public:
    MemorySourceBytes(std::string bytes, std::size_t capacity) : bytes_(std::move(bytes)), capacity_(capacity) {}

    /// A window longer than the capacity fails with E1902.
    std::expected<SourceWindow, Diagnostic> window(std::uint64_t offset, std::size_t length) override;

private:
    std::string bytes_;
    std::size_t capacity_;
    std::vector<std::uint8_t> held_;
};

/// E7101 with `message` and ("reason", the error's text).
Diagnostic source_io_failure(std::string_view message, const IoError& error);

/// An uncompressed file read by seek and read into one window buffer, whose
/// bytes are paid from the memory budget while the source lives.
class WindowedFile final : public SourceBytes {
public:
    WindowedFile(FileHandle file, std::uint64_t length, std::vector<std::uint8_t> buffer,
                 MemoryReservation reservation);

    /// Reserves `window` bytes from the context's budget, opens `path`, takes its
    /// length and allocates the window buffer.
    static std::expected<WindowedFile, Diagnostic> open(const std::string& path, std::size_t window,
                                                        const ExecutionContext& context);

    std::expected<SourceWindow, Diagnostic> window(std::uint64_t offset, std::size_t length) override;

    std::uint64_t length() const { return length_; }
    std::size_t capacity() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    MemoryReservation reservation_;
    std::uint64_t length_;
    FileHandle file_;
};

namespace detail {
/// A zero-filled buffer of `size` bytes, or the allocator's explanation
/// ("memory allocation failed because ...").
std::expected<std::vector<std::uint8_t>, std::string> allocate_buffer(std::size_t size, bool zero_fill);
}  // namespace detail

}  // namespace korvalin::core
