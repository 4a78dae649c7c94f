#include "xtal/assembly/materialize.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <exception>
#include <map>
#include <tuple>
#include <type_traits>

#include "core/structure/validate.hpp"
#include "core/topology/child_ranges.hpp"
#include "core/util/numeric_buffer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::xtal {
namespace {

constexpr std::uint64_t kRowLimit = core::MAX_TABLE_ROWS;
// The NaN the chunk builder stores for a row without position.
constexpr std::uint32_t kQuietNanBits = 0x7FC00000u;

constexpr std::uint8_t kPresentByte = static_cast<std::uint8_t>(core::Presence::Present);
constexpr std::uint8_t kUnknownByte = static_cast<std::uint8_t>(core::Presence::Unknown);

core::Diagnostic invariant() { return core::Diagnostic(core::Code::error(9001)); }

template <typename V>
bool try_reserve(V& v, std::uint64_t n) {
    try {
        v.reserve(static_cast<std::size_t>(n));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The states of rows first .. first + count of a mask, one byte each.
void presence_bytes(const core::ValidityMask& mask, std::uint32_t first, std::uint8_t* out, std::uint32_t count) {
    if (mask.is_all_present() && mask.size() >= first + count) {
        std::fill_n(out, count, kPresentByte);
        return;
    }
    if (!mask.is_all_present()) {
        // Present where the present bit is set, else Unknown where the
        // unknown bit is, else Absent (also past either vector's end).
        static_assert(kPresentByte == 0 && kUnknownByte == 1);
        const auto bits = [](const core::BitVec& v) { return std::pair(v.words(), v.size()); };
        const auto [present, present_len] = bits(mask.present_bits());
        const auto [unknown, unknown_len] = bits(mask.unknown_bits());
        const auto bit = [](std::span<const std::uint64_t> words, std::uint32_t len, std::uint32_t row) {
            const std::size_t word = row >> 6;
            return row < len && word < words.size() ? static_cast<std::uint8_t>((words[word] >> (row & 63)) & 1u)
                                                    : std::uint8_t{0};
        };
        const std::uint64_t end = std::uint64_t{first} + count;
        const auto covers = [end](std::span<const std::uint64_t> words, std::uint32_t len) {
            return end <= len && end <= std::uint64_t{words.size()} * 64;
        };
        if (covers(present, present_len) && covers(unknown, unknown_len)) {
            // Every row within both vectors: no bounds to look at. A whole
            // word of rows in one state is filled at once.
            for (std::uint32_t k = 0; k < count;) {
                const std::uint32_t row = first + k;
                const std::uint64_t p_word = present[row >> 6];
                const std::uint64_t u_word = unknown[row >> 6];
                constexpr std::uint64_t kAll = ~std::uint64_t{0};
                const bool uniform = p_word == kAll || (p_word == 0 && (u_word == 0 || u_word == kAll));
                if ((row & 63) == 0 && count - k >= 64 && uniform) {
                    // All present (0), all unknown (1) or all absent (2).
                    const std::uint8_t state = p_word == kAll ? 0 : u_word == kAll ? 1 : 2;
                    std::fill_n(out + k, 64, state);
                    k += 64;
                    continue;
                }
                const auto p = static_cast<std::uint8_t>((p_word >> (row & 63)) & 1u);
                const auto u = static_cast<std::uint8_t>((u_word >> (row & 63)) & 1u);
                out[k] = static_cast<std::uint8_t>((1 - p) * (2 - u));
                ++k;
            }
            return;
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint8_t p = bit(present, present_len, first + k);
            const std::uint8_t u = bit(unknown, unknown_len, first + k);
            out[k] = static_cast<std::uint8_t>((1 - p) * (2 - u));
        }
        return;
    }
    for (std::uint32_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(mask.get(first + k));
}

// The residue range [first, first + count) of a chain; none when the chain
// is outside either column or the end passes 32 bits.
std::optional<core::ChildRange> residue_rows(const core::ChainTable& chains, std::uint32_t chain) {
    return core::child_range_of(chains.first_residue.span(), chains.residue_count.span(), chain);
}

// The positions copies are read from: the source's first coordinate block.
const core::CoordinateBlock* first_block(const core::StructureData& data) { return data.coordinates.current_block(); }

// The values first, first + 1, ... of `rows` rows, as steps of one; `ones`
// holds rows - 1 ones, shared by every copy of a chunk.
core::EncodedColumn<std::uint32_t> consecutive(std::uint32_t first, std::uint32_t rows,
                                               const core::SharedVec<std::int32_t>& ones) {
    using Column = core::EncodedColumn<std::uint32_t>;
    if (rows < 2) return Column(Column::Constant{first, rows});
    std::vector<std::int64_t> checkpoints;
    checkpoints.reserve((rows - 1) / Column::CHECKPOINT_INTERVAL);
    for (std::uint32_t row = Column::CHECKPOINT_INTERVAL; row < rows; row += Column::CHECKPOINT_INTERVAL) {
        checkpoints.push_back(std::int64_t{first} + row);
    }
    return Column(Column::Delta{ones, core::SharedVec<std::int64_t>(std::move(checkpoints)), first});
}

// R x + t in 64 bits, row by row as Rigid::apply sums it, rounded to 32 bits.
inline core::Vec3f moved(const geom::Rigid& t, const core::Vec3f& p) {
    const geom::Mat3& r = t.rotation;
    const geom::Vec3& v = t.translation;
    const double x = p[0], y = p[1], z = p[2];
    return {static_cast<float>(r[0] * x + r[1] * y + r[2] * z + v[0]),
            static_cast<float>(r[3] * x + r[4] * y + r[5] * z + v[1]),
            static_cast<float>(r[6] * x + r[7] * y + r[8] * z + v[2])};
}

// Whether moved(t, p) is p + 0 for every finite p: R the identity (zeros of
// either sign) and t three +0, whose sum turns a -0 into +0 and leaves
// every other value as it is.
bool keeps_positions(const geom::Rigid& t) {
    for (int i = 0; i < 9; ++i) {
        if (t.rotation[i] != (i % 4 == 0 ? 1.0 : 0.0)) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::bit_cast<std::uint64_t>(t.translation[i]) != 0) return false;
    }
    return true;
}

#if defined(__SSE2__)
// The x, y and z lanes of running minima and maxima as a chunk's bounds.
void store_bounds(__m128 lo, __m128 hi, core::ChunkSummary& summary) noexcept {
    alignas(16) float lows[4];
    alignas(16) float highs[4];
    _mm_store_ps(lows, lo);
    _mm_store_ps(highs, hi);
    summary.min = {lows[0], lows[1], lows[2]};
    summary.max = {highs[0], highs[1], highs[2]};
}
#endif

// Widens the summary's per-axis bounds over the positions: rows without a
// position hold NaN, which no comparison takes, and a present position is
// finite (the final check refuses the structure otherwise).
void widen_bounds(core::ChunkSummary& summary, std::span<const core::Vec3f> positions) {
#if defined(__SSE2__)
    // x, y and z in three lanes of one register, each a scan in row order:
    // min_ps(p, lo) is p < lo ? p : lo.
    __m128 lo = _mm_setr_ps(summary.min[0], summary.min[1], summary.min[2], 0.0f);
    __m128 hi = _mm_setr_ps(summary.max[0], summary.max[1], summary.max[2], 0.0f);
    for (const core::Vec3f& p : positions) {
        const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p.data())));
        const __m128 v = _mm_movelh_ps(xy, _mm_load_ss(p.data() + 2));
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
    }
    store_bounds(lo, hi, summary);
#else
    core::Vec3f lo = summary.min;
    core::Vec3f hi = summary.max;
    for (const core::Vec3f& p : positions) {
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = p[axis] < lo[axis] ? p[axis] : lo[axis];
            hi[axis] = p[axis] > hi[axis] ? p[axis] : hi[axis];
        }
    }
    summary.min = lo;
    summary.max = hi;
#endif
}

// Rows [0, n) placed under t into `out`: R x + t (x + 0 when t keeps
// positions) where the row has a position, the builder's NaN where
// `present` (null: every row has one) says it has none; the summary's
// per-axis bounds widened over them as widen_bounds does.
template <bool Keeps, bool Masked>
void place_rows_as(const geom::Rigid& t, const core::Vec3f* in, const std::uint8_t* present, core::Vec3f* out,
                   std::size_t n, core::ChunkSummary& summary) {
    const geom::Mat3& r = t.rotation;
    const geom::Vec3& v = t.translation;
#if defined(__SSE2__)
    // x and y of a row side by side in one register, each lane summed in
    // the order of `moved`; z alone. The bounds keep x, y, z in three lanes
    // of one register each: min_ps(p, lo) is p < lo ? p : lo, as above.
    const __m128d c0 = _mm_set_pd(r[3], r[0]);
    const __m128d c1 = _mm_set_pd(r[4], r[1]);
    const __m128d c2 = _mm_set_pd(r[5], r[2]);
    const __m128d ct = _mm_set_pd(v[1], v[0]);
    const double r6 = r[6], r7 = r[7], r8 = r[8], t2 = v[2];
    const __m128 zero = _mm_setzero_ps();
    const __m128 nan = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(kQuietNanBits)));
    __m128 lo = _mm_setr_ps(summary.min[0], summary.min[1], summary.min[2], 0.0f);
    __m128 hi = _mm_setr_ps(summary.max[0], summary.max[1], summary.max[2], 0.0f);
    for (std::size_t k = 0; k < n; ++k) {
        __m128 p;
        if constexpr (Keeps) {
            const __m128 xy = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(in[k].data())));
            p = _mm_add_ps(_mm_movelh_ps(xy, _mm_load_ss(in[k].data() + 2)), zero);
        } else {
            const double px = in[k][0], py = in[k][1], pz = in[k][2];
            const __m128d xy =
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(c0, _mm_set1_pd(px)), _mm_mul_pd(c1, _mm_set1_pd(py))),
                                      _mm_mul_pd(c2, _mm_set1_pd(pz))),
                           ct);
            const float z = static_cast<float>(r6 * px + r7 * py + r8 * pz + t2);
            p = _mm_movelh_ps(_mm_cvtpd_ps(xy), _mm_set_ss(z));
        }
        if constexpr (Masked) {
            if (present[k] == 0) p = nan;
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(out[k].data()), p);
        _mm_store_ss(out[k].data() + 2, _mm_movehl_ps(p, p));
        lo = _mm_min_ps(p, lo);
        hi = _mm_max_ps(p, hi);
    }
    store_bounds(lo, hi, summary);
#else
    const double r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4], r5 = r[5], r6 = r[6], r7 = r[7], r8 = r[8];
    const double t0 = v[0], t1 = v[1], t2 = v[2];
    const float nan = std::bit_cast<float>(kQuietNanBits);
    float lx = summary.min[0], ly = summary.min[1], lz = summary.min[2];
    float hx = summary.max[0], hy = summary.max[1], hz = summary.max[2];
    for (std::size_t k = 0; k < n; ++k) {
        float x, y, z;
        if constexpr (Keeps) {
            x = in[k][0] + 0.0f;
            y = in[k][1] + 0.0f;
            z = in[k][2] + 0.0f;
        } else {
            const double px = in[k][0], py = in[k][1], pz = in[k][2];
            x = static_cast<float>(r0 * px + r1 * py + r2 * pz + t0);
            y = static_cast<float>(r3 * px + r4 * py + r5 * pz + t1);
            z = static_cast<float>(r6 * px + r7 * py + r8 * pz + t2);
        }
        if constexpr (Masked) {
            if (present[k] == 0) x = y = z = nan;
        }
        out[k] = core::Vec3f{x, y, z};
        lx = x < lx ? x : lx;
        ly = y < ly ? y : ly;
        lz = z < lz ? z : lz;
        hx = x > hx ? x : hx;
        hy = y > hy ? y : hy;
        hz = z > hz ? z : hz;
    }
    summary.min = {lx, ly, lz};
    summary.max = {hx, hy, hz};
#endif
}

void place_rows(const geom::Rigid& t, bool keeps, const core::Vec3f* in, const std::uint8_t* present, core::Vec3f* out,
                std::size_t n, core::ChunkSummary& summary) {
    if (keeps) {
        if (present != nullptr) return place_rows_as<true, true>(t, in, present, out, n, summary);
        return place_rows_as<true, false>(t, in, present, out, n, summary);
    }
    if (present != nullptr) return place_rows_as<false, true>(t, in, present, out, n, summary);
    place_rows_as<false, false>(t, in, present, out, n, summary);
}

}  // namespace

// The atom rows of one source chain as a template of chunks: rows numbered
// from 0, residues numbered from 0 within the chain, serials left 0 and the
// source positions (NaN where absent). Every copy of the chain shares the
// template's columns and gets its own residue checkpoints, serials and
// positions.
// The columns of one chain's rows as the chunk builder takes them; kept with
// the chain's template so that their room is reused. Every column but the
// serials is written whole for each chain before it is read, so new rows
// are left uninitialised; the serials stay zero.
struct ChainColumns {
    core::Buffer<core::Vec3f> positions;
    core::Buffer<std::uint8_t> position_presence, elements, occupancy_presence, b_factor_presence, charge_presence;
    core::Buffer<std::uint32_t> names, auth_names, components, alt_ids;
    std::vector<std::uint32_t> site_ids;
    core::Buffer<std::uint32_t> residues;  // the residue of each row, from 0 in the chain
    core::Buffer<float> occupancies, b_factors;
    core::Buffer<std::int8_t> charges;

    // Room for n rows; the positions too unless they are written elsewhere.
    void resize(std::size_t n, bool with_positions) {
        if (with_positions) positions.resize(n);
        for (auto* v : {&position_presence, &elements, &occupancy_presence, &b_factor_presence, &charge_presence}) {
            v->resize(n);
        }
        for (auto* v : {&names, &auth_names, &components, &alt_ids}) v->resize(n);
        site_ids.resize(n);  // never written: zeros
        occupancies.resize(n);
        b_factors.resize(n);
        charges.resize(n);
    }
};

namespace {

bool finite(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u; }

// The values as a plain column; floats keep their bit patterns.
template <typename T>
core::EncodedColumn<T> plain_of(std::span<const T> values) {
    using Column = core::EncodedColumn<T>;
    using Stored = typename Column::Stored;
    std::vector<Stored> stored(values.size());
    if constexpr (std::is_same_v<T, float>) {
        for (std::size_t i = 0; i < values.size(); ++i) stored[i] = std::bit_cast<std::uint32_t>(values[i]);
    } else {
        std::copy(values.begin(), values.end(), stored.begin());
    }
    return Column(typename Column::Plain{core::SharedVec<Stored>(std::move(stored))});
}

// Whether any of the values names a symbol.
bool any_symbol(std::span<const std::uint32_t> values) {
    std::uint32_t missing = ~std::uint32_t{0};
    for (const std::uint32_t v : values) missing &= v == core::NO_SYMBOL ? ~std::uint32_t{0} : 0u;
    return missing == 0;
}

// The bounds of the present, finite values as a scan in row order finds
// them: a bound of zero keeps the sign of the first zero that counts.
void take_bounds(std::span<const float> values, std::span<const std::uint8_t> presence, std::optional<float>& min,
                 std::optional<float>& max) {
    const std::size_t n = values.size();
    float lo = core::ChunkSummary::kInf;
    float hi = -core::ChunkSummary::kInf;
    std::size_t row = 0;
#if defined(__SSE2__)
    {
        // Four lanes, each a scan in order of its rows; rows that do not
        // count offer the infinity that never moves a bound.
        const __m128 inf = _mm_set1_ps(core::ChunkSummary::kInf);
        const __m128 negative_inf = _mm_set1_ps(-core::ChunkSummary::kInf);
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        const __m128i zero = _mm_setzero_si128();
        __m128 lows = inf;
        __m128 highs = negative_inf;
        for (; row + 4 <= n; row += 4) {
            const __m128 v = _mm_loadu_ps(values.data() + row);
            std::int32_t bytes;
            std::memcpy(&bytes, presence.data() + row, 4);
            __m128i state = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
            state = _mm_unpacklo_epi16(state, zero);
            const __m128i not_finite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
            const __m128 counts = _mm_castsi128_ps(_mm_andnot_si128(not_finite, _mm_cmpeq_epi32(state, zero)));
            const __m128 kept = _mm_and_ps(counts, v);
            lows = _mm_min_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, inf)), lows);
            highs = _mm_max_ps(_mm_or_ps(kept, _mm_andnot_ps(counts, negative_inf)), highs);
        }
        alignas(16) float l[4];
        alignas(16) float h[4];
        _mm_store_ps(l, lows);
        _mm_store_ps(h, highs);
        for (int lane = 0; lane < 4; ++lane) {
            lo = std::min(lo, l[lane]);
            hi = std::max(hi, h[lane]);
        }
    }
#endif
    for (; row < n; ++row) {
        const float v = values[row];
        if (presence[row] != kPresentByte || !finite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo == 0.0f || hi == 0.0f) {
        float first_zero = 0.0f;
        for (std::size_t k = 0; k < n; ++k) {
            if (presence[k] == kPresentByte && values[k] == 0.0f) {
                first_zero = values[k];
                break;
            }
        }
        if (lo == 0.0f) lo = first_zero;
        if (hi == 0.0f) hi = first_zero;
    }
    if (lo <= hi) {
        min = lo;
        max = hi;
    }
}

// The n rows of one chain as one chunk over atoms [0, n), with the columns,
// masks, residue checkpoints and summary the chunk builder gives the same
// rows when they fit one of its chunks; columns are kept plain, and the
// serials are left for the caller to number. `bounds` holds the per-axis
// bounds of the rows' positions.
core::AtomChunk direct_chunk(const ChainColumns& cols, const core::ChunkSummary& bounds, std::size_t n) {
    const auto rows = static_cast<std::uint32_t>(n);
    const auto head = [n](const auto& column) { return std::span(column.data(), n); };
    core::AtomChunkColumns columns;
    columns.occupancy_validity = core::compact_validity(head(cols.occupancy_presence), rows);
    columns.b_factor_validity = core::compact_validity(head(cols.b_factor_presence), rows);
    columns.formal_charge_validity = core::compact_validity(head(cols.charge_presence), rows);
    columns.position_validity = core::compact_validity(head(cols.position_presence), rows);
    const std::span<const std::uint8_t> elements = head(cols.elements);
    const std::span<const std::uint32_t> alt_ids = head(cols.alt_ids);
    columns.element = plain_of(elements);
    columns.atom_name = plain_of(std::span<const std::uint32_t>(head(cols.names)));
    if (any_symbol(head(cols.auth_names))) {
        columns.auth_name = plain_of(std::span<const std::uint32_t>(head(cols.auth_names)));
    }
    if (any_symbol(head(cols.components))) {
        columns.component_id = plain_of(std::span<const std::uint32_t>(head(cols.components)));
    }
    columns.alt_id = plain_of(alt_ids);
    std::vector<std::uint32_t> checkpoints;
    checkpoints.reserve((n + core::ParentMapping::kBuilderStride - 1) / core::ParentMapping::kBuilderStride);
    for (std::size_t row = 0; row < n; row += core::ParentMapping::kBuilderStride) {
        checkpoints.push_back(cols.residues[row]);
    }
    columns.parents = core::ParentMapping{core::SharedVec<std::uint32_t>(std::move(checkpoints)),
                                          core::ParentMapping::kBuilderStride};
    columns.occupancy = plain_of(std::span<const float>(head(cols.occupancies)));
    columns.b_factor = plain_of(std::span<const float>(head(cols.b_factors)));
    columns.formal_charge = plain_of(std::span<const std::int8_t>(head(cols.charges)));

    core::ChunkSummary summary;
    summary.min = bounds.min;
    summary.max = bounds.max;
    if (n > 0) {
        std::uint8_t presence_bits = 0;
        for (const std::uint8_t b : head(cols.position_presence)) presence_bits |= b;
        std::uint32_t alt_bits = 0;
        for (const std::uint32_t a : alt_ids) alt_bits |= a;
        summary.has_absent_positions = presence_bits != 0;
        summary.has_alt_ids = alt_bits != 0;
        // A chain's rows follow its residues in order.
        summary.residue_min = cols.residues[0];
        summary.residue_max = cols.residues[n - 1];
        std::array<std::uint8_t, 256> seen{};
        for (const std::uint8_t e : elements) seen[e] = 1;
        for (unsigned e = 0; e < seen.size(); ++e) {
            if (seen[e] != 0) summary.elements[(e % 128u) / 32] |= 1u << (e % 32);
        }
        summary.has_hydrogen = seen[1] != 0;
        take_bounds(head(cols.occupancies), head(cols.occupancy_presence), summary.occupancy_min,
                    summary.occupancy_max);
        take_bounds(head(cols.b_factors), head(cols.b_factor_presence), summary.b_factor_min, summary.b_factor_max);
    }
    return core::AtomChunk(0, rows, summary, std::move(columns));
}

}  // namespace

struct Materializer::DecodedChain {
    bool valid = false;
    std::uint32_t chain = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::vector<core::AtomChunk> chunks;
    core::Buffer<core::Vec3f> positions;  // a template's source positions
    std::uint32_t atoms = 0;
    core::Buffer<std::uint8_t> present;
    std::vector<std::uint32_t> residue_atoms;  // atoms per source residue
    // Per template chunk, the steps of one that number its copies' serials.
    std::vector<core::SharedVec<std::int32_t>> ones;
    // Where the chain's rows are read into; shared by every template of a build.
    ChainColumns* scratch = nullptr;
    // The range is copied once: its rows are built as the target's directly.
    bool once = false;
};

// Where the only copy of a chain goes: its transform and the target residue
// of its first residue.
struct Materializer::Placement {
    geom::Rigid transform;
    std::uint32_t residue_base = 0;
    // Where the copy's positions go, when the room is there: the target's
    // own, after the copies before it.
    std::span<core::Vec3f> positions;
};

core::Diagnostic capacity(std::string_view limit) {
    return core::Diagnostic(core::Code::error(1901)).with_context("limit", limit);
}

std::expected<Materializer, core::Diagnostic> Materializer::create(const AssemblyView& view, LabelLedger ledger,
                                                                   std::uint32_t atom_offset) {
    const core::StructureData& source = view.structure().data();
    const std::span<const InstanceRecord> records = view.instances();
    std::uint64_t atoms = 0;
    for (const InstanceRecord& record : records) {
        const std::uint64_t length = record.atom_end > record.atom_start ? record.atom_end - record.atom_start : 0;
        if (__builtin_add_overflow(atoms, length, &atoms)) return std::unexpected(capacity("atoms"));
    }
    std::uint64_t residues = 0;
    for (const InstanceRecord& record : records) {
        const auto rows = residue_rows(source.topology.chains, record.chain.value());
        if (!rows) return std::unexpected(invariant());
        if (__builtin_add_overflow(residues, std::uint64_t{rows->size()}, &residues)) {
            return std::unexpected(capacity("residues"));
        }
    }
    Materializer m(view, std::move(ledger), atom_offset);
    if (!source.secondary.structure().empty() && !try_reserve(m.secondary_codes_, residues)) {
        return std::unexpected(capacity("secondary rows"));
    }
    if (!source.secondary.source().empty() && !try_reserve(m.secondary_sources_, residues)) {
        return std::unexpected(capacity("secondary rows"));
    }
    m.target_.cell = source.cell;
    m.target_.metadata = source.metadata;
    m.target_.topology.entities = source.topology.entities;
    m.target_.symbols = source.symbols;
    if (!try_reserve(m.spans_, records.size())) return std::unexpected(capacity("assembly instances"));
    // A total of 2^32 atoms or more is refused where the copy passes it.
    if (atoms < kRowLimit && !try_reserve(m.instance_ids_, atoms)) {
        return std::unexpected(capacity("atoms"));
    }
    m.total_atoms_ = atoms;
    if (atoms < kRowLimit && !try_reserve(m.positions_, atoms)) return std::unexpected(capacity("atoms"));
    return m;
}

std::expected<void, core::Diagnostic> Materializer::decode_chain(const InstanceRecord& record, DecodedChain& cache,
                                                                 const Placement* once,
                                                                 std::optional<core::ChildRange> run_residues) const {
    const core::StructureData& source = view_->structure().data();
    const core::ResidueTable& residues = source.topology.residues;
    const std::span<const core::AtomChunk> chunks = source.chunks.span();
    const core::CoordinateBlock* block = first_block(source);
    const auto rows = run_residues ? run_residues : residue_rows(source.topology.chains, record.chain.value());
    if (!rows) return std::unexpected(invariant());

    cache.valid = false;
    cache.present.clear();
    cache.residue_atoms.clear();
    // The chain's residues must hold exactly the record's atoms, in order and
    // without gaps; the relative residue of every atom follows from them.
    ChainColumns own;
    ChainColumns& cols = cache.scratch != nullptr ? *cache.scratch : own;
    core::Buffer<std::uint32_t>& residue_of = cols.residues;
    residue_of.clear();
    residue_of.reserve(record.atom_end > record.atom_start ? record.atom_end - record.atom_start : 0);
    std::uint32_t cursor = record.atom_start;
    for (std::uint32_t r = rows->first; r < rows->end; ++r) {
        const auto atoms = core::child_range_of(residues.first_atom.span(), residues.atom_count.span(), r);
        if (!atoms) return std::unexpected(invariant());
        if (!atoms->empty() && atoms->first != cursor) return std::unexpected(invariant());
        residue_of.insert(residue_of.end(), atoms->size(),
                          r - rows->first + (once != nullptr ? once->residue_base : 0u));
        cursor += atoms->size();
        cache.residue_atoms.push_back(atoms->size());
    }
    if (cursor != record.atom_end) return std::unexpected(invariant());

    // The rows of each source chunk the chain covers, read column by column
    // into the chain's columns and handed to the builder at once.
    const std::size_t n = residue_of.size();
    const std::span<const core::Vec3f> stored = block != nullptr ? block->positions() : std::span<const core::Vec3f>();
    const bool in_place = once != nullptr && once->positions.size() == n;
    cols.resize(n, !in_place);
    const std::span<core::Vec3f> positions = in_place ? once->positions : std::span<core::Vec3f>(cols.positions);
    cache.present.resize(n);
    std::size_t chunk = core::find_chunk_index(chunks, record.atom_start);
    for (std::uint32_t a = record.atom_start; a < record.atom_end;) {
        if (chunk >= chunks.size() || !chunks[chunk].contains(a)) return std::unexpected(invariant());
        const core::AtomChunk& c = chunks[chunk];
        const core::AtomChunkColumns& columns = c.columns();
        const std::uint32_t from = a - c.first_atom();
        const std::uint32_t count = std::min(record.atom_end, c.end_atom()) - a;
        const std::size_t at = a - record.atom_start;
        const auto read = [&](const auto& column, auto& values) {
            return column.decode(from, std::span(values).subspan(at, count));
        };
        if (!read(columns.element, cols.elements) || !read(columns.atom_name, cols.names) ||
            !read(columns.alt_id, cols.alt_ids) || !read(columns.occupancy, cols.occupancies) ||
            !read(columns.b_factor, cols.b_factors) || !read(columns.formal_charge, cols.charges)) {
            return std::unexpected(invariant());
        }
        // A row the optional columns cannot give has none.
        if (!columns.auth_name || !read(*columns.auth_name, cols.auth_names)) {
            std::fill_n(cols.auth_names.begin() + at, count, core::NO_SYMBOL);
        }
        if (!columns.component_id || !read(*columns.component_id, cols.components)) {
            std::fill_n(cols.components.begin() + at, count, core::NO_SYMBOL);
        }
        for (std::uint8_t& e : std::span(cols.elements).subspan(at, count)) {
            e = e > core::Element::MAX_ATOMIC_NUMBER ? std::uint8_t{0} : e;
        }
        presence_bytes(columns.occupancy_validity, from, cols.occupancy_presence.data() + at, count);
        presence_bytes(columns.b_factor_validity, from, cols.b_factor_presence.data() + at, count);
        presence_bytes(columns.formal_charge_validity, from, cols.charge_presence.data() + at, count);
        // Positions: the stored ones where present, NaN and Unknown elsewhere.
        const core::ValidityMask& validity = c.position_validity();
        if (validity.is_all_present() && validity.size() >= from + count) {
            if (a + count > stored.size()) return std::unexpected(invariant());
            std::copy_n(stored.begin() + a, count, positions.begin() + at);
            std::fill_n(cols.position_presence.begin() + at, count, kPresentByte);
            std::fill_n(cache.present.begin() + at, count, std::uint8_t{1});
        } else {
            const float nan = std::bit_cast<float>(kQuietNanBits);
            for (std::uint32_t k = 0; k < count; ++k) {
                const bool present = validity.get(from + k) == core::Presence::Present;
                if (present && a + k >= stored.size()) return std::unexpected(invariant());
                positions[at + k] = present ? stored[a + k] : core::Vec3f{nan, nan, nan};
                cols.position_presence[at + k] = present ? kPresentByte : kUnknownByte;
                cache.present[at + k] = present ? 1 : 0;
            }
        }
        a += count;
        ++chunk;
    }
    if (once != nullptr && n <= core::ChunkBuilder::kChunkRows) {
        // Rows the builder would close as one chunk: made as that chunk
        // directly, the positions placed where they were written and their
        // bounds taken on the way.
        std::uint8_t absent = 0;
        for (std::size_t k = 0; k < n; ++k) absent |= static_cast<std::uint8_t>(cache.present[k] ^ 1u);
        core::ChunkSummary bounds;
        place_rows(once->transform, keeps_positions(once->transform), positions.data(),
                   absent != 0 ? cache.present.data() : nullptr, positions.data(), n, bounds);
        cache.chunks.clear();
        if (n > 0) cache.chunks.push_back(direct_chunk(cols, bounds, n));
        cache.ones.clear();
        if (!in_place) cache.positions.swap(cols.positions);
        cache.atoms = static_cast<std::uint32_t>(n);
        cache.valid = false;
        cache.chain = record.chain.value();
        cache.start = record.atom_start;
        cache.end = record.atom_end;
        return {};
    }
    if (once != nullptr) {
        // The copy's own positions: R x + t where recorded. Its serials are
        // numbered per chunk afterwards, as a template's copies are.
        const geom::Rigid& t = once->transform;
        if (keeps_positions(t)) {
            for (std::size_t k = 0; k < n; ++k) {
                if (cache.present[k] == 0) continue;
                core::Vec3f& p = positions[k];
                p = core::Vec3f{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                if (cache.present[k] != 0) positions[k] = moved(t, positions[k]);
            }
        }
    }
    core::ChunkBuilder builder;
    builder.reserve(n);
    builder.append(core::RowColumns{positions, cols.position_presence, cols.elements, cols.names, cols.auth_names,
                                    cols.components, cols.alt_ids, residue_of, cols.occupancies,
                                    cols.occupancy_presence, cols.b_factors, cols.b_factor_presence, cols.charges,
                                    cols.charge_presence, cols.site_ids});
    core::BuiltChunks built = std::move(builder).finish();
    cache.chunks = std::move(built.chunks);
    cache.ones.clear();
    for (const core::AtomChunk& c : once != nullptr ? std::span<const core::AtomChunk>() : cache.chunks) {
        cache.ones.push_back(
            core::SharedVec<std::int32_t>(std::vector<std::int32_t>(c.rows() > 0 ? c.rows() - 1 : 0, 1)));
    }
    // The builder took the positions as they are.
    if (!in_place) cache.positions.swap(cols.positions);
    cache.atoms = static_cast<std::uint32_t>(n);
    cache.valid = once == nullptr;
    cache.chain = record.chain.value();
    cache.start = record.atom_start;
    cache.end = record.atom_end;
    return {};
}

std::expected<void, core::Diagnostic> Materializer::append_instance(const InstanceRecord& record, DecodedChain& cache) {
    const core::Structure& structure = view_->structure();
    const core::StructureData& source = structure.data();
    if (record.atom_start > record.atom_end || record.transform >= view_->transforms().size()) {
        return std::unexpected(invariant());
    }
    const auto rows = residue_rows(source.topology.chains, record.chain.value());
    if (!rows) return std::unexpected(invariant());
    core::ResidueTable& residues = target_.topology.residues;
    if (residues.size() >= kRowLimit) return std::unexpected(capacity("residues"));
    if (instance_ids_.size() >= kRowLimit) return std::unexpected(capacity("atoms"));
    const geom::Rigid& t = view_->transforms()[record.transform];
    const auto target_chain_start = static_cast<std::uint32_t>(residues.size());
    const auto atom_base = static_cast<std::uint32_t>(instance_ids_.size());
    const auto residue_base = static_cast<std::uint32_t>(residues.size());
    // The one copy of a range is built in place, its positions written as
    // the target's when their room is reserved.
    Placement placement{t, residue_base, {}};
    const std::size_t placed = positions_.size();
    const std::uint64_t record_atoms = record.atom_end - record.atom_start;
    const bool room = cache.once && positions_.capacity() - placed >= record_atoms;
    if (room) {
        positions_.resize(placed + record_atoms);
        placement.positions = std::span(positions_).subspan(placed);
    }
    if (cache.once) {
        if (auto decoded = decode_chain(record, cache, &placement); !decoded) return decoded;
    } else if (!cache.valid || cache.chain != record.chain.value() || cache.start != record.atom_start ||
               cache.end != record.atom_end) {
        if (auto decoded = decode_chain(record, cache); !decoded) return decoded;
    }
    const std::uint64_t atom_count = cache.atoms;
    // Target atoms and serials (offset + index + 1) stay within 32 bits.
    if (std::uint64_t{atom_base} + atom_count >= kRowLimit ||
        std::uint64_t{atom_offset_} + atom_base + atom_count >= kRowLimit) {
        return std::unexpected(capacity("atoms"));
    }
    if (std::uint64_t{residues.size()} + cache.residue_atoms.size() >= kRowLimit) {
        return std::unexpected(capacity("residues"));
    }
    if (auto appended = append_residue_rows(*rows, atom_base, cache.residue_atoms); !appended) return appended;

    if (cache.once) {
        // Built as the target's rows: moved to their place as they are.
        if (!room) positions_.insert(positions_.end(), cache.positions.begin(), cache.positions.end());
        for (const core::AtomChunk& c : cache.chunks) {
            core::AtomChunkColumns columns = c.columns();
            const std::uint32_t first = atom_base + c.first_atom();
            const core::SharedVec<std::int32_t> ones(std::vector<std::int32_t>(c.rows() > 0 ? c.rows() - 1 : 0, 1));
            columns.atom_site_id = consecutive(atom_offset_ + first + 1, c.rows(), ones);
            chunks_.emplace_back(first, atom_base + c.end_atom(), c.summary(), std::move(columns));
        }
    } else if (auto copied = copy_template(cache, t, atom_base, residue_base); !copied) {
        return copied;
    }
    instance_ids_.resize(atom_base + atom_count, record.instance_id);

    if (auto chain = append_chain(record, target_chain_start, static_cast<std::uint32_t>(residues.size())); !chain) {
        return chain;
    }
    spans_.push_back(CopySpan{t, record.atom_start, record.atom_end, record.chain.value(), atom_base});
    return {};
}

std::expected<void, core::Diagnostic> Materializer::append_residue_rows(core::ChildRange rows, std::uint32_t atom_base,
                                                                        std::span<const std::uint32_t> atoms) {
    const core::StructureData& source = view_->structure().data();
    core::ResidueTable& residues = target_.topology.residues;
    const core::ResidueTable& from = source.topology.residues;
    const std::size_t rows_end = rows.end;
    if (from.auth_name.size() >= rows_end && from.number.size() >= rows_end && from.auth_number.size() >= rows_end &&
        from.insertion_code.size() >= rows_end) {
        // Whole columns at once: the source rows of the chain, new atom ranges.
        const auto append = [&](auto& column, const auto& source_column) {
            auto& target = column.mut();
            target.insert(target.end(), source_column.begin() + rows.first, source_column.begin() + rows.end);
        };
        append(residues.name, from.name);
        append(residues.auth_name, from.auth_name);
        append(residues.number, from.number);
        append(residues.auth_number, from.auth_number);
        append(residues.insertion_code, from.insertion_code);
        auto& firsts = residues.first_atom.mut();
        auto& counts = residues.atom_count.mut();
        std::uint32_t first_atom = atom_base;
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            firsts.push_back(first_atom);
            counts.push_back(atoms[i]);
            first_atom += atoms[i];
            if (!residues.hetero.push(from.is_hetero(core::ResidueIndex(rows.first + i)))) {
                return std::unexpected(
                    capacity("residues").with_context("cause", "residue table exceeds its supported capacity"));
            }
        }
    } else {
        std::uint32_t first_atom = atom_base;
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            const std::uint32_t r = rows.first + i;
            core::ResidueRecord row;
            row.name = from.name[r];
            row.auth_name = r < from.auth_name.size() ? from.auth_name[r] : core::NO_SYMBOL;
            row.number = r < from.number.size() ? from.number[r] : core::NO_SEQUENCE_NUMBER;
            row.auth_number = r < from.auth_number.size() ? from.auth_number[r] : core::NO_SEQUENCE_NUMBER;
            row.insertion_code = r < from.insertion_code.size() ? from.insertion_code[r] : core::NO_SYMBOL;
            row.hetero = from.is_hetero(core::ResidueIndex(r));
            const std::uint32_t end_atom = first_atom + atoms[i];
            auto pushed = residues.push(row, first_atom, end_atom);
            if (!pushed) {
                return std::unexpected(capacity("residues").with_context("cause", pushed.error().message()));
            }
            first_atom = end_atom;
        }
    }
    const core::SharedVec<core::SecondaryStructure>& codes = source.secondary.structure();
    const core::SharedVec<core::SecondarySource>& sources = source.secondary.source();
    for (std::uint32_t r = rows.first; r < rows.end; ++r) {
        if (!codes.empty()) {
            if (r >= codes.size()) return std::unexpected(invariant());
            secondary_codes_.push_back(codes[r]);
        }
        if (!sources.empty()) {
            if (r >= sources.size()) return std::unexpected(invariant());
            secondary_sources_.push_back(sources[r]);
        }
    }

    return {};
}

std::size_t Materializer::run_of(std::span<const InstanceRecord> records, std::size_t first,
                                 const std::vector<bool>& once) const {
    const core::StructureData& source = view_->structure().data();
    const core::ResidueTable& residues = source.topology.residues;
    const auto first_atoms = residues.first_atom.span();
    const auto atom_counts = residues.atom_count.span();
    // A record that can join a run: copied once, over a chain with residues
    // whose atoms are exactly the record's, from the first residue's first
    // atom to the last one's end.
    const auto fits = [&](std::size_t k) -> std::optional<core::ChildRange> {
        const InstanceRecord& record = records[k];
        if (!once[k] || record.atom_start >= record.atom_end || record.transform >= view_->transforms().size()) {
            return std::nullopt;
        }
        const auto rows = residue_rows(source.topology.chains, record.chain.value());
        if (!rows || rows->empty()) return std::nullopt;
        const auto head = core::child_range_of(first_atoms, atom_counts, rows->first);
        const auto tail = core::child_range_of(first_atoms, atom_counts, rows->end - 1);
        if (!head || !tail || head->first != record.atom_start || tail->end != record.atom_end) return std::nullopt;
        return rows;
    };
    auto rows = fits(first);
    if (!rows) return 1;
    std::uint64_t atoms = records[first].atom_end - records[first].atom_start;
    std::size_t end = first + 1;
    for (; end < records.size(); ++end) {
        const InstanceRecord& before = records[end - 1];
        const InstanceRecord& record = records[end];
        const auto next = fits(end);
        if (!next || record.transform != before.transform || record.atom_start != before.atom_end ||
            next->first != rows->end ||
            atoms + (record.atom_end - record.atom_start) > core::ChunkBuilder::kChunkRows) {
            break;
        }
        atoms += record.atom_end - record.atom_start;
        rows = next;
    }
    return end - first;
}

std::expected<void, core::Diagnostic> Materializer::append_run(std::span<const InstanceRecord> run,
                                                               DecodedChain& cache) {
    const core::StructureData& source = view_->structure().data();
    core::ResidueTable& residues = target_.topology.residues;
    if (residues.size() >= kRowLimit) return std::unexpected(capacity("residues"));
    if (instance_ids_.size() >= kRowLimit) return std::unexpected(capacity("atoms"));
    const geom::Rigid& t = view_->transforms()[run.front().transform];
    const auto atom_base = static_cast<std::uint32_t>(instance_ids_.size());
    const auto residue_base = static_cast<std::uint32_t>(residues.size());
    const auto first_rows = residue_rows(source.topology.chains, run.front().chain.value());
    const auto last_rows = residue_rows(source.topology.chains, run.back().chain.value());
    if (!first_rows || !last_rows) return std::unexpected(invariant());
    // The run's rows as one record over the residues of its chains.
    InstanceRecord whole = run.front();
    whole.atom_end = run.back().atom_end;
    Placement placement{t, residue_base, {}};
    const std::size_t placed = positions_.size();
    const std::uint64_t run_atoms = whole.atom_end - whole.atom_start;
    const bool room = positions_.capacity() - placed >= run_atoms;
    if (room) {
        positions_.resize(placed + run_atoms);
        placement.positions = std::span(positions_).subspan(placed);
    }
    if (auto decoded = decode_chain(whole, cache, &placement, core::ChildRange{first_rows->first, last_rows->end});
        !decoded) {
        return decoded;
    }
    if (std::uint64_t{atom_base} + cache.atoms >= kRowLimit ||
        std::uint64_t{atom_offset_} + atom_base + cache.atoms >= kRowLimit) {
        return std::unexpected(capacity("atoms"));
    }
    if (std::uint64_t{residues.size()} + cache.residue_atoms.size() >= kRowLimit) {
        return std::unexpected(capacity("residues"));
    }
    // Each record: its residues, chain and span, as append_instance gives them.
    std::uint32_t atom_at = atom_base;
    std::size_t residue_at = 0;
    for (const InstanceRecord& record : run) {
        const auto rows = residue_rows(source.topology.chains, record.chain.value());
        const auto chain_start = static_cast<std::uint32_t>(residues.size());
        const std::span<const std::uint32_t> atoms = std::span(cache.residue_atoms).subspan(residue_at, rows->size());
        if (auto appended = append_residue_rows(*rows, atom_at, atoms); !appended) return appended;
        const std::uint32_t count = record.atom_end - record.atom_start;
        instance_ids_.resize(atom_at + count, record.instance_id);
        if (auto chain = append_chain(record, chain_start, static_cast<std::uint32_t>(residues.size())); !chain) {
            return chain;
        }
        spans_.push_back(CopySpan{t, record.atom_start, record.atom_end, record.chain.value(), atom_at});
        atom_at += count;
        residue_at += rows->size();
    }
    // The run's one chunk, moved to its place.
    if (!room) positions_.insert(positions_.end(), cache.positions.begin(), cache.positions.end());
    for (const core::AtomChunk& c : cache.chunks) {
        core::AtomChunkColumns columns = c.columns();
        const std::uint32_t first = atom_base + c.first_atom();
        const core::SharedVec<std::int32_t> ones(std::vector<std::int32_t>(c.rows() > 0 ? c.rows() - 1 : 0, 1));
        columns.atom_site_id = consecutive(atom_offset_ + first + 1, c.rows(), ones);
        chunks_.emplace_back(first, atom_base + c.end_atom(), c.summary(), std::move(columns));
    }
    return {};
}

std::expected<void, core::Diagnostic> Materializer::copy_template(const DecodedChain& cache, const geom::Rigid& t,
                                                                  std::uint32_t atom_base, std::uint32_t residue_base) {
    const std::uint64_t atom_count = cache.atoms;
    // Positions: R x + t of every recorded position, NaN elsewhere.
    const std::size_t position_base = positions_.size();
    positions_.resize(position_base + atom_count);
    core::Vec3f* out = positions_.data() + position_base;
    const bool keeps = keeps_positions(t);
    // Chunks: the template's columns with this copy's residues, serials and
    // position bounds.
    for (std::size_t c = 0; c < cache.chunks.size(); ++c) {
        const core::AtomChunk& model = cache.chunks[c];
        core::ChunkSummary summary = model.summary();
        summary.residue_min += residue_base;
        summary.residue_max += residue_base;
        summary.min = {core::ChunkSummary::kInf, core::ChunkSummary::kInf, core::ChunkSummary::kInf};
        summary.max = {-core::ChunkSummary::kInf, -core::ChunkSummary::kInf, -core::ChunkSummary::kInf};
        const std::uint32_t from = model.first_atom();
        // A chunk without absent positions needs no look at the rows' states.
        const std::uint8_t* present = summary.has_absent_positions ? cache.present.data() + from : nullptr;
        place_rows(t, keeps, cache.positions.data() + from, present, out + from, model.rows(), summary);
        core::AtomChunkColumns columns = model.columns();
        std::vector<std::uint32_t> checkpoints(columns.parents.checkpoints.begin(), columns.parents.checkpoints.end());
        for (std::uint32_t& c : checkpoints) c += residue_base;
        columns.parents.checkpoints = core::SharedVec<std::uint32_t>(std::move(checkpoints));
        const std::uint32_t first = atom_base + model.first_atom();
        columns.atom_site_id = consecutive(atom_offset_ + first + 1, model.rows(), cache.ones[c]);
        chunks_.emplace_back(first, atom_base + model.end_atom(), summary, std::move(columns));
    }
    return {};
}

std::expected<void, core::Diagnostic> Materializer::append_chain(const InstanceRecord& record,
                                                                 std::uint32_t first_residue,
                                                                 std::uint32_t end_residue) {
    const core::Structure& structure = view_->structure();
    const core::ChainTable& chains = structure.data().topology.chains;
    const core::SymbolId label = chains.label[record.chain.index()];
    const std::optional<std::string_view> text = structure.resolve(label);
    if (!text) return std::unexpected(invariant());
    auto symbol = ledger_.assign(target_.symbols, label, *text);
    if (!symbol) return std::unexpected(std::move(symbol.error()));
    core::ChainRecord chain;
    chain.label = *symbol;
    chain.auth_label = *symbol;
    // The copy keeps its author chain, so that the ligand, ion and water chains
    // of an author chain stay in it; a later copy's author chain takes the
    // suffix its label took ("C-2" of author chain A is in "A-2").
    const core::SymbolId auth = chains.auth_label_or_label(record.chain.index());
    if (auth != label) {
        const std::optional<std::string_view> auth_text = structure.resolve(auth);
        if (!auth_text) return std::unexpected(invariant());
        if (*symbol == label) {
            chain.auth_label = auth;
        } else {
            const std::optional<std::string_view> issued = target_.symbols.resolve(*symbol);
            if (!issued || issued->size() < text->size()) return std::unexpected(invariant());
            auto interned = target_.symbols.intern(std::string(*auth_text) + std::string(issued->substr(text->size())));
            if (!interned) return std::unexpected(capacity("dictionary entries"));
            chain.auth_label = *interned;
        }
    }
    chain.entity = record.chain.index() < chains.entity.size() ? chains.entity[record.chain.index()] : 0;
    chain.polymer_kind = chains.polymer_kind_of(record.chain);
    auto pushed = target_.topology.chains.push(chain, first_residue, end_residue);
    if (!pushed) return std::unexpected(capacity("chains").with_context("cause", pushed.error().message()));
    return {};
}

std::expected<bool, core::Diagnostic> Materializer::copy_whole_source() {
    const core::StructureData& source = view_->structure().data();
    const std::span<const InstanceRecord> records = view_->instances();
    const core::ChainTable& chains = source.topology.chains;
    const core::ResidueTable& residues = source.topology.residues;
    const std::span<const core::AtomChunk> chunks = source.chunks.span();
    const std::uint64_t atoms = core::atom_count_of(chunks);
    const std::size_t residue_rows_count = residues.first_atom.size();
    // Every chain once, in order, over residues and atoms that tile the
    // source from its first row to its last: the copy has the source's rows.
    if (records.size() != chains.size() || atoms + atom_offset_ >= kRowLimit) return false;
    for (const auto* column : {&residues.atom_count, &residues.name, &residues.auth_name, &residues.insertion_code}) {
        if (column->size() != residue_rows_count) return false;
    }
    if (residues.number.size() != residue_rows_count || residues.auth_number.size() != residue_rows_count ||
        residues.hetero.size() != residue_rows_count) {
        return false;
    }
    std::uint32_t next_residue = 0;
    std::uint32_t next_atom = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const InstanceRecord& record = records[k];
        if (record.chain.index() != k || record.transform >= view_->transforms().size()) return false;
        const auto rows = residue_rows(chains, record.chain.value());
        if (!rows || rows->first != next_residue || record.atom_start != next_atom) return false;
        for (std::uint32_t r = rows->first; r < rows->end; ++r) {
            const auto range = core::child_range_of(residues.first_atom.span(), residues.atom_count.span(), r);
            if (!range || (!range->empty() && range->first != next_atom)) return false;
            next_atom += range->size();
        }
        if (record.atom_end != next_atom) return false;
        next_residue = rows->end;
    }
    if (next_residue != residue_rows_count || next_atom != atoms) return false;
    for (const auto* list : {&source.secondary.structure()}) {
        if (!list->empty() && list->size() < residue_rows_count) return false;
    }
    if (!source.secondary.source().empty() && source.secondary.source().size() < residue_rows_count) return false;

    // Positions: R x + t of every recorded position, NaN elsewhere.
    const core::CoordinateBlock* block = first_block(source);
    const std::span<const core::Vec3f> stored = block != nullptr ? block->positions() : std::span<const core::Vec3f>();
    positions_.resize(atoms);
    const float nan = std::bit_cast<float>(kQuietNanBits);
    std::size_t chunk = 0;
    for (const InstanceRecord& record : records) {
        const geom::Rigid& t = view_->transforms()[record.transform];
        for (std::uint32_t a = record.atom_start; a < record.atom_end;) {
            while (chunks[chunk].end_atom() <= a) ++chunk;
            const core::AtomChunk& c = chunks[chunk];
            const std::uint32_t end = std::min(record.atom_end, c.end_atom());
            if (c.position_validity().is_all_present() && c.position_validity().size() >= c.rows()) {
                // Every row of the chunk has a position.
                if (end > stored.size()) return std::unexpected(invariant());
                // R x + t of the rows at once (their bounds are taken per
                // chunk below).
                core::ChunkSummary unused;
                place_rows(t, false, stored.data() + a, nullptr, positions_.data() + a, end - a, unused);
                a = end;
                continue;
            }
            for (; a < end; ++a) {
                if (c.position_presence(a - c.first_atom()) != core::Presence::Present) {
                    positions_[a] = core::Vec3f{nan, nan, nan};
                    continue;
                }
                if (a >= stored.size()) return std::unexpected(invariant());
                positions_[a] = moved(t, stored[a]);
            }
        }
    }
    // The source's chunks with this copy's serials and position bounds.
    for (const core::AtomChunk& c : chunks) {
        core::ChunkSummary summary = c.summary();
        summary.min = {core::ChunkSummary::kInf, core::ChunkSummary::kInf, core::ChunkSummary::kInf};
        summary.max = {-core::ChunkSummary::kInf, -core::ChunkSummary::kInf, -core::ChunkSummary::kInf};
        widen_bounds(summary, std::span(positions_).subspan(c.first_atom(), c.rows()));
        core::AtomChunkColumns columns = c.columns();
        const core::SharedVec<std::int32_t> ones(std::vector<std::int32_t>(c.rows() > 0 ? c.rows() - 1 : 0, 1));
        columns.atom_site_id = consecutive(atom_offset_ + c.first_atom() + 1, c.rows(), ones);
        chunks_.emplace_back(c.first_atom(), c.end_atom(), summary, std::move(columns));
    }
    target_.topology.residues = residues;
    if (!source.secondary.structure().empty()) {
        secondary_codes_.assign(source.secondary.structure().begin(),
                                source.secondary.structure().begin() + static_cast<std::ptrdiff_t>(residue_rows_count));
    }
    if (!source.secondary.source().empty()) {
        secondary_sources_.assign(source.secondary.source().begin(),
                                  source.secondary.source().begin() + static_cast<std::ptrdiff_t>(residue_rows_count));
    }
    for (const InstanceRecord& record : records) {
        instance_ids_.resize(record.atom_end, record.instance_id);
        const auto rows = residue_rows(chains, record.chain.value());
        if (auto chain = append_chain(record, rows->first, rows->end); !chain) {
            return std::unexpected(std::move(chain.error()));
        }
        spans_.push_back(CopySpan{view_->transforms()[record.transform], record.atom_start, record.atom_end,
                                  record.chain.value(), record.atom_start});
    }
    whole_source_ = true;
    return true;
}

std::expected<void, core::Diagnostic> Materializer::copy_records() {
    // One template per distinct source range, kept for the whole build.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, DecodedChain> templates;
    for (const InstanceRecord& record : view_->instances()) {
        // A range met once is built as its copy; one met again is a template.
        auto [entry, fresh] = templates.try_emplace({record.chain.value(), record.atom_start, record.atom_end});
        entry->second.once = fresh;
    }
    ChainColumns scratch;
    const std::span<const InstanceRecord> records = view_->instances();
    std::vector<bool> once(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        once[k] = templates[{records[k].chain.value(), records[k].atom_start, records[k].atom_end}].once;
    }
    // Chains copied once under one transform that follow one another in the
    // source, as the chains of one placement usually do, become one chunk.
    DecodedChain run_cache;
    run_cache.scratch = &scratch;
    run_cache.once = true;
    for (std::size_t k = 0; k < records.size();) {
        const std::size_t run = run_of(records, k, once);
        if (run > 1) {
            if (auto appended = append_run(records.subspan(k, run), run_cache); !appended) return appended;
            k += run;
            continue;
        }
        const InstanceRecord& record = records[k];
        DecodedChain& cache = templates[{record.chain.value(), record.atom_start, record.atom_end}];
        cache.scratch = &scratch;
        if (auto appended = append_instance(record, cache); !appended) return appended;
        ++k;
    }
    return {};
}

std::expected<Materializer::Built, std::vector<core::Diagnostic>> Materializer::build() && {
    const auto fail = [](core::Diagnostic d) { return std::unexpected(std::vector<core::Diagnostic>{std::move(d)}); };
    auto whole = copy_whole_source();
    if (!whole) return fail(std::move(whole.error()));
    if (!*whole) {
        if (auto copied = copy_records(); !copied) return fail(std::move(copied.error()));
    }
    target_.chunks = core::SharedVec<core::AtomChunk>(std::move(chunks_));
    if (auto done = finish_coordinates(); !done) return fail(std::move(done.error()));
    if (auto done = copy_annotations(); !done) return fail(std::move(done.error()));
    if (auto done = copy_bonds(); !done) return fail(std::move(done.error()));
    if (auto done = add_models(); !done) return fail(std::move(done.error()));
    target_.secondary = core::SecondaryTable(core::SharedVec<core::SecondaryStructure>(std::move(secondary_codes_)),
                                             core::SharedVec<core::SecondarySource>(std::move(secondary_sources_)));
    std::vector<core::Diagnostic> findings = core::validate(target_);
    if (!findings.empty()) return std::unexpected(std::move(findings));
    return Built{core::Structure(std::move(target_)), std::move(ledger_)};
}

std::expected<core::Structure, std::vector<core::Diagnostic>> AssemblyView::materialize() const {
    if (structure().data().coordinates.is_ragged()) {
        return std::unexpected(std::vector<core::Diagnostic>{core::Diagnostic(core::Code::error(6003))});
    }
    auto m = Materializer::create(*this, LabelLedger{}, 0);
    if (!m) return std::unexpected(std::vector<core::Diagnostic>{std::move(m.error())});
    auto built = std::move(*m).build();
    if (!built) return std::unexpected(std::move(built.error()));
    return std::move(built->structure);
}

std::expected<core::Structure, std::vector<core::Diagnostic>> materialize_assembly(const core::Structure& structure,
                                                                                   std::string_view id,
                                                                                   std::uint64_t limit) {
    using Failure = std::unexpected<std::vector<core::Diagnostic>>;
    const std::shared_ptr<const AssemblySet> entry = structure.extension<AssemblySet>();
    const auto view_of = [&](const core::Structure& model) -> std::expected<AssemblyView, core::Diagnostic> {
        std::shared_ptr<const AssemblySet> set = model.extension<AssemblySet>();
        if (!set) set = entry;
        if (!set) return std::unexpected(core::Diagnostic(core::Code::error(6002)).with_context("assembly", id));
        return AssemblyView::with_limit(model, *set, id, limit);
    };
    const core::StructureData& data = structure.data();
    if (!data.coordinates.is_ragged()) {
        auto view = view_of(structure);
        if (!view) return Failure(std::vector<core::Diagnostic>{std::move(view.error())});
        return view->materialize();
    }
    std::vector<core::Structure> members;
    members.reserve(data.coordinates.ragged_models().size());
    for (const core::Structure& model : data.coordinates.ragged_models()) {
        auto view = view_of(model);
        if (!view) return Failure(std::vector<core::Diagnostic>{std::move(view.error())});
        auto built = view->materialize();
        if (!built) return Failure(std::move(built.error()));
        members.push_back(std::move(*built));
    }
    core::StructureData shell = core::StructureData::empty();
    shell.metadata = data.metadata;
    shell.cell = data.cell;
    for (std::size_t m = 0; m < data.topology.models.size(); ++m) {
        if (!shell.topology.models.push(data.topology.models.number[m], 0, 0)) {
            return Failure(std::vector<core::Diagnostic>{core::Diagnostic(core::Code::error(3001))});
        }
    }
    shell.coordinates = core::CoordinateStore::ragged(std::move(members));
    return core::Structure(std::move(shell));
}

}  // namespace korvalin::xtal
