/*
 * Checks column storage by building a column, asserting which form the encoder chose, and reading
 * the values back by single row and by window. The helpers encode generated values with fixed
 * seeds, so a failure repeats with the same input, and some of them compute the expected packed
 * bytes bit by bit, independently of the encoder. Bit vectors and validity masks are tested first,
 * chiefly at 64-bit word edges and on copies that share storage. Later tests pin down the rules
 * for choosing between runs, bit-packing, deltas and plain values. Some tests also assemble forms
 * by hand, to show which rows of inconsistent data still read.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/column/bit_vec.hpp"
#include "core/column/encoded_column.hpp"
#include "core/column/validity.hpp"

namespace korvalin::core {

namespace {

using U32Column = EncodedColumn<std::uint32_t>;

// Sizes the output from the column's own row count and fills it with one decode from row 0. The
// check on `decode` does not stop the function, so after a failure the caller still compares
// whatever the vector holds.
template <typename T>
std::vector<T> decode_all(const EncodedColumn<T>& column) {
    std::vector<T> out(static_cast<std::size_t>(column.size()));
    EXPECT_TRUE(column.decode(0, out));
    return out;
}

// Every row read by get() and by a sequential decode from every start matches.
template <typename T>
void expect_round_trip(const std::vector<T>& values, const EncodedColumn<T>& column) {
    // The row counts must agree before the loop indexes `values`. A failed ASSERT leaves this
    // helper only; the calling test carries on with its next statement.
    ASSERT_EQ(column.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto got = column.get(static_cast<std::uint32_t>(i));
        ASSERT_TRUE(got.has_value()) << i;
        // Floats are compared as bit patterns because NaN is unequal to itself and -0 equals +0,
        // so a plain comparison would reject a right NaN and accept a zero that lost its sign.
        if constexpr (std::is_same_v<T, float>)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*got), std::bit_cast<std::uint32_t>(values[i]));
        else ASSERT_EQ(*got, values[i]) << i;
    }
    EXPECT_EQ(column.get(static_cast<std::uint32_t>(values.size())), std::nullopt);
    // Whole-column comparison is left out for floats, since comparing vectors that hold a NaN
    // would fail even when the bits match.
    if constexpr (!std::is_same_v<T, float>) {
        EXPECT_EQ(decode_all(column), values);
        // The start equal to the size asks for an empty tail, which must succeed. For an empty
        // column the start 1 lies past the end and is skipped, as the unsigned subtraction below
        // would wrap.
        for (std::size_t start : {std::size_t{1}, values.size() / 2, values.size()}) {
            if (start > values.size()) continue;
            std::vector<T> tail(values.size() - start);
            ASSERT_TRUE(column.decode(static_cast<std::uint32_t>(start), tail));
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), values.begin() + start));
        }
        // A window in the middle (the bit-packed fast path needs slack after it).
        const std::size_t start = values.size() / 4;
        // Covers the middle half: for 8 rows it starts at row 2 and reads rows 2 to 5, leaving two
        // rows after it. With a single row the window is empty.
        std::vector<T> window(values.size() / 2);
        ASSERT_TRUE(column.decode(static_cast<std::uint32_t>(start), window));
        EXPECT_TRUE(std::equal(window.begin(), window.end(), values.begin() + start));
        // Asking for one row from the end must be refused, unlike the empty tail above, which
        // starts at the same row.
        std::vector<T> past(1);
        EXPECT_FALSE(column.decode(static_cast<std::uint32_t>(values.size()), past));
    }
}

}  // namespace

TEST(BitVec, RepeatClearsBitsPastTheEnd) {
    // 70 bits take two words, 64 in the first and 6 in the second, so the second must be 2^6 - 1 =
    // 63. Stray ones above bit 5 would spoil a count made over whole words and the equality of two
    // vectors.
    const BitVec ones = BitVec::repeat(true, 70);
    ASSERT_EQ(ones.words().size(), 2u);
    EXPECT_EQ(ones.words()[0], ~std::uint64_t{0});
    EXPECT_EQ(ones.words()[1], 63u);
    EXPECT_EQ(ones.count_ones(), 70u);
    EXPECT_TRUE(ones.test(69));
    EXPECT_FALSE(ones.test(70));
    // A length that is an exact multiple of 64 must not gain an empty trailing word, while 65 bits
    // need a second one even when all are zero.
    EXPECT_EQ(BitVec::repeat(true, 64).words().size(), 1u);
    EXPECT_EQ(BitVec::repeat(false, 65).shared_words(), (SharedVec<std::uint64_t>{0, 0}));
    EXPECT_TRUE(BitVec::repeat(true, 0).words().empty());
}

TEST(BitVec, PushCopiesSharedWordsFirst) {
    BitVec a = BitVec::repeat(true, 3);
    BitVec b = a;
    EXPECT_TRUE(b.shares_storage_with(a));
    // The push must detach `b` before writing. Otherwise the new bit would land in words that `a`
    // still reads.
    ASSERT_TRUE(b.push(false));
    EXPECT_FALSE(b.shares_storage_with(a));
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_FALSE(b.test(3));
}

TEST(ValidityMask, AllPresentReadsAbsentPastItsEnd) {
    const ValidityMask mask = ValidityMask::all_present(5);
    for (std::uint32_t r = 0; r < 5; ++r) EXPECT_EQ(mask.get(r), Presence::Present);
    // Having no absent rows does not make the mask endless: it keeps its row count, and row 5 of 5
    // is already outside it.
    EXPECT_EQ(mask.get(5), Presence::Absent);
    EXPECT_EQ(mask.size(), 5u);
}

TEST(ValidityMask, FromStatesKeepsEachRowState) {
    const std::vector<Presence> states = {Presence::Present, Presence::Present, Presence::Unknown, Presence::Absent};
    const auto mask = ValidityMask::try_from_iter(states);
    ASSERT_TRUE(mask.has_value());
    EXPECT_FALSE(mask->is_all_present());
    EXPECT_EQ(mask->size(), 4u);
    for (std::uint32_t r = 0; r < 4; ++r) EXPECT_EQ(mask->get(r), states[r]) << r;
    EXPECT_EQ(mask->get(4), Presence::Absent);

    // A sequence with nothing but present rows comes out in the all-present form straight away,
    // with no call to `compact`.
    const std::vector<Presence> present(7, Presence::Present);
    const auto all = ValidityMask::try_from_iter(present);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->is_all_present());
    EXPECT_EQ(all->size(), 7u);
}

TEST(ValidityMask, CompactOnlyWhenEveryRowIsPresent) {
    std::vector<Presence> states(64, Presence::Present);
    // The one row that is not present sits in the last bit of a full word, where a check that
    // stops a bit short would miss it.
    states[63] = Presence::Unknown;
    auto masked = *ValidityMask::try_from_iter(states);
    masked.compact();
    EXPECT_FALSE(masked.is_all_present());

    // `masked` is given two bit vectors of equal length, one for present and one for unknown; here
    // they describe a full mask bit by bit until `compact` collapses it.
    auto full = ValidityMask::masked(BitVec::repeat(true, 64), BitVec::repeat(false, 64));
    full.compact();
    EXPECT_TRUE(full.is_all_present());
    EXPECT_EQ(full.size(), 64u);

    // With 70 rows the last word has only 6 bits set, so comparing it with an all-ones word would
    // wrongly find an absent row. The result must also equal a mask made by `all_present`, row
    // count included.
    auto odd = ValidityMask::masked(BitVec::repeat(true, 70), BitVec::repeat(false, 70));
    odd.compact();
    EXPECT_EQ(odd, ValidityMask::all_present(70));
}

TEST(ValidityMask, FromPresenceBytes) {
    // Byte 0 means present and 1 unknown; 2 and 7 both read as absent, so a value outside the
    // three states does not fail. A row without a byte is absent too.
    const std::uint8_t bytes[] = {0, 1, 2, 7, 0};
    const ValidityMask mask = compact_validity(bytes, 6);  // row 5 has no byte
    EXPECT_EQ(mask.size(), 6u);
    EXPECT_EQ(mask.get(0), Presence::Present);
    EXPECT_EQ(mask.get(1), Presence::Unknown);
    EXPECT_EQ(mask.get(2), Presence::Absent);
    EXPECT_EQ(mask.get(3), Presence::Absent);
    EXPECT_EQ(mask.get(4), Presence::Present);
    EXPECT_EQ(mask.get(5), Presence::Absent);

    const std::uint8_t present[] = {0, 0, 0};
    EXPECT_EQ(compact_validity(present, 3), ValidityMask::all_present(3));
}

TEST(ValidityMask, FromPresenceBytesOverWholeWords) {
    // Runs of 64 and more rows, each state in every bit position.
    for (const std::size_t n : {std::size_t{64}, std::size_t{130}, std::size_t{200}}) {
        std::vector<std::uint8_t> bytes(n);
        // The pattern has no short period matching a word: rows 0 to 4 get 0, 3, 2, 2, 1. Lengths
        // 64, 130 and 200 leave tails of 0, 2 and 8 rows after the whole words.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 3) % 4);
        // Claims three rows more than there are bytes. For n = 64 those rows fall in a second word
        // that no byte fills, and they must read absent.
        const ValidityMask mask = compact_validity(bytes, static_cast<std::uint32_t>(n + 3));
        ASSERT_EQ(mask.size(), n + 3);
        for (std::size_t i = 0; i < n + 3; ++i) {
            const Presence expected = i >= n          ? Presence::Absent
                                      : bytes[i] == 0 ? Presence::Present
                                      : bytes[i] == 1 ? Presence::Unknown
                                                      : Presence::Absent;
            ASSERT_EQ(mask.get(static_cast<std::uint32_t>(i)), expected) << n << " " << i;
        }
        const std::vector<std::uint8_t> all(n, 0);
        EXPECT_TRUE(compact_validity(all, static_cast<std::uint32_t>(n)).is_all_present());
        // All bytes say present, but the one row beyond them is absent, so the short all-present
        // form would be wrong here.
        EXPECT_FALSE(compact_validity(all, static_cast<std::uint32_t>(n + 1)).is_all_present());

        // Absent rows only (of both absent bytes), or with one present or
        // unknown row in a whole word or in the tail.
        for (const std::size_t at : {n, std::size_t{0}, std::size_t{63}, n - 1}) {
            // `at` equal to n stands for no exceptional row at all, which is why the write below
            // is guarded. Position 63 is the last bit of the first word, and n - 1 is the last row
            // of the tail, or of the last whole word when n is 64.
            for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{1}}) {
                std::vector<std::uint8_t> absent(n);
                for (std::size_t i = 0; i < n; ++i) absent[i] = i % 3 == 0 ? 2 : 9;
                if (at < n) absent[at] = state;
                const ValidityMask sparse = compact_validity(absent, static_cast<std::uint32_t>(n));
                ASSERT_FALSE(sparse.is_all_present()) << n << " " << at;
                for (std::size_t i = 0; i < n; ++i) {
                    const Presence expected = i != at      ? Presence::Absent
                                              : state == 0 ? Presence::Present
                                                           : Presence::Unknown;
                    ASSERT_EQ(sparse.get(static_cast<std::uint32_t>(i)), expected) << n << " " << at << " " << i;
                }
            }
        }
    }
}

TEST(ValidityMask, PushPresenceExtendsACopyOnly) {
    auto mask = *ValidityMask::try_from_iter(std::vector<Presence>{Presence::Unknown});
    BitVec present = mask.present_bits();
    BitVec unknown = mask.unknown_bits();
    // Both bit vectors must grow together, as a row's state is read from the pair. They are
    // copies, so the mask they came from keeps its single row.
    ASSERT_TRUE(push_presence(present, unknown, Presence::Present));
    EXPECT_EQ(mask.size(), 1u);
    const auto grown = ValidityMask::masked(present, unknown);
    EXPECT_EQ(grown.get(0), Presence::Unknown);
    EXPECT_EQ(grown.get(1), Presence::Present);
}

TEST(EncodedColumn, EmptyAndSingleValues) {
    // An empty column has no value to hold as a constant, so it falls to the plain form with zero
    // rows; one value is enough for a constant.
    EXPECT_EQ(U32Column::encode({}).form_kind(), ColumnForm::Plain);
    EXPECT_EQ(U32Column::encode({}).size(), 0u);
    const std::vector<std::uint32_t> one = {42};
    const auto c = U32Column::encode(one);
    EXPECT_EQ(c.form_kind(), ColumnForm::Constant);
    expect_round_trip(one, c);
}

TEST(EncodedColumn, RunsOfRepeatedValues) {
    // Two runs in 8 rows is just few enough for the runs form, which takes at most a quarter as
    // many runs as rows (8 / 4 = 2).
    const std::vector<std::uint32_t> values = {5, 5, 5, 5, 7, 7, 7, 7};
    const auto c = U32Column::encode(values);
    ASSERT_EQ(c.form_kind(), ColumnForm::Runs);
    const auto& runs = std::get<U32Column::Runs>(c.form());
    EXPECT_EQ(runs.values, (SharedVec<std::uint32_t>{5, 7}));
    // Ends are exclusive row numbers: row 3 is below 4 and belongs to the first run, row 4 to the
    // second, and row 8 is past the last end.
    EXPECT_EQ(runs.ends, (SharedVec<std::uint32_t>{4, 8}));
    EXPECT_EQ(c.get(3), 5u);
    EXPECT_EQ(c.get(4), 7u);
    EXPECT_EQ(c.get(8), std::nullopt);
    expect_round_trip(values, c);
}

TEST(EncodedColumn, BitPackedWidths) {
    // The width follows the largest value: 2 needs 2 bits, and 3 rows of 2 bits make 6 bits,
    // rounded up to one byte. Below, 10 needs 4 bits, and ten rows fill exactly 5 bytes.
    const std::vector<std::uint32_t> small = {1, 1, 2};
    const auto c = U32Column::encode(small);
    ASSERT_EQ(c.form_kind(), ColumnForm::BitPacked);
    const auto& packed = std::get<U32Column::BitPacked>(c.form());
    EXPECT_EQ(packed.width, 2);
    EXPECT_EQ(packed.bytes.size(), 1u);
    expect_round_trip(small, c);

    std::vector<std::uint32_t> ten;
    for (std::uint32_t v = 1; v <= 10; ++v) ten.push_back(v);
    const auto c10 = U32Column::encode(ten);
    ASSERT_EQ(c10.form_kind(), ColumnForm::BitPacked);
    EXPECT_EQ(std::get<U32Column::BitPacked>(c10.form()).width, 4);
    EXPECT_EQ(std::get<U32Column::BitPacked>(c10.form()).bytes.size(), 5u);
    expect_round_trip(ten, c10);

    // Width 31 crosses byte and word boundaries.
    std::vector<std::uint32_t> wide;
    // Row 1 starts at bit 31, the last bit of byte 3, and row 2 at bit 62, so its value spans the
    // first two 64-bit words.
    for (std::uint32_t i = 0; i < 300; ++i) wide.push_back((i * 2654435761u) & 0x7FFF'FFFFu);
    const auto cw = U32Column::encode(wide);
    ASSERT_EQ(cw.form_kind(), ColumnForm::BitPacked);
    EXPECT_EQ(std::get<U32Column::BitPacked>(cw.form()).width, 31);
    expect_round_trip(wide, cw);
}

TEST(EncodedColumn, BitPackedStreamIsLsbFirstAtEveryWidthAndLength) {
    // Every width and lengths around the 64-bit words the encoder fills:
    // the stream must be the rows' bits one after another, LSB first, with
    // zero padding, whatever the word boundaries.
    std::uint64_t state = 12345;
    auto next = [&] {
        // A linear congruential step that wraps in 64 bits; the shift by 33 keeps the upper 31
        // bits, enough for the widest column tested.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    for (unsigned width = 1; width < 32; ++width) {
        for (const std::size_t n :
             {std::size_t{5}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{129}, std::size_t{200}}) {
            const std::uint32_t top = (std::uint32_t{1} << width) - 1;
            std::vector<std::uint32_t> values(n);
            // Row 0 and every seventh row after it hold the largest value of the width, so the
            // encoder cannot pick a narrower one whatever the generator yields.
            for (std::size_t i = 0; i < n; ++i) values[i] = (i % 7 == 0) ? top : next() & top;
            values[1] = 0;  // no constant column, no runs
            const auto column = U32Column::encode(values);
            ASSERT_EQ(column.form_kind(), ColumnForm::BitPacked) << width << " " << n;
            const auto& packed = std::get<U32Column::BitPacked>(column.form());
            ASSERT_EQ(packed.width, width);
            std::vector<std::uint8_t> expected((n * width + 7) / 8, 0);
            for (std::size_t i = 0; i < n; ++i) {
                for (unsigned b = 0; b < width; ++b) {
                    // Bit b of row i goes to stream bit i * width + b. At width 3, bit 2 of row 2
                    // is stream bit 8, the lowest bit of byte 1.
                    const std::size_t bit = i * width + b;
                    if ((values[i] >> b) & 1u) expected[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
                }
            }
            ASSERT_EQ(std::vector<std::uint8_t>(packed.bytes.begin(), packed.bytes.end()), expected)
                << width << " " << n;
        }
    }
}

// Decoding reads several rows per load where they fit: every width, from
// starts at each bit offset, over windows that end in and past the groups.
template <typename T>
void expect_bit_packed_windows(unsigned max_width) {
    // `max_width` must stay below 32, where the shift that makes `top` would be undefined, and at
    // most 7 for byte types, whose values are packed only up to 127.
    std::uint64_t state = 777;
    for (unsigned width = 1; width <= max_width; ++width) {
        const std::uint32_t top = (std::uint32_t{1} << width) - 1;
        std::vector<T> values(150);
        for (std::size_t i = 0; i < values.size(); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            values[i] = static_cast<T>(i % 5 == 0 ? top : static_cast<std::uint32_t>(state >> 33) & top);
        }
        values[1] = 0;
        const auto column = EncodedColumn<T>::encode(values);
        ASSERT_EQ(column.form_kind(), ColumnForm::BitPacked) << width;
        ASSERT_EQ(std::get<typename EncodedColumn<T>::BitPacked>(column.form()).width, width);
        // The start moves the first bit read: at width 3, row 3 begins at stream bit 9, which is
        // bit 1 of byte 1. Eighteen starts go past two groups of eight rows.
        for (std::size_t start = 0; start < 18; ++start) {
            // Lengths 7, 8 and 9 end just before, at and just after eight rows, and 23 is one
            // short of three such groups. The last length runs to the end of the column, where few
            // or no bytes follow the rows being read.
            for (const std::size_t len : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                          std::size_t{23}, values.size() - start}) {
                std::vector<T> out(len);
                ASSERT_TRUE(column.decode(static_cast<std::uint32_t>(start), out)) << width << " " << start;
                ASSERT_TRUE(std::equal(out.begin(), out.end(), values.begin() + static_cast<std::ptrdiff_t>(start)))
                    << width << " " << start << " " << len;
            }
        }
    }
}

TEST(EncodedColumn, BitPackedDecodeGroupsRowsPerLoad) {
    expect_bit_packed_windows<std::uint8_t>(7);
    expect_bit_packed_windows<std::int8_t>(7);
    expect_bit_packed_windows<std::uint32_t>(31);
}

// The stream of byte columns too, at every width their values are packed
// in and lengths around the sixteen values joined together.
template <typename T>
void expect_lsb_first_bytes() {
    std::uint64_t state = 4242;
    for (unsigned width = 1; width <= 7; ++width) {
        // Lengths 15, 16 and 17 surround one block of sixteen, and 47 is two blocks and fifteen
        // values left over, so both the joined path and the remainder are compared.
        for (const std::size_t n : {std::size_t{5}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{47},
                                    std::size_t{64}, std::size_t{129}}) {
            const unsigned top = (1u << width) - 1;
            std::vector<T> values(n);
            for (std::size_t i = 0; i < n; ++i) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                values[i] = static_cast<T>(i % 7 == 0 ? top : static_cast<unsigned>(state >> 33) & top);
            }
            values[1] = 0;
            const auto column = EncodedColumn<T>::encode(values);
            ASSERT_EQ(column.form_kind(), ColumnForm::BitPacked) << width << " " << n;
            const auto& packed = std::get<typename EncodedColumn<T>::BitPacked>(column.form());
            ASSERT_EQ(packed.width, width);
            std::vector<std::uint8_t> expected((n * width + 7) / 8, 0);
            for (std::size_t i = 0; i < n; ++i) {
                for (unsigned b = 0; b < width; ++b) {
                    const std::size_t bit = i * width + b;
                    // Widening to unsigned does not extend a sign here, because `top` is at most
                    // 127 and no value is negative, even for the signed type.
                    if ((static_cast<unsigned>(values[i]) >> b) & 1u) {
                        expected[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
                    }
                }
            }
            ASSERT_EQ(std::vector<std::uint8_t>(packed.bytes.begin(), packed.bytes.end()), expected)
                << width << " " << n;
        }
    }
}

TEST(EncodedColumn, ByteColumnStreamsAreLsbFirstAtEveryWidth) {
    expect_lsb_first_bytes<std::uint8_t>();
    expect_lsb_first_bytes<std::int8_t>();
}

TEST(EncodedColumn, LargeValuesUseDeltasOrPlain) {
    // 2^31 needs 32 bits, one more than bit-packing takes, but the steps between rows are small.
    // Three rows are too few for a checkpoint.
    const std::vector<std::uint32_t> high = {2'147'483'648u, 2'147'483'649u, 2'147'483'650u};
    const auto d = U32Column::encode(high);
    ASSERT_EQ(d.form_kind(), ColumnForm::Delta);
    const auto& delta = std::get<U32Column::Delta>(d.form());
    EXPECT_EQ(delta.deltas, (SharedVec<std::int32_t>{1, 1}));
    EXPECT_TRUE(delta.checkpoints.empty());
    expect_round_trip(high, d);

    // The step of 4,000,000,000 exceeds the largest signed 32-bit value, 2,147,483,647, so it
    // cannot be stored as a delta either.
    const std::vector<std::uint32_t> jump = {0, 4'000'000'000u};
    const auto p = U32Column::encode(jump);
    EXPECT_EQ(p.form_kind(), ColumnForm::Plain);
    expect_round_trip(jump, p);
}

TEST(EncodedColumn, DeltaReadsFromTheNearestCheckpoint) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 200; ++i) values.push_back(3'000'000'000u + i * i);
    const auto c = U32Column::encode(values);
    ASSERT_EQ(c.form_kind(), ColumnForm::Delta);
    expect_round_trip(values, c);

    // Break row 0 and the deltas before each checkpoint: rows 64, 128 and 192
    // still read right, so they do not decode from row 0.
    auto delta = std::get<U32Column::Delta>(c.form());
    // Checkpoints stand at rows 64, 128 and 192; row 0 has none because `first` holds its value.
    ASSERT_EQ(delta.checkpoints.size(), 3u);
    EXPECT_EQ(delta.checkpoints[0], values[64]);
    EXPECT_EQ(delta.checkpoints[2], values[192]);
    delta.first = 0;
    // Delta j leads from row j to row j + 1, so these 64 entries include the step into row 64. A
    // walk from row 0 would now give 0 there instead of the checkpoint's value.
    for (std::size_t j = 0; j < 64; ++j) delta.deltas.mut()[j] = 0;
    const U32Column broken{U32Column::Form(delta)};
    EXPECT_EQ(broken.get(64), values[64]);
    EXPECT_EQ(broken.get(128), values[128]);
    EXPECT_EQ(broken.get(192), values[192]);
    // Starts at the checkpoint of row 128 and adds two deltas: 128 * 128 + 257 + 259 = 16,900,
    // which is 130 * 130 above the base.
    EXPECT_EQ(broken.get(130), values[130]);
    EXPECT_EQ(broken.get(63), 0u);  // sums 63 (zeroed) deltas from `first`
    // The original column is untouched: its vectors were copied on write.
    EXPECT_EQ(c.get(63), values[63]);
}

TEST(EncodedColumn, SignedBytesWithNegativesAreNeverBitPacked) {
    using I8 = EncodedColumn<std::int8_t>;
    const std::vector<std::int8_t> charges = {0, 1, -1, 0, 2, -2, 1, 0};
    const auto c = I8::encode(charges);
    EXPECT_EQ(c.form_kind(), ColumnForm::Delta);
    expect_round_trip(charges, c);

    const std::vector<std::int8_t> extremes = {-128, 127, -128, 127};
    // The steps are 255 and -255. The test rules out bit-packing alone and leaves the other form
    // open, relying on the round trip for the values.
    const auto e = I8::encode(extremes);
    EXPECT_NE(e.form_kind(), ColumnForm::BitPacked);
    expect_round_trip(extremes, e);

    const std::vector<std::int8_t> positive = {0, 1, 2, 1, 0, 3};
    EXPECT_EQ(I8::encode(positive).form_kind(), ColumnForm::BitPacked);
    expect_round_trip(positive, I8::encode(positive));
}

TEST(EncodedColumn, UnsignedBytesAtOrAbove128UseDeltas) {
    using U8 = EncodedColumn<std::uint8_t>;
    const std::vector<std::uint8_t> elements = {6, 7, 8, 6, 16, 1, 1, 26};
    const auto small = U8::encode(elements);
    EXPECT_EQ(small.form_kind(), ColumnForm::BitPacked);
    expect_round_trip(elements, small);
    // 200 and 255 are past the limit of 127, so the whole column goes to deltas, here -197, 252
    // and -255, although its other values are small.
    const std::vector<std::uint8_t> big = {200, 3, 255, 0};
    const auto c = U8::encode(big);
    EXPECT_EQ(c.form_kind(), ColumnForm::Delta);
    expect_round_trip(big, c);
}

// A column of `n` rows that differ from their neighbours only at one place:
// the encoder must see that place wherever it falls among the rows it
// compares several at a time, and so pick the form the run count and the
// largest value call for.
template <typename T>
void expect_every_row_seen(T low, T high, ColumnForm spiked_form, unsigned spiked_width) {
    for (std::size_t n = 2; n <= 70; ++n) {
        for (std::size_t p = 0; p < n; ++p) {
            // A step: rows from p on hold `high`.
            if (p > 0) {
                // The step is made of 0 and 1 whatever `low` and `high` are, so it has two runs
                // and a largest value of 1. From 8 rows on that gives runs; at 7 rows 7 / 4 = 1 is
                // too few and one-bit packing is used. p = 0 is left out because it would make a
                // constant column.
                std::vector<T> step(n, T{0});
                for (std::size_t i = p; i < n; ++i) step[i] = T{1};
                const auto c = EncodedColumn<T>::encode(step);
                ASSERT_EQ(c.form_kind(), n >= 8 ? ColumnForm::Runs : ColumnForm::BitPacked) << n << " " << p;
                expect_round_trip(step, c);
            }
            // A spike: row p alone holds `high`.
            std::vector<T> spike(n, low);
            spike[p] = high;
            // A spike at either end splits the column in two runs, one in the middle in three. So
            // an end spike turns to runs from 8 rows and a middle one from 12; with 11 rows and p
            // = 5, 3 is above 11 / 4 = 2 and `spiked_form` applies.
            const std::size_t runs = (p == 0 || p + 1 == n) ? 2 : 3;
            const auto c = EncodedColumn<T>::encode(spike);
            if (runs <= n / 4) {
                ASSERT_EQ(c.form_kind(), ColumnForm::Runs) << n << " " << p;
            } else {
                ASSERT_EQ(c.form_kind(), spiked_form) << n << " " << p;
                // The width has a meaning for bit-packing only, so callers that expect another
                // form pass 0.
                if (spiked_form == ColumnForm::BitPacked) {
                    EXPECT_EQ(std::get<typename EncodedColumn<T>::BitPacked>(c.form()).width, spiked_width);
                }
            }
            expect_round_trip(spike, c);
        }
    }
}

TEST(EncodedColumn, FormSeesEveryRowWhereverItFalls) {
    // A byte at or above 128, and a negative one, leave bit-packing out.
    expect_every_row_seen<std::uint8_t>(1, 200, ColumnForm::Delta, 0);
    expect_every_row_seen<std::uint8_t>(1, 100, ColumnForm::BitPacked, 7);
    expect_every_row_seen<std::int8_t>(1, -5, ColumnForm::Delta, 0);
    expect_every_row_seen<std::int8_t>(1, 100, ColumnForm::BitPacked, 7);
    // 0x4000'0000 is 2^30 and needs 31 bits, the widest packing. In the next call the step up from
    // 7 does not fit a signed 32-bit delta, which leaves the plain form.
    expect_every_row_seen<std::uint32_t>(1, 0x4000'0000u, ColumnForm::BitPacked, 31);
    expect_every_row_seen<std::uint32_t>(7, 0xFFFF'FFF0u, ColumnForm::Plain, 0);
}

TEST(EncodedColumn, FloatsAreEncodedByBitPattern) {
    using F = EncodedColumn<float>;
    const std::vector<float> constant(10, 1.0f);
    EXPECT_EQ(F::encode(constant).form_kind(), ColumnForm::Constant);
    EXPECT_EQ(F::encode(constant).get(9), 1.0f);

    // +0 and -0 differ by bit pattern; NaN keeps its payload.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> mixed = {0.0f, -0.0f, 12.5f, nan, -3.25f};
    const auto m = F::encode(mixed);
    EXPECT_NE(m.form_kind(), ColumnForm::Constant);
    expect_round_trip(mixed, m);
    // The sign is asked for directly, since comparing the value with 0.0f would also hold for +0.
    EXPECT_TRUE(std::signbit(*m.get(1)));
    EXPECT_TRUE(std::isnan(*m.get(3)));

    const std::vector<float> occupancies = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(F::encode(occupancies).form_kind(), ColumnForm::Runs);
    expect_round_trip(occupancies, F::encode(occupancies));
}

TEST(EncodedColumn, MalformedFormsReadNothingInsteadOfFailing) {
    // A bit stream shorter than its row count claims.
    const U32Column short_stream{U32Column::Form(U32Column::BitPacked{SharedVec<std::uint8_t>{0xFF}, 10, 4})};
    // Ten rows of 4 bits would need 5 bytes, but one is there. Row 1 lies in bits 4 to 7 and reads
    // 15; row 2 would start at bit 8, past the data, so rows before the break stay readable.
    EXPECT_EQ(short_stream.get(1), 15u);
    EXPECT_EQ(short_stream.get(2), std::nullopt);
    // Width 64 values that do not fit u32.
    const U32Column wide{
        U32Column::Form(U32Column::BitPacked{SharedVec<std::uint8_t>(std::vector<std::uint8_t>(8, 0xFF)), 1, 64})};
    EXPECT_EQ(wide.get(0), std::nullopt);
    // Runs with fewer values than ends.
    const U32Column runs{U32Column::Form(U32Column::Runs{SharedVec<std::uint32_t>{1}, SharedVec<std::uint32_t>{2, 4}})};
    // Row 1 is below the first end, 2, and finds its value. Row 3 falls in the second run, which
    // has an end but no value.
    EXPECT_EQ(runs.get(1), 1u);
    EXPECT_EQ(runs.get(3), std::nullopt);
    // A delta walk that leaves the u32 range.
    const U32Column negative{
        U32Column::Form(U32Column::Delta{SharedVec<std::int32_t>{-5}, SharedVec<std::int64_t>{}, 3})};
    // Row 0 is `first` itself; row 1 would be 3 - 5 = -2, which an unsigned column cannot hold.
    EXPECT_EQ(negative.get(0), 3u);
    EXPECT_EQ(negative.get(1), std::nullopt);
}

TEST(EncodedColumn, CopiesShareTheirVectors) {
    std::vector<std::uint32_t> values;
    // The largest value, 99 * 7919 = 783,981, fits in 20 bits. Bit-packing is chosen even though
    // all the steps are equal, since deltas serve for values that cannot be packed.
    for (std::uint32_t i = 0; i < 100; ++i) values.push_back(i * 7919u);
    const auto a = U32Column::encode(values);
    const auto b = a;
    ASSERT_EQ(a.form_kind(), ColumnForm::BitPacked);
    EXPECT_TRUE(std::get<U32Column::BitPacked>(b.form()).bytes.shares_storage_with(
        std::get<U32Column::BitPacked>(a.form()).bytes));
}

}  // namespace korvalin::core
