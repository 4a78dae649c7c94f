#include "core/io/input_buffer.hpp"

#include <algorithm>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/execution/memory.hpp"
#include "core/io/file_handle.hpp"

namespace korvalin::core {

namespace {

// A gzip or zstd input decoded: in memory below `in_memory_below` decoded
// bytes, from there in a mapped temporary file.
std::expected<CollectedBytes, Diagnostic> decode(ByteReader& reader, Compression compression,
                                                 std::uint64_t compressed_len, const Limits& limits,
                                                 std::string_view path, std::uint64_t in_memory_below) {
    return compression == Compression::Gzip ? decode_gzip_reader(reader, compressed_len, limits, path, in_memory_below)
                                            : decode_zstd_reader(reader, compressed_len, limits, path, in_memory_below);
}

// The same for a whole compressed input in memory (its length the
// compressed size): gzip through the one-call decoder.
std::expected<CollectedBytes, Diagnostic> decode_bytes(std::span<const std::uint8_t> packed, Compression compression,
                                                       const Limits& limits, std::string_view path,
                                                       std::uint64_t in_memory_below) {
    if (compression == Compression::Gzip) return decode_gzip_bytes(packed, limits, path, in_memory_below);
    MemoryReader reader(packed);
    return decode_zstd_reader(reader, packed.size(), limits, path, in_memory_below);
}

// The shared payload of decoded bytes.
template <class Payload>
Payload shared_payload(CollectedBytes bytes) {
    if (auto* owned = std::get_if<ByteBuffer>(&bytes)) return std::make_shared<const ByteBuffer>(std::move(*owned));
    return std::make_shared<const MappedFile>(std::move(std::get<MappedFile>(bytes)));
}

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

}  // namespace

std::expected<InputBuffer, Diagnostic> InputBuffer::open(const std::string& path, const Limits& limits) {
    return open(path, limits, kSmallInputBytes);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::open(const std::string& path, const Limits& limits,
                                                         std::uint64_t in_memory_below) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status();
    return from_file(std::move(*file), status, path, limits, in_memory_below);
}

std::optional<std::expected<InputBuffer, Diagnostic>> InputBuffer::open_at_most(const std::string& path,
                                                                                const Limits& limits,
                                                                                std::uint64_t at_most) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status();
    if (!status || !status->regular || status->size > at_most) return std::nullopt;
    return from_file(std::move(*file), status, path, limits, kSmallInputBytes);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::open_in_place(const std::string& path, const Limits& limits) {
    auto file = FileHandle::open_read(path);
    if (!file) return std::unexpected(read_failure("input could not be opened", path, file.error()));
    const std::expected<FileStatus, IoError> status = file->status();
    return from_file(std::move(*file), status, path, limits, kSmallInputBytes, true);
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
                                                              const std::string& path, const Limits& limits,
                                                              std::uint64_t in_memory_below, bool in_place) {
    const std::expected<std::uint64_t, IoError> size =
        status ? std::expected<std::uint64_t, IoError>(status->size) : std::unexpected(status.error());
    const bool small = size && *size < in_memory_below;
    // A large plain regular file may be mapped where it is, unread.
    const bool maps_in_place =
        in_place && status && status->regular && *size >= kInPlaceBytes && *size <= limits.max_decompressed_bytes;

    // A regular file read in memory, as most inputs are, is read whole at once:
    // its size and one byte more. A read of a regular file that comes short by
    // exactly that byte has met the end its status gave (a file still growing
    // is read as it stood then). Its first bytes then tell its compression.
    // Anything else (a file that changed size, a pipe, an empty file) goes on
    // with what was read, as if nothing had been read yet.
    ByteBuffer head;
    if (small && !maps_in_place && status->regular && *size != 0 && *size <= limits.max_decompressed_bytes) {
        const std::size_t want = static_cast<std::size_t>(*size) + 1;
        if (!detail::grow_capacity(head, want)) {
            head.resize(want);
            auto got = file.read_some(std::span<std::uint8_t>(head.data(), want));
            if (!got) return std::unexpected(read_failure("input could not be read", path, got.error()));
            head.resize(*got);
            if (*got == *size) return whole_file(std::move(head), limits, path, in_memory_below);
        }
    }

    auto reader = sniff_reader(std::move(file), path, std::move(head));
    if (!reader) return std::unexpected(std::move(reader.error()));

    Payload payload;
    switch (reader->compression()) {
        case Compression::Gzip:
        case Compression::Zstd: {
            auto compressed = compressed_file_size(size, path);
            if (!compressed) return std::unexpected(std::move(compressed.error()));
            // A decoded input below the in-memory size stays in memory, like a
            // plain file; a larger one lives in a mapped temporary file.
            auto decoded = decode(*reader, reader->compression(), *compressed, limits, path, in_memory_below);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            payload = shared_payload<Payload>(std::move(*decoded));
            break;
        }
        case Compression::None: {
            const OutputLimit limit = OutputLimit::plain(limits.max_decompressed_bytes);
            // A large file mapped in place is not copied at all. Otherwise a
            // plain file is read straight into memory: one copy from the
            // system's cache, which no later change to the file can reach (also
            // where no guard for a mapping in place could be had). Only a file
            // larger than the memory budget is copied into a temporary file
            // instead, which the system can page out.
            std::uint64_t produced = 0;
            std::optional<MappedFile> in_place_map;
            if (maps_in_place) {
                if (auto mapped = MappedFile::map_file_guarded(reader->file().fd())) in_place_map = std::move(*mapped);
            }
            if (in_place_map) {
                produced = in_place_map->size();
                payload = std::make_shared<const MappedFile>(std::move(*in_place_map));
            } else if (!size || small || *size <= MemoryBudget::automatic().bytes()) {
                auto bytes = collect_checked(*reader, limit, path, size ? *size : 0);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                produced = bytes->size();
                payload = std::make_shared<const ByteBuffer>(std::move(*bytes));
            } else {
                auto mapped = map_checked(*reader, limit, path);
                if (!mapped) return std::unexpected(std::move(mapped.error()));
                produced = mapped->size();
                payload = std::make_shared<const MappedFile>(std::move(*mapped));
            }
            if (auto cut = truncated_while_read(reader->file(), status, produced, path)) {
                return std::unexpected(std::move(*cut));
            }
            break;
        }
    }
    return opened(std::move(payload), reader->compression(), path);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::whole_file(ByteBuffer bytes, const Limits& limits,
                                                               std::string_view path, std::uint64_t in_memory_below) {
    const std::span<const std::uint8_t> read(bytes.data(), bytes.size());
    const Compression compression = sniff_compression(read.first(std::min<std::size_t>(read.size(), 4)));
    Payload payload;
    if (compression == Compression::None) {
        payload = std::make_shared<const ByteBuffer>(std::move(bytes));
    } else {
        auto decoded = decode_bytes(read, compression, limits, path, in_memory_below);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        payload = shared_payload<Payload>(std::move(*decoded));
    }
    return opened(std::move(payload), compression, path);
}

std::expected<InputBuffer, Diagnostic> InputBuffer::opened(Payload payload, Compression compression,
                                                           std::string_view path) {
    InputBuffer buffer(std::move(payload), path_origin(path));
    if (compression == Compression::None) {
        if (auto refused = unsupported_compression(buffer.as_bytes())) {
            refused->with_context("path", utf8_lossy(path));
            return std::unexpected(std::move(*refused));
        }
    }
    return buffer;
}

std::expected<InputBuffer, Diagnostic> InputBuffer::decompressed(InputBuffer input, const Limits& limits) {
    const std::span<const std::uint8_t> bytes = input.as_bytes();
    const Compression compression = sniff_compression(bytes.first(std::min<std::size_t>(bytes.size(), 4)));
    if (compression == Compression::None) {
        if (auto refused = unsupported_compression(bytes)) return std::unexpected(std::move(*refused));
        return input;
    }
    const std::string_view name = input.origin() ? std::string_view(*input.origin()) : std::string_view("(bytes)");
    auto decoded = decode_bytes(bytes, compression, limits, name, kSmallInputBytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return InputBuffer(shared_payload<Payload>(std::move(*decoded)), input.origin());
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
