#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/float_format.hpp"
#include "core/util/fnv.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

TEST(SharedVec, CopiesReferencesUntilFirstWrite) {
    SharedVec<int> a{1, 2, 3};
    SharedVec<int> b = a;
    EXPECT_TRUE(a.shares_storage_with(b));
    EXPECT_TRUE(a.is_shared());
    b.mut()[0] = 9;
    EXPECT_FALSE(a.shares_storage_with(b));
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[0], 9);
    // A sole owner writes in place.
    const int* before = b.data();
    b.mut()[1] = 8;
    EXPECT_EQ(b.data(), before);
}

TEST(SharedVec, IntoVectorMovesWhenUnshared) {
    SharedVec<int> a{4, 5};
    const int* p = a.data();
    std::vector<int> v = std::move(a).into_vector();
    EXPECT_EQ(v.data(), p);
    SharedVec<int> c{1};
    SharedVec<int> d = c;
    std::vector<int> w = std::move(c).into_vector();
    EXPECT_EQ(w, std::vector<int>{1});
    EXPECT_EQ(d.size(), 1u);
}

struct FloatCase {
    double value;
    const char* plain;
    const char* debug;
};

class FloatFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormat, MatchesTheSystemText) {
    const auto& c = GetParam();
    EXPECT_EQ(format_float(c.value), c.plain);
    EXPECT_EQ(format_float_debug(c.value), c.debug);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloatFormat,
                         ::testing::Values(FloatCase{5.0, "5", "5.0"}, FloatCase{0.1, "0.1", "0.1"},
                                           FloatCase{-0.0, "-0", "-0.0"}, FloatCase{1.5, "1.5", "1.5"},
                                           FloatCase{1e20, "100000000000000000000", "1e20"},
                                           FloatCase{1.5e16, "15000000000000000", "1.5e16"},
                                           FloatCase{1e-5, "0.00001", "1e-5"}, FloatCase{0.0001, "0.0001", "0.0001"},
                                           FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
                                           FloatCase{std::numeric_limits<double>::infinity(), "inf", "inf"},
                                           FloatCase{-std::numeric_limits<double>::infinity(), "-inf", "-inf"}));

TEST(FloatFormat, SinglePrecisionUsesItsOwnShortestDigits) {
    EXPECT_EQ(format_float(0.1f), "0.1");
    EXPECT_EQ(format_float(1.0f / 3.0f), "0.33333334");
    // Shortest digits also where the exact value has more: 1e20f is
    // 100000002004087734272 and 1e23 is 99999999999999991611392.
    EXPECT_EQ(format_float(1e20f), "100000000000000000000");
    EXPECT_EQ(format_float(1e23), "100000000000000000000000");
    EXPECT_EQ(format_float(-1.25e-7f), "-0.000000125");
    EXPECT_EQ(format_float(123.456), "123.456");
    EXPECT_EQ(format_float_debug(2.0f), "2.0");
}

TEST(Fnv1a64, KnownValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace korvalin::core
