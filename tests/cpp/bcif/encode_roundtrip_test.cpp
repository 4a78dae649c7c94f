// Property tests of the column encoders over random and edge columns: the
// chosen encoding decodes to the values bit for bit, it is the smallest of
// the candidates (ties keeping the earlier one), and it is deterministic.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "bcif/codec/decode.hpp"
#include "bcif/encode/float.hpp"
#include "bcif/encode/integer.hpp"
#include "bcif/encode/strategy.hpp"
#include "bcif/encode/string.hpp"
#include "bcif/messagepack/emit.hpp"

namespace korvalin::bcif::encode {
namespace {

using codec::DataType;
using codec::EncodedData;
using codec::Encoding;
using Ints = std::vector<std::int64_t>;
using Floats = std::vector<double>;

// Joins the kind names in chain order, each followed by a space. The trailing space matters to the
// messages: the last check on integer columns puts "over " straight after this text.
std::string label_of(const EncodedData& data) {
    std::string out;
    for (const Encoding& e : data.encoding) out += std::string(codec::kind_name(e.kind())) + " ";
    return out;
}

// The first of the candidates with the least size.
const EncodedData& smallest(const std::vector<EncodedData>& candidates) {
    // The strict comparison makes a tie keep the lower index, so the order in which a test adds
    // its candidates is part of what it checks. The list must not be empty, as candidates[0] is
    // read unconditionally, and the returned reference lives only as long as the caller's vector.
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (candidate_size(candidates[i]) < candidate_size(candidates[best])) best = i;
    }
    return candidates[best];
}

// The size measure is the compact record's length: a two-element array
// header, then the list and the bytes.
void expect_size_is_the_compact_record(const EncodedData& data) {
    // Writes the record in the unnamed, compact form. 0x92 is the MessagePack header of a
    // two-element array, so a record written as a map would fail here even if its length happened
    // to agree.
    std::vector<std::uint8_t> out;
    messagepack::VectorWriter target(out);
    messagepack::Writer writer(target, false);
    messagepack::Consuming<EncodedData> holder(data);
    ASSERT_TRUE(messagepack::write_data(holder, writer).has_value());
    EXPECT_EQ(out.front(), 0x92);
    EXPECT_EQ(candidate_size(data), out.size());
}

// Uses EXPECT because ASSERT needs a void function. A failed decode, or one that yields something
// other than integers, comes back as an empty column, which the caller's comparison reports for
// every column that has rows.
Ints decode_integers(const EncodedData& data) {
    auto decoded = codec::decode_stage(data.data, data.encoding);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().to_string());
    if (!decoded || !std::holds_alternative<Ints>(*decoded)) return {};
    return std::get<Ints>(*decoded);
}

// Draws are reduced by hand because the standard distributions may turn the same engine output
// into different values in different libraries, while the output of mt19937_64 itself is fixed by
// the standard.
class Columns {
public:
    std::uint64_t next() { return rng_(); }
    // Uniform enough in [lo, hi].
    std::int64_t in(std::int64_t lo, std::int64_t hi) {
        // The subtraction is unsigned since hi - lo can overflow a signed 64-bit value. For [-128,
        // 127] the span is 256, so a draw of 300 leaves 44 and gives -84. A span of 0 means that
        // all 2^64 values are wanted, and the draw is used whole, avoiding a modulo by zero.
        const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + (span == 0 ? next() : next() % span));
    }

private:
    // The fixed seed restarts with each Columns object, so a test's draws do not depend on which
    // tests ran before it.
    std::mt19937_64 rng_{0x5eed'c0de};
};

// Gives 6 hand-picked columns, then 4 shapes for each of 10 ranges and 6 lengths, 246 in all. One
// generator feeds them in turn, so inserting a range or a length changes the random columns after
// it.
std::vector<Ints> integer_columns() {
    Columns r;
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {{0, 255},          {-128, 127},
                                                                       {0, 65535},        {-32768, 32767},
                                                                       {0, 4294967295LL}, {-2147483648LL, 2147483647LL},
                                                                       {256, 300},        {-129, -1},
                                                                       {65536, 65600},    {4294967000LL, 4294967295LL}};
    // The parentheses in Ints(70000, 7) make 70000 sevens, where braces would make two values.
    // That run is longer than 65535, so its length no longer fits in 16 bits.
    std::vector<Ints> out = {{}, {0}, {-1}, {4294967295LL}, {-2147483648LL}, Ints(70000, 7)};
    for (const auto& [lo, hi] : ranges) {
        // No length is 0 here, which the front() and back() calls below rely on. The empty column
        // is among the hand-picked ones.
        for (std::size_t n : {1u, 2u, 3u, 100u, 1000u, 70000u}) {
            Ints uniform(n), runs, steps, sparse(n, lo);
            for (auto& v : uniform) v = r.in(lo, hi);
            // Pins both ends of the range so that the column needs the full width whatever was
            // drawn. With one row the second write wins and the column is just {hi}.
            uniform.front() = lo;
            uniform.back() = hi;
            while (runs.size() < n) runs.insert(runs.end(), static_cast<std::size_t>(r.in(1, 50)), r.in(lo, hi));
            // The last run may reach past n rows, so the surplus is cut off.
            runs.resize(n);
            const std::int64_t step = r.in(1, 9);
            for (std::size_t i = 0; i < n; ++i) {
                // Long columns stop climbing at hi and end in a flat stretch. In [256, 300] a step
                // of 9 gives 256, 265, 274, 283, 292, 300, 300 and so on, which mixes two runs of
                // deltas with one odd step between them.
                steps.push_back(std::min(hi, lo + static_cast<std::int64_t>(i) * step));
            }
            // Row 0 and every 17th row after it take hi, so a few large values stand among many
            // small ones, the case packing is made for.
            for (std::size_t i = 0; i < n; i += 17) sparse[i] = hi;
            for (Ints* column : {&uniform, &runs, &steps, &sparse}) out.push_back(std::move(*column));
        }
    }
    return out;
}

// The first delta is taken against 0, which matches the origin 0 of the Delta steps built below:
// {5, 7, 4} becomes {5, 2, -3}. Summing from the origin gives the column back.
Ints deltas_of(const Ints& values) {
    Ints out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] - (i == 0 ? 0 : values[i - 1]);
    return out;
}

// Writes value and count pairs, so {7, 7, 9} becomes {7, 2, 9, 1}. The last element is always the
// count of the open run, which is why a repeat only has to increment out.back().
Ints runs_of(const Ints& values) {
    Ints out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && values[i] == values[i - 1]) {
            ++out.back();
        } else {
            out.push_back(values[i]);
            out.push_back(1);
        }
    }
    return out;
}

// Rebuilds each candidate from the encoder's building blocks without any pruning, then requires
// the encoder's choice to equal the smallest. A pruning rule that drops a winning chain would
// therefore show up here.
TEST(EncodeRoundTrip, IntegerColumns) {
    for (const Ints& values : integer_columns()) {
        // An empty column has no least element to dereference, so it is treated as the range 0 to
        // 0.
        const std::int64_t lo = values.empty() ? 0 : *std::ranges::min_element(values);
        const std::int64_t hi = values.empty() ? 0 : *std::ranges::max_element(values);
        const std::string label =
            std::to_string(values.size()) + " in [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
        auto chosen = encode_integers(values);
        ASSERT_TRUE(chosen.has_value()) << label;
        EXPECT_EQ(decode_integers(*chosen), values) << label << ": " << label_of(*chosen);
        EXPECT_EQ(encode_integers(values), chosen) << label;
        expect_size_is_the_compact_record(*chosen);

        // Every candidate, unpruned, in the order plain, packed, Delta,
        // RunLength, RunLength of the deltas.
        const DataType type = *integer_type(lo, hi);
        // Plain comes first, so the list is never empty and plain wins every tie.
        std::vector<EncodedData> candidates{*plain(values, lo, hi)};
        // The length of the plain bytes is the bound a packing has to beat. The outer test covers
        // a failure and the inner one a packing that gives no candidate; both leave the list as it
        // is.
        if (auto p = packed(values, lo, candidates[0].data.size()); p && *p) candidates.push_back(**p);
        if (auto d = transformed(deltas_of(values), Encoding{codec::Delta{0, type}}); d && *d) {
            candidates.push_back(**d);
        }
        if (auto rl = transformed(runs_of(values), Encoding{codec::RunLength{type, values.size()}}); rl && *rl) {
            candidates.push_back(**rl);
        }
        const Ints steps = deltas_of(values);
        const std::int64_t step_lo = steps.empty() ? 0 : *std::ranges::min_element(steps);
        const std::int64_t step_hi = steps.empty() ? 0 : *std::ranges::max_element(steps);
        // Deltas can need more than 32 bits even when the values do not: going from -2147483648 to
        // 2147483647 is a step of 4294967295 and going back is its negative, and no single type
        // holds both. Such a column has no candidate of this kind.
        if (const auto step_type = integer_type(step_lo, step_hi); step_type && values.size() > 1) {
            if (auto drl = transformed(runs_of(steps), Encoding{codec::RunLength{*step_type, values.size()}});
                drl && *drl) {
                (*drl)->encoding.insert((*drl)->encoding.begin(), Encoding{codec::Delta{0, type}});
                // The Delta now stands at the front because a chain lists its steps in encoding
                // order and is undone from the back. Its descriptor has to be in place before the
                // sizes are compared.
                candidates.push_back(**drl);
            }
        }
        for (const EncodedData& candidate : candidates) {
            EXPECT_EQ(decode_integers(candidate), values) << label << ": " << label_of(candidate);
        }
        // Compares chain and bytes, not just size, so a different chain of equal length fails too.
        EXPECT_EQ(*chosen, smallest(candidates))
            << label << ": chose " << label_of(*chosen) << "over " << label_of(smallest(candidates));
    }
}

// Gives 8 hand-picked columns and 19 for each of 4 lengths, 84 in all.
std::vector<Floats> float_columns() {
    Columns r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Floats> out = {{},
                               {-0.0},
                               Floats(500, -0.0),
                               {nan, 1.0, -inf, inf},
                               Floats(300, 5000.0),
                               {1.005, 2.0},
                               {std::numeric_limits<double>::min(), std::numeric_limits<double>::max()},
                               {std::numeric_limits<double>::denorm_min(), 0.0}};
    for (std::size_t n : {1u, 10u, 1000u, 20000u}) {
        // Seven digits go one past the largest factor the test tries, 1000000, so these columns
        // also cover values that mostly have no exact factor.
        for (int digits = 0; digits <= 7; ++digits) {
            const double scale = std::pow(10.0, digits);
            Floats grid(n), walk(n);
            // The walk moves in whole numbers and is divided only at the end, so rounding errors
            // do not add up along the column.
            std::int64_t position = r.in(-100000, 100000);
            for (std::size_t i = 0; i < n; ++i) {
                grid[i] = static_cast<double>(r.in(-99999, 99999)) / scale;
                position += r.in(-50, 50);
                walk[i] = static_cast<double>(position) / scale;
            }
            out.push_back(std::move(grid));
            out.push_back(std::move(walk));
        }
        Floats bits(n), singles(n), mixed(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Any bit pattern can turn up, including NaNs with payloads, infinities and subnormal
            // values.
            bits[i] = std::bit_cast<double>(r.next());
            singles[i] = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(r.next())));
            mixed[i] = i % 7 == 0 ? -0.0 : static_cast<double>(r.in(0, 40)) * 0.25;
        }
        // A NaN rules out fixed point for the whole column, but this one still survives narrowing
        // to 32 bits.
        singles.front() = nan;
        out.push_back(std::move(bits));
        out.push_back(std::move(singles));
        out.push_back(std::move(mixed));
    }
    return out;
}

// Copies the bytes in the machine's own order, so the comparison with the encoder's little-endian
// bytes holds on little-endian hosts.
EncodedData raw_floats(const Floats& values, bool narrow) {
    EncodedData out{{Encoding{codec::ByteArray{narrow ? DataType::Float32 : DataType::Float64}}}, {}};
    for (const double x : values) {
        std::uint8_t bytes[8];
        const std::size_t width = narrow ? 4 : 8;
        if (narrow) {
            const float f = static_cast<float>(x);
            std::memcpy(bytes, &f, 4);
        } else {
            std::memcpy(bytes, &x, 8);
        }
        out.data.insert(out.data.end(), bytes, bytes + width);
    }
    return out;
}

bool exact_in_float(const Floats& values) {
    for (const double x : values) {
        const double back = static_cast<double>(static_cast<float>(x));
        // Compares bits because == would call a NaN different from itself and -0.0 the same as
        // 0.0. 0.25 passes, while 0.1 comes back from 32 bits with other low bits and fails.
        if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(x)) {
            return false;
        }
    }
    return true;
}

TEST(EncodeRoundTrip, FloatColumns) {
    for (const Floats& values : float_columns()) {
        const std::string label = std::to_string(values.size()) + " values from " +
                                  (values.empty() ? std::string("none") : std::to_string(values.front()));
        auto chosen = encode_floats(values);
        ASSERT_TRUE(chosen.has_value()) << label;
        EXPECT_EQ(encode_floats(values), chosen) << label;
        expect_size_is_the_compact_record(*chosen);

        auto decoded = codec::decode_stage(chosen->data, chosen->encoding);
        ASSERT_TRUE(decoded.has_value()) << label << ": " << decoded.error().to_string();
        const Floats& back = std::get<Floats>(*decoded);
        // Stops before the row loop, which indexes both columns by the same i.
        ASSERT_EQ(back.size(), values.size()) << label;
        const bool fixed = std::holds_alternative<codec::FixedPoint>(chosen->encoding.front().step);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Fixed point stores integers, which have no negative zero, so -0.0 reads back as 0.0.
            // That is the one change allowed; other values, and zeros in raw chains, must keep
            // their bits.
            const double expected = fixed && values[i] == 0.0 ? 0.0 : values[i];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(expected))
                << label << " row " << i << ": " << label_of(*chosen);
        }

        std::vector<EncodedData> candidates{raw_floats(values, false)};
        if (exact_in_float(values)) candidates.push_back(raw_floats(values, true));
        // Factors are tried in rising order, so among equal sizes the smallest factor is kept, and
        // the raw forms win over both.
        for (double factor : {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0}) {
            auto integers = fixed_point_integers(values, factor);
            if (!integers) continue;
            auto scaled = encode_integers(*integers);
            ASSERT_TRUE(scaled.has_value()) << label;
            // Scaling is the first step when encoding and the last one undone, so it goes in front
            // of the integer chain.
            scaled->encoding.insert(scaled->encoding.begin(), Encoding{codec::FixedPoint{factor, DataType::Float64}});
            candidates.push_back(std::move(*scaled));
        }
        EXPECT_EQ(*chosen, smallest(candidates)) << label << ": chose " << label_of(*chosen);
    }
}

TEST(EncodeRoundTrip, TextColumns) {
    Columns r;
    std::vector<std::string> pool = {"",     "A",   "a", "HOH", "Å", "αβγ", "\xF0\x9F\x98\x80", std::string(300, 'L'),
                                     "N CA", "x\ty"};
    for (std::size_t i = 0; i < 400; ++i) {
        std::string text = std::to_string(i);
        // Entry i is its number followed by i letters, from 1 to 402 bytes. Together these 400
        // texts hold 80890 bytes, so a dictionary with nearly all of them needs offsets beyond 16
        // bits.
        text.append(i, 'z');
        pool.push_back(std::move(text));
    }
    for (std::size_t n : {0u, 1u, 5u, 1000u, 5000u}) {
        // One distinct text means that every row is the empty string; three adds "A" and "a",
        // which must stay apart.
        for (std::size_t distinct : {std::size_t{1}, std::size_t{3}, pool.size()}) {
            std::vector<std::string> rows(n);
            for (auto& row : rows) {
                row = pool[static_cast<std::size_t>(r.in(0, static_cast<std::int64_t>(distinct) - 1))];
            }
            // Half the row count is deliberately too little room for a column of distinct rows:
            // the capacity must not limit what can be pushed.
            StringColumnEncoder encoder = StringColumnEncoder::with_capacity(n / 2);
            for (const std::string& row : rows) encoder.push(row);
            auto encoded = std::move(encoder).finish();
            ASSERT_TRUE(encoded.has_value());
            auto decoded = codec::decode_stage(encoded->data, encoded->encoding);
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            const auto& table = std::get<codec::StringTable>(*decoded);
            ASSERT_EQ(table.indices->size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // Follows each row's index into the dictionary, so a wrong offset, a wrong index
                // or a bad order of entries all show as a wrong text.
                ASSERT_EQ((*table.dictionary)[(*table.indices)[i]].view(), rows[i]) << n << " rows, row " << i;
            }
        }
    }
}

}  // namespace
}  // namespace korvalin::bcif::encode
