/*
 * Finds each atom's higher-indexed partners within the cutoff and works out the output row at
 * which they begin. gather turns one occupied cell into a few runs of list places, and scan tests
 * those runs for one atom, handing four-bit masks to count_one or collect. count has to finish
 * before rows are filled, because it leaves in offsets_ the starting rows that filling looks up
 * through rank. Both passes share scan, so an atom's counted and collected partners agree; a test
 * changed for one pass alone would make rows overlap or leave gaps.
 */
#include "spatial/backends/cell/ordered_pairs.hpp"

#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spatial/backends/cell/cell_walk.hpp"

namespace korvalin::spatial::cell::ordered {

namespace {

// SSE2 compares 32-bit integers only as signed. Flipping the top bit keeps unsigned order under
// that compare: 0 becomes the lowest signed value and 0xFFFFFFFF the highest.
constexpr std::uint32_t kBias = 0x80000000u;

// A four-wide load that starts at the last listed atom reads three entries beyond it.
constexpr std::size_t kPadding = 3;

// Calls lanes(k, mask) for each group of four listed atoms from k on in the
// runs of `near`, with the bits of those within c2 of (ax, ay, az) and of
// index above `a`. Reads up to three entries past a run's end (the columns
// are padded).
template <class Lanes>
inline void scan(const Neighbourhood& near, const detail::GatheredCoordinates& g, const std::uint32_t* biased,
                 std::uint32_t a, float ax, float ay, float az, float c2, Lanes&& lanes) {
    const float* xs = g.x.data();
    const float* ys = g.y.data();
    const float* zs = g.z.data();
#if defined(__SSE2__)
    const __m128 vx = _mm_set1_ps(ax);
    const __m128 vy = _mm_set1_ps(ay);
    const __m128 vz = _mm_set1_ps(az);
    const __m128 vc = _mm_set1_ps(c2);
    const __m128i va = _mm_set1_epi32(static_cast<int>(a ^ kBias));
    for (std::size_t r = 0; r < near.runs; ++r) {
        if (near.top[r] <= a) continue;
        const std::uint64_t end = near.end[r];
        for (std::uint64_t k = near.begin[r]; k < end; k += 4) {
            const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + k), vx);
            const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + k), vy);
            const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + k), vz);
            const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            const __m128i above = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(biased + k)), va);
            // The ordered compare is false for NaN, so an atom with a NaN coordinate is not a hit.
            const __m128 hit = _mm_and_ps(_mm_cmple_ps(sum, vc), _mm_castsi128_ps(above));
            unsigned mask = static_cast<unsigned>(_mm_movemask_ps(hit));
            // Lanes past the end may hold real atoms of a cell outside this run, which padding
            // cannot rule out. With two entries left the mask is cut to its low two bits.
            if (end - k < 4) mask &= (1u << (end - k)) - 1;
            if (mask != 0) lanes(k, mask);
        }
    }
#else
    const auto above = static_cast<std::int32_t>(a ^ kBias);
    for (std::size_t r = 0; r < near.runs; ++r) {
        if (near.top[r] <= a) continue;
        const std::uint64_t end = near.end[r];
        for (std::uint64_t k = near.begin[r]; k < end; k += 4) {
            unsigned mask = 0;
            for (unsigned lane = 0; lane < 4 && k + lane < end; ++lane) {
                const float dx = xs[k + lane] - ax;
                const float dy = ys[k + lane] - ay;
                const float dz = zs[k + lane] - az;
                // Same grouping of the sum as the vector branch, so both round alike at the
                // cutoff.
                const float d2 = (dx * dx + dy * dy) + dz * dz;
                if (d2 <= c2 && static_cast<std::int32_t>(biased[k + lane]) > above) mask |= 1u << lane;
            }
            if (mask != 0) lanes(k, mask);
        }
    }
#endif
}

// Bits set in a four-bit mask.
inline std::uint32_t bits4(unsigned mask) noexcept {
    // The constant holds sixteen four-bit counts, indexed by the mask: mask 1011 is 11, the shift
    // is 44, and the digit there is 3.
    return static_cast<std::uint32_t>((0x4332322132212110ull >> (mask * 4)) & 0xF);
}

}  // namespace

OrderedPairSearch::OrderedPairSearch(const CellList& list, std::span<const std::uint32_t> selection, float cutoff)
    : list_(list), selection_(selection), atoms_(list.atoms()), c2_(cutoff * cutoff), coords_(list) {
    // Relies on the selection being strictly ascending: n distinct indices ending at n - 1 can
    // only be 0 to n - 1. {0, 1, 2} passes, while {0, 2, 3} ends at 3 rather than 2 and needs the
    // search in rank.
    identity_ = selection.empty() || selection.back() == selection.size() - 1;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    coords_.x.resize(atoms_.size() + kPadding, kNaN);
    coords_.y.resize(atoms_.size() + kPadding, kNaN);
    coords_.z.resize(atoms_.size() + kPadding, kNaN);
    biased_.resize(atoms_.size() + kPadding, 0);
    for (std::size_t k = 0; k < atoms_.size(); ++k) biased_[k] = atoms_[k] ^ kBias;
}

// The atom must be in the selection; for another index the binary search would return the place of
// a different atom.
std::uint64_t OrderedPairSearch::rank(std::uint32_t atom) const noexcept {
    if (identity_) return atom;
    return static_cast<std::uint64_t>(std::lower_bound(selection_.begin(), selection_.end(), atom) -
                                      selection_.begin());
}

std::expected<void, SpatialError> OrderedPairSearch::gather(std::size_t slot, Neighbourhood& near) const {
    // Callers reuse one Neighbourhood for many cells. Only the run count is reset, so entries at
    // or beyond it are stale.
    near.runs = 0;
    const CellKey key = list_.occupied()[slot];
    const auto here =
        list_.grid() == CellGrid::Sparse ? detail::range_at(list_, slot) : detail::range_of(list_, key, slot);
    if (!here) return std::unexpected(SpatialError::numeric_range());
    near.own_begin = here->begin;
    near.own_end = here->end;
    auto add = [&](std::uint64_t begin, std::uint64_t end) {
        if (begin == end) return;
        const std::uint32_t top = *std::max_element(atoms_.begin() + static_cast<std::ptrdiff_t>(begin),
                                                    atoms_.begin() + static_cast<std::ptrdiff_t>(end));
        // Touching runs are joined, so [10, 14) and [14, 20) become [10, 20) and are scanned with
        // fewer partly filled groups. The joined run needs the higher of the two tops, or scan
        // could skip partners.
        if (near.runs != 0 && near.end[near.runs - 1] == begin) {
            near.end[near.runs - 1] = end;
            near.top[near.runs - 1] = std::max(near.top[near.runs - 1], top);
            return;
        }
        near.begin[near.runs] = begin;
        near.end[near.runs] = end;
        near.top[near.runs] = top;
        ++near.runs;
    };
    const CellDims& dims = list_.dims();
    const CellKey plane = static_cast<CellKey>(dims[1]) * dims[2];
    if (plane == 0 || key >= plane * dims[0]) return std::unexpected(SpatialError::numeric_range());
    // Inverts key = (x * dims[1] + y) * dims[2] + z. With dims {4, 5, 6}, key 47 has plane 30,
    // giving x = 1, y = 17 / 6 = 2 and z = 5.
    const CellDims at{static_cast<std::uint64_t>(key / plane), static_cast<std::uint64_t>((key % plane) / dims[2]),
                      static_cast<std::uint64_t>(key % dims[2])};
    // Clamped at the grid's faces, since a step past either end of z would land on a cell of
    // another row.
    const std::int64_t z_low = at[2] == 0 ? 0 : -1;
    const std::int64_t z_high = at[2] + 1 >= dims[2] ? 0 : 1;
    const auto starts = list_.starts();
    for (int dx = -1; dx <= 1; ++dx) {
        if ((dx < 0 && at[0] == 0) || (dx > 0 && at[0] + 1 >= dims[0])) continue;
        for (int dy = -1; dy <= 1; ++dy) {
            if ((dy < 0 && at[1] == 0) || (dy > 0 && at[1] + 1 >= dims[1])) continue;
            const CellKey row = (static_cast<CellKey>(at[0] + dx) * dims[1] + (at[1] + dy)) * dims[2] + at[2];
            if (list_.grid() == CellGrid::Dense) {
                // The cells along z lie next to each other in the dense layout.
                const CellKey first = row + z_low;
                const CellKey last = row + z_high;
                // The end of a cell is the start of the next, so the entry after the last cell
                // must exist too.
                if (last + 1 >= starts.size()) return std::unexpected(SpatialError::numeric_range());
                const std::uint64_t begin = starts[static_cast<std::size_t>(first)];
                const std::uint64_t end = starts[static_cast<std::size_t>(last + 1)];
                if (end < begin || end > atoms_.size()) return std::unexpected(SpatialError::numeric_range());
                add(begin, end);
                continue;
            }
            // Sparse: the occupied cells of the row's run along z follow one
            // another in key order, and so do their atoms; one search finds them.
            const auto occupied = list_.occupied();
            const CellKey first = row + z_low;
            const CellKey last = row + z_high;
            const auto from = std::lower_bound(occupied.begin(), occupied.end(), first);
            auto to = from;
            while (to != occupied.end() && *to <= last) ++to;
            if (from == to) continue;
            const auto slot_begin = static_cast<std::size_t>(from - occupied.begin());
            const auto slot_end = static_cast<std::size_t>(to - occupied.begin());
            // Here starts is indexed by a cell's place among the occupied ones, not by its key as
            // in the dense branch.
            if (slot_end >= starts.size()) return std::unexpected(SpatialError::numeric_range());
            const std::uint64_t begin = starts[slot_begin];
            const std::uint64_t end = starts[slot_end];
            if (end < begin || end > atoms_.size()) return std::unexpected(SpatialError::numeric_range());
            add(begin, end);
        }
    }
    return {};
}

std::uint32_t OrderedPairSearch::count_one(const Neighbourhood& near, std::uint64_t k) const noexcept {
    std::uint32_t found = 0;
    scan(near, coords_, biased_.data(), atoms_[k], coords_.x[k], coords_.y[k], coords_.z[k], c2_,
         [&](std::uint64_t, unsigned mask) { found += bits4(mask); });
    return found;
}

void OrderedPairSearch::collect(const Neighbourhood& near, std::uint64_t k, std::vector<Hit>& hits) const {
    hits.clear();
    scan(near, coords_, biased_.data(), atoms_[k], coords_.x[k], coords_.y[k], coords_.z[k], c2_,
         [&](std::uint64_t base, unsigned mask) {
             while (mask != 0) {
                 const std::uint64_t slot = base + static_cast<unsigned>(std::countr_zero(mask));
                 // The list place is kept beside the index so that the fill can read the partner's
                 // coordinates directly after sorting.
                 hits.push_back({atoms_[slot], static_cast<std::uint32_t>(slot)});
                 mask &= mask - 1;
             }
         });
    // Short lists: insertion sort; the indices are distinct.
    if (hits.size() > 64) {
        std::sort(hits.begin(), hits.end(), [](const Hit& l, const Hit& r) { return l.index < r.index; });
        return;
    }
    for (std::size_t i = 1; i < hits.size(); ++i) {
        const Hit h = hits[i];
        std::size_t j = i;
        for (; j > 0 && hits[j - 1].index > h.index; --j) hits[j] = hits[j - 1];
        hits[j] = h;
    }
}

SpatialResult<std::uint64_t> OrderedPairSearch::count(core::SharedPool* pool, std::size_t workers) {
    // Zeroed first, so a selected atom that is not in the list gets no rows. The extra entry
    // receives the total.
    offsets_.assign(selection_.size() + 1, 0);
    auto counted = run_blocks(pool, workers, [&](std::size_t block) -> SpatialResult<void> {
        Neighbourhood near;
        const std::size_t end = std::min(cells(), (block + 1) * kBlockCells);
        for (std::size_t s = block * kBlockCells; s < end; ++s) {
            if (auto ok = gather(s, near); !ok) return ok;
            // Blocks write without a lock because each cell's atoms have their own entries in
            // offsets_.
            for (std::uint64_t k = near.own_begin; k < near.own_end; ++k)
                offsets_[rank(atoms_[k])] = count_one(near, k);
        }
        return {};
    });
    // On failure offsets_ still holds raw counts, not starting rows, so it cannot serve a fill.
    if (!counted) return std::unexpected(std::move(counted.error()));
    std::uint64_t total = 0;
    // Each count is replaced by the sum of those before it: {2, 0, 3, 0} becomes {0, 2, 2, 5},
    // with a total of 5.
    for (auto& entry : offsets_) total += std::exchange(entry, total);
    return total;
}

}  // namespace korvalin::spatial::cell::ordered
