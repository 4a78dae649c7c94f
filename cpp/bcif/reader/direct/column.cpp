#include "bcif/reader/direct/column.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "bcif/codec/integer_reader.hpp"
#include "bcif/reader/direct/steps.hpp"
#include "cif/lower/atom_builder.hpp"
#include "cif/lower/ragged.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::bcif::reader::direct {
namespace {

using codec::DataType;
using codec::IntegerReader;
using codec::little_endian;
using codec::numeric_into::length_error;
using codec::numeric_into::type_error;
using Failure = std::unexpected<core::Diagnostic>;

// The scale step of a fused chain: value / factor, or min + value x step.
struct Scale {
    bool interval = false;
    double factor = 1.0;  // FixedPoint, or 1 without a scale
    double min = 0.0;
    double step = 0.0;
    bool present = false;

    double apply(std::int64_t value) const noexcept {
        const double v = static_cast<double>(value);
        if (!present) return v;
        if (interval) {
            const double scaled = v * step;
            return scaled + min;
        }
        return v / factor;
    }
    codec::numeric_into::RunTransform transform() const noexcept {
        if (!present) return codec::numeric_into::NoTransform{};
        if (interval) return codec::numeric_into::IntervalTransform{min, step};
        return codec::numeric_into::FixedPointTransform{factor};
    }
};

// The FixedPoint scale of a fused chain: value / factor.
struct DivideBy {
    double factor;
    double operator()(std::int64_t v) const noexcept { return static_cast<double>(v) / factor; }
};

#if defined(__SSE2__)
// Two-byte words as whole values, eight at a time: with `Delta` each the
// running sum so far, then divided by `factor` and rounded to a float, the
// operations of the word-by-word loop on the same numbers. With `Delta`,
// taken in stretches of at most kBlocks blocks, each begun while the sum is
// well inside 32 bits (eight words of either sign move it by less than
// 2^19, a stretch by less than 2^25), so that 32-bit lanes hold every sum
// of the stretch exactly and the sum stays in a lane between blocks; gives
// the words it stored.
template <typename W, bool Delta>
std::size_t divided_blocks(const std::uint8_t* q, std::size_t count, std::int64_t& running, double factor,
                           float* o) noexcept {
    static_assert(sizeof(W) == 2);
    constexpr std::size_t kBlocks = 64;
    constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max() - (std::int64_t{1} << 25);
    constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min() + (std::int64_t{1} << 25);
    const __m128d divisor = _mm_set1_pd(factor);
    const auto store4 = [&](__m128i four, float* at) {
        const __m128 a = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtepi32_pd(four), divisor));
        const __m128 b = _mm_cvtpd_ps(_mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(four, 8)), divisor));
        _mm_storeu_ps(at, _mm_movelh_ps(a, b));
    };
    const auto widen = [&](std::size_t j, __m128i& lo, __m128i& hi) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2 * j));
        if constexpr (std::is_signed_v<W>) {
            lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        } else {
            lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
            hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
        }
    };
    std::size_t j = 0;
    if constexpr (!Delta) {
        for (; j + 8 <= count; j += 8) {
            __m128i lo;
            __m128i hi;
            widen(j, lo, hi);
            store4(lo, o + j);
            store4(hi, o + j + 4);
        }
        return j;
    }
    while (count - j >= 8 && running <= kHigh && running >= kLow) {
        const std::size_t end = j + std::min((count - j) / 8, kBlocks) * 8;
        __m128i carry = _mm_set1_epi32(static_cast<std::int32_t>(running));
        for (; j < end; j += 8) {
            __m128i lo;
            __m128i hi;
            widen(j, lo, hi);
            lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 4));
            lo = _mm_add_epi32(lo, _mm_slli_si128(lo, 8));
            hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 4));
            hi = _mm_add_epi32(hi, _mm_slli_si128(hi, 8));
            lo = _mm_add_epi32(lo, carry);
            hi = _mm_add_epi32(hi, _mm_shuffle_epi32(lo, 0xFF));
            carry = _mm_shuffle_epi32(hi, 0xFF);
            store4(lo, o + j);
            store4(hi, o + j + 4);
        }
        running = _mm_cvtsi128_si32(carry);
    }
    return j;
}

// Sixteen one-byte packed words under a running Delta sum, each value
// divided by `factor` and rounded to a float, the operations of the
// word-by-word loop on the same numbers. With Delta over the packing, the
// value a word ends is `prefix` (the running sum with the words of a sum
// still open added) plus every word of the block up to it; the bits of
// `ends` mark the words that end a value. Taken while the prefix is inside
// 2^52, so that each of those sums is exact in a double. Stores the values
// in order (and may store past them, within sixteen floats of `o`) and
// gives how many; `running` and `open_sum` come out as the word loop leaves
// them.
template <typename W>
std::size_t divided_packed_bytes(const std::uint8_t* q, unsigned ends, std::int64_t& running, std::int64_t& open_sum,
                                 double factor, float* o) noexcept {
    static_assert(sizeof(W) == 1);
    const std::int64_t prefix = running + open_sum;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i low;
    __m128i high;
    if constexpr (std::is_signed_v<W>) {
        low = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
        high = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
    } else {
        low = _mm_unpacklo_epi8(v, _mm_setzero_si128());
        high = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    // The sixteen words as 32-bit lanes (16-bit values widened by sign).
    const __m128i words[4] = {
        _mm_srai_epi32(_mm_unpacklo_epi16(low, low), 16), _mm_srai_epi32(_mm_unpackhi_epi16(low, low), 16),
        _mm_srai_epi32(_mm_unpacklo_epi16(high, high), 16), _mm_srai_epi32(_mm_unpackhi_epi16(high, high), 16)};
    alignas(16) std::int32_t sums[16];
    alignas(16) float values[16];
    const __m128d base = _mm_set1_pd(static_cast<double>(prefix));
    const __m128d divisor = _mm_set1_pd(factor);
    __m128i carry = _mm_setzero_si128();
    for (std::size_t j = 0; j < 4; ++j) {
        __m128i x = words[j];
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        carry = _mm_shuffle_epi32(x, 0xFF);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4 * j), x);
        const __m128d a = _mm_div_pd(_mm_add_pd(_mm_cvtepi32_pd(x), base), divisor);
        const __m128d b = _mm_div_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(x, 8)), base), divisor);
        _mm_store_ps(values + 4 * j, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
    }
    const std::int64_t total = sums[15];
    if (ends == 0) {
        open_sum += total;
        return 0;
    }
    const int last = 31 - __builtin_clz(ends);
    running = prefix + sums[last];
    open_sum = total - sums[last];
    // Each value stored where the next one goes, the position moved on by
    // the words that end a value; `o` has room for sixteen.
    std::size_t k = 0;
    for (std::size_t j = 0; j < 16; ++j) {
        o[k] = values[j];
        k += (ends >> j) & 1u;
    }
    return k;
}
#endif

// A fused chain without runs in one pass from the payload's words to the
// floats: packed sums, the running Delta sum and the scale as each value
// completes. False when the values do not fill `out` exactly (too many, too
// few, a sum left open or overflowing), which the word reader then names.
// With `Bounded`, the caller has found that no sum can overflow: at most
// 2^30 words (each under 2^32 in size) from an origin under 2^62 in size.
template <typename W, bool Delta, bool Bounded, typename Scaled>
bool words_to_floats(const std::uint8_t* p, std::size_t n, const std::optional<codec::Packing>& packing,
                     std::int64_t origin, Scaled&& scaled, std::span<float> out) {
    // The running sum and the output position stay plain locals, so that the
    // one chain from value to value is a register addition.
    float* o = out.data();
    const std::size_t size = out.size();
    std::size_t k = 0;
    std::int64_t running = origin;
    // The `count` words from word `first`, each a whole value, stored: false
    // when they pass the end of `out` or a running sum overflows. A running
    // sum well inside the 64-bit range cannot leave it within a stretch of
    // 2^28 words of at most 32 bits, so a stretch is summed unchecked.
    const auto store_whole = [&](std::size_t first, std::size_t count) {
        if (count > size - k) return false;
        const std::uint8_t* q = p + first * sizeof(W);
#if defined(__SSE2__)
        if constexpr (sizeof(W) == 2 && std::endian::native == std::endian::little &&
                      std::is_same_v<std::decay_t<Scaled>, DivideBy>) {
            const std::size_t done = divided_blocks<W, Delta>(q, count, running, scaled.factor, o + k);
            q += done * sizeof(W);
            count -= done;
            k += done;
        }
#endif
        if constexpr (Delta) {
            constexpr std::int64_t kSafe = std::int64_t{1} << 62;
            constexpr std::size_t kStretch = std::size_t{1} << 28;
            std::size_t j = 0;
            while (j < count) {
                if (running > -kSafe && running < kSafe) {
                    const std::size_t end = j + std::min(count - j, kStretch);
                    for (; j < end; ++j) {
                        running += static_cast<std::int64_t>(little_endian<W>(q + j * sizeof(W)));
                        o[k++] = static_cast<float>(scaled(running));
                    }
                } else {
                    const auto word = static_cast<std::int64_t>(little_endian<W>(q + j * sizeof(W)));
                    if (__builtin_add_overflow(running, word, &running)) return false;
                    o[k++] = static_cast<float>(scaled(running));
                    ++j;
                }
            }
        } else {
            for (std::size_t j = 0; j < count; ++j) {
                o[k + j] = static_cast<float>(scaled(static_cast<std::int64_t>(little_endian<W>(q + j * sizeof(W)))));
            }
            k += count;
        }
        return true;
    };
    if (!packing) return store_whole(0, n) && k == size;
    const std::int64_t upper = packing->upper;
    const std::int64_t lower = packing->lower;
    const codec::LimitFinder<W> limits(upper, lower);
    constexpr std::size_t per = codec::LimitFinder<W>::kWords;
    std::int64_t sum = 0;
    bool open = false;
    std::size_t i = 0;
    while (i < n) {
        // One-byte words under a Delta and a FixedPoint: every block with
        // room sixteen at a time, whether it holds limits or not.
#if defined(__SSE2__)
        if constexpr (Bounded && Delta && sizeof(W) == 1 && std::endian::native == std::endian::little &&
                      std::is_same_v<std::decay_t<Scaled>, DivideBy>) {
            constexpr std::int64_t kExact = std::int64_t{1} << 52;
            const std::int64_t prefix = running + sum;
            if (n - i >= per && size - k >= per && prefix < kExact && prefix > -kExact) {
                const unsigned ends = ~limits.limit_bits(p + i) & 0xFFFFu;
                k += divided_packed_bytes<W>(p + i, ends, running, sum, scaled.factor, o + k);
                open = (ends & 0x8000u) == 0;
                i += per;
                continue;
            }
        }
#endif
        // Blocks without limits after a completed value: their words are the
        // next values as they stand. Otherwise a block's words one at a time.
        if (!open) {
            std::size_t end = i;
            while (n - end >= per && limits.clear(p + end * sizeof(W))) end += per;
            if (end != i) {
                if (!store_whole(i, end - i)) return false;
                i = end;
                continue;
            }
        }
        const std::size_t end = std::min(n, i + per);
        if constexpr (Bounded) {
            // A block with room in `out` for a value per word: neither the
            // room nor the overflow of a sum need judging word by word, and
            // whether a sum is left open is told by the block's last word.
            if (size - k >= end - i) {
                for (; i < end; ++i) {
                    const auto word = static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W)));
                    sum += word;
                    if (word == upper || word == lower) continue;
                    if constexpr (Delta) {
                        running += sum;
                        o[k++] = static_cast<float>(scaled(running));
                    } else {
                        o[k++] = static_cast<float>(scaled(sum));
                    }
                    sum = 0;
                }
                const auto last = static_cast<std::int64_t>(little_endian<W>(p + (end - 1) * sizeof(W)));
                open = last == upper || last == lower;
                continue;
            }
        }
        for (; i < end; ++i) {
            const auto word = static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W)));
            if constexpr (Bounded) {
                sum += word;
            } else if (__builtin_add_overflow(sum, word, &sum)) {
                return false;
            }
            if (word == upper || word == lower) {
                open = true;
                continue;
            }
            std::int64_t value = sum;
            if (k >= size) return false;
            if constexpr (Delta) {
                if constexpr (Bounded) {
                    running += value;
                } else if (__builtin_add_overflow(running, value, &running)) {
                    return false;
                }
                value = running;
            }
            o[k++] = static_cast<float>(scaled(value));
            sum = 0;
            open = false;
        }
    }
    return !open && k == size;
}

template <typename W, typename Scaled>
bool words_to_floats(const std::uint8_t* p, std::size_t n, const std::optional<codec::Packing>& packing,
                     const codec::Delta* delta, Scaled&& scaled, std::span<float> out) {
    constexpr std::int64_t kOrigin = std::int64_t{1} << 62;
    const std::int64_t origin = delta != nullptr ? delta->origin : 0;
    if (n <= (std::size_t{1} << 30) && origin > -kOrigin && origin < kOrigin) {
        if (delta != nullptr) return words_to_floats<W, true, true>(p, n, packing, origin, scaled, out);
        return words_to_floats<W, false, true>(p, n, packing, 0, scaled, out);
    }
    if (delta != nullptr) return words_to_floats<W, true, false>(p, n, packing, origin, scaled, out);
    return words_to_floats<W, false, false>(p, n, packing, 0, scaled, out);
}

template <typename W>
bool words_to_floats(Payload bytes, const std::optional<codec::Packing>& packing, const codec::Delta* delta,
                     const Scale& scale, std::span<float> out) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size() / sizeof(W);
    if (!scale.present) {
        return words_to_floats<W>(p, n, packing, delta, [](std::int64_t v) { return static_cast<double>(v); }, out);
    }
    if (scale.interval) {
        const double min = scale.min;
        const double step = scale.step;
        return words_to_floats<W>(
            p, n, packing, delta,
            [=](std::int64_t v) {
                const double scaled = static_cast<double>(v) * step;
                return scaled + min;
            },
            out);
    }
    return words_to_floats<W>(p, n, packing, delta, DivideBy{scale.factor}, out);
}

bool words_to_floats(Payload bytes, DataType type, const std::optional<codec::Packing>& packing,
                     const codec::Delta* delta, const Scale& scale, std::span<float> out) {
    return codec::with_integer_word(
        type, false, [&]<typename W>() { return words_to_floats<W>(bytes, packing, delta, scale, out); });
}

// The runs of a fused chain mapped into `out` from the whole unpacked
// payload; false when they do not fill `out` exactly (too few or too many,
// a run that does not fit), which the word reader then reports as it meets it.
bool map_runs(std::span<const std::int64_t> values, const codec::RunLength& runs, const Scale& scale,
              std::span<float> out) {
    if (runs.src_size != out.size() || values.size() % 2 != 0) return false;
    if (out.empty()) return values.empty();
    std::size_t at = 0;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const std::int64_t count = values[i + 1];
        if (count < 0 || static_cast<std::uint64_t>(count) > out.size() - at) return false;
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(count),
                    static_cast<float>(scale.apply(values[i])));
        at += static_cast<std::size_t>(count);
        if (at == out.size() && i + 2 != values.size()) return false;
    }
    return at == out.size();
}

// The fused decoding of a float field into `out` (rows floats, unset): on
// success every one of them is written.
// Chain-shape refusals are E1403, payload faults E1401.
std::expected<void, core::Diagnostic> fused(std::span<const codec::Encoding> list, Payload bytes,
                                            std::span<float> out) {
    if (list.empty()) return Failure(type_error("numeric column has no ByteArray encoding"));
    const auto* bytes_step = std::get_if<codec::ByteArray>(&list.back().step);
    if (bytes_step == nullptr) return Failure(type_error("numeric column does not end in ByteArray"));
    const DataType type = bytes_step->type;
    if (codec::is_float(type)) {
        if (list.size() != 1) return Failure(type_error("numeric transform requires integer bytes"));
        const std::size_t w = codec::width(type);
        if (bytes.size() / w != out.size() || bytes.size() % w != 0) {
            return Failure(length_error("literal float length differs from output"));
        }
        const std::uint8_t* p = bytes.data();
        if (type == DataType::Float32) {
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] = std::bit_cast<float>(little_endian<std::uint32_t>(p + 4 * i));
            }
        } else {
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] = static_cast<float>(std::bit_cast<double>(little_endian<std::uint64_t>(p + 8 * i)));
            }
        }
        return {};
    }

    // [scale] [Delta or RunLength] [IntegerPacking] ByteArray.
    std::size_t at = 0;
    const std::size_t last = list.size() - 1;
    Scale scale;
    if (at < last) {
        if (const auto* fixed = std::get_if<codec::FixedPoint>(&list[at].step)) {
            if (!std::isfinite(fixed->factor) || fixed->factor == 0.0 || !codec::is_float(fixed->src_type)) {
                return Failure(type_error("invalid FixedPoint metadata"));
            }
            scale.present = true;
            scale.factor = fixed->factor;
            ++at;
        } else if (const auto* q = std::get_if<codec::IntervalQuantization>(&list[at].step)) {
            if (q->num_steps <= 1 || !std::isfinite(q->min) || !std::isfinite(q->max) || q->max < q->min ||
                !codec::is_float(q->src_type)) {
                return Failure(type_error("invalid IntervalQuantization metadata"));
            }
            scale.present = true;
            scale.interval = true;
            scale.min = q->min;
            scale.step = (q->max - q->min) / static_cast<double>(q->num_steps - 1);
            ++at;
        }
    }
    const codec::Delta* delta = nullptr;
    const codec::RunLength* runs = nullptr;
    if (at < last) {
        if ((delta = std::get_if<codec::Delta>(&list[at].step)) != nullptr) {
            if (codec::is_float(delta->src_type)) {
                return Failure(type_error("integer transform has a non-integer source type"));
            }
            ++at;
        } else if ((runs = std::get_if<codec::RunLength>(&list[at].step)) != nullptr) {
            if (codec::is_float(runs->src_type)) {
                return Failure(type_error("integer transform has a non-integer source type"));
            }
            ++at;
        }
    }
    std::optional<codec::Packing> packing;
    steps::Step pack_step;
    if (at < last) {
        if (const auto* pack = std::get_if<codec::IntegerPacking>(&list[at].step)) {
            packing = codec::packing_limits(pack->byte_count, pack->is_unsigned);
            if (!packing) return Failure(type_error("IntegerPacking byteCount must be one or two"));
            pack_step.kind = 5;
            pack_step.byte_count = pack->byte_count;
            pack_step.is_unsigned = pack->is_unsigned;
            pack_step.src_size = pack->src_size;
            ++at;
        }
    }
    if (at != last) return Failure(type_error("unsupported numeric codec chain"));
    if (bytes.size() % codec::width(type) != 0) {
        return Failure(length_error("ByteArray payload has an incomplete value"));
    }

    if (runs == nullptr) {
        if (words_to_floats(bytes, type, packing, delta, scale, out)) return {};
    } else {
        // The packed sums as the word reader takes them; a payload they do
        // not read whole goes to it, which names the fault.
        steps::Integers values;
        if (steps::packed_payload(bytes, type, packing ? &pack_step : nullptr, values) &&
            map_runs(values, *runs, scale, out)) {
            return {};
        }
    }
    // The word reader, value by value, for the payload that did not map whole.
    IntegerReader reader(bytes, type, packing);
    if (runs != nullptr) {
        if (runs->src_size != out.size()) return Failure(length_error("run-length size differs from output"));
        if (auto expanded = codec::numeric_into::decode_runs(reader, scale.transform(), out); !expanded) {
            return expanded;
        }
    } else if (delta != nullptr) {
        std::int64_t running = delta->origin;
        for (float& o : out) {
            auto v = reader.next_value();
            if (!v) return Failure(std::move(v.error()));
            if (!*v) return Failure(length_error("delta payload is shorter than output"));
            if (__builtin_add_overflow(running, **v, &running)) {
                return Failure(length_error("delta integer overflow"));
            }
            o = static_cast<float>(scale.apply(running));
        }
    } else {
        for (float& o : out) {
            auto v = reader.next_value();
            if (!v) return Failure(std::move(v.error()));
            if (!*v) return Failure(length_error("numeric payload is shorter than output"));
            o = static_cast<float>(scale.apply(**v));
        }
    }
    auto rest = reader.next_value();
    if (!rest) return Failure(std::move(rest.error()));
    if (*rest) return Failure(length_error("encoded payload has trailing numeric values"));
    return {};
}

// The generic route's storage of a decoded column.
std::expected<ColumnValues, core::Diagnostic> narrowed(codec::Decoded decoded, std::uint64_t rows) {
    const std::uint64_t count = codec::decoded_size(decoded);
    if (count != rows) return Failure(codec::length_error(count, rows));
    if (auto* floats = std::get_if<std::vector<double>>(&decoded)) {
        return ColumnValues(FloatValues{std::move(*floats)});
    }
    if (auto* table = std::get_if<codec::StringTable>(&decoded)) {
        StringValues out{table->dictionary, {}};
        const std::size_t size = table->dictionary->size();
        const auto& indices = *table->indices;
        auto narrow = [&]<typename T>() {
            core::Buffer<T> v(indices.size());
            constexpr std::uint32_t top = std::numeric_limits<T>::max();
            const std::uint32_t* from = indices.data();
            T* to = v.data();
            for (std::size_t i = 0; i < v.size(); ++i) to[i] = static_cast<T>(std::min(from[i], top));
            return v;
        };
        if (size <= 254) {
            out.indices = narrow.template operator()<std::uint8_t>();
        } else if (size <= 65'534) {
            out.indices = narrow.template operator()<std::uint16_t>();
        } else {
            out.indices = table->indices;
        }
        return ColumnValues(std::move(out));
    }
    auto& integers = std::get<std::vector<std::int64_t>>(decoded);
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    if (!integers.empty()) {
        const auto [mn, mx] = std::minmax_element(integers.begin(), integers.end());
        lo = *mn;
        hi = *mx;
    }
    auto fits = [&]<typename T>() {
        return lo >= std::numeric_limits<T>::min() && hi <= std::numeric_limits<T>::max();
    };
    auto copy = [&]<typename T>() { return IntegerValues{core::Buffer<T>(integers.begin(), integers.end())}; };
    if (fits.template operator()<std::int8_t>()) return ColumnValues(copy.template operator()<std::int8_t>());
    if (fits.template operator()<std::int16_t>()) return ColumnValues(copy.template operator()<std::int16_t>());
    if (fits.template operator()<std::int32_t>()) return ColumnValues(copy.template operator()<std::int32_t>());
    return ColumnValues(copy.template operator()<std::int64_t>());
}

// Whether some value of the sequence is -1.
bool names_empty_text(const steps::Sequence& indices, std::int64_t low, std::int64_t high) {
    if (indices.size == 0 || low > -1 || high < -1) return false;
    if (indices.form == steps::Sequence::Form::Words) {
        bool found = false;
        std::vector<std::uint8_t> unused(static_cast<std::size_t>(indices.size));
        indices.store(unused.data(), [&](std::int64_t k) {
            found = found || k == -1;
            return std::uint8_t{0};
        });
        return found;
    }
    const bool runs = indices.form == steps::Sequence::Form::Runs;
    const std::size_t stride = runs ? 2 : 1;
    for (std::size_t i = 0; i < indices.values.size(); i += stride) {
        if (indices.values[i] == -1 && (!runs || indices.values[i + 1] > 0)) return true;
    }
    return false;
}

// A string column of the usual chains: the table of its distinct texts and
// the row indices stored straight from the decoded runs or values, -1
// naming the empty text (added to the table when it has none). None for a
// table with repeated texts, which the generic route orders itself.
std::optional<ColumnValues> quick_strings(std::span<const steps::Step> arena, const steps::Step& step, Payload bytes,
                                          std::uint64_t rows) {
    steps::Sequence indices;
    steps::Integers offsets;
    steps::Integers spare;
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (!steps::sequence(arena, step.data_encoding, bytes, indices, spare) || indices.size != rows ||
        !indices.bounds(low, high) || !steps::integers(arena, step.offset_encoding, step.offsets, offsets, spare)) {
        return std::nullopt;
    }
    // A running sum may pass through -1 between the ends of its runs.
    if (indices.delta && rows != 0 && low <= -1 && high >= -1) return std::nullopt;
    auto table = codec::strings::build({}, offsets, step.string_data, nullptr, codec::strings::IndexCheck::Defer);
    const std::size_t n = offsets.empty() ? 0 : offsets.size() - 1;
    if (!table || table->dictionary->size() != n) return std::nullopt;
    std::shared_ptr<const std::vector<cif::SharedText>> dictionary = table->dictionary;
    // Every index naming a text of the table, the usual case, is stored as
    // it is.
    const bool in_table = rows == 0 || (low >= 0 && static_cast<std::uint64_t>(high) < n);
    std::size_t empty = n;
    if (!in_table && names_empty_text(indices, low, high)) {
        const auto found = std::find_if(dictionary->begin(), dictionary->end(),
                                        [](const cif::SharedText& text) { return text.empty(); });
        if (found != dictionary->end()) {
            empty = static_cast<std::size_t>(found - dictionary->begin());
        } else {
            auto grown = std::make_shared<std::vector<cif::SharedText>>(*dictionary);
            grown->emplace_back(std::string_view());
            dictionary = std::move(grown);
        }
    }
    const std::size_t size = dictionary->size();
    StringValues out{dictionary, {}};
    // Indices past the table become the width's top value, itself past it.
    // Every row's index is stored (the sequence stands for exactly `rows`).
    auto store = [&]<typename V>(typename V::value_type top) {
        using T = typename V::value_type;
        V v(static_cast<std::size_t>(rows));
        if (in_table) {
            indices.store(v.data(), [](std::int64_t k) { return static_cast<T>(k); });
            return v;
        }
        indices.store(v.data(), [&](std::int64_t k) {
            if (k == -1) return static_cast<T>(empty);
            return k < 0 || static_cast<std::uint64_t>(k) >= n ? top : static_cast<T>(k);
        });
        return v;
    };
    if (size <= 254) {
        out.indices = store.template operator()<core::Buffer<std::uint8_t>>(0xFF);
    } else if (size <= 65'534) {
        out.indices = store.template operator()<core::Buffer<std::uint16_t>>(0xFFFF);
    } else {
        out.indices = std::make_shared<const std::vector<std::uint32_t>>(
            store.template operator()<std::vector<std::uint32_t>>(codec::strings::kNoString));
    }
    return ColumnValues(std::move(out));
}

// Integers stored at the narrowest signed width that holds them.
template <typename T>
ColumnValues stored_integers(const steps::Sequence& sequence) {
    core::Buffer<T> v(static_cast<std::size_t>(sequence.size));
    sequence.store(v.data(), [](std::int64_t x) { return static_cast<T>(x); });
    return ColumnValues(IntegerValues{std::move(v)});
}

// The usual chains decoded through plain steps in few passes; none for any
// other chain and for any fault, which the generic route then words.
std::optional<ColumnValues> quick(const DirectData& data, std::uint64_t rows) {
    std::vector<steps::Step> arena;
    arena.reserve(4);
    const steps::Chain chain = steps::append(data.encoding, arena);
    const std::span<const steps::Step> list(arena.data() + chain.first, chain.count);
    if (list.empty()) return std::nullopt;
    if (list.size() == 1 && list[0].kind == 6) return quick_strings(arena, list[0], data.data, rows);
    steps::Integers spare;
    if (list.size() == 1 && list[0].kind == 0 && codec::is_float(list[0].type)) {
        std::vector<double> reals;
        if (!steps::literal_floats(list[0], data.data, reals) || reals.size() != rows) return std::nullopt;
        return ColumnValues(FloatValues{std::move(reals)});
    }
    if (steps::scaled(list)) {
        steps::Integers values;
        std::vector<double> reals;
        if (!steps::integers(arena, steps::Chain{chain.first + 1, chain.count - 1}, data.data, values, spare) ||
            !steps::scale(list[0], values, reals) || reals.size() != rows) {
            return std::nullopt;
        }
        return ColumnValues(FloatValues{std::move(reals)});
    }
    steps::Sequence sequence;
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (!steps::sequence(arena, chain, data.data, sequence, spare) || sequence.size != rows ||
        !sequence.bounds(low, high)) {
        return std::nullopt;
    }
    if (rows == 0) low = high = 0;
    auto fits = [&]<typename T>() {
        return low >= std::numeric_limits<T>::min() && high <= std::numeric_limits<T>::max();
    };
    if (fits.template operator()<std::int8_t>()) return stored_integers<std::int8_t>(sequence);
    if (fits.template operator()<std::int16_t>()) return stored_integers<std::int16_t>(sequence);
    if (fits.template operator()<std::int32_t>()) return stored_integers<std::int32_t>(sequence);
    return stored_integers<std::int64_t>(sequence);
}

// The mask as bytes when its chain is a usual one and every mark is 0, 1 or 2.
std::optional<core::Buffer<std::uint8_t>> quick_mask(const DirectData& mask, std::uint64_t rows) {
    std::vector<steps::Step> arena;
    arena.reserve(4);
    const steps::Chain chain = steps::append(mask.encoding, arena);
    steps::Sequence marks;
    steps::Integers spare;
    std::int64_t low = 0;
    std::int64_t high = 0;
    if (!steps::sequence(arena, chain, mask.data, marks, spare) || marks.size != rows || !marks.bounds(low, high) ||
        (rows != 0 && (low < 0 || high > 2))) {
        return std::nullopt;
    }
    core::Buffer<std::uint8_t> bytes(static_cast<std::size_t>(rows));
    marks.store(bytes.data(), [](std::int64_t m) { return static_cast<std::uint8_t>(m); });
    return bytes;
}

std::expected<ColumnValues, core::Diagnostic> generic(const DirectData& data, std::uint64_t rows) {
    if (auto values = quick(data, rows)) return std::move(*values);
    auto decoded = codec::decode_stage(data.data, data.encoding, nullptr, codec::strings::IndexCheck::Defer);
    if (!decoded) return Failure(std::move(decoded.error()));
    return narrowed(std::move(*decoded), rows);
}

}  // namespace

namespace column {

std::optional<std::size_t> field_index(std::string_view item) noexcept {
    // The lowering's fields before the anisotropy items.
    const auto field = cif::lower::field_from_item(item);
    if (!field || cif::lower::index_of(*field) >= kFieldCount) return std::nullopt;
    return cif::lower::index_of(*field);
}

}  // namespace column

namespace external {

std::expected<std::optional<std::vector<std::int64_t>>, core::Diagnostic> decode_mask(
    const std::optional<DirectData>& mask, std::uint64_t rows) {
    if (!mask) return std::nullopt;
    auto decoded = codec::decode_stage(mask->data, mask->encoding);
    if (!decoded) return Failure(std::move(decoded.error()));
    auto* values = std::get_if<std::vector<std::int64_t>>(&*decoded);
    if (values == nullptr) return Failure(codec::type_error("a BinaryCIF mask is not an integer array"));
    if (values->size() != rows) return Failure(codec::length_error(values->size(), rows));
    return std::move(*values);
}

}  // namespace external

std::expected<DecodedColumn, core::Diagnostic> DecodedColumn::decode(const DirectColumn& column, std::uint64_t rows,
                                                                     bool as_float) {
    std::optional<ColumnValues> values;
    if (as_float) {
        // Every float is written unless the decoding fails, and a failed
        // decoding drops `out`: no unset value is ever kept.
        core::Buffer<float> out(static_cast<std::size_t>(rows));
        auto done = fused(column.data.encoding, column.data.data, out);
        if (done) {
            values.emplace(FloatValues{std::move(out)});
        } else if (done.error().code != core::Code::error(1403)) {
            return Failure(std::move(done.error()));
        }
        // A chain of another shape: the generic route decides.
    }
    if (!values) {
        auto decoded = generic(column.data, rows);
        if (!decoded) return Failure(std::move(decoded.error()));
        values.emplace(std::move(*decoded));
    }
    if (!column.mask) return DecodedColumn(std::move(*values), std::nullopt);
    if (auto marks = quick_mask(*column.mask, rows)) return DecodedColumn(std::move(*values), std::move(marks));
    auto mask = external::decode_mask(column.mask, rows);
    if (!mask) return Failure(std::move(mask.error()));
    std::optional<core::Buffer<std::uint8_t>> stored;
    if (*mask) {
        const std::vector<std::int64_t>& marks = **mask;
        core::Buffer<std::uint8_t> bytes(marks.size());
        std::uint64_t above = 0;  // any mark outside 0..2 (negative ones wrap above)
        for (std::size_t i = 0; i < marks.size(); ++i) {
            above |= static_cast<std::uint64_t>(marks[i]) > 2 ? 1u : 0u;
            bytes[i] = static_cast<std::uint8_t>(marks[i]);
        }
        if (above != 0) {
            for (const std::int64_t m : marks) {
                if (m < 0 || m > 2) {
                    return Failure(core::Diagnostic(core::Code::error(1401)).with_context("mask value", m));
                }
            }
        }
        stored = std::move(bytes);
    }
    return DecodedColumn(std::move(*values), std::move(stored));
}

std::size_t DecodedColumn::size() const noexcept {
    return std::visit(
        [](const auto& v) -> std::size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, StringValues>) {
                return std::visit(
                    [](const auto& i) -> std::size_t {
                        if constexpr (requires { i->size(); }) {
                            return i->size();
                        } else {
                            return i.size();
                        }
                    },
                    v.indices);
            } else {
                return std::visit([](const auto& x) { return x.size(); }, v.values);
            }
        },
        values_);
}

std::optional<std::uint32_t> DecodedColumn::key(std::size_t row) const noexcept {
    const auto* strings = std::get_if<StringValues>(&values_);
    if (strings == nullptr) return std::nullopt;
    if (mask_ && row < mask_->size() && (*mask_)[row] != 0) return std::nullopt;
    std::uint32_t index = 0;
    bool found = std::visit(
        [&](const auto& i) {
            if constexpr (requires { i->size(); }) {
                if (row >= i->size()) return false;
                index = (*i)[row];
            } else {
                if (row >= i.size()) return false;
                index = i[row];
            }
            return true;
        },
        strings->indices);
    if (!found || index >= strings->table->size()) return std::nullopt;
    return index;
}

std::optional<cif::CifValueRef> DecodedColumn::value(std::size_t row) const noexcept {
    if (mask_ && row < mask_->size()) {
        if ((*mask_)[row] == 1) return cif::CifValueRef(cif::Inapplicable{});
        if ((*mask_)[row] == 2) return cif::CifValueRef(cif::Unknown{});
    }
    if (const auto* strings = std::get_if<StringValues>(&values_)) {
        auto k = key(row);
        if (!k) return std::nullopt;
        return cif::CifValueRef((*strings->table)[*k].view());
    }
    if (const auto* integers = std::get_if<IntegerValues>(&values_)) {
        return std::visit(
            [&](const auto& v) -> std::optional<cif::CifValueRef> {
                if (row >= v.size()) return std::nullopt;
                return cif::CifValueRef(static_cast<std::int64_t>(v[row]));
            },
            integers->values);
    }
    return std::visit(
        [&](const auto& v) -> std::optional<cif::CifValueRef> {
            if (row >= v.size()) return std::nullopt;
            return cif::CifValueRef(static_cast<double>(v[row]));
        },
        std::get<FloatValues>(values_).values);
}

std::optional<std::int64_t> model_number(const AtomColumns& columns, std::size_t r) noexcept {
    const auto& model = columns.fields[20];
    if (!model) return std::nullopt;
    auto value = model->value(r);
    if (!value) return std::nullopt;
    return value->integer();
}

namespace {

// One field's column as the atom lowering reads it in place.
cif::lower::TypedColumn typed(const std::optional<DecodedColumn>& column) {
    using Kind = cif::lower::TypedColumn::Kind;
    cif::lower::TypedColumn out;
    if (!column) return out;
    if (column->mask()) {
        out.mask = column->mask()->data();
        out.mask_size = column->mask()->size();
    }
    auto take = [&](Kind k, const auto& v) {
        out.kind = k;
        out.data = v.data();
        out.size = v.size();
    };
    std::visit(
        [&](const auto& values) {
            using T = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<T, StringValues>) {
                out.table = values.table->data();
                out.table_size = values.table->size();
                std::visit(
                    [&](const auto& i) {
                        if constexpr (requires { i->size(); }) {
                            take(Kind::Str32, *i);
                        } else if constexpr (sizeof(i[0]) == 1) {
                            take(Kind::Str8, i);
                        } else {
                            take(Kind::Str16, i);
                        }
                    },
                    values.indices);
            } else if constexpr (std::is_same_v<T, IntegerValues>) {
                std::visit(
                    [&](const auto& v) {
                        constexpr std::size_t w = sizeof(v[0]);
                        take(w == 1 ? Kind::I8 : w == 2 ? Kind::I16 : w == 4 ? Kind::I32 : Kind::I64, v);
                    },
                    values.values);
            } else {
                std::visit([&](const auto& v) { take(sizeof(v[0]) == 4 ? Kind::F32 : Kind::F64, v); }, values.values);
            }
        },
        column->values());
    return out;
}

cif::lower::TypedColumns typed_columns(const AtomColumns& columns) {
    cif::lower::TypedColumns out;
    for (std::size_t f = 0; f < column::kFieldCount; ++f) out[f] = typed(columns.fields[f]);
    return out;
}

}  // namespace

void AtomColumns::fill(std::size_t r, cif::lower::AtomSiteRow& row) const noexcept {
    const cif::lower::TypedColumns columns = typed_columns(*this);
    row.clear();
    for (std::size_t f = 0; f < column::kFieldCount; ++f) {
        const auto field = static_cast<cif::lower::Field>(f);
        const auto value = columns[f].value(r);
        if (!value) continue;
        row.set(field, *value);
        if (const auto key = columns[f].key(r)) row.set_key(field, *key);
    }
}

void AtomColumns::feed(cif::lower::AtomBuilder& builder) const { builder.push_rows(typed_columns(*this), row_count); }

namespace {

// model_number read from the typed model column: an integer cell only.
std::optional<std::int64_t> typed_model_number(const cif::lower::TypedColumn& model, std::size_t r) noexcept {
    if (!model.is_integer() || model.marker(r) != 0 || r >= model.size) return std::nullopt;
    return model.integer_at(r);
}

}  // namespace

void AtomColumns::feed(cif::lower::RaggedBuilder& builder) const {
    const cif::lower::TypedColumns columns = typed_columns(*this);
    std::optional<std::int64_t> current;
    for (std::uint64_t r = 0; r < row_count; ++r) {
        const auto at = static_cast<std::size_t>(r);
        const std::int64_t number = effective_model(
            typed_model_number(columns[cif::lower::index_of(cif::lower::Field::ModelNum)], at), current);
        if (!current || *current != number) {
            builder.start_model(number);
            current = number;
        }
        cif::lower::AtomBuilder* model = builder.current();
        if (model == nullptr) continue;
        model->push_row(cif::lower::TypedRow(columns, at), r);
    }
}

std::vector<ModelRun> model_runs(const AtomColumns& columns) {
    std::vector<ModelRun> runs;
    std::optional<std::int64_t> current;
    const cif::lower::TypedColumn model = typed(columns.fields[cif::lower::index_of(cif::lower::Field::ModelNum)]);
    if (model.is_integer() && model.mask_size == 0 && model.size >= columns.row_count) {
        // Every row names its model: the runs are those of equal numbers,
        // found in the stored integers at their own width.
        const auto rows = static_cast<std::size_t>(columns.row_count);
        const auto runs_of = [&]<typename T>(const T* numbers) {
            std::size_t first = 0;
            while (first < rows) {
                const T number = numbers[first];
                std::size_t end = first + 1;
#if defined(__SSE2__)
                // Sixteen bytes of numbers compared at once while all match.
                if constexpr (sizeof(T) <= 4) {
                    constexpr std::size_t per = 16 / sizeof(T);
                    __m128i wanted;
                    if constexpr (sizeof(T) == 1) {
                        wanted = _mm_set1_epi8(static_cast<char>(number));
                    } else if constexpr (sizeof(T) == 2) {
                        wanted = _mm_set1_epi16(static_cast<short>(number));
                    } else {
                        wanted = _mm_set1_epi32(static_cast<int>(number));
                    }
                    while (rows - end >= per) {
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(numbers + end));
                        __m128i same;
                        if constexpr (sizeof(T) == 1) {
                            same = _mm_cmpeq_epi8(v, wanted);
                        } else if constexpr (sizeof(T) == 2) {
                            same = _mm_cmpeq_epi16(v, wanted);
                        } else {
                            same = _mm_cmpeq_epi32(v, wanted);
                        }
                        if (_mm_movemask_epi8(same) != 0xFFFF) break;
                        end += per;
                    }
                }
#endif
                while (end < rows && numbers[end] == number) ++end;
                runs.push_back(ModelRun{static_cast<std::int64_t>(number), first, end});
                first = end;
            }
        };
        using Kind = cif::lower::TypedColumn::Kind;
        switch (model.kind) {
            case Kind::I8: runs_of(static_cast<const std::int8_t*>(model.data)); break;
            case Kind::I16: runs_of(static_cast<const std::int16_t*>(model.data)); break;
            case Kind::I32: runs_of(static_cast<const std::int32_t*>(model.data)); break;
            default: runs_of(static_cast<const std::int64_t*>(model.data)); break;
        }
        return runs;
    }
    for (std::uint64_t r = 0; r < columns.row_count; ++r) {
        const std::int64_t number = effective_model(typed_model_number(model, static_cast<std::size_t>(r)), current);
        if (runs.empty() || runs.back().model != number) {
            runs.push_back(ModelRun{number, r, r + 1});
        } else {
            runs.back().end = r + 1;
        }
        current = number;
    }
    return runs;
}

}  // namespace korvalin::bcif::reader::direct
