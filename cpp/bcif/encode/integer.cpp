/*
 * Finds a compact encoding for an integer column by trying five chains: plain bytes, packed words,
 * deltas, runs, and runs of the deltas. encode_integers fixes the value range and starts an
 * EncodingChoice with the plain form, then offers the others one by one. Before it builds a
 * transformed chain it asks can_outperform whether even the most favourable outcome would beat the
 * best size so far. transformed stores the already changed numbers as plain or packed words and
 * puts the transform in front. An empty candidate means "not usable", while an error ends the
 * whole encoding.
 */
#include "bcif/encode/integer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "bcif/encode/strategy.hpp"

namespace korvalin::bcif::encode {
namespace {

using codec::DataType;
using codec::EncodedData;
using codec::Encoding;
using Candidate = std::expected<std::optional<EncodedData>, core::Diagnostic>;

// Kept as 64-bit values so that they compare directly with the column's numbers.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

template <typename T>
void append_le(std::vector<std::uint8_t>& out, T value) {
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The cast does not check the range, so `T` must hold every value; plain guarantees this by
// picking it from the minimum and maximum. A -1 written as an 8-bit integer becomes the byte 255.
template <typename T>
std::vector<std::uint8_t> as_bytes(std::span<const std::int64_t> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::uint8_t* p = out.data();
    for (const std::int64_t v : values) {
        T word = static_cast<T>(v);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        std::memcpy(p, &word, sizeof(T));
        p += sizeof(T);
    }
    return out;
}

struct Range {
    std::int64_t min = 0;
    std::int64_t max = 0;
};

Range range_of(std::span<const std::int64_t> values) noexcept {
    // An empty column counts as the range 0 to 0, which leads to Uint8 with no data bytes;
    // minmax_element would have nothing to point at.
    if (values.empty()) return {};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return {*lo, *hi};
}

// The limits of one packing word.
struct WordLimits {
    std::int64_t upper;
    std::int64_t lower;  // unused when unsigned
};

// Any byte count other than 1 is treated as 2.
WordLimits word_limits(int byte_count, bool is_unsigned) noexcept {
    if (byte_count == 1) return is_unsigned ? WordLimits{255, 0} : WordLimits{127, -128};
    return is_unsigned ? WordLimits{65535, 0} : WordLimits{32767, -32768};
}

// The number of words `v` takes; a value equal to a limit takes the limit
// and a closing 0. The limits are constants, so the divisions are cheap.
template <std::int64_t Upper, std::int64_t Lower, bool Unsigned>
std::uint64_t words_of(std::int64_t v) noexcept {
    // With unsigned bytes, 600 / 255 + 1 gives 3 words: 255, 255, 90. For 255 itself it gives 2
    // words: 255, 0. This has to agree with the splitting loops in packed, which rely on it for
    // the length.
    if (v >= Upper) return static_cast<std::uint64_t>(v / Upper) + 1;
    // Both numbers are negative, so the quotient is positive: -300 / -128 + 1 gives 3 words, -128,
    // -128, -44.
    if (!Unsigned && v <= Lower) return static_cast<std::uint64_t>(v / Lower) + 1;
    return 1;
}

struct PackedLengths {
    std::uint64_t one = 0;  // bytes with one-byte words
    std::uint64_t two = 0;  // bytes with two-byte words
};

// The byte lengths of both packings. Counting stops once both reach `bound`
// (no candidate either way); none when a count overflows.
template <bool Unsigned>
std::optional<PackedLengths> packed_lengths(std::span<const std::int64_t> values, std::uint64_t bound) {
    constexpr std::int64_t upper1 = Unsigned ? 255 : 127;
    constexpr std::int64_t upper2 = Unsigned ? 65535 : 32767;
    PackedLengths out;
    for (const std::int64_t v : values) {
        if (__builtin_add_overflow(out.one, words_of<upper1, -128, Unsigned>(v), &out.one) ||
            __builtin_add_overflow(out.two, 2 * words_of<upper2, -32768, Unsigned>(v), &out.two)) {
            return std::nullopt;
        }
        // Both counts must have reached the bound, since either width alone could still win. After
        // this break the counts are incomplete and good only for the comparison with the bound.
        if (out.one >= bound && out.two >= bound) break;
    }
    return out;
}

// Appends one packing word after checking that it fits its width and sign.
std::expected<void, core::Diagnostic> push_packed_word(std::vector<std::uint8_t>& out, std::int64_t word,
                                                       int byte_count, bool is_unsigned) {
    if (byte_count == 1) {
        // The whole signed or unsigned range is allowed, limits included, because a limit word is
        // how a packed value says that more follows.
        if (is_unsigned ? (word < 0 || word > 255) : (word < -128 || word > 127)) {
            return std::unexpected(encoding_error());
        }
        out.push_back(static_cast<std::uint8_t>(word));
        return {};
    }
    if (is_unsigned ? (word < 0 || word > 65535) : (word < -32768 || word > 32767)) {
        return std::unexpected(encoding_error());
    }
    append_le(out, static_cast<std::uint16_t>(word));
    return {};
}

// The number of maximal runs of equal neighbours.
std::uint64_t count_runs(std::span<const std::int64_t> values) noexcept {
    if (values.empty()) return 0;
    std::uint64_t runs = 1;
    // The comparison adds 1 wherever a value differs from its left neighbour, so 5, 5, 7 has 2
    // runs.
    for (std::size_t i = 1; i < values.size(); ++i) runs += values[i] != values[i - 1];
    return runs;
}

// The runs as the flat list value, count, value, count, ... in column order.
std::expected<std::vector<std::int64_t>, core::Diagnostic> run_pairs(std::span<const std::int64_t> values,
                                                                     std::uint64_t runs) {
    std::vector<std::int64_t> out;
    // `runs` only sizes the allocation; the pairs themselves come from the values.
    out.reserve(static_cast<std::size_t>(2 * runs));
    std::size_t start = 0;
    // Runs one step past the end so that the last run is closed too: 5, 5, 7 gives 5, 2, 7, 1. An
    // empty column never enters the loop and gives no pairs.
    for (std::size_t i = 1; i <= values.size(); ++i) {
        if (i < values.size() && values[i] == values[start]) continue;
        const std::uint64_t length = i - start;
        if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(encoding_error());
        }
        out.push_back(values[start]);
        out.push_back(static_cast<std::int64_t>(length));
        start = i;
    }
    return out;
}

// Each value minus the one before it, the first minus 0.
std::expected<std::vector<std::int64_t>, core::Diagnostic> deltas(std::span<const std::int64_t> values) {
    std::vector<std::int64_t> out(values.size());
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 10, 12, 11 becomes 10, 2, -1. Subtracting across the far ends of the 64-bit range would
        // overflow, and that is an error, not a wrapped value.
        if (__builtin_sub_overflow(values[i], previous, &out[i])) return std::unexpected(encoding_error());
        previous = values[i];
    }
    return out;
}

// The runs of equal neighbouring deltas and the type that holds every
// delta; none when a delta overflows or no type holds them.
struct DeltaRuns {
    std::uint64_t runs = 0;
    DataType type = DataType::Uint8;
};

// Works out what count_runs and integer_type would say about the output of deltas, without
// allocating it. For 5, 6, 7 the deltas are 5, 1, 1, which makes 2 runs that fit Uint8.
std::optional<DeltaRuns> delta_runs(std::span<const std::int64_t> values) noexcept {
    if (values.empty()) return std::nullopt;
    // The first delta is the first value minus 0, the same convention as in deltas; both must
    // change together.
    std::int64_t previous_delta = values[0];
    std::int64_t low = previous_delta;
    std::int64_t high = previous_delta;
    std::uint64_t runs = 1;
    for (std::size_t i = 1; i < values.size(); ++i) {
        std::int64_t d = 0;
        if (__builtin_sub_overflow(values[i], values[i - 1], &d)) return std::nullopt;
        runs += d != previous_delta;
        previous_delta = d;
        low = std::min(low, d);
        high = std::max(high, d);
    }
    const auto type = integer_type(low, high);
    if (!type) return std::nullopt;
    return DeltaRuns{runs, *type};
}

}  // namespace

core::Diagnostic encoding_error() {
    return core::Diagnostic(core::Code::error(1401)).with_message("integer column cannot be represented");
}

// Tests run from narrow to wide, and unsigned before signed at each width, so the first match is
// the smallest type. 0 to 200 gives Uint8 and -1 to 200 gives Int16; -1 to 3000000000 has no type,
// as the sign rules out Uint32 and the size Int32.
std::optional<DataType> integer_type(std::int64_t min, std::int64_t max) noexcept {
    if (min >= 0 && max <= 255) return DataType::Uint8;
    if (min >= -128 && max <= 127) return DataType::Int8;
    if (min >= 0 && max <= 65535) return DataType::Uint16;
    if (min >= -32768 && max <= 32767) return DataType::Int16;
    if (min >= 0 && max <= kUint32Max) return DataType::Uint32;
    if (min >= kInt32Min && max <= kInt32Max) return DataType::Int32;
    return std::nullopt;
}

// `min` and `max` must really enclose the values, since the conversion to the chosen width does
// not check them again.
std::optional<EncodedData> plain(std::span<const std::int64_t> values, std::int64_t min, std::int64_t max) {
    const auto type = integer_type(min, max);
    if (!type) return std::nullopt;
    EncodedData out;
    out.encoding.push_back(Encoding{codec::ByteArray{*type}});
    switch (*type) {
        case DataType::Uint8: out.data = as_bytes<std::uint8_t>(values); break;
        case DataType::Int8: out.data = as_bytes<std::int8_t>(values); break;
        case DataType::Uint16: out.data = as_bytes<std::uint16_t>(values); break;
        case DataType::Int16: out.data = as_bytes<std::int16_t>(values); break;
        case DataType::Uint32: out.data = as_bytes<std::uint32_t>(values); break;
        // Int32 is the only type integer_type can still return at this point.
        default: out.data = as_bytes<std::int32_t>(values); break;
    }
    return out;
}

// Splits each value into one-byte or two-byte words that add up to it. The result is empty unless
// the words take fewer bytes than `bound`, the size of the plain data; an equal size cannot pay
// for the extra encoding step.
Candidate packed(std::span<const std::int64_t> values, std::int64_t min, std::uint64_t bound) {
    // One negative value makes the whole column signed, which lowers the largest byte word from
    // 255 to 127.
    const bool is_unsigned = min >= 0;
    const auto lengths = is_unsigned ? packed_lengths<true>(values, bound) : packed_lengths<false>(values, bound);
    if (!lengths) return std::unexpected(encoding_error());
    // Equal lengths go to one-byte words.
    const int byte_count = lengths->one <= lengths->two ? 1 : 2;
    const std::uint64_t length = byte_count == 1 ? lengths->one : lengths->two;
    if (length >= bound) return std::nullopt;

    const WordLimits limits = word_limits(byte_count, is_unsigned);
    EncodedData out;
    out.data.reserve(static_cast<std::size_t>(length));
    for (std::int64_t v : values) {
        // Signed bytes split 300 into 127, 127 and a remainder of 46. The test is >= and not >, so
        // 127 itself becomes 127, 0; a lone limit word would read as an unfinished value.
        while (v >= limits.upper) {
            if (auto r = push_packed_word(out.data, limits.upper, byte_count, is_unsigned); !r) {
                return std::unexpected(std::move(r.error()));
            }
            v -= limits.upper;
        }
        // Subtracting the negative limit moves the value towards zero. A value that went through
        // the loop above is no longer negative, so at most one of the two loops runs for it.
        while (!is_unsigned && v <= limits.lower) {
            if (auto r = push_packed_word(out.data, limits.lower, byte_count, is_unsigned); !r) {
                return std::unexpected(std::move(r.error()));
            }
            v -= limits.lower;
        }
        // The closing remainder is written even when it is 0, because it marks the end of the
        // value.
        if (auto r = push_packed_word(out.data, v, byte_count, is_unsigned); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    const DataType type = byte_count == 1 ? (is_unsigned ? DataType::Uint8 : DataType::Int8)
                                          : (is_unsigned ? DataType::Uint16 : DataType::Int16);
    // Records the number of original values, not of words, and precedes the byte step because
    // packing was applied first.
    out.encoding.push_back(
        Encoding{codec::IntegerPacking{static_cast<std::uint8_t>(byte_count), is_unsigned, values.size()}});
    out.encoding.push_back(Encoding{codec::ByteArray{type}});
    return out;
}

bool can_outperform(const Encoding& transform, std::uint64_t count, std::uint64_t best_size) {
    return can_outperform(std::span<const Encoding>(&transform, 1), count, best_size);
}

// Compares a lower limit of the chain's size with the best size so far: the transforms, one final
// byte step and a single byte for each of `count` numbers. False means that building the chain is
// pointless. Whenever the limit cannot be worked out the answer is true, which costs time but
// drops no candidate.
bool can_outperform(std::span<const Encoding> transforms, std::uint64_t count, std::uint64_t best_size) {
    EncodedData shortest;
    shortest.encoding.assign(transforms.begin(), transforms.end());
    shortest.encoding.push_back(Encoding{codec::ByteArray{DataType::Uint8}});
    const std::uint64_t empty = candidate_size(shortest);
    if (empty == kUnmeasurable || empty < 2) return true;
    if (count >= (std::uint64_t{1} << 32)) return true;
    // The bytes MessagePack puts before binary data grow with its length: 2, 3 or 5. The size
    // measured without data already includes the 2, hence `empty - 2` below. If it were 60, a
    // count of 300 would give 300 + 58 + 3 = 361.
    const std::uint64_t header = count < 256 ? 2 : count < 65536 ? 3 : 5;
    std::uint64_t bound = 0;
    if (__builtin_add_overflow(count, empty - 2, &bound) || __builtin_add_overflow(bound, header, &bound)) {
        return true;
    }
    return bound < best_size;
}

// `values` are the numbers after the transform, and `transform` only describes how they were made.
// They get a range and type of their own, since deltas or run counts may need another width than
// the column did. Empty when no 32-bit type holds them.
Candidate transformed(std::span<const std::int64_t> values, const Encoding& transform) {
    const Range r = range_of(values);
    auto base = plain(values, r.min, r.max);
    if (!base) return std::nullopt;
    const std::uint64_t bound = base->data.size();
    EncodingChoice choice(std::move(*base));
    auto packing = packed(values, r.min, bound);
    if (!packing) return std::unexpected(std::move(packing.error()));
    if (*packing) choice.consider(std::move(**packing));
    EncodedData best = std::move(choice).take();
    // Inserted at the front because the transform was applied before the packing or byte step.
    best.encoding.insert(best.encoding.begin(), transform);
    return best;
}

std::expected<EncodedData, core::Diagnostic> encode_integers(std::span<const std::int64_t> values) {
    const Range r = range_of(values);
    // These are the two widest cases of integer_type, so its result can be dereferenced on the
    // next line without a check.
    const bool representable = (r.min >= 0 && r.max <= kUint32Max) || (r.min >= kInt32Min && r.max <= kInt32Max);
    if (!representable) return std::unexpected(encoding_error());
    const DataType type = *integer_type(r.min, r.max);

    auto base = plain(values, r.min, r.max);
    if (!base) return std::unexpected(encoding_error());
    // Taken before the plain form is moved into the choice, which leaves `base` unusable.
    const std::uint64_t bound = base->data.size();
    EncodingChoice choice(std::move(*base));

    auto packing = packed(values, r.min, bound);
    if (!packing) return std::unexpected(std::move(packing.error()));
    if (*packing) choice.consider(std::move(**packing));

    // The origin 0 matches deltas, which leaves the first value as it is; `type` is that of the
    // column, not of the differences.
    const Encoding delta{codec::Delta{0, type}};
    // Kept outside the block so that the last candidate can reuse the differences instead of
    // computing them twice.
    std::optional<std::vector<std::int64_t>> differences;
    if (can_outperform(delta, values.size(), choice.best_size())) {
        auto computed = deltas(values);
        if (!computed) return std::unexpected(std::move(computed.error()));
        differences = std::move(*computed);
        auto candidate = transformed(*differences, delta);
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        // Differences may outgrow 32 bits though the column does not: 4294967295 followed by 0
        // gives -4294967295. The candidate is then empty and simply left out.
        if (*candidate) choice.consider(std::move(**candidate));
    }

    const std::uint64_t runs = count_runs(values);
    const Encoding run_length{codec::RunLength{type, values.size()}};
    // Each run becomes two numbers, a value and a count, hence `2 * runs`. The best size already
    // reflects the earlier candidates, so the test gets stricter as better ones are found.
    if (can_outperform(run_length, 2 * runs, choice.best_size())) {
        auto pairs = run_pairs(values, runs);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        auto candidate = transformed(*pairs, run_length);
        if (!candidate) return std::unexpected(std::move(candidate.error()));
        if (*candidate) choice.consider(std::move(**candidate));
    }

    // Candidate 5, the runs of the deltas: a column that climbs by steady
    // steps (atom ids 1, 2, 3, ...) becomes a few value-and-count pairs. The
    // runs are counted first, without building the deltas.
    if (const auto steps = delta_runs(values); steps && values.size() > 1) {
        // The run-length step carries the type of the deltas, because undoing it yields deltas;
        // the delta step carries the type of the column.
        const Encoding chain[] = {delta, Encoding{codec::RunLength{steps->type, values.size()}}};
        if (can_outperform(chain, 2 * steps->runs, choice.best_size())) {
            // The differences are missing when the plain delta candidate was ruled out by size,
            // which says nothing about their runs.
            if (!differences) {
                auto computed = deltas(values);
                if (!computed) return std::unexpected(std::move(computed.error()));
                differences = std::move(*computed);
            }
            // For 1, 2, ... 1000 every delta is 1, so the pairs are just 1, 1000: two 16-bit
            // numbers, 4 bytes of data.
            auto pairs = run_pairs(*differences, steps->runs);
            if (!pairs) return std::unexpected(std::move(pairs.error()));
            auto candidate = transformed(*pairs, chain[1]);
            if (!candidate) return std::unexpected(std::move(candidate.error()));
            // transformed has already put the run-length step in front, so adding the delta step
            // before it gives the order in which the steps were applied.
            if (*candidate) {
                (*candidate)->encoding.insert((*candidate)->encoding.begin(), delta);
                choice.consider(std::move(**candidate));
            }
        }
    }
    return std::move(choice).take();
}

}  // namespace korvalin::bcif::encode
