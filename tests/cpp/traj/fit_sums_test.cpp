/*
 * Checks the sums behind a rigid fit: a frame's coordinate sums, its products with a reference set
 * and its products with itself. The reference is first centred into PointColumns, then frame_sums
 * or frame_sums_four runs a frame against those columns; both steps must be given the same origin.
 * The portable and the widest path have to agree in every bit, so results do not depend on which
 * one runs. Agreement alone would not show the values are right, so they are also compared with a
 * plain long double loop.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "traj/ensembles/fit_sums.hpp"

namespace korvalin::traj {
namespace {

// Irregular points about `centre`.
std::vector<geom::Position> cloud(std::size_t n, float centre, double phase) {
    std::vector<geom::Position> out;
    for (std::size_t i = 0; i < n; ++i) {
        // The phase shifts the curve parameter, so clouds of equal size differ in shape yet are
        // the same on every run.
        const double t = static_cast<double>(i) + phase;
        out.push_back({centre + static_cast<float>(11 * std::sin(1.7 * t)),
                       centre - static_cast<float>(6 * std::cos(0.9 * t)),
                       static_cast<float>(8 * std::sin(0.37 * t + 2))});
    }
    return out;
}

// Compares bytes instead of values, so even 0.0 and -0.0 count as different. That is stricter than
// ==, and it is what bit-for-bit agreement between the paths means here.
bool same_bits(const FrameSums& a, const FrameSums& b) {
    return std::memcmp(a.sum.data(), b.sum.data(), sizeof a.sum) == 0 &&
           std::memcmp(a.cross.data(), b.cross.data(), sizeof a.cross) == 0 &&
           std::memcmp(a.scatter.data(), b.scatter.data(), sizeof a.scatter) == 0;
}

// Counts around a four, around the stretch of 256 points the wide path takes
// at a time, and a protein's worth; sets near and far from the origin.
TEST(FitSums, EveryPathGivesTheSameBitsAndTheSums) {
    for (const std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 255, 256, 257, 261, 3341}) {
        for (const float centre : {0.0f, 2500.0f}) {
            const auto reference = cloud(n, centre, 0.0);
            const auto frame = cloud(n, centre + 3.0f, 0.4);
            // The origin is deliberately off the cloud's centre, so the sums do not vanish. It is
            // subtracted in double, which matters for the sets near 2500.
            const geom::Vec3 origin{centre + 0.1, centre - 0.2, 0.3};
            const PointColumns columns(reference, origin);
            const FrameSums wide = frame_sums(frame, columns, origin);
            const FrameSums plain = frame_sums(frame, columns, origin, SumPath::Portable);
            EXPECT_TRUE(same_bits(wide, plain)) << n << " " << centre;
            // The scatter's diagonal alone: the same bits but for the products
            // of two different axes, left zero.
            for (const SumPath path : {SumPath::Widest, SumPath::Portable}) {
                FrameSums diagonal = frame_sums(frame, columns, origin, path, ScatterPart::Diagonal);
                // In the row-major 3 x 3 matrix the diagonal is 0, 4 and 8. Once the other six are
                // known to be zero they are filled from the full result, so one comparison covers
                // the remaining fields.
                for (const int e : {1, 2, 3, 5, 6, 7}) {
                    EXPECT_EQ(diagonal.scatter[e], 0.0) << n << " " << e;
                    diagonal.scatter[e] = wide.scatter[e];
                }
                EXPECT_TRUE(same_bits(diagonal, wide)) << n << " " << centre;
            }
            // Centring the set with its own sums gives the same columns and
            // the sums of the set against them.
            FrameSums own;
            const PointColumns fused(reference, origin, own);
            // The sizes are compared first, and && stops there on a mismatch, so memcmp never
            // reads past the shorter buffer.
            EXPECT_TRUE(fused.size == n && fused.lanes.size() == columns.lanes.size() &&
                        std::memcmp(fused.lanes.data(), columns.lanes.data(), columns.lanes.size() * sizeof(double)) ==
                            0)
                << n << " " << centre;
            EXPECT_TRUE(same_bits(own, frame_sums(reference, columns, origin))) << n << " " << centre;
            EXPECT_TRUE(same_bits(own, frame_sums(reference, columns, origin, SumPath::Portable))) << n;

            // Reference values by the direct definition, in long double. The row of cross is the
            // frame's axis and the column the reference's, so swapping them would give the
            // transpose.
            long double sum[3] = {}, cross[9] = {}, scatter[9] = {};
            for (std::size_t i = 0; i < n; ++i) {
                long double m[3], r[3];
                for (int a = 0; a < 3; ++a) {
                    m[a] = static_cast<long double>(frame[i][a]) - origin[a];
                    r[a] = static_cast<long double>(reference[i][a]) - origin[a];
                }
                for (int a = 0; a < 3; ++a) {
                    sum[a] += m[a];
                    for (int b = 0; b < 3; ++b) {
                        cross[a * 3 + b] += m[a] * r[b];
                        scatter[a * 3 + b] += m[a] * m[b];
                    }
                }
            }
            // The error bound grows with the number of points. Each centred coordinate stays below
            // 20 in size, so one product stays below 400; for 3341 points the tolerance is about
            // 1.3e-7.
            const double scale = 1e-13 * static_cast<double>(n) * 400.0;
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(wide.sum[a], static_cast<double>(sum[a]), scale) << n;
            for (int k = 0; k < 9; ++k) {
                EXPECT_NEAR(wide.cross[k], static_cast<double>(cross[k]), scale) << n << " " << k;
                EXPECT_NEAR(wide.scatter[k], static_cast<double>(scatter[k]), scale) << n << " " << k;
            }
        }
    }
}

// Four frames at once: each lane holds its frame's sums bit for bit, on
// every path, a frame of another size giving zeros in its lane alone.
TEST(FitSums, FourFramesGiveEachFramesSums) {
    for (const std::size_t n : {3, 4, 9, 100, 257}) {
        const auto reference = cloud(n, 40.0f, 0.0);
        const geom::Vec3 origin{40.1, 39.8, 0.3};
        const PointColumns columns(reference, origin);
        // The second frame has one point too many, and the last lies far from the origin, so a
        // lane that leaked into its neighbours would show.
        const std::vector<std::vector<geom::Position>> frames = {cloud(n, 41.0f, 0.4), cloud(n + 1, 41.0f, 0.4),
                                                                 cloud(n, 39.0f, 1.3), cloud(n, 2500.0f, 2.1)};
        const std::array<std::span<const geom::Position>, 4> four{frames[0], frames[1], frames[2], frames[3]};
        for (const SumPath path : {SumPath::Widest, SumPath::Portable}) {
            FrameSumsFour got;
            frame_sums_four(four, columns, origin, got, path);
            for (std::size_t f = 0; f < 4; ++f) {
                const FrameSums one = frame_sums(frames[f], columns, origin, path);
                FrameSums lane;
                // The four-frame result is indexed by element first and frame second, so one
                // frame's sums are gathered across the arrays before comparing.
                for (std::size_t a = 0; a < 3; ++a) lane.sum[a] = got.sum[a][f];
                for (std::size_t e = 0; e < 9; ++e)
                    lane.cross[e] = got.cross[e][f], lane.scatter[e] = got.scatter[e][f];
                EXPECT_TRUE(same_bits(lane, one)) << n << " " << f;
                // Holds in both directions: the mismatched frame must be all zero, and the other
                // three must not be.
                EXPECT_EQ(f == 1, same_bits(lane, FrameSums{})) << n << " " << f;
            }
        }
    }
}

// The single-frame call answers a size mismatch with zeros, the same result a mismatched lane gets
// in the four-frame call.
TEST(FitSums, AFrameOfAnotherSizeGivesZeros) {
    const auto reference = cloud(6, 1.0f, 0.0);
    const PointColumns columns(reference, {});
    const FrameSums sums = frame_sums(cloud(5, 1.0f, 0.0), columns, {});
    EXPECT_TRUE(same_bits(sums, FrameSums{}));
    // With the reference as its own frame, both entries sum the same squared x offsets, so they
    // must be exactly equal.
    EXPECT_EQ(frame_sums(reference, columns, {}).scatter[0], frame_sums(reference, columns, {}).cross[0]);
}

}  // namespace
}  // namespace korvalin::traj
