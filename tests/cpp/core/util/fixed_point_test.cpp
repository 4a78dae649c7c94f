/*
 * Holds fixed_point to the text std::to_chars gives in fixed notation. Hand-picked cases cover
 * single values and a sweep covers 200000 random ones; both go through the helpers reference and
 * ours, so a mismatch shows two strings. The last test calls fixed_point directly because it needs
 * a buffer that is too small for one of its values.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "core/util/fixed_point.hpp"

namespace korvalin::core {
namespace {

std::string reference(double value, int decimals) {
    // The largest double has 309 digits before the point. With a sign, a point and at most 7
    // decimals here that is 318 characters, so to_chars has room and its error code is not read.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::string ours(double value, int decimals) {
    char text[400];
    const auto written = fixed_point(text, value, decimals);
    // No number reads "none", so a refused value fails the comparison instead of reading an empty
    // result.
    return written ? std::string(*written) : std::string("none");
}

struct FixedCase {
    double value;
    int decimals;
};

class FixedPoint : public ::testing::TestWithParam<FixedCase> {};

// Ties, values a hair from a tie, signs, zeros and magnitudes on both sides
// of the fast path's limit: the text std::to_chars gives.
TEST_P(FixedPoint, IsTheTextOfToChars) {
    EXPECT_EQ(ours(GetParam().value, GetParam().decimals), reference(GetParam().value, GetParam().decimals));
}

// Exact ties go to the even digit: 0.125 gives "0.12" but 0.375 gives "0.38", and 2.5 gives "2"
// but 3.5 gives "4". A negative value that rounds to zero keeps its sign, so -0.0004 gives
// "-0.000".
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedPoint,
    ::testing::Values(FixedCase{0.0, 3}, FixedCase{-0.0, 3}, FixedCase{-0.0004, 3}, FixedCase{0.125, 2},
                      FixedCase{0.375, 2}, FixedCase{2.5, 0}, FixedCase{3.5, 0}, FixedCase{-2.5, 0},
                      FixedCase{static_cast<double>(0.0123f), 5}, FixedCase{static_cast<double>(1.005f), 2},
                      FixedCase{999.9995, 3}, FixedCase{9999.9995, 3}, FixedCase{999999.5, 3}, FixedCase{1e9, 0},
                      FixedCase{123456789.0, 6}, FixedCase{1e30, 2}, FixedCase{0.1, 7},
                      FixedCase{std::numeric_limits<double>::denorm_min(), 6}),
    [](const ::testing::TestParamInfo<FixedCase>& info) { return "Case" + std::to_string(info.index); });

TEST(FixedPointSweep, SinglePrecisionValuesReadAsWritersShowThem) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> magnitude(-10000.0f, 10000.0f);
    for (int i = 0; i < 200000; ++i) {
        // Every third value is divided by 4096, which brings it below about 2.45 in size, where
        // the decimals carry more of the digits.
        const float value = i % 3 == 0 ? std::ldexp(magnitude(random), -12) : magnitude(random);
        for (const int decimals : {2, 3, 4, 5}) {
            ASSERT_EQ(ours(value, decimals), reference(value, decimals)) << value << " " << decimals;
        }
    }
}

TEST(FixedPointSweep, NoTextForValuesThatAreNotFiniteOrDoNotFit) {
    // "12.50" needs five characters and is refused for room, while "1.5" fits. "nan" and "-inf"
    // would fit in four, so those two refusals come from the value.
    char small[4];
    EXPECT_FALSE(fixed_point(small, 12.5, 2));
    EXPECT_EQ(fixed_point(small, 1.5, 1), "1.5");
    EXPECT_FALSE(fixed_point(small, std::nan(""), 2));
    EXPECT_FALSE(fixed_point(small, -std::numeric_limits<double>::infinity(), 2));
}

}  // namespace
}  // namespace korvalin::core
