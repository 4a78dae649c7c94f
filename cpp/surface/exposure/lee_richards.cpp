#include "surface/exposure/lee_richards.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/candidates.hpp"
#include "surface/exposure/sampling.hpp"

namespace korvalin::surface {

namespace {

constexpr double kHalfPi = 0.25 * kTwoPi;
constexpr double kOnAxis = 2.220446049250313e-16;

// Four lanes as one vector (two SSE2 registers, or one AVX register in the
// AVX2 clones), selects standing for branches: every lane is computed as
// the same scalar expression would be. Helpers take and fill references, so
// no vector crosses a call boundary by value.
using Quad = double __attribute__((vector_size(32)));
using QuadMask = std::int64_t __attribute__((vector_size(32)));
using FloatQuad = float __attribute__((vector_size(16)));
using FloatQuadMask = std::int32_t __attribute__((vector_size(16)));

inline void load(const double* p, Quad& v) { std::memcpy(&v, p, sizeof v); }
inline void store(double* p, const Quad& v) { std::memcpy(p, &v, sizeof v); }

inline void square_root(const Quad& v, Quad& out) {
    for (int l = 0; l < 4; ++l) out[l] = std::sqrt(v[l]);
}

inline void magnitude(const Quad& v, Quad& out) {
    QuadMask bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= std::numeric_limits<std::int64_t>::max();
    std::memcpy(&out, &bits, sizeof out);
}

// acos on [-1, 1] to within 2e-8 radians (Abramowitz and Stegun 4.4.46:
// sqrt(1 - x) times a degree-7 polynomial on [0, 1], reflected below 0),
// several times cheaper than std::acos.
inline void arc_cosines(const Quad& c, Quad& out) {
    Quad x;
    magnitude(c, x);
    Quad p = x * -0.0012624911 + 0.0066700901;
    p = p * x - 0.0170881256;
    p = p * x + 0.0308918810;
    p = p * x - 0.0501743046;
    p = p * x + 0.0889789874;
    p = p * x - 0.2145988016;
    p = p * x + 1.5707963050;
    Quad root;
    square_root(1.0 - x, root);
    const Quad r = root * p;
    out = c < 0.0 ? 2.0 * kHalfPi - r : r;
}

// The azimuth of (x, y) in [0, 2 pi) to within 1e-10 radians: the arc
// tangent of the smaller over the larger coordinate, moved below tan(pi/8)
// by atan t = pi/4 + atan((t - 1) / (t + 1)), summed as its odd series to
// the 21st power, then placed in its octant. (0, 0) gives 0.
inline void azimuths(const Quad& x, const Quad& y, Quad& out) {
    Quad ax, ay;
    magnitude(x, ax);
    magnitude(y, ay);
    const Quad big = ax < ay ? ay : ax, small = ay < ax ? ay : ax;
    const Quad ratio = small / big;
    const QuadMask reduced = ratio > 0.41421356237309503;
    const Quad t = reduced ? (ratio - 1.0) / (ratio + 1.0) : ratio;
    const Quad zero{};
    const Quad base = reduced ? zero + 0.5 * kHalfPi : zero;
    const Quad t2 = t * t;
    constexpr std::array<double, 11> kSeries{1.0 / 21, -1.0 / 19, 1.0 / 17, -1.0 / 15, 1.0 / 13, -1.0 / 11,
                                             1.0 / 9,  -1.0 / 7,  1.0 / 5,  -1.0 / 3,  1.0};
    Quad p = zero + kSeries[0];
    for (std::size_t k = 1; k < kSeries.size(); ++k) p = p * t2 + kSeries[k];
    Quad a = base + t * p;
    a = ay > ax ? kHalfPi - a : a;
    a = x < 0.0 ? 2.0 * kHalfPi - a : a;
    a = y < 0.0 ? 4.0 * kHalfPi - a : a;
    out = big == 0.0 ? zero : a;
}

inline bool before(const Arc& a, const Arc& b) { return a.first < b.first; }

void insertion_sort(Arc* first, Arc* last) {
    for (Arc* k = first + 1; k < last; ++k) {
        const Arc a = *k;
        Arc* m = k;
        while (m > first && before(a, *(m - 1))) {
            *m = *(m - 1);
            --m;
        }
        *m = a;
    }
}

// Insertion until it has moved `budget` arcs; false (the list still a
// permutation of itself) when that ran out.
bool bounded_insertion_sort(Arc* first, Arc* last, std::size_t budget) {
    for (Arc* k = first + 1; k < last; ++k) {
        const Arc a = *k;
        Arc* m = k;
        while (m > first && before(a, *(m - 1))) {
            *m = *(m - 1);
            --m;
            if (budget-- == 0) {
                *m = a;
                return false;
            }
        }
        *m = a;
    }
    return true;
}

// Sorts the arcs by start (ties in any order: arcs that start together
// merge into the same run whatever their order). Arcs never hold NaN, so <
// is enough. Up to 20 arcs by insertion; longer lists by insertion too
// while they come nearly in order (until it has moved four times as many
// arcs as there are), else a counting pass into 64 buckets by start (the
// bucket number never decreases as the start grows, so the buckets are in
// order) and each bucket by insertion, through `spare`.
void sort_by_start(Arc* arcs, std::size_t count, std::vector<Arc>& spare) {
    if (count <= 20) {
        insertion_sort(arcs, arcs + count);
        return;
    }
    if (bounded_insertion_sort(arcs, arcs + count, 4 * count)) return;
    constexpr std::size_t kBuckets = 64;
    constexpr double kScale = static_cast<double>(kBuckets) / kTwoPi;
    auto bucket = [&](const Arc& arc) {
        return std::min<std::size_t>(kBuckets - 1, static_cast<std::size_t>(arc.first * kScale));
    };
    spare.resize(count);
    std::array<std::uint32_t, kBuckets + 1> offsets{};
    for (std::size_t k = 0; k < count; ++k) ++offsets[bucket(arcs[k]) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) offsets[b + 1] += offsets[b];
    std::array<std::uint32_t, kBuckets> cursor;
    std::copy(offsets.begin(), offsets.end() - 1, cursor.begin());
    for (std::size_t k = 0; k < count; ++k) spare[cursor[bucket(arcs[k])]++] = arcs[k];
    for (std::size_t b = 0; b < kBuckets; ++b) {
        if (offsets[b + 1] - offsets[b] > 1) insertion_sort(spare.data() + offsets[b], spare.data() + offsets[b + 1]);
    }
    std::copy(spare.begin(), spare.end(), arcs);
}

// The circle cut into 64 arcs of equal length, as bits: those lying whole
// within [lo, hi] (0 <= lo <= hi <= 2 pi), rounded inwards by a margin far
// above any rounding of the products, and for an arc from exactly 0 or to
// exactly 2 pi (the runs of the pieces split there) the first or last too.
// Every bit set for some arc of a slice proves the slice's arcs cover the
// whole circle.
constexpr std::array<std::uint64_t, 66> kBitsBelow = [] {
    std::array<std::uint64_t, 66> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
    return out;
}();

inline std::uint64_t covered_buckets(double lo, double hi) {
    constexpr double kScale = 64.0 / kTwoPi;
    // Both products lie in [0, 64] give or take their rounding, so the
    // truncations are floors (or 0 just below 0) and index the table.
    const std::size_t first = lo <= 0.0 ? 0 : static_cast<std::size_t>(lo * kScale + 1e-9) + 1;
    const std::size_t end = hi >= kTwoPi ? 64 : static_cast<std::size_t>(std::max(hi * kScale - 1e-9, 0.0));
    return kBitsBelow[std::min<std::size_t>(end, 65)] & ~kBitsBelow[std::min<std::size_t>(first, 65)];
}

// The covered fraction of the arc pieces of a slice: the run [0, front]
// when front is not negative (the pieces that start at 0 come first in
// start order and merge into one run ending at the largest of their ends),
// then `arcs` sorted by start, then [back, 2 pi] when back is below 2 pi
// (the pieces that end at 2 pi merge, in start order, into one run from the
// least of their starts; an arc starting there or later adds nothing to
// it). Runs are closed by an arc starting strictly past their end, and
// their lengths summed in order: the same sum as of every piece sorted.
double swept_fraction(const Arc* arcs, std::size_t count, double front, double back) {
    bool open = front >= 0.0;
    double start = 0.0, end = front, length = 0.0;
    for (std::size_t k = 0; k < count && arcs[k].first < back; ++k) {
        if (!open) {
            open = true;
            start = arcs[k].first;
            end = arcs[k].second;
        } else if (arcs[k].first > end) {
            length += end - start;
            start = arcs[k].first;
            end = arcs[k].second;
        } else {
            end = std::max(end, arcs[k].second);
        }
    }
    if (back <= kTwoPi) {
        if (!open) {
            open = true;
            start = back;
        } else if (back > end) {
            length += end - start;
            start = back;
        }
        end = kTwoPi;
    }
    if (!open) return 0.0;
    length += end - start;
    return std::min(length / kTwoPi, 1.0);
}

// The first m in [first, last) for which holds(m) is false, where it holds
// for a head of the range and for nothing after it.
template <class Holds>
std::uint64_t first_not(std::uint64_t first, std::uint64_t last, Holds&& holds) {
    while (first < last) {
        const std::uint64_t middle = first + (last - first) / 2;
        if (holds(middle)) {
            first = middle + 1;
        } else {
            last = middle;
        }
    }
    return first;
}

}  // namespace

ListedAtoms ListedAtoms::of(const spatial::CellList& cells, std::span<const double> expanded) {
    const spatial::Positions positions = cells.positions();
    const auto members = cells.atoms();
    const auto starts = cells.starts();
    // Each cell's members by z (ties in list order), so that a search can
    // skip a head or a tail of a cell that lies too far from it in z; a
    // member outside the positions or with a non-finite coordinate goes last,
    // as NaN, never a candidate.
    std::vector<std::uint32_t> slots(members.size());
    for (std::size_t m = 0; m < slots.size(); ++m) slots[m] = static_cast<std::uint32_t>(m);
    auto valid = [&](std::uint32_t j) {
        return j < positions.size() && j < expanded.size() && detail::finite_position(positions[j]);
    };
    auto z_of = [&](std::uint32_t slot) {
        const std::uint32_t j = members[slot];
        return valid(j) ? positions[j][2] : std::numeric_limits<float>::infinity();
    };
    for (std::size_t cell = 0; cell + 1 < starts.size(); ++cell) {
        const std::uint64_t begin = std::min<std::uint64_t>(starts[cell], slots.size());
        const std::uint64_t end = std::min<std::uint64_t>(starts[cell + 1], slots.size());
        if (end <= begin + 1) continue;
        std::sort(slots.begin() + static_cast<std::ptrdiff_t>(begin), slots.begin() + static_cast<std::ptrdiff_t>(end),
                  [&](std::uint32_t a, std::uint32_t b) {
                      const float za = z_of(a), zb = z_of(b);
                      return za < zb || (za == zb && a < b);
                  });
    }
    // Four entries past the last that no search takes.
    const std::size_t size = members.size() + 4;
    ListedAtoms out;
    out.x.assign(size, std::numeric_limits<float>::quiet_NaN());
    out.y.assign(size, 0.0f);
    out.z.assign(size, 0.0f);
    out.radius.assign(size, 0.0);
    out.index.assign(size, std::numeric_limits<std::uint32_t>::max());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::uint32_t j = members[slots[m]];
        if (!valid(j)) {
            out.z[m] = std::numeric_limits<float>::infinity();
            continue;
        }
        const spatial::Position& q = positions[j];
        out.x[m] = q[0];
        out.y[m] = q[1];
        out.z[m] = q[2];
        out.radius[m] = expanded[j];
        out.index[m] = j;
    }
    return out;
}

namespace {

// Appends to (dx, dy, z, radius) the members of one stretch of listed
// atoms that are candidates of the atom at c (within the cutoff in single
// precision, as every candidate search screens) and overlap its expanded
// sphere (in double precision, strictly), other than the atom itself; the
// columns have room for `count` more. Returns how many were appended. The
// listed columns hold three readable entries past every stretch.
__attribute__((target_clones("avx2", "default"))) std::size_t screen_stretch(
    const float* x, const float* y, const float* z, const double* radius, const std::uint32_t* index, std::size_t count,
    const spatial::Position& c, float cutoff2, double Ri, std::uint32_t self, double* out_dx, double* out_dy,
    double* out_z, double* out_radius) {
    const float cx = c[0], cy = c[1], cz = c[2];
    const double xi = cx, yi = cy, zi = cz;
    const QuadMask lanes{0, 1, 2, 3};
    std::size_t found = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        FloatQuad fx, fy, fz;
        std::memcpy(&fx, x + k, sizeof fx);
        std::memcpy(&fy, y + k, sizeof fy);
        std::memcpy(&fz, z + k, sizeof fz);
        const FloatQuad ex = fx - cx, ey = fy - cy, ez = fz - cz;
        const FloatQuadMask near = (ex * ex + ey * ey) + ez * ez <= cutoff2;
        const Quad dx = __builtin_convertvector(fx, Quad) - xi, dy = __builtin_convertvector(fy, Quad) - yi;
        const Quad dz = __builtin_convertvector(fz, Quad) - zi;
        Quad rj;
        load(radius + k, rj);
        const Quad reach = Ri + rj;
        std::uint32_t ids[4];
        std::memcpy(ids, index + k, sizeof ids);
        const QuadMask other{ids[0] != self, ids[1] != self, ids[2] != self, ids[3] != self};
        const QuadMask hit = __builtin_convertvector(near, QuadMask) & (reach * reach > (dx * dx + dy * dy) + dz * dz) &
                             (lanes < static_cast<std::int64_t>(count - k)) & (other != 0);
        unsigned bits = static_cast<unsigned>((hit[0] & 1) | (hit[1] & 2) | (hit[2] & 4) | (hit[3] & 8));
        while (bits != 0) {
            const int l = __builtin_ctz(bits);
            bits &= bits - 1;
            out_dx[found] = dx[l];
            out_dy[found] = dy[l];
            out_z[found] = static_cast<double>(fz[l]);
            out_radius[found] = rj[l];
            ++found;
        }
    }
    return found;
}

// The slice-independent quantities of gathered neighbours (columns padded
// to a multiple of four), and a key that roughly says where their arcs
// start in a typical slice: the azimuth less the half-width of the arc it
// cuts from the circle of the plane through its centre, kept between the
// atom's poles.
__attribute__((target_clones("avx2", "default"))) void derive(const double* dx, const double* dy, const double* z,
                                                              const double* radius, std::size_t count, double zi,
                                                              double Ri, double* planar2, double* planar,
                                                              double* azimuth, float* key) {
    const Quad low{-0.7 * Ri, -0.7 * Ri, -0.7 * Ri, -0.7 * Ri}, high = -low;
    const Quad zero{}, one{1.0, 1.0, 1.0, 1.0}, minus_one = -one;
    for (std::size_t k = 0; k < count; k += 4) {
        Quad x, y, zj, Rj;
        load(dx + k, x);
        load(dy + k, y);
        load(z + k, zj);
        load(radius + k, Rj);
        const Quad s = y * y + x * x;
        Quad d, phi;
        square_root(s, d);
        azimuths(x, y, phi);
        store(planar2 + k, s);
        store(planar + k, d);
        store(azimuth + k, phi);
        const Quad dzc = zj - zi;
        const Quad t0 = dzc < low ? low : dzc;
        const Quad t = high < t0 ? high : t0;
        const Quad rho2 = Ri * Ri - t * t;
        const Quad rest = Rj * Rj - (dzc - t) * (dzc - t);
        const Quad rj2 = rest < 0.0 ? zero : rest;
        Quad root;
        square_root(rho2, root);
        Quad cosine = ((s + rho2) - rj2) / ((d + d) * root);
        cosine = cosine < -1.0 ? minus_one : cosine;
        cosine = 1.0 < cosine ? one : cosine;
        Quad alpha;
        arc_cosines(cosine, alpha);
        const Quad start = d > kOnAxis ? phi - alpha : phi;
        for (int l = 0; l < 4; ++l) key[k + l] = static_cast<float>(start[l]);
    }
}

}  // namespace

void Cloud::reserve(std::size_t count) {
    // Four more for the padding of the last group.
    if (dx_.size() >= count + 4) return;
    const std::size_t size = std::max(count + 4, 2 * dx_.size());
    dx_.resize(size);
    dy_.resize(size);
    z_in_.resize(size);
    radius_in_.resize(size);
}

void Cloud::append(double dx, double dy, double z, double radius) {
    reserve(count_ + 1);
    dx_[count_] = dx;
    dy_[count_] = dy;
    z_in_[count_] = z;
    radius_in_[count_] = radius;
    ++count_;
}

std::expected<void, spatial::SpatialError> Cloud::gather(std::uint64_t atom) {
    count_ = padded_ = 0;
    if (auto ok = detail::check_atom(cells_, atom, cutoff_); !ok) return ok;
    const spatial::Positions positions = cells_.positions();
    const spatial::Position& c = positions[atom];
    const double xi = c[0], yi = c[1], zi = c[2];
    radius_ = expanded_[atom];
    z_ = zi;
    const double Ri = radius_;
    std::expected<void, spatial::SpatialError> gathered;
    const spatial::CellGrid grid = cells_.grid();
    if ((grid == spatial::CellGrid::Dense || grid == spatial::CellGrid::Sparse) && detail::finite_position(c) &&
        listed_.index.size() == cells_.atoms().size() + 4) {
        // The stretches of the listed atoms around the atom, screened a stretch
        // at a time, four members at once.
        const float cutoff2 = cutoff_ * cutoff_;
        const auto self = static_cast<std::uint32_t>(atom);
        gathered = detail::for_each_stretch(cells_, c, [&](const detail::Stretch& stretch) {
            // Each cell's members are listed by z, so the members of the first
            // cell too far below the atom for the cutoff test, and those of the
            // last too far above, are a head and a tail of the stretch.
            const float* z = listed_.z.data();
            auto below = [&](std::uint64_t m) {
                const float dz = z[m] - c[2];
                return dz < 0.0f && dz * dz > cutoff2;
            };
            auto above = [&](std::uint64_t m) {
                const float dz = z[m] - c[2];
                return dz > 0.0f && dz * dz > cutoff2;
            };
            const std::uint64_t begin = first_not(stretch.begin, stretch.first_end, below);
            const std::uint64_t end =
                first_not(stretch.last_begin, stretch.end, [&](std::uint64_t m) { return !above(m); });
            if (end <= begin) return true;
            const std::size_t count = end - begin;
            reserve(count_ + count);
            count_ += screen_stretch(listed_.x.data() + begin, listed_.y.data() + begin, listed_.z.data() + begin,
                                     listed_.radius.data() + begin, listed_.index.data() + begin, count, c, cutoff2, Ri,
                                     self, dx_.data() + count_, dy_.data() + count_, z_in_.data() + count_,
                                     radius_in_.data() + count_);
            return true;
        });
    } else {
        gathered = detail::for_each_candidate(cells_, static_cast<std::uint32_t>(atom), cutoff_, [&](std::uint32_t j) {
            const auto& q = positions[j];
            const double dx = static_cast<double>(q[0]) - xi, dy = static_cast<double>(q[1]) - yi;
            const double dz = static_cast<double>(q[2]) - zi;
            const double Rj = expanded_[j];
            const double reach = Ri + Rj;
            if (reach * reach > (dx * dx + dy * dy) + dz * dz) append(dx, dy, static_cast<double>(q[2]), Rj);
            return true;
        });
    }
    order_and_derive(zi);
    return gathered;
}

void Cloud::order_and_derive(double zi) {
    const std::size_t n = count_;
    padded_ = (n + 3) & ~std::size_t{3};
    // The gathered columns' padding: a neighbour one angstrom away in x.
    reserve(n);
    for (std::size_t k = n; k < padded_; ++k) {
        dx_[k] = 1.0;
        dy_[k] = z_in_[k] = radius_in_[k] = 0.0;
    }
    key_.resize(padded_);
    planar2_in_.resize(padded_);
    planar_in_.resize(padded_);
    azimuth_in_.resize(padded_);
    derive(dx_.data(), dy_.data(), z_in_.data(), radius_in_.data(), padded_, zi, radius_, planar2_in_.data(),
           planar_in_.data(), azimuth_in_.data(), key_.data());
    const double* s = planar2_in_.data();
    const double* d = planar_in_.data();
    const double* phi = azimuth_in_.data();
    // Roughly by key, so that the arcs of a slice come nearly in order of
    // start (the order changes only how long the sort of each slice takes):
    // a counting pass into buckets over the keys' range, each bucket in
    // gathered order.
    constexpr std::size_t kBuckets = 64;
    constexpr float kLow = -3.1415927f, kSpan = 3.0f * 3.1415927f;
    auto bucket = [&](float key) {
        const float at = (key - kLow) * (static_cast<float>(kBuckets) / kSpan);
        return at > 0.0f ? static_cast<std::size_t>(std::min(at, static_cast<float>(kBuckets - 1))) : std::size_t{0};
    };
    std::array<std::uint32_t, kBuckets + 1> offsets{};
    for (std::size_t k = 0; k < n; ++k) ++offsets[bucket(key_[k]) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) offsets[b + 1] += offsets[b];
    order_.resize(n);
    for (std::size_t k = 0; k < n; ++k) order_[offsets[bucket(key_[k])]++] = static_cast<std::uint32_t>(k);
    radius_of_.resize(padded_);
    radius2_.resize(padded_);
    planar2_.resize(padded_);
    planar_.resize(padded_);
    azimuth_.resize(padded_);
    z_of_.resize(padded_);
    half_inverse_.resize(padded_);
    off_axis_.resize(padded_);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t v = order_[k];
        const double Rj = radius_in_[v];
        radius_of_[k] = Rj;
        radius2_[k] = Rj * Rj;
        z_of_[k] = z_in_[v];
        planar2_[k] = s[v];
        planar_[k] = d[v];
        half_inverse_[k] = 0.5 / d[v];
        azimuth_[k] = phi[v];
        off_axis_[k] = d[v] > kOnAxis ? 1 : 0;
    }
    // Padding: no radius, so never a circle in any slice.
    for (std::size_t k = n; k < padded_; ++k) {
        radius_of_[k] = radius2_[k] = z_of_[k] = azimuth_[k] = 0.0;
        planar2_[k] = planar_[k] = 1.0;
        half_inverse_[k] = 0.5;
        off_axis_[k] = 0;
    }
}

double covered_fraction(std::vector<Arc>& arcs) {
    if (arcs.empty()) return 0.0;
    std::vector<Arc> spare;
    sort_by_start(arcs.data(), arcs.size(), spare);
    return swept_fraction(arcs.data(), arcs.size(), -1.0, std::numeric_limits<double>::infinity());
}

namespace {

// One slice through the neighbours four at a time, without branches but
// one per group: the azimuths and arc cosines (clamped to [-1, 1]) of the
// circles, off the atom's axis, that meet the slice circle, appended to
// `azimuth` and `cosine` (room for every neighbour); their number, or -1 as
// soon as a neighbour's circle is seen to enclose the slice circle.
__attribute__((target_clones("avx2", "default"))) std::ptrdiff_t meet_slice(const Cloud::Columns& nb, double rho,
                                                                            double plane, double* azimuth,
                                                                            double* cosine) {
    const double rr = rho * rho;
    const double inverse = 1.0 / rho;
    const Quad zero{}, one{1.0, 1.0, 1.0, 1.0}, minus_one = -one;
    std::size_t met = 0;
    for (std::size_t j = 0; j < nb.padded; j += 4) {
        Quad z, radius2, planar2, planar, half_inverse, phi;
        load(nb.z + j, z);
        load(nb.radius2 + j, radius2);
        load(nb.planar2 + j, planar2);
        load(nb.planar + j, planar);
        load(nb.half_inverse + j, half_inverse);
        load(nb.azimuth + j, phi);
        QuadMask off_axis;
        std::memcpy(&off_axis, nb.off_axis + j, sizeof off_axis);
        const Quad delta = z - plane;
        const Quad rj2 = radius2 - delta * delta;
        Quad rj;
        square_root(rj2 < 0.0 ? zero : rj2, rj);
        const Quad meet = rho + rj;
        const QuadMask cuts = (rj2 > 0.0) & (planar2 < meet * meet);
        const QuadMask encloses = cuts & (rj >= rho + planar);
        if ((encloses[0] | encloses[1]) | (encloses[2] | encloses[3])) return -1;
        Quad c = (((planar2 + rr) - rj * rj) * half_inverse) * inverse;
        c = c < -1.0 ? minus_one : c;
        c = 1.0 < c ? one : c;
        const QuadMask keep = cuts & (off_axis != 0);
        for (int l = 0; l < 4; ++l) {
            azimuth[met] = phi[l];
            cosine[met] = c[l];
            met += static_cast<std::size_t>(keep[l] & 1);
        }
    }
    return static_cast<std::ptrdiff_t>(met);
}

// The arcs [phi - alpha, phi + alpha] of `count` circles (their azimuths
// and clamped arc cosines; the lists readable to a multiple of four),
// split where they cross 0: one that starts below 0 as
// (phi - alpha + 2 pi, 2 pi) and (0, phi + alpha), one that ends past 2 pi
// as (phi - alpha, 2 pi) and (0, phi + alpha - 2 pi). Of the pieces from 0
// only the largest end is kept (`front`, -1 without any), of those to 2 pi
// the least start (`back`, +inf without any); the arcs that do not cross 0
// are appended to `arcs`, in order, and counted.
__attribute__((target_clones("avx2", "default"))) std::size_t slice_arcs(const double* azimuth, const double* cosine,
                                                                         std::size_t count, Arc* arcs, double& front,
                                                                         double& back, std::uint64_t& covered) {
    const Quad one{1.0, 1.0, 1.0, 1.0}, minus_one = -one;
    const Quad infinite = one * std::numeric_limits<double>::infinity();
    const QuadMask lanes{0, 1, 2, 3};
    const Quad zero{}, sixty_four = one * 64.0;
    Quad largest = minus_one, least = infinite;
    std::size_t plain = 0;
    std::uint64_t bits = 0;
    for (std::size_t j = 0; j < count; j += 4) {
        Quad phi, c, alpha;
        load(azimuth + j, phi);
        load(cosine + j, c);
        arc_cosines(c, alpha);
        const Quad lo = phi - alpha, hi = phi + alpha;
        const QuadMask valid = lanes < static_cast<std::int64_t>(count - j);
        const QuadMask below = valid & (lo < 0.0);
        const QuadMask past = valid & ~below & (hi > kTwoPi);
        const Quad from_zero = below ? hi : (past ? hi - kTwoPi : minus_one);
        const Quad to_end = below ? lo + kTwoPi : (past ? lo : infinite);
        largest = largest < from_zero ? from_zero : largest;
        least = to_end < least ? to_end : least;
        const QuadMask whole = valid & ~below & ~past;
        // The 64ths within the whole arcs, as covered_buckets finds them (an
        // arc from exactly 0 or to exactly 2 pi loses its first or last).
        const Quad first = lo * (64.0 / kTwoPi) + 1e-9, last = hi * (64.0 / kTwoPi) - 1e-9;
        // Kept within [0, 64] (lanes past the count may hold anything, NaN
        // included: those go to 0).
        const Quad from = first > 0.0 ? (first < 64.0 ? first : sixty_four) : zero;
        const Quad to = last > 0.0 ? (last < 64.0 ? last : sixty_four) : zero;
        for (int l = 0; l < 4; ++l) {
            // Member by member: clang leaves pair's constrained constructor
            // undefined in a function with target clones.
            arcs[plain].first = lo[l];
            arcs[plain].second = hi[l];
            plain += static_cast<std::size_t>(whole[l] & 1);
            const std::uint64_t inside =
                kBitsBelow[static_cast<std::size_t>(to[l])] & ~kBitsBelow[static_cast<std::size_t>(from[l]) + 1];
            bits |= inside & static_cast<std::uint64_t>(whole[l]);
        }
    }
    covered = bits;
    front = std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
    back = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
    return plain;
}

}  // namespace

double sliced_area(const Cloud& cloud, std::uint16_t slices, SliceScratch& scratch) {
    const double R = cloud.radius();
    if (R <= 0.0) return 0.0;
    const std::size_t n = cloud.size();
    if (n == 0) return (kFourPi * R) * R;
    const double dz = (R + R) / static_cast<double>(slices);
    const double zone = (R * kTwoPi) * dz;
    const Cloud::Columns nb = cloud.columns();
    scratch.azimuth.resize(nb.padded + 4);
    scratch.cosine.resize(nb.padded + 4);
    scratch.arcs.resize(nb.padded + 4);
    Arc* arcs = scratch.arcs.data();
    double area = 0.0;
    for (std::uint16_t k = 0; k < slices; ++k) {
        const double t = (static_cast<double>(k) + 0.5) * dz - R;
        const double rho2 = R * R - t * t;
        if (!(rho2 > 0.0)) continue;
        const std::ptrdiff_t met =
            meet_slice(nb, std::sqrt(rho2), t + cloud.z(), scratch.azimuth.data(), scratch.cosine.data());
        if (met < 0) continue;
        double front = -1.0, back = 0.0;
        std::uint64_t covered = 0;
        std::size_t count = slice_arcs(scratch.azimuth.data(), scratch.cosine.data(), static_cast<std::size_t>(met),
                                       arcs, front, back, covered);
        // A slice whose arcs are seen to cover the whole circle adds nothing
        // (the sweep would find one run of length 2 pi).
        if (front >= 0.0) covered |= covered_buckets(0.0, front);
        if (back <= kTwoPi) covered |= covered_buckets(back, kTwoPi);
        if (covered == ~std::uint64_t{0}) continue;
        // An arc within [0, front] or from back onwards adds nothing to the
        // runs those make; the rest come in neighbour order, nearly sorted.
        std::size_t kept = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const Arc arc = arcs[j];
            arcs[kept] = arc;
            kept += static_cast<std::size_t>((arc.second > front) & (arc.first < back));
        }
        count = kept;
        sort_by_start(arcs, count, scratch.spare);
        area += std::max(1.0 - swept_fraction(arcs, count, front, back), 0.0) * zone;
    }
    return area;
}

SasaResult<std::vector<double>> lee_richards(spatial::Positions positions, std::span<const float> radii,
                                             std::uint16_t slices, float probe, const core::ExecutionContext& context) {
    if (slices == 0) return std::unexpected(SasaError::no_test_points());
    if (positions.size() != radii.size()) {
        return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
    }
    if (auto ok = detail::check_probe_and_radii(probe, radii); !ok) return std::unexpected(ok.error());
    const std::size_t n = positions.size();
    if (n == 0) return std::vector<double>{};
    if (auto ok = detail::check_positions(positions); !ok) return std::unexpected(ok.error());
    std::vector<double> expanded(n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        expanded[i] = static_cast<double>(radii[i]) + static_cast<double>(probe);
        largest = std::max(largest, expanded[i]);
    }
    if (largest <= 0.0) return std::vector<double>(n, 0.0);
    if (n >= (std::uint64_t{1} << 32)) {
        return std::unexpected(SasaError::from_spatial(spatial::SpatialError::numeric_range()));
    }
    const float cutoff = doubled_cutoff(largest);
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto cells = spatial::CellList::build_in(positions, order, nullptr, cutoff, 2.0f, 1'000'000, context);
    if (!cells) return std::unexpected(SasaError::from_spatial(cells.error()));
    const ListedAtoms listed = ListedAtoms::of(*cells, expanded);

    // One cloud and one set of slice lists per block, reused atom after atom.
    return try_mapped_blocks(n, sizeof(double), context,
                             [&](std::size_t begin, std::size_t end) -> SasaResult<std::vector<double>> {
                                 Cloud cloud(*cells, listed, expanded, cutoff);
                                 SliceScratch scratch;
                                 std::vector<double> areas;
                                 areas.reserve(end - begin);
                                 for (std::size_t atom = begin; atom < end; ++atom) {
                                     if (expanded[atom] <= 0.0) {
                                         areas.push_back(0.0);
                                         continue;
                                     }
                                     if (auto ok = cloud.gather(atom); !ok)
                                         return std::unexpected(SasaError::from_spatial(ok.error()));
                                     areas.push_back(sliced_area(cloud, slices, scratch));
                                 }
                                 return areas;
                             });
}

}  // namespace korvalin::surface
