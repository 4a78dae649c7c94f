// The dense PAE matrix: layout choice from the precision probe, encoding and
// decoding per element, the byte budget and the error messages.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "modelcif/dense/pae.hpp"

namespace korvalin::modelcif {
namespace {

// This is 2^29 bytes, ample for the small matrices here; the budget tests pass tighter limits of
// their own.
constexpr std::uint64_t kPaeBudget = 536870912;

// The probe has to see all the values before a layout is chosen, since a single one can change the
// precision or range needed.
PrecisionProbe probe_of(std::initializer_list<double> values) {
    PrecisionProbe probe;
    for (double v : values) probe.observe_f64(v);
    return probe;
}

// On a refusal the test is marked as failed and a default layout returned, so the caller goes on
// without reading an empty result. The side is fixed at 2, which matters only for the budget.
PaeLayout layout_of(std::initializer_list<double> values, std::uint8_t request = kAutomaticLayout) {
    auto layout = choose_layout(kPaeBudget, request, probe_of(values), 2);
    EXPECT_TRUE(layout.has_value());
    return layout.value_or(PaeLayout{});
}

// A matrix of side n holding `values` in row-major order.
PaeMatrix filled(std::uint64_t n, PaeLayout layout, std::initializer_list<double> values) {
    auto m = PaeMatrix::zeroed(n, layout, kPaeBudget);
    EXPECT_TRUE(m.has_value());
    std::uint64_t i = 0;
    for (double v : values) {
        // With n = 2 the third value, i = 2, goes to row 1, column 0. As n is the divisor, it must
        // be at least 1 when values are given, and cells without a value stay zero.
        EXPECT_TRUE(m->set_f64(i / n, i % n, v).has_value());
        ++i;
    }
    return std::move(*m);
}

TEST(PaeLayout, AutomaticChoosesTheNarrowestExactLayout) {
    struct Case {
        std::initializer_list<double> values;
        PaeLayout expected;
    };
    // Scaled values decide the width: 25.5 in tenths is 255 and just fits one byte, while 100.5
    // becomes 1005 and needs two. The whole number 100000 is beyond 16 bits and goes to Float32,
    // and the negative -1.0 rules out the unsigned integers, leaving Float16.
    const Case cases[] = {
        {{0, 1.5, 25.5}, {10, PaeElement::Uint8, 1}},          {{0.25, 31.75}, {100, PaeElement::Uint16, 2}},
        {{0.123456}, {1, PaeElement::Float32, std::nullopt}},  {{100.5}, {10, PaeElement::Uint16, 1}},
        {{1, 7, 100000}, {1, PaeElement::Float32, 0}},         {{0, 0}, {1, PaeElement::Uint8, 0}},
        {{-1.0, 2.0}, {1, PaeElement::Float16, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(layout_of(c.values), c.expected) << c.expected.denominator;
}

TEST(PaeLayout, AutomaticLayoutsStoreExactly) {
    for (auto values : {std::initializer_list<double>{0, 1.5, 25.5, 3}, {1, 7, 100000, 99999}}) {
        const PaeMatrix m = filled(2, layout_of(values), values);
        EXPECT_TRUE(m.is_exact());
        std::uint64_t i = 0;
        for (double v : values) {
            // Plain equality is intended: an automatic layout must return each of these doubles
            // unchanged, the Float32 ones included.
            EXPECT_EQ(m.get_f64(i / 2, i % 2), v);
            ++i;
        }
    }
}

TEST(PaeLayout, RequestedIntegerLayoutsQuantise) {
    // Request 0 forces one-byte cells. The largest value, 31.0, sets the denominator: 31 x 8 = 248
    // fits in 255, while 31 x 9 = 279 would not.
    const PaeLayout u8 = layout_of({0.07, 31.0}, 0);
    EXPECT_EQ(u8, (PaeLayout{8, PaeElement::Uint8, 1}));
    PaeMatrix m = filled(1, u8, {31.0});
    EXPECT_EQ(m.storage()[0], 248);
    EXPECT_EQ(m.get_f64(0, 0), 31.0);
    ASSERT_TRUE(m.set_f64(0, 0, 0.07));
    // 0.07 x 8 = 0.56 rounds to 1, which reads back as 0.125 and leaves an error of 0.055.
    EXPECT_EQ(m.storage()[0], 1);
    EXPECT_EQ(m.get_f64(0, 0), 0.125);
    EXPECT_NEAR(m.max_quantisation_error(), 0.055, 1e-12);
    EXPECT_FALSE(m.is_exact());

    // Here 65535 / 3.0 would allow a denominator above 21000, but it stops at 10000.
    EXPECT_EQ(layout_of({0.123456, 3.0, 1.654321}, 1), (PaeLayout{10000, PaeElement::Uint16, 4}));
    EXPECT_EQ(layout_of({0.0}, 1), (PaeLayout{1, PaeElement::Uint16, 0}));
    // Nothing positive seen and nothing exact: the finest denominator.
    EXPECT_EQ(layout_of({-0.5}, 0), (PaeLayout{10000, PaeElement::Uint8, 4}));
    // A negative value is stored as 0 with its magnitude as the error.
    PaeMatrix negative = filled(1, layout_of({-2.0, 10.0}, 0), {-2.0});
    EXPECT_EQ(negative.get_f64(0, 0), 0.0);
    EXPECT_EQ(negative.max_quantisation_error(), 2.0);
}

TEST(PaeLayout, Float16StoresTheNearestHalf) {
    const PaeLayout half = layout_of({1.0}, 2);
    EXPECT_EQ(half, (PaeLayout{1, PaeElement::Float16, 0}));
    PaeMatrix m = filled(2, half, {0.1, 1.0, 65504.0, 5.9604644775390625e-08});
    EXPECT_EQ(m.get_f64(0, 0), 0.0999755859375);
    // The matrix keeps the largest error of all writes. Of the four values only 0.1 has no exact
    // half, so its error is the one reported.
    EXPECT_EQ(m.max_quantisation_error(), std::fabs(0.0999755859375 - 0.1));
    EXPECT_EQ(m.get_f64(1, 0), 65504.0);
    EXPECT_EQ(m.get_f64(1, 1), 5.9604644775390625e-08);  // the smallest subnormal
    // The input is finite, so the write is accepted, although 70000 is beyond the half range and
    // is stored as infinity. The recorded error becomes infinite as well.
    ASSERT_TRUE(m.set_f64(0, 1, 70000.0));
    EXPECT_TRUE(std::isinf(*m.get_f64(0, 1)));
    EXPECT_TRUE(std::isinf(m.max_quantisation_error()));
    // 1e-8 is less than half of the smallest subnormal, so it rounds to zero, and the negative one
    // keeps its sign bit.
    EXPECT_EQ(float_to_half(1e-8F), 0);
    EXPECT_EQ(float_to_half(-1e-8F), 0x8000);
    // The largest finite half is 65504 and the next step would be 65536. Their midpoint 65520
    // rounds up to infinity, while 65519 still rounds down.
    EXPECT_EQ(float_to_half(65519.0F), 0x7BFF);
    EXPECT_EQ(float_to_half(65520.0F), 0x7C00);
}

TEST(PaeLayout, NotFiniteRefusesEveryRequest) {
    // The NaN stands between finite values, so the probe must remember it after seeing 2.0.
    const PrecisionProbe probe = probe_of({1.0, std::nan(""), 2.0});
    for (std::uint8_t request : {0, 1, 2, 3, 255}) {
        auto layout = choose_layout(kPaeBudget, request, probe, 2);
        ASSERT_FALSE(layout);
        EXPECT_EQ(layout.error().message(), "confidence value is not finite");
    }
}

TEST(PaeMatrix, SizesAndBudgets) {
    // Side 0 makes a valid matrix of no bytes, in which every lookup and mean is empty.
    auto empty = PaeMatrix::zeroed(0, {}, kPaeBudget);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->nbytes(), 0u);
    EXPECT_FALSE(empty->get_f64(0, 0));
    EXPECT_FALSE(empty->block_mean(0, 0, 0, 0));
    EXPECT_FALSE(empty->block_mean(0, 1, 0, 1));

    // 2^32 squared is 2^64 cells, which overflows 64 bits, so even the largest budget cannot admit
    // it. The next case has 2^62 cells, which still fit, but four bytes each overflow the byte
    // count.
    auto huge = PaeMatrix::zeroed(std::uint64_t{1} << 32, {}, std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), "matrix allocation was refused");
    auto wide = PaeMatrix::zeroed(std::uint64_t{1} << 31, {1, PaeElement::Float32, {}},
                                  std::numeric_limits<std::uint64_t>::max());
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().kind, ConfidenceError::Kind::AllocationRefused);

    const PaeLayout u16{1, PaeElement::Uint16, 0};
    // 1000 x 1000 cells of two bytes need 2000000 bytes. The budget is inclusive: one byte less is
    // refused, the exact size passes.
    auto over = PaeMatrix::zeroed(1000, u16, 1999999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "matrix needs 2000000 bytes, exceeding the 1999999-byte budget");
    EXPECT_TRUE(PaeMatrix::zeroed(1000, u16, 2000000));
    // The budget is checked when the layout is chosen too, before any matrix exists.
    auto policy = choose_layout(1999999, 1, probe_of({1.0}), 1000);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().kind, ConfidenceError::Kind::BudgetExceeded);
}

TEST(PaeMatrix, CellsOutsideAndNotFinite) {
    auto m = PaeMatrix::zeroed(5, {}, kPaeBudget);
    ASSERT_TRUE(m);
    auto outside = m->set_f64(5, 0, 1.0);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(), "cell (5, 0) is outside a 5 x 5 matrix");
    // The position is checked before the value, so a NaN outside the matrix reports the position.
    EXPECT_EQ(m->set_f64(0, 9, std::nan("")).error().kind, ConfidenceError::Kind::OutsideMatrix);
    ASSERT_TRUE(m->set_f64(1, 1, 7.0));
    // A refused write leaves the cell as it was, still 7.0.
    EXPECT_EQ(m->set_f64(1, 1, INFINITY).error().message(), "confidence value is not finite");
    EXPECT_EQ(m->get_f64(1, 1), 7.0);
    EXPECT_FALSE(m->get_f64(0, 5));
}

TEST(PaeMatrix, BlockMeanAndDecoding) {
    const PaeMatrix m = filled(2, {1, PaeElement::Uint8, 0}, {1, 2, 3, 4});
    EXPECT_FALSE(m.block_mean(1, 1, 0, 3));
    EXPECT_FALSE(m.block_mean(0, 3, 0, 1));
    EXPECT_EQ(m.block_mean(0, 2, 0, 2), 2.5);
    // Ranges exclude their end: row 1 alone gives (3 + 4) / 2.
    EXPECT_EQ(m.block_mean(1, 2, 0, 2), 3.5);
    EXPECT_EQ(m.decode_at(3), 4.0F);
    const PaeMatrix tenths = filled(1, {10, PaeElement::Uint16, 1}, {0.3});
    EXPECT_EQ(tenths.decode_at(0), 0.3F);
    // The cell holds 3, and 3 / 10 gives exactly the double 0.3. Multiplying by 0.1 would give
    // 0.30000000000000004 and fail here.
    EXPECT_EQ(tenths.get_f64(0, 0), 0.3);
}

TEST(PaeMatrix, ErrorMessages) {
    // The residue count is the first argument and the side the second, though the message names
    // the side first.
    EXPECT_EQ(ConfidenceError::side_mismatch(3, 2).message(), "matrix side 2 does not match 3 residues");
    EXPECT_EQ(ConfidenceError::incomplete(4, 3).message(), "matrix has 3 of 4 cells");
    EXPECT_EQ(ConfidenceError::unknown_residue("A", -3).message(), "residue A:-3 is not in the structure");
    EXPECT_EQ(ConfidenceError::conflict(1, 0).message(), "cell (1, 0) is stated twice with different values");
    EXPECT_EQ(ConfidenceError::json(1, "a PAE object").message(), "JSON offset 1: expected a PAE object");
    EXPECT_EQ(ConfidenceError::row_length(1, 2, 1).message(), "row 1 has 1 entries where 2 were expected");
}

TEST(ResidueIndex, InternReusesTexts) {
    std::vector<std::string> list;
    // The result is the text's position in the list. New texts go to the end, so indices handed
    // out earlier stay valid.
    EXPECT_EQ(intern(list, "A"), 0u);
    EXPECT_EQ(intern(list, "B"), 1u);
    EXPECT_EQ(intern(list, "A"), 0u);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace korvalin::modelcif
