#include "traj/ensembles/fit_sums.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvalin::traj {

namespace {

constexpr std::size_t kLanes = 4;
constexpr std::size_t kGroup = 3 * kLanes;  // doubles per four points of the columns
// The point of a group of four that each lane takes: the order in which a
// group's coordinates fall out of three loads with blends alone.
constexpr std::array<std::size_t, kLanes> kPointOfLane{0, 3, 2, 1};
// Sums x, y, z; cross xx, xy, xz, yx, yy, yz, zx, zy, zz; scatter xx, xy,
// xz, yy, yz, zz.
constexpr std::size_t kSums = 18;

using Lanes = double[kSums][kLanes];

// The lanes of every sum joined as (0 + 1) + (2 + 3).
void join(const Lanes& lanes, FrameSums& out) noexcept {
    double v[kSums];
    for (std::size_t k = 0; k < kSums; ++k) v[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
    out.sum = {v[0], v[1], v[2]};
    out.cross = {v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
    out.scatter = {v[12], v[13], v[14], v[13], v[15], v[16], v[14], v[16], v[17]};
}

// One lane's terms of a centred frame point (x, y, z) with the column point
// (px, py, pz): the point itself added, each product added by a fused
// multiply-add (one rounding, as the wide path's instruction).
// Without `full`, the scatter's products of two different axes are left out.
void add_point(Lanes& s, std::size_t lane, double x, double y, double z, double px, double py, double pz,
               bool full) noexcept {
    const double point[3] = {x, y, z};
    for (std::size_t k = 0; k < 3; ++k) s[k][lane] += point[k];
    const double left[kSums - 3] = {x, x, x, y, y, y, z, z, z, x, x, x, y, y, z};
    const double right[kSums - 3] = {px, py, pz, px, py, pz, px, py, pz, x, y, z, y, z, z};
    for (std::size_t k = 3; k < kSums; ++k) {
        if (!full && (k == 13 || k == 14 || k == 16)) continue;
        s[k][lane] = std::fma(left[k - 3], right[k - 3], s[k][lane]);
    }
}

// The sums lane by lane in plain arithmetic: the reference for every wider
// form below, which does the same operations in the same order.
void sum_portable(const float* frame, std::size_t n, const double* columns, const double* origin, Lanes& s,
                  bool full) noexcept {
    for (std::size_t g = 0; g < n; g += kLanes, columns += kGroup) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const std::size_t i = g + kPointOfLane[lane];
            const double px = columns[lane], py = columns[kLanes + lane], pz = columns[2 * kLanes + lane];
            if (i < n) {
                const float* p = frame + 3 * i;
                add_point(s, lane, static_cast<double>(p[0]) - origin[0], static_cast<double>(p[1]) - origin[1],
                          static_cast<double>(p[2]) - origin[2], px, py, pz, full);
            } else {
                add_point(s, lane, 0.0, 0.0, 0.0, px, py, pz, full);
            }
        }
    }
}

#if defined(__x86_64__)
// Four points x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3 widened by three
// conversions; blends put x of points (0, 3, 2, 1) in lanes (0, 1, 2, 3),
// and y and z the same after one permutation each. Stores them less the
// origin in `out` (x, y, z).
__attribute__((target("avx2,fma"), always_inline)) inline void centred_group(const float* p, const __m256d* origin,
                                                                             double* out) noexcept {
    const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(p));
    const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(p + 4));
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(p + 8));
    // x: a0 d1 b2 a3; y: b0 a1 d2 b3 -> (a1 d2 b3 b0); z: d0 b1 a2 d3 -> (a2 d3 d0 b1).
    const __m256d x = _mm256_blend_pd(_mm256_blend_pd(a, d, 0b0010), b, 0b0100);
    const __m256d yr = _mm256_blend_pd(_mm256_blend_pd(b, a, 0b0010), d, 0b0100);
    const __m256d zr = _mm256_blend_pd(_mm256_blend_pd(d, b, 0b0010), a, 0b0100);
    _mm256_storeu_pd(out, _mm256_sub_pd(x, origin[0]));
    _mm256_storeu_pd(out + 4, _mm256_sub_pd(_mm256_permute4x64_pd(yr, 0b00111001), origin[1]));
    _mm256_storeu_pd(out + 8, _mm256_sub_pd(_mm256_permute4x64_pd(zr, 0b01001110), origin[2]));
}

// The last points from `g` to `n`, zero-padded, centred as a group, with
// the lanes past them cleared after centring.
__attribute__((target("avx2,fma"), always_inline)) inline void centred_last_group(const float* points, std::size_t g,
                                                                                  std::size_t n, const __m256d* origin,
                                                                                  double* out) noexcept {
    float last[3 * kLanes] = {};
    std::memcpy(last, points + 3 * g, 3 * (n - g) * sizeof(float));
    centred_group(last, origin, out);
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (g + kPointOfLane[lane] >= n) out[lane] = out[4 + lane] = out[8 + lane] = 0.0;
    }
}

struct WideSums {
    __m256d sx, sy, sz;
    __m256d mxx, mxy, mxz, myy, myz, mzz;
    __m256d cxx, cxy, cxz, cyx, cyy, cyz, czx, czy, czz;
};

// The lanes of one set of sums, in the order of `Lanes`: point sums, cross
// products, scatter.
__attribute__((target("avx2,fma"), always_inline)) inline void store_lanes(const WideSums& s, Lanes& lanes) noexcept {
    _mm256_store_pd(lanes[0], s.sx), _mm256_store_pd(lanes[1], s.sy), _mm256_store_pd(lanes[2], s.sz);
    _mm256_store_pd(lanes[3], s.cxx), _mm256_store_pd(lanes[4], s.cxy), _mm256_store_pd(lanes[5], s.cxz);
    _mm256_store_pd(lanes[6], s.cyx), _mm256_store_pd(lanes[7], s.cyy), _mm256_store_pd(lanes[8], s.cyz);
    _mm256_store_pd(lanes[9], s.czx), _mm256_store_pd(lanes[10], s.czy), _mm256_store_pd(lanes[11], s.czz);
    _mm256_store_pd(lanes[12], s.mxx), _mm256_store_pd(lanes[13], s.mxy), _mm256_store_pd(lanes[14], s.mxz);
    _mm256_store_pd(lanes[15], s.myy), _mm256_store_pd(lanes[16], s.myz), _mm256_store_pd(lanes[17], s.mzz);
}

// Adds one centred group (x, y, z lanes at `c`) to the point sums and the
// scatter (its diagonal alone without `Full`).
template <bool Full = true>
__attribute__((target("avx2,fma"), always_inline)) inline void add_own(const double* c, WideSums& s) noexcept {
    const __m256d x = _mm256_load_pd(c);
    const __m256d y = _mm256_load_pd(c + kLanes);
    const __m256d z = _mm256_load_pd(c + 2 * kLanes);
    s.sx = _mm256_add_pd(s.sx, x);
    s.sy = _mm256_add_pd(s.sy, y);
    s.sz = _mm256_add_pd(s.sz, z);
    s.mxx = _mm256_fmadd_pd(x, x, s.mxx);
    s.myy = _mm256_fmadd_pd(y, y, s.myy);
    s.mzz = _mm256_fmadd_pd(z, z, s.mzz);
    if constexpr (Full) {
        s.mxy = _mm256_fmadd_pd(x, y, s.mxy);
        s.mxz = _mm256_fmadd_pd(x, z, s.mxz);
        s.myz = _mm256_fmadd_pd(y, z, s.myz);
    }
}

// Adds the cross products of one centred group (at `c`) with the columns'
// group at `r`.
__attribute__((target("avx2,fma"), always_inline)) inline void add_cross(const double* c, const double* r,
                                                                         WideSums& s) noexcept {
    const __m256d px = _mm256_loadu_pd(r);
    const __m256d py = _mm256_loadu_pd(r + kLanes);
    const __m256d pz = _mm256_loadu_pd(r + 2 * kLanes);
    const __m256d x = _mm256_load_pd(c);
    s.cxx = _mm256_fmadd_pd(x, px, s.cxx);
    s.cxy = _mm256_fmadd_pd(x, py, s.cxy);
    s.cxz = _mm256_fmadd_pd(x, pz, s.cxz);
    const __m256d y = _mm256_load_pd(c + kLanes);
    s.cyx = _mm256_fmadd_pd(y, px, s.cyx);
    s.cyy = _mm256_fmadd_pd(y, py, s.cyy);
    s.cyz = _mm256_fmadd_pd(y, pz, s.cyz);
    const __m256d z = _mm256_load_pd(c + 2 * kLanes);
    s.czx = _mm256_fmadd_pd(z, px, s.czx);
    s.czy = _mm256_fmadd_pd(z, py, s.czy);
    s.czz = _mm256_fmadd_pd(z, pz, s.czz);
}

// Whole groups are taken a stretch at a time: one loop centres the stretch
// and adds its sums and scatter, a second adds its cross products from the
// centred copy, so that neither holds more sums than there are registers. A
// last partial group comes after them. Each lane still adds its points in
// index order.
constexpr std::size_t kStretch = 64;

// The lanes of every sum of one frame into `lanes` (without `Full`, zeros
// for the scatter's products of two different axes).
template <bool Full>
__attribute__((target("avx2,fma"))) void sum_avx2(const float* frame, std::size_t n, const double* columns,
                                                  const double* origin, Lanes& lanes) noexcept {
    const __m256d o[3] = {_mm256_set1_pd(origin[0]), _mm256_set1_pd(origin[1]), _mm256_set1_pd(origin[2])};
    const __m256d zero = _mm256_setzero_pd();
    WideSums s{zero, zero, zero, zero, zero, zero, zero, zero, zero,
               zero, zero, zero, zero, zero, zero, zero, zero, zero};
    alignas(32) double centred[kStretch][kGroup];
    const std::size_t whole = n / kLanes;
    for (std::size_t first = 0; first < whole; first += kStretch) {
        const std::size_t count = std::min(kStretch, whole - first);
        for (std::size_t k = 0; k < count; ++k) {
            centred_group(frame + 3 * (first + k) * kLanes, o, centred[k]);
            add_own<Full>(centred[k], s);
        }
        for (std::size_t k = 0; k < count; ++k) add_cross(centred[k], columns + (first + k) * kGroup, s);
    }
    if (const std::size_t g = whole * kLanes; g < n) {
        centred_last_group(frame, g, n, o, centred[0]);
        add_own<Full>(centred[0], s);
        add_cross(centred[0], columns + whole * kGroup, s);
    }
    store_lanes(s, lanes);
}

// Copies a centred group into the columns by whole vectors (a byte copy of
// what was just stored as vectors would be read back in pieces).
__attribute__((target("avx2,fma"), always_inline)) inline void copy_group(const double* group, double* out) noexcept {
    _mm256_storeu_pd(out, _mm256_load_pd(group));
    _mm256_storeu_pd(out + kLanes, _mm256_load_pd(group + kLanes));
    _mm256_storeu_pd(out + 2 * kLanes, _mm256_load_pd(group + 2 * kLanes));
}

// The columns of a set (`columns`, whole groups of four) and the lanes of
// its own sums, which are those sum_avx2 takes of the set against its own
// columns: each group is centred as there and added to the sums and scatter
// in the same order, and the cross products of a point with itself are its
// scatter (a product is the same whichever factor comes first).
__attribute__((target("avx2,fma"))) void centre_avx2(const float* points, std::size_t n, const double* origin,
                                                     double* columns, Lanes& lanes) noexcept {
    const __m256d o[3] = {_mm256_set1_pd(origin[0]), _mm256_set1_pd(origin[1]), _mm256_set1_pd(origin[2])};
    const __m256d zero = _mm256_setzero_pd();
    WideSums s{zero, zero, zero, zero, zero, zero, zero, zero, zero,
               zero, zero, zero, zero, zero, zero, zero, zero, zero};
    alignas(32) double group[kGroup];
    const std::size_t whole = n / kLanes;
    for (std::size_t k = 0; k < whole; ++k) {
        centred_group(points + 3 * k * kLanes, o, group);
        add_own(group, s);
        copy_group(group, columns + k * kGroup);
    }
    if (const std::size_t g = whole * kLanes; g < n) {
        centred_last_group(points, g, n, o, group);
        add_own(group, s);
        copy_group(group, columns + whole * kGroup);
    }
    // A set against itself: its cross products are its scatter.
    s.cxx = s.mxx, s.cxy = s.mxy, s.cxz = s.mxz;
    s.cyx = s.mxy, s.cyy = s.myy, s.cyz = s.myz;
    s.czx = s.mxz, s.czy = s.myz, s.czz = s.mzz;
    store_lanes(s, lanes);
}

// The lanes of four frames' sums joined as join() does, frame k into lane k:
// for each sum, pairs of lanes added side by side ((0 + 1) and (2 + 3) of two
// frames at once), then the two halves.
__attribute__((target("avx2,fma"))) void join_four_avx2(const Lanes (&lanes)[4], FrameSumsFour& out) noexcept {
    double* const into[kSums] = {out.sum[0].data(),     out.sum[1].data(),     out.sum[2].data(),
                                 out.cross[0].data(),   out.cross[1].data(),   out.cross[2].data(),
                                 out.cross[3].data(),   out.cross[4].data(),   out.cross[5].data(),
                                 out.cross[6].data(),   out.cross[7].data(),   out.cross[8].data(),
                                 out.scatter[0].data(), out.scatter[1].data(), out.scatter[2].data(),
                                 out.scatter[4].data(), out.scatter[5].data(), out.scatter[8].data()};
    for (std::size_t k = 0; k < kSums; ++k) {
        const __m256d ab = _mm256_hadd_pd(_mm256_load_pd(lanes[0][k]), _mm256_load_pd(lanes[1][k]));
        const __m256d cd = _mm256_hadd_pd(_mm256_load_pd(lanes[2][k]), _mm256_load_pd(lanes[3][k]));
        _mm256_storeu_pd(into[k],
                         _mm256_add_pd(_mm256_permute2f128_pd(ab, cd, 0x20), _mm256_permute2f128_pd(ab, cd, 0x31)));
    }
    out.scatter[3] = out.scatter[1], out.scatter[6] = out.scatter[2], out.scatter[7] = out.scatter[5];
}
#endif

}  // namespace

PointColumns::PointColumns(std::span<const geom::Position> points, const geom::Vec3& origin)
    : size(points.size()), lanes((size + kLanes - 1) / kLanes * kGroup, 0.0) {
    for (std::size_t g = 0; g < size; g += kLanes) {
        double* group = lanes.data() + g / kLanes * kGroup;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const std::size_t i = g + kPointOfLane[lane];
            if (i >= size) continue;
            for (std::size_t axis = 0; axis < 3; ++axis) {
                group[axis * kLanes + lane] = static_cast<double>(points[i][axis]) - origin[axis];
            }
        }
    }
}

PointColumns::PointColumns(std::span<const geom::Position> points, const geom::Vec3& origin, FrameSums& own) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) {
        size = points.size();
        lanes.resize((size + kLanes - 1) / kLanes * kGroup);
        alignas(32) Lanes sums;
        centre_avx2(reinterpret_cast<const float*>(points.data()), size, origin.data(), lanes.data(), sums);
        join(sums, own);
        return;
    }
#endif
    *this = PointColumns(points, origin);
    own = frame_sums(points, *this, origin, SumPath::Portable, ScatterPart::Full);
}

FrameSums frame_sums(std::span<const geom::Position> frame, const PointColumns& columns, const geom::Vec3& origin,
                     SumPath path, ScatterPart part) noexcept {
    FrameSums sums;
    if (frame.size() != columns.size) return sums;
    static_assert(sizeof(geom::Position) == 3 * sizeof(float));
    const float* points = reinterpret_cast<const float*>(frame.data());
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && path == SumPath::Widest) {
        alignas(32) Lanes lanes;
        if (part == ScatterPart::Full) {
            sum_avx2<true>(points, columns.size, columns.lanes.data(), origin.data(), lanes);
        } else {
            sum_avx2<false>(points, columns.size, columns.lanes.data(), origin.data(), lanes);
        }
        join(lanes, sums);
        return sums;
    }
#endif
    Lanes lanes{};
    sum_portable(points, columns.size, columns.lanes.data(), origin.data(), lanes, part == ScatterPart::Full);
    join(lanes, sums);
    return sums;
}

void frame_sums_four(std::span<const std::span<const geom::Position>, 4> frames, const PointColumns& columns,
                     const geom::Vec3& origin, FrameSumsFour& out, SumPath path, ScatterPart part) noexcept {
    static_assert(sizeof(geom::Position) == 3 * sizeof(float));
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && path == SumPath::Widest) {
        alignas(32) Lanes lanes[4];
        for (std::size_t f = 0; f < 4; ++f) {
            const float* points = reinterpret_cast<const float*>(frames[f].data());
            if (frames[f].size() != columns.size) {
                std::memset(lanes[f], 0, sizeof lanes[f]);
            } else if (part == ScatterPart::Full) {
                sum_avx2<true>(points, columns.size, columns.lanes.data(), origin.data(), lanes[f]);
            } else {
                sum_avx2<false>(points, columns.size, columns.lanes.data(), origin.data(), lanes[f]);
            }
        }
        join_four_avx2(lanes, out);
        return;
    }
#endif
    for (std::size_t f = 0; f < 4; ++f) {
        const FrameSums one = frame_sums(frames[f], columns, origin, path, part);
        for (std::size_t a = 0; a < 3; ++a) out.sum[a][f] = one.sum[a];
        for (std::size_t e = 0; e < 9; ++e) out.cross[e][f] = one.cross[e], out.scatter[e][f] = one.scatter[e];
    }
}

}  // namespace korvalin::traj
