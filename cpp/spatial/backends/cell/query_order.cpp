#include "spatial/backends/cell/query_order.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spatial/model/block_sort.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial::cell::detail {

namespace {

constexpr std::size_t kPadding = 4;
constexpr std::size_t kLocalitySamples = 4096;
constexpr std::size_t kLocalityStride = 8;
constexpr std::uint64_t kLocalityCells = 2;

}  // namespace

bool follows_space(const CellList& list, std::span<const std::uint32_t> selection) {
    if (list.grid() != CellGrid::Dense || selection.size() <= kLocalityStride) return false;
    for (std::size_t k = 1; k < selection.size(); ++k) {
        if (selection[k - 1] >= selection[k]) return false;
    }
    const Positions positions = list.positions();
    const std::size_t pairs = selection.size() - kLocalityStride;
    const std::size_t step = std::max<std::size_t>(1, pairs / kLocalitySamples);
    std::size_t sampled = 0;
    std::size_t near = 0;
    for (std::size_t k = 0; k < pairs; k += step) {
        const Position& a = positions[selection[k]];
        const Position& b = positions[selection[k + kLocalityStride]];
        if (!is_finite(a) || !is_finite(b)) continue;
        auto ca = coords::raw_cell(list.origin(), list.dims(), a, list.edge());
        auto cb = coords::raw_cell(list.origin(), list.dims(), b, list.edge());
        if (!ca || !cb) return false;
        ++sampled;
        bool close = true;
        for (int axis = 0; axis < 3; ++axis) {
            const std::uint64_t u = (*ca)[axis];
            const std::uint64_t v = (*cb)[axis];
            close = close && (u > v ? u - v : v - u) <= kLocalityCells;
        }
        near += close;
    }
    return sampled > 0 && 4 * near >= 3 * sampled;
}

QueryOrderSearch::QueryOrderSearch(const CellList& list, std::span<const std::uint32_t> selection, float cutoff)
    : list_(list), selection_(selection), cutoff_squared_(cutoff * cutoff) {
    const auto atoms = list.atoms();
    const Positions positions = list.positions();
    x_.assign(atoms.size() + kPadding, 0.0f);
    y_.assign(atoms.size() + kPadding, 0.0f);
    z_.assign(atoms.size() + kPadding, 0.0f);
    ids_.assign(atoms.size() + kPadding, 0);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Position& p = positions[atoms[k]];
        x_[k] = p[0];
        y_[k] = p[1];
        z_[k] = p[2];
        ids_[k] = atoms[k];
    }
}

// Writes every listed atom j > atom within the cutoff of p, packed with its
// d^2, to hits[0..] and its block position `owner` to owners[0..], and
// returns how many: the nine rows of up to three cells along z around p's
// cell, each one contiguous run of the cell-ordered columns, scanned four at
// a time. Up to three slots past the returned count may be written.
std::size_t QueryOrderSearch::scan(std::uint32_t atom, const Position& p, std::uint64_t* hits, std::uint8_t* owners,
                                   std::uint8_t owner) const {
    const auto home = coords::raw_cell(list_.origin(), list_.dims(), p, list_.edge());
    if (!home) return 0;
    const CellDims& dims = list_.dims();
    const std::uint64_t* starts = list_.starts().data();
    auto lower = [](std::uint64_t c) { return c == 0 ? c : c - 1; };
    auto upper = [](std::uint64_t c, std::uint64_t n) { return std::min(c + 1, n - 1); };
    const std::uint64_t z0 = lower((*home)[2]);
    const std::uint64_t z1 = upper((*home)[2], dims[2]);
    const std::uint64_t x1 = upper((*home)[0], dims[0]);
    const std::uint64_t y0 = lower((*home)[1]);
    const std::uint64_t y1 = upper((*home)[1], dims[1]);
    const float* const xs = x_.data();
    const float* const ys = y_.data();
    const float* const zs = z_.data();
    const std::uint32_t* const ids = ids_.data();
    const float c2 = cutoff_squared_;
    std::size_t found = 0;
#if defined(__SSE2__)
    const __m128 vx = _mm_set1_ps(p[0]);
    const __m128 vy = _mm_set1_ps(p[1]);
    const __m128 vz = _mm_set1_ps(p[2]);
    const __m128 vc = _mm_set1_ps(c2);
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i va = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(atom)), bias);
    const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
#endif
    for (std::uint64_t x = lower((*home)[0]); x <= x1; ++x) {
        for (std::uint64_t y = y0; y <= y1; ++y) {
            const std::uint64_t row = (x * dims[1] + y) * dims[2];
            const std::uint64_t begin = starts[row + z0];
            const std::uint64_t end = starts[row + z1 + 1];
#if defined(__SSE2__)
            // Lanes past the row's end are masked by their place in the row.
            const __m128i last = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(end - begin)), bias);
            __m128i place = _mm_xor_si128(lanes, bias);
            const __m128i four = _mm_set1_epi32(4);
            for (std::uint64_t k = begin; k < end; k += 4) {
                const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + k), vx);
                const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + k), vy);
                const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + k), vz);
                const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
                const __m128i id = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + k));
                const __m128i keep =
                    _mm_and_si128(_mm_cmpgt_epi32(_mm_xor_si128(id, bias), va), _mm_cmpgt_epi32(last, place));
                place = _mm_add_epi32(place, four);
                const unsigned mask =
                    static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, vc), _mm_castsi128_ps(keep))));
                // (j, d2) pairs, j in the high half; every lane is written, the
                // kept ones advance.
                alignas(16) std::uint64_t packed[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(packed), _mm_unpacklo_epi32(_mm_castps_si128(d2), id));
                _mm_store_si128(reinterpret_cast<__m128i*>(packed + 2), _mm_unpackhi_epi32(_mm_castps_si128(d2), id));
                for (unsigned lane = 0; lane < 4; ++lane) {
                    hits[found] = packed[lane];
                    owners[found] = owner;
                    found += (mask >> lane) & 1u;
                }
            }
#else
            for (std::uint64_t k = begin; k < end; ++k) {
                const float dx = xs[k] - p[0];
                const float dy = ys[k] - p[1];
                const float dz = zs[k] - p[2];
                const float d2 = (dx * dx + dy * dy) + dz * dz;
                if (ids[k] > atom && d2 <= c2) {
                    hits[found] = pack_partner(ids[k], d2);
                    owners[found++] = owner;
                }
            }
#endif
        }
    }
    return found;
}

void QueryOrderSearch::run(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const {
    thread_local BlockSort sort;
    const Positions positions = list_.positions();
    // At most the atoms of 27 cells, and three spare slots per row.
    const std::size_t reach = 27 * static_cast<std::size_t>(list_.max_occupancy()) + 36;
    for (std::size_t block = begin; block < end; block += kQueryOrderBlock) {
        const std::size_t stop = std::min(end, block + kQueryOrderBlock);
        sort.clear();
        for (std::size_t q = block; q < stop; ++q) {
            const std::uint32_t atom = selection_[q];
            const Position p = positions[atom];
            if (!is_finite(p)) continue;
            sort.reserve_more(reach);
            sort.size() += scan(atom, p, sort.hits() + sort.size(), sort.owners() + sort.size(),
                                static_cast<std::uint8_t>(q - block));
        }
        sort.emit(selection_.subspan(block, stop - block), out);
    }
}

std::size_t QueryOrderSearch::count(std::size_t begin, std::size_t end) const {
    const Positions positions = list_.positions();
    std::vector<std::uint64_t> hits(27 * static_cast<std::size_t>(list_.max_occupancy()) + 36);
    std::vector<std::uint8_t> owners(hits.size());
    std::size_t total = 0;
    for (std::size_t q = begin; q < end; ++q) {
        const Position p = positions[selection_[q]];
        if (is_finite(p)) total += scan(selection_[q], p, hits.data(), owners.data(), 0);
    }
    return total;
}

std::size_t QueryOrderSearch::estimate() const {
    // Every 64th block of 64 queries.
    constexpr std::size_t kStride = 64 * kQueryOrderBlock;
    std::size_t sampled = 0;
    std::size_t found = 0;
    for (std::size_t q = 0; q < selection_.size(); q += kStride) {
        const std::size_t stop = std::min(selection_.size(), q + kQueryOrderBlock);
        found += count(q, stop);
        sampled += stop - q;
    }
    if (sampled == 0) return 0;
    const double per_query = static_cast<double>(found) / static_cast<double>(sampled);
    return static_cast<std::size_t>(per_query * 1.125 * static_cast<double>(selection_.size())) + 4096;
}

}  // namespace korvalin::spatial::cell::detail
