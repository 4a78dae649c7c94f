/*
 * Reduces paired positions to two means and three centred 3 x 3 sums in one pass over fixed-size
 * blocks. Each block is first averaged, then summed about its own means, and folded into a running
 * total that corrects for the distance between the means. The weighted and unweighted forms share
 * this code through a template flag. Only upper triangles of the two scatters are meaningful until
 * the final mirroring, while the cross-covariance is not symmetric and is kept whole.
 */
#include "geom/superpose/statistics.hpp"

#include <algorithm>
#include <cmath>

#include "geom/measure/sum.hpp"

namespace korvalin::geom {

namespace {

constexpr std::size_t kBlock = 64;

// Running totals: weight, means and centred sums (upper triangles of the two
// scatters are kept and mirrored at the end).
struct Moments {
    double weight = 0.0;
    Vec3 mobile_mean{};
    Vec3 reference_mean{};
    Mat3 cross{};
    Mat3 mobile{};
    Mat3 reference{};
};

// Adds scale * a b^T to all nine entries. For the two scatters this also fills the lower triangle,
// which mirror_upper later overwrites.
void add_outer(Mat3& target, const Vec3& a, const Vec3& b, double scale) noexcept {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) target[i * 3 + j] += scale * a[i] * b[j];
    }
}

// The centred sums of one block about the block's means.
template <bool Weighted>
Moments block_moments(std::span<const Position> mobile, std::span<const Position> reference,
                      std::span<const double> weights, std::size_t begin, std::size_t end) noexcept {
    Moments b;
    auto weight_of = [&](std::size_t i) { return i < weights.size() ? weights[i] : 1.0; };
    if constexpr (Weighted) {
        Vec3 sm{}, sr{};
        for (std::size_t i = begin; i < end; ++i) {
            const double w = weight_of(i);
            const Vec3 m = widen(mobile[i]);
            const Vec3 r = widen(reference[i]);
            for (int k = 0; k < 3; ++k) {
                sm[k] += w * m[k];
                sr[k] += w * r[k];
            }
            b.weight += w;
        }
        // The negated comparison also catches a NaN sum. The block goes back with zero means
        // before anything is divided by its weight, and merge drops it by the same test.
        if (!(b.weight > 0.0)) return b;
        for (int k = 0; k < 3; ++k) {
            b.mobile_mean[k] = sm[k] / b.weight;
            b.reference_mean[k] = sr[k] / b.weight;
        }
    } else {
        b.weight = static_cast<double>(end - begin);
        // The caller's loop forms no empty block, so the weight is at least 1 here.
        const double scale = 1.0 / b.weight;
        const Vec3 sm = sum_positions(mobile.subspan(begin, end - begin));
        const Vec3 sr = sum_positions(reference.subspan(begin, end - begin));
        b.mobile_mean = scale * sm;
        b.reference_mean = scale * sr;
    }
    double cxx = 0, cxy = 0, cxz = 0, cyx = 0, cyy = 0, cyz = 0, czx = 0, czy = 0, czz = 0;
    double mxx = 0, mxy = 0, mxz = 0, myy = 0, myz = 0, mzz = 0;
    double rxx = 0, rxy = 0, rxz = 0, ryy = 0, ryz = 0, rzz = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const Vec3 m = widen(mobile[i]) - b.mobile_mean;
        Vec3 r = widen(reference[i]) - b.reference_mean;
        // The weight goes on one factor of each product only; putting it on both would square it.
        const Vec3 wm = Weighted ? weight_of(i) * m : m;
        cxx += wm[0] * r[0], cxy += wm[0] * r[1], cxz += wm[0] * r[2];
        cyx += wm[1] * r[0], cyy += wm[1] * r[1], cyz += wm[1] * r[2];
        czx += wm[2] * r[0], czy += wm[2] * r[1], czz += wm[2] * r[2];
        mxx += wm[0] * m[0], mxy += wm[0] * m[1], mxz += wm[0] * m[2];
        myy += wm[1] * m[1], myz += wm[1] * m[2], mzz += wm[2] * m[2];
        const Vec3 wr = Weighted ? weight_of(i) * r : r;
        rxx += wr[0] * r[0], rxy += wr[0] * r[1], rxz += wr[0] * r[2];
        ryy += wr[1] * r[1], ryz += wr[1] * r[2], rzz += wr[2] * r[2];
    }
    b.cross = {cxx, cxy, cxz, cyx, cyy, cyz, czx, czy, czz};
    // The zeros stand for the lower triangle, which stays unset until all blocks are merged.
    b.mobile = {mxx, mxy, mxz, 0, myy, myz, 0, 0, mzz};
    b.reference = {rxx, rxy, rxz, 0, ryy, ryz, 0, 0, rzz};
    return b;
}

// Folds block b into the total. Two points at 1 and two at 5 on one axis have weights 2 and 2, so
// f = 1 and the difference of means is 4: the mean becomes 1 + 0.5 * 4 = 3 and the scatter grows
// by 16, the same as four points each 2 away from 3. For the first block the total weighs 0, so f
// is 0, share is 1 and the block is taken over as it is.
void merge(Moments& total, const Moments& b) noexcept {
    if (!(b.weight > 0.0)) return;
    const double merged = total.weight + b.weight;
    if (!(merged > 0.0)) return;
    // Both differences are needed again for the outer products below, so they must be taken before
    // the means move.
    const Vec3 dm = b.mobile_mean - total.mobile_mean;
    const Vec3 dr = b.reference_mean - total.reference_mean;
    const double f = total.weight * b.weight / merged;
    const double share = b.weight / merged;
    total.mobile_mean = total.mobile_mean + share * dm;
    total.reference_mean = total.reference_mean + share * dr;
    for (int k = 0; k < 9; ++k) {
        total.cross[k] += b.cross[k];
        total.mobile[k] += b.mobile[k];
        total.reference[k] += b.reference[k];
    }
    add_outer(total.cross, dm, dr, f);
    add_outer(total.mobile, dm, dm, f);
    add_outer(total.reference, dr, dr, f);
    total.weight = merged;
}

void mirror_upper(Mat3& m) noexcept {
    m[3] = m[1];
    m[6] = m[2];
    m[7] = m[5];
}

template <bool Weighted>
FitStatistics statistics(std::span<const Position> mobile, std::span<const Position> reference,
                         std::span<const double> weights) noexcept {
    const std::size_t n = std::min(mobile.size(), reference.size());
    Moments total;
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
        const std::size_t end = std::min(n, begin + kBlock);
        merge(total, block_moments<Weighted>(mobile, reference, weights, begin, end));
    }
    // Must follow the last merge, since merging updates the lower triangle with the correction
    // terms alone.
    mirror_upper(total.mobile);
    mirror_upper(total.reference);
    return FitStatistics{total.mobile_mean, total.reference_mean, total.cross, total.mobile, total.reference};
}

}  // namespace

FitStatistics fit_statistics(std::span<const Position> mobile, std::span<const Position> reference) noexcept {
    return statistics<false>(mobile, reference, {});
}

FitStatistics fit_statistics_weighted(std::span<const Position> mobile, std::span<const Position> reference,
                                      std::span<const double> weights) noexcept {
    if (weights.empty()) return statistics<false>(mobile, reference, {});
    return statistics<true>(mobile, reference, weights);
}

bool is_collinear(const Mat3& s, double tolerance) noexcept {
    const double tr = s[0] + s[4] + s[8];
    if (!(std::isfinite(tr) && tr > 0.0)) return true;
    // The second invariant is the sum of the products of eigenvalue pairs, which vanishes when
    // only one eigenvalue is non-zero, as for points on a line. Eigenvalues 4, 1, 0 give 4 against
    // a squared trace of 25; 3, 0, 0 give 0. Both sides scale alike, so the test does not depend
    // on the size of the point set.
    const double i2 = s[4] * s[8] + s[0] * s[8] + s[0] * s[4] - s[1] * s[1] - s[2] * s[2] - s[5] * s[5];
    if (!std::isfinite(i2)) return true;
    return i2 <= tolerance * (tr * tr);
}

}  // namespace korvalin::geom
