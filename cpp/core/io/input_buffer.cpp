#include "core/io/input_buffer.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/io/file_handle.hpp"

namespace korvalin::core {

namespace {

// A regular file that gave fewer bytes than its status promised and now
// reports a smaller size was cut while it was read: what was read is a part
// of the file, not the file. (A file whose status overstates its length for
// good, as a kernel attribute file does, keeps its size and is read as it is.)
std::optional<Diagnostic> truncated_while_read(const FileHandle& file, const std::expected<FileStatus, IoError>& status,
                                               std::uint64_t produced, std::string_view path) {
    if (!status || !status->regular || produced >= status->size) return std::nullopt;
    auto now = file.status();
    if (!now || now->size >= status->size) return std::nullopt;
    return Diagnostic(Code::error(7101))
        .with_message("input was truncated while it was read")
        .with_context("path", utf8_lossy(path))
        .with_context("reason", "its size fell from " + std::to_string(status->size) + " to " +
                                    std::to_string(now->size) + " bytes during the read");
}

// The first bytes of a regular file, read without moving its offset.
std::expected<std::size_t, IoError> head_of(const FileHandle& file, std::span<std::uint8_t> head) {
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(file.fd(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(IoError::last());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// A regular file is read in one request for its size and a byte more.
constexpr std::size_t kWholeRead = std::size_t{1} << 30;

// The first read of a regular file that is not mapped asks for this many
// bytes at most: its first bytes tell the compression, and a small file
// (most of those read) is then whole after one read, without a read of its
// head before it (a system call costs about a microsecond, a tenth of a
// small file's read).
constexpr std::size_t kFirstRead = 16 * 1024;

// The bytes already read from a file, then the rest of the file.
class PrefixedReader final : public ByteReader {
public:
    PrefixedReader(std::span<const std::uint8_t> prefix, ByteReader& rest) : prefix_(prefix), rest_(rest) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
        if (prefix_.empty()) return rest_.read(out);
        const std::size_t n = std::min(out.size(), prefix_.size());
        std::memcpy(out.data(), prefix_.data(), n);
        prefix_ = prefix_.subspan(n);
        return n;
    }

private:
    std::span<const std::uint8_t> prefix_;
    ByteReader& rest_;
};

}  // namespace

InputBuffer InputBuffer::of_sunk(SunkBytes sunk, std::shared_ptr<const std::string> origin) {
    if (auto* owned = std::get_if<ByteBuffer>(&sunk.bytes)) {
        return InputBuffer(std::make_shared<const ByteBuffer>(std::move(*owned)), std::move(origin),
                           std::move(sunk.charge));
    }
    return InputBuffer(std::make_shared<const MappedFile>(std::move(std::get<MappedFile>(sunk.bytes))),
                       std::move(origin), std::move(sunk.charge));
}

std::expected<InputBuffer, Diagnostic> InputBuffer::open(const std::string& path, const InputBounds& bounds) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status_at_open();
    return from_file(std::move(*file), status, path, bounds);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::open(const std::string& path, const Limits& limits) {
    return open(path, InputBounds::with_budget(limits));
}

std::optional<std::expected<InputBuffer, Diagnostic>> InputBuffer::open_at_most(const std::string& path,
                                                                                const InputBounds& bounds,
                                                                                std::uint64_t at_most) {
    // Read whole through read_some, or not at all: the status flags of the
    // open may stay.
    auto file = FileHandle::open_read_through(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status_at_open();
    if (!status || !status->regular || status->size > at_most) return std::nullopt;
    return from_file(std::move(*file), status, path, bounds);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::open_in_place(const std::string& path, const InputBounds& bounds) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status_at_open();
    return from_file(std::move(*file), status, path, bounds, true);
}

std::optional<Diagnostic> InputBuffer::changed() const {
    if (payload_.index() != 2) return std::nullopt;
    std::optional<MappedFile::Change> change = std::get<2>(payload_)->change();
    if (!change) return std::nullopt;
    Diagnostic d = Diagnostic(Code::error(7101))
                       .with_message(change->truncated ? "input was truncated while it was read"
                                                       : "input was changed while it was read");
    if (origin_) d.with_context("path", *origin_);
    d.with_context("reason", std::move(change->reason));
    return d;
}

std::expected<InputBuffer, Diagnostic> InputBuffer::from_file(FileHandle file,
                                                              const std::expected<FileStatus, IoError>& status,
                                                              const std::string& path, const InputBounds& bounds,
                                                              bool in_place) {
    if (bounds.cancellation) file.watch(*bounds.cancellation);
    const OutputLimit plain = OutputLimit::plain(bounds.limits.max_decompressed_bytes);

    if (status && status->regular && status->size > 0) {
        // A file of known size: its first bytes tell its compression. A
        // large one that may be mapped where it lies has them read without
        // moving its offset; any other has them from its first read, which
        // holds a small file whole, and they are read again from memory.
        const bool may_map = in_place && status->size >= kInPlaceBytes;
        std::array<std::uint8_t, kFirstRead> first;
        std::size_t got = 0;
        if (may_map) {
            auto head = head_of(file, std::span<std::uint8_t>(first.data(), 4));
            if (!head) return std::unexpected(read_failure("input could not be read", path, head.error()));
            got = *head;
        } else {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(status->size + 1, kFirstRead));
            while (got < want) {
                auto n = file.read_some(std::span<std::uint8_t>(first.data() + got, want - got));
                if (!n) return std::unexpected(read_failure("input could not be read", path, n.error()));
                if (*n == 0) break;
                got += *n;
                if (got >= status->size || got >= 4) break;
            }
        }
        const Compression compression =
            sniff_compression(std::span<const std::uint8_t>(first.data(), std::min<std::size_t>(got, 4)));
        FileReader reader(std::move(file));
        PrefixedReader whole(
            may_map ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(first.data(), got), reader);
        if (compression != Compression::None) {
            InputSink sink = decoded_sink(bounds, path, compression, status->size);
            if (auto decoded = decode_into(whole, compression, status->size, sink); !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
            auto bytes = std::move(sink).finish();
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return opened(of_sunk(std::move(*bytes), path_origin(path)), compression);
        }
        // A large plain file may be mapped where it is, unread.
        if (may_map && status->size <= plain.bound()) {
            if (auto mapped = MappedFile::map_file_guarded(reader.file().fd())) {
                return opened(InputBuffer(std::make_shared<const MappedFile>(std::move(*mapped)), path_origin(path)),
                              compression);
            }
        }
        // Otherwise it is read straight into memory (one copy from the
        // system's cache, which no later change to the file can reach), or
        // copied into the granted storage when it is large; a plain one is
        // refused before more is read when the bounds cannot take it.
        InputSink sink(bounds, path, plain);
        if (auto room = sink.expect(status->size); !room) return std::unexpected(std::move(room.error()));
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(status->size + 1, kWholeRead));
        if (auto read = drain(whole, sink, chunk, status->size); !read) return std::unexpected(std::move(read.error()));
        if (auto cut = truncated_while_read(reader.file(), status, sink.size(), path)) {
            return std::unexpected(std::move(*cut));
        }
        auto bytes = std::move(sink).finish();
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return opened(of_sunk(std::move(*bytes), path_origin(path)), compression);
    }

    // A stream, or a file whose size says nothing (empty, or an attribute
    // file that reports none): read until it ends or passes the bounds.
    auto reader = sniff_reader(std::move(file), path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    const Compression compression = reader->compression();
    if (compression != Compression::None) {
        const std::expected<std::uint64_t, IoError> size =
            status ? std::expected<std::uint64_t, IoError>(status->size) : std::unexpected(status.error());
        auto compressed = compressed_file_size(size, path);
        if (!compressed) return std::unexpected(std::move(compressed.error()));
        InputSink sink = decoded_sink(bounds, path, compression, *compressed);
        sink.unknown_size();
        if (auto decoded = decode_into(*reader, compression, *compressed, sink); !decoded) {
            return std::unexpected(std::move(decoded.error()));
        }
        auto bytes = std::move(sink).finish();
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return opened(of_sunk(std::move(*bytes), path_origin(path)), compression);
    }
    InputSink sink(bounds, path, plain);
    sink.unknown_size();
    if (auto read = drain(*reader, sink); !read) return std::unexpected(std::move(read.error()));
    auto bytes = std::move(sink).finish();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return opened(of_sunk(std::move(*bytes), path_origin(path)), compression);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::opened(InputBuffer buffer, Compression compression) {
    if (compression == Compression::None) {
        if (auto refused = unsupported_compression(buffer.as_bytes())) {
            if (buffer.origin_) refused->with_context("path", *buffer.origin_);
            return std::unexpected(std::move(*refused));
        }
    }
    return buffer;
}

std::expected<InputBuffer, Diagnostic> InputBuffer::decompressed(InputBuffer input, const InputBounds& bounds) {
    const std::span<const std::uint8_t> bytes = input.as_bytes();
    const Compression compression = sniff_compression(bytes.first(std::min<std::size_t>(bytes.size(), 4)));
    if (compression == Compression::None) {
        if (auto refused = unsupported_compression(bytes)) return std::unexpected(std::move(*refused));
        return input;
    }
    const std::string_view name = input.origin() ? std::string_view(*input.origin()) : std::string_view("(bytes)");
    InputSink sink = decoded_sink(bounds, name, compression, bytes.size());
    std::expected<void, Diagnostic> decoded;
    if (compression == Compression::Gzip) {
        decoded = decode_gzip_bytes_into(bytes, sink);
    } else {
        MemoryReader reader(bytes);
        decoded = decode_zstd_into(reader, sink);
    }
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto sunk = std::move(sink).finish();
    if (!sunk) return std::unexpected(std::move(sunk.error()));
    return of_sunk(std::move(*sunk), input.origin());
}

std::expected<InputBuffer, Diagnostic> InputBuffer::decompressed(InputBuffer input, const Limits& limits) {
    return decompressed(std::move(input), InputBounds::with_budget(limits));
}

InputBuffer InputBuffer::from_vector(std::vector<std::uint8_t> bytes, std::shared_ptr<const std::string> origin) {
    return InputBuffer(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::move(origin));
}

InputBuffer InputBuffer::from_external(std::shared_ptr<const ExternalBytes> bytes,
                                       std::shared_ptr<const std::string> origin) {
    return InputBuffer(std::move(bytes), std::move(origin));
}

InputBuffer InputBuffer::from_mapped(std::shared_ptr<const MappedFile> mapped,
                                     std::shared_ptr<const std::string> origin) {
    return InputBuffer(std::move(mapped), std::move(origin));
}

std::span<const std::uint8_t> InputBuffer::as_bytes() const {
    switch (payload_.index()) {
        case 0: {
            const auto& v = *std::get<0>(payload_);
            return {v.data(), v.size()};
        }
        case 1: return std::get<1>(payload_)->bytes();
        case 2: return std::get<2>(payload_)->bytes();
        default: {
            const auto& v = *std::get<kFilled>(payload_);
            return {v.data(), v.size()};
        }
    }
}

}  // namespace korvalin::core
