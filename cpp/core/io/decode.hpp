#pragma once
// Sniffing the compression of an input by its first bytes, and decoding gzip or
// zstd input into an input sink (memory or the granted temporary storage,
// under the input limits and the call's budget).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/diagnostic/diagnostic.hpp"
#include "core/io/byte_reader.hpp"
#include "core/io/collect.hpp"
#include "core/io/compression.hpp"
#include "core/io/file_handle.hpp"
#include "core/io/input_sink.hpp"
#include "core/io/limits.hpp"
#include "core/mmap/mapped_file.hpp"

namespace korvalin::core {

/// The compression announced by the first bytes of an input: gzip needs at
/// least the 2 bytes 1F 8B, zstd exactly the 4 bytes 28 B5 2F FD of a sniffed
/// prefix (at most 4 bytes). The file name plays no part.
Compression sniff_compression(std::span<const std::uint8_t> prefix);

/// The refusal of an input compressed in a way no reader decodes, told by
/// its first bytes (a bzip2 or xz stream header): E1001 with the message
/// "bzip2-compressed input is not supported; decompress it first" (or the
/// same for xz). Nothing for any other input.
std::optional<Diagnostic> unsupported_compression(std::span<const std::uint8_t> prefix);

/// The same for the first bytes of the file at `path`; nothing as well when
/// the file cannot be opened or read (its reader reports that).
std::optional<Diagnostic> unsupported_compression_of_file(const std::string& path);

/// A file whose first bytes were already read (for sniffing, or a whole read
/// that the file's size did not settle); reading replays them first, then
/// continues with the file, so consumers see the file from its start.
class ReplayReader final : public ByteReader {
public:
    ReplayReader(FileHandle file, ByteBuffer head);

    Compression compression() const { return compression_; }
    /// The bytes read ahead (at least the first 4 of the file, unless it is shorter).
    std::span<const std::uint8_t> prefix() const { return {head_.data(), head_.size()}; }
    const FileHandle& file() const { return file_; }

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

private:
    Compression compression_;
    std::size_t position_ = 0;
    ByteBuffer head_;
    FileHandle file_;
};

/// Reads up to 4 bytes of `file` (after the `head` bytes already read from
/// it) and decides its compression. A read error gives E7101 "input could not
/// be read" (the file is closed).
std::expected<ReplayReader, Diagnostic> sniff_reader(FileHandle file, std::string_view path, ByteBuffer head = {});

/// The compressed size the ratio limit divides by: E7101 "input size could not
/// be read" when the status query failed, "compressed input size could not be
/// determined" when it reports 0.
std::expected<std::uint64_t, Diagnostic> compressed_file_size(const std::expected<std::uint64_t, IoError>& size,
                                                              std::string_view path);

/// A sink for the decoded bytes of a `compression` input of `compressed_len`
/// bytes: the compressed limit of `bounds`, and the failure message of the
/// codec ("gzip stream could not be decoded" or "zstd stream could not be
/// decoded").
InputSink decoded_sink(const InputBounds& bounds, std::string_view path, Compression compression,
                       std::uint64_t compressed_len, InputSink::Form form = InputSink::Form::Bytes);

/// Decodes a gzip stream (every member) into `sink`. A stream of at most
/// kSmallInputBytes is read into memory first (charged to the sink's budget)
/// and its usual single member decoded in one call.
std::expected<void, Diagnostic> decode_gzip_into(ByteReader& reader, std::uint64_t compressed_len, InputSink& sink);

/// The same for a whole gzip input in memory (its length the compressed size).
std::expected<void, Diagnostic> decode_gzip_bytes_into(std::span<const std::uint8_t> packed, InputSink& sink);

/// Decodes a zstd stream (every frame) into `sink`.
std::expected<void, Diagnostic> decode_zstd_into(ByteReader& reader, InputSink& sink);

/// Decodes `reader` (a `compression` stream of `compressed_len` bytes) into
/// `sink`, by the codec of its compression.
std::expected<void, Diagnostic> decode_into(ByteReader& reader, Compression compression, std::uint64_t compressed_len,
                                            InputSink& sink);

}  // namespace korvalin::core
