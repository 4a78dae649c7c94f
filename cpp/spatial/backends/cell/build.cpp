// Building cell lists: bounds, the byte estimate, and the dense, sparse and
// periodic grids.

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel/shared_pool.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/model/distance.hpp"

namespace korvalin::spatial {

using cell::Bounds;
using cell::geometry::GridLayout;

namespace {

std::optional<std::uint64_t> checked_product(const CellDims& dims) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(dims[0], dims[1], &out) || __builtin_mul_overflow(out, dims[2], &out)) {
        return std::nullopt;
    }
    return out;
}

// (x dy + y) dz + z in checked 64-bit arithmetic.
std::optional<std::uint64_t> linear_cell(const CellDims& c, const CellDims& dims) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(c[0], dims[1], &out) || __builtin_add_overflow(out, c[1], &out) ||
        __builtin_mul_overflow(out, dims[2], &out) || __builtin_add_overflow(out, c[2], &out)) {
        return std::nullopt;
    }
    return out;
}

// The cell keys of a dense grid the way raw_cell and linear_cell give
// them, for the usual position, in a few instructions: the same double
// quotient per axis; a finite quotient at or below zero gives cell 0, one
// between zero and the last cell its truncation, as raw_cell takes it, and
// one at or past the last cell (below 2^63) is clamped to it. Anything else (a quotient that is not finite or reaches 2^63, an axis
// without cells or with more than 2^53) is left to the checked path. The
// grid's cell count fits 64 bits, so the key of cells inside it does too.
class DenseKeys {
public:
    DenseKeys(const Position& origin, const CellDims& dims, float edge) : edge_(edge), dims_(dims) {
        constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
        for (int k = 0; k < 3; ++k) {
            origin_[k] = static_cast<double>(origin[k]);
            usable_ = usable_ && dims[k] >= 1 && dims[k] <= kExact;
            top_[k] = dims[k] >= 1 ? static_cast<double>(dims[k] - 1) : 0.0;
            paired_ = paired_ && dims[k] >= 1 && dims[k] <= kPairedCells;
        }
    }

    // Two positions at once, without a branch per axis: the same quotients
    // (three divisions for two atoms), each clamped into [0, last cell] and
    // truncated, which is what operator() gives for a quotient from the most
    // negative finite double up to 2^63. False, and nothing written, when a
    // quotient lies outside that (NaN and infinities included, so a position
    // that is not finite never passes) or an axis has more than 2^31 cells:
    // the atoms then go one at a time.
    bool pair(const Position& a, const Position& b, std::uint64_t& key_a, std::uint64_t& key_b) const noexcept {
#if defined(__SSE2__)
        if (!paired_) return false;
        // x, y, z of each position in one register (8 bytes and 4, nothing read
        // past the position).
        const auto load = [](const Position& p) {
            const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p.data()));
            return _mm_movelh_ps(xy, _mm_load_ss(p.data() + 2));
        };
        const __m128 pa = load(a);
        const __m128 pb = load(b);
        const __m128d edge = _mm_set1_pd(edge_);
        const __m128d origin_xy = _mm_set_pd(origin_[1], origin_[0]);
        const __m128d ta = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(pa), origin_xy), edge);
        const __m128d tb = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(pb), origin_xy), edge);
        const __m128d tz = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_unpackhi_ps(pa, pb)), _mm_set1_pd(origin_[2])), edge);
        const __m128d lowest = _mm_set1_pd(-std::numeric_limits<double>::max());
        const __m128d beyond = _mm_set1_pd(9223372036854775808.0);
        const auto inside = [&](__m128d t) { return _mm_and_pd(_mm_cmpge_pd(t, lowest), _mm_cmplt_pd(t, beyond)); };
        if (_mm_movemask_pd(_mm_and_pd(_mm_and_pd(inside(ta), inside(tb)), inside(tz))) != 3) return false;
        const __m128d zero = _mm_setzero_pd();
        const __m128d top_xy = _mm_set_pd(top_[1], top_[0]);
        const __m128d top_z = _mm_set1_pd(top_[2]);
        alignas(16) std::int32_t ca[4];
        alignas(16) std::int32_t cb[4];
        alignas(16) std::int32_t cz[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(ca), _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(ta, zero), top_xy)));
        _mm_store_si128(reinterpret_cast<__m128i*>(cb), _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(tb, zero), top_xy)));
        _mm_store_si128(reinterpret_cast<__m128i*>(cz), _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(tz, zero), top_z)));
        const auto key = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            return (static_cast<std::uint64_t>(x) * dims_[1] + static_cast<std::uint64_t>(y)) * dims_[2] +
                   static_cast<std::uint64_t>(z);
        };
        key_a = key(ca[0], ca[1], cz[0]);
        key_b = key(cb[0], cb[1], cz[1]);
        return true;
#else
        (void)a;
        (void)b;
        (void)key_a;
        (void)key_b;
        return false;
#endif
    }

    // Whether `p` took the quick way; its key in `key` when it did.
    bool operator()(const Position& p, std::uint64_t& key) const noexcept {
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (!usable_) return false;
        std::uint64_t c[3];
        for (int k = 0; k < 3; ++k) {
            const double t = (static_cast<double>(p[k]) - origin_[k]) / edge_;
            if (t > 0.0 && t < top_[k]) {
                c[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
            } else if (t <= 0.0 && t >= -std::numeric_limits<double>::max()) {
                c[k] = 0;
            } else if (t >= top_[k] && t < kTwoTo63) {
                c[k] = dims_[k] - 1;
            } else {
                return false;
            }
        }
        key = (c[0] * dims_[1] + c[1]) * dims_[2] + c[2];
        return true;
    }

private:
    double origin_[3]{};
    double top_[3]{};
    double edge_;
    CellDims dims_;
    bool usable_ = true;
    // Cell coordinates of the paired way are converted as 32-bit integers.
    static constexpr std::uint64_t kPairedCells = std::uint64_t{1} << 31;
    bool paired_ = true;
};

CellKey wide_key(const CellDims& c, const CellDims& dims) {
    return (static_cast<CellKey>(c[0]) * dims[1] + c[1]) * dims[2] + c[2];
}

// With `copy`, each listed position is also written there in selection
// order (the ones that are not finite too), for the passes after this one
// to read in a row rather than spread over the coordinate array.
Bounds scan_bounds(Positions positions, std::span<const std::uint32_t> selection, Position* copy = nullptr) {
    Bounds b;
    b.min = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
    b.max = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity()};
#if defined(__SSE2__)
    // The three coordinates in one register (read as 8 bytes and 4, nothing
    // past the position): finite when each magnitude is below infinity (NaN
    // is not); minps and maxps with the position first keep the running value
    // on a tie, as std::min and std::max do, signed zeros included.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 lo = infinity;
    __m128 hi = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    // A listed position is mostly a line of its own, far from the last one:
    // the loads of the positions a few places on are started early, so that
    // several are on their way at once rather than one after the other.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < selection.size(); ++k) {
        if (k + kAhead < selection.size()) __builtin_prefetch(positions.data() + selection[k + kAhead]);
        const float* q = positions[selection[k]].data();
        const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(q));
        const __m128 p = _mm_movelh_ps(xy, _mm_load_ss(q + 2));
        if (copy) {
            _mm_storel_pi(reinterpret_cast<__m64*>(copy[k].data()), p);
            _mm_store_ss(copy[k].data() + 2, _mm_movehl_ps(p, p));
        }
        if ((_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(p, magnitude), infinity)) & 7) != 7) continue;
        ++b.count;
        lo = _mm_min_ps(p, lo);
        hi = _mm_max_ps(p, hi);
    }
    alignas(16) float out[4];
    _mm_store_ps(out, lo);
    b.min = {out[0], out[1], out[2]};
    _mm_store_ps(out, hi);
    b.max = {out[0], out[1], out[2]};
#else
    for (std::size_t n = 0; n < selection.size(); ++n) {
        const Position& p = positions[selection[n]];
        if (copy) copy[n] = p;
        if (!is_finite(p)) continue;
        ++b.count;
        for (int k = 0; k < 3; ++k) {
            b.min[k] = std::min(b.min[k], p[k]);
            b.max[k] = std::max(b.max[k], p[k]);
        }
    }
#endif
    return b;
}

std::expected<void, SpatialError> check_build(Positions positions, std::span<const std::uint32_t> selection,
                                              float cutoff, float edge_growth_factor,
                                              std::uint64_t maximum_cell_count) {
    if (!valid_cutoff(cutoff)) return std::unexpected(SpatialError::invalid_cutoff());
    for (std::uint32_t index : selection) {
        if (index >= positions.size()) return std::unexpected(SpatialError::atom_out_of_bounds(index));
    }
    if (maximum_cell_count == 0) {
        return std::unexpected(SpatialError::invalid_option(SpatialOption::CellGridMaximumCellCount));
    }
    if (!(std::isfinite(edge_growth_factor) && edge_growth_factor > 1.0f)) {
        return std::unexpected(SpatialError::invalid_option(SpatialOption::CellGridEdgeGrowthFactor));
    }
    return {};
}

// a + b and a * b for the byte estimate, failing on overflow.
struct Checked {
    std::uint64_t value = 0;
    bool overflow = false;
    Checked add(std::uint64_t b) const {
        Checked out = *this;
        out.overflow = out.overflow || __builtin_add_overflow(value, b, &out.value);
        return out;
    }
};
std::uint64_t mul_or_max(std::uint64_t a, std::uint64_t b, bool& overflow) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) overflow = true;
    return out;
}

}  // namespace

// f(i) for i in [0, count) in index order, computed by the calling thread
// and up to `tasks` - 1 pool jobs; nothing when an f threw.
template <class F>
auto shared_parts(core::SharedPool* pool, std::size_t tasks, std::size_t count, F&& f)
    -> std::optional<std::vector<std::invoke_result_t<F&, std::size_t>>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    std::vector<std::optional<R>> slots(count);
    if (!share_with_caller(pool, tasks, count, [&](std::size_t i) { slots[i].emplace(f(i)); })) return std::nullopt;
    std::vector<R> out;
    out.reserve(count);
    for (auto& slot : slots) {
        if (!slot) return std::nullopt;
        out.push_back(std::move(*slot));
    }
    return out;
}

struct CellListBuilder {
    // Selections of kParallelItems atoms or more are scanned, located and
    // binned in chunks of about kChunk (fewer, equal ones for a shorter
    // list) on the context's workers; shorter ones on the calling thread. A
    // few thousand atoms already pay for the round trip through the pool,
    // and a build on the workers finds them awake for the search after it.
    static constexpr std::size_t kChunk = 8192;
    static constexpr std::size_t kParallelItems = 4096;
    // Lists of this many atoms or more that are located on the workers are
    // binned there too, by ranges of cells: the bin then costs two more round
    // trips, and the workers read the cells that others located. A shorter
    // list is binned faster in one pass on the calling thread.
    static constexpr std::size_t kParallelBinItems = 16384;
    static constexpr std::size_t kMaxBinRanges = 8;
    // Up to this many atoms, the bounds scan copies the listed positions for
    // the dense grid's cell pass to read in a row (12 bytes an atom, held for
    // the build only; without the memory, the passes read the coordinate
    // array instead).
    static constexpr std::size_t kListedItems = std::size_t{1} << 20;

    static std::unique_ptr<Position[]> listed_copy(std::size_t items) {
        if (items > kListedItems) return nullptr;
        return std::unique_ptr<Position[]>(new (std::nothrow) Position[items]);
    }

    // The pool and the number of tasks for the chunked steps of a build over
    // `items` atoms, or no pool when the build runs on the calling thread.
    static std::pair<core::SharedPool*, std::size_t> chunk_pool(const core::ExecutionContext* context,
                                                                std::size_t items) {
        core::SharedPool* pool = context ? context->pool().get() : nullptr;
        if (items < kParallelItems || pool == nullptr || context->workers() < 2) return {nullptr, 1};
        return {pool, std::min(context->workers(), pool->threads())};
    }

    // The length of the chunks that split `items` atoms for `tasks` tasks:
    // about kChunk, made equal so that every task gets as many chunks (a
    // list of 33,333 atoms in 8 chunks for 4 tasks, not 4 full ones and a
    // short fifth that doubles one task's share). The chunks are merged in
    // selection order, so the list does not depend on their length.
    static std::size_t chunk_length(std::size_t items, std::size_t tasks) {
        const std::size_t per_task = (items + kChunk * tasks - 1) / (kChunk * tasks);
        const std::size_t chunks = std::max<std::size_t>(1, tasks * per_task);
        return std::max<std::size_t>(1, (items + chunks - 1) / chunks);
    }

    // The bounds of the finite listed atoms, the chunks scanned on the
    // workers and merged in selection order (the same minimum and maximum,
    // signed zeros included, as one pass).
    static Bounds bounds_in(Positions positions, std::span<const std::uint32_t> selection,
                            const core::ExecutionContext* context, Position* copy = nullptr) {
        auto [pool, parallelism] = chunk_pool(context, selection.size());
        if (pool == nullptr) return scan_bounds(positions, selection, copy);
        const std::size_t length = chunk_length(selection.size(), parallelism);
        const std::size_t chunks = (selection.size() + length - 1) / length;
        auto parts = shared_parts(pool, parallelism, chunks, [&](std::size_t c) {
            return scan_bounds(positions,
                               selection.subspan(c * length, std::min(length, selection.size() - c * length)),
                               copy ? copy + c * length : nullptr);
        });
        if (!parts) return scan_bounds(positions, selection, copy);
        Bounds out = parts->front();
        for (std::size_t c = 1; c < parts->size(); ++c) {
            const Bounds& part = (*parts)[c];
            out.count += part.count;
            for (int k = 0; k < 3; ++k) {
                out.min[k] = std::min(out.min[k], part.min[k]);
                out.max[k] = std::max(out.max[k], part.max[k]);
            }
        }
        return out;
    }

    // The places in the selection of the atoms of each range of cells, as a
    // chunked locate step sorts them for the bin: range r holds the cells
    // [range_start[r], range_start[r + 1]), and chunk t's atoms of range r are
    // sorted[part[t * ranges + r].begin, + size), ascending. An atom in no
    // cell of the grid (one without a position) is in no range. With one
    // range nothing is sorted, and the bin reads the cells in order.
    struct RangeSort {
        struct Part {
            std::size_t begin = 0;
            std::size_t size = 0;
        };
        std::size_t ranges = 1;
        std::array<std::size_t, kMaxBinRanges + 1> range_start{};
        std::unique_ptr<std::uint32_t[]> sorted;
        std::vector<Part> part;

        std::size_t chunks() const noexcept { return part.size() / ranges; }
        std::size_t range_of(std::uint64_t cell) const noexcept {
            std::size_t r = 0;
            for (std::size_t j = 1; j < ranges; ++j) r += cell >= range_start[j];
            return r;
        }
        // Calls f(k) for the place in the selection of every atom of range r,
        // in ascending order.
        template <class F>
        void for_range(std::size_t r, F&& f) const {
            for (std::size_t t = 0; t < chunks(); ++t) {
                const Part p = part[t * ranges + r];
                for (std::size_t e = p.begin; e < p.begin + p.size; ++e) f(sorted[e]);
            }
        }
        // Sorts chunk t, the places [first, end) of `located`, by range.
        void sort_chunk(std::size_t t, std::size_t first, std::size_t end, const std::uint64_t* located,
                        std::uint64_t cells) noexcept {
            std::array<std::size_t, kMaxBinRanges> at{};
            for (std::size_t k = first; k < end; ++k) {
                if (located[k] < cells) ++at[range_of(located[k])];
            }
            std::size_t running = first;
            for (std::size_t r = 0; r < ranges; ++r) {
                part[t * ranges + r] = Part{running, at[r]};
                at[r] = std::exchange(running, running + at[r]);
            }
            for (std::size_t k = first; k < end; ++k) {
                if (located[k] < cells) sorted[at[range_of(located[k])]++] = static_cast<std::uint32_t>(k);
            }
        }
    };

    struct Located {
        std::unique_ptr<std::uint64_t[]> cells;
        RangeSort by_range;
    };

    // The cell `locate` gives each listed atom, parallel to the selection: an
    // atom with a non-finite position gets the largest 64-bit value. Long
    // selections are located in chunks on the context's workers, each chunk
    // then sorting its atoms by ranges of the grid's `cell_count` cells for
    // the bin; the error is the first failing atom's, as in one pass. With
    // `paired` (a dense grid) the atoms go two at a time where DenseKeys::pair
    // takes them, one at a time through `locate` otherwise. `listed`, when
    // given, holds the selection's positions in order (as scan_bounds copies
    // them) and is read in their place.
    template <class Locate>
    static SpatialResult<Located> locate_slots(Positions positions, std::span<const std::uint32_t> selection,
                                               const core::ExecutionContext* context, std::uint64_t cell_count,
                                               Locate&& locate, const DenseKeys* paired = nullptr,
                                               const Position* listed = nullptr) {
        Located out;
        out.cells.reset(new std::uint64_t[selection.size()]);
        std::uint64_t* const cells = out.cells.get();
        auto at = [&](std::size_t k) -> const Position& { return listed ? listed[k] : positions[selection[k]]; };
        auto locate_part = [&](std::size_t first, std::size_t count) -> std::expected<void, SpatialError> {
            const std::size_t end = first + count;
            for (std::size_t k = first; k < end; ++k) {
                if (paired != nullptr && k + 1 < end && paired->pair(at(k), at(k + 1), cells[k], cells[k + 1])) {
                    ++k;
                    continue;
                }
                const Position& p = at(k);
                if (!is_finite(p)) {
                    cells[k] = std::numeric_limits<std::uint64_t>::max();
                    continue;
                }
                auto cell = locate(p);
                if (!cell) return std::unexpected(cell.error());
                cells[k] = *cell;
            }
            return {};
        };
        auto [pool, parallelism] = chunk_pool(context, selection.size());
        if (pool == nullptr) {
            if (auto ok = locate_part(0, selection.size()); !ok) return std::unexpected(std::move(ok.error()));
            return out;
        }
        const std::size_t length = chunk_length(selection.size(), parallelism);
        const std::size_t chunks = (selection.size() + length - 1) / length;
        // Places in the selection are sorted as 32-bit numbers.
        RangeSort& sort = out.by_range;
        if (selection.size() >= kParallelBinItems && selection.size() <= std::numeric_limits<std::uint32_t>::max()) {
            sort.ranges = std::min(parallelism, kMaxBinRanges);
            const auto cell_total = static_cast<std::size_t>(cell_count);
            for (std::size_t r = 0; r <= sort.ranges; ++r)
                sort.range_start[r] = even_part_start(cell_total, sort.ranges, r);
            sort.sorted.reset(new std::uint32_t[selection.size()]);
            sort.part.resize(chunks * sort.ranges);
        }
        auto parts = shared_parts(pool, parallelism, chunks, [&](std::size_t c) {
            const std::size_t first = c * length;
            const std::size_t count = std::min(length, selection.size() - first);
            auto located = locate_part(first, count);
            if (located && sort.ranges > 1) sort.sort_chunk(c, first, first + count, cells, cell_count);
            return located;
        });
        if (!parts) return std::unexpected(SpatialError::worker_panicked());
        for (auto& part : *parts) {
            if (!part) return std::unexpected(std::move(part.error()));
        }
        return out;
    }

    // The cell `locate` gives each listed atom with a finite position, in
    // selection order. Long selections are located in chunks on the context's
    // workers; the error is the first failing atom's, as in one pass.
    template <class Locate>
    static auto locate_all(Positions positions, std::span<const std::uint32_t> selection,
                           const core::ExecutionContext* context, Locate&& locate)
        -> SpatialResult<std::vector<typename std::invoke_result_t<Locate&, const Position&>::value_type>> {
        using Cell = typename std::invoke_result_t<Locate&, const Position&>::value_type;
        auto locate_range = [&](std::span<const std::uint32_t> part) -> SpatialResult<std::vector<Cell>> {
            std::vector<Cell> out;
            out.reserve(part.size());
            for (std::uint32_t index : part) {
                const Position& p = positions[index];
                if (!is_finite(p)) continue;
                auto cell = locate(p);
                if (!cell) return std::unexpected(cell.error());
                out.push_back(*cell);
            }
            return out;
        };
        const std::size_t chunks = (selection.size() + kChunk - 1) / kChunk;
        core::SharedPool* pool = context ? context->pool().get() : nullptr;
        if (chunks < 2 || pool == nullptr || context->workers() < 2) return locate_range(selection);
        auto chunk = [&](std::size_t c) {
            return locate_range(selection.subspan(c * kChunk, std::min(kChunk, selection.size() - c * kChunk)));
        };
        auto parts = shared_parts(pool, std::min(context->workers(), pool->threads()), chunks, chunk);
        if (!parts) return std::unexpected(SpatialError::worker_panicked());
        std::vector<Cell> cells;
        cells.reserve(selection.size());
        for (auto& part : *parts) {
            if (!part) return std::unexpected(std::move(part.error()));
            cells.insert(cells.end(), part->begin(), part->end());
        }
        return cells;
    }

    // What one range of cells holds after counting.
    struct BinRange {
        std::uint64_t atoms = 0;
        std::uint64_t occupied = 0;
    };

    // Counting sort of the selection into `cells` cells, `located` holding the
    // cell of each listed atom (a value not below `cells` leaves the atom
    // out). Fills starts and atoms, and with `note_occupied` the occupied
    // cells, and with `keep_order` each slot's position in the selection, and
    // with `at` (the position of the atom at each place of the selection) the
    // coordinates of each slot's atom; returns the per-cell maximum. A list
    // its locate step sorted by ranges of cells is binned by ranges on the
    // context's workers: each range counts, and then places, the atoms that
    // fall in it, chunk after chunk in selection order. The list is the same
    // as one pass, each thread writing only its own part of it.
    template <class At = std::nullptr_t>
    static std::expected<std::uint64_t, SpatialError> bin(CellList& list, std::span<const std::uint32_t> selection,
                                                          std::uint64_t cells, const Located& located_cells,
                                                          bool note_occupied, const core::ExecutionContext* context,
                                                          bool keep_order = false, const At& at = nullptr) {
        constexpr bool kCoordinates = !std::is_same_v<At, std::nullptr_t>;
        const RangeSort& by_range = located_cells.by_range;
        const std::span<const std::uint64_t> located{located_cells.cells.get(), selection.size()};
        const std::size_t ranges = by_range.ranges;
        const auto cell_count = static_cast<std::size_t>(cells);
        // Atoms per cell, then the next free slot of each cell; every range
        // zeroes its own part.
        std::unique_ptr<std::uint64_t[]> next(new std::uint64_t[cell_count]);
        auto range_of_cells = [&](std::size_t r) {
            if (ranges == 1) return std::pair<std::size_t, std::size_t>{0, cell_count};
            return std::pair<std::size_t, std::size_t>{by_range.range_start[r], by_range.range_start[r + 1]};
        };
        // Where each range's atoms, and its occupied cells, start.
        std::array<std::uint64_t, kMaxBinRanges + 1> atom_base{};
        std::array<std::uint64_t, kMaxBinRanges + 1> occupied_base{};
        std::array<BinRange, kMaxBinRanges> counted{};
        std::array<std::uint64_t, kMaxBinRanges> widest{};
        auto count = [&](std::size_t r) {
            const auto [lo, hi] = range_of_cells(r);
            std::fill(next.get() + lo, next.get() + hi, std::uint64_t{0});
            std::uint64_t* const counts = next.get();
            BinRange out;
            if (ranges == 1) {
                // The totals as the atoms are counted, with no pass over the cells
                // (the largest count is taken as they are placed).
                for (const std::uint64_t cell : located) {
                    if (cell < hi) {
                        out.occupied += counts[cell]++ == 0;
                        ++out.atoms;
                    }
                }
            } else {
                by_range.for_range(r, [&](std::uint32_t k) {
                    out.occupied += counts[located[k]]++ == 0;
                    ++out.atoms;
                });
            }
            counted[r] = out;
        };
        auto place = [&](std::size_t r) {
            const auto [lo, hi] = range_of_cells(r);
            std::uint64_t running = atom_base[r];
            std::uint64_t largest = 0;
            std::uint64_t occupied = occupied_base[r];
            // Every cell is written at the next occupied position, which only an
            // occupied cell moves on (no branch on the counts, which an empty
            // cell here and there would keep mispredicting); once the range's
            // last occupied cell is written, the rest go to a spare.
            CellKey* const occupied_at = list.occupied_.data();
            const std::uint64_t occupied_end = occupied_base[r] + counted[r].occupied;
            CellKey spare_key = 0;
            // The columns are usually reused memory that the searches of an
            // earlier list read on other threads: one plain pass over this range's
            // part of each first takes its lines back, far faster than the
            // single and scattered writes below would one at a time.
            std::fill(list.starts_.data() + lo, list.starts_.data() + hi, std::uint64_t{0});
            if (note_occupied) std::fill(occupied_at + occupied, occupied_at + occupied_end, CellKey{0});
            for (std::size_t c = lo; c < hi; ++c) {
                list.starts_[c] = running;
                const std::uint64_t here = next[c];
                if (note_occupied) {
                    *(occupied < occupied_end ? occupied_at + occupied : &spare_key) = c;
                    occupied += here != 0;
                }
                next[c] = running;
                running += here;
                largest = std::max(largest, here);
            }
            widest[r] = largest;
            std::uint64_t* const counts = next.get();
            std::uint32_t* const atoms = list.atoms_.data();
            std::uint32_t* const order = list.order_.data();
            std::fill(atoms + atom_base[r], atoms + atom_base[r + 1], std::uint32_t{0});
            if (keep_order) std::fill(order + atom_base[r], order + atom_base[r + 1], std::uint32_t{0});
            [[maybe_unused]] float* xs = nullptr;
            [[maybe_unused]] float* ys = nullptr;
            [[maybe_unused]] float* zs = nullptr;
            if constexpr (kCoordinates) {
                xs = list.coordinates_.x.data();
                ys = list.coordinates_.y.data();
                zs = list.coordinates_.z.data();
                std::fill(xs + atom_base[r], xs + atom_base[r + 1], 0.0f);
                std::fill(ys + atom_base[r], ys + atom_base[r + 1], 0.0f);
                std::fill(zs + atom_base[r], zs + atom_base[r + 1], 0.0f);
            }
            auto place_atom = [&](std::size_t k) {
                const auto slot = static_cast<std::size_t>(counts[located[k]]++);
                atoms[slot] = selection[k];
                if (keep_order) order[slot] = static_cast<std::uint32_t>(k);
                if constexpr (kCoordinates) {
                    const Position& p = at(k);
                    xs[slot] = p[0];
                    ys[slot] = p[1];
                    zs[slot] = p[2];
                }
            };
            if (ranges == 1) {
                for (std::size_t k = 0; k < located.size(); ++k) {
                    if (located[k] < hi) place_atom(k);
                }
            } else {
                by_range.for_range(r, place_atom);
            }
        };
        // The columns at their final length.
        auto size_columns = [&](std::uint64_t atom_total, std::uint64_t occupied_total) {
            list.starts_.resize(cell_count + 1);
            list.starts_[cell_count] = atom_total;
            list.atoms_.resize(static_cast<std::size_t>(atom_total));
            if (keep_order) list.order_.resize(list.atoms_.size());
            if constexpr (kCoordinates) {
                list.coordinates_.x.resize(list.atoms_.size());
                list.coordinates_.y.resize(list.atoms_.size());
                list.coordinates_.z.resize(list.atoms_.size());
            }
            if (note_occupied) list.occupied_.resize(static_cast<std::size_t>(occupied_total));
        };

        if (ranges == 1) {
            count(0);
            atom_base[1] = counted[0].atoms;
            occupied_base[1] = counted[0].occupied;
            size_columns(atom_base[1], occupied_base[1]);
            place(0);
            return widest[0];
        }
        auto [pool, parallelism] = chunk_pool(context, selection.size());
        if (!share_with_caller(pool, parallelism, ranges, count))
            return std::unexpected(SpatialError::worker_panicked());
        for (std::size_t r = 0; r < ranges; ++r) {
            atom_base[r + 1] = atom_base[r] + counted[r].atoms;
            occupied_base[r + 1] = occupied_base[r] + counted[r].occupied;
        }
        size_columns(atom_base[ranges], occupied_base[ranges]);
        if (!share_with_caller(pool, parallelism, ranges, place))
            return std::unexpected(SpatialError::worker_panicked());
        return *std::max_element(widest.begin(), widest.begin() + ranges);
    }

    static SpatialResult<CellList> build(Positions positions, std::span<const std::uint32_t> selection,
                                         const PeriodicBox* box, float cutoff, float edge_growth_factor,
                                         std::uint64_t maximum_cell_count, const Bounds* known_bounds,
                                         const core::ExecutionContext* context, bool keep_order = false,
                                         const Position* listed = nullptr, bool keep_coordinates = false) {
        CellList list;
        list.positions_ = positions;
        list.cutoff_ = cutoff;
        if (box) {
            list.grid_ = CellGrid::Periodic;
            list.box_ = *box;
            auto dims = cell::periodic_grid::periodic_dimensions(*box, maximum_cell_count, cutoff, edge_growth_factor);
            if (!dims) return std::unexpected(dims.error());
            auto cells = checked_product(*dims);
            if (!cells) return std::unexpected(SpatialError::numeric_range());
            list.dims_ = *dims;
            const CellDims d = *dims;
            auto located = locate_slots(positions, selection, context, *cells,
                                        [&](const Position& p) -> SpatialResult<std::uint64_t> {
                                            auto c = cell::periodic_grid::cell(*box, p, d);
                                            if (!c) return std::unexpected(c.error());
                                            auto linear = linear_cell(*c, d);
                                            if (!linear) return std::unexpected(SpatialError::numeric_range());
                                            return *linear;
                                        });
            if (!located) return std::unexpected(located.error());
            auto binned = bin(list, selection, *cells, *located, false, context);
            if (!binned) return std::unexpected(binned.error());
            return list;
        }

        std::unique_ptr<Position[]> copy;
        if (!known_bounds) {
            copy = listed_copy(selection.size());
            listed = copy.get();
        }
        const Bounds bounds = known_bounds ? *known_bounds : bounds_in(positions, selection, context, copy.get());
        if (bounds.count == 0) return list;  // Empty
        auto layout = cell::geometry::choose_layout(bounds, maximum_cell_count, cutoff);
        if (!layout) return std::unexpected(layout.error());
        list.origin_ = bounds.min;
        list.edge_ = layout->edge;
        list.dims_ = layout->dims;
        const Position origin = bounds.min;
        const float edge = layout->edge;
        const CellDims dims = layout->dims;

        if (layout->kind == GridLayout::Kind::Dense) {
            list.grid_ = CellGrid::Dense;
            const DenseKeys quick(origin, dims, edge);
            auto locate = [&](const Position& p) -> SpatialResult<std::uint64_t> {
                if (std::uint64_t key = 0; quick(p, key)) return key;
                auto c = cell::coords::raw_cell(origin, dims, p, edge);
                if (!c) return std::unexpected(c.error());
                auto linear = linear_cell(*c, dims);
                if (!linear) return std::unexpected(SpatialError::numeric_range());
                return *linear;
            };
            // The position of the atom at each place of the selection, for the
            // coordinates the list keeps.
            auto at = [&](std::size_t k) -> const Position& { return listed ? listed[k] : positions[selection[k]]; };
            auto located = locate_slots(positions, selection, context, layout->cells, locate, &quick, listed);
            if (!located) return std::unexpected(located.error());
            auto binned = keep_coordinates
                              ? bin(list, selection, layout->cells, *located, true, context, keep_order, at)
                              : bin(list, selection, layout->cells, *located, true, context, keep_order);
            if (!binned) return std::unexpected(binned.error());
            list.max_occupancy_ = *binned;
            return list;
        }

        // Sparse: (key, atom) entries sorted stably by key.
        list.grid_ = CellGrid::Sparse;
        struct Entry {
            CellKey key;
            std::uint32_t atom;
        };
        auto keys = locate_all(positions, selection, context, [&](const Position& p) -> SpatialResult<CellKey> {
            auto c = cell::coords::raw_cell(origin, dims, p, edge);
            if (!c) return std::unexpected(c.error());
            return wide_key(*c, dims);
        });
        if (!keys) return std::unexpected(keys.error());
        std::vector<Entry> entries;
        entries.reserve(keys->size());
        std::size_t next = 0;
        for (std::uint32_t index : selection) {
            if (is_finite(positions[index])) entries.push_back(Entry{(*keys)[next++], index});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        std::size_t distinct = 0;
        for (std::size_t k = 0; k < entries.size(); ++k) distinct += k == 0 || entries[k].key != entries[k - 1].key;
        list.occupied_.reserve(distinct);
        list.starts_.reserve(distinct + 1);
        list.atoms_.reserve(entries.size());
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (k == 0 || entries[k].key != entries[k - 1].key) {
                list.occupied_.push_back(entries[k].key);
                list.starts_.push_back(k);
            }
            list.atoms_.push_back(entries[k].atom);
        }
        list.starts_.push_back(entries.size());
        for (std::size_t s = 0; s + 1 < list.starts_.size(); ++s) {
            list.max_occupancy_ = std::max(list.max_occupancy_, list.starts_[s + 1] - list.starts_[s]);
        }
        return list;
    }

    static void attach(CellList& list, core::MemoryReservation reservation) {
        list.reservation_ = std::move(reservation);
    }
};

std::uint64_t CellList::held_bytes() const noexcept {
    return 16 * static_cast<std::uint64_t>(occupied_.capacity()) + 8 * static_cast<std::uint64_t>(starts_.capacity()) +
           4 * static_cast<std::uint64_t>(atoms_.capacity()) + 4 * static_cast<std::uint64_t>(order_.capacity()) +
           4 * static_cast<std::uint64_t>(coordinates_.x.capacity() + coordinates_.y.capacity() +
                                          coordinates_.z.capacity());
}

SpatialResult<CellList> CellList::build_with_options(Positions positions, std::span<const std::uint32_t> selection,
                                                     const PeriodicBox* box, float cutoff, float edge_growth_factor,
                                                     std::uint64_t maximum_cell_count) {
    if (auto ok = check_build(positions, selection, cutoff, edge_growth_factor, maximum_cell_count); !ok) {
        return std::unexpected(ok.error());
    }
    return CellListBuilder::build(positions, selection, box, cutoff, edge_growth_factor, maximum_cell_count, nullptr,
                                  nullptr);
}

SpatialResult<CellList> CellList::build_in(Positions positions, std::span<const std::uint32_t> selection,
                                           const PeriodicBox* box, float cutoff, float edge_growth_factor,
                                           std::uint64_t maximum_cell_count, const core::ExecutionContext& context,
                                           bool keep_order, bool keep_coordinates) {
    if (context.is_cancelled()) return std::unexpected(SpatialError::cancelled());
    // Selection positions are kept as 32-bit numbers.
    keep_order = keep_order && selection.size() <= std::numeric_limits<std::uint32_t>::max();
    if (auto ok = check_build(positions, selection, cutoff, edge_growth_factor, maximum_cell_count); !ok) {
        return std::unexpected(ok.error());
    }

    // The bytes the list will hold, before anything is allocated.
    bool overflow = false;
    std::uint64_t estimate = 0;
    std::optional<Bounds> bounds;
    std::unique_ptr<Position[]> listed;
    if (box) {
        auto dims = cell::periodic_grid::periodic_dimensions(*box, maximum_cell_count, cutoff, edge_growth_factor);
        if (!dims) return std::unexpected(dims.error());
        auto cells = checked_product(*dims);
        if (!cells) return std::unexpected(SpatialError::numeric_range());
        Checked sum{mul_or_max(16, *cells, overflow)};
        sum = sum.add(8).add(mul_or_max(4, selection.size(), overflow));
        overflow = overflow || sum.overflow;
        estimate = sum.value;
    } else {
        listed = CellListBuilder::listed_copy(selection.size());
        bounds = CellListBuilder::bounds_in(positions, selection, &context, listed.get());
        if (bounds->count > 0) {
            auto layout = cell::geometry::choose_layout(*bounds, maximum_cell_count, cutoff);
            if (!layout) return std::unexpected(layout.error());
            const std::uint64_t f = bounds->count;
            Checked sum;
            if (layout->kind == GridLayout::Kind::Dense) {
                sum.value = mul_or_max(16, std::min(f, layout->cells), overflow);
                const std::uint64_t per_atom = 4 + (keep_order ? 4 : 0) + (keep_coordinates ? 12 : 0);
                sum = sum.add(mul_or_max(16, layout->cells, overflow)).add(8).add(mul_or_max(per_atom, f, overflow));
            } else {
                sum.value = mul_or_max(60, f, overflow);
                sum = sum.add(8);
            }
            overflow = overflow || sum.overflow;
            estimate = sum.value;
        }
    }
    if (overflow) return std::unexpected(SpatialError::numeric_range());

    auto reservation = context.try_reserve(estimate);
    if (!reservation) return std::unexpected(SpatialError::memory_budget_exceeded(reservation.error()));
    auto list =
        CellListBuilder::build(positions, selection, box, cutoff, edge_growth_factor, maximum_cell_count,
                               bounds ? &*bounds : nullptr, &context, keep_order, listed.get(), keep_coordinates);
    if (!list) return list;  // the reservation goes back as it is dropped
    reservation->shrink_to(list->held_bytes());
    CellListBuilder::attach(*list, std::move(*reservation));
    return list;
}

}  // namespace korvalin::spatial
