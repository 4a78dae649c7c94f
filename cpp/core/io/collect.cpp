#include "core/io/collect.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/io/file_handle.hpp"
#include "core/span/utf8.hpp"

namespace korvalin::core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A buffer of many megabytes that a read fills at once is backed by huge pages
// where the system offers them on request: one fault per 2 MiB instead of
// one per 4 KiB. Only the whole huge pages inside the buffer are asked for.
void advise_huge_pages(std::uint8_t* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < 4 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each maximal ill-formed sequence, and a character cut off by the end,
    // becomes one U+FFFD.
    while (const std::optional<Utf8Error> fault = find_utf8_error(bytes)) {
        out.append(bytes.substr(0, fault->valid_up_to)).append("\xEF\xBF\xBD");
        if (fault->error_len == 0) return out;
        bytes.remove_prefix(fault->valid_up_to + fault->error_len);
    }
    out.append(bytes);
    return out;
}

std::shared_ptr<const std::string> path_origin(std::string_view path) {
    return std::make_shared<const std::string>(utf8_lossy(path));
}

Diagnostic read_failure(std::string_view message, std::optional<std::string_view> path, const IoError& error) {
    Diagnostic d = Diagnostic(Code::error(7101)).with_message(message);
    if (path) d.with_context("path", utf8_lossy(*path));
    d.with_context("reason", error.message());
    return d;
}

OutputLimit OutputLimit::plain(std::uint64_t max) {
    OutputLimit limit;
    limit.kind = Kind::Plain;
    limit.max = max;
    return limit;
}

OutputLimit OutputLimit::compressed(std::uint64_t compressed_len, const Limits& limits) {
    OutputLimit limit;
    limit.kind = Kind::Compressed;
    std::uint64_t product;
    if (__builtin_mul_overflow(compressed_len, limits.max_compression_ratio, &product)) product = kU64Max;
    limit.cap = std::min(product, limits.max_decompressed_bytes);
    limit.compressed_len = compressed_len;
    limit.limits = limits;
    return limit;
}

std::expected<void, Diagnostic> OutputLimit::validate(std::uint64_t produced) const {
    if (kind == Kind::Plain) {
        if (produced > max) return std::unexpected(Limits::exceeded("decompressed bytes", produced));
        return {};
    }
    if (produced > limits.max_decompressed_bytes) {
        return std::unexpected(Limits::exceeded("decompressed bytes", produced));
    }
    std::uint64_t allowed;
    if (compressed_len != 0 && !__builtin_mul_overflow(compressed_len, limits.max_compression_ratio, &allowed) &&
        allowed < produced) {
        const std::uint64_t ratio = produced / compressed_len + (produced % compressed_len != 0 ? 1 : 0);
        return std::unexpected(Limits::exceeded("compression ratio", ratio));
    }
    return {};
}

namespace {

template <class Buffer>
std::expected<void, Diagnostic> reserve_output_in(Buffer& out, std::size_t additional, std::uint64_t limit,
                                                  std::optional<std::string_view> path) {
    std::size_t needed;
    if (__builtin_add_overflow(out.size(), additional, &needed)) {
        return std::unexpected(Limits::exceeded("decompressed bytes", "more than usize::MAX"));
    }
    const std::size_t capacity = out.capacity();
    if (needed <= capacity) return {};
    if (static_cast<std::uint64_t>(needed) > limit) {
        return std::unexpected(Limits::exceeded("decompressed bytes", static_cast<std::uint64_t>(needed)));
    }
    std::size_t doubled;
    if (__builtin_mul_overflow(capacity, std::size_t{2}, &doubled)) doubled = std::numeric_limits<std::size_t>::max();
    std::uint64_t target = std::max(doubled, needed);
    target = std::min(target, limit);
    const std::optional<std::string> why = detail::grow_capacity(out, static_cast<std::size_t>(target));
    if (why) {
        Diagnostic d = Diagnostic(Code::error(1901)).with_message("input buffer could not be allocated");
        if (path) d.with_context("path", utf8_lossy(*path));
        d.with_context("reason", *why);
        return std::unexpected(std::move(d));
    }
    return {};
}

}  // namespace

std::expected<void, Diagnostic> reserve_output(std::vector<std::uint8_t>& out, std::size_t additional,
                                               std::uint64_t limit, std::optional<std::string_view> path) {
    return reserve_output_in(out, additional, limit, path);
}

std::expected<void, Diagnostic> reserve_output(ByteBuffer& out, std::size_t additional, std::uint64_t limit,
                                               std::optional<std::string_view> path) {
    return reserve_output_in(out, additional, limit, path);
}

std::expected<ByteBuffer, Diagnostic> collect_checked(ByteReader& reader, const OutputLimit& limit,
                                                      std::string_view path, std::uint64_t size_hint) {
    const std::uint64_t max = limit.bound();
    ByteBuffer out;
    std::uint64_t total = 0;
    if (size_hint != 0 && size_hint < std::numeric_limits<std::size_t>::max()) {
        // The announced size and one byte more, which finds the end (or passes
        // the limit, by the same byte as the chunked reads below would).
        const std::uint64_t direct = std::min(size_hint, max) + 1;
        if (const std::optional<std::string> why = detail::grow_capacity(out, static_cast<std::size_t>(direct))) {
            Diagnostic d = Diagnostic(Code::error(1901)).with_message("input buffer could not be allocated");
            d.with_context("path", utf8_lossy(path));
            d.with_context("reason", *why);
            return std::unexpected(std::move(d));
        }
        out.resize(static_cast<std::size_t>(direct));
        advise_huge_pages(out.data(), out.size());
        while (total < direct) {
            auto got =
                reader.read(std::span<std::uint8_t>(out.data() + total, static_cast<std::size_t>(direct - total)));
            if (!got) return std::unexpected(read_failure("input could not be read", path, got.error()));
            if (*got == 0) break;
            total += *got;
        }
        out.resize(static_cast<std::size_t>(total));
        if (auto ok = limit.validate(total); !ok) return std::unexpected(std::move(ok.error()));
        if (total < direct) return out;
    }
    std::array<std::uint8_t, kCopyChunkBytes> scratch;
    for (;;) {
        const std::uint64_t room = max - std::min(max, total);
        const std::size_t request = room < kCopyChunkBytes - 1 ? static_cast<std::size_t>(room) + 1 : kCopyChunkBytes;
        auto got = reader.read(std::span<std::uint8_t>(scratch.data(), request));
        if (!got) return std::unexpected(read_failure("input could not be read", path, got.error()));
        if (*got == 0) return out;
        std::uint64_t next;
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(*got), &next)) {
            return std::unexpected(Limits::exceeded("decompressed bytes", "more than u64::MAX"));
        }
        if (auto ok = limit.validate(next); !ok) return std::unexpected(std::move(ok.error()));
        if (auto ok = reserve_output(out, *got, max, path); !ok) return std::unexpected(std::move(ok.error()));
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*got));
        total = next;
    }
}

namespace detail {

namespace {

template <class Buffer>
std::optional<std::string> grow_capacity_of(Buffer& buffer, std::size_t capacity) {
    try {
        buffer.reserve(capacity);
    } catch (const std::length_error&) {
        return "memory allocation failed because the computed capacity exceeded the collection's maximum";
    } catch (const std::bad_alloc&) {
        return "memory allocation failed because the memory allocator returned an error";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> grow_capacity(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
    return grow_capacity_of(buffer, capacity);
}

std::optional<std::string> grow_capacity(ByteBuffer& buffer, std::size_t capacity) {
    return grow_capacity_of(buffer, capacity);
}

/// Copies `reader` into an anonymous temporary file, after the bytes already
/// read from it (`head`), stopping one byte past the limit's bound, then maps
/// the copy. Every I/O failure is E7101 with `message`.
std::expected<MappedFile, Diagnostic> copy_after(ByteReader& reader, std::span<const std::uint8_t> head,
                                                 const OutputLimit& limit, std::string_view path,
                                                 std::string_view message) {
    auto file = FileHandle::anonymous_temporary();
    if (!file) return std::unexpected(read_failure(message, path, file.error()));
    if (!head.empty()) {
        if (auto put = file->write_all(head); !put) return std::unexpected(read_failure(message, path, put.error()));
    }
    const std::uint64_t bound = limit.bound();
    const bool unbounded = bound == kU64Max;
    std::vector<std::uint8_t> scratch(kCopyChunkBytes);
    std::uint64_t total = head.size();
    for (;;) {
        std::size_t request = kCopyChunkBytes;
        if (!unbounded) {
            if (total > bound) break;
            const std::uint64_t left = bound + 1 - total;
            request = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunkBytes));
        }
        auto got = reader.read(std::span<std::uint8_t>(scratch.data(), request));
        if (!got) return std::unexpected(read_failure(message, path, got.error()));
        if (*got == 0) break;
        if (auto put = file->write_all(std::span<const std::uint8_t>(scratch.data(), *got)); !put) {
            return std::unexpected(read_failure(message, path, put.error()));
        }
        total += *got;
    }
    if (auto ok = limit.validate(total); !ok) return std::unexpected(std::move(ok.error()));
    if (auto sought = file->seek(0); !sought) return std::unexpected(read_failure(message, path, sought.error()));
    auto mapped = MappedFile::map_file_unchecked(file->fd());
    if (!mapped) return std::unexpected(read_failure(message, path, mapped.error()));
    if (auto ok = limit.validate(mapped->size()); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*mapped);
}

std::expected<MappedFile, Diagnostic> copy_into_mapping(ByteReader& reader, const OutputLimit& limit,
                                                        std::string_view path, std::string_view message) {
    return copy_after(reader, {}, limit, path, message);
}

}  // namespace detail

std::expected<MappedFile, Diagnostic> map_checked(ByteReader& reader, const OutputLimit& limit, std::string_view path) {
    return detail::copy_into_mapping(reader, limit, path, "input could not be read");
}

std::expected<CollectedBytes, Diagnostic> collect_or_map(ByteReader& reader, const OutputLimit& limit,
                                                         std::string_view path, std::string_view message,
                                                         std::uint64_t in_memory_below) {
    // Small outputs stay in memory: a temporary file costs more to make than
    // such an input takes to read.
    const std::uint64_t bound = limit.bound();
    ByteBuffer head;
    std::uint64_t total = 0;
    while (total < in_memory_below) {
        if (bound != kU64Max && total > bound) break;
        const std::uint64_t left = bound == kU64Max ? kCopyChunkBytes : bound + 1 - total;
        const std::size_t request = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunkBytes));
        if (auto ok = reserve_output(head, request, kU64Max, path); !ok) return std::unexpected(std::move(ok.error()));
        const std::size_t before = head.size();
        head.resize(before + request);
        auto got = reader.read(std::span<std::uint8_t>(head.data() + before, request));
        if (!got) return std::unexpected(read_failure(message, path, got.error()));
        head.resize(before + *got);
        if (*got == 0) {
            if (auto ok = limit.validate(total); !ok) return std::unexpected(std::move(ok.error()));
            return CollectedBytes(std::move(head));
        }
        total += *got;
    }
    if (bound != kU64Max && total > bound) {
        if (auto ok = limit.validate(total); !ok) return std::unexpected(std::move(ok.error()));
    }
    auto mapped = detail::copy_after(reader, head, limit, path, message);
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    return CollectedBytes(std::move(*mapped));
}

}  // namespace korvalin::core
