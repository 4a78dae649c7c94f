/*
 * Reads little-endian integers one after another from a byte span, joins packed words into whole
 * values, and expands value and count pairs into floats. Results have three outcomes: an error, an
 * empty optional at the end of the bytes, or a value. The reader moves only forward, with `words_`
 * as its position, so decode_runs depends on taking value and count in turn.
 */
#include "bcif/codec/integer_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace korvalin::bcif::codec {

// Unsigned packing has no lower limit word; the smallest 64-bit integer takes its place, which no
// 8-bit or 16-bit word can equal, so next_value compares both ends without a special case.
std::optional<Packing> packing_limits(std::uint8_t byte_count, bool is_unsigned) noexcept {
    constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
    if (byte_count == 1) return is_unsigned ? Packing{255, kSmallest} : Packing{127, -128};
    if (byte_count == 2) return is_unsigned ? Packing{65535, kSmallest} : Packing{32767, -32768};
    return std::nullopt;
}

// Needs width(type) readable bytes at `p`; next_word checks that before calling.
std::optional<std::int64_t> integer_word(const std::uint8_t* p, DataType type) noexcept {
    return with_integer_word(type, std::optional<std::int64_t>{},
                             [p]<typename W>() { return std::optional<std::int64_t>(little_endian<W>(p)); });
}

std::expected<std::optional<std::int64_t>, core::Diagnostic> IntegerReader::next_word() {
    if (is_float(type_))
        return std::unexpected(numeric_into::type_error("integer reader received floating-point bytes"));
    const std::uint64_t w = width(type_);
    // Tested by division, so that the product below cannot wrap.
    if (words_ > std::numeric_limits<std::uint64_t>::max() / w) {
        return std::unexpected(numeric_into::length_error("ByteArray offset overflow"));
    }
    const std::uint64_t offset = words_ * w;
    // The first test keeps the subtraction from wrapping. A tail shorter than one word counts as
    // the end: five bytes of Int16 give two words.
    if (offset > bytes_.size() || bytes_.size() - offset < w) return std::optional<std::int64_t>();
    ++words_;
    return *integer_word(bytes_.data() + offset, type_);
}

// A word at a limit means that the value goes on in the next word. With signed bytes, 127, 127, 10
// gives 264, and 127 itself is stored as 127, 0.
std::expected<std::optional<std::int64_t>, core::Diagnostic> IntegerReader::next_value() {
    auto first = next_word();
    if (!first || !*first || !packing_) return first;
    std::int64_t sum = **first;
    std::int64_t word = sum;
    while (word == packing_->upper || word == packing_->lower) {
        auto more = next_word();
        if (!more) return more;
        // The end is an error here, unlike before the first word, because a limit word must be
        // followed by another.
        if (!*more) return std::unexpected(numeric_into::length_error("unterminated packed integer"));
        word = **more;
        if (__builtin_add_overflow(sum, word, &sum)) {
            return std::unexpected(numeric_into::length_error("packed integer overflow"));
        }
    }
    return sum;
}

namespace numeric_into {

core::Diagnostic type_error(std::string_view message) {
    return core::Diagnostic(core::Code::error(1403)).with_message(message);
}

core::Diagnostic length_error(std::string_view message) {
    return core::Diagnostic(core::Code::error(1401)).with_message(message);
}

// Runs until the output is full; an empty output reads nothing.
std::expected<void, core::Diagnostic> decode_runs(IntegerReader& reader, const RunTransform& transform,
                                                  std::span<float> output) {
    std::size_t p = 0;
    while (p < output.size()) {
        auto value = reader.next_value();
        if (!value) return std::unexpected(std::move(value.error()));
        if (!*value) return std::unexpected(length_error("run-length payload is shorter than output"));
        auto count = reader.next_value();
        if (!count) return std::unexpected(std::move(count.error()));
        if (!*count || **count < 0) return std::unexpected(length_error("run length is not addressable"));
        const auto c = static_cast<std::uint64_t>(**count);
        // Compared with the space left, as p + c could wrap.
        if (c > output.size() - p) return std::unexpected(length_error("run length exceeds output"));
        // Computed in double and narrowed once at the fill: value 1234, count 3 and factor 100
        // write 12.34 three times.
        double mapped = static_cast<double>(**value);
        if (const auto* fixed = std::get_if<FixedPointTransform>(&transform)) {
            mapped = mapped / fixed->factor;
        } else if (const auto* interval = std::get_if<IntervalTransform>(&transform)) {
            const double scaled = mapped * interval->step;
            mapped = scaled + interval->min;
        }
        std::fill_n(output.begin() + static_cast<std::ptrdiff_t>(p), static_cast<std::size_t>(c),
                    static_cast<float>(mapped));
        p += static_cast<std::size_t>(c);
    }
    return {};
}

}  // namespace numeric_into
}  // namespace korvalin::bcif::codec
