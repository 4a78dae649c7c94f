#pragma once
// Shared steps of whole-input reading: failure diagnostics, the output limit,
// bounded collection into memory and bounded copies into mapped temporary files.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/byte_buffer.hpp"
#include "core/io/byte_reader.hpp"
#include "core/io/io_error.hpp"
#include "core/io/limits.hpp"
#include "core/mmap/mapped_file.hpp"

namespace korvalin::core {

/// Decoded inputs smaller than this are held in memory, larger ones live in a
/// mapped anonymous temporary file; a plain input lives there only when it is
/// larger than this and than the memory budget. Either way the bytes are a
/// private copy that no change to the user's file can reach; memory costs
/// several times less to fill than a temporary file.
inline constexpr std::uint64_t kSmallInputBytes = 67'108'864;
/// The largest number of bytes moved by one read or write of a copy.
inline constexpr std::size_t kCopyChunkBytes = 65'536;

/// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// The text under which an input is reported: the path as lossy UTF-8, shared.
std::shared_ptr<const std::string> path_origin(std::string_view path);

/// E7101 with `message`, then ("path", the path as text) when a path is given,
/// then ("reason", the error's text).
Diagnostic read_failure(std::string_view message, std::optional<std::string_view> path, const IoError& error);

/// The bound on the bytes one input may produce.
struct OutputLimit {
    enum class Kind : std::uint8_t { Plain = 0, Compressed = 1 };

    Kind kind = Kind::Plain;
    std::uint64_t max = 0;             // Plain: the most bytes allowed
    std::uint64_t cap = 0;             // Compressed: decoding stops after cap + 1 bytes
    std::uint64_t compressed_len = 0;  // Compressed: size of the compressed file
    Limits limits{};                   // Compressed: the read's limits

    static OutputLimit plain(std::uint64_t max);
    /// cap = min(compressed_len × max_compression_ratio (saturating), max_decompressed_bytes).
    static OutputLimit compressed(std::uint64_t compressed_len, const Limits& limits);

    /// The byte count after which copying stops (one byte past it is produced).
    std::uint64_t bound() const { return kind == Kind::Plain ? max : cap; }
    /// Nothing when `produced` bytes are allowed, else the E1901 limit diagnostic.
    std::expected<void, Diagnostic> validate(std::uint64_t produced) const;
};

/// Makes room in `out` for `additional` bytes, never beyond `limit` bytes:
/// doubling growth clamped at the limit; E1901 when the limit would be passed,
/// the length overflows or the allocation fails.
std::expected<void, Diagnostic> reserve_output(std::vector<std::uint8_t>& out, std::size_t additional,
                                               std::uint64_t limit, std::optional<std::string_view> path);
std::expected<void, Diagnostic> reserve_output(ByteBuffer& out, std::size_t additional, std::uint64_t limit,
                                               std::optional<std::string_view> path);

/// Reads all of `reader` into memory under `limit`. With the input's size
/// known (`size_hint`, 0 when not), the bytes are read straight into a buffer
/// of that size and one byte more; the result is the same.
std::expected<ByteBuffer, Diagnostic> collect_checked(ByteReader& reader, const OutputLimit& limit,
                                                      std::string_view path, std::uint64_t size_hint = 0);

/// Copies all of `reader` into an anonymous temporary file under `limit` and
/// maps it. The copy is private to this process, so nobody can truncate it
/// while it is mapped.
std::expected<MappedFile, Diagnostic> map_checked(ByteReader& reader, const OutputLimit& limit, std::string_view path);

namespace detail {
/// Reserves `capacity` bytes in `buffer`; on failure the allocator's
/// explanation ("memory allocation failed because ...") and `buffer` unchanged.
std::optional<std::string> grow_capacity(std::vector<std::uint8_t>& buffer, std::size_t capacity);
std::optional<std::string> grow_capacity(ByteBuffer& buffer, std::size_t capacity);

/// The copy behind `map_checked` and the whole-input decoders: I/O failures are
/// E7101 with `message`.
std::expected<MappedFile, Diagnostic> copy_into_mapping(ByteReader& reader, const OutputLimit& limit,
                                                        std::string_view path, std::string_view message);
}  // namespace detail

/// The whole of a reader: in memory when it ends before `in_memory_below`
/// bytes, otherwise copied into an anonymous temporary file that is mapped.
using CollectedBytes = std::variant<ByteBuffer, MappedFile>;

/// Reads `reader` under `limit` into memory while it stays below
/// `in_memory_below` bytes; a longer one goes on, with what was read, into a
/// mapped anonymous temporary file. I/O failures are E7101 with `message`.
std::expected<CollectedBytes, Diagnostic> collect_or_map(ByteReader& reader, const OutputLimit& limit,
                                                         std::string_view path, std::string_view message,
                                                         std::uint64_t in_memory_below);

}  // namespace korvalin::core
