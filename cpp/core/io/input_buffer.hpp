#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/byte_buffer.hpp"
#include "core/io/compression.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/input_sink.hpp"
#include "core/io/limits.hpp"
#include "core/mmap/mapped_file.hpp"

namespace korvalin::core {

/// A caller-owned block of bytes that an input buffer may borrow (the Python
/// layer wraps a bytes object this way). The bytes must stay unchanged while
/// the object lives.
class ExternalBytes {
public:
    virtual ~ExternalBytes() = default;
    virtual std::span<const std::uint8_t> bytes() const = 0;
};

/// The whole content of one structure input as one contiguous, read-only byte
/// view, with the name it came from. Copies share the payload; it can be read
/// from any number of threads and lives until the last copy is dropped.
class InputBuffer {
public:
    enum class Kind : std::uint8_t { Owned = 0, External = 1, Mapped = 2 };

    /// Opens a file and takes its bytes through one input sink (see
    /// core/io/input_sink.hpp) under `bounds`: a plain file is read into
    /// memory charged to the budget (or copied into the granted temporary
    /// storage), and a gzip or zstd file (known by its first bytes, not its
    /// name) is decoded the same way. A regular file whose size passes what
    /// the bounds allow is refused before it is read; a stream (a pipe, a
    /// FIFO, a device) is read until it ends or passes them. The open never
    /// waits: a FIFO waits for its writer in the first read, in slices that
    /// look at the cancellation token.
    static std::expected<InputBuffer, Diagnostic> open(const std::string& path, const InputBounds& bounds);
    /// The same under `limits` and an automatic budget of its own.
    static std::expected<InputBuffer, Diagnostic> open(const std::string& path, const Limits& limits);

    /// `open` of a file that, once opened, shows as a regular file of at most
    /// `at_most` bytes; nothing for any other file, which is closed unread (a
    /// file that cannot be opened gives the error `open` gives).
    static std::optional<std::expected<InputBuffer, Diagnostic>> open_at_most(const std::string& path,
                                                                              const InputBounds& bounds,
                                                                              std::uint64_t at_most);

    /// `open` for a caller that asks `changed()` once it has used the bytes:
    /// a plain regular file of kInPlaceBytes or more is mapped in place, under
    /// a guard that turns its truncation by another process into zero bytes
    /// and a `changed()` diagnostic instead of a fault. No copy is made.
    static std::expected<InputBuffer, Diagnostic> open_in_place(const std::string& path, const InputBounds& bounds);
    /// The plain size from which `open_in_place` maps a file in place.
    static constexpr std::uint64_t kInPlaceBytes = 1'048'576;

    /// For a buffer mapped in place: E7101 "input was truncated while it was
    /// read" or "input was changed while it was read" when the file was cut,
    /// rewritten or could not be read since it was mapped (what was made from
    /// the bytes is then not the file's content). Nothing otherwise.
    std::optional<Diagnostic> changed() const;

    /// The rest of `open` once the file is open and `status` was asked of it.
    /// A regular file that reads short of that size and then reports a smaller
    /// one was truncated under the read: E7101 "input was truncated while it
    /// was read".
    static std::expected<InputBuffer, Diagnostic> from_file(FileHandle file,
                                                            const std::expected<FileStatus, IoError>& status,
                                                            const std::string& path, const InputBounds& bounds,
                                                            bool in_place = false);

    /// Bytes handed over in memory, read as `open` reads a file: a gzip or
    /// zstd input (known by its first bytes) is decoded under `bounds` into a
    /// new buffer with the same origin, a bzip2 or xz one is refused
    /// (`unsupported_compression`), and any other input is returned as it is.
    static std::expected<InputBuffer, Diagnostic> decompressed(InputBuffer input, const InputBounds& bounds);
    /// The same under `limits` and an automatic budget of its own.
    static std::expected<InputBuffer, Diagnostic> decompressed(InputBuffer input, const Limits& limits);

    static InputBuffer from_vector(std::vector<std::uint8_t> bytes,
                                   std::shared_ptr<const std::string> origin = nullptr);
    static InputBuffer from_external(std::shared_ptr<const ExternalBytes> bytes,
                                     std::shared_ptr<const std::string> origin = nullptr);
    static InputBuffer from_mapped(std::shared_ptr<const MappedFile> mapped,
                                   std::shared_ptr<const std::string> origin = nullptr);

    Kind kind() const { return payload_.index() == kFilled ? Kind::Owned : static_cast<Kind>(payload_.index()); }
    std::size_t len() const { return as_bytes().size(); }
    std::span<const std::uint8_t> as_bytes() const;
    std::string_view as_text() const {
        auto b = as_bytes();
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    /// The path the buffer was opened from (invalid UTF-8 replaced), or null.
    const std::shared_ptr<const std::string>& origin() const { return origin_; }

private:
    // The first three in the order of Kind; the last is owned bytes that a
    // file read or a decoder filled.
    using Payload = std::variant<std::shared_ptr<const std::vector<std::uint8_t>>, std::shared_ptr<const ExternalBytes>,
                                 std::shared_ptr<const MappedFile>, std::shared_ptr<const ByteBuffer>>;
    static constexpr std::size_t kFilled = 3;
    InputBuffer(Payload payload, std::shared_ptr<const std::string> origin,
                std::shared_ptr<const InputCharge> charge = nullptr)
        : payload_(std::move(payload)), origin_(std::move(origin)), charge_(std::move(charge)) {}

    // The buffer of a sink's bytes.
    static InputBuffer of_sunk(SunkBytes sunk, std::shared_ptr<const std::string> origin);
    // The buffer of an opened file's payload, refused when its plain bytes are
    // of a compression no reader decodes.
    static std::expected<InputBuffer, Diagnostic> opened(InputBuffer buffer, Compression compression);

    Payload payload_;
    std::shared_ptr<const std::string> origin_;
    // What the bytes hold of the call's budget and temporary storage.
    std::shared_ptr<const InputCharge> charge_;
};

}  // namespace korvalin::core
