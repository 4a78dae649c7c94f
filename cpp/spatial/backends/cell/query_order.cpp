#include "spatial/backends/cell/query_order.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "spatial/model/distance.hpp"

namespace korvalin::spatial::cell::detail {

namespace {

// Spare slots past the gathered columns, so a vector load at a run's last
// place stays inside them.
constexpr std::size_t kPadding = 8;
constexpr std::size_t kLocalitySamples = 4096;
constexpr std::size_t kLocalityStride = 8;
constexpr std::uint64_t kLocalityCells = 2;
// Up to this many positions every atom's columns, its row bits and their
// d^2 stay close to the processor, so walking the atoms in index order beats
// walking the cells whatever the numbering; beyond it, only when the
// numbering follows space.
constexpr std::size_t kIndexOrderAtoms = std::size_t{1} << 18;

// Collects a row's partners into RowBits, with the range of summary words
// touched.
struct RowSink {
    std::uint64_t* words;
    std::uint64_t* summary;
    float* d2;
    std::uint32_t low = 0xFFFFFFFFu;
    std::uint32_t high = 0;
    std::size_t count = 0;

    void keep(std::uint32_t j, float value) noexcept {
        words[j >> 6] |= std::uint64_t{1} << (j & 63);
        summary[j >> 12] |= std::uint64_t{1} << ((j >> 6) & 63);
        d2[j] = value;
        low = std::min(low, j >> 12);
        high = std::max(high, j >> 12);
        ++count;
    }
};

// Counts a row's partners.
struct RowCount {
    std::size_t count = 0;
    void keep(std::uint32_t, float) noexcept { ++count; }
};

// The listed atoms of [begin, end) of the gathered columns within c2 of p
// and above `atom`, handed to the sink in column order.
template <class Sink>
inline void scan_plain(const float* xs, const float* ys, const float* zs, const std::uint32_t* ids, std::uint64_t begin,
                       std::uint64_t end, const Position& p, float c2, std::uint32_t atom, Sink& sink) {
    for (std::uint64_t k = begin; k < end; ++k) {
        const float dx = xs[k] - p[0];
        const float dy = ys[k] - p[1];
        const float dz = zs[k] - p[2];
        const float d2 = (dx * dx + dy * dy) + dz * dz;
        if (ids[k] > atom && d2 <= c2) sink.keep(ids[k], d2);
    }
}

#if defined(__SSE2__)

// Hands the lanes set in `mask` of one group of lanes to the sink.
template <class Sink>
inline void keep_lanes(unsigned mask, const std::uint32_t* ids, const float* d2, Sink& sink) {
    while (mask != 0) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(mask));
        sink.keep(ids[lane], d2[lane]);
        mask &= mask - 1;
    }
}

// As scan_plain, four lanes at a time; lanes past `end` are masked off.
template <class Sink>
inline void scan_narrow(const float* xs, const float* ys, const float* zs, const std::uint32_t* ids,
                        std::uint64_t begin, std::uint64_t end, const Position& p, float c2, std::uint32_t atom,
                        Sink& sink) {
    const __m128 vx = _mm_set1_ps(p[0]);
    const __m128 vy = _mm_set1_ps(p[1]);
    const __m128 vz = _mm_set1_ps(p[2]);
    const __m128 vc = _mm_set1_ps(c2);
    const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i va = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(atom)), bias);
    for (std::uint64_t k = begin; k < end; k += 4) {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + k), vx);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + k), vy);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + k), vz);
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        const __m128i id = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + k));
        const __m128i above = _mm_cmpgt_epi32(_mm_xor_si128(id, bias), va);
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, vc), _mm_castsi128_ps(above))));
        if (end - k < 4) mask &= (1u << (end - k)) - 1;
        if (mask == 0) continue;
        alignas(16) float values[4];
        _mm_store_ps(values, d2);
        keep_lanes(mask, ids + k, values, sink);
    }
}

// As scan_narrow, eight lanes at a time (the same arithmetic lane by lane).
template <class Sink>
__attribute__((target("avx2"))) void scan_wide(const float* xs, const float* ys, const float* zs,
                                               const std::uint32_t* ids, std::uint64_t begin, std::uint64_t end,
                                               const Position& p, float c2, std::uint32_t atom, Sink& sink) {
    const __m256 vx = _mm256_set1_ps(p[0]);
    const __m256 vy = _mm256_set1_ps(p[1]);
    const __m256 vz = _mm256_set1_ps(p[2]);
    const __m256 vc = _mm256_set1_ps(c2);
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i va = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(atom)), bias);
    for (std::uint64_t k = begin; k < end; k += 8) {
        const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(xs + k), vx);
        const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(ys + k), vy);
        const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(zs + k), vz);
        const __m256 d2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
        const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + k));
        const __m256i above = _mm256_cmpgt_epi32(_mm256_xor_si256(id, bias), va);
        unsigned mask = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(d2, vc, _CMP_LE_OQ), _mm256_castsi256_ps(above))));
        if (end - k < 8) mask &= (1u << (end - k)) - 1;
        if (mask == 0) continue;
        alignas(32) float values[8];
        _mm256_store_ps(values, d2);
        keep_lanes(mask, ids + k, values, sink);
    }
}

bool wide_lanes() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

#endif

bool ascending(std::span<const std::uint32_t> selection) {
    return std::adjacent_find(selection.begin(), selection.end(), std::greater_equal<>()) == selection.end();
}

}  // namespace

// The partners of one atom, kept in index order without sorting: a bit per
// atom index, a bit per word of 64 atoms that has any set, and the d^2 of
// each set atom. Every bit is cleared again as the row is written out, so
// the words stay zero between rows.
struct RowBits {
    explicit RowBits(std::size_t n)
        : words(n / 64 + 1, 0), summary(n / 4096 + 1, 0), d2(std::make_unique_for_overwrite<float[]>(n)) {}

    std::vector<std::uint64_t> words;
    std::vector<std::uint64_t> summary;
    std::unique_ptr<float[]> d2;
};

bool follows_space(const CellList& list, std::span<const std::uint32_t> selection) {
    if (list.grid() != CellGrid::Dense || selection.size() <= kLocalityStride || !ascending(selection)) return false;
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

bool index_order_pays(const CellList& list, std::span<const std::uint32_t> selection) {
    if (list.grid() != CellGrid::Dense || selection.empty()) return false;
    if (list.positions().size() <= kIndexOrderAtoms) return ascending(selection);
    return follows_space(list, selection);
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

// Hands every listed atom j > atom within the cutoff of p, with its d^2, to
// the sink: the nine rows of up to three cells along z around p's cell, each
// one contiguous run of the cell-ordered columns.
template <class Sink>
void QueryOrderSearch::scan(std::uint32_t atom, const Position& p, Sink& sink) const {
    const auto home = coords::raw_cell(list_.origin(), list_.dims(), p, list_.edge());
    if (!home) return;
    const CellDims& dims = list_.dims();
    const std::uint64_t* starts = list_.starts().data();
    auto lower = [](std::uint64_t c) { return c == 0 ? c : c - 1; };
    auto upper = [](std::uint64_t c, std::uint64_t n) { return std::min(c + 1, n - 1); };
    const std::uint64_t z0 = lower((*home)[2]);
    const std::uint64_t z1 = upper((*home)[2], dims[2]);
    const std::uint64_t x1 = upper((*home)[0], dims[0]);
    const std::uint64_t y0 = lower((*home)[1]);
    const std::uint64_t y1 = upper((*home)[1], dims[1]);
#if defined(__SSE2__)
    const bool wide = wide_lanes();
#endif
    for (std::uint64_t x = lower((*home)[0]); x <= x1; ++x) {
        for (std::uint64_t y = y0; y <= y1; ++y) {
            const std::uint64_t row = (x * dims[1] + y) * dims[2];
            const std::uint64_t begin = starts[row + z0];
            const std::uint64_t end = starts[row + z1 + 1];
#if defined(__SSE2__)
            if (wide) {
                scan_wide(x_.data(), y_.data(), z_.data(), ids_.data(), begin, end, p, cutoff_squared_, atom, sink);
            } else {
                scan_narrow(x_.data(), y_.data(), z_.data(), ids_.data(), begin, end, p, cutoff_squared_, atom, sink);
            }
#else
            scan_plain(x_.data(), y_.data(), z_.data(), ids_.data(), begin, end, p, cutoff_squared_, atom, sink);
#endif
        }
    }
}

QueryOrderSearch::~QueryOrderSearch() = default;

std::unique_ptr<RowBits> QueryOrderSearch::take_bits() const {
    {
        const std::lock_guard<std::mutex> lock(spare_mutex_);
        if (!spare_.empty()) {
            std::unique_ptr<RowBits> bits = std::move(spare_.back());
            spare_.pop_back();
            return bits;
        }
    }
    return std::make_unique<RowBits>(list_.positions().size());
}

void QueryOrderSearch::give_back(std::unique_ptr<RowBits> bits) const {
    const std::lock_guard<std::mutex> lock(spare_mutex_);
    spare_.push_back(std::move(bits));
}

void QueryOrderSearch::run(std::size_t begin, std::size_t end, std::vector<NeighborPair>& out) const {
    std::unique_ptr<RowBits> taken = take_bits();
    RowBits& bits = *taken;
    const Positions positions = list_.positions();
    std::uint64_t* const words = bits.words.data();
    std::uint64_t* const summary = bits.summary.data();
    const float* const d2 = bits.d2.get();
    for (std::size_t q = begin; q < end; ++q) {
        const std::uint32_t atom = selection_[q];
        const Position p = positions[atom];
        if (!is_finite(p)) continue;
        RowSink sink{words, summary, bits.d2.get()};
        scan(atom, p, sink);
        if (sink.count == 0) continue;
        if (out.capacity() - out.size() < sink.count)
            out.reserve(std::max(2 * out.capacity(), out.size() + sink.count));
        // The set bits in ascending order are the partners in index order.
        for (std::uint32_t s = sink.low; s <= sink.high; ++s) {
            std::uint64_t marks = summary[s];
            summary[s] = 0;
            while (marks != 0) {
                const std::uint32_t w = (s << 6) | static_cast<std::uint32_t>(std::countr_zero(marks));
                marks &= marks - 1;
                std::uint64_t set = words[w];
                words[w] = 0;
                while (set != 0) {
                    const std::uint32_t j = (w << 6) | static_cast<std::uint32_t>(std::countr_zero(set));
                    set &= set - 1;
                    out.push_back(NeighborPair{atom, j, d2[j]});
                }
            }
        }
    }
    give_back(std::move(taken));
}

std::size_t QueryOrderSearch::count(std::size_t begin, std::size_t end) const {
    const Positions positions = list_.positions();
    RowCount total;
    for (std::size_t q = begin; q < end; ++q) {
        const Position p = positions[selection_[q]];
        if (is_finite(p)) scan(selection_[q], p, total);
    }
    return total.count;
}

std::size_t QueryOrderSearch::estimate() const {
    // Every 64th run of 64 queries.
    constexpr std::size_t kRun = 64;
    constexpr std::size_t kStride = 64 * kRun;
    std::size_t sampled = 0;
    std::size_t found = 0;
    for (std::size_t q = 0; q < selection_.size(); q += kStride) {
        const std::size_t stop = std::min(selection_.size(), q + kRun);
        found += count(q, stop);
        sampled += stop - q;
    }
    if (sampled == 0) return 0;
    const double per_query = static_cast<double>(found) / static_cast<double>(sampled);
    return static_cast<std::size_t>(per_query * 1.125 * static_cast<double>(selection_.size())) + 4096;
}

}  // namespace korvalin::spatial::cell::detail
