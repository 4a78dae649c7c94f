#pragma once
// Decoding of the usual encoding chains over plain step records (those of a
// container layout, or of an owned encoding list turned into them) in
// buffers the caller reuses: an integer ByteArray with RunLength, Delta and
// IntegerPacking steps over it, optionally scaled to floats by a leading
// FixedPoint or IntervalQuantization, and the offsets and texts of a
// StringArray. The values are those of the generic chain decoder.
//
// Every function answers false for a chain it does not take and for any
// fault: the caller then runs the generic decoder, which words the fault.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "bcif/codec/encoding.hpp"
#include "bcif/reader/direct/layout.hpp"
#include "core/util/numeric_buffer.hpp"

namespace korvalin::bcif::reader::direct::steps {

using layout::Chain;
using layout::Step;
// Scratch and decoded integers: every step that sizes them writes each value
// before any is read, so growing them zeroes nothing.
using Integers = core::Buffer<std::int64_t>;

// The steps of `encodings` appended to `arena` (StringArray texts and
// offsets borrowed from them, nested lists after their step); the chain
// that names them.
Chain append(std::span<const codec::Encoding> encodings, std::vector<Step>& arena);

// The integers of `bytes` through `chain`, into `values` (`spare` is
// scratch).
bool integers(std::span<const Step> arena, Chain chain, std::span<const std::uint8_t> bytes, Integers& values,
              Integers& spare);

// An integer column as decoded before it is stored: the words of its
// ByteArray read in place (a chain of that ByteArray alone, or under an
// IntegerPacking that packed nothing), its plain values, or (for a chain
// that ends in RunLength, or in Delta over RunLength) the (value, count)
// pairs of its runs, expanded only when stored, once the width is known.
struct Sequence {
    enum class Form : std::uint8_t { Words, Values, Runs };
    Form form = Form::Values;
    std::span<const std::uint8_t> words;
    codec::DataType word_type = codec::DataType::Uint8;
    Integers values;     // the values, or the run pairs
    bool delta = false;  // a running sum from `origin` over the runs
    std::int64_t origin = 0;
    std::uint64_t size = 0;  // the values it stands for

    // The smallest and largest values; false when a running sum leaves the
    // 64-bit range (the generic decoder then words it).
    bool bounds(std::int64_t& low, std::int64_t& high) const noexcept;
    // Writes the `size` values, each converted to T by `map`. Only after
    // `bounds` has accepted the sequence.
    // Sizes and sources are read into locals first: stores through a byte
    // pointer could otherwise be taken to change them, which would keep the
    // loops from running over plain registers.
    template <typename T, typename Map>
    void store(T* out, Map&& map) const {
        const std::int64_t* v = values.data();
        const std::size_t n = values.size();
        switch (form) {
            case Form::Words: return store_words(out, map);
            case Form::Values:
                for (std::size_t i = 0; i < n; ++i) out[i] = map(v[i]);
                return;
            case Form::Runs: break;
        }
        if (delta) {
            std::int64_t sum = origin;
            for (std::size_t i = 0; i < n; i += 2) {
                const auto count = static_cast<std::size_t>(v[i + 1]);
                for (std::size_t k = 0; k < count; ++k) {
                    sum += v[i];
                    *out++ = map(sum);
                }
            }
            return;
        }
        // A run that starts at or before `roomy` has room for sixteen values
        // (none does when there are fewer than sixteen).
        const std::ptrdiff_t roomy = static_cast<std::ptrdiff_t>(size) - 16;
        std::ptrdiff_t at = 0;
        for (std::size_t i = 0; i < n; i += 2) {
            const auto count = static_cast<std::size_t>(v[i + 1]);
            T* const here = out + at;
            if (count <= 16 && at <= roomy) {
                // A short run: sixteen copies stored at once; those past the
                // run are stored over by the runs after it, which fill the
                // rest of the `size` values.
                const T value = map(v[i]);
                for (std::size_t k = 0; k < 16; ++k) here[k] = value;
            } else {
                std::fill_n(here, count, map(v[i]));
            }
            at += static_cast<std::ptrdiff_t>(count);
        }
    }

private:
    template <typename W, typename T, typename Map>
    void store_words_of(T* __restrict out, Map& map) const {
        // The payload is the input's, never the storage written here.
        const std::uint8_t* __restrict p = words.data();
        const auto n = static_cast<std::size_t>(size);
        for (std::size_t i = 0; i < n; ++i) {
            W w;
            std::memcpy(&w, p + i * sizeof(W), sizeof(W));
            if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
            out[i] = map(static_cast<std::int64_t>(w));
        }
    }
    template <typename T, typename Map>
    void store_words(T* out, Map& map) const {
        switch (word_type) {
            case codec::DataType::Int8: return store_words_of<std::int8_t>(out, map);
            case codec::DataType::Int16: return store_words_of<std::int16_t>(out, map);
            case codec::DataType::Int32: return store_words_of<std::int32_t>(out, map);
            case codec::DataType::Uint8: return store_words_of<std::uint8_t>(out, map);
            case codec::DataType::Uint16: return store_words_of<std::uint16_t>(out, map);
            case codec::DataType::Uint32: return store_words_of<std::uint32_t>(out, map);
            default: return;
        }
    }
};

// The integers of an integer ByteArray payload of `type`: its words, or with
// `packing` (an IntegerPacking step) the sums of their runs, each run of
// limit words and the word that ends it, exactly `packing->src_size` of
// them. Unlike `integers`, a packing of as many values as words still sums
// its runs, as the word reader does.
bool packed_payload(std::span<const std::uint8_t> bytes, codec::DataType type, const Step* packing, Integers& out);

// The integers of `bytes` through `chain` as a sequence.
bool sequence(std::span<const Step> arena, Chain chain, std::span<const std::uint8_t> bytes, Sequence& out,
              Integers& spare);

// The floats of a FixedPoint or IntervalQuantization step over `values`.
bool scale(const Step& step, const Integers& values, std::vector<double>& out);

// Whether the chain is a float ByteArray alone, or starts with a scale.
inline bool scaled(std::span<const Step> chain) noexcept {
    return !chain.empty() && (chain.front().kind == 1 || chain.front().kind == 2);
}

// The floats of a lone float ByteArray.
bool literal_floats(const Step& step, std::span<const std::uint8_t> bytes, std::vector<double>& out);

// The boundaries of a StringArray's `n` texts (n + 1 offsets), each within
// `text`, in order and on a character boundary.
bool valid_offsets(std::span<const std::int64_t> offsets, std::string_view text) noexcept;

}  // namespace korvalin::bcif::reader::direct::steps
