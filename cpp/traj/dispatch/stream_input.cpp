#include "traj/dispatch/stream_input.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/io/collect.hpp"
#include "core/io/decode.hpp"
#include "core/io/file_handle.hpp"

namespace korvalin::traj {

// What the readers open: a memory file or a file of the temporary storage,
// with what it holds of the budget or the storage.
struct StreamInput::Copy {
    core::FileHandle file;
    std::shared_ptr<const core::InputCharge> charge;
};

namespace {

using Copied = std::expected<core::SunkBytes, core::Diagnostic>;

// The compression the first bytes of `file` announce, read without moving
// its offset; none when they cannot be read.
core::Compression compression_of(const core::FileHandle& file) {
    std::array<std::uint8_t, 4> head{};
    ssize_t got = -1;
    do {
        got = ::pread(file.fd(), head.data(), head.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return core::Compression::None;
    return core::sniff_compression(std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(got)));
}

// Every byte of `reader` (an input that cannot seek) copied as it is.
Copied copy_of(core::ByteReader& reader, const std::string& path, const core::InputBounds& bounds) {
    core::InputSink sink(bounds, path, core::OutputLimit::plain(bounds.limits.max_decompressed_bytes),
                         "input could not be copied", core::InputSink::Form::Descriptor);
    sink.unknown_size();
    if (auto read = core::drain(reader, sink); !read) return std::unexpected(std::move(read.error()));
    return std::move(sink).finish();
}

// `reader` (at its start, `size` bytes, gzip or zstd) decoded.
Copied decoded(core::ByteReader& reader, core::Compression compression, std::uint64_t size, const std::string& path,
               const core::InputBounds& bounds, bool unknown_size) {
    auto compressed = core::compressed_file_size(size, path);
    if (!compressed) return std::unexpected(std::move(compressed.error()));
    core::InputSink sink =
        core::decoded_sink(bounds, path, compression, *compressed, core::InputSink::Form::Descriptor);
    if (unknown_size) sink.unknown_size();
    if (auto done = core::decode_into(reader, compression, *compressed, sink); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return std::move(sink).finish();
}

}  // namespace

std::expected<StreamInput, TrajectoryIoError> StreamInput::prepare(const std::string& path,
                                                                   const core::InputBounds& bounds, bool decode) {
    StreamInput input;
    input.path_ = path;
    // A file that cannot be opened or told is left to the readers, which
    // report it as they do.
    auto file = core::FileHandle::open_read(path);
    if (!file) return input;
    if (bounds.cancellation) file->watch(*bounds.cancellation);
    auto status = file->status();
    if (!status) return input;
    Copied copy = std::unexpected(core::Diagnostic(core::Code::error(9001)));
    if (status->regular) {
        const core::Compression compression = compression_of(*file);
        if (!decode || compression == core::Compression::None) return input;
        core::FileReader reader(std::move(*file));
        copy = decoded(reader, compression, status->size, path, bounds, false);
    } else {
        auto reader = core::sniff_reader(std::move(*file), path);
        if (!reader) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(reader.error())));
        copy = copy_of(*reader, path, bounds);
        if (copy && decode && reader->compression() != core::Compression::None) {
            // The copy is decoded in turn, its length the compressed size.
            core::FileHandle& held = std::get<core::FileHandle>(copy->bytes);
            const std::uint64_t size = held.size().value_or(0);
            core::FileReader copy_reader(std::move(held));
            copy = decoded(copy_reader, reader->compression(), size, path, bounds, true);
        }
    }
    if (!copy) return std::unexpected(TrajectoryIoError::from_diagnostic(std::move(copy.error())));
    return input.holding(Copy{std::move(std::get<core::FileHandle>(copy->bytes)), std::move(copy->charge)});
}

StreamInput StreamInput::holding(Copy copy) {
    auto held = std::make_shared<const Copy>(std::move(copy));
    path_ = "/proc/self/fd/" + std::to_string(held->file.fd());
    copy_ = std::move(held);
    return std::move(*this);
}

}  // namespace korvalin::traj
