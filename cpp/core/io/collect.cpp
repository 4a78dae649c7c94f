/*
 * Turns raw paths and I/O errors into diagnostics, and bounds how many bytes an input may produce
 * and how far its buffer may grow. An OutputLimit is built by one of two factories and later
 * judges a produced count in validate. reserve_output works apart from it, on a plain number: it
 * picks a capacity within that number, and detail::grow_capacity turns an allocation exception
 * into text that becomes part of the returned Diagnostic. No state is kept between calls.
 */
#include "core/io/collect.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/span/utf8.hpp"

namespace korvalin::core {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Copies the valid run before each fault, adds the replacement, then drops both from the view, so
// "a\xFF" "b" gives "a", U+FFFD, "b". The reserved size is only a first guess, since a one-byte
// fault grows to three bytes.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each maximal ill-formed sequence, and a character cut off by the end,
    // becomes one U+FFFD.
    while (const std::optional<Utf8Error> fault = find_utf8_error(bytes)) {
        out.append(bytes.substr(0, fault->valid_up_to)).append("\xEF\xBF\xBD");
        // Length 0 marks a sequence cut off by the end. Without this return the same tail would be
        // found again forever.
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
    // A wait for input that the call's cancellation ended is no I/O failure.
    if (error.is_cancelled()) {
        // The caller's message and the error's own text are both dropped here.
        Diagnostic d = Diagnostic(Code::error(1904)).with_message("execution cancelled");
        if (path) d.with_context("path", utf8_lossy(*path));
        return d;
    }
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
    // Saturating keeps a huge product from wrapping to a small cap. With 1,000 compressed bytes,
    // ratio 100 and a maximum of 50,000, the cap is 50,000.
    if (__builtin_mul_overflow(compressed_len, limits.max_compression_ratio, &product)) product = kU64Max;
    limit.cap = std::min(product, limits.max_decompressed_bytes);
    limit.compressed_len = compressed_len;
    limit.limits = limits;
    return limit;
}

// Compressed limits are tested one by one rather than against cap, so the diagnostic can tell
// which was passed; the absolute maximum wins when both are.
std::expected<void, Diagnostic> OutputLimit::validate(std::uint64_t produced) const {
    if (kind == Kind::Plain) {
        if (produced > max) return std::unexpected(Limits::exceeded("decompressed bytes", produced));
        return {};
    }
    if (produced > limits.max_decompressed_bytes) {
        return std::unexpected(Limits::exceeded("decompressed bytes", produced));
    }
    std::uint64_t allowed;
    // An overflowing product is above every possible count, so it cannot be exceeded. The zero
    // test also guards the division below.
    if (compressed_len != 0 && !__builtin_mul_overflow(compressed_len, limits.max_compression_ratio, &allowed) &&
        allowed < produced) {
        // Rounded up so that the reported ratio lies above the limit: 51 bytes from 10 at ratio 5
        // reports 6, not 5.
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
    // This cannot cut below needed, which was checked against limit above. Capacity 64, needed 70
    // and limit 100 give 128, then 100.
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

namespace detail {

namespace {

template <class Buffer>
std::optional<std::string> grow_capacity_of(Buffer& buffer, std::size_t capacity) {
    // Only these two exceptions become text; others pass through to the caller.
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

}  // namespace detail

}  // namespace korvalin::core
