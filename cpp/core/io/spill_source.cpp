/*
 * Serves byte windows from a spill file made of checksummed, fixed-width records. open charges the
 * memory budget, opens the file and allocates one buffer for a record and one for the window.
 * window then splits the requested range at record boundaries, has load bring in each record that
 * is not already cached, and joins the pieces in the window buffer. Both buffers are reused from
 * call to call, so a returned window is a borrowed view that the next non-empty request
 * overwrites.
 */
#include "core/io/spill_source.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/execution/context.hpp"
#include "core/io/limits.hpp"

namespace korvalin::core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Assembles a little-endian value from the highest byte down, independent of the host's byte
// order: the bytes 5, 1, 0, 0, 0, 0, 0, 0 give 1 × 256 + 5 = 261.
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Diagnostic spill_source_io_error(std::string_view operation, const IoError& error) {
    std::string message = "spill source ";
    message += operation;
    message += " failed: ";
    message += error.message();
    return Diagnostic(Code::error(1902)).with_message(message);
}

SpillWindowedFile::SpillWindowedFile(SpillArtifact artifact, std::vector<std::uint8_t> window,
                                     std::vector<std::uint8_t> record, MemoryReservation reservation,
                                     std::uint64_t record_width, std::uint64_t logical_len, std::size_t window_capacity,
                                     FileHandle file)
    : artifact_(std::move(artifact)),
      window_(std::move(window)),
      record_(std::move(record)),
      reservation_(std::move(reservation)),
      record_width_(record_width),
      logical_len_(logical_len),
      window_capacity_(window_capacity),
      file_(std::move(file)) {}

std::expected<SpillWindowedFile, Diagnostic> SpillWindowedFile::open(SpillArtifact artifact, std::uint64_t record_width,
                                                                     std::uint64_t logical_len,
                                                                     std::uint64_t window_capacity,
                                                                     const ExecutionContext& context) {
    // The record width is a divisor in window, so zero must not get past this point.
    if (record_width == 0 || window_capacity == 0) {
        return std::unexpected(source_resource_error("spill source buffers must be non-zero"));
    }
    std::uint64_t both;
    if (__builtin_add_overflow(record_width, window_capacity, &both)) {
        return std::unexpected(source_resource_error("spill source buffer size overflow"));
    }
    // One reservation covers both buffers. It moves into the returned object, so the budget stays
    // charged for as long as the buffers exist.
    auto reservation = context.try_reserve(both);
    if (!reservation) return std::unexpected(source_resource_error(reservation.error().message()));
    auto file = FileHandle::open_read(artifact.path().string());
    if (!file) return std::unexpected(spill_source_io_error("open", file.error()));
    // Sizes past the address space cannot be allocated: the allocator reports it.
    constexpr std::uint64_t kSizeMax = std::numeric_limits<std::size_t>::max();
    // Clamping before the cast keeps a 64-bit size from wrapping to a small one where size_t is
    // narrower, which would yield a buffer shorter than promised.
    auto window = detail::allocate_buffer(static_cast<std::size_t>(std::min(window_capacity, kSizeMax)), false);
    if (!window) return std::unexpected(source_resource_error(window.error()));
    auto record = detail::allocate_buffer(static_cast<std::size_t>(std::min(record_width, kSizeMax)), false);
    if (!record) return std::unexpected(source_resource_error(record.error()));
    return SpillWindowedFile(std::move(artifact), std::move(*window), std::move(*record), std::move(*reservation),
                             record_width, logical_len, static_cast<std::size_t>(window_capacity), std::move(*file));
}

// Reads record k into record_ and verifies it. With a width of 100 the stride is 116, so record 2
// starts at byte 8 + 2 × 116 = 240.
std::expected<void, Diagnostic> SpillWindowedFile::load(std::uint64_t k) {
    // The cache mark is dropped first because the steps below overwrite record_; after a failure
    // halfway, a mark left in place would pass off damaged bytes as a good record.
    cached_record_.reset();
    std::uint64_t stride;
    if (__builtin_add_overflow(record_width_, kSpillRecordHeaderBytes, &stride)) {
        return std::unexpected(source_resource_error("spill record stride overflow"));
    }
    std::uint64_t offset;
    // The second test leaves room for the file header, so the addition in the seek below cannot
    // wrap.
    if (__builtin_mul_overflow(k, stride, &offset) || offset > kU64Max - kSpillHeaderBytes) {
        return std::unexpected(source_resource_error("spill record offset overflow"));
    }
    if (auto sought = file_.seek(kSpillHeaderBytes + offset); !sought) {
        return std::unexpected(spill_source_io_error("seek", sought.error()));
    }
    std::array<std::uint8_t, kSpillRecordHeaderBytes> header;
    if (auto got = file_.read_exact(header); !got) {
        return std::unexpected(spill_source_io_error("read header", got.error()));
    }
    // The record header holds the payload length in its first eight bytes and the payload hash in
    // the next eight.
    const std::uint64_t length = le64(header.data());
    // The length comes from disk and is checked before it sizes the buffer, which keeps record_
    // within the width that was reserved.
    if (length > record_width_) return std::unexpected(source_resource_error("spill record exceeds configured width"));
    record_.resize(static_cast<std::size_t>(length));
    if (auto got = file_.read_exact(record_); !got) {
        return std::unexpected(spill_source_io_error("read payload", got.error()));
    }
    if (spill_record_hash(record_) != le64(header.data() + 8)) {
        return std::unexpected(source_resource_error("spill record checksum mismatch"));
    }
    // Set only after the hash matches, so a cached record is a verified one.
    cached_record_ = k;
    return {};
}

std::expected<SourceWindow, Diagnostic> SpillWindowedFile::window(std::uint64_t offset, std::size_t length) {
    // This comes before the end-of-data test, so an oversized request fails even when its offset
    // lies past the end.
    if (length > window_capacity_) {
        return std::unexpected(source_resource_error("requested spill window exceeds capacity"));
    }
    // Reading at or past the end gives an empty window, not an error. It also guarantees that the
    // subtraction below cannot go negative.
    if (offset >= logical_len_ || length == 0) return SourceWindow{{}, offset};
    // Requests that cross the end are shortened: with a logical length of 10, offset 8 and length
    // 4 yield 2 bytes.
    const std::uint64_t want = std::min<std::uint64_t>(length, logical_len_ - offset);
    window_.clear();
    std::uint64_t p = offset;
    // Each turn copies what one record can give. With a width of 4 and a logical length of 10,
    // offset 3 and length 6 take 1 byte from record 0, 4 from record 1 and 1 from record 2.
    while (window_.size() < want) {
        const std::uint64_t k = p / record_width_;
        const std::uint64_t in = p % record_width_;
        // An empty cache mark compares unequal to every index, so the first request always loads.
        if (cached_record_ != k) {
            if (auto loaded = load(k); !loaded) return std::unexpected(std::move(loaded.error()));
        }
        // A record shorter than the logical length implies would make the next step copy nothing
        // and loop forever, or underflow its subtraction.
        if (in >= record_.size()) {
            return std::unexpected(source_resource_error("spill source ended before its logical length"));
        }
        const std::uint64_t take = std::min<std::uint64_t>(want - window_.size(), record_.size() - in);
        const auto first = record_.begin() + static_cast<std::ptrdiff_t>(in);
        window_.insert(window_.end(), first, first + static_cast<std::ptrdiff_t>(take));
        if (__builtin_add_overflow(p, take, &p)) {
            return std::unexpected(source_resource_error("spill source offset overflow"));
        }
    }
    return SourceWindow{std::span<const std::uint8_t>(window_.data(), window_.size()), offset};
}

}  // namespace korvalin::core
