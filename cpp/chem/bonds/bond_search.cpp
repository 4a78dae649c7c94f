#include "chem/bonds/bond_search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "chem/standard/standard_bonds.hpp"
#include "core/parallel/ordered.hpp"
#include "core/util/assert.hpp"
#include "core/util/short_sort.hpp"

namespace korvalin::chem::bonds {

namespace {

core::Diagnostic cancelled() {
    return core::Diagnostic(core::Code::error(1904)).with_message("bond perception was cancelled");
}

// The last component resolved by a search, so that the atoms of one residue
// look their component up once.
struct ComponentCache {
    core::SymbolId component = core::NO_SYMBOL;
    bool resolved = false;
    const StandardResidue* residue = nullptr;
};

// The standard order of two atoms of one residue whose components differ:
// that of the first atom's component and the two names.
[[gnu::noinline]] std::uint8_t order_by_names(const core::StructureData& data, const AtomFacts& first,
                                              const AtomFacts& second, ComponentCache& cache) {
    if (!cache.resolved || cache.component != first.component) {
        const std::optional<std::string_view> text = data.symbols.resolve(first.component);
        cache = {first.component, true, text ? find_standard_residue(*text) : nullptr};
    }
    if (cache.residue == nullptr) return kSingleOrder;
    const std::optional<std::string_view> name_a = data.symbols.resolve(first.name);
    const std::optional<std::string_view> name_b = data.symbols.resolve(second.name);
    return name_a && name_b ? standard_bond_order(cache.residue, *name_a, *name_b) : kSingleOrder;
}

// The order of a bond between two atoms, `first` the one of lower index:
// inside one residue, the standard order of the first atom's component and
// the two names; else single.
[[gnu::always_inline]] inline std::uint8_t pair_order(const core::StructureData& data, const AtomFacts& first,
                                                      const AtomFacts& second, ComponentCache& cache) {
    if (!first.has(AtomFacts::kHasResidue) || !second.has(AtomFacts::kHasResidue) || first.residue != second.residue) {
        return kSingleOrder;
    }
    // Two atoms of one component: their roles in it decide.
    if (first.component == second.component) [[likely]] {
        return order_of_roles(first.standard_role, second.standard_role);
    }
    return order_by_names(data, first, second, cache);
}

float squared_distance(const GridAtom& a, const GridAtom& b) noexcept {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// One bond between atoms x and y, the lower index first.
[[gnu::always_inline]] inline void append_bond(const core::StructureData& data, std::span<const AtomFacts> facts,
                                               std::uint32_t x, std::uint32_t y, std::vector<FoundBond>& out,
                                               ComponentCache& cache) {
    const std::uint32_t i = std::min(x, y), j = std::max(x, y);
    out.push_back(FoundBond{i, j, pair_order(data, facts[i], facts[j], cache)});
}

// The bonding rule for two grid entries that are atoms, `d2` apart, whatever
// their order; a bond is appended with the lower index first. Inline in the
// searches' inner loops. kIndicesChecked: every entry's index is known to lie
// below facts.size().
template <bool kIndicesChecked = false>
[[gnu::always_inline]] inline void consider_atoms(const core::StructureData& data, std::span<const AtomFacts> facts,
                                                  const GridAtom& a, const GridAtom& b, float d2,
                                                  std::vector<FoundBond>& out, ComponentCache& cache) {
    const float limit = (a.reach + b.reach) / kReachDivisor;
    if (!(d2 >= kMinimumSquared) || !(d2 <= limit * limit)) return;
    if constexpr (!kIndicesChecked) {
        if (std::max(a.index, b.index) >= facts.size()) return;
    }
    const AtomFacts& fa = facts[a.index];
    const AtomFacts& fb = facts[b.index];
    if (fa.has(AtomFacts::kHydrogen) && fb.has(AtomFacts::kHydrogen)) return;
    if (fa.alt != 0 && fb.alt != 0 && fa.alt != fb.alt) return;
    append_bond(data, facts, a.index, b.index, out, cache);
}

// The same for entries that may be groups of atoms, which bond member for
// member.
[[gnu::noinline]] void consider(const core::StructureData& data, std::span<const AtomFacts> facts, const GridAtom& a,
                                const GridAtom& b, float d2, const AtomGroups* groups, std::vector<FoundBond>& out,
                                ComponentCache& cache) {
    if (groups == nullptr) {
        consider_atoms(data, facts, a, b, d2, out, cache);
        return;
    }
    const float limit = (a.reach + b.reach) / kReachDivisor;
    if (!(d2 >= kMinimumSquared) || !(d2 <= limit * limit)) return;
    const std::span<const std::uint32_t> members(groups->members);
    const auto group = [&](std::uint32_t g) {
        return members.subspan(groups->start[g], groups->start[g + 1] - groups->start[g]);
    };
    const std::span<const std::uint32_t> ma = group(a.index), mb = group(b.index);
    const AtomFacts& fa = facts[ma.front()];
    const AtomFacts& fb = facts[mb.front()];
    if (fa.has(AtomFacts::kHydrogen) && fb.has(AtomFacts::kHydrogen)) return;
    if (fa.alt != 0 && fb.alt != 0 && fa.alt != fb.alt) return;
    for (const std::uint32_t x : ma) {
        for (const std::uint32_t y : mb) append_bond(data, facts, x, y, out, cache);
    }
}

// The squared distance within which an atom of reach `reach` may find a
// partner of reach at most `other`: no pair beyond it needs a division.
// Float rounding is monotonic, so it is never below a pair's own limit.
float bound_for(float reach, float other) noexcept {
    const float widest = (reach + other) / kReachDivisor;
    return widest * widest;
}

// The smallest float whose square, in single precision, exceeds `bound`:
// two atoms whose z differ by that much (as the distance computes the
// difference) are farther apart than `bound` in squared distance.
float window_for(float bound) noexcept {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    float w = std::sqrt(bound);
    while (!(w * w > bound) && w < kInfinity) w = std::nextafter(w, kInfinity);
    for (float below = std::nextafter(w, 0.0f); below > 0.0f && below * below > bound;
         below = std::nextafter(w, 0.0f)) {
        w = below;
    }
    return w;
}

// The bonds of the narrow atoms of columns [begin, end) with the atoms above
// them in their own column and with those of the four columns after theirs
// (x, y + 1), (x + 1, y - 1 .. y + 1): every pair of them is met once. Both
// columns are walked up in z, so the first entry of a neighbour column
// within the window of z only moves forward.
void search_columns(const core::StructureData& data, std::span<const AtomFacts> facts, const ColumnGrid& grid,
                    std::size_t begin, std::size_t end, const GridReach& reach, std::vector<FoundBond>& out,
                    ComponentCache& cache) {
    const GridAtom* atoms = grid.entries().data();
    const float* zs = grid.zs();
    const std::span<const ColumnKey> keys = grid.column_keys();
    const std::size_t columns = keys.size();
    const float narrow = reach.narrow_reach;
    // The z window of every narrow pair.
    const float window = window_for(bound_for(narrow, narrow));
    // The first column at or after (x + 1, y - 1) of the home column: home
    // keys rise, and so does that key.
    std::size_t next_row =
        begin < end ? grid.lower_bound(std::int64_t{keys[begin].x} + 1, std::int64_t{keys[begin].y} - 1) : columns;
    std::array<ColumnRange, 4> around;
    for (std::size_t c = begin; c < end; ++c) {
        const ColumnKey key = keys[c];
        const ColumnRange home = grid.column(c);
        std::size_t ranges = 0;
        if (c + 1 < columns && keys[c + 1].x == key.x && std::int64_t{keys[c + 1].y} == std::int64_t{key.y} + 1) {
            around[ranges++] = grid.column(c + 1);
        }
        const std::int64_t x1 = std::int64_t{key.x} + 1, y0 = std::int64_t{key.y} - 1, y1 = std::int64_t{key.y} + 1;
        while (next_row < columns && (keys[next_row].x < x1 || (keys[next_row].x == x1 && keys[next_row].y < y0))) {
            ++next_row;
        }
        for (std::size_t q = next_row; q < columns && keys[q].x == x1 && keys[q].y <= y1; ++q) {
            around[ranges++] = grid.column(q);
        }

        for (std::uint32_t h = home.begin; h < home.end; ++h) {
            const GridAtom a = atoms[h];
            if (a.reach > narrow) continue;
            const float bound = bound_for(a.reach, narrow);
            const auto test = [&](const GridAtom& b) {
                const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                const float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > bound) [[likely]]
                    return;
                if (b.reach > narrow) return;
                if (reach.groups == nullptr) [[likely]] {
                    consider_atoms(data, facts, a, b, d2, out, cache);
                } else {
                    consider(data, facts, a, b, d2, reach.groups, out, cache);
                }
            };
            // The atoms above this one in its column, within the window.
            for (std::uint32_t k = h + 1; k < home.end && zs[k] - a.z < window; ++k) test(atoms[k]);
            for (std::size_t r = 0; r < ranges; ++r) {
                std::uint32_t k = around[r].begin;
                const std::uint32_t last = around[r].end;
                while (k < last && a.z - zs[k] >= window) ++k;
                around[r].begin = k;
                for (; k < last && zs[k] - a.z < window; ++k) test(atoms[k]);
            }
        }
    }
}

// The bonds of the wide atoms: each looks over the columns within its reach;
// a pair of two wide atoms is kept from the one of lower index.
void search_wide(const core::StructureData& data, std::span<const AtomFacts> facts, const ColumnGrid& grid,
                 const GridReach& reach, std::vector<FoundBond>& out) {
    if (!reach.any_wide()) return;
    ComponentCache cache;
    const GridAtom* atoms = grid.entries().data();
    const std::span<const ColumnKey> keys = grid.column_keys();
    for (std::size_t c = 0; c < keys.size(); ++c) {
        const ColumnRange home = grid.column(c);
        for (std::uint32_t h = home.begin; h < home.end; ++h) {
            const GridAtom& a = atoms[h];
            if (!reach.wide(a)) continue;
            const float bound = bound_for(a.reach, reach.largest_reach);
            const std::int64_t span = reach.wide_cells(a);
            for (std::int64_t x = std::int64_t{keys[c].x} - span; x <= std::int64_t{keys[c].x} + span; ++x) {
                const std::int64_t y_last = std::int64_t{keys[c].y} + span;
                for (std::size_t q = grid.lower_bound(x, std::int64_t{keys[c].y} - span);
                     q < keys.size() && keys[q].x == x && keys[q].y <= y_last; ++q) {
                    const ColumnRange range = grid.column(q);
                    for (std::uint32_t k = range.begin; k < range.end; ++k) {
                        const GridAtom& b = atoms[k];
                        if (b.index == a.index || (reach.wide(b) && b.index < a.index)) continue;
                        const float d2 = squared_distance(a, b);
                        if (d2 > bound) continue;
                        consider(data, facts, a, b, d2, reach.groups, out, cache);
                    }
                }
            }
        }
    }
}

// An atom's position and squared bound, spread over the lanes once for the
// runs it is tested against. `near` gives which of the kLanes points from p
// (x at p, y at p + stride, z at p + 2 * stride) are within the bound in
// squared distance (bit l for point l), computed as the scalar distance is,
// lane by lane.
class Probe {
public:
    Probe(const GridAtom& a, float bound, std::size_t stride) noexcept
#if defined(__SSE2__)
        : x_(_mm_set1_ps(a.x)),
          y_(_mm_set1_ps(a.y)),
          z_(_mm_set1_ps(a.z)),
          bound_(_mm_set1_ps(bound)),
          stride_(stride){}
#else
        : x_(a.x), y_(a.y), z_(a.z), bound_(bound), stride_(stride) {
    }
#endif

          unsigned near(const float* p) const noexcept {
        float unused[4];
        return near(p, unused);
    }
    // The same, with the squared distances of the kLanes points written to
    // d2[0 .. kLanes): those the scalar distance gives.
    unsigned near(const float* p, float* d2) const noexcept {
#if defined(__SSE2__)
        // Each point minus the atom: the negated difference, squared the same.
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(p), x_);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(p + stride_), y_);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(p + 2 * stride_), z_);
        const __m128 squared = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        _mm_storeu_ps(d2, squared);
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(squared, bound_)));
#else
        unsigned bits = 0;
        for (unsigned l = 0; l < 4; ++l) {
            const float dx = x_ - p[l], dy = y_ - p[stride_ + l], dz = z_ - p[2 * stride_ + l];
            d2[l] = dx * dx + dy * dy + dz * dz;
            bits |= (d2[l] <= bound_ ? 1u : 0u) << l;
        }
        return bits;
#endif
    }

private:
#if defined(__SSE2__)
    __m128 x_, y_, z_, bound_;
#else
    float x_, y_, z_, bound_;
#endif
    std::size_t stride_;
};

// The bonds of the narrow atoms of occupied cells [begin, end) of a box with
// the atoms after them in their cell and in the 13 cells after theirs: the
// next cell of their (x, y) column, cells z - 1 to z + 1 of column (x, y + 1)
// and of columns (x + 1, y - 1 .. y + 1). Every pair of them is met once.
// Runs are short (a cell of the search edge holds about one atom), so the
// first kLanes entries of all five runs of an atom are tested at once and
// only the rare longer run loops. The four runs beside the cell are the same
// for all its atoms: which of their lanes lie in them is found once per cell.
//
// kGroups: the entries are groups of atoms (reach.groups is set); apart, so
// that the common search of atoms holds the atom tested in registers.
// kIndicesChecked: the entries are atoms whose indices all lie below
// facts.size(), which the box's index bound showed once. kNarrowOnly: no
// reach exceeds the narrow one (none is wide), so no entry is passed over.
template <bool kGroups, bool kIndicesChecked = false, bool kNarrowOnly = false>
void search_box_of(const core::StructureData& data, std::span<const AtomFacts> facts, const DenseBox& box,
                   std::size_t begin, std::size_t end, const GridReach& reach, std::vector<FoundBond>& out,
                   ComponentCache& cache) {
    constexpr std::uint32_t kLanes = DenseBox::kLanes;
    constexpr int kRuns = 5;
    const float* const coordinates = box.xs();
    const std::size_t stride = box.stride();
    const std::uint32_t* const indices = box.indices();
    const float* const reaches = box.reaches();
    const std::uint32_t* offsets = box.offsets();
    const std::span<const DenseBox::Occupied> occupied = box.occupied();
    const DenseBox::Column* columns = box.columns();
    const float narrow = reach.narrow_reach;
    const std::size_t up = box.y_step(), right = box.x_step();
    // Entry k, read through the pointers above, which the bonds written cannot
    // move.
    const auto entry = [&](std::uint32_t k) {
        const float* const p = coordinates + k;
        return GridAtom{indices[k], p[0], p[stride], p[2 * stride], reaches[k]};
    };
    const auto test = [&](const GridAtom& a, std::uint32_t k) {
        const GridAtom b = entry(k);
        if (!kNarrowOnly && b.reach > narrow) return;
        if constexpr (kGroups) {
            consider(data, facts, a, b, squared_distance(a, b), reach.groups, out, cache);
        } else {
            consider_atoms<kIndicesChecked>(data, facts, a, b, squared_distance(a, b), out, cache);
        }
    };
    // The lanes of the first kLanes entries of a run that lie in it, by the
    // run's length up to kLanes.
    static constexpr unsigned kInRun[kLanes + 1] = {0x0, 0x1, 0x3, 0x7, 0xF};
    for (std::size_t o = begin; o < end; ++o) {
        const std::size_t c = occupied[o].cell, q = occupied[o].column;
        const std::int64_t z = occupied[o].z;
        const std::uint32_t home_end = offsets[c + 1];
        // Run 0: the atoms after the home atom in its cell and those of the next
        // cell (the empty one after a column's last). Runs 1 to 4: the cells z - 1
        // to z + 1 of columns (x, y + 1) and (x + 1, y - 1), (x + 1, y),
        // (x + 1, y + 1).
        std::uint32_t from[kRuns], to[kRuns];
        to[0] = offsets[c + 2];
        const std::size_t beside[kRuns - 1] = {q + up, q + right - up, q + right, q + right + up};
        for (int r = 1; r < kRuns; ++r) {
            const auto first = static_cast<std::size_t>(columns[beside[r - 1]].origin + z - 1);
            from[r] = offsets[first];
            to[r] = offsets[first + 3];
        }
        // Bit kLanes * r + l: lane l of run r lies in the run (runs 1 to 4).
        unsigned beside_lanes = 0;
        bool beside_longer = false;
#if defined(__SSE2__)
        {
            // The four lengths side by side (each below 2^31, an entry count),
            // narrowed to bytes with signed saturation (at most 127, which keeps
            // every comparison with a lane number up to kLanes), each byte spread
            // over the kLanes bytes of its run's place and compared with the lane
            // numbers there: byte kLanes * r + l tells whether run r holds lane l.
            const __m128i length = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(to + 1)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1)));
            const __m128i words = _mm_packs_epi32(length, length);
            const __m128i bytes = _mm_packs_epi16(words, words);
            const __m128i pairs = _mm_unpacklo_epi8(bytes, bytes);
            const __m128i spread = _mm_unpacklo_epi16(pairs, pairs);
            const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
            static_assert(kLanes == 4 && kRuns - 1 == 4);
            beside_lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(spread, lane))) << kLanes;
            beside_longer =
                (_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(kLanes)))) & 0xF) != 0;
        }
#else
        for (int r = 1; r < kRuns; ++r) {
            const std::uint32_t length = to[r] - from[r];
            beside_lanes |= kInRun[std::min(length, kLanes)] << (kLanes * static_cast<unsigned>(r));
            beside_longer |= length > kLanes;
        }
#endif
        for (std::uint32_t h = offsets[c]; h < home_end; ++h) {
            const GridAtom a = entry(h);
            if (!kNarrowOnly && a.reach > narrow) continue;
            const Probe probe(a, bound_for(a.reach, narrow), stride);
            from[0] = h + 1;
            const std::uint32_t own = to[0] - from[0];
            // Bit kLanes * r + l: lane l of run r is within the bound. Lanes past a
            // run read the entries after it or the padding: masked. The runs'
            // starts are read anew for each atom: held over the atoms of the cell,
            // a pointer for each axis of each run would take more registers than
            // there are.
            // The squared distances are kept, lane for lane, for the bonds found.
            const volatile std::uint32_t* const starts = from;
            float d2[kRuns * kLanes];
            const unsigned beside_near = probe.near(coordinates + starts[1], d2 + kLanes) |
                                         probe.near(coordinates + starts[2], d2 + 2 * kLanes) << kLanes |
                                         probe.near(coordinates + starts[3], d2 + 3 * kLanes) << (2 * kLanes) |
                                         probe.near(coordinates + starts[4], d2 + 4 * kLanes) << (3 * kLanes);
            unsigned near = (probe.near(coordinates + from[0], d2) & kInRun[std::min(own, kLanes)]) |
                            ((beside_near << kLanes) & beside_lanes);
            for (; near != 0; near &= near - 1) {
                const auto bit = static_cast<unsigned>(std::countr_zero(near));
                const std::uint32_t k = from[bit / kLanes] + bit % kLanes;
                if constexpr (kGroups) {
                    test(a, k);
                } else {
                    const float reach_b = reaches[k];
                    if (!kNarrowOnly && reach_b > narrow) continue;
                    consider_atoms<kIndicesChecked>(data, facts, a, GridAtom{indices[k], 0.0f, 0.0f, 0.0f, reach_b},
                                                    d2[bit], out, cache);
                }
            }
            if (beside_longer || own > kLanes) [[unlikely]] {
                for (int r = 0; r < kRuns; ++r) {
                    for (std::uint32_t k = from[r] + kLanes; k < to[r]; k += kLanes) {
                        unsigned lanes = probe.near(coordinates + k) & kInRun[std::min(to[r] - k, kLanes)];
                        for (; lanes != 0; lanes &= lanes - 1)
                            test(a, k + static_cast<std::uint32_t>(std::countr_zero(lanes)));
                    }
                }
            }
        }
    }
}

void search_box(const core::StructureData& data, std::span<const AtomFacts> facts, const DenseBox& box,
                std::size_t begin, std::size_t end, const GridReach& reach, std::vector<FoundBond>& out,
                ComponentCache& cache) {
    if (reach.groups == nullptr) [[likely]] {
        if (box.index_bound() <= facts.size() && !reach.any_wide()) {
            search_box_of<false, true, true>(data, facts, box, begin, end, reach, out, cache);
        } else if (box.index_bound() <= facts.size()) {
            search_box_of<false, true>(data, facts, box, begin, end, reach, out, cache);
        } else {
            search_box_of<false>(data, facts, box, begin, end, reach, out, cache);
        }
    } else {
        search_box_of<true>(data, facts, box, begin, end, reach, out, cache);
    }
}

// The bonds of the wide atoms of a box: each looks over the cells within its
// reach; a pair of two wide atoms is kept from the one of lower index. The
// atoms are met cell by cell, each with its cell's column and z.
void search_box_wide(const core::StructureData& data, std::span<const AtomFacts> facts, const DenseBox& box,
                     const GridReach& reach, std::vector<FoundBond>& out) {
    if (!reach.any_wide()) return;
    ComponentCache cache;
    const auto sx = static_cast<std::int64_t>(box.span_x()), sy = static_cast<std::int64_t>(box.span_y());
    const std::uint32_t* const offsets = box.offsets();
    for (const DenseBox::Occupied& home : box.occupied()) {
        const auto x = static_cast<std::int64_t>(home.column / box.x_step()) - 1;
        const auto y = static_cast<std::int64_t>(home.column % box.x_step()) - 1;
        const std::int64_t z = home.z;
        for (std::uint32_t h = offsets[home.cell]; h < offsets[home.cell + 1]; ++h) {
            const GridAtom a = box.entry(h);
            if (!reach.wide(a)) continue;
            const float bound = bound_for(a.reach, reach.largest_reach);
            const std::int64_t span = reach.wide_cells(a);
            for (std::int64_t cx = std::max<std::int64_t>(x - span, 0); cx <= std::min(x + span, sx - 1); ++cx) {
                for (std::int64_t cy = std::max<std::int64_t>(y - span, 0); cy <= std::min(y + span, sy - 1); ++cy) {
                    const ColumnRange run = box.run(box.column(cx, cy), z - span, z + span);
                    for (std::uint32_t k = run.begin; k < run.end; ++k) {
                        const GridAtom b = box.entry(k);
                        if (b.index == a.index || (reach.wide(b) && b.index < a.index)) continue;
                        const float d2 = squared_distance(a, b);
                        if (d2 > bound) continue;
                        consider(data, facts, a, b, d2, reach.groups, out, cache);
                    }
                }
            }
        }
    }
}

// The stable order of entries by key: two counting passes (y, then x) when
// both spans are small, else a sort.
std::vector<std::uint32_t> key_order(std::span<const ColumnKey> keys) {
    const std::size_t n = keys.size();
    std::vector<std::uint32_t> order(n);
    if (n == 0) return order;
    ColumnKey low = keys[0], high = keys[0];
    for (const ColumnKey& key : keys) {
        low = {std::min(low.x, key.x), std::min(low.y, key.y)};
        high = {std::max(high.x, key.x), std::max(high.y, key.y)};
    }
    const auto offset = [](std::int32_t value, std::int32_t from) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(value) - from);
    };
    const std::size_t span_x = offset(high.x, low.x) + 1, span_y = offset(high.y, low.y) + 1;
    const std::size_t small = 2 * n + 1024;
    if (span_x > small || span_y > small) {
        for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t i, std::uint32_t j) { return std::pair(keys[i], i) < std::pair(keys[j], j); });
        return order;
    }
    std::vector<std::uint32_t> by_y(n);
    std::vector<std::uint32_t> count(std::max(span_x, span_y) + 1);
    for (const ColumnKey& key : keys) ++count[offset(key.y, low.y) + 1];
    for (std::size_t v = 1; v <= span_y; ++v) count[v] += count[v - 1];
    for (std::size_t k = 0; k < n; ++k) by_y[count[offset(keys[k].y, low.y)]++] = static_cast<std::uint32_t>(k);
    std::fill_n(count.begin(), span_x + 1, 0);
    for (const ColumnKey& key : keys) ++count[offset(key.x, low.x) + 1];
    for (std::size_t v = 1; v <= span_x; ++v) count[v] += count[v - 1];
    for (const std::uint32_t k : by_y) order[count[offset(keys[k].x, low.x)]++] = k;
    return order;
}

// An entry's z and its position in the caller's order, which is the order of
// the entries' indices.
struct ZPlace {
    float z;
    std::uint32_t place;
};

// Places [first, last) ascending by (z, place).
void sort_by_z(ZPlace* first, ZPlace* last) {
    const auto less = [](const ZPlace& a, const ZPlace& b) { return a.z != b.z ? a.z < b.z : a.place < b.place; };
    core::sort_short_run(first, last, 24, less);
}

}  // namespace

std::int32_t GridReach::wide_cells(const GridAtom& atom) const noexcept {
    // Partners lie within the limit of this atom and the widest one; the cell
    // edge has room for the rounding of the keys, so one cell more than the
    // limit spans is enough.
    const double limit = static_cast<double>((atom.reach + largest_reach) / kReachDivisor);
    const double cells = limit / edge;
    return cells < 64.0 ? static_cast<std::int32_t>(cells) + 1 : 65;
}

core::Diagnostic worker_panicked() {
    return core::Diagnostic(core::Code::error(1901)).with_message("a worker thread panicked during bond perception");
}

ColumnGrid ColumnGrid::build(std::span<const ColumnKey> keys, std::span<const GridAtom> atoms) {
    KORVALIN_ASSERT(keys.size() == atoms.size(), "one key per entry");
    KORVALIN_ASSERT(keys.size() < (std::uint64_t{1} << 32), "a column grid holds fewer than 2^32 entries");
    const std::size_t n = keys.size();
    ColumnGrid grid;
    const std::vector<std::uint32_t> order = key_order(keys);
    std::vector<ZPlace> places(n);
    for (std::size_t k = 0; k < n; ++k) {
        places[k] = {atoms[order[k]].z, order[k]};
        if (k == 0 || keys[order[k]] != keys[order[k - 1]]) {
            grid.keys_.push_back(keys[order[k]]);
            grid.starts_.push_back(static_cast<std::uint32_t>(k));
        }
    }
    grid.starts_.push_back(static_cast<std::uint32_t>(n));
    for (std::size_t c = 0; c < grid.keys_.size(); ++c) {
        sort_by_z(places.data() + grid.starts_[c], places.data() + grid.starts_[c + 1]);
    }
    grid.entries_.resize(n);
    grid.zs_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        grid.entries_[k] = atoms[places[k].place];
        grid.zs_[k] = places[k].z;
    }
    return grid;
}

std::size_t ColumnGrid::lower_bound(std::int64_t x, std::int64_t y) const noexcept {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), std::pair(x, y),
                                     [](const ColumnKey& key, const std::pair<std::int64_t, std::int64_t>& wanted) {
                                         return std::pair<std::int64_t, std::int64_t>(key.x, key.y) < wanted;
                                     });
    return static_cast<std::size_t>(it - keys_.begin());
}

bool ColumnGrid::crowded(float edge, std::size_t limit) const noexcept {
    for (std::size_t c = 0; c < keys_.size(); ++c) {
        for (std::size_t k = starts_[c]; k + limit < starts_[c + 1]; ++k) {
            if (entries_[k + limit].z - entries_[k].z <= edge) return true;
        }
    }
    return false;
}

// Most cells of a box are empty, so this pass over all of them is much of its
// build.
void inclusive_sums(std::uint32_t* values, std::size_t count) noexcept {
    std::uint32_t total = 0;
    std::size_t k = 0;
#if defined(__SSE2__)
    __m128i carry = _mm_setzero_si128();
    // Eight at a time as two runs of four, the second carried from the first.
    const auto sums_of_four = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        return _mm_add_epi32(v, _mm_slli_si128(v, 8));
    };
    for (; k + 8 <= count; k += 8) {
        __m128i* const at = reinterpret_cast<__m128i*>(values + k);
        const __m128i low = _mm_add_epi32(sums_of_four(_mm_loadu_si128(at)), carry);
        const __m128i high =
            _mm_add_epi32(sums_of_four(_mm_loadu_si128(at + 1)), _mm_shuffle_epi32(low, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_storeu_si128(at, low);
        _mm_storeu_si128(at + 1, high);
        carry = _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 3, 3, 3));
    }
    for (; k + 4 <= count; k += 4) {
        const __m128i v =
            _mm_add_epi32(sums_of_four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k))), carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + k), v);
        carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; k < count; ++k) values[k] = total += values[k];
}

std::optional<DenseBox> DenseBox::build(std::span<const BoxKey> keys, std::span<const GridAtom> atoms) {
    KORVALIN_ASSERT(keys.size() == atoms.size(), "one key per entry");
    KORVALIN_ASSERT(keys.size() < (std::uint64_t{1} << 32), "a box holds fewer than 2^32 entries");
    const std::size_t n = keys.size();
    BoxKey high{};
    for (const BoxKey& key : keys) high = {std::max(high.x, key.x), std::max(high.y, key.y), std::max(high.z, key.z)};
    const std::uint64_t allowed =
        std::max(std::min<std::uint64_t>(kDenseCellsPerEntry * std::uint64_t{n}, 4190208) + 4096,
                 std::min<std::uint64_t>(kSparseCellsPerEntry * std::uint64_t{n}, kSmallBoxCells));
    // The columns, with one more on every side.
    const std::uint64_t nx = std::uint64_t{high.x} + 3, ny = std::uint64_t{high.y} + 3;
    if (nx > allowed || ny > allowed || nx * ny > allowed || std::uint64_t{high.z} + 2 > allowed) return std::nullopt;
    DenseBox box;
    box.nx_ = nx;
    box.ny_ = ny;
    const std::size_t column_count = nx * ny;
    // The lowest and highest z held in each column (none: low above high).
    constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::max();
    // One run for both, set before the entries are counted in.
    const auto bounds = std::make_unique_for_overwrite<std::int32_t[]>(2 * column_count);
    std::int32_t* const low = bounds.get();
    std::int32_t* const top = low + column_count;
    std::fill_n(low, column_count, kNone);
    std::fill_n(top, column_count, -1);
    // Every entry's column, then its cell: each written before it is read.
    const auto cell_of = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const BoxKey& key = keys[k];
        const std::size_t q = box.column(key.x, key.y);
        cell_of[k] = static_cast<std::uint32_t>(q);  // below column_count, within `allowed`
        const auto z = static_cast<std::int32_t>(key.z);
        low[q] = std::min(low[q], z);
        top[q] = std::max(top[q], z);
    }
    // The same over each column and the eight beside it: along y, each row
    // copied aside first, then along x, the row before kept aside as it was
    // (the row after is not yet changed). There are at least three rows of
    // at least three columns.
    {
        // Apart from the bounds, so that the compiler knows the rows do not
        // overlap them.
        const auto aside = std::make_unique_for_overwrite<std::int32_t[]>(4 * ny);
        std::int32_t* const row_low = aside.get();
        std::int32_t* const row_top = row_low + ny;
        for (std::size_t x = 0; x < nx; ++x) {
            std::int32_t* lo = low + x * ny;
            std::int32_t* hi = top + x * ny;
            std::copy_n(lo, ny, row_low);
            std::copy_n(hi, ny, row_top);
            for (std::size_t y = 1; y + 1 < ny; ++y) {
                lo[y] = std::min({row_low[y - 1], row_low[y], row_low[y + 1]});
                hi[y] = std::max({row_top[y - 1], row_top[y], row_top[y + 1]});
            }
            lo[0] = std::min(row_low[0], row_low[1]);
            hi[0] = std::max(row_top[0], row_top[1]);
            lo[ny - 1] = std::min(row_low[ny - 2], row_low[ny - 1]);
            hi[ny - 1] = std::max(row_top[ny - 2], row_top[ny - 1]);
        }
        std::int32_t* const lo_before = row_top + ny;
        std::int32_t* const hi_before = lo_before + ny;
        std::copy_n(low, ny, lo_before);
        std::copy_n(top, ny, hi_before);
        for (std::size_t x = 0; x < nx; ++x) {
            std::int32_t* const lo = low + x * ny;
            std::int32_t* const hi = top + x * ny;
            const std::int32_t* const lo_after = x + 1 < nx ? lo + ny : lo;
            const std::int32_t* const hi_after = x + 1 < nx ? hi + ny : hi;
            for (std::size_t y = 0; y < ny; ++y) {
                const std::int32_t lo_own = lo[y], hi_own = hi[y];
                lo[y] = std::min({lo_before[y], lo_own, lo_after[y]});
                hi[y] = std::max({hi_before[y], hi_own, hi_after[y]});
                lo_before[y] = lo_own;
                hi_before[y] = hi_own;
            }
        }
    }
    box.columns_.resize(column_count);
    std::uint64_t cells = 0;
    for (std::size_t q = 0; q < column_count; ++q) {
        Column& col = box.columns_[q];
        if (low[q] > top[q]) {
            col = Column{0, 0, 0};
            continue;
        }
        col.low = low[q] - 1;
        col.cells = top[q] - low[q] + 3;
        col.origin = static_cast<std::int64_t>(cells) - col.low;
        cells += static_cast<std::uint64_t>(col.cells);
        if (cells + column_count > allowed) return std::nullopt;
    }
    const Column* columns = box.columns_.data();
    box.offsets_.assign(cells + 1, 0);
    std::uint32_t* offsets = box.offsets_.data();
    // The cells holding entries, in the order of their first entries: a cell
    // is listed when its first entry is counted. Each entry writes the place
    // after the cells found before it, which its cell keeps only when the
    // entry is its first: entry k writes below k + 1, so n places suffice (one
    // more keeps an empty box's array non-empty).
    box.occupied_ = std::make_unique_for_overwrite<Occupied[]>(n + 1);
    Occupied* const found = box.occupied_.get();
    // The largest count an entry found in its cell before its own, one less
    // than the largest cell's.
    std::size_t count = 0;
    std::uint32_t before_largest = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t q = cell_of[k];
        const auto z = static_cast<std::int32_t>(keys[k].z);
        const auto c = static_cast<std::uint32_t>(columns[q].origin + z);
        cell_of[k] = c;
        const std::uint32_t before = offsets[c];
        offsets[c] = before + 1;
        before_largest = std::max(before_largest, before);
        // Written whatever the count and kept only for a cell's first entry: no
        // branch on where the entries fall, which the processor cannot foresee.
        found[count] = Occupied{c, q, z};
        count += before == 0 ? 1 : 0;
    }
    box.occupied_count_ = count;
    box.largest_ = n > 0 ? std::size_t{before_largest} + 1 : 0;
    // Each cell's count becomes its end; the entries, taken from the last, each
    // step their cell's end back by one, so that a cell holds its entries in
    // the caller's order and its offset ends where they begin.
    inclusive_sums(offsets, cells);
    offsets[cells] = static_cast<std::uint32_t>(n);
    // The n places are a permutation of the entries, so each of them is
    // written once below.
    box.indices_.resize(n);
    // Padding far from everything (lanes past a run's end are read, never kept).
    box.stride_ = n + kLanes;
    box.coordinates_.resize(3 * box.stride_ + n);
    float* const xs = box.coordinates_.data();
    float* const ys = xs + box.stride_;
    float* const zs = ys + box.stride_;
    float* const reaches = zs + box.stride_;
    for (float* axis : {xs, ys, zs}) std::fill_n(axis + n, kLanes, std::numeric_limits<float>::infinity());
    std::uint64_t index_bound = 0;
    for (std::size_t k = n; k-- > 0;) {
        const std::uint32_t at = --offsets[cell_of[k]];
        const GridAtom& atom = atoms[k];
        index_bound = std::max<std::uint64_t>(index_bound, std::uint64_t{atom.index} + 1);
        box.indices_[at] = atom.index;
        reaches[at] = atom.reach;
        xs[at] = atom.x;
        ys[at] = atom.y;
        zs[at] = atom.z;
    }
    box.index_bound_ = index_bound;
    return box;
}

namespace {

// Runs search(begin, end, bonds, cache) over blocks of the `cells` cells (or
// columns) in blocks on the context's share of the pool, appends the bonds to
// `out` in block order, then runs wide(out); serially on the calling thread
// when the memory budget admits no window.
template <class Search, class Wide>
std::expected<void, core::Diagnostic> run_search(std::size_t cells, std::size_t atoms, std::size_t block_len,
                                                 const core::ExecutionContext& context, Search&& search_cells,
                                                 Wide&& wide, std::vector<FoundBond>& out) {
    cells = std::max<std::size_t>(cells, 1);
    const std::size_t blocks = (cells + block_len - 1) / block_len;
    const auto search = [&](std::size_t begin, std::size_t end) -> std::expected<std::vector<FoundBond>, int> {
        // About one bond per atom, a little more with rings and ligands: room for
        // a quarter more from the start (well within the block's reservation), so
        // that the list seldom grows and is not copied on the way.
        std::vector<FoundBond> bonds;
        const std::size_t block_cells = std::min(end, cells) > begin ? std::min(end, cells) - begin : 0;
        const auto block_atoms =
            static_cast<std::size_t>((static_cast<unsigned __int128>(block_cells) * atoms + cells - 1) / cells);
        bonds.reserve(block_atoms + block_atoms / 4 + 16);
        ComponentCache cache;
        search_cells(begin, end, bonds, cache);
        return bonds;
    };
    std::size_t consumed = 0;
    const auto append = [&](std::vector<FoundBond>&& bonds) {
        if (out.empty()) {
            out = std::move(bonds);
        } else {
            out.insert(out.end(), bonds.begin(), bonds.end());
        }
        ++consumed;
    };

    // The bytes a block's bonds are expected to hold: its share of the grid's
    // atoms, 128 bytes each.
    const std::size_t block_cells = std::min(block_len, cells);
    const unsigned __int128 expected_atoms = (static_cast<unsigned __int128>(block_cells) * atoms + cells - 1) / cells;
    const unsigned __int128 block_bytes = expected_atoms * kBytesPerSearchAtom;
    bool serial = block_bytes > std::numeric_limits<std::uint64_t>::max();

    if (!serial) {
        auto done = core::try_for_each_block_in(context, cells, block_len, static_cast<std::uint64_t>(block_bytes),
                                                search, append);
        if (!done) {
            using Kind = core::BlockExecutionError<int>::Kind;
            switch (done.error().kind) {
                case Kind::Memory: serial = true; break;
                case Kind::Cancelled: return std::unexpected(cancelled());
                case Kind::WorkerPanicked:
                case Kind::Block: return std::unexpected(worker_panicked());
            }
        }
    }
    if (serial) {
        // The budget admits no window: the remaining blocks run here, in order,
        // without a reservation.
        for (std::size_t b = consumed; b < blocks; ++b) {
            const std::size_t begin = b * block_len;
            append(*search(begin, std::min(begin + block_len, cells)));
        }
        if (context.is_cancelled()) return std::unexpected(cancelled());
    }
    wide(out);
    return {};
}

// Blocks of about kEntriesPerSearchBlock entries when the grid holds enough
// entries to use the pool, else one block.
std::size_t block_length(std::size_t cells, std::size_t atoms) {
    if (atoms < kParallelSearchAtoms) return std::max<std::size_t>(cells, 1);
    return std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<unsigned __int128>(std::max<std::size_t>(cells, 1)) *
                                    kEntriesPerSearchBlock / atoms));
}

}  // namespace

std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data, std::span<const AtomFacts> facts,
                                                     const ColumnGrid& grid, const GridReach& reach,
                                                     const core::ExecutionContext& context,
                                                     std::vector<FoundBond>& out) {
    const std::size_t columns = grid.column_count(), atoms = grid.entries().size();
    return run_search(
        columns, atoms, block_length(columns, atoms), context,
        [&](std::size_t begin, std::size_t end, std::vector<FoundBond>& bonds, ComponentCache& cache) {
            search_columns(data, facts, grid, begin, std::min(end, columns), reach, bonds, cache);
        },
        [&](std::vector<FoundBond>& all) { search_wide(data, facts, grid, reach, all); }, out);
}

std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data, std::span<const AtomFacts> facts,
                                                     const DenseBox& box, const GridReach& reach,
                                                     const core::ExecutionContext& context,
                                                     std::vector<FoundBond>& out) {
    const std::size_t cells = box.occupied().size(), atoms = box.size();
    return run_search(
        cells, atoms, block_length(cells, atoms), context,
        [&](std::size_t begin, std::size_t end, std::vector<FoundBond>& bonds, ComponentCache& cache) {
            search_box(data, facts, box, begin, std::min(end, cells), reach, bonds, cache);
        },
        [&](std::vector<FoundBond>& all) { search_box_wide(data, facts, box, reach, all); }, out);
}

}  // namespace korvalin::chem::bonds
