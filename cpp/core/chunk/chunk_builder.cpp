#include "core/chunk/chunk_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util/block_pool.hpp"

namespace korvalin::core {
namespace {

constexpr std::uint8_t presence_byte(Presence presence) noexcept { return static_cast<std::uint8_t>(presence); }

// The bounds of the finite values of present rows, as a scan in row order
// that moves a bound only for a value strictly beyond it gives them: of
// equal values the first met stays, which tells 0 and -0 apart.
struct FloatBounds {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();

    bool any() const noexcept { return min <= max; }
};

struct PositionBounds {
    Vec3f min{ChunkSummary::kInf, ChunkSummary::kInf, ChunkSummary::kInf};
    Vec3f max{-ChunkSummary::kInf, -ChunkSummary::kInf, -ChunkSummary::kInf};
};

constexpr std::uint8_t kPresent = presence_byte(Presence::Present);

bool is_finite(float v) noexcept { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

// The row-order scan itself.
FloatBounds float_bounds_in_order(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    FloatBounds bounds;
    for (std::size_t row = 0; row < n; ++row) {
        const float v = std::bit_cast<float>(bits[row]);
        if (presence[row] != kPresent || !is_finite(v)) continue;
        if (v < bounds.min) bounds.min = v;
        if (v > bounds.max) bounds.max = v;
    }
    return bounds;
}

// A bound of zero found out of row order takes the sign of the first zero
// among the present values, as the scan in order would have kept it.
float first_zero(const float* values, std::size_t stride, const std::uint8_t* presence, std::size_t n) noexcept {
    for (std::size_t row = 0; row < n; ++row) {
        const float v = values[row * stride];
        if (presence[row] == kPresent && v == 0.0f) return v;
    }
    return 0.0f;
}

// The same over a column of bit patterns.
float first_zero(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    for (std::size_t row = 0; row < n; ++row) {
        const float v = std::bit_cast<float>(bits[row]);
        if (presence[row] == kPresent && v == 0.0f) return v;
    }
    return 0.0f;
}

// Rows first..n taken into the bounds one by one, in order.
void take_positions(PositionBounds& bounds, const Vec3f* positions, const std::uint8_t* presence, std::size_t first,
                    std::size_t n) noexcept {
    for (std::size_t row = first; row < n; ++row) {
        if (presence[row] != kPresent) continue;
        for (int axis = 0; axis < 3; ++axis) {
            const float v = positions[row][axis];
            if (!is_finite(v)) continue;
            if (v < bounds.min[axis]) bounds.min[axis] = v;
            if (v > bounds.max[axis]) bounds.max[axis] = v;
        }
    }
}

#if defined(__SSE2__)

// The bounds of a column whose rows before `row` are held in four lanes of
// minima and maxima: the lanes joined with rows row..n taken in order, and a
// bound of zero given the sign of the column's first zero.
FloatBounds joined_bounds(__m128 lo, __m128 hi, const std::uint32_t* bits, const std::uint8_t* presence,
                          std::size_t row, std::size_t n) noexcept {
    alignas(16) float lows[4];
    alignas(16) float highs[4];
    _mm_store_ps(lows, lo);
    _mm_store_ps(highs, hi);
    FloatBounds bounds = float_bounds_in_order(bits + row, presence + row, n - row);
    for (int lane = 0; lane < 4; ++lane) {
        bounds.min = std::min(bounds.min, lows[lane]);
        bounds.max = std::max(bounds.max, highs[lane]);
    }
    if (bounds.min == 0.0f || bounds.max == 0.0f) {
        const float zero_value = first_zero(bits, presence, n);
        if (bounds.min == 0.0f) bounds.min = zero_value;
        if (bounds.max == 0.0f) bounds.max = zero_value;
    }
    return bounds;
}

// Four rows at a time: min_ps(a, b) is a < b ? a : b and max_ps(a, b) is
// a > b ? a : b, the scan's own comparisons; rows that do not count offer
// the infinity that never moves a bound.
FloatBounds float_bounds(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 negative_inf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i zero = _mm_setzero_si128();
    __m128 lo = inf;
    __m128 hi = negative_inf;
    std::size_t row = 0;
    for (; row + 4 <= n; row += 4) {
        const __m128 v = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + row)));
        std::int32_t bytes;
        std::memcpy(&bytes, presence + row, 4);
        __m128i state = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        state = _mm_unpacklo_epi16(state, zero);
        const __m128i not_finite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        const __m128 counts = _mm_castsi128_ps(_mm_andnot_si128(not_finite, _mm_cmpeq_epi32(state, zero)));
        const __m128 kept = _mm_and_ps(counts, v);
        lo = _mm_min_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, inf)), lo);
        hi = _mm_max_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, negative_inf)), hi);
    }
    return joined_bounds(lo, hi, bits, presence, row, n);
}

// The same where every row is present: plain minima and maxima four rows at
// a time, for min_ps and max_ps pass over a NaN operand as the scan does.
// An infinite value would become a bound, which tells to take the masked
// scan instead.
FloatBounds present_float_bounds(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 negative_inf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    // Eight rows a step in two sets of lanes; the lanes never take a NaN, so
    // joining the sets by minima and maxima gives the single set's values.
    __m128 lo = inf;
    __m128 hi = negative_inf;
    __m128 lo2 = inf;
    __m128 hi2 = negative_inf;
    std::size_t row = 0;
    for (; row + 8 <= n; row += 8) {
        const __m128 v = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + row)));
        const __m128 w = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + row + 4)));
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
        lo2 = _mm_min_ps(w, lo2);
        hi2 = _mm_max_ps(w, hi2);
    }
    lo = _mm_min_ps(lo2, lo);
    hi = _mm_max_ps(hi2, hi);
    for (; row + 4 <= n; row += 4) {
        const __m128 v = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + row)));
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpeq_ps(lo, negative_inf), _mm_cmpeq_ps(hi, inf))) != 0) {
        return float_bounds(bits, presence, n);
    }
    return joined_bounds(lo, hi, bits, presence, row, n);
}

// Bounds of zero found out of row order take the sign of the first zero.
void fix_zero_signs(PositionBounds& bounds, const Vec3f* positions, const std::uint8_t* presence,
                    std::size_t n) noexcept {
    for (int axis = 0; axis < 3; ++axis) {
        if (bounds.min[axis] != 0.0f && bounds.max[axis] != 0.0f) continue;
        const float zero_value = first_zero(positions[0].data() + axis, 3, presence, n);
        if (bounds.min[axis] == 0.0f) bounds.min[axis] = zero_value;
        if (bounds.max[axis] == 0.0f) bounds.max[axis] = zero_value;
    }
}

// The three registers' lanes merged, then rows from `row` on taken in order.
PositionBounds merged_bounds(const __m128 (&lo)[3], const __m128 (&hi)[3], const Vec3f* positions,
                             const std::uint8_t* presence, std::size_t row, std::size_t n) noexcept {
    PositionBounds bounds;
    for (int a = 0; a < 3; ++a) {
        alignas(16) float lows[4];
        alignas(16) float highs[4];
        _mm_store_ps(lows, lo[a]);
        _mm_store_ps(highs, hi[a]);
        for (int k = 0; k < 4; ++k) {
            const int axis = (4 * a + k) % 3;
            bounds.min[axis] = std::min(bounds.min[axis], lows[k]);
            bounds.max[axis] = std::max(bounds.max[axis], highs[k]);
        }
    }
    take_positions(bounds, positions, presence, row, n);
    fix_zero_signs(bounds, positions, presence, n);
    return bounds;
}

// Four rows at a time as three registers of (x, y, z) triples: lane k of
// register a always holds axis (4a + k) % 3, so each lane sees one axis.
PositionBounds masked_position_bounds(const Vec3f* positions, const std::uint8_t* presence, std::size_t n) noexcept {
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 negative_inf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128i zero = _mm_setzero_si128();
    const float* flat = positions[0].data();
    __m128 lo[3] = {inf, inf, inf};
    __m128 hi[3] = {negative_inf, negative_inf, negative_inf};
    std::size_t row = 0;
    for (; row + 4 <= n; row += 4) {
        std::int32_t bytes;
        std::memcpy(&bytes, presence + row, 4);
        __m128i state = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        state = _mm_unpacklo_epi16(state, zero);
        const __m128i present = _mm_cmpeq_epi32(state, zero);
        const __m128i masks[3] = {_mm_shuffle_epi32(present, _MM_SHUFFLE(1, 0, 0, 0)),
                                  _mm_shuffle_epi32(present, _MM_SHUFFLE(2, 2, 1, 1)),
                                  _mm_shuffle_epi32(present, _MM_SHUFFLE(3, 3, 3, 2))};
        for (int a = 0; a < 3; ++a) {
            const __m128 v = _mm_loadu_ps(flat + 3 * row + 4 * a);
            const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, magnitude), inf);
            const __m128 counts = _mm_and_ps(finite, _mm_castsi128_ps(masks[a]));
            const __m128 kept = _mm_and_ps(counts, v);
            lo[a] = _mm_min_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, inf)), lo[a]);
            hi[a] = _mm_max_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, negative_inf)), hi[a]);
        }
    }
    return merged_bounds(lo, hi, positions, presence, row, n);
}

// The builder writes NaN for every row without a position, and NaN never
// moves a bound (min_ps and max_ps keep the bound when a comparison fails):
// only an infinity of a present row needs the masks, so the plain bounds
// are taken first and the masked ones only when they reach an infinity.
PositionBounds position_bounds(const Vec3f* positions, const std::uint8_t* presence, std::size_t n) noexcept {
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 negative_inf = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    const float* flat = positions[0].data();
    __m128 lo[3] = {inf, inf, inf};
    __m128 hi[3] = {negative_inf, negative_inf, negative_inf};
    std::size_t row = 0;
    {
        // Eight rows a step in two sets of lanes, joined as the float bounds are.
        __m128 lo2[3] = {inf, inf, inf};
        __m128 hi2[3] = {negative_inf, negative_inf, negative_inf};
        for (; row + 8 <= n; row += 8) {
            for (int a = 0; a < 3; ++a) {
                const __m128 v = _mm_loadu_ps(flat + 3 * row + 4 * a);
                const __m128 w = _mm_loadu_ps(flat + 3 * row + 12 + 4 * a);
                lo[a] = _mm_min_ps(v, lo[a]);
                hi[a] = _mm_max_ps(v, hi[a]);
                lo2[a] = _mm_min_ps(w, lo2[a]);
                hi2[a] = _mm_max_ps(w, hi2[a]);
            }
        }
        for (int a = 0; a < 3; ++a) {
            lo[a] = _mm_min_ps(lo2[a], lo[a]);
            hi[a] = _mm_max_ps(hi2[a], hi[a]);
        }
    }
    for (; row + 4 <= n; row += 4) {
        for (int a = 0; a < 3; ++a) {
            const __m128 v = _mm_loadu_ps(flat + 3 * row + 4 * a);
            lo[a] = _mm_min_ps(v, lo[a]);
            hi[a] = _mm_max_ps(v, hi[a]);
        }
    }
    bool infinite = false;
    for (int a = 0; a < 3; ++a) {
        infinite |= _mm_movemask_ps(_mm_or_ps(_mm_cmpeq_ps(lo[a], negative_inf), _mm_cmpeq_ps(hi[a], inf))) != 0;
    }
    if (infinite) return masked_position_bounds(positions, presence, n);
    return merged_bounds(lo, hi, positions, presence, row, n);
}

#else

FloatBounds float_bounds(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    return float_bounds_in_order(bits, presence, n);
}

FloatBounds present_float_bounds(const std::uint32_t* bits, const std::uint8_t* presence, std::size_t n) noexcept {
    return float_bounds_in_order(bits, presence, n);
}

PositionBounds position_bounds(const Vec3f* positions, const std::uint8_t* presence, std::size_t n) noexcept {
    PositionBounds bounds;
    take_positions(bounds, positions, presence, 0, n);
    return bounds;
}

#endif

// Whether no value of the n > 0 values is below the one before it.
bool residues_ascend(const std::uint32_t* values, std::size_t n) noexcept {
    std::size_t row = 1;
#if defined(__SSE2__)
    // Each row against the row before, four at a time, as signed values
    // with their top bit flipped.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i falls = _mm_setzero_si128();
    for (; row + 4 <= n; row += 4) {
        const __m128i before = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + row - 1)), flip);
        const __m128i at = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + row)), flip);
        falls = _mm_or_si128(falls, _mm_cmpgt_epi32(before, at));
    }
    if (_mm_movemask_epi8(falls) != 0) return false;
#endif
    for (; row < n; ++row) {
        if (values[row] < values[row - 1]) return false;
    }
    return true;
}

EncodedColumn<std::uint32_t> plain_column(std::span<const std::uint32_t> values) {
    return EncodedColumn<std::uint32_t>(EncodedColumn<std::uint32_t>::Plain{
        SharedVec<std::uint32_t>(std::vector<std::uint32_t>(values.begin(), values.end()))});
}

// Float columns keep their bit patterns, as the pending columns hold them.
EncodedColumn<float> plain_float_column(std::span<const std::uint32_t> bits) {
    return EncodedColumn<float>(
        EncodedColumn<float>::Plain{SharedVec<std::uint32_t>(std::vector<std::uint32_t>(bits.begin(), bits.end()))});
}

// Whether some symbol of the column names one: NO_SYMBOL has every bit set,
// so only a block all of NO_SYMBOL keeps every bit of its AND. Columns that
// name symbols mostly do so from their first rows, so the scan stops at the
// first block that has one.
bool names_any(std::span<const std::uint32_t> symbols) noexcept {
    static_assert(NO_SYMBOL == 0xFFFFFFFFu);
    constexpr std::size_t kBlock = 64;
    const std::size_t n = symbols.size();
    std::size_t first = 0;
#if defined(__SSE2__)
    // Whole blocks sixteen rows a load: a block names one unless the AND of
    // its loads has every bit set.
    const __m128i none = _mm_set1_epi32(-1);
    for (; first + kBlock <= n; first += kBlock) {
        const auto* at = reinterpret_cast<const __m128i*>(symbols.data() + first);
        __m128i all = _mm_loadu_si128(at);
        for (std::size_t k = 1; k < kBlock / 4; ++k) all = _mm_and_si128(all, _mm_loadu_si128(at + k));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(all, none)) != 0xFFFF) return true;
    }
#endif
    for (std::size_t start = first; start < n; start += kBlock) {
        const std::size_t end = std::min(n, start + kBlock);
        std::uint32_t all = NO_SYMBOL;
        for (std::size_t row = start; row < end; ++row) all &= symbols[row];
        if (all != NO_SYMBOL) return true;
    }
    return false;
}

}  // namespace

void ChunkBuilder::reserve(std::size_t n) {
    coordinates_ = CoordinateBlock::with_capacity(n);
    p_.set_lead(0, rows_);
    // The pending columns start with room for the first chunk, or the model.
    // A chunk runs on to the end of the residue open at its 4,096th row, so
    // the room includes the rows of a large residue past that one. A model
    // size guessed from the text's length falls short for files of shorter
    // lines, so a small model is given a quarter more room, rather than
    // copying every pending row when it outgrows the guess.
    first_rows_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(n + n / 4, 16, kChunkRows + kResidueRows));
}

ChunkBuilder::Pending& ChunkBuilder::Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
        bytes = std::move(other.bytes);
        lanes = std::exchange(other.lanes, nullptr);
        capacity = std::exchange(other.capacity, 0);
        lead = std::exchange(other.lead, 0);
        positions = std::exchange(other.positions, nullptr);
        atom_names = std::exchange(other.atom_names, nullptr);
        auth_names = std::exchange(other.auth_names, nullptr);
        component_ids = std::exchange(other.component_ids, nullptr);
        alt_ids = std::exchange(other.alt_ids, nullptr);
        residues = std::exchange(other.residues, nullptr);
        occupancies = std::exchange(other.occupancies, nullptr);
        b_factors = std::exchange(other.b_factors, nullptr);
        atom_site_ids = std::exchange(other.atom_site_ids, nullptr);
        elements = std::exchange(other.elements, nullptr);
        occupancy_presence = std::exchange(other.occupancy_presence, nullptr);
        b_factor_presence = std::exchange(other.b_factor_presence, nullptr);
        formal_charges = std::exchange(other.formal_charges, nullptr);
        formal_charge_presence = std::exchange(other.formal_charge_presence, nullptr);
        position_presence = std::exchange(other.position_presence, nullptr);
    }
    return *this;
}

ChunkBuilder::Pending& ChunkBuilder::Pending::operator=(const Pending& other) {
    if (this == &other) return *this;
    if (other.capacity == 0) {
        *this = Pending();
        return *this;
    }
    // The same layout over buffers of the same size: a copy of the bytes
    // copies every column.
    lead = other.lead;
    resize(other.capacity, 0);
    // The columns follow each other from the first, atom_names.
    std::memcpy(atom_names, other.atom_names, capacity * kRowBytes);
    std::memcpy(static_cast<void*>(lanes), other.lanes, staged_lanes(capacity) * sizeof(CoordLane));
    return *this;
}

void ChunkBuilder::Pending::Give::operator()(std::byte* block) const noexcept { block_pool::give(block, size); }

void ChunkBuilder::Pending::set_lead(std::uint32_t slot, std::size_t keep) noexcept {
    if (lanes != nullptr) {
        Vec3f* moved = reinterpret_cast<Vec3f*>(lanes->xyz.data()) + slot;
        if (keep != 0 && moved != positions) std::memmove(moved, positions, keep * sizeof(Vec3f));
        positions = moved;
    }
    lead = slot;
}

void ChunkBuilder::Pending::resize(std::size_t rows, std::size_t keep) {
    // Widest elements first, so that every column starts aligned for its type.
    static_assert(alignof(Vec3f) <= alignof(std::uint32_t) && sizeof(Vec3f) % alignof(std::uint32_t) == 0);
    // The lanes first, aligned within the block by hand: an aligned
    // allocation of their own costs a small read more than its rows do.
    const std::size_t lane_bytes = staged_lanes(rows) * sizeof(CoordLane);
    const std::size_t total = alignof(CoordLane) - 1 + lane_bytes + rows * kRowBytes;
    std::unique_ptr<std::byte[], Give> fresh(static_cast<std::byte*>(block_pool::take(total)), Give{total});
    void* start = fresh.get();
    std::size_t room = alignof(CoordLane) - 1 + lane_bytes;
    start = std::align(alignof(CoordLane), lane_bytes, start, room);
    // Staged lanes are left uninitialised: every slot a chunk hands over is
    // written first, by a row or by the block's clearing of its last lane.
    CoordLane* staged = static_cast<CoordLane*>(start);
    Vec3f* staged_positions = reinterpret_cast<Vec3f*>(staged->xyz.data()) + lead;
    if (keep != 0) std::memcpy(staged_positions, positions, keep * sizeof(Vec3f));
    positions = staged_positions;
    lanes = staged;
    std::byte* at = static_cast<std::byte*>(start) + lane_bytes;
    const auto place = [&]<class T>(T*& column) {
        T* moved = reinterpret_cast<T*>(at);
        if (keep != 0) std::memcpy(moved, column, keep * sizeof(T));
        column = moved;
        at += rows * sizeof(T);
    };
    place(atom_names);
    place(auth_names);
    place(component_ids);
    place(alt_ids);
    place(residues);
    place(occupancies);
    place(b_factors);
    place(atom_site_ids);
    place(elements);
    place(occupancy_presence);
    place(b_factor_presence);
    place(formal_charges);
    place(formal_charge_presence);
    place(position_presence);
    bytes = std::move(fresh);
    capacity = rows;
}

void ChunkBuilder::grow(std::size_t rows) { p_.resize(rows, rows_); }

void ChunkBuilder::append(const RowColumns& in) {
    const std::size_t n = in.residues.size();
    std::size_t k = 0;
    while (k < n) {
        std::size_t take = 0;
        if (rows_ < chunk_rows_) {
            take = std::min<std::size_t>(n - k, chunk_rows_ - rows_);
        } else {
            // Past the chunk's size only the open residue's rows still join it.
            const std::uint32_t open = p_.residues[rows_ - 1];
            while (k + take < n && in.residues[k + take] == open) ++take;
            if (take == 0) {
                close();
                continue;
            }
        }
        const std::size_t row = rows_;
        if (row + take > p_.capacity) {
            grow(std::max(row + take, row == 0 ? std::size_t{first_rows_} : 2 * row));
        }
        const auto copy = [&](const auto& from, auto* to) {
            std::memcpy(to + row, from.data() + k, take * sizeof(from[0]));
        };
        copy(in.positions, p_.positions);
        copy(in.position_presence, p_.position_presence);
        copy(in.elements, p_.elements);
        copy(in.names, p_.atom_names);
        copy(in.auth_names, p_.auth_names);
        copy(in.component_ids, p_.component_ids);
        copy(in.alt_ids, p_.alt_ids);
        copy(in.residues, p_.residues);
        copy(in.occupancies, p_.occupancies);
        copy(in.occupancy_presence, p_.occupancy_presence);
        copy(in.b_factors, p_.b_factors);
        copy(in.b_factor_presence, p_.b_factor_presence);
        copy(in.formal_charges, p_.formal_charges);
        copy(in.formal_charge_presence, p_.formal_charge_presence);
        copy(in.atom_site_ids, p_.atom_site_ids);
        rows_ = static_cast<std::uint32_t>(row + take);
        k += take;
    }
}

ChunkSummary ChunkBuilder::summarise(const Vec3f* positions) const {
    ChunkSummary summary;
    const std::size_t n = rows_;
    if (n == 0) return summary;

    // Flags and residue bounds: one reduction per loop, so that each is vectorised.
    std::uint8_t presence_bits = 0;
    for (std::size_t row = 0; row < n; ++row) presence_bits |= p_.position_presence[row];
    std::uint32_t alt_bits = 0;
#pragma GCC unroll 4
    for (std::size_t row = 0; row < n; ++row) alt_bits |= p_.alt_ids[row];
    // Readers push rows in residue order: the bounds are then the first and
    // the last row's residues, which a check that no row's residue is below
    // the one before tells. Rows in another order take the full scan.
    std::uint32_t residue_min = p_.residues[0];
    std::uint32_t residue_max = p_.residues[n - 1];
    if (!residues_ascend(p_.residues, n)) {
        residue_max = residue_min;
        std::size_t row = 0;
#if defined(__SSE2__)
        // Unsigned bounds as signed ones of the values with their top bit flipped.
        const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
        __m128i lo = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(residue_min)), flip);
        __m128i hi = lo;
        for (; row + 4 <= n; row += 4) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p_.residues + row)), flip);
            const __m128i below = _mm_cmpgt_epi32(lo, v);
            lo = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, lo));
            const __m128i above = _mm_cmpgt_epi32(v, hi);
            hi = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, hi));
        }
        alignas(16) std::uint32_t lows[4];
        alignas(16) std::uint32_t highs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_xor_si128(lo, flip));
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_xor_si128(hi, flip));
        for (int lane = 0; lane < 4; ++lane) {
            residue_min = std::min(residue_min, lows[lane]);
            residue_max = std::max(residue_max, highs[lane]);
        }
#endif
        for (; row < n; ++row) {
            residue_min = std::min(residue_min, p_.residues[row]);
            residue_max = std::max(residue_max, p_.residues[row]);
        }
    }
    static_assert(presence_byte(Presence::Present) == 0);
    summary.has_absent_positions = presence_bits != 0;
    summary.has_alt_ids = alt_bits != 0;
    summary.residue_min = residue_min;
    summary.residue_max = residue_max;

    if (n < 256) {
        // Fewer rows than element numbers: each row sets its bit.
        bool hydrogen = false;
        for (std::size_t row = 0; row < n; ++row) {
            const unsigned e = p_.elements[row];
            summary.elements[(e % 128u) / 32] |= 1u << (e % 32);
            hydrogen |= e == 1;
        }
        summary.has_hydrogen = hydrogen;
    } else {
        std::array<std::uint8_t, 256> seen{};
        std::size_t row = 0;
#if defined(__SSE2__)
        // A chunk mostly holds a few elements: each block of sixteen rows is
        // compared with the elements found so far, and a row of another adds
        // it. Past eight elements the table below takes the rest.
        {
            constexpr unsigned kMostFound = 8;
            __m128i found[kMostFound];
            unsigned count = 0;
            while (row + 16 <= n) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_.elements + row));
                __m128i known = _mm_setzero_si128();
                for (unsigned k = 0; k < count; ++k) known = _mm_or_si128(known, _mm_cmpeq_epi8(block, found[k]));
                const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(known)) & 0xFFFFu;
                if (other == 0) {
                    row += 16;
                    continue;
                }
                if (count == kMostFound) break;
                const std::uint8_t e = p_.elements[row + static_cast<std::size_t>(std::countr_zero(other))];
                seen[e] = 1;
                found[count++] = _mm_set1_epi8(static_cast<char>(e));
            }
        }
#endif
#pragma GCC unroll 4
        for (; row < n; ++row) seen[p_.elements[row]] = 1;
        for (unsigned e = 0; e < seen.size(); ++e) {
            if (seen[e] != 0) summary.elements[(e % 128u) / 32] |= 1u << (e % 32);
        }
        summary.has_hydrogen = seen[1] != 0;
    }

    if (positions != nullptr) {
        const PositionBounds bounds = position_bounds(positions, p_.position_presence, n);
        summary.min = bounds.min;
        summary.max = bounds.max;
    }
    // Columns whose rows are all present, as most are, skip the masks; a
    // column with no row present (PQR files have no occupancies) has no bounds.
    const auto bounds_of = [n](const std::uint32_t* bits, const std::uint8_t* presence) {
        std::uint8_t other = 0;
        std::uint8_t lowest = 0xFF;
        for (std::size_t row = 0; row < n; ++row) {
            other |= presence[row];
            lowest = std::min(lowest, presence[row]);
        }
        if (lowest != kPresent) return FloatBounds{};
        return other == 0 ? present_float_bounds(bits, presence, n) : float_bounds(bits, presence, n);
    };
    const FloatBounds occupancy = bounds_of(p_.occupancies, p_.occupancy_presence);
    if (occupancy.any()) {
        summary.occupancy_min = occupancy.min;
        summary.occupancy_max = occupancy.max;
    }
    const FloatBounds b_factor = bounds_of(p_.b_factors, p_.b_factor_presence);
    if (b_factor.any()) {
        summary.b_factor_min = b_factor.min;
        summary.b_factor_max = b_factor.max;
    }
    return summary;
}

void ChunkBuilder::close() {
    if (rows_ == 0) return;
    const std::size_t n = rows_;
    // The chunk's positions join the block here, after those of the chunks before.
    const std::uint32_t first_atom = coordinates_.len();
    coordinates_.append_staged(std::span(p_.lanes, Pending::staged_lanes(p_.capacity)), n);
    const std::uint32_t end_atom = coordinates_.len();
    const std::uint32_t rows = end_atom - first_atom;
    const auto pending = [n](const auto* column) { return std::span(column, n); };

    AtomChunkColumns columns;
    columns.occupancy_validity = compact_validity(pending(p_.occupancy_presence), rows);
    columns.b_factor_validity = compact_validity(pending(p_.b_factor_presence), rows);
    columns.formal_charge_validity = compact_validity(pending(p_.formal_charge_presence), rows);
    columns.position_validity = compact_validity(pending(p_.position_presence), rows);
    columns.element = EncodedColumn<std::uint8_t>::encode(pending(p_.elements));
    columns.atom_name = plain_column(pending(p_.atom_names));
    if (names_any(pending(p_.auth_names))) columns.auth_name = plain_column(pending(p_.auth_names));
    if (names_any(pending(p_.component_ids))) {
        columns.component_id = EncodedColumn<std::uint32_t>::encode(pending(p_.component_ids));
    }
    columns.alt_id = EncodedColumn<std::uint32_t>::encode(pending(p_.alt_ids));

    std::vector<std::uint32_t> checkpoints;
    checkpoints.reserve((n + ParentMapping::kBuilderStride - 1) / ParentMapping::kBuilderStride);
    for (std::size_t row = 0; row < n; row += ParentMapping::kBuilderStride) {
        checkpoints.push_back(p_.residues[row]);
    }
    columns.parents = ParentMapping{SharedVec<std::uint32_t>(std::move(checkpoints)), ParentMapping::kBuilderStride};

    columns.occupancy = plain_float_column(pending(p_.occupancies));
    columns.b_factor = plain_float_column(pending(p_.b_factors));
    columns.formal_charge = EncodedColumn<std::int8_t>::encode(pending(p_.formal_charges));
    columns.atom_site_id = EncodedColumn<std::uint32_t>::encode(pending(p_.atom_site_ids));

    chunks_.emplace_back(first_atom, end_atom, summarise(rows == n ? p_.positions : nullptr), std::move(columns));

    rows_ = 0;
    // The next chunk's rows continue the block from its new length.
    p_.set_lead(coordinates_.len() % CoordLane::kSlots, 0);
}

BuiltChunks ChunkBuilder::finish() && {
    close();
    return BuiltChunks{std::move(chunks_), std::move(coordinates_)};
}

}  // namespace korvalin::core
