#pragma once
// Reading the integer words of a ByteArray payload in place, one at a time,
// optionally summing IntegerPacking runs: the word reader of the decoders
// that expand a column straight into its final storage.

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bcif/codec/encoding.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::bcif::codec {

// The value of type T stored little-endian at p.
template <typename T>
T little_endian(const std::uint8_t* p) noexcept {
    T value;
    std::memcpy(&value, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
}

// f.template operator()<W>() for the integer word type W that `type` names,
// or `otherwise` for the float types.
template <class R, class F>
R with_integer_word(DataType type, R otherwise, F&& f) {
    switch (type) {
        case DataType::Int8: return f.template operator()<std::int8_t>();
        case DataType::Int16: return f.template operator()<std::int16_t>();
        case DataType::Int32: return f.template operator()<std::int32_t>();
        case DataType::Uint8: return f.template operator()<std::uint8_t>();
        case DataType::Uint16: return f.template operator()<std::uint16_t>();
        case DataType::Uint32: return f.template operator()<std::uint32_t>();
        case DataType::Float32:
        case DataType::Float64: break;
    }
    return otherwise;
}

// The integer word of `type` at p, sign- or zero-extended to 64 bits; none
// for the float types.
std::optional<std::int64_t> integer_word(const std::uint8_t* p, DataType type) noexcept;

// The two word values that continue a packed sum.
struct Packing {
    std::int64_t upper = 0;
    std::int64_t lower = 0;
};

// The limits of an IntegerPacking of `byte_count` bytes: 255 or 127 (one
// byte), 65535 or 32767 (two), with -128, -32768 or, unsigned, the smallest
// 64-bit value below; none for other widths.
std::optional<Packing> packing_limits(std::uint8_t byte_count, bool is_unsigned) noexcept;

// Tells whether a block of words of type W holds a limit of a packing (a
// word that continues a sum): sixteen bytes at a time, compared in one go
// for one- and two-byte words.
template <typename W>
class LimitFinder {
public:
    static constexpr std::size_t kWords = 16 / sizeof(W);

    LimitFinder(std::int64_t upper, std::int64_t lower) noexcept : upper_(upper), lower_(lower) {
        constexpr auto least = static_cast<std::int64_t>(std::numeric_limits<W>::min());
        constexpr auto most = static_cast<std::int64_t>(std::numeric_limits<W>::max());
        const bool has_upper = upper >= least && upper <= most;
        const bool has_lower = lower >= least && lower <= most;
        // A limit outside the word's range is never met.
        never_ = !has_upper && !has_lower;
#if defined(__SSE2__)
        const auto a = static_cast<W>(has_upper ? upper : lower);
        const auto b = static_cast<W>(has_lower ? lower : upper);
        if constexpr (sizeof(W) == 1) {
            a_ = _mm_set1_epi8(static_cast<char>(a));
            b_ = _mm_set1_epi8(static_cast<char>(b));
        } else if constexpr (sizeof(W) == 2) {
            a_ = _mm_set1_epi16(static_cast<short>(a));
            b_ = _mm_set1_epi16(static_cast<short>(b));
        }
#endif
    }

    // Whether none of the kWords words at p (all of them readable) is a limit.
    bool clear(const std::uint8_t* p) const noexcept {
        if (never_) return true;
#if defined(__SSE2__)
        if constexpr (sizeof(W) <= 2 && std::endian::native == std::endian::little) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit;
            if constexpr (sizeof(W) == 1) {
                hit = _mm_or_si128(_mm_cmpeq_epi8(v, a_), _mm_cmpeq_epi8(v, b_));
            } else {
                hit = _mm_or_si128(_mm_cmpeq_epi16(v, a_), _mm_cmpeq_epi16(v, b_));
            }
            return _mm_movemask_epi8(hit) == 0;
        }
#endif
        bool hit = false;
        for (std::size_t i = 0; i < kWords; ++i) {
            const auto w = static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W)));
            hit |= (w == upper_) | (w == lower_);
        }
        return !hit;
    }

#if defined(__SSE2__)
    // One bit per one-byte word of the kWords at p (all readable), set where
    // the word is a limit.
    unsigned limit_bits(const std::uint8_t* p) const noexcept
        requires(sizeof(W) == 1)
    {
        if (never_) return 0;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a_), _mm_cmpeq_epi8(v, b_))));
    }
#endif

private:
    std::int64_t upper_;
    std::int64_t lower_;
    bool never_ = false;
#if defined(__SSE2__)
    __m128i a_{};
    __m128i b_{};
#endif
};

class IntegerReader {
public:
    IntegerReader(std::span<const std::uint8_t> bytes, DataType type,
                  std::optional<Packing> packing = std::nullopt) noexcept
        : packing_(packing), bytes_(bytes), type_(type) {}

    // The next word, little-endian and widened to 64 bits; none at the end
    // of the payload (an incomplete last word is never read). E1403
    // "integer reader received floating-point bytes" for float types.
    std::expected<std::optional<std::int64_t>, core::Diagnostic> next_word();
    // The next value: a word, or with packing the sum of the words up to the
    // first one that is neither limit. E1401 "unterminated packed integer"
    // when the payload ends inside a sum, "packed integer overflow".
    std::expected<std::optional<std::int64_t>, core::Diagnostic> next_value();

    std::uint64_t words_read() const noexcept { return words_; }

private:
    std::optional<Packing> packing_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t words_ = 0;
    DataType type_;
};

namespace numeric_into {

// E1403 and E1401 with the given message, for the decoders that write into
// their final storage.
core::Diagnostic type_error(std::string_view message);
core::Diagnostic length_error(std::string_view message);

// The float mapping of run values: none, a FixedPoint division by `factor`,
// or an IntervalQuantization `min` + value x `step`.
struct NoTransform {};
struct FixedPointTransform {
    double factor = 1.0;
};
struct IntervalTransform {
    double min = 0.0;
    double step = 0.0;
};
using RunTransform = std::variant<NoTransform, FixedPointTransform, IntervalTransform>;

// Expands (value, count) pairs from `reader` into the whole of `output`,
// each value mapped by `transform` in 64-bit floating point and stored
// rounded to 32 bits. E1401 "run-length payload is shorter than output",
// "run length is not addressable" (a missing or negative count), "run
// length exceeds output"; reader failures as they come. Values left after
// the output is full are not read.
std::expected<void, core::Diagnostic> decode_runs(IntegerReader& reader, const RunTransform& transform,
                                                  std::span<float> output);

}  // namespace numeric_into
}  // namespace korvalin::bcif::codec
