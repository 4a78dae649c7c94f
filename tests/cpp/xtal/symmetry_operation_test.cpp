/*
 * Checks the exact arithmetic under symmetry operations, the reading and printing of coordinate
 * triplets, and the action of operations on Miller indices. Triplet text is parsed into an integer
 * rotation and a rational translation, which the reflection tests then use through one small
 * helper. Results are compared exactly, without tolerances. Two error codes recur: 6015 for
 * malformed input and, in the rational and triplet tests, 1901 for values that outgrow the integer
 * types.
 */
#include "xtal/symmetry/operation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "xtal/symmetry/rational.hpp"
#include "xtal_test_support.hpp"

namespace korvalin::xtal {
namespace {

using testing::expect_finding;

// The smallest 32-bit value has no positive counterpart, so negating it overflows.
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// Takes only valid input, since the result is read unchecked: d must not be zero.
Rational rational(std::int32_t n, std::uint32_t d) { return *Rational::make(n, d); }

// Each operation gets the id "1", so tests that use this helper must not tell operations apart by
// id.
SymmetryOperation op(std::string_view triplet) {
    auto parsed = parse_triplet(triplet);
    EXPECT_TRUE(parsed.has_value()) << triplet;
    return SymmetryOperation{"1", parsed->translation, parsed->rotation};
}

TEST(Rational, ArithmeticIsExactAndChecked) {
    EXPECT_EQ(rational(-4, 6), (Rational{-2, 3}));
    EXPECT_EQ(rational(0, 7), (Rational{0, 1}));
    // Reduction must also cope with the smallest numerator, whose magnitude does not fit its own
    // type.
    EXPECT_EQ(rational(kMin32, 2), (Rational{kMin32 / 2, 1}));
    EXPECT_EQ(*checked_add(rational(1, 2), rational(1, 2)), (Rational{1, 1}));
    EXPECT_EQ(*checked_sub(rational(1, 3), rational(1, 2)), (Rational{-1, 6}));
    EXPECT_EQ(*checked_mul(rational(3, 4), -2), (Rational{-3, 2}));

    // A zero denominator is malformed input, while the overflows below are reported as a capacity
    // limit.
    expect_finding(Rational::make(1, 0).error(), 6015, {{"value", "zero rational denominator"}});
    const testing::Context capacity = {{"limit", "symmetry expression arithmetic"}};
    // 0 - (-2^31) is 2^31, one more than a signed 32-bit numerator can hold. The next case reaches
    // the same value as 2^30 * 2.
    expect_finding(checked_sub(rational(0, 1), Rational{kMin32, 1}).error(), 1901, capacity);
    expect_finding(checked_mul(Rational{1 << 30, 1}, 2).error(), 1901, capacity);
    // Judged before reduction: the cross products overflow although the sum
    // 1/65536 + 1/65536 = 1/32768 would fit.
    expect_finding(checked_add(Rational{1, 65536}, Rational{1, 65536}).error(), 1901, capacity);
    // The remainder is never negative: -1/12 becomes 11/12, not -1/12.
    EXPECT_EQ(*modulo_one(rational(-1, 12)), (Rational{11, 12}));
    EXPECT_EQ(*modulo_one(rational(3, 2)), (Rational{1, 2}));
}

struct TripletCase {
    std::string text;
    std::string canonical;
};

class CanonicalTriplet : public ::testing::TestWithParam<TripletCase> {};

// Parsing gives the operation printed canonically, and parsing the
// canonical text gives the same operation back.
TEST_P(CanonicalTriplet, PrintsAndReadsBack) {
    const auto& c = GetParam();
    SymmetryOperation parsed = op(c.text);
    EXPECT_EQ(parsed.text(), c.canonical) << c.text;
    SymmetryOperation again = op(parsed.text());
    EXPECT_EQ(again.rotation, parsed.rotation);
    EXPECT_EQ(again.translation, parsed.translation);
}

// The canonical form is lower case, puts the translation first and reduces it, but does not wrap
// it: 3/2 stays 3/2. Terms are summed before printing, so "2x-x" is x and "z+1-1" is z. A
// coefficient of 2 is accepted where the determinant stays 1, as in "x+2y,y,z".
INSTANTIATE_TEST_SUITE_P(Triplets, CanonicalTriplet,
                         ::testing::Values(TripletCase{"x,y,z", "x,y,z"}, TripletCase{" x , y\t, z\r\n", "x,y,z"},
                                           TripletCase{"X,Y,Z", "x,y,z"}, TripletCase{"+x,+y,+z", "x,y,z"},
                                           TripletCase{"x+1/2,y,z", "1/2+x,y,z"}, TripletCase{"1/2+x,y,z", "1/2+x,y,z"},
                                           TripletCase{"x+0.5,y,z", "1/2+x,y,z"}, TripletCase{"x+.5,y,z", "1/2+x,y,z"},
                                           TripletCase{"x+2/4,y,z", "1/2+x,y,z"}, TripletCase{"x+3/2,y,z", "3/2+x,y,z"},
                                           TripletCase{"-x,y+1/2,-z", "-x,1/2+y,-z"},
                                           TripletCase{"-y,x-y,z", "-y,x-y,z"}, TripletCase{"x-1/4,y,z", "-1/4+x,y,z"},
                                           TripletCase{"x-x+y,x,z+1-1", "y,x,z"}, TripletCase{"2x-x,y,z", "x,y,z"},
                                           TripletCase{"x+2y,y,z", "x+2y,y,z"}, TripletCase{"x-3y,y,z", "x-3y,y,z"},
                                           TripletCase{"x+0.75-1/4,y,z", "1/2+x,y,z"}));

TEST(Triplet, RowsAndTranslationsAreExact) {
    auto t = parse_triplet("x-y,x,z");
    ASSERT_TRUE(t);
    // Each row is one output component, with the coefficients of x, y and z in order.
    EXPECT_EQ(t->rotation[0], (std::array<std::int32_t, 3>{1, -1, 0}));
    auto decimal = parse_triplet("x+0.123456789,y,z");
    ASSERT_TRUE(decimal);
    // Nine decimals need a denominator of 10^9, which still fits in 32 bits; a tenth digit would
    // need 10^10 and is refused below.
    EXPECT_EQ(decimal->translation[0], (Rational{123456789, 1000000000}));
}

struct RefusedCase {
    std::string text;
    std::uint16_t code;
    std::string value;  // the context value ("limit" for 1901)
};

class RefusedTriplet : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTriplet, NamesTheOffendingText) {
    const auto& c = GetParam();
    auto parsed = parse_triplet(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // Capacity findings name a limit, whereas malformed text is reported as a value, so the
    // context key depends on the code.
    expect_finding(parsed.error(), c.code, {{c.code == 1901 ? "limit" : "value", c.value}});
}

// When the fault lies in the triplet as a whole, such as determinant 2 for "x+x,y,z" or 0 for
// "x,x,z", the full text is named; otherwise just the failing piece. A single number too large to
// read is 6015, but a sum that overflows is 1901. "3.000000000" also overflows, because its
// numerator 3 * 10^9 is formed before reduction.
INSTANTIATE_TEST_SUITE_P(
    Triplets, RefusedTriplet,
    ::testing::Values(RefusedCase{"x+x,y,z", 6015, "x+x,y,z"}, RefusedCase{"2x,y,z", 6015, "2x,y,z"},
                      RefusedCase{"x,x,z", 6015, "x,x,z"}, RefusedCase{"x,y", 6015, "x,y"},
                      RefusedCase{"x,y,z,", 6015, "x,y,z,"}, RefusedCase{"x+,y,z", 6015, "x+"},
                      RefusedCase{"x + -1/2,y,z", 6015, "x+-1/2"}, RefusedCase{"--x,y,z", 6015, "--x"},
                      RefusedCase{"x, ,z", 6015, " "}, RefusedCase{"x+1/0,y,z", 6015, "zero rational denominator"},
                      RefusedCase{"x+5.,y,z", 6015, "5."}, RefusedCase{"x+1/2/3,y,z", 6015, "1/2/3"},
                      RefusedCase{"1/2x,y,z", 6015, "1/2x"}, RefusedCase{"0.5x,y,z", 6015, "0.5x"},
                      RefusedCase{"2*x,y,z", 6015, "2*x"}, RefusedCase{"x+a,y,z", 6015, "a"},
                      RefusedCase{"x\v,y,z", 6015, "x\v"}, RefusedCase{"x+1.2.3,y,z", 6015, "1.2.3"},
                      RefusedCase{"x+0.1234567891,y,z", 1901, "symmetry expression arithmetic"},
                      RefusedCase{"x+2147483648,y,z", 6015, "2147483648"},
                      RefusedCase{"x+3.000000000,y,z", 1901, "symmetry expression arithmetic"},
                      RefusedCase{"2147483647x+x,y,z", 1901, "symmetry expression arithmetic"},
                      RefusedCase{"x+2147483647+1,y,z", 1901, "symmetry expression arithmetic"}));

TEST(Triplet, ComponentAddsToTheCallersRow) {
    std::array<std::int32_t, 3> row{1, 0, 0};
    Rational shift{1, 2};
    // The component is added to what the caller passes in, so a fresh parse must start from zeros.
    // Here x gains y, and 1/2 - 1/3 leaves 1/6.
    ASSERT_TRUE(parse_component("y - 1/3", row, shift));
    EXPECT_EQ(row, (std::array<std::int32_t, 3>{1, 1, 0}));
    EXPECT_EQ(shift, (Rational{1, 6}));
}

TEST(MillerIndices, RowVectorTimesRotation) {
    // The indices multiply from the left: h = 2 * 1 = 2, k = -1 - 2 = -3, l = 3. Multiplying from
    // the right would give -2, -1, 3.
    EXPECT_EQ(*apply_to_hkl(op("-y,x-y,z"), {1, 2, 3}), (Hkl{2, -3, 3}));
    // The second column sums h and k, so the largest index plus 1 overflows.
    auto overflow = apply_to_hkl(op("x+y,y,z"), {std::numeric_limits<std::int32_t>::max(), 1, 0});
    ASSERT_FALSE(overflow);
    expect_finding(overflow.error(), 6015, {{"value", "Miller index overflow"}});
}

TEST(MillerIndices, ReflectionSymmetryOfAScrewAxis) {
    const std::vector<SymmetryOperation> p21 = {op("x,y,z"), op("-x,1/2+y,-z")};
    struct Case {
        Hkl hkl;
        ReflectionSymmetry expected;
    };
    // The expected values are the number of operations that keep hkl, whether one sends it to
    // -hkl, and whether it is absent. The screw keeps (0, k, 0) with a phase shift of k/2 turns: k
    // = 1 is absent, k = 2 is not. It sends (1, 0, 0) to its negative, and (0, 0, 0) counts as
    // both kept and negated.
    const Case cases[] = {
        {{0, 1, 0}, {2, false, true}}, {{0, 2, 0}, {2, false, false}}, {{1, 0, 0}, {1, true, false}},
        {{0, 0, 0}, {2, true, false}}, {{1, 1, 1}, {1, false, false}},
    };
    for (const Case& c : cases) {
        auto got = reflection_symmetry(p21, c.hkl);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected) << c.hkl[0] << c.hkl[1] << c.hkl[2];
    }
    expect_finding(reflection_symmetry({}, {1, 0, 0}).error(), 6015, {{"value", "missing symmetry operations"}});
}

TEST(MillerIndices, PhaseShiftIsExactForLargeDenominators) {
    SymmetryOperation shifted = op("x+1/3,y+1/4,z+1/7");
    // A shift is present when the sum of index times translation is not an integer. Here 3/3 + 4/4
    // + 7/7 = 3, while l = 8 leaves 1/7 over.
    EXPECT_FALSE(has_reflection_phase_shift(shifted, {3, 4, 7}));
    EXPECT_TRUE(has_reflection_phase_shift(shifted, {3, 4, 8}));
    EXPECT_FALSE(has_reflection_phase_shift(shifted, {-3, 0, -14}));
    // 1/3 + 2/3 is an integer only when the residues are summed exactly.
    SymmetryOperation thirds = op("x+1/3,y+2/3,z");
    EXPECT_FALSE(has_reflection_phase_shift(thirds, {1, 1, 0}));
    // Both fractions are close to one half in size with opposite signs, and their sum is only
    // about -1.6e-9. Rounding or a tolerance could take that for zero, and the common denominator
    // is almost 2^64.
    SymmetryOperation wide{"1", {Rational{1, 4294967291u}, Rational{1, 4294967279u}, Rational{}}, kIdentityRotation};
    EXPECT_TRUE(has_reflection_phase_shift(wide, {std::numeric_limits<std::int32_t>::max(), kMin32, 0}));
    // The only non-zero index meets a zero translation, so the large denominators play no part.
    EXPECT_FALSE(has_reflection_phase_shift(wide, {0, 0, 5}));
}

}  // namespace
}  // namespace korvalin::xtal
