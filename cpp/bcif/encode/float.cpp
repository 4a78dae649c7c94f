/*
 * Builds the candidate encodings of a float column and lets an EncodingChoice pick among them.
 * Float64 bytes come first and can hold any input, so there is a result even when nothing else
 * fits. Float32 bytes follow if narrowing loses nothing, then fixed-point integers, which are
 * handed to encode_integers and get the FixedPoint step put in front. In single precision a second
 * fixed-point pass accepts factors that only preserve the 32-bit value.
 */
#include "bcif/encode/float.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "bcif/encode/integer.hpp"
#include "bcif/encode/strategy.hpp"

namespace korvalin::bcif::encode {
namespace {

using codec::DataType;
using codec::EncodedData;
using codec::Encoding;

// Must stay in ascending order, because encode_floats stops at the first factor that works and
// relies on it being the smallest.
constexpr std::array<double, 7> kFactors = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};

template <typename Bits>
void put_le(std::uint8_t* p, Bits bits) {
    // The bytes are little-endian on every host, so a big-endian one swaps them first.
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(p, &bits, sizeof(Bits));
}

EncodedData float64_bytes(std::span<const double> values) {
    EncodedData out;
    out.encoding.push_back(Encoding{codec::ByteArray{DataType::Float64}});
    out.data.resize(values.size() * 8);
    for (std::size_t i = 0; i < values.size(); ++i) {
        put_le(out.data.data() + 8 * i, std::bit_cast<std::uint64_t>(values[i]));
    }
    return out;
}

// Float32 bytes, or none at the first value the narrowing changes.
std::optional<EncodedData> float32_bytes(std::span<const double> values) {
    for (const double x : values) {
        const double back = static_cast<double>(static_cast<float>(x));
        // Bits are compared, not values, so that a negative zero keeps its sign and a NaN its
        // payload. 0.5 survives the trip through 32 bits; 0.1 comes back as a different double and
        // rules Float32 out.
        if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x)) return std::nullopt;
    }
    EncodedData out;
    out.encoding.push_back(Encoding{codec::ByteArray{DataType::Float32}});
    out.data.resize(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        put_le(out.data.data() + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(values[i])));
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::int64_t>> fixed_point_integers(std::span<const double> values, double factor) {
    // A checking pass first: most factors fail early and allocate nothing.
    bool negative = false;
    bool above_int32 = false;
    for (const double x : values) {
        const double s = factor * x;
        // The finite test also stops NaN and infinity before the later cast to an integer. With
        // factor 10, 1.5 gives 15 and passes, while 1.25 gives 12.5 and fails.
        if (!std::isfinite(s) || s != std::trunc(s) || s < -2147483648.0 || s > 4294967295.0) return std::nullopt;
        // A whole product is not enough: the multiplication may have rounded, so the division has
        // to restore the very same bits.
        if (std::bit_cast<std::uint64_t>(s / factor) != std::bit_cast<std::uint64_t>(x)) return std::nullopt;
        negative |= s < 0.0;
        above_int32 |= s > 2147483647.0;
    }
    // Each value is in range by itself, but no 32-bit type holds both a negative number and one
    // above 2147483647.
    if (negative && above_int32) return std::nullopt;
    std::vector<std::int64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<std::int64_t>(factor * values[i]);
    return out;
}

std::optional<std::vector<std::int64_t>> single_fixed_point_integers(std::span<const double> values, double factor) {
    bool negative = false;
    bool above_int32 = false;
    for (const double x : values) {
        // A 32-bit float's image times a factor up to 10^6 is exact.
        const double s = std::nearbyint(factor * x);
        if (!std::isfinite(s) || s < -2147483648.0 || s > 4294967295.0) return std::nullopt;
        // The 32-bit image of 0.1 times 10 is slightly above 1 and rounds to 1; 1 / 10 narrows to
        // the same float, so factor 10 passes. Factor 1 rounds it to 0 and fails here.
        if (static_cast<float>(s / factor) != static_cast<float>(x)) return std::nullopt;
        negative |= s < 0.0;
        above_int32 |= s > 2147483647.0;
    }
    if (negative && above_int32) return std::nullopt;
    std::vector<std::int64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<std::int64_t>(std::nearbyint(factor * values[i]));
    return out;
}

std::expected<EncodedData, core::Diagnostic> encode_floats(std::span<const double> values, FloatPrecision precision) {
    // The order in which candidates are offered decides ties, so Float64 has to open the choice.
    EncodingChoice choice(float64_bytes(values));
    auto narrow = float32_bytes(values);
    const bool single = narrow.has_value();
    if (narrow) choice.consider(std::move(*narrow));
    for (const bool narrow_source : {false, true}) {
        // The rounding pass needs both the caller's consent and values that are all images of
        // 32-bit floats; otherwise it would change the column.
        if (narrow_source && (precision != FloatPrecision::Single || !single)) break;
        for (const double factor : kFactors) {
            auto integers =
                narrow_source ? single_fixed_point_integers(values, factor) : fixed_point_integers(values, factor);
            if (!integers) continue;
            // The integers were checked against the 32-bit ranges, which are the ones
            // encode_integers accepts.
            auto encoded = encode_integers(*integers);
            if (!encoded) return std::unexpected(std::move(encoded.error()));
            // Frees the integers early, as the encoded form no longer needs them.
            integers.reset();
            const Encoding step{codec::FixedPoint{factor, narrow_source ? DataType::Float32 : DataType::Float64}};
            // Encodings are listed in the order they were applied and undone from the back, so the
            // scaling goes before the integer steps.
            encoded->encoding.insert(encoded->encoding.begin(), step);
            choice.consider(std::move(*encoded));
            // A larger factor scales the same integers up tenfold, which no
            // chain stores in fewer bytes: the first factor admitted wins.
            break;
        }
    }
    return std::move(choice).take();
}

}  // namespace korvalin::bcif::encode
