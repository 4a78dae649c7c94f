#include "core/column/encoded_column.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The packing and unpacking paths move 64-bit words between general and
// vector registers, which only x86-64 has; elsewhere the word loops serve.
#if defined(__SSE2__) && defined(__x86_64__)
#define KORVALIN_SSE2_WORDS 1
#else
#define KORVALIN_SSE2_WORDS 0
#endif

namespace korvalin::core {

std::string_view to_string(ColumnForm form) noexcept {
    switch (form) {
        case ColumnForm::Constant: return "constant";
        case ColumnForm::Runs: return "runs";
        case ColumnForm::BitPacked: return "bit-packed";
        case ColumnForm::Delta: return "delta";
        case ColumnForm::Plain: return "plain";
    }
    return "unknown";
}

namespace {

constexpr std::uint64_t MAX_ROWS = std::uint64_t{1} << 32;  // exclusive

template <typename T>
constexpr unsigned value_bits() {
    return std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ? 8 : 32;
}

// Whether a widened value fits T (float: any 32-bit pattern).
template <typename T>
constexpr bool fits(std::int64_t v) noexcept {
    if constexpr (std::is_same_v<T, std::int8_t>) return v >= -128 && v <= 127;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return v >= 0 && v <= 255;
    else return v >= 0 && v <= std::int64_t{0xFFFF'FFFF};
}

template <typename T>
constexpr T from_wide(std::int64_t v) noexcept {
    if constexpr (std::is_same_v<T, float>) return std::bit_cast<float>(static_cast<std::uint32_t>(v));
    else return static_cast<T>(v);
}

template <typename T>
constexpr T from_stored(typename EncodedColumn<T>::Stored s) noexcept {
    if constexpr (std::is_same_v<T, float>) return std::bit_cast<float>(s);
    else return s;
}

// The `width` bits of row `row` of a bit-packed stream; none when the stream
// is too short.
std::optional<std::uint64_t> unpack(std::span<const std::uint8_t> bytes, std::uint32_t row,
                                    std::uint8_t stored_width) noexcept {
    const unsigned w = stored_width == 0 ? 1u : std::min<unsigned>(stored_width, 64u);
    const std::uint64_t bit = std::uint64_t{row} * w;
    const std::uint64_t q = bit / 8;
    const unsigned s = static_cast<unsigned>(bit % 8);
    const std::uint64_t m = (s + w + 7) / 8;
    if (q + m > bytes.size()) return std::nullopt;
    std::uint64_t word = 0;
    if (q + 8 <= bytes.size()) {
        std::memcpy(&word, bytes.data() + q, 8);  // fixed size: one unaligned load
    } else {
        std::memcpy(&word, bytes.data() + q, static_cast<std::size_t>(std::min<std::uint64_t>(m, 8)));
    }
    word >>= s;
    if (s + w > 64 && s != 0) word |= std::uint64_t{bytes[q + 8]} << (64 - s);
    if (w < 64) word &= (std::uint64_t{1} << w) - 1;
    return word;
}

// What the encoder needs to know of a column before it picks a form: the
// number of runs of equal values, and the OR of the widened values. The OR
// has as many significant bits as the largest value, and every bit set when
// a signed value is negative.
struct ValueScan {
    std::size_t runs = 1;
    std::uint64_t bits = 0;
};

template <typename S>
constexpr std::uint64_t widened_bits(S v) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// Rows from `first` on, one by one, onto a scan of the rows before them.
template <typename S>
ValueScan scan_rows(const S* values, std::size_t first, std::size_t n, ValueScan scan) noexcept {
    S all = 0;
    for (std::size_t i = first; i < n; ++i) {
        scan.runs += values[i] != values[i - 1];
        all |= values[i];
    }
    scan.bits |= widened_bits(all);
    return scan;
}

#if defined(__SSE2__)

// Each vector of rows compared with the same rows one back: the equal
// neighbours are counted, and runs are the rows less them.
ValueScan scan_values(const std::uint32_t* values, std::size_t n) noexcept {
    std::size_t i = 1;
    ValueScan scan;
    if (n >= 5 && n < MAX_ROWS) {
        __m128i equal = _mm_setzero_si128();  // minus the count per lane
        __m128i all = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i - 1));
            equal = _mm_sub_epi32(equal, _mm_cmpeq_epi32(v, before));
            all = _mm_or_si128(all, v);
        }
        alignas(16) std::uint32_t counts[4];
        alignas(16) std::uint32_t ors[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), equal);
        _mm_store_si128(reinterpret_cast<__m128i*>(ors), all);
        const std::size_t same = std::size_t{counts[0]} + counts[1] + counts[2] + counts[3];
        scan.runs = i - same;
        scan.bits = ors[0] | ors[1] | ors[2] | ors[3];
    }
    scan.bits |= values[0];
    return scan_rows(values, i, n, scan);
}

// Bytes sixteen at a time; the equal neighbours are summed per half by
// sad_epu8 over their 0/1 bytes. Signed bytes OR as their bit patterns,
// whose top bit tells a negative value.
template <typename S>
ValueScan scan_bytes(const S* values, std::size_t n) noexcept {
    static_assert(sizeof(S) == 1);
    std::size_t i = 1;
    ValueScan scan;
    S all = values[0];
    if (n >= 17) {
        const __m128i ones = _mm_set1_epi8(1);
        __m128i equal = _mm_setzero_si128();
        __m128i bits = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i - 1));
            const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(v, before), ones);
            equal = _mm_add_epi64(equal, _mm_sad_epu8(same, _mm_setzero_si128()));
            bits = _mm_or_si128(bits, v);
        }
        alignas(16) std::uint64_t counts[2];
        alignas(16) std::uint8_t ors[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), equal);
        _mm_store_si128(reinterpret_cast<__m128i*>(ors), bits);
        scan.runs = i - static_cast<std::size_t>(counts[0] + counts[1]);
        std::uint8_t joined = 0;
        for (const std::uint8_t b : ors) joined |= b;
        all = static_cast<S>(all | static_cast<S>(joined));
    }
    scan.bits = widened_bits(all);
    return scan_rows(values, i, n, scan);
}

ValueScan scan_values(const std::uint8_t* values, std::size_t n) noexcept { return scan_bytes(values, n); }
ValueScan scan_values(const std::int8_t* values, std::size_t n) noexcept { return scan_bytes(values, n); }

#else

template <typename S>
ValueScan scan_values(const S* values, std::size_t n) noexcept {
    return scan_rows(values, 1, n, ValueScan{1, widened_bits(values[0])});
}

#endif

#if KORVALIN_SSE2_WORDS

// The groups of four values of up to 14 bits that bit-packing joins into
// one word each, eight values at a time: the values as 16-bit lanes, pairs
// joined by madd (a + b * 2^width, which the signed lanes hold), then pairs
// of pairs by a 32 x 32 -> 64 bit multiply (c * 2^(2 width)). Each word goes
// to `put` as the scalar group would give it; `i` ends past the last group
// taken.
template <typename Put>
__attribute__((always_inline)) inline void pack_quads(const std::uint32_t* values, std::size_t n, unsigned width,
                                                      std::size_t& i, Put& put) noexcept {
    const __m128i pair = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << width) << 16 | 1u));
    const __m128i quad = _mm_set1_epi32(static_cast<int>(std::uint32_t{1} << (2 * width)));
    const __m128i low_words = _mm_set_epi32(0, -1, 0, -1);
    for (; i + 8 <= n; i += 8) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 4));
        const __m128i pairs = _mm_madd_epi16(_mm_packs_epi32(first, second), pair);
        const __m128i words =
            _mm_add_epi64(_mm_and_si128(pairs, low_words), _mm_mul_epu32(_mm_srli_epi64(pairs, 32), quad));
        put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(words)), 4 * width);
        put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(words, words))), 4 * width);
    }
}

// The same for groups of eight byte values of up to 7 bits, sixteen values
// at a time: bytes widened to 16-bit lanes, pairs joined by madd, the pairs
// narrowed again and joined by madd (c + d * 2^(2 width)), then those by
// the 64-bit multiply.
template <typename Put>
__attribute__((always_inline)) inline void pack_octets(const std::uint8_t* values, std::size_t n, unsigned width,
                                                       std::size_t& i, Put& put) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pair = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << width) << 16 | 1u));
    const __m128i quad = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << (2 * width)) << 16 | 1u));
    const __m128i octet = _mm_set1_epi32(static_cast<int>(std::uint32_t{1} << (4 * width)));
    const __m128i low_words = _mm_set_epi32(0, -1, 0, -1);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const __m128i low_pairs = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), pair);
        const __m128i high_pairs = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), pair);
        const __m128i quads = _mm_madd_epi16(_mm_packs_epi32(low_pairs, high_pairs), quad);
        const __m128i words =
            _mm_add_epi64(_mm_and_si128(quads, low_words), _mm_mul_epu32(_mm_srli_epi64(quads, 32), octet));
        put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(words)), 8 * width);
        put(static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(words, words))), 8 * width);
    }
}

// The eight values of up to 7 bits in the low bits of `word`, one per byte
// of the low half: the two halves of four values as 64-bit lanes, the pairs
// of each as 32-bit lanes, the values of each pair as 16-bit lanes, then
// narrowed to bytes.
inline __m128i unpack_octet(std::uint64_t word, unsigned width) noexcept {
    const __m128i halves = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(word)),
                                              _mm_cvtsi64_si128(static_cast<long long>(word >> (4 * width))));
    const __m128i shifted = _mm_srli_epi64(halves, static_cast<int>(2 * width));
    // [pair 0, pair 1, pair 2, pair 3]: the low words of each half and of it shifted.
    const __m128i pairs = _mm_and_si128(_mm_unpacklo_epi32(_mm_shuffle_epi32(halves, _MM_SHUFFLE(3, 1, 2, 0)),
                                                           _mm_shuffle_epi32(shifted, _MM_SHUFFLE(3, 1, 2, 0))),
                                        _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << (2 * width)) - 1)));
    const __m128i value_mask = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << width) - 1));
    const __m128i values = _mm_or_si128(_mm_and_si128(pairs, value_mask),
                                        _mm_slli_epi32(_mm_srli_epi32(pairs, static_cast<int>(width)), 16));
    return _mm_packus_epi16(values, values);
}

#endif

}  // namespace

template <typename T>
EncodedColumn<T> EncodedColumn<T>::encode(std::span<const T> input) {
    const std::size_t n = input.size();
    if (n == 0) return EncodedColumn(Plain{});

    // Float columns work on their bit patterns; the others on the input itself.
    std::vector<Stored> patterns;
    std::span<const Stored> stored;
    if constexpr (std::is_same_v<T, float>) {
        patterns.resize(n);
        for (std::size_t i = 0; i < n; ++i) patterns[i] = std::bit_cast<std::uint32_t>(input[i]);
        stored = patterns;
    } else {
        stored = input;
    }
    // Signed values widen with their sign, unsigned ones with zeros.
    auto wide = [&](std::size_t i) { return static_cast<std::int64_t>(stored[i]); };

    // The run count, and the significant bits of the largest widened value.
    const ValueScan scan = scan_values(stored.data(), n);
    const std::size_t runs = scan.runs;
    const std::uint64_t largest = scan.bits;

    // 1. Constant.
    if (runs == 1 && n < MAX_ROWS) return EncodedColumn(Constant{stored[0], static_cast<std::uint32_t>(n)});

    // 2. Runs.
    if (runs <= n / 4 && n < MAX_ROWS) {
        std::vector<Stored> values;
        std::vector<std::uint32_t> ends;
        values.reserve(runs);
        ends.reserve(runs);
        // A run closes where the next one starts; the last at the end.
        for (std::size_t i = 1; i < n; ++i) {
            if (stored[i] != stored[i - 1]) {
                values.push_back(stored[i - 1]);
                ends.push_back(static_cast<std::uint32_t>(i));
            }
        }
        values.push_back(stored[n - 1]);
        ends.push_back(static_cast<std::uint32_t>(n));
        return EncodedColumn(Runs{SharedVec<Stored>(std::move(values)), SharedVec<std::uint32_t>(std::move(ends))});
    }

    // 3. Bit-packed, when every value fits in fewer bits than T has.
    const unsigned width = largest == 0 ? 1u : static_cast<unsigned>(std::bit_width(largest));
    if (width < value_bits<T>() && n < MAX_ROWS) {
        std::vector<std::uint8_t> bytes((n * width + 7) / 8, 0);
        std::uint64_t acc = 0;
        unsigned pending = 0;
        std::size_t out = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time: a full word of the stream is stored as it
            // stands. Values go in groups of up to a word, joined first: eight
            // of up to 8 bits, four of up to 16, two of up to 32. The helpers
            // are inlined by force: left as calls, as a large unit may leave
            // them, the stream's state goes through memory for every group.
            auto put = [&](std::uint64_t v, unsigned bits) __attribute__((always_inline)) {
                acc |= v << pending;
                pending += bits;
                if (pending >= 64) {
                    std::memcpy(bytes.data() + out, &acc, 8);
                    out += 8;
                    pending -= 64;
                    acc = pending == 0 ? 0 : v >> (bits - pending);
                }
            };
            auto value = [&](std::size_t i)
                             __attribute__((always_inline)) { return static_cast<std::uint64_t>(wide(i)); };
            // A group of G values, the first in the lowest bits.
            auto group = [&]<std::size_t G>(std::size_t i) __attribute__((always_inline)) {
                std::uint64_t joined = 0;
                for (std::size_t j = 0; j < G; ++j) joined |= value(i + j) << (j * width);
                put(joined, static_cast<unsigned>(G) * width);
            };
            std::size_t i = 0;
            if (8 * width <= 64) {
#if KORVALIN_SSE2_WORDS
                if constexpr (sizeof(Stored) == 1) {
                    if (width <= 7) pack_octets(reinterpret_cast<const std::uint8_t*>(stored.data()), n, width, i, put);
                }
#endif
                for (; i + 8 <= n; i += 8) group.template operator()<8>(i);
            } else if (4 * width <= 64) {
#if KORVALIN_SSE2_WORDS
                if constexpr (std::is_same_v<Stored, std::uint32_t>) {
                    if (width <= 14) pack_quads(stored.data(), n, width, i, put);
                }
#endif
                for (; i + 4 <= n; i += 4) group.template operator()<4>(i);
            } else {
                for (; i + 2 <= n; i += 2) group.template operator()<2>(i);
            }
            for (; i < n; ++i) put(value(i), width);
            for (; pending > 0; pending -= std::min(pending, 8u)) {
                bytes[out++] = static_cast<std::uint8_t>(acc);
                acc >>= 8;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                acc |= static_cast<std::uint64_t>(wide(i)) << pending;
                pending += width;
                while (pending >= 8) {
                    bytes[out++] = static_cast<std::uint8_t>(acc);
                    acc >>= 8;
                    pending -= 8;
                }
            }
            if (pending > 0) bytes[out] = static_cast<std::uint8_t>(acc);
        }
        return EncodedColumn(BitPacked{SharedVec<std::uint8_t>(std::move(bytes)), static_cast<std::uint32_t>(n),
                                       static_cast<std::uint8_t>(width)});
    }

    // 4. Deltas, when every step fits a signed 32-bit integer.
    if (n >= 2) {
        std::vector<std::int32_t> deltas(n - 1);
        bool ok = true;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const std::int64_t d = wide(i + 1) - wide(i);
            if (d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max()) {
                ok = false;
                break;
            }
            deltas[i] = static_cast<std::int32_t>(d);
        }
        if (ok) {
            std::vector<std::int64_t> checkpoints;
            checkpoints.reserve((n - 1) / CHECKPOINT_INTERVAL);
            std::int64_t running = wide(0);
            for (std::size_t j = 0; j + 1 < n && ok; ++j) {
                ok = !__builtin_add_overflow(running, std::int64_t{deltas[j]}, &running);
                if (j % CHECKPOINT_INTERVAL == CHECKPOINT_INTERVAL - 1) checkpoints.push_back(running);
            }
            if (ok)
                return EncodedColumn(Delta{SharedVec<std::int32_t>(std::move(deltas)),
                                           SharedVec<std::int64_t>(std::move(checkpoints)), stored[0]});
        }
    }

    // 5. Plain.
    if (patterns.empty()) patterns.assign(stored.begin(), stored.end());
    return EncodedColumn(Plain{SharedVec<Stored>(std::move(patterns))});
}

template <typename T>
std::optional<T> EncodedColumn<T>::get(std::uint32_t row) const noexcept {
    std::int64_t v = 0;
    switch (form_.index()) {
        case 0: {
            const auto& c = *std::get_if<Constant>(&form_);
            if (row >= c.len) return std::nullopt;
            return from_stored<T>(c.value);
        }
        case 1: {
            const auto& r = *std::get_if<Runs>(&form_);
            if (r.ends.empty() || row >= r.ends.back()) return std::nullopt;
            const auto k =
                static_cast<std::size_t>(std::upper_bound(r.ends.begin(), r.ends.end(), row) - r.ends.begin());
            if (k >= r.values.size()) return std::nullopt;
            return from_stored<T>(r.values[k]);
        }
        case 2: {
            const auto& b = *std::get_if<BitPacked>(&form_);
            if (row >= b.len) return std::nullopt;
            const auto bits = unpack(b.bytes.span(), row, b.width);
            if (!bits || *bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            v = static_cast<std::int64_t>(*bits);
            break;
        }
        case 3: {
            const auto& d = *std::get_if<Delta>(&form_);
            if (row > d.deltas.size()) return std::nullopt;
            const std::uint32_t k = row / CHECKPOINT_INTERVAL;
            std::uint32_t start = 0;
            v = static_cast<std::int64_t>(d.first);
            if (k >= 1 && k - 1 < d.checkpoints.size()) {
                v = d.checkpoints[k - 1];
                start = k * CHECKPOINT_INTERVAL;
            }
            const std::int32_t* deltas = d.deltas.data();
            for (std::uint32_t j = start; j < row; ++j)
                if (__builtin_add_overflow(v, std::int64_t{deltas[j]}, &v)) return std::nullopt;
            break;
        }
        default: {
            const auto& p = *std::get_if<Plain>(&form_);
            if (row >= p.values.size()) return std::nullopt;
            return from_stored<T>(p.values[row]);
        }
    }
    if (!fits<T>(v)) return std::nullopt;
    return from_wide<T>(v);
}

template <typename T>
bool EncodedColumn<T>::decode(std::uint32_t first, std::span<T> out) const noexcept {
    if (out.empty()) return first <= size();
    const std::uint64_t end = std::uint64_t{first} + out.size();
    if (end > size()) return false;
    switch (form_.index()) {
        case 0: {
            std::fill(out.begin(), out.end(), from_stored<T>(std::get_if<Constant>(&form_)->value));
            return true;
        }
        case 1: {
            const auto& r = *std::get_if<Runs>(&form_);
            auto k = static_cast<std::size_t>(std::upper_bound(r.ends.begin(), r.ends.end(), first) - r.ends.begin());
            std::uint64_t row = first;
            std::size_t i = 0;
            while (i < out.size()) {
                if (k >= r.values.size() || k >= r.ends.size()) return false;
                const T value = from_stored<T>(r.values[k]);
                const std::uint64_t run_end = std::min<std::uint64_t>(r.ends[k], end);
                for (; row < run_end; ++row) out[i++] = value;
                ++k;
            }
            return true;
        }
        case 2: {
            const auto& b = *std::get_if<BitPacked>(&form_);
            const auto bytes = b.bytes.span();
            const unsigned w = b.width == 0 ? 1u : b.width;
            // Every value of this width fits T, and the last row ends within
            // the stream: plain shifts and masks, no per-row checks.
            const unsigned limit = std::is_same_v<T, std::int8_t> ? 7 : value_bits<T>();
            // The rows whose eight-byte load stays inside the stream; the
            // last few go through the checked path.
            std::size_t fast = 0;
            if (w <= limit && bytes.size() >= 8) {
                const std::uint64_t last_fast = ((std::uint64_t{bytes.size()} - 8) * 8 + 7) / w;
                fast = static_cast<std::size_t>(
                    std::min<std::uint64_t>(out.size(), last_fast >= first ? last_fast - first + 1 : 0));
            }
            const std::uint64_t mask = w >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << w) - 1;
            std::uint64_t bit = std::uint64_t{first} * w;
            std::size_t i = 0;
            // One load serves every row whose bits lie within its 57 bits
            // past the start offset: eight rows of up to 7 bits, or as many
            // wider rows as fit. The group's load is its first row's, inside
            // the stream since that row is a fast one.
            if (w <= 7) {
#if KORVALIN_SSE2_WORDS
                if constexpr (sizeof(T) == 1) {
                    for (; i + 8 <= fast; i += 8, bit += 8 * w) {
                        std::uint64_t word;
                        std::memcpy(&word, bytes.data() + (bit >> 3), 8);
                        const __m128i rows = unpack_octet(word >> (bit & 7), w);
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + i), rows);
                    }
                }
#endif
                for (; i + 8 <= fast; i += 8, bit += 8 * w) {
                    std::uint64_t word;
                    std::memcpy(&word, bytes.data() + (bit >> 3), 8);
                    word >>= bit & 7;
                    for (unsigned j = 0; j < 8; ++j) {
                        out[i + j] = from_wide<T>(static_cast<std::int64_t>((word >> (j * w)) & mask));
                    }
                }
            } else if (const unsigned per_load = 57 / w; per_load >= 2) {
                for (; i + per_load <= fast; i += per_load, bit += std::uint64_t{per_load} * w) {
                    std::uint64_t word;
                    std::memcpy(&word, bytes.data() + (bit >> 3), 8);
                    word >>= bit & 7;
                    for (unsigned j = 0; j < per_load; ++j, word >>= w) {
                        out[i + j] = from_wide<T>(static_cast<std::int64_t>(word & mask));
                    }
                }
            }
            for (; i < fast; ++i, bit += w) {
                std::uint64_t word;
                std::memcpy(&word, bytes.data() + (bit >> 3), 8);
                out[i] = from_wide<T>(static_cast<std::int64_t>((word >> (bit & 7)) & mask));
            }
            for (; i < out.size(); ++i) {
                const auto bits = unpack(bytes, first + static_cast<std::uint32_t>(i), b.width);
                if (!bits || *bits > std::uint64_t{0xFFFF'FFFF} || !fits<T>(static_cast<std::int64_t>(*bits)))
                    return false;
                out[i] = from_wide<T>(static_cast<std::int64_t>(*bits));
            }
            return true;
        }
        case 3: {
            const auto& d = *std::get_if<Delta>(&form_);
            const auto start = get(first);
            if (!start) return false;
            out[0] = *start;
            std::int64_t v;
            if constexpr (std::is_same_v<T, float>) v = std::bit_cast<std::uint32_t>(*start);
            else v = *start;
            const std::int32_t* deltas = d.deltas.data();
            for (std::size_t i = 1; i < out.size(); ++i) {
                if (__builtin_add_overflow(v, std::int64_t{deltas[first + i - 1]}, &v) || !fits<T>(v)) return false;
                out[i] = from_wide<T>(v);
            }
            return true;
        }
        default: {
            const auto& p = *std::get_if<Plain>(&form_);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = from_stored<T>(p.values[first + i]);
            return true;
        }
    }
}

template <typename T>
std::uint64_t EncodedColumn<T>::size() const noexcept {
    switch (form_.index()) {
        case 0: return std::get_if<Constant>(&form_)->len;
        case 1: {
            const auto& ends = std::get_if<Runs>(&form_)->ends;
            return ends.empty() ? 0 : ends.back();
        }
        case 2: return std::get_if<BitPacked>(&form_)->len;
        case 3: return std::uint64_t{std::get_if<Delta>(&form_)->deltas.size()} + 1;
        default: return std::get_if<Plain>(&form_)->values.size();
    }
}

template <typename T>
std::size_t EncodedColumn<T>::heap_bytes() const noexcept {
    switch (form_.index()) {
        case 0: return 0;
        case 1: {
            const auto& r = *std::get_if<Runs>(&form_);
            return r.values.heap_bytes() + r.ends.heap_bytes();
        }
        case 2: return std::get_if<BitPacked>(&form_)->bytes.heap_bytes();
        case 3: {
            const auto& d = *std::get_if<Delta>(&form_);
            return d.deltas.heap_bytes() + d.checkpoints.heap_bytes();
        }
        default: return std::get_if<Plain>(&form_)->values.heap_bytes();
    }
}

template class EncodedColumn<std::uint8_t>;
template class EncodedColumn<std::int8_t>;
template class EncodedColumn<std::uint32_t>;
template class EncodedColumn<float>;

}  // namespace korvalin::core

#undef KORVALIN_SSE2_WORDS
