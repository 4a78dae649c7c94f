/*
 * Checks the eigenvalue solver for small symmetric matrices, here 3 x 3 and 4 x 4, stored row by
 * row in flat arrays. Results are tested against the defining equation by a shared helper, and by
 * exact comparison where no rotation is needed. The other tests fix the order of input checks, the
 * part of the matrix that is read and the error given when the allowed sweeps run out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geom/eigen/symmetric_eigen.hpp"
#include "expect_diagnostic.hpp"

namespace korvalin::geom {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Eigenvector k is column k, so its entries lie at i * N + k. Each column must satisfy m * v =
// value * v and have length 1. The product reads all of m, including the lower triangle the solver
// ignores, so pass a fully symmetric matrix.
template <std::size_t N>
void expect_decomposes(const std::array<double, N * N>& m, const SymmetricEigen<N>& e, double tolerance) {
    for (std::size_t k = 0; k + 1 < N; ++k) EXPECT_GE(e.values[k], e.values[k + 1]);
    for (std::size_t k = 0; k < N; ++k) {
        double length = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            double mv = 0.0;
            for (std::size_t j = 0; j < N; ++j) mv += m[i * N + j] * e.vectors[j * N + k];
            EXPECT_NEAR(mv, e.values[k] * e.vectors[i * N + k], tolerance) << "column " << k << " row " << i;
            length += e.vectors[i * N + k] * e.vectors[i * N + k];
        }
        EXPECT_NEAR(length, 1.0, 1e-14);
    }
}

// The block {2, 1; 1, 2} has eigenvalues 3 and 1, and the uncoupled third axis has 5. Sorting
// brings 5 to the front, so column 0 (indices 0, 3, 6) must become that axis, moved along with its
// value.
TEST(SymmetricEigen, SortsValuesDescendingWithTheirVectors) {
    const std::array<double, 9> m{2, 1, 0, 1, 2, 0, 0, 0, 5};
    const auto e = symmetric_with_options<3>(m, {});
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->values[0], 5.0, 1e-15);
    EXPECT_NEAR(e->values[1], 3.0, 1e-15);
    EXPECT_NEAR(e->values[2], 1.0, 1e-15);
    EXPECT_EQ(e->vectors[0], 0.0);
    EXPECT_EQ(e->vectors[3], 0.0);
    EXPECT_EQ(e->vectors[6], 1.0);
    expect_decomposes<3>(m, *e, 1e-14);
}

TEST(SymmetricEigen, DiagonalAndZeroMatricesNeedNoSweep) {
    // Even one sweep allowed is never used: the input is already converged.
    const auto diagonal = symmetric_with_options<3>({1, 0, 0, 0, 7, 0, 0, 0, -2}, {1e-14, 1});
    ASSERT_TRUE(diagonal);
    EXPECT_EQ(diagonal->values, (std::array<double, 3>{7, 1, -2}));
    // Sorting 1, 7, -2 into 7, 1, -2 swaps the first two columns of the identity.
    EXPECT_EQ(diagonal->vectors, (std::array<double, 9>{0, 1, 0, 1, 0, 0, 0, 0, 1}));

    const auto zero = symmetric_with_options<4>({}, {});
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->values, (std::array<double, 4>{0, 0, 0, 0}));
    // Equal values keep their order, which leaves the identity unchanged.
    EXPECT_EQ(zero->vectors, (std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

// The tolerance must lie strictly between 0 and 1, and at least one sweep must be allowed. The
// matrix with a NaN gives the same error, so options are checked before entries.
TEST(SymmetricEigen, InvalidOptionsComeFirst) {
    const std::array<double, 9> diagonal{1, 0, 0, 0, 2, 0, 0, 0, 3};
    const std::array<double, 9> non_finite{kNaN, 0, 0, 0, 2, 0, 0, 0, 3};
    const EigenOptions cases[] = {{0.0, 24}, {1.0, 24}, {-1e-3, 24}, {kNaN, 24}, {kInf, 24}, {1e-14, 0}};
    for (const EigenOptions& options : cases) {
        EXPECT_EQ(symmetric_with_options<3>(diagonal, options).error(), EigenError::InvalidOptions);
        EXPECT_EQ(symmetric_with_options<3>(non_finite, options).error(), EigenError::InvalidOptions);
    }
    EXPECT_TRUE(symmetric_with_options<3>(diagonal, {std::numeric_limits<double>::denorm_min(), 24}));
}

// NaN and infinity below the diagonal are ignored and the values are still 5, 3 and 1; above it
// they are errors.
TEST(SymmetricEigen, ReadsOnlyTheUpperTriangle) {
    const auto lower_nan = symmetric_with_options<3>({2, 1, 0, kNaN, 2, 0, kInf, 0, 5}, {});
    ASSERT_TRUE(lower_nan);
    EXPECT_NEAR(lower_nan->values[1], 3.0, 1e-15);
    EXPECT_EQ(symmetric_with_options<3>({2, kNaN, 0, 1, 2, 0, 0, 0, 5}, {}).error(), EigenError::NonFinite);
    EXPECT_EQ(symmetric_with_options<3>({2, 1, 0, 1, 2, -kInf, 0, 0, 5}, {}).error(), EigenError::NonFinite);
    // Finite entries whose squares overflow.
    EXPECT_EQ(symmetric_with_options<3>({1e200, 1e200, 0, 0, 1, 0, 0, 0, 1}, {}).error(), EigenError::NonFinite);
}

TEST(SymmetricEigen, ReportsASweepCeilingTooLow) {
    const std::array<double, 16> m{4, 1, 2, 0.5, 1, 3, 0.7, 1.1, 2, 0.7, -1, 0.3, 0.5, 1.1, 0.3, 2};
    // One sweep cannot bring this fully coupled matrix within 1e-14, whereas the default options
    // can.
    EXPECT_EQ(symmetric_with_options<4>(m, {1e-14, 1}).error(), EigenError::NotConverged);
    const auto e = symmetric_with_options<4>(m, {});
    ASSERT_TRUE(e);
    expect_decomposes<4>(m, *e, 1e-13);
    // The same input gives the same vectors, signs included.
    const auto again = symmetric_with_options<4>(m, {});
    EXPECT_EQ(again->vectors, e->vectors);
}

TEST(SymmetricEigen, ErrorsConvertToTheirCodes) {
    struct Case {
        EigenError error;
        std::uint16_t code;
        const char* text;
    };
    const Case cases[] = {
        {EigenError::InvalidOptions, 5101, "the tolerance or sweep ceiling was invalid"},
        {EigenError::NonFinite, 5101, "a matrix entry was NaN or infinite"},
        {EigenError::NotConverged, 5104, "the requested convergence was not reached"},
        {EigenError::TooLarge, 1903, "the input is too large to count exactly"},
    };
    for (const Case& c : cases) {
        testing::expect_diagnostic(to_diagnostic(c.error), c.code, c.text);
    }
}

}  // namespace
}  // namespace korvalin::geom
