/*
 * Checks the conversion between fractional and Cartesian coordinates and the Niggli reduction of
 * unit cells. A valid cell is turned into a pair of matrices that must undo each other, while
 * unusable cells must come back as an error with a fixed message. The reduction tests compare
 * lengths, angles, change of basis and pass count with hand-worked cells, then with a table of
 * reference results. One test joins both halves, using the transform of the input cell to rebuild
 * the reduced axes from the integer matrix.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "xtal/cell/cell_transform.hpp"
#include "xtal/cell/niggli.hpp"
#include "xtal_test_support.hpp"
#include "test_paths.hpp"

namespace korvalin::xtal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using P = std::array<std::array<std::int32_t, 3>, 3>;

TEST(CellTransform, CubeAndRoundTrip) {
    auto cube = CellTransform::make({10, 10, 10, 90, 90, 90});
    ASSERT_TRUE(cube);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(cube->orthogonalization[i][j], i == j ? 10.0 : 0.0, 1e-12);
            EXPECT_NEAR(cube->fractionalization[i][j], i == j ? 0.1 : 0.0, 1e-12);
        }
    }
    // With beta at 104.5 the matrix has an off-diagonal term, so this round trip exercises
    // coupling between axes that the cube leaves at zero.
    auto monoclinic = CellTransform::make({12, 15, 20, 90, 104.5, 90});
    ASSERT_TRUE(monoclinic);
    Vector3 frac{0.25, -0.5, 0.75};
    Vector3 back = monoclinic->to_fractional(monoclinic->to_cartesian(frac));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], frac[k], 1e-14);
    // a along x, b in the xy plane.
    auto b = monoclinic->to_cartesian({0, 1, 0});
    // Exact equality is intended: b has no z component by construction, not merely a tiny one left
    // by rounding.
    EXPECT_EQ(b[2], 0.0);
    EXPECT_NEAR(std::hypot(b[0], b[1]), 15.0, 1e-12);
}

TEST(CellTransform, RefusesCellsThatDefineNoCoordinates) {
    // The two messages separate two stages. Lengths that are not positive and finite, and angles
    // such as -1, 180 or NaN, are degenerate; an angle of 0 gets past that stage and is refused
    // for its volume.
    const std::string degenerate = "unit cell is degenerate and cannot define fractional coordinates";
    const std::string flat = "unit cell has zero or imaginary volume";
    struct Case {
        core::UnitCell cell;
        const std::string* message;
    };
    // The volume depends on the root of 1 - cos²α - cos²β - cos²γ + 2 cosα cosβ cosγ. One angle of
    // 0 with two of 90 gives 1 - 1 = 0, and three of 150 give about 1 - 2.25 - 1.30 = -2.55, which
    // has no real root.
    const Case cases[] = {
        {{0, 10, 10, 90, 90, 90}, &degenerate},    {{-1, 10, 10, 90, 90, 90}, &degenerate},
        {{kInf, 10, 10, 90, 90, 90}, &degenerate}, {{10, kNan, 10, 90, 90, 90}, &degenerate},
        {{10, 10, 10, 180, 90, 90}, &degenerate},  {{10, 10, 10, 90, -1, 90}, &degenerate},
        {{10, 10, 10, 90, 90, kNan}, &degenerate}, {{10, 10, 10, 90, 90, 0}, &flat},
        {{10, 10, 10, 0, 90, 90}, &flat},          {{10, 10, 10, 150, 150, 150}, &flat},
    };
    for (const Case& c : cases) {
        auto t = CellTransform::make(c.cell);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().code, core::Code::error(5004));
        EXPECT_EQ(t.error().explicit_message, *c.message) << c.cell.a << " " << c.cell.alpha;
        // The one context item is the help: E5004's own speaks of a missing cell.
        ASSERT_EQ(t.error().context.size(), 1u);
        EXPECT_EQ(t.error().context[0].label, "remedy");
    }
}

TEST(CellTransform, InverseOfUpperTriangular) {
    // The inverse has 1/2, 1/4 and 1/8 on its diagonal and -1/8, -7/64 and -5/32 above it. These
    // are all exact in binary, which is why the tolerance can be as tight as 1e-15.
    Matrix3 u{{{2, 1, 3}, {0, 4, 5}, {0, 0, 8}}};
    auto inverse = inverse_upper_triangular(u);
    ASSERT_TRUE(inverse);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += u[i][k] * (*inverse)[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-15);
        }
    }
    // A zero on the diagonal makes the matrix singular, so no inverse is returned.
    EXPECT_FALSE(inverse_upper_triangular(Matrix3{{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}}));
    // Only a zero pivot is refused here; NaN still yields a result. Finiteness therefore has to be
    // checked before this call, as the NaN cells refused by make show.
    EXPECT_TRUE(inverse_upper_triangular(Matrix3{{{kNan, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
}

// Angles follow the usual order: alpha between b and c, beta between a and c, gamma between a and
// b. The default tolerance suits hand-worked cells; the reference table passes a looser one.
void expect_cell(const ReducedCell& r, std::array<double, 3> lengths, std::array<double, 3> angles,
                 double tolerance = 1e-9) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.lengths[k], lengths[k], tolerance);
        EXPECT_NEAR(r.angles[k], angles[k], tolerance);
    }
}

TEST(Niggli, ReducesKnownCells) {
    auto sorted = niggli_reduce({5, 4, 3, 90, 90, 90}, 100, 1e-9);
    ASSERT_TRUE(sorted);
    expect_cell(*sorted, {3, 4, 5}, {90, 90, 90});
    // Column j holds the new axis j in terms of the old ones, so this reads -c, -b, -a. Swapping a
    // and c alone has determinant -1; negating all three axes brings it back to 1 and keeps the
    // handedness.
    EXPECT_EQ(sorted->change_of_basis, (P{{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}}));
    EXPECT_EQ(sorted->iterations, 1u);
    EXPECT_TRUE(sorted->converged);

    // The lengths are already in order, so only signs change. Flipping b and c leaves alpha at 80
    // and turns beta into 180 - 95 = 85 and gamma into 180 - 100 = 80, making all three angles
    // acute.
    auto acute = niggli_reduce({10, 12, 30, 80, 95, 100}, 100, 1e-9);
    ASSERT_TRUE(acute);
    expect_cell(*acute, {10, 12, 30}, {80, 85, 80});
    EXPECT_EQ(acute->change_of_basis, (P{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}));
    EXPECT_EQ(acute->iterations, 1u);
    EXPECT_TRUE(acute->converged);
}

// A skewed cell needs several passes; the change of basis carries the input
// basis onto the reduced one.
TEST(Niggli, ChangeOfBasisReachesTheReducedCell) {
    // Far from reduced: c is the shortest axis, and 2|a·b| is about 22 against a² = 9, so adding a
    // to b shortens b.
    const std::array<double, 6> cell = {3, 5.196152422706632, 2, 103.55340237, 109.4712206, 134.8556};
    auto reduced = niggli_reduce(cell, 100, 1e-6);
    ASSERT_TRUE(reduced);
    ASSERT_TRUE(reduced->converged);
    EXPECT_GT(reduced->iterations, 1u);
    auto input = CellTransform::make({cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]});
    ASSERT_TRUE(input);
    std::array<Vector3, 3> basis;
    for (int j = 0; j < 3; ++j) {
        // The entries of column j are the fractional coordinates of reduced axis j in the input
        // cell, so the input transform gives that axis in Cartesian space. Reading rows instead
        // would test the transposed matrix.
        Vector3 column{double(reduced->change_of_basis[0][j]), double(reduced->change_of_basis[1][j]),
                       double(reduced->change_of_basis[2][j])};
        basis[j] = input->to_cartesian(column);
    }
    auto length = [](const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    auto angle = [&](const Vector3& u, const Vector3& v) {
        return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (length(u) * length(v))) * 180.0 / M_PI;
    };
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(length(basis[j]), reduced->lengths[j], 1e-6);
    EXPECT_NEAR(angle(basis[1], basis[2]), reduced->angles[0], 1e-6);
    EXPECT_NEAR(angle(basis[0], basis[2]), reduced->angles[1], 1e-6);
    EXPECT_NEAR(angle(basis[0], basis[1]), reduced->angles[2], 1e-6);
    // A reduced cell lists its lengths in ascending order; the small slack admits axes that are
    // equal up to rounding.
    EXPECT_LE(reduced->lengths[0], reduced->lengths[1] + 1e-9);
    EXPECT_LE(reduced->lengths[1], reduced->lengths[2] + 1e-9);
    const auto& m = reduced->change_of_basis;
    // An integer matrix with determinant 1 or -1 has an integer inverse, so both bases span the
    // same lattice. Any other nonzero value would describe a sublattice with a larger cell.
    std::int64_t det = std::int64_t(m[0][0]) * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       std::int64_t(m[0][1]) * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       std::int64_t(m[0][2]) * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    EXPECT_EQ(std::abs(det), 1);
}

// Random lattices reduced as spglib reduces them (the cases file is
// generated by tools/generate_niggli_cases.py).
TEST(Niggli, AgreesWithReferenceReductions) {
    std::ifstream in(std::string(KORVALIN_TEST_DATA_DIR) + "/xtal/niggli_cases.txt");
    ASSERT_TRUE(in);
    std::string text;
    std::size_t cases = 0;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        // Six values of the input cell come first, then the six expected lengths and angles.
        std::array<double, 12> v{};
        const char* at = text.data();
        const char* end = text.data() + text.size();
        // from_chars does not skip leading blanks, hence the loop over spaces. A line with too few
        // numbers reaches the end, where the parse reports an error and stops the test.
        for (double& x : v) {
            while (at < end && *at == ' ') ++at;
            auto [next, error] = std::from_chars(at, end, x);
            ASSERT_EQ(error, std::errc()) << text;
            at = next;
        }
        auto reduced = niggli_reduce({v[0], v[1], v[2], v[3], v[4], v[5]}, 1000, 1e-5);
        ASSERT_TRUE(reduced);
        EXPECT_TRUE(reduced->converged);
        expect_cell(*reduced, {v[6], v[7], v[8]}, {v[9], v[10], v[11]}, 1e-6);
        ++cases;
    }
    // Without this count, a truncated or empty table would pass with few comparisons or none.
    EXPECT_EQ(cases, 40u);
}

TEST(Niggli, IterationLimit) {
    // This cell reports one iteration under either limit, yet only the limit of 2 lets it
    // converge. The limit thus has to leave room beyond the reported count for the reduction to be
    // recognized as finished.
    auto once = niggli_reduce({4, 4, 4, 90, 90, 90}, 1, 1e-9);
    ASSERT_TRUE(once);
    EXPECT_FALSE(once->converged);
    EXPECT_EQ(once->iterations, 1u);
    auto twice = niggli_reduce({4, 4, 4, 90, 90, 90}, 2, 1e-9);
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->converged);
    EXPECT_EQ(twice->iterations, 1u);
    // A limit of 0 is not an error: the input comes back unsorted, with the identity as its change
    // of basis and converged left false.
    auto none = niggli_reduce({5, 4, 3, 90, 90, 100}, 0, 1e-9);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->converged);
    EXPECT_EQ(none->iterations, 0u);
    expect_cell(*none, {5, 4, 3}, {90, 90, 100});
    EXPECT_EQ(none->change_of_basis, (P{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
}

TEST(Niggli, Validation) {
    const NiggliError tolerance{NiggliErrorKind::InvalidTolerance};
    const NiggliError cell{NiggliErrorKind::InvalidCell};
    EXPECT_EQ(tolerance.message(), "the reduction tolerance must be finite and non-negative");
    EXPECT_EQ(cell.message(), "the unit cell does not describe a lattice");
    for (double eps : {-1e-9, kNan, kInf}) {
        EXPECT_EQ(niggli_reduce({4, 4, 4, 90, 90, 90}, 100, eps).error(), tolerance);
        // The cell is invalid too, so this fixes the order of the checks: the tolerance is judged
        // before the cell.
        EXPECT_EQ(niggli_reduce({0, 4, 4, 90, 90, 90}, 100, eps).error(), tolerance);
    }
    // Negative zero compares equal to zero and must pass; a test of the sign bit would refuse it.
    EXPECT_TRUE(niggli_reduce({4, 4, 4, 90, 90, 90}, 100, -0.0));
    // Each cell is paired with a valid tolerance below, so the error can only come from the cell.
    const std::array<double, 6> bad_cells[] = {
        {0, 4, 4, 90, 90, 90},   {4, -4, 4, 90, 90, 90},   {4, 4, kInf, 90, 90, 90},
        {4, 4, 4, kNan, 90, 90}, {4, 4, 4, 150, 150, 150}, {4, 4, 4, 0, 90, 90},
    };
    for (const auto& c : bad_cells) EXPECT_EQ(niggli_reduce(c, 100, 1e-9).error(), cell);
}

}  // namespace
}  // namespace korvalin::xtal
