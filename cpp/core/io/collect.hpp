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

/// Inputs read or decoded into memory move into the temporary storage a
/// call's context grants from this size on (see core/io/input_sink.hpp);
/// below it they stay in memory, which costs several times less to fill than
/// a temporary file.
inline constexpr std::uint64_t kSmallInputBytes = 67'108'864;
/// The largest number of bytes moved by one read or write of a copy.
inline constexpr std::size_t kCopyChunkBytes = 65'536;

/// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// The text under which an input is reported: the path as lossy UTF-8, shared.
std::shared_ptr<const std::string> path_origin(std::string_view path);

/// E7101 with `message`, then ("path", the path as text) when a path is given,
/// then ("reason", the error's text); for a wait that the call's cancellation
/// ended (IoError::cancelled), E1904 "execution cancelled" with the path.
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

namespace detail {
/// Reserves `capacity` bytes in `buffer`; on failure the allocator's
/// explanation ("memory allocation failed because ...") and `buffer` unchanged.
std::optional<std::string> grow_capacity(std::vector<std::uint8_t>& buffer, std::size_t capacity);
std::optional<std::string> grow_capacity(ByteBuffer& buffer, std::size_t capacity);
}  // namespace detail

}  // namespace korvalin::core
