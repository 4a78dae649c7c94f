#pragma once
// The windowed source handed to batch readers: a plain file read in windows,
// or a gzip/zstd file decompressed once into a spill file and read back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/io_error.hpp"
#include "core/io/source.hpp"
#include "core/io/spill_source.hpp"

namespace korvalin::core {

class ExecutionContext;
class ByteReader;

/// E7101 "structural source I/O failed" with ("operation", operation) and
/// ("reason", the error's text).
Diagnostic source_file_io_error(std::string_view operation, const IoError& error);

/// `Spilled` (a decompressed input) or `Plain` (an uncompressed file); windows
/// are forwarded to the held source unchanged.
class WindowedSourceFile final : public SourceBytes {
public:
    explicit WindowedSourceFile(SpillWindowedFile spilled) : source_(std::move(spilled)) {}
    explicit WindowedSourceFile(WindowedFile plain) : source_(std::move(plain)) {}

    std::expected<SourceWindow, Diagnostic> window(std::uint64_t offset, std::size_t length) override;

    bool is_spilled() const { return source_.index() == 0; }

private:
    std::variant<SpillWindowedFile, WindowedFile> source_;
};

/// Decompresses a gzip file (every member) once, in records of `window` bytes,
/// into a spill file of the context's temporary storage, and opens it for
/// windows of up to `window` bytes.
std::expected<SpillWindowedFile, Diagnostic> open_gzip(const std::string& path, std::size_t window,
                                                       const ExecutionContext& context);

/// As `open_gzip` for a zstd file (every frame).
std::expected<SpillWindowedFile, Diagnostic> open_zstd(const std::string& path, std::size_t window,
                                                       const ExecutionContext& context);

/// A stream (a pipe, a FIFO, a device) spooled whole the same way, decoded
/// on the way when its first bytes say gzip or zstd. Without temporary
/// storage it is refused before anything is read: E1902 "a structure read
/// from a stream requires bounded spill: temporary disk storage is disabled".
std::expected<SpillWindowedFile, Diagnostic> spool_stream(FileHandle stream, std::string_view path, std::size_t window,
                                                          const ExecutionContext& context);

/// The spooling step shared by all: decodes `decoder` into a new spill file;
/// its failures name `what` ("compressed structure", "a structure read from
/// a stream").
std::expected<SpillWindowedFile, Diagnostic> spool_decoded(ByteReader& decoder, std::size_t window,
                                                           const ExecutionContext& context,
                                                           std::string_view what = "compressed structure");

/// The spill key of the next spooled input: "structure-input-" and a
/// process-wide sequence number (0, 1, 2, ...).
std::string next_spool_key();

}  // namespace korvalin::core
