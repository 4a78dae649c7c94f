#include "chem/secondary/hydrogen_bonds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "chem/grid/cell_grid.hpp"
#include "chem/secondary/blocks.hpp"
#include "chem/secondary/geometry.hpp"
#include "core/util/assert.hpp"
#include "core/util/short_sort.hpp"

namespace korvalin::chem::secondary {

namespace {

constexpr float kCellEdge = 9.0f;
constexpr float kPairSquared = 81.0f;
constexpr std::size_t kCellsPerBlock = 4096;
constexpr std::size_t kParallelSearchResidues = 8192;
constexpr std::size_t kResiduesPerBlock = 8192;
constexpr std::size_t kPairsPerBlock = 32768;
constexpr std::size_t kInsertionSortLimit = 20;
constexpr std::uint32_t kOffersPerResidue = 3;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kNoPartner = std::numeric_limits<std::size_t>::max();

// A record's backbone index, model and CA, as the pair search reads them.
struct GridResidue {
    std::uint32_t index;
    std::uint32_t model;
    float x, y, z;
};

// The grid of the complete records with a finite CA whose key is
// representable, each entry the record's backbone index; `entered`, when
// given, is set to 1 for each of them (it holds one byte per record, 0 to
// start with). Flattened, so that the grid is laid out without a call.
[[gnu::flatten]] CellGrid<std::uint32_t> ca_grid(std::span<const DsspBackbone> backbones,
                                                 std::span<std::uint8_t> entered = {}) {
    const std::size_t n = std::min<std::size_t>(backbones.size(), std::size_t{1} << 32);
    // Room for every record, cut to those taken.
    std::vector<CellKey> keys(n);
    std::vector<std::uint32_t> records(n);
    std::size_t held = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DsspBackbone& b = backbones[i];
        if (!b.complete()) continue;
        const core::Vec3f& ca = *b.ca;
        // A coordinate that is not finite has no key.
        const std::optional<CellKey> key = cell_key_divided(ca[0], ca[1], ca[2], kCellEdge);
        if (!key) continue;
        keys[held] = *key;
        records[held] = static_cast<std::uint32_t>(i);
        ++held;
        if (!entered.empty()) entered[i] = 1;
    }
    keys.resize(held);
    records.resize(held);
    return CellGrid<std::uint32_t>::build(keys, std::span<std::uint32_t>(records));
}

// The CA grid's entries in its cell order, one array per coordinate and the
// models, taken from the records the entries name, padded by seven values so
// that eight entries can be read from any of them.
struct GridLanes {
    std::span<const std::uint32_t> index;  // the grid's entries: backbone indices
    std::vector<float> x, y, z;
    std::vector<std::uint32_t> model;
    bool one_model = true;  // every entry has the same model

    GridLanes(std::span<const DsspBackbone> backbones, const CellGrid<std::uint32_t>& grid)
        : index(grid.entries()),
          x(index.size() + 7),
          y(index.size() + 7),
          z(index.size() + 7),
          model(index.size() + 7) {
        const std::uint32_t first_model = index.empty() ? 0 : backbones[index[0]].model;
        for (std::size_t k = 0; k < index.size(); ++k) {
            const DsspBackbone& b = backbones[index[k]];
            const core::Vec3f& ca = *b.ca;
            x[k] = ca[0];
            y[k] = ca[1];
            z[k] = ca[2];
            model[k] = b.model;
            one_model &= b.model == first_model;
        }
    }

    GridResidue operator[](std::size_t k) const noexcept { return {index[k], model[k], x[k], y[k], z[k]}; }
};

// Which of the eight entries from k (those before `last`, k < last) pair
// with a: the same model and CA within 9 Å, the squared distance in single
// precision as dx² + dy² + dz². Eight at a time, so that the loop over the
// partners found is entered once for a run of eight entries.
// With `kOneModel` (every entry of one model) the models are not compared.
template <bool kOneModel>
[[gnu::always_inline]] inline unsigned pairing_lanes(const GridLanes& lanes, std::uint32_t k, std::uint32_t last,
                                                     const GridResidue& a) noexcept {
    const unsigned within = last - k >= 8 ? 0xFFu : (1u << (last - k)) - 1u;
#if defined(__SSE2__)
    const __m128 ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), az = _mm_set1_ps(a.z);
    const __m128 limit = _mm_set1_ps(kPairSquared);
    const __m128i model = _mm_set1_epi32(static_cast<int>(a.model));
    const auto four = [&](std::uint32_t at) {
        const __m128 dx = _mm_sub_ps(ax, _mm_loadu_ps(lanes.x.data() + at));
        const __m128 dy = _mm_sub_ps(ay, _mm_loadu_ps(lanes.y.data() + at));
        const __m128 dz = _mm_sub_ps(az, _mm_loadu_ps(lanes.z.data() + at));
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        if constexpr (kOneModel) {
            return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(d2, limit)));
        } else {
            const __m128i same =
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.model.data() + at)), model);
            return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(d2, limit), _mm_castsi128_ps(same))));
        }
    };
    return (four(k) | four(k + 4) << 4) & within;
#else
    unsigned bits = 0;
    for (unsigned l = 0; l < 8; ++l) {
        const float dx = a.x - lanes.x[k + l], dy = a.y - lanes.y[k + l], dz = a.z - lanes.z[k + l];
        bits |=
            ((dx * dx + dy * dy + dz * dz <= kPairSquared) && (kOneModel || lanes.model[k + l] == a.model) ? 1u : 0u)
            << l;
    }
    return bits & within;
#endif
}

// The same for two home entries a and b over one run of eight entries: the
// lanes are read once, each entry's test is that of `pairing_lanes`, and the
// masks come back as (a's, b's).
template <bool kOneModel>
[[gnu::always_inline]] inline std::pair<unsigned, unsigned> pairing_lanes_of_two(const GridLanes& lanes,
                                                                                 std::uint32_t k, std::uint32_t last,
                                                                                 const GridResidue& a,
                                                                                 const GridResidue& b) noexcept {
#if defined(__SSE2__)
    const unsigned within = last - k >= 8 ? 0xFFu : (1u << (last - k)) - 1u;
    const __m128 ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), az = _mm_set1_ps(a.z);
    const __m128 bx = _mm_set1_ps(b.x), by = _mm_set1_ps(b.y), bz = _mm_set1_ps(b.z);
    const __m128 limit = _mm_set1_ps(kPairSquared);
    const __m128i a_model = _mm_set1_epi32(static_cast<int>(a.model));
    const __m128i b_model = _mm_set1_epi32(static_cast<int>(b.model));
    const auto four = [&](std::uint32_t at) {
        const __m128 x = _mm_loadu_ps(lanes.x.data() + at);
        const __m128 y = _mm_loadu_ps(lanes.y.data() + at);
        const __m128 z = _mm_loadu_ps(lanes.z.data() + at);
        const __m128 adx = _mm_sub_ps(ax, x), ady = _mm_sub_ps(ay, y), adz = _mm_sub_ps(az, z);
        const __m128 bdx = _mm_sub_ps(bx, x), bdy = _mm_sub_ps(by, y), bdz = _mm_sub_ps(bz, z);
        const __m128 ad2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(adx, adx), _mm_mul_ps(ady, ady)), _mm_mul_ps(adz, adz));
        const __m128 bd2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(bdx, bdx), _mm_mul_ps(bdy, bdy)), _mm_mul_ps(bdz, bdz));
        __m128 a_near = _mm_cmple_ps(ad2, limit), b_near = _mm_cmple_ps(bd2, limit);
        if constexpr (!kOneModel) {
            const __m128i models = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.model.data() + at));
            a_near = _mm_and_ps(a_near, _mm_castsi128_ps(_mm_cmpeq_epi32(models, a_model)));
            b_near = _mm_and_ps(b_near, _mm_castsi128_ps(_mm_cmpeq_epi32(models, b_model)));
        }
        return std::pair<unsigned, unsigned>{static_cast<unsigned>(_mm_movemask_ps(a_near)),
                                             static_cast<unsigned>(_mm_movemask_ps(b_near))};
    };
    const auto [a_low, b_low] = four(k);
    const auto [a_high, b_high] = four(k + 4);
    return {(a_low | a_high << 4) & within, (b_low | b_high << 4) & within};
#else
    return {pairing_lanes<kOneModel>(lanes, k, last, a), pairing_lanes<kOneModel>(lanes, k, last, b)};
#endif
}

// For each 4-bit mask, the lanes of its set bits in ascending order (then
// zeros), and at 16 + mask the same lanes plus 4; and each mask's count of
// set bits.
using LaneRow = std::array<std::uint32_t, 4>;
alignas(16) constexpr std::array<LaneRow, 32> kSetLanes = [] {
    std::array<LaneRow, 32> lanes{};
    for (std::uint32_t m = 0; m < 16; ++m) {
        std::uint32_t n = 0;
        for (std::uint32_t l = 0; l < 4; ++l) {
            if ((m >> l) & 1u) {
                lanes[m][n] = l;
                lanes[m + 16][n] = l + 4;
                ++n;
            }
        }
    }
    return lanes;
}();
constexpr std::array<std::uint32_t, 16> kSetCount = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Notes the entries of run k whose lanes are set in `near` at `noted_at` +
// `noted` (then writes up to seven lanes past them): the positions of the
// set bits of each half, written side by side, of which the first popcount
// are kept.
[[gnu::always_inline]] inline void note_lanes(std::uint32_t* noted_at, std::uint32_t& noted, std::uint32_t k,
                                              unsigned near) noexcept {
#if defined(__SSE2__)
    const __m128i at = _mm_set1_epi32(static_cast<int>(k));
    const unsigned low = near & 0xFu, high = near >> 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(noted_at + noted),
                     _mm_add_epi32(at, _mm_load_si128(reinterpret_cast<const __m128i*>(kSetLanes[low].data()))));
    noted += kSetCount[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(noted_at + noted),
                     _mm_add_epi32(at, _mm_load_si128(reinterpret_cast<const __m128i*>(kSetLanes[high + 16].data()))));
    noted += kSetCount[high];
#else
    for (unsigned l = 0; l < 8; ++l) {
        noted_at[noted] = k + l;
        noted += (near >> l) & 1u;
    }
#endif
}

// The candidate pairs of the residues of cells [begin, end) of a dense grid:
// for each home entry, the backbone indices of the partners it meets (each
// pair of neighbour cells is visited once, eight entries at a time) handed
// to pairs(home, partners) together, in the order met. The partners are
// noted without a branch per entry and without a call while the cells are
// walked, so that the home entry's lanes stay in registers. The home
// entries of a cell are taken two at a time, h and h + 1 sharing every run
// but the first's first entry (h + 1 itself), so that each run is read once
// for both.
template <bool kOneModel, class Pairs>
void search_dense_cells(const CellGrid<std::uint32_t>& grid, const GridLanes& lanes, std::size_t begin, std::size_t end,
                        Pairs& pairs) {
    const std::span<const std::uint32_t> index = lanes.index;
    const auto cells = grid.dense_cells();
    const std::span<const std::uint32_t> occupied = grid.occupied_cells();
    std::array<EntryRange, 5> forward;
    // Two lists, each with room for every entry a home entry can meet and the
    // seven lanes that a run may write past the last of them.
    std::vector<std::uint32_t> partners(512);
    const auto first = std::lower_bound(occupied.begin(), occupied.end(), begin);
    const auto last = std::lower_bound(first, occupied.end(), end);
    for (auto it = first; it != last; ++it) {
        const std::size_t c = *it;
        const std::size_t z = c % cells.nz, y = (c / cells.nz) % cells.ny, x = c / cells.nz / cells.ny;
        const std::size_t ranges = forward_ranges(cells, x, y, z, forward);
        const std::uint32_t home_begin = cells.offsets[c], home_end = cells.offsets[c + 1];
        std::size_t beyond = 0;  // the entries of the ranges after the first
        for (std::size_t r = 1; r < ranges; ++r) beyond += forward[r].size();
        const std::size_t room = forward[0].end - home_begin + beyond + 8;
        if (partners.size() < 2 * room) partners.resize(2 * room);
        std::uint32_t* const noted_at = partners.data();
        std::uint32_t* const second_at = partners.data() + room;
        const auto hand_over = [&](std::uint32_t home, std::uint32_t* list, std::uint32_t noted) {
            for (std::uint32_t n = 0; n < noted; ++n) list[n] = index[list[n]];
            if (noted != 0) pairs(home, std::span<const std::uint32_t>(list, noted));
        };
        std::uint32_t h = home_begin;
        for (; h + 1 < home_end; h += 2) {
            const GridResidue a = lanes[h], b = lanes[h + 1];
            // a meets b first, then both meet the same runs.
            std::uint32_t noted = 0, second = 0;
            note_lanes(noted_at, noted, h + 1, pairing_lanes<kOneModel>(lanes, h + 1, h + 2, a));
            const auto visit = [&](std::uint32_t from, std::uint32_t to) {
                for (std::uint32_t k = from; k < to; k += 8) {
                    const auto [near_a, near_b] = pairing_lanes_of_two<kOneModel>(lanes, k, to, a, b);
                    note_lanes(noted_at, noted, k, near_a);
                    note_lanes(second_at, second, k, near_b);
                }
            };
            visit(h + 2, forward[0].end);
            for (std::size_t r = 1; r < ranges; ++r) visit(forward[r].begin, forward[r].end);
            hand_over(a.index, noted_at, noted);
            hand_over(b.index, second_at, second);
        }
        if (h < home_end) {
            const GridResidue a = lanes[h];
            std::uint32_t noted = 0;
            const auto visit = [&](std::uint32_t from, std::uint32_t to) {
                for (std::uint32_t k = from; k < to; k += 8)
                    note_lanes(noted_at, noted, k, pairing_lanes<kOneModel>(lanes, k, to, a));
            };
            // forward[0] starts where the home cell ends: the residues after h in
            // its cell and those of the next cell are one run.
            visit(h + 1, forward[0].end);
            for (std::size_t r = 1; r < ranges; ++r) visit(forward[r].begin, forward[r].end);
            hand_over(a.index, noted_at, noted);
        }
    }
}

// The candidate pairs of the residues of cells [begin, end), handed to
// pairs(home, partners) home entry by home entry as found.
template <class Pairs>
void search_cells(const CellGrid<std::uint32_t>& grid, const GridLanes& lanes, std::size_t begin, std::size_t end,
                  Pairs& pairs) {
    if (grid.layout() == GridLayout::Dense) {
        if (lanes.one_model) {
            search_dense_cells<true>(grid, lanes, begin, end, pairs);
        } else {
            search_dense_cells<false>(grid, lanes, begin, end, pairs);
        }
        return;
    }
    std::vector<EntryRange> ranges;
    ranges.reserve(27);
    std::vector<std::uint32_t> partners;
    NeighbourCursor cursor;
    const bool sparse = grid.layout() == GridLayout::Sparse;
    for (std::size_t c = begin; c < end; ++c) {
        const EntryRange home = grid.cell(c);
        if (home.empty()) continue;
        // Some neighbour keys of an extreme cell cannot be represented.
        if (sparse && is_extreme_key(grid.cell_key(c))) continue;
        grid.neighbours(c, cursor, ranges);
        for (std::uint32_t h = home.begin; h < home.end; ++h) {
            const GridResidue a = lanes[h];
            partners.clear();
            for (const EntryRange range : ranges) {
                for (std::uint32_t k = range.begin; k < range.end; ++k) {
                    const GridResidue b = lanes[k];
                    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                    // Most entries fail the distance test: one well-predicted branch.
                    if ((dx * dx + dy * dy + dz * dz <= kPairSquared) & (b.index > a.index) & (b.model == a.model)) {
                        partners.push_back(b.index);
                    }
                }
            }
            if (!partners.empty()) pairs(a.index, std::span<const std::uint32_t>(partners));
        }
    }
}

// Sorts a short run by insertion, a long one otherwise.
void sort_partners(std::uint32_t* first, std::uint32_t* last) {
    core::sort_short_run(first, last, kInsertionSortLimit);
}

// What the energy stage needs of one record: the acceptor's O, C, O, C and
// the donor's N, H, H, N, one lane each, so that the four distances of a bond
// (O-N, C-H, O-H, C-N) are taken lane by lane.
// Trivially constructible: the lanes of a site that neither donates nor
// accepts are never read.
// The midpoints of C=O and of N-H (x, y, z, 0) are those of the reach test
// (`SiteEnergies::View::reaching`): +inf where the site does not accept or
// donate, NaN where the test does not apply to it.
struct alignas(16) EnergySite {
    std::array<std::array<float, 4>, 3> acceptor;  // x, y and z of O, C, O, C
    std::array<std::array<float, 4>, 3> donor;     // x, y and z of N, H, H, N
    std::array<float, 4> acceptor_middle;          // midpoint of C and O
    std::array<float, 4> donor_middle;             // midpoint of N and H
    bool donates;                                  // N present, not a proline
    bool accepts;                                  // C and O present

    core::Vec3f o() const noexcept { return {acceptor[0][0], acceptor[1][0], acceptor[2][0]}; }
    core::Vec3f c() const noexcept { return {acceptor[0][1], acceptor[1][1], acceptor[2][1]}; }
    core::Vec3f n() const noexcept { return {donor[0][0], donor[1][0], donor[2][0]}; }
    core::Vec3f h() const noexcept { return {donor[0][1], donor[1][1], donor[2][1]}; }
};

#if !defined(__SSE2__)
double site_energy(const EnergySite& acceptor, const EnergySite& donor, double coupling) noexcept {
    if (!donor.donates || !acceptor.accepts) return 0.0;
    return pair_energy(acceptor.c(), acceptor.o(), donor.n(), donor.h(), coupling);
}
#endif

}  // namespace

std::vector<CandidatePair> sorted_pairs(std::span<const std::vector<CandidatePair>> blocks, std::size_t residues,
                                        core::SharedPool& pool, std::size_t workers) {
    // Counting pass, prefix sums, scatter of the partners by i.
    std::vector<std::size_t> offsets(residues + 1, 0);
    for (const auto& block : blocks) {
        for (const CandidatePair& p : block) ++offsets[p.i + 1];
    }
    for (std::size_t i = 0; i < residues; ++i) offsets[i + 1] += offsets[i];
    std::vector<std::uint32_t> partners(offsets[residues]);
    {
        std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
        for (const auto& block : blocks) {
            for (const CandidatePair& p : block) partners[next[p.i]++] = static_cast<std::uint32_t>(p.j);
        }
    }
    // Each bucket sorted and freed of duplicates in place; its new length kept.
    std::vector<std::uint32_t> kept(residues, 0);
    const auto totals =
        detail::map_blocks(pool, workers, residues, kResiduesPerBlock, [&](std::size_t begin, std::size_t end) {
            std::size_t total = 0;
            for (std::size_t i = begin; i < end; ++i) {
                std::uint32_t* first = partners.data() + offsets[i];
                std::uint32_t* last = partners.data() + offsets[i + 1];
                sort_partners(first, last);
                kept[i] = static_cast<std::uint32_t>(std::unique(first, last) - first);
                total += kept[i];
            }
            return total;
        });
    std::size_t total = 0;
    for (const std::size_t t : totals) total += t;
    std::vector<CandidatePair> pairs;
    pairs.reserve(total);
    for (std::size_t i = 0; i < residues; ++i) {
        const std::uint32_t* first = partners.data() + offsets[i];
        for (std::uint32_t k = 0; k < kept[i]; ++k) pairs.push_back({i, first[k]});
    }
    return pairs;
}

namespace {

// The reach test bounds the bond energy through the dipoles' lengths: a C=O
// up to 1.35 Å long, an N-H up to 0.01 Å longer than the placed hydrogen's
// distance. A site takes part when its dipole, measured in single precision
// (good to 0.002 Å here), is shorter by 0.005 Å than that and its midpoint
// lies within 10^4 Å of the origin (so that the midpoints and the distance
// between them are good to 0.005 Å).
constexpr double kReachCarbonyl = 1.35;
constexpr double kReachAmideSlack = 0.01;
constexpr float kReachMeasured = 0.005f;
constexpr float kReachCoordinate = 1e4f;
constexpr float kFar = std::numeric_limits<float>::infinity();
constexpr float kUntested = std::numeric_limits<float>::quiet_NaN();

// The midpoint of p and q where the reach test applies to them (|p - q| below
// `longest` - 0.005 Å); kUntested otherwise, and for coordinates that are
// not numbers.
#if defined(__SSE2__)
// The three axes of a point side by side, the fourth lane 0.
inline __m128 lanes_of(const core::Vec3f& p) noexcept { return _mm_setr_ps(p[0], p[1], p[2], 0.0f); }

// `dipole_middle` of the points in the lanes of a and b.
inline std::array<float, 4> dipole_middle_of(__m128 a, __m128 b, float longest) noexcept {
    const float limit = longest - kReachMeasured;
    const __m128 d = _mm_sub_ps(a, b);
    const __m128 d2 = _mm_mul_ps(d, d);
    const __m128 xy = _mm_add_ss(d2, _mm_shuffle_ps(d2, d2, 1));
    const float length2 = _mm_cvtss_f32(_mm_add_ss(xy, _mm_movehl_ps(d2, d2)));
    const __m128 middle = _mm_mul_ps(_mm_add_ps(a, b), _mm_set1_ps(0.5f));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), middle);
    const bool within = _mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(kReachCoordinate))) == 0xF;
    if (!(length2 <= limit * limit) || !within) return {kUntested, kUntested, kUntested, 0.0f};
    alignas(16) std::array<float, 4> out;
    _mm_store_ps(out.data(), middle);
    return out;
}
#endif

inline std::array<float, 4> dipole_middle(const core::Vec3f& p, const core::Vec3f& q, float longest) noexcept {
#if defined(__SSE2__)
    return dipole_middle_of(lanes_of(p), lanes_of(q), longest);
#else
    const float limit = longest - kReachMeasured;
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    const float mx = 0.5f * (p[0] + q[0]), my = 0.5f * (p[1] + q[1]), mz = 0.5f * (p[2] + q[2]);
    const bool applies = dx * dx + dy * dy + dz * dz <= limit * limit && std::fabs(mx) <= kReachCoordinate &&
                         std::fabs(my) <= kReachCoordinate && std::fabs(mz) <= kReachCoordinate;
    if (!applies) return {kUntested, kUntested, kUntested, 0.0f};
    return {mx, my, mz, 0.0f};
#endif
}

// What the energy stage needs of every record, the hydrogen placed once.
std::unique_ptr<EnergySite[]> energy_sites(std::span<const DsspBackbone> backbones, const DsspOptions& options) {
    auto sites = std::make_unique_for_overwrite<EnergySite[]>(backbones.size());
    const auto amide = static_cast<float>(std::fabs(static_cast<double>(options.nh_length)) + kReachAmideSlack);
    for (std::size_t k = 0; k < backbones.size(); ++k) {
        const DsspBackbone& b = backbones[k];
        EnergySite& site = sites[k];
        site.donates = site.accepts = false;
        site.acceptor_middle = site.donor_middle = {kFar, kFar, kFar, 0.0f};
        if (b.c && b.o) {
#if defined(__SSE2__)
            // O, C, O, C on each axis, from the two points' lanes.
            const __m128 o = lanes_of(*b.o), c = lanes_of(*b.c);
            const __m128 xy = _mm_unpacklo_ps(o, c), z = _mm_unpackhi_ps(o, c);
            _mm_store_ps(site.acceptor[0].data(), _mm_movelh_ps(xy, xy));
            _mm_store_ps(site.acceptor[1].data(), _mm_movehl_ps(xy, xy));
            _mm_store_ps(site.acceptor[2].data(), _mm_movelh_ps(z, z));
            site.acceptor_middle = dipole_middle_of(c, o, static_cast<float>(kReachCarbonyl));
#else
            for (std::size_t axis = 0; axis < 3; ++axis) {
                site.acceptor[axis] = {(*b.o)[axis], (*b.c)[axis], (*b.o)[axis], (*b.c)[axis]};
            }
            site.acceptor_middle = dipole_middle(*b.c, *b.o, static_cast<float>(kReachCarbonyl));
#endif
            site.accepts = true;
        }
        if (!b.proline && b.n) {
            const core::Vec3f h = amide_hydrogen_after(b, k == 0 ? nullptr : &backbones[k - 1], options.nh_length);
#if defined(__SSE2__)
            // N, H, H, N on each axis.
            const __m128 n = lanes_of(*b.n), hv = lanes_of(h);
            const __m128 xy = _mm_unpacklo_ps(n, hv), z = _mm_unpackhi_ps(n, hv);
            _mm_store_ps(site.donor[0].data(), _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(0, 1, 1, 0)));
            _mm_store_ps(site.donor[1].data(), _mm_shuffle_ps(xy, xy, _MM_SHUFFLE(2, 3, 3, 2)));
            _mm_store_ps(site.donor[2].data(), _mm_shuffle_ps(z, z, _MM_SHUFFLE(0, 1, 1, 0)));
            site.donor_middle = dipole_middle_of(n, hv, amide);
#else
            for (std::size_t axis = 0; axis < 3; ++axis) {
                site.donor[axis] = {(*b.n)[axis], h[axis], h[axis], (*b.n)[axis]};
            }
            site.donor_middle = dipole_middle(*b.n, h, amide);
#endif
            site.donates = true;
        }
    }
    return sites;
}

// The reach of a bond: the distance between the C=O and N-H midpoints
// beyond which no energy can be below `energy_cutoff`, squared (with 0.01 Å
// to spare); none when no distance rules a bond out. The energy is
// coupling * (phi(O) - phi(C)) with phi(Q) = 1/|Q - N| - 1/|Q - H|; over
// the two segments its second derivative is bounded by 2/r^3 at the
// distance r between their points, which is at least D - |u| h - |v| a for
// the midpoints' distance D and offsets u, v in [-1/2, 1/2] along the N-H
// (length h) and the C=O (length a). Integrated, |energy| is at most
//   4 |coupling| (1/(D - (a + h)/2) - 1/(D - a/2) - 1/(D - h/2) + 1/D),
// which falls with D; the reach is where it falls to |cutoff| - 0.02, so
// that any energy beyond it is above the cutoff by 0.0195 after rounding
// (and by the 0.01 that `bonding_energies` leaves out).
std::optional<float> reach_squared(const DsspOptions& options) noexcept {
    const double coupling = std::fabs(options.coupling_constant);
    const double target = -options.energy_cutoff - 0.02;
    const double a = kReachCarbonyl;
    const double h = std::fabs(static_cast<double>(options.nh_length)) + kReachAmideSlack;
    if (!std::isfinite(coupling) || !(target > 0.0) || !(h < 100.0)) return std::nullopt;
    const double ends = 0.5 * (a + h);
    const auto bound = [&](double d) {
        return 4.0 * coupling * (1.0 / (d - ends) - 1.0 / (d - 0.5 * a) - 1.0 / (d - 0.5 * h) + 1.0 / d);
    };
    double inside = ends, outside = ends + 1.0;
    while (!(bound(outside) <= target)) {
        inside = outside;
        outside = ends + 2.0 * (outside - ends);
        if (outside > 100.0) return std::nullopt;
    }
    for (int step = 0; step < 40; ++step) {
        const double middle = 0.5 * (inside + outside);
        (bound(middle) <= target ? outside : inside) = middle;
    }
    const double reach = outside + 0.01;
    return static_cast<float>(reach * reach * (1.0 + 1e-6));
}

// `reach_squared`, found once for the default coupling, cutoff and N-H
// length (the settings of nearly every call) and kept.
std::optional<float> kept_reach_squared(const DsspOptions& options) noexcept {
    constexpr DsspOptions kDefaults{};
    if (options.coupling_constant == kDefaults.coupling_constant && options.energy_cutoff == kDefaults.energy_cutoff &&
        options.nh_length == kDefaults.nh_length) {
        static const std::optional<float> kept = reach_squared(kDefaults);
        return kept;
    }
    return reach_squared(options);
}

// Whether the energy of the bond N-H(donor) -> C=O(acceptor) lies clearly
// above the cutoff: its single-precision estimate (the same squared
// distances, roots and quotients in single precision, the four distances
// side by side) is within 1e-4 of the unrounded energy, so 0.01 above the
// cutoff is above it after rounding too. Atoms closer than 0.5 Å or
// coordinates that are not numbers are left to the exact energy.
// `screened_energy` takes this test and the exact energy together.
#if defined(__SSE2__)
// The squared distances O-N, C-H, O-H and C-N of the bond, one lane each,
// each summed as `pair_energy` sums it.
inline __m128 bond_squares(const EnergySite& acceptor, const EnergySite& donor) noexcept {
    const __m128 dx = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[0].data()), _mm_load_ps(donor.donor[0].data()));
    const __m128 dy = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[1].data()), _mm_load_ps(donor.donor[1].data()));
    const __m128 dz = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[2].data()), _mm_load_ps(donor.donor[2].data()));
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
}

// The estimate's test on those squares.
inline bool estimate_above(__m128 d2, float coupling, float cutoff) noexcept {
    if (_mm_movemask_ps(_mm_cmpge_ps(d2, _mm_set1_ps(0.25f))) != 0xF) return false;
    // 1/d for O-N and C-H, minus 1/d for O-H and C-N.
    const __m128 inverse = _mm_div_ps(_mm_set_ps(-1.0f, -1.0f, 1.0f, 1.0f), _mm_sqrt_ps(d2));
    const __m128 pairs = _mm_add_ps(inverse, _mm_movehl_ps(inverse, inverse));
    const float sum = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
    return coupling * sum >= cutoff + 0.01f;
}
#else
bool clearly_above(const EnergySite& acceptor, const EnergySite& donor, float coupling, float cutoff) noexcept {
    if (!donor.donates || !acceptor.accepts) return false;
    std::array<float, 4> d2;
    for (std::size_t l = 0; l < 4; ++l) {
        const float dx = acceptor.acceptor[0][l] - donor.donor[0][l], dy = acceptor.acceptor[1][l] - donor.donor[1][l],
                    dz = acceptor.acceptor[2][l] - donor.donor[2][l];
        d2[l] = dx * dx + dy * dy + dz * dz;
        if (!(d2[l] >= 0.25f)) return false;
    }
    const float sum =
        (1.0f / std::sqrt(d2[0]) + -1.0f / std::sqrt(d2[2])) + (1.0f / std::sqrt(d2[1]) + -1.0f / std::sqrt(d2[3]));
    return coupling * sum >= cutoff + 0.01f;
}
#endif

// `site_energy`, or +inf where (with `skip`) the energy lies clearly above
// the cutoff; the squared distances of the test are those the exact energy
// takes, so they are taken once for both.
inline double screened_energy(const EnergySite& acceptor, const EnergySite& donor, double coupling, float coupling_f,
                              float cutoff_f, bool skip) noexcept {
#if defined(__SSE2__)
    if (!donor.donates || !acceptor.accepts) return 0.0;
    const __m128 d2 = bond_squares(acceptor, donor);
    if (skip && estimate_above(d2, coupling_f, cutoff_f)) return kInfinity;
    alignas(16) std::array<float, 4> squares;
    _mm_store_ps(squares.data(), d2);
    return energy_of_squares(squares, coupling);
#else
    if (skip && clearly_above(acceptor, donor, coupling_f, cutoff_f)) return kInfinity;
    return site_energy(acceptor, donor, coupling);
#endif
}

// The energy of a bond between two sites, +inf where it lies clearly above
// the cutoff when `skip_above` (see `bonding_energies`).
class SiteEnergies {
public:
    SiteEnergies(std::span<const DsspBackbone> backbones, const DsspOptions& options, bool skip_above)
        : sites_(energy_sites(backbones, options)),
          count_(backbones.size()),
          coupling_(options.coupling_constant),
          coupling_f_(static_cast<float>(coupling_)),
          cutoff_f_(static_cast<float>(options.energy_cutoff)),
          // A coupling or cutoff that single precision cannot hold faithfully
          // is left to the exact energies.
          skip_(skip_above && std::isfinite(coupling_f_) && std::isfinite(cutoff_f_) &&
                std::fabs(coupling_f_ - coupling_) <= 1e-6 * std::fabs(coupling_) &&
                std::fabs(cutoff_f_ - options.energy_cutoff) <= 1e-6 && std::fabs(coupling_) < 100.0) {
        if (skip_) {
            if (const std::optional<float> reach = kept_reach_squared(options)) {
                reach_squared_ = *reach;
                reach_ = true;
            }
        }
    }

    std::size_t size() const noexcept { return count_; }

    // What the energies read, copied out of the object so that a loop over
    // many pairs holds it in registers rather than reading it back after every
    // call it makes.
    struct View {
        const EnergySite* sites;
        double coupling;
        float coupling_f, cutoff_f;
        float reach_squared;
        bool skip, reach;

        // Which directions of the pair (i, j) can bond: bit 0 N-H(i) -> C=O(j),
        // bit 1 N-H(j) -> C=O(i). A direction whose dipole midpoints lie beyond
        // the reach (`reach_squared`) has an energy clearly above the cutoff, as
        // has one whose donor does not donate or acceptor accept: neither can
        // take a slot. Both bits are set where the test does not apply. The
        // rule in plain steps; `reaching` takes it with SSE2 where there is.
        unsigned within_reach(std::size_t i, std::size_t j) const noexcept {
            if (!reach) return 3u;
            const auto near = [&](const EnergySite& acceptor, const EnergySite& donor) {
                float d2 = 0.0f;
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    const float d = acceptor.acceptor_middle[axis] - donor.donor_middle[axis];
                    d2 += d * d;
                }
                return !(d2 > reach_squared);  // a NaN (a site left untested) passes
            };
            return (near(sites[j], sites[i]) ? 1u : 0u) | (near(sites[i], sites[j]) ? 2u : 0u);
        }

        // within_reach for the pairs of `home` with each of `partners`: calls
        // f(partner, near) in the partners' order for each pair with a direction
        // left (near as within_reach(min, max) gives it). The home site's
        // midpoints are read once, each partner's distances taken as
        // within_reach takes them.
        template <class F>
        [[gnu::always_inline]] void reaching(std::uint32_t home, std::span<const std::uint32_t> partners, F&& f) const {
            if (!reach) {
                for (const std::uint32_t b : partners) f(b, 3u);
                return;
            }
#if defined(__SSE2__)
            const EnergySite& h = sites[home];
            const __m128 home_donor = _mm_load_ps(h.donor_middle.data());
            const __m128 home_acceptor = _mm_load_ps(h.acceptor_middle.data());
            const __m128 limit = _mm_set1_ps(reach_squared);
            for (const std::uint32_t b : partners) {
                const EnergySite& s = sites[b];
                // Lane 0: the partner's C=O accepts from the home's N-H; lane 1: the
                // home's C=O from the partner's N-H.
                const __m128 gives = _mm_sub_ps(_mm_load_ps(s.acceptor_middle.data()), home_donor);
                const __m128 takes = _mm_sub_ps(home_acceptor, _mm_load_ps(s.donor_middle.data()));
                const __m128 sq_g = _mm_mul_ps(gives, gives), sq_t = _mm_mul_ps(takes, takes);
                const __m128 xy = _mm_unpacklo_ps(sq_g, sq_t);
                const __m128 zw = _mm_unpackhi_ps(sq_g, sq_t);
                const __m128 d2 = _mm_add_ps(_mm_add_ps(xy, _mm_movehl_ps(xy, xy)), zw);
                const unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpngt_ps(d2, limit))) & 3u;
                if (m == 0) continue;
                // Bit 0 is N-H(min) -> C=O(max): the home's N-H when the home comes first.
                f(b, home < b ? m : (m >> 1 | (m & 1u) << 1));
            }
#else
            for (const std::uint32_t b : partners) {
                const unsigned near = within_reach(std::min(home, b), std::max(home, b));
                if (near != 0) f(b, near);
            }
#endif
        }

        // N-H(donor) -> C=O(acceptor).
        double operator()(std::size_t acceptor, std::size_t donor) const noexcept {
            return screened_energy(sites[acceptor], sites[donor], coupling, coupling_f, cutoff_f, skip);
        }
    };
    View view() const noexcept {
        return {sites_.get(), coupling_, coupling_f_, cutoff_f_, reach_squared_, skip_, reach_};
    }

    double operator()(std::size_t acceptor, std::size_t donor) const noexcept { return view()(acceptor, donor); }

private:
    std::unique_ptr<EnergySite[]> sites_;
    std::size_t count_;
    double coupling_;
    float coupling_f_, cutoff_f_;
    bool skip_;
    bool reach_ = false;
    float reach_squared_ = 0.0f;
};

template <bool kSkipAbove>
std::vector<EnergyPair> energies_of(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                    const DsspOptions& options, core::SharedPool& pool, std::size_t workers) {
    const SiteEnergies energy(backbones, options, kSkipAbove);
    // Every block writes its own range of the result.
    std::vector<EnergyPair> energies(pairs.size());
    detail::map_blocks(pool, workers, pairs.size(), kPairsPerBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const auto [i, j] = pairs[k];
            if (i >= energy.size() || j >= energy.size() || j - i < options.min_separation) {
                energies[k] = {kInfinity, kInfinity};
                continue;
            }
            energies[k] = {energy(j, i), j == i + 1 ? kInfinity : energy(i, j)};
        }
        return true;
    });
    return energies;
}

// An acceptor offered to a donor, with the energy of the bond.
struct Offer {
    std::uint32_t donor;
    std::uint32_t partner;
    double energy;
};

// The two best acceptors of each donor: lower energy first, among equal
// energies the lower partner index, and only energies below 0.0 (those of an
// empty slot). The order in which offers come does not matter; offered pair
// by pair in pair order, the partners of one donor come in ascending order,
// so this is the choice `best_acceptors` makes.
class AcceptorSlots {
public:
    explicit AcceptorSlots(std::size_t residues) : slots_(residues) {}

    void offer(const Offer& o) noexcept {
        std::array<Slot, 2>& s = slots_[o.donor];
        if (better(o, s[0])) {
            s[1] = s[0];
            s[0] = {o.partner, o.energy};
        } else if (better(o, s[1])) {
            s[1] = {o.partner, o.energy};
        }
    }

    // The bonds among the slots whose energy is below `energy_cutoff`.
    BondSet bonds(double energy_cutoff) const {
        BondSet set(slots_.size());
        for (std::size_t d = 0; d < slots_.size(); ++d) {
            for (const Slot& slot : slots_[d]) {
                if (slot.partner != kNone && energy_cutoff > slot.energy) set.insert(slot.partner, d);
            }
        }
        return set;
    }

private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint32_t partner = kNone;
        double energy = 0.0;
    };

    static bool better(const Offer& o, const Slot& s) noexcept {
        return o.energy < s.energy || (o.energy == s.energy && s.partner != kNone && o.partner < s.partner);
    }

    std::vector<std::array<Slot, 2>> slots_;
};

}  // namespace

std::vector<EnergyPair> pair_energies(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                      const DsspOptions& options, core::SharedPool& pool, std::size_t workers) {
    return energies_of<false>(backbones, pairs, options, pool, workers);
}

std::vector<EnergyPair> bonding_energies(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                         const DsspOptions& options, core::SharedPool& pool, std::size_t workers) {
    return energies_of<true>(backbones, pairs, options, pool, workers);
}

BondSet best_acceptors(std::span<const CandidatePair> pairs, std::span<const EnergyPair> energies, std::size_t residues,
                       double energy_cutoff) {
    struct Slot {
        std::size_t partner = kNoPartner;
        double energy = 0.0;
    };
    std::vector<std::array<Slot, 2>> slots(residues);
    const auto offer = [&](std::size_t donor, std::size_t partner, double energy) {
        if (donor >= residues) return;
        auto& s = slots[donor];
        if (energy < s[0].energy) {
            s[1] = s[0];
            s[0] = {partner, energy};
        } else if (energy < s[1].energy) {
            s[1] = {partner, energy};
        }
    };
    const std::size_t n = std::min(pairs.size(), energies.size());
    for (std::size_t k = 0; k < n; ++k) {
        offer(pairs[k].i, pairs[k].j, energies[k].donor_i);
        offer(pairs[k].j, pairs[k].i, energies[k].donor_j);
    }
    BondSet bonds(residues);
    for (std::size_t d = 0; d < residues; ++d) {
        for (const Slot& slot : slots[d]) {
            if (slot.partner != kNoPartner && energy_cutoff > slot.energy) bonds.insert(slot.partner, d);
        }
    }
    return bonds;
}

HydrogenBonds hydrogen_bonds(std::span<const DsspBackbone> backbones, const DsspOptions& options,
                             core::SharedPool& pool, std::size_t workers) {
    HydrogenBonds result;
    const CellGrid<std::uint32_t> grid = ca_grid(backbones);
    if (grid.empty()) return result;
    const std::size_t jobs = detail::jobs_for(workers, grid.entries().size(), kParallelSearchResidues);
    const GridLanes lanes(backbones, grid);
    const auto found =
        detail::map_blocks(pool, jobs, grid.cell_count(), kCellsPerBlock, [&](std::size_t begin, std::size_t end) {
            std::vector<CandidatePair> block;
            const auto keep = [&](std::uint32_t home, std::span<const std::uint32_t> partners) {
                for (const std::uint32_t b : partners) block.push_back({std::min(home, b), std::max(home, b)});
            };
            search_cells(grid, lanes, begin, end, keep);
            return block;
        });
    result.pairs = sorted_pairs(found, backbones.size(), pool, workers);
    const std::vector<EnergyPair> energies = bonding_energies(backbones, result.pairs, options, pool, workers);
    result.bonds = best_acceptors(result.pairs, energies, backbones.size(), options.energy_cutoff);
    return result;
}

BondedRecords bonded_records(std::span<const DsspBackbone> backbones, const DsspOptions& options,
                             core::SharedPool& pool, std::size_t workers) {
    BondedRecords result;
    result.entered.assign(backbones.size(), 0);
    const CellGrid<std::uint32_t> grid = ca_grid(backbones, result.entered);
    if (grid.empty()) return result;
    if (grid.layout() == GridLayout::Sparse) {
        for (std::size_t c = 0; c < grid.cell_count(); ++c)
            result.pairs_by_distance &= !is_extreme_key(grid.cell_key(c));
    }
    const std::size_t jobs = detail::jobs_for(workers, grid.entries().size(), kParallelSearchResidues);
    const GridLanes lanes(backbones, grid);
    const SiteEnergies energies(backbones, options, true);
    // Only offers below 0.0 can take a slot.
    const auto offers =
        detail::map_blocks(pool, jobs, grid.cell_count(), kCellsPerBlock, [&](std::size_t begin, std::size_t end) {
            // Room for a few offers per residue of the block's cells (their entries
            // are one run), so that the list seldom grows.
            std::vector<Offer> block;
            block.reserve(std::size_t{kOffersPerResidue} * (grid.cell(end - 1).end - grid.cell(begin).begin));
            // The settings and the energy state held by the closure, read once per
            // home entry rather than copied.
            const auto offer_pairs = [&block, energy = energies.view(), min_separation = options.min_separation](
                                         std::uint32_t home, std::span<const std::uint32_t> partners) {
                // A local copy, which the offers written to the block cannot alias.
                const SiteEnergies::View e = energy;
                e.reaching(home, partners, [&](std::uint32_t b, unsigned near) {
                    const std::size_t i = std::min(home, b), j = std::max(home, b);
                    if (j - i < min_separation) return;
                    if ((near & 1u) != 0) {
                        const double to_i = e(j, i);
                        if (to_i < 0.0)
                            block.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), to_i});
                    }
                    if (j == i + 1 || (near & 2u) == 0) return;
                    const double to_j = e(i, j);
                    if (to_j < 0.0)
                        block.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i), to_j});
                });
            };
            search_cells(grid, lanes, begin, end, offer_pairs);
            return block;
        });
    AcceptorSlots slots(backbones.size());
    for (const std::vector<Offer>& block : offers) {
        for (const Offer& o : block) slots.offer(o);
    }
    result.bonds = slots.bonds(options.energy_cutoff);
    return result;
}

bool BondedRecords::candidate_pair(std::span<const DsspBackbone> backbones, std::size_t i,
                                   std::size_t j) const noexcept {
    if (i >= entered.size() || j >= entered.size() || !entered[i] || !entered[j]) return false;
    const DsspBackbone& a = backbones[i];
    const DsspBackbone& b = backbones[j];
    if (a.model != b.model) return false;
    const float dx = (*a.ca)[0] - (*b.ca)[0], dy = (*a.ca)[1] - (*b.ca)[1], dz = (*a.ca)[2] - (*b.ca)[2];
    return dx * dx + dy * dy + dz * dz <= kPairSquared;
}

}  // namespace korvalin::chem::secondary
