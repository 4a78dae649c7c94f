#pragma once
// Internal to the cell-list searches: the periodic search of one atom's
// stencil cells.
//
// Every candidate is decided by its exact minimum-image distance
// (PeriodicBox::distance_squared). When every grid axis has at least three
// cells, a cheap 32-bit test rejects most candidates first: a cell is at
// least one cutoff thick across its lattice planes, so a partner within the
// cutoff lies in the stencil cell of its nearest image, and that image is the
// lattice translation by which the stencil offset wraps around the grid
// (with three or more cells per axis, different offsets reach different
// cells). The test measures that one image on wrapped 32-bit coordinates
// and rejects only candidates beyond the cutoff by more than the rounding of
// those coordinates could explain, so the result is that of the exact test
// alone.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spatial/backends/cell/gathered.hpp"
#include "spatial/backends/cell/search_detail.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial::cell::detail {

class PeriodicScan {
public:
    // `exact` holds the listed atoms' own coordinates in cell order.
    PeriodicScan(const CellList& list, const GatheredCoordinates& exact, float cutoff) : list_(list), exact_(exact) {
        const PeriodicBox& box = *list.periodic_box();
        const auto& m = box.matrix();
        double extent = 0.0;
        for (int col = 0; col < 3; ++col) {
            extent += std::sqrt((m[col] * m[col] + m[3 + col] * m[3 + col]) + m[6 + col] * m[6 + col]);
        }
        const CellDims& dims = list.dims();
        filtered_ = dims[0] >= 3 && dims[1] >= 3 && dims[2] >= 3 && std::isfinite(extent);
        // Coordinates far outside the cell lose their fraction when wrapped.
        const float far = static_cast<float>(65536.0 * extent);
        for (std::size_t k = 0; filtered_ && k < exact.x.size(); ++k) {
            filtered_ = std::fabs(exact.x[k]) <= far && std::fabs(exact.y[k]) <= far && std::fabs(exact.z[k]) <= far;
        }
        far_ = far;
        if (!filtered_) return;
        // Three spare slots past the members, read by the last group of four.
        wx_.resize(exact.x.size() + 3);
        wy_.resize(exact.x.size() + 3);
        wz_.resize(exact.x.size() + 3);
        for (std::size_t k = 0; k < exact.x.size(); ++k) {
            const Position w = box.wrap({exact.x[k], exact.y[k], exact.z[k]});
            wx_[k] = w[0];
            wy_[k] = w[1];
            wz_[k] = w[2];
        }
        // Per-axis rounding of wrapped coordinates, translations and
        // differences, generously bounded; the limit widens the cutoff by it.
        const double error = std::sqrt(3.0) * 32.0 * extent * 0x1p-24;
        const double reach = static_cast<double>(cutoff) * (1.0 + 0x1p-20) + error;
        limit_ = static_cast<float>(reach * reach * (1.0 + 0x1p-20));
    }

    // Whether the 32-bit test runs (every axis has three cells or more and no
    // listed coordinate lies far outside the cell).
    bool filtered() const noexcept { return filtered_; }

    // Every unordered pair of listed atoms within the cutoff, once, by cell:
    // the pairs inside each cell, then those with the 13 stencil cells after
    // it (offsets after (0, 0, 0) in stencil order, a row of cells along z
    // taken member by member of this cell when it does not wrap), each emitted as
    // (smaller, larger, exact d^2). Only when filtered(): with three or more
    // cells per axis each pair of neighbouring cells is met through one offset.
    template <class Sink>
    std::expected<void, SpatialError> unique_by_cell(float c2, Sink& out) const {
        const PeriodicBox& box = *list_.periodic_box();
        const auto& m = box.matrix();
        const std::uint32_t* ids = list_.atoms().data();
        const auto starts = list_.starts();
        const CellDims& n = list_.dims();
        const std::uint64_t cells = starts.size() - 1;
        auto exact = [&](std::uint64_t ka, std::uint64_t kb) {
            const std::uint32_t a = ids[ka];
            const std::uint32_t b = ids[kb];
            if (a == b) return;
            const std::uint64_t lo = a < b ? ka : kb;
            const std::uint64_t hi = a < b ? kb : ka;
            const float d2 = box.distance_squared(Position{exact_.x[lo], exact_.y[lo], exact_.z[lo]},
                                                  Position{exact_.x[hi], exact_.y[hi], exact_.z[hi]});
            if (d2 <= c2) out.push(std::min(a, b), std::max(a, b), d2);
        };
        for (std::uint64_t s = 0; s < cells; ++s) {
            const std::uint64_t begin = starts[s];
            const std::uint64_t end = starts[s + 1];
            if (begin == end) continue;
            if (end < begin || end > list_.atoms().size()) return std::unexpected(SpatialError::numeric_range());
            const std::uint64_t at[3] = {s / (n[1] * n[2]), (s / n[2]) % n[1], s % n[2]};
            for (std::uint64_t ka = begin; ka < end; ++ka) {
                const float q[3] = {wx_[ka], wy_[ka], wz_[ka]};
                const std::uint32_t a = ids[ka];
                near(q, begin, end, [&](std::uint64_t kb) {
                    if (ids[kb] > a) exact(ka, kb);
                });
            }
            // The forward offsets come in rows along z: (0, 0, 1), then (0, 1, *)
            // and (1, *, *) of three cells each. A row that does not wrap along z
            // is one contiguous run of members under one translation.
            for (std::size_t o = 14; o < kStencil.size();) {
                const std::size_t cells_in_row = o == 14 ? 1 : 3;
                const std::int64_t z_first = static_cast<std::int64_t>(at[2]) + kStencil[o][2];
                const std::int64_t z_last = z_first + static_cast<std::int64_t>(cells_in_row) - 1;
                const bool whole_row = z_first >= 0 && z_last < static_cast<std::int64_t>(n[2]);
                const std::size_t row_end = o + cells_in_row;
                for (; o < row_end; o += whole_row ? cells_in_row : 1) {
                    std::uint64_t linear = 0;
                    int wraps[3] = {};
                    for (int k = 0; k < 3; ++k) {
                        const std::int64_t unwrapped = static_cast<std::int64_t>(at[k]) + kStencil[o][k];
                        const std::int64_t size = static_cast<std::int64_t>(n[k]);
                        wraps[k] = unwrapped < 0 ? -1 : (unwrapped >= size ? 1 : 0);
                        linear = linear * n[k] + static_cast<std::uint64_t>(unwrapped - wraps[k] * size);
                    }
                    const std::uint64_t other_begin = starts[linear];
                    const std::uint64_t other_end = starts[linear + (whole_row ? cells_in_row : 1)];
                    if (other_begin == other_end) continue;
                    double t[3];
                    for (int r = 0; r < 3; ++r)
                        t[r] = m[r * 3] * wraps[0] + m[r * 3 + 1] * wraps[1] + m[r * 3 + 2] * wraps[2];
                    for (std::uint64_t ka = begin; ka < end; ++ka) {
                        const float q[3] = {static_cast<float>(static_cast<double>(wx_[ka]) - t[0]),
                                            static_cast<float>(static_cast<double>(wy_[ka]) - t[1]),
                                            static_cast<float>(static_cast<double>(wz_[ka]) - t[2])};
                        near(q, other_begin, other_end, [&](std::uint64_t kb) { exact(ka, kb); });
                    }
                }
            }
        }
        return {};
    }

    // Calls keep(b) for each listed atom b of the stencil cells around atom q
    // at position p (its own coordinates), and emit(b, d2) for those kept with
    // an exact minimum-image d2 <= c2. Cells reached by several offsets are
    // searched once.
    template <class Keep, class Emit>
    std::expected<void, SpatialError> scan(const Position& p, float c2, Keep&& keep, Emit&& emit) const {
        const PeriodicBox& box = *list_.periodic_box();
        const std::uint32_t* ids = list_.atoms().data();
        auto exact = [&](std::uint64_t k) {
            const std::uint32_t b = ids[k];
            if (!keep(b)) return;
            const float d2 = box.distance_squared(p, Position{exact_.x[k], exact_.y[k], exact_.z[k]});
            if (d2 <= c2) emit(b, d2);
        };
        const bool filter = filtered_ && std::fabs(p[0]) <= far_ && std::fabs(p[1]) <= far_ && std::fabs(p[2]) <= far_;
        if (!filter) {
            return for_each_periodic_cell(list_, p, [&](std::uint64_t begin, std::uint64_t end, const auto&) {
                for (std::uint64_t k = begin; k < end; ++k) exact(k);
            });
        }
        const Position w = box.wrap(p);
        const auto& m = box.matrix();
        return for_each_periodic_cell(
            list_, p, [&](std::uint64_t begin, std::uint64_t end, const std::array<int, 3>& wraps) {
                // The image of the members in this stencil cell: members + matrix x wraps.
                float q[3];
                for (int r = 0; r < 3; ++r) {
                    const double t = m[r * 3] * wraps[0] + m[r * 3 + 1] * wraps[1] + m[r * 3 + 2] * wraps[2];
                    q[r] = static_cast<float>(static_cast<double>(w[r]) - t);
                }
                near(q, begin, end, exact);
            });
    }

private:
    // Calls found(k) for the members k in [begin, end) whose wrapped position
    // lies within the widened cutoff of q (or whose distance is NaN).
    template <class Found>
    void near(const float q[3], std::uint64_t begin, std::uint64_t end, Found&& found) const {
        std::uint64_t k = begin;
#if defined(__SSE2__)
        const __m128 vx = _mm_set1_ps(q[0]);
        const __m128 vy = _mm_set1_ps(q[1]);
        const __m128 vz = _mm_set1_ps(q[2]);
        const __m128 vl = _mm_set1_ps(limit_);
        // Groups of four; lanes past `end` (other cells' members or the spare
        // slots) are masked off.
        for (; k < end; k += 4) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(wx_.data() + k), vx);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(wy_.data() + k), vy);
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(wz_.data() + k), vz);
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            const unsigned lanes = end - k >= 4 ? 0xFu : (1u << (end - k)) - 1u;
            unsigned mask = (static_cast<unsigned>(_mm_movemask_ps(_mm_cmpnle_ps(sum, vl))) ^ 0xFu) & lanes;
            while (mask != 0) {
                found(k + static_cast<unsigned>(std::countr_zero(mask)));
                mask &= mask - 1;
            }
        }
#endif
        for (; k < end; ++k) {
            const float dx = wx_[k] - q[0];
            const float dy = wy_[k] - q[1];
            const float dz = wz_[k] - q[2];
            if (!((dx * dx + dy * dy) + dz * dz > limit_)) found(k);
        }
    }

    const CellList& list_;
    const GatheredCoordinates& exact_;
    bool filtered_ = false;
    float far_ = 0.0f;
    float limit_ = 0.0f;
    std::vector<float> wx_;
    std::vector<float> wy_;
    std::vector<float> wz_;
};

}  // namespace korvalin::spatial::cell::detail
