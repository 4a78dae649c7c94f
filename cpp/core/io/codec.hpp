#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/io/byte_reader.hpp"

namespace korvalin::core {

/// Streaming gzip decoder over another reader. Every member of the stream is
/// decoded in turn (files made by bgzip or by concatenating .gz files hold
/// several); each member's CRC-32 and length are verified. Zero bytes after the
/// last member are ignored as padding; anything else there is a corrupt header.
/// Errors carry the codec texts "invalid gzip header", "gzip header field too
/// long", "corrupt deflate stream", "incomplete deflate stream", "unexpected end
/// of file" and "corrupt gzip stream does not have a matching checksum".
class GzipDecoder final : public ByteReader {
public:
    static constexpr std::size_t kInputBufferSize = 32'768;

    explicit GzipDecoder(ByteReader& source);
    ~GzipDecoder() override;
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Streaming zstd decoder without dictionary over another reader: every frame
/// is decoded one after another until the input ends; input that ends inside a
/// frame is the error "incomplete frame"; other errors carry the zstd library's
/// error name.
class ZstdDecoder final : public ByteReader {
public:
    /// Fails with the library's text when no decompression context can be made.
    static std::expected<std::unique_ptr<ZstdDecoder>, std::string> create(ByteReader& source);
    ~ZstdDecoder() override;
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override;

private:
    struct State;
    explicit ZstdDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvalin::core
