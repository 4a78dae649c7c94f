#include "bcif/reader/direct/steps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "bcif/codec/integer_reader.hpp"

namespace korvalin::bcif::reader::direct::steps {
namespace {

using codec::DataType;
using codec::little_endian;

template <typename W>
void widen(const std::uint8_t* p, std::size_t n, Integers& out) {
    out.resize(n);
    std::int64_t* o = out.data();
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W)));
}

bool unpack(std::span<const std::uint8_t> bytes, DataType type, Integers& out) {
    const std::size_t w = codec::width(type);
    if (bytes.size() % w != 0) return false;
    const std::size_t n = bytes.size() / w;
    const std::uint8_t* p = bytes.data();
    return codec::with_integer_word(type, false, [&]<typename W>() {
        widen<W>(p, n, out);
        return true;
    });
}

// The values of an IntegerPacking over `n` words (word(i) the i-th): each
// the sum of a run of limit words and the word that ends it. False when the
// words do not give exactly the declared count, a sum overflows or the last
// run is left open; `out` is unspecified then.
//
// Where no sum is open, clear(i) may tell that the `per` words from i hold
// no limit: each of them is then a value, as the rule gives it, taken in one
// go. `per` also bounds the words judged one by one between such looks.
template <std::size_t per, class Word, class Clear>
bool sum_packed_runs(std::size_t n, Word&& word, Clear&& clear, const Step& step, Integers& out) {
    const auto limits = codec::packing_limits(step.byte_count, step.is_unsigned);
    if (!limits) return false;
    // Every value ends at a word, so there are at most as many as words.
    if (step.src_size > n) return false;
    out.resize(static_cast<std::size_t>(step.src_size));
    std::int64_t* o = out.data();
    const std::size_t size = out.size();
    const std::int64_t upper = limits->upper;
    const std::int64_t lower = limits->lower;
    std::size_t k = 0;
    std::int64_t sum = 0;
    std::size_t i = 0;
    while (i < n) {
        if (sum == 0) {
            while (n - i >= per && size - k >= per && clear(i)) {
                for (std::size_t j = 0; j < per; ++j) o[k + j] = word(i + j);
                k += per;
                i += per;
            }
        }
        for (const std::size_t end = std::min(n, i + per); i < end; ++i) {
            const std::int64_t v = word(i);
            if (__builtin_add_overflow(sum, v, &sum)) return false;
            if (v == upper || v == lower) continue;
            if (k >= size) return false;
            o[k++] = sum;
            sum = 0;
        }
    }
    return k == size && sum == 0;
}

bool unpack_packing(const Step& step, Integers& values, Integers& spare) {
    if (values.size() == step.src_size) return true;
    const auto word = [&](std::size_t i) { return values[i]; };
    const auto never = [](std::size_t) { return false; };
    if (!sum_packed_runs<64>(values.size(), word, never, step, spare)) return false;
    values.swap(spare);
    return true;
}

// An IntegerPacking over its ByteArray read straight from the payload's
// words: the values `unpack` and `unpack_packing` give one after the other,
// and false exactly where they would be, without the widened words held in
// between.
//
// Where no sum is open (a zero sum), a block of words without limits is
// widened as it stands: each word is then a value, as the rule gives it.
template <typename W>
bool sum_payload_words(const std::uint8_t* p, std::size_t n, const Step& step, Integers& out) {
    const auto limits = codec::packing_limits(step.byte_count, step.is_unsigned);
    if (!limits) return false;
    const codec::LimitFinder<W> finder(limits->upper, limits->lower);
    const auto word = [p](std::size_t i) { return static_cast<std::int64_t>(little_endian<W>(p + i * sizeof(W))); };
    const auto clear = [&](std::size_t i) { return finder.clear(p + i * sizeof(W)); };
    return sum_packed_runs<codec::LimitFinder<W>::kWords>(n, word, clear, step, out);
}

// As sum_payload_words, except that a packing of as many values as words
// leaves the words as they are.
template <typename W>
bool unpack_packed_words(const std::uint8_t* p, std::size_t n, const Step& step, Integers& out) {
    if (n == step.src_size) {
        widen<W>(p, n, out);
        return true;
    }
    return sum_payload_words<W>(p, n, step, out);
}

// `read(std::type_identity<W>, words, count)` over the payload's words of
// their integer type; false when the bytes are not whole words.
template <class Read>
bool over_payload_words(std::span<const std::uint8_t> bytes, DataType type, Read&& read) {
    const std::size_t w = codec::width(type);
    if (bytes.size() % w != 0) return false;
    const std::size_t n = bytes.size() / w;
    return codec::with_integer_word(type, false,
                                    [&]<typename W>() { return read(std::type_identity<W>{}, bytes.data(), n); });
}

bool unpack_packed(std::span<const std::uint8_t> bytes, DataType type, const Step& step, Integers& out) {
    return over_payload_words(bytes, type,
                              [&]<typename W>(std::type_identity<W>, const std::uint8_t* p, std::size_t n) {
                                  return unpack_packed_words<W>(p, n, step, out);
                              });
}

}  // namespace

bool packed_payload(std::span<const std::uint8_t> bytes, DataType type, const Step* packing, Integers& out) {
    if (packing == nullptr) return unpack(bytes, type, out);
    return over_payload_words(bytes, type,
                              [&]<typename W>(std::type_identity<W>, const std::uint8_t* p, std::size_t n) {
                                  return sum_payload_words<W>(p, n, *packing, out);
                              });
}

namespace {

bool expand_runs(const Step& step, Integers& values, Integers& spare) {
    if (values.size() % 2 != 0 || codec::is_float(step.type)) return false;
    // The runs must fill the declared size exactly; only then is it held.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const std::int64_t count = values[i + 1];
        if (count < 0 || static_cast<std::uint64_t>(count) > step.src_size - total) return false;
        total += static_cast<std::uint64_t>(count);
    }
    if (total != step.src_size) return false;
    spare.resize(static_cast<std::size_t>(total));
    std::int64_t* out = spare.data();
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const auto count = static_cast<std::size_t>(values[i + 1]);
        std::fill_n(out, count, values[i]);
        out += count;
    }
    values.swap(spare);
    return true;
}

bool accumulate(const Step& step, Integers& values) {
    if (codec::is_float(step.type)) return false;
    std::int64_t sum = step.origin;
    for (std::int64_t& v : values) {
        if (__builtin_add_overflow(sum, v, &sum)) return false;
        v = sum;
    }
    return true;
}

bool on_boundary(std::string_view text, std::int64_t at) noexcept {
    if (at == 0 || static_cast<std::uint64_t>(at) == text.size()) return true;
    return (static_cast<std::uint8_t>(text[static_cast<std::size_t>(at)]) & 0xC0u) != 0x80u;
}

}  // namespace

Chain append(std::span<const codec::Encoding> encodings, std::vector<Step>& arena) {
    const auto first = static_cast<std::uint32_t>(arena.size());
    arena.resize(arena.size() + encodings.size());
    for (std::size_t i = 0; i < encodings.size(); ++i) {
        Step s;
        s.kind = static_cast<std::uint8_t>(encodings[i].kind());
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, codec::ByteArray>) {
                    s.type = e.type;
                } else if constexpr (std::is_same_v<T, codec::FixedPoint>) {
                    s.factor = e.factor;
                    s.type = e.src_type;
                } else if constexpr (std::is_same_v<T, codec::IntervalQuantization>) {
                    s.min = e.min;
                    s.max = e.max;
                    s.num_steps = e.num_steps;
                    s.type = e.src_type;
                } else if constexpr (std::is_same_v<T, codec::RunLength>) {
                    s.type = e.src_type;
                    s.src_size = e.src_size;
                } else if constexpr (std::is_same_v<T, codec::Delta>) {
                    s.origin = e.origin;
                    s.type = e.src_type;
                } else if constexpr (std::is_same_v<T, codec::IntegerPacking>) {
                    s.byte_count = e.byte_count;
                    s.is_unsigned = e.is_unsigned;
                    s.src_size = e.src_size;
                } else {
                    s.string_data = e.string_data;
                    s.offsets = e.offsets;
                    s.data_encoding = append(e.data_encoding, arena);
                    s.offset_encoding = append(e.offset_encoding, arena);
                }
            },
            encodings[i].step);
        arena[first + i] = s;
    }
    return Chain{first, static_cast<std::uint32_t>(encodings.size())};
}

bool integers(std::span<const Step> arena, Chain chain, std::span<const std::uint8_t> bytes, Integers& values,
              Integers& spare) {
    const std::span<const Step> steps = arena.subspan(chain.first, chain.count);
    if (steps.empty() || steps.back().kind != 0) return false;
    // The usual IntegerPacking over the ByteArray is read in the same pass
    // as the words.
    std::size_t above = steps.size() - 1;
    if (above >= 1 && steps[above - 1].kind == 5) {
        --above;
        if (!unpack_packed(bytes, steps.back().type, steps[above], values)) return false;
    } else if (!unpack(bytes, steps.back().type, values)) {
        return false;
    }
    for (std::size_t i = above; i-- > 0;) {
        const Step& step = steps[i];
        bool ok = false;
        switch (step.kind) {
            case 3: ok = expand_runs(step, values, spare); break;
            case 4: ok = accumulate(step, values); break;
            case 5: ok = unpack_packing(step, values, spare); break;
            default: break;
        }
        if (!ok) return false;
    }
    return true;
}

namespace {

template <typename W>
void word_bounds(std::span<const std::uint8_t> words, std::int64_t& low, std::int64_t& high) noexcept {
    const std::size_t n = words.size() / sizeof(W);
    W lo = std::numeric_limits<W>::max();
    W hi = std::numeric_limits<W>::min();
    for (std::size_t i = 0; i < n; ++i) {
        const W w = little_endian<W>(words.data() + i * sizeof(W));
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    low = static_cast<std::int64_t>(lo);
    high = static_cast<std::int64_t>(hi);
}

}  // namespace

bool Sequence::bounds(std::int64_t& low, std::int64_t& high) const noexcept {
    low = std::numeric_limits<std::int64_t>::max();
    high = std::numeric_limits<std::int64_t>::min();
    if (form == Form::Words) {
        if (size == 0) return true;
        return codec::with_integer_word(word_type, false, [&]<typename W>() {
            word_bounds<W>(words, low, high);
            return true;
        });
    }
    if (form == Form::Values) {
        std::int64_t least = low;
        std::int64_t most = high;
        for (const std::int64_t v : values) {
            least = std::min(least, v);
            most = std::max(most, v);
        }
        low = least;
        high = most;
        return true;
    }
    // The bounds kept in locals, which the stores of `low` and `high` could
    // otherwise be taken to change.
    std::int64_t least = low;
    std::int64_t most = high;
    const std::int64_t* pairs = values.data();
    const std::size_t n = values.size();
    if (!delta) {
        for (std::size_t i = 0; i < n; i += 2) {
            if (pairs[i + 1] == 0) continue;
            least = std::min(least, pairs[i]);
            most = std::max(most, pairs[i]);
        }
        low = least;
        high = most;
        return true;
    }
    std::int64_t sum = origin;
    for (std::size_t i = 0; i < n; i += 2) {
        const std::int64_t v = pairs[i];
        const std::int64_t count = pairs[i + 1];
        if (count == 0) continue;
        // The sums inside a run move one way, so its ends bound it; a run
        // whose end cannot be computed is left to the generic decoder.
        std::int64_t step = 0;
        if (__builtin_mul_overflow(v, count, &step) || __builtin_add_overflow(sum, step, &step)) return false;
        std::int64_t first = 0;
        if (__builtin_add_overflow(sum, v, &first)) return false;
        sum = step;
        least = std::min({least, first, sum});
        most = std::max({most, first, sum});
    }
    low = least;
    high = most;
    return true;
}

bool sequence(std::span<const Step> arena, Chain chain, std::span<const std::uint8_t> bytes, Sequence& out,
              Integers& spare) {
    const std::span<const Step> steps = arena.subspan(chain.first, chain.count);
    out.form = Sequence::Form::Values;
    out.delta = false;
    out.origin = 0;
    // An integer ByteArray alone, or under an IntegerPacking of as many
    // values as words (which the chain decoder passes through untouched).
    if (!steps.empty() && steps.back().kind == 0 && !codec::is_float(steps.back().type) &&
        (steps.size() == 1 || (steps.size() == 2 && steps[0].kind == 5))) {
        const std::size_t w = codec::width(steps.back().type);
        if (bytes.size() % w != 0) return false;
        const std::uint64_t n = bytes.size() / w;
        if (steps.size() == 1 || steps[0].src_size == n) {
            out.form = Sequence::Form::Words;
            out.words = bytes;
            out.word_type = steps.back().type;
            out.size = n;
            return true;
        }
    }
    // [Delta] RunLength ...: the runs are kept; anything else is expanded.
    std::size_t top = 0;
    if (steps.size() >= 2 && steps[0].kind == 4 && steps[1].kind == 3) {
        top = 2;
    } else if (!steps.empty() && steps[0].kind == 3) {
        top = 1;
    }
    if (top == 0) {
        if (!integers(arena, chain, bytes, out.values, spare)) return false;
        out.size = out.values.size();
        return true;
    }
    if (steps.size() <= top) return false;
    const Chain below{chain.first + static_cast<std::uint32_t>(top), chain.count - static_cast<std::uint32_t>(top)};
    if (!integers(arena, below, bytes, out.values, spare)) return false;
    const Step& runs = steps[top - 1];
    if (out.values.size() % 2 != 0 || codec::is_float(runs.type)) return false;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < out.values.size(); i += 2) {
        const std::int64_t count = out.values[i + 1];
        if (count < 0 || static_cast<std::uint64_t>(count) > runs.src_size - total) return false;
        total += static_cast<std::uint64_t>(count);
    }
    if (total != runs.src_size) return false;
    out.form = Sequence::Form::Runs;
    out.size = total;
    if (top == 2) {
        if (codec::is_float(steps[0].type)) return false;
        out.delta = true;
        out.origin = steps[0].origin;
    }
    return true;
}

bool scale(const Step& step, const Integers& values, std::vector<double>& out) {
    out.resize(values.size());
    if (step.kind == 1) {
        if (!std::isfinite(step.factor) || step.factor == 0.0 || !codec::is_float(step.type)) return false;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(values[i]) / step.factor;
        return true;
    }
    if (step.kind != 2 || step.num_steps < 2 || !std::isfinite(step.min) || !std::isfinite(step.max) ||
        step.min > step.max || !codec::is_float(step.type)) {
        return false;
    }
    const double delta = (step.max - step.min) / static_cast<double>(step.num_steps - 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double scaled = static_cast<double>(values[i]) * delta;
        out[i] = scaled + step.min;
    }
    return true;
}

bool literal_floats(const Step& step, std::span<const std::uint8_t> bytes, std::vector<double>& out) {
    if (step.kind != 0 || !codec::is_float(step.type)) return false;
    const std::size_t w = codec::width(step.type);
    if (bytes.size() % w != 0) return false;
    const std::size_t n = bytes.size() / w;
    const std::uint8_t* p = bytes.data();
    out.resize(n);
    if (w == 4) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<double>(std::bit_cast<float>(little_endian<std::uint32_t>(p + 4 * i)));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<double>(little_endian<std::uint64_t>(p + 8 * i));
    }
    return true;
}

bool valid_offsets(std::span<const std::int64_t> offsets, std::string_view text) noexcept {
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        const std::int64_t start = offsets[i];
        const std::int64_t end = offsets[i + 1];
        if (start < 0 || end < start || static_cast<std::uint64_t>(end) > text.size() || !on_boundary(text, start) ||
            !on_boundary(text, end)) {
            return false;
        }
    }
    return true;
}

}  // namespace korvalin::bcif::reader::direct::steps
