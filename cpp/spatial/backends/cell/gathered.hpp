#pragma once
// Internal to the cell-list searches: the listed atoms' coordinates copied
// into cell order, so the inner loops read three contiguous columns, and the
// loop that compares one atom with a run of cell members.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel/shared_pool.hpp"
#include "core/util/numeric_buffer.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/model/pair_buffer.hpp"
#include "spatial/model/pair_sort.hpp"

namespace korvalin::spatial::cell::detail {

// Coordinates parallel to CellList::atoms().
struct GatheredCoordinates {
    // New entries are left unset: the columns are written in full right after
    // they are sized, so zeroing them first would only add a pass over three
    // columns on the calling thread.
    using Column = core::Buffer<float>;
    Column x;
    Column y;
    Column z;

    explicit GatheredCoordinates(const CellList& list) {
        resize(list.atoms().size());
        copy(list, 0, list.atoms().size());
    }

    // The same, lists of two chunks or more (shorter ones copy faster than
    // a round trip through the pool) copied in one part per task by the
    // calling thread and up to `workers` - 1 pool jobs. The searches that
    // follow run on the same workers, which this step finds awake after the
    // build and keeps from falling asleep just before the blocks start: it
    // takes as many jobs as the blocks do (one part per task however short),
    // so the workers it wakes are the ones the blocks ask for, not others
    // that would still be looking for work while the blocks run.
    GatheredCoordinates(const CellList& list, core::SharedPool* pool, std::size_t workers) {
        const std::size_t n = list.atoms().size();
        resize(n);
        constexpr std::size_t kGatherChunk = 2048;
        const std::size_t parts = pool == nullptr || n / kGatherChunk < 2 ? 1 : std::min(workers, pool->threads());
        // A part that fails leaves the copy to this thread.
        if (parts < 2 ||
            !share_with_caller(
                pool, parts, parts,
                [&](std::size_t c) { copy(list, n / parts * c, c + 1 == parts ? n : n / parts * (c + 1)); })) {
            copy(list, 0, n);
        }
    }

    // The columns `list` kept as it placed its atoms, taken from it; copied
    // as above when it kept none.
    static GatheredCoordinates taken_or_copied(CellList& list, core::SharedPool* pool, std::size_t workers) {
        CellList::Coordinates kept = list.take_coordinates();
        const std::size_t n = list.atoms().size();
        if (kept.x.size() != n || kept.y.size() != n || kept.z.size() != n)
            return GatheredCoordinates(list, pool, workers);
        return GatheredCoordinates(std::move(kept));
    }

private:
    explicit GatheredCoordinates(CellList::Coordinates&& kept)
        : x(std::move(kept.x)), y(std::move(kept.y)), z(std::move(kept.z)) {}

    void resize(std::size_t n) {
        x.resize(n);
        y.resize(n);
        z.resize(n);
    }
    // Members [begin, end) of the list's atoms.
    void copy(const CellList& list, std::size_t begin, std::size_t end) {
        const auto atoms = list.atoms();
        const auto positions = list.positions();
        // Reused memory, often last read by the searches of other threads: a
        // plain pass over each column takes its lines back faster than the
        // interleaved writes of the copy would.
        std::fill(x.data() + begin, x.data() + end, 0.0f);
        std::fill(y.data() + begin, y.data() + end, 0.0f);
        std::fill(z.data() + begin, z.data() + end, 0.0f);
        for (std::size_t k = begin; k < end; ++k) {
            const Position& p = positions[atoms[k]];
            x[k] = p[0];
            y[k] = p[1];
            z[k] = p[2];
        }
    }
};

// Pairs of atom `a` at (ax, ay, az) with the members [begin, end) of the
// gathered columns, appended to a PairBuffer or PairBuckets as (min, max, d^2) when d^2 <= c2 (the same
// 32-bit arithmetic as every other search: (dx^2 + dy^2) + dz^2). With
// `OnlyGreater` members whose index is not above a are skipped, otherwise
// members equal to a.
//
// With `Slots` the pair goes to out.append_slots(a_slot, k, d^2) instead:
// the places of the two atoms in the gathered columns, `a_slot` being a's.
template <bool OnlyGreater, class Sink, bool Slots = false>
inline void scan_members(Sink& out, std::uint32_t a, float ax, float ay, float az, const std::uint32_t* ids,
                         const GatheredCoordinates& g, std::uint64_t begin, std::uint64_t end, float c2,
                         std::uint64_t a_slot = 0) {
    out.ensure(static_cast<std::size_t>(end - begin));
    const float* xs = g.x.data();
    const float* ys = g.y.data();
    const float* zs = g.z.data();
    auto emit = [&](std::uint64_t k, float d2) {
        const std::uint32_t b = ids[k];
        if (!(OnlyGreater ? (b > a) : (b != a))) return;
        if constexpr (Slots) {
            out.append_slots(a_slot, k, d2);
        } else {
            out.append(std::min(a, b), std::max(a, b), d2);
        }
    };
    std::uint64_t k = begin;
#if defined(__SSE2__)
    // Four members per step; only those within the cutoff are written.
    const __m128 vx = _mm_set1_ps(ax);
    const __m128 vy = _mm_set1_ps(ay);
    const __m128 vz = _mm_set1_ps(az);
    const __m128 vc = _mm_set1_ps(c2);
    alignas(16) float d2[4];
    for (; k + 4 <= end; k += 4) {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + k), vx);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + k), vy);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + k), vz);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(sum, vc)));
        if (mask == 0) continue;
        _mm_store_ps(d2, sum);
        while (mask != 0) {
            const unsigned lane = static_cast<unsigned>(std::countr_zero(mask));
            emit(k + lane, d2[lane]);
            mask &= mask - 1;
        }
    }
#endif
    for (; k < end; ++k) {
        const float dx = xs[k] - ax;
        const float dy = ys[k] - ay;
        const float dz = zs[k] - az;
        const float d2 = (dx * dx + dy * dy) + dz * dz;
        if (d2 <= c2) emit(k, d2);
    }
}

}  // namespace korvalin::spatial::cell::detail
