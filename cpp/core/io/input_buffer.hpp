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

    /// Opens a file: a plain file is read into memory (one larger than the
    /// memory budget and than kSmallInputBytes is copied into an anonymous
    /// temporary file that is mapped), and a gzip or zstd file (known by its
    /// first bytes, not its name) is decoded into memory or, from
    /// kSmallInputBytes decoded bytes on, into such a file. Every way is
    /// bounded by `limits`; none needs a usable temporary directory.
    static std::expected<InputBuffer, Diagnostic> open(const std::string& path, const Limits& limits);
    /// The same with another size from which inputs may be mapped.
    static std::expected<InputBuffer, Diagnostic> open(const std::string& path, const Limits& limits,
                                                       std::uint64_t in_memory_below);

    /// `open` of a file that, once opened, shows as a regular file of at most
    /// `at_most` bytes; nothing for any other file, which is closed unread (a
    /// file that cannot be opened gives the error `open` gives).
    static std::optional<std::expected<InputBuffer, Diagnostic>> open_at_most(const std::string& path,
                                                                              const Limits& limits,
                                                                              std::uint64_t at_most);

    /// `open` for a caller that asks `changed()` once it has used the bytes:
    /// a plain regular file of kInPlaceBytes or more is mapped in place, under
    /// a guard that turns its truncation by another process into zero bytes
    /// and a `changed()` diagnostic instead of a fault. No copy is made.
    static std::expected<InputBuffer, Diagnostic> open_in_place(const std::string& path, const Limits& limits);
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
                                                            const std::string& path, const Limits& limits,
                                                            std::uint64_t in_memory_below, bool in_place = false);

    /// Bytes handed over in memory, read as `open` reads a file: a gzip or
    /// zstd input (known by its first bytes) is decoded under `limits` into a
    /// new buffer with the same origin, a bzip2 or xz one is refused
    /// (`unsupported_compression`), and any other input is returned as it is.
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
    InputBuffer(Payload payload, std::shared_ptr<const std::string> origin)
        : payload_(std::move(payload)), origin_(std::move(origin)) {}

    // The rest of `open` for a file read whole into `bytes`.
    static std::expected<InputBuffer, Diagnostic> whole_file(ByteBuffer bytes, const Limits& limits,
                                                             std::string_view path, std::uint64_t in_memory_below);
    // The buffer of an opened file's payload, refused when its plain bytes are
    // of a compression no reader decodes.
    static std::expected<InputBuffer, Diagnostic> opened(Payload payload, Compression compression,
                                                         std::string_view path);

    Payload payload_;
    std::shared_ptr<const std::string> origin_;
};

}  // namespace korvalin::core
