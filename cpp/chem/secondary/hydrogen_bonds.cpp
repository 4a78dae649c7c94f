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

namespace korvalin::chem::secondary {

namespace {

constexpr float kCellEdge = 9.0f;
constexpr float kPairSquared = 81.0f;
constexpr std::size_t kCellsPerBlock = 4096;
constexpr std::size_t kParallelSearchResidues = 8192;
constexpr std::size_t kResiduesPerBlock = 8192;
constexpr std::size_t kPairsPerBlock = 32768;
constexpr std::size_t kInsertionSortLimit = 20;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kNoPartner = std::numeric_limits<std::size_t>::max();

// One grid entry: a record's backbone index, model and CA.
struct GridResidue {
  std::uint32_t index;
  std::uint32_t model;
  float x, y, z;
};

// Two backbone indices i < j of a candidate pair found by the search.
struct FoundPair {
  std::uint32_t i, j;
};

// The pairs a search finds, written four slots at a time: before each group
// of four there are at least four free slots, of which as many as were
// found are kept.
class FoundPairs {
 public:
  void make_room() {
    if (count_ + 4 > slots_.size()) slots_.resize(slots_.size() * 2 + 256);
  }
  FoundPair* tail() noexcept { return slots_.data() + count_; }
  void keep(std::size_t n) noexcept { count_ += n; }
  void push(std::uint32_t i, std::uint32_t j) {
    make_room();
    slots_[count_++] = {i, j};
  }
  std::span<const FoundPair> pairs() const noexcept { return {slots_.data(), count_}; }

 private:
  std::vector<FoundPair> slots_;
  std::size_t count_ = 0;
};

// For each mask of four lanes: the set lanes in ascending order (the
// remaining positions 0), and how many are set.
constexpr std::array<std::array<std::uint8_t, 4>, 16> kSetLanes = [] {
  std::array<std::array<std::uint8_t, 4>, 16> table{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    std::size_t n = 0;
    for (std::uint8_t l = 0; l < 4; ++l) {
      if ((mask >> l & 1u) != 0) table[mask][n++] = l;
    }
  }
  return table;
}();
constexpr std::array<std::uint8_t, 16> kSetCount = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The grid of the complete records with a finite CA whose key is
// representable; `entered`, when given, is set to 1 for each of them (it
// holds one byte per record, 0 to start with).
CellGrid<GridResidue> ca_grid(std::span<const DsspBackbone> backbones, std::span<std::uint8_t> entered = {}) {
  std::vector<CellKey> keys;
  std::vector<GridResidue> payloads;
  const std::size_t n = std::min<std::size_t>(backbones.size(), std::size_t{1} << 32);
  keys.reserve(n);
  payloads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const DsspBackbone& b = backbones[i];
    if (!b.complete()) continue;
    const core::Vec3f& ca = *b.ca;
    if (!std::isfinite(ca[0]) || !std::isfinite(ca[1]) || !std::isfinite(ca[2])) continue;
    const std::optional<CellKey> key = cell_key_divided(ca[0], ca[1], ca[2], kCellEdge);
    if (!key) continue;
    keys.push_back(*key);
    payloads.push_back({static_cast<std::uint32_t>(i), b.model, ca[0], ca[1], ca[2]});
    if (!entered.empty()) entered[i] = 1;
  }
  return CellGrid<GridResidue>::build(keys, std::span<GridResidue>(payloads));
}

// The CA grid's entries, one array per coordinate, the models and the
// backbone indices, padded by three values so that four entries can be read
// from any of them. In a dense grid the entries of each cell are ordered by
// z, so that every run of cells along z is ordered by z too (a cell's key
// along z never decreases with z).
struct GridLanes {
  std::vector<float> x, y, z;
  std::vector<std::uint32_t> model, index;

  explicit GridLanes(const CellGrid<GridResidue>& grid)
      : x(grid.entries().size() + 3),
        y(grid.entries().size() + 3),
        z(grid.entries().size() + 3),
        model(grid.entries().size() + 3),
        index(grid.entries().size() + 3) {
    const std::span<const GridResidue> entries = grid.entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      x[k] = entries[k].x;
      y[k] = entries[k].y;
      z[k] = entries[k].z;
      model[k] = entries[k].model;
      index[k] = entries[k].index;
    }
    if (grid.layout() != GridLayout::Dense) return;
    const auto cells = grid.dense_cells();
    for (const std::uint32_t c : grid.occupied_cells()) sort_by_z(cells.offsets[c], cells.offsets[c + 1]);
  }

 private:
  // Entries [first, last) by insertion on z (cells hold a few entries).
  void sort_by_z(std::uint32_t first, std::uint32_t last) noexcept {
    for (std::uint32_t k = first + 1; k < last; ++k) {
      const float kx = x[k], ky = y[k], kz = z[k];
      const std::uint32_t km = model[k], ki = index[k];
      std::uint32_t q = k;
      for (; q > first && z[q - 1] > kz; --q) {
        x[q] = x[q - 1];
        y[q] = y[q - 1];
        z[q] = z[q - 1];
        model[q] = model[q - 1];
        index[q] = index[q - 1];
      }
      x[q] = kx;
      y[q] = ky;
      z[q] = kz;
      model[q] = km;
      index[q] = ki;
    }
  }
};

// Which of the four entries from k (those before `last`) pair with a: the
// same model and CA within 9 Å, the squared distance in single precision as
// dx² + dy² + dz².
unsigned pairing_lanes(const GridLanes& lanes, std::uint32_t k, std::uint32_t last, const GridResidue& a) noexcept {
  const unsigned within = last - k >= 4 ? 0xFu : (1u << (last - k)) - 1u;
#if defined(__SSE2__)
  const __m128 dx = _mm_sub_ps(_mm_set1_ps(a.x), _mm_loadu_ps(lanes.x.data() + k));
  const __m128 dy = _mm_sub_ps(_mm_set1_ps(a.y), _mm_loadu_ps(lanes.y.data() + k));
  const __m128 dz = _mm_sub_ps(_mm_set1_ps(a.z), _mm_loadu_ps(lanes.z.data() + k));
  const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  const __m128i same = _mm_cmpeq_epi32(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.model.data() + k)), _mm_set1_epi32(static_cast<int>(a.model)));
  const __m128 near = _mm_and_ps(_mm_cmple_ps(d2, _mm_set1_ps(kPairSquared)), _mm_castsi128_ps(same));
  return static_cast<unsigned>(_mm_movemask_ps(near)) & within;
#else
  unsigned bits = 0;
  for (unsigned l = 0; l < 4; ++l) {
    const float dx = a.x - lanes.x[k + l], dy = a.y - lanes.y[k + l], dz = a.z - lanes.z[k + l];
    bits |= ((dx * dx + dy * dy + dz * dz <= kPairSquared) && lanes.model[k + l] == a.model ? 1u : 0u) << l;
  }
  return bits & within;
#endif
}

// The candidate pairs (i < j) of the residues of cells [begin, end) of a
// dense grid, appended to `found`: each pair of neighbour cells is visited
// once, four entries at a time, and the pairing ones of each four written
// without a branch per pair.
void search_dense_cells(const CellGrid<GridResidue>& grid, const GridLanes& lanes, std::size_t begin,
                        std::size_t end, FoundPairs& found) {
  const auto cells = grid.dense_cells();
  const std::span<const std::uint32_t> occupied = grid.occupied_cells();
  std::array<EntryRange, 5> forward;
  const auto first = std::lower_bound(occupied.begin(), occupied.end(), begin);
  const auto last = std::lower_bound(first, occupied.end(), end);
  for (auto it = first; it != last; ++it) {
    const std::size_t c = *it;
    const std::size_t z = c % cells.nz, y = (c / cells.nz) % cells.ny, x = c / cells.nz / cells.ny;
    const std::size_t ranges = forward_ranges(cells, x, y, z, forward);
    // Every run is ordered by z, and so are the home entries: the window of
    // a run within 9 Å along z of the home entry only moves up the run.
    // An entry can pair only when the single-precision z difference is at
    // most 9 either way (else its square alone exceeds 81), and that
    // difference is monotonic in either z.
    std::array<std::uint32_t, 5> low, high;
    for (std::size_t r = 0; r < ranges; ++r) low[r] = high[r] = forward[r].begin;
    const std::uint32_t home_end = cells.offsets[c + 1];
    for (std::uint32_t h = cells.offsets[c]; h < home_end; ++h) {
      const GridResidue a{lanes.index[h], lanes.model[h], lanes.x[h], lanes.y[h], lanes.z[h]};
      const auto visit = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = from; k < to; k += 4) {
          const unsigned near = pairing_lanes(lanes, k, to, a);
          found.make_room();
          FoundPair* out = found.tail();
          // Lane 0 is always an entry of the run, so unused positions read it.
          for (std::size_t p = 0; p < 4; ++p) {
            const std::uint32_t b = lanes.index[k + kSetLanes[near][p]];
            out[p] = {std::min(a.index, b), std::max(a.index, b)};
          }
          found.keep(kSetCount[near]);
        }
      };
      const auto below = [&](std::uint32_t k) { return a.z - lanes.z[k] > kCellEdge; };
      const auto within_above = [&](std::uint32_t k) { return lanes.z[k] - a.z <= kCellEdge; };
      // forward[0] starts where the home cell ends: the residues after h in
      // its cell and those of the next cell are one run, all at or above h.
      std::uint32_t& top = high[0];
      top = std::max(top, h + 1);
      while (top < forward[0].end && within_above(top)) ++top;
      visit(h + 1, top);
      for (std::size_t r = 1; r < ranges; ++r) {
        std::uint32_t& from = low[r];
        std::uint32_t& to = high[r];
        while (from < forward[r].end && below(from)) ++from;
        to = std::max(to, from);
        while (to < forward[r].end && within_above(to)) ++to;
        visit(from, to);
      }
    }
  }
}

// The candidate pairs of the residues of cells [begin, end), appended to
// `found`.
void search_cells(const CellGrid<GridResidue>& grid, const GridLanes& lanes, std::size_t begin, std::size_t end,
                  FoundPairs& found) {
  if (grid.layout() == GridLayout::Dense) {
    search_dense_cells(grid, lanes, begin, end, found);
    return;
  }
  std::vector<EntryRange> ranges;
  ranges.reserve(27);
  NeighbourCursor cursor;
  const std::span<const GridResidue> entries = grid.entries();
  const bool sparse = grid.layout() == GridLayout::Sparse;
  for (std::size_t c = begin; c < end; ++c) {
    const EntryRange home = grid.cell(c);
    if (home.empty()) continue;
    // Some neighbour keys of an extreme cell cannot be represented.
    if (sparse && is_extreme_key(grid.cell_key(c))) continue;
    grid.neighbours(c, cursor, ranges);
    for (std::uint32_t h = home.begin; h < home.end; ++h) {
      const GridResidue a = entries[h];
      for (const EntryRange range : ranges) {
        for (std::uint32_t k = range.begin; k < range.end; ++k) {
          const GridResidue& b = entries[k];
          const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
          // Most entries fail the distance test: one well-predicted branch.
          if ((dx * dx + dy * dy + dz * dz <= kPairSquared) & (b.index > a.index) & (b.model == a.model)) {
            found.push(a.index, b.index);
          }
        }
      }
    }
  }
}

// Sorts a short run by insertion, a long one otherwise.
void sort_partners(std::uint32_t* first, std::uint32_t* last) {
  if (static_cast<std::size_t>(last - first) > kInsertionSortLimit) {
    std::sort(first, last);
    return;
  }
  for (std::uint32_t* p = first + (first != last ? 1 : 0); p < last; ++p) {
    const std::uint32_t value = *p;
    std::uint32_t* q = p;
    for (; q > first && *(q - 1) > value; --q) *q = *(q - 1);
    *q = value;
  }
}

// What the energy stage needs of one record: the acceptor's O, C, O, C and
// the donor's N, H, H, N, one lane each, so that the four distances of a bond
// (O-N, C-H, O-H, C-N) are taken lane by lane.
// Trivially constructible: the lanes of a site that neither donates nor
// accepts are never read.
struct alignas(16) EnergySite {
  std::array<std::array<float, 4>, 3> acceptor;  // x, y and z of O, C, O, C
  std::array<std::array<float, 4>, 3> donor;     // x, y and z of N, H, H, N
  bool donates;                                  // N present, not a proline
  bool accepts;                                  // C and O present

  core::Vec3f o() const noexcept { return {acceptor[0][0], acceptor[1][0], acceptor[2][0]}; }
  core::Vec3f c() const noexcept { return {acceptor[0][1], acceptor[1][1], acceptor[2][1]}; }
  core::Vec3f n() const noexcept { return {donor[0][0], donor[1][0], donor[2][0]}; }
  core::Vec3f h() const noexcept { return {donor[0][1], donor[1][1], donor[2][1]}; }
};

double site_energy(const EnergySite& acceptor, const EnergySite& donor, double coupling) noexcept {
  if (!donor.donates || !acceptor.accepts) return 0.0;
  return pair_energy(acceptor.c(), acceptor.o(), donor.n(), donor.h(), coupling);
}

}  // namespace

bool BondSet::insert(std::size_t acceptor, std::size_t donor) {
  KORVALIN_ASSERT(acceptor < kNone && donor < kNone, "bond set indices are below 2^32 - 1");
  if (contains(acceptor, donor)) return false;
  if (donor >= acceptors_.size()) acceptors_.resize(donor + 1, {kNone, kNone});
  auto& slots = acceptors_[donor];
  const std::size_t free = slots[0] == kNone ? 0 : slots[1] == kNone ? 1 : 2;
  if (free == 2) return false;
  slots[free] = static_cast<std::uint32_t>(acceptor);
  ++size_;
  return true;
}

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

// What the energy stage needs of every record, the hydrogen placed once.
std::unique_ptr<EnergySite[]> energy_sites(std::span<const DsspBackbone> backbones, const DsspOptions& options) {
  auto sites = std::make_unique_for_overwrite<EnergySite[]>(backbones.size());
  for (std::size_t k = 0; k < backbones.size(); ++k) {
    const DsspBackbone& b = backbones[k];
    EnergySite& site = sites[k];
    site.donates = site.accepts = false;
    if (b.c && b.o) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        site.acceptor[axis] = {(*b.o)[axis], (*b.c)[axis], (*b.o)[axis], (*b.c)[axis]};
      }
      site.accepts = true;
    }
    if (!b.proline) {
      if (const std::optional<core::Vec3f> h = amide_hydrogen(backbones, k, options.nh_length)) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
          site.donor[axis] = {(*b.n)[axis], (*h)[axis], (*h)[axis], (*b.n)[axis]};
        }
        site.donates = true;
      }
    }
  }
  return sites;
}

// Whether the energy of the bond N-H(donor) -> C=O(acceptor) lies clearly
// above the cutoff: its single-precision estimate (the same squared
// distances, roots and quotients in single precision, the four distances
// side by side) is within 1e-4 of the unrounded energy, so 0.01 above the
// cutoff is above it after rounding too. Atoms closer than 0.5 Å or
// coordinates that are not numbers are left to the exact energy.
bool clearly_above(const EnergySite& acceptor, const EnergySite& donor, float coupling, float cutoff) noexcept {
  if (!donor.donates || !acceptor.accepts) return false;
#if defined(__SSE2__)
  const __m128 dx = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[0].data()), _mm_load_ps(donor.donor[0].data()));
  const __m128 dy = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[1].data()), _mm_load_ps(donor.donor[1].data()));
  const __m128 dz = _mm_sub_ps(_mm_load_ps(acceptor.acceptor[2].data()), _mm_load_ps(donor.donor[2].data()));
  const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
  if (_mm_movemask_ps(_mm_cmpge_ps(d2, _mm_set1_ps(0.25f))) != 0xF) return false;
  // 1/d for O-N and C-H, minus 1/d for O-H and C-N.
  const __m128 inverse = _mm_div_ps(_mm_set_ps(-1.0f, -1.0f, 1.0f, 1.0f), _mm_sqrt_ps(d2));
  const __m128 pairs = _mm_add_ps(inverse, _mm_movehl_ps(inverse, inverse));
  const float sum = _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
#else
  std::array<float, 4> d2;
  for (std::size_t l = 0; l < 4; ++l) {
    const float dx = acceptor.acceptor[0][l] - donor.donor[0][l], dy = acceptor.acceptor[1][l] - donor.donor[1][l],
                dz = acceptor.acceptor[2][l] - donor.donor[2][l];
    d2[l] = dx * dx + dy * dy + dz * dz;
    if (!(d2[l] >= 0.25f)) return false;
  }
  const float sum = (1.0f / std::sqrt(d2[0]) + -1.0f / std::sqrt(d2[2])) + (1.0f / std::sqrt(d2[1]) + -1.0f / std::sqrt(d2[3]));
#endif
  return coupling * sum >= cutoff + 0.01f;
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
              std::fabs(cutoff_f_ - options.energy_cutoff) <= 1e-6 && std::fabs(coupling_) < 100.0) {}

  std::size_t size() const noexcept { return count_; }

  // N-H(donor) -> C=O(acceptor).
  double operator()(std::size_t acceptor, std::size_t donor) const noexcept {
    if (skip_ && clearly_above(sites_[acceptor], sites_[donor], coupling_f_, cutoff_f_)) return kInfinity;
    return site_energy(sites_[acceptor], sites_[donor], coupling_);
  }

 private:
  std::unique_ptr<EnergySite[]> sites_;
  std::size_t count_;
  double coupling_;
  float coupling_f_, cutoff_f_;
  bool skip_;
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
    BondSet set;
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

// The atoms of every record for the batched energy pass: O, C, N and the
// placed amide H, three coordinates each, as three 16-byte rows; and whether
// the record accepts (C and O present) and donates (N present, not a
// proline). The coordinates of a record that does neither are zero.
class BondSites {
 public:
  static constexpr std::uint8_t kAccepts = 1, kDonates = 2;

  BondSites(std::span<const DsspBackbone> backbones, const DsspOptions& options)
      : rows_(backbones.size()), roles_(backbones.size(), 0) {
    for (std::size_t k = 0; k < backbones.size(); ++k) {
      const DsspBackbone& b = backbones[k];
      Row& row = rows_[k];
      row.xyz.fill(0.0f);
      if (b.c && b.o) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
          row.xyz[axis] = (*b.o)[axis];
          row.xyz[3 + axis] = (*b.c)[axis];
        }
        roles_[k] |= kAccepts;
      }
      if (!b.proline) {
        if (const std::optional<core::Vec3f> h = amide_hydrogen(backbones, k, options.nh_length)) {
          for (std::size_t axis = 0; axis < 3; ++axis) {
            row.xyz[6 + axis] = (*b.n)[axis];
            row.xyz[9 + axis] = (*h)[axis];
          }
          roles_[k] |= kDonates;
        }
      }
    }
  }

  std::size_t size() const noexcept { return rows_.size(); }
  std::uint8_t roles(std::size_t k) const noexcept { return roles_[k]; }
  const float* row(std::size_t k) const noexcept { return rows_[k].xyz.data(); }

  core::Vec3f o(std::size_t k) const noexcept { return {row(k)[0], row(k)[1], row(k)[2]}; }
  core::Vec3f c(std::size_t k) const noexcept { return {row(k)[3], row(k)[4], row(k)[5]}; }
  core::Vec3f n(std::size_t k) const noexcept { return {row(k)[6], row(k)[7], row(k)[8]}; }
  core::Vec3f h(std::size_t k) const noexcept { return {row(k)[9], row(k)[10], row(k)[11]}; }

  // `pair_energy` of N-H(donor) -> C=O(acceptor), both roles present.
  double energy(std::size_t acceptor, std::size_t donor, double coupling) const noexcept {
    return pair_energy(c(acceptor), o(acceptor), n(donor), h(donor), coupling);
  }

 private:
  struct alignas(16) Row {
    std::array<float, 12> xyz;  // O, C, N, H
  };
  std::vector<Row> rows_;
  std::vector<std::uint8_t> roles_;
};

#if defined(__SSE2__)
// The coordinates of four records side by side: lane l holds record l's.
struct SiteLanes {
  __m128 o[3], c[3], n[3], h[3];

  SiteLanes(const BondSites& sites, const std::array<std::uint32_t, 4>& records) noexcept {
    __m128 rows[3][4];  // rows[r][l]: row r of lane l
    for (std::size_t l = 0; l < 4; ++l) {
      const float* p = sites.row(records[l]);
      for (std::size_t r = 0; r < 3; ++r) rows[r][l] = _mm_load_ps(p + 4 * r);
    }
    // Each row of four lanes turned into four coordinate vectors.
    __m128 out[12];
    for (std::size_t r = 0; r < 3; ++r) {
      __m128 a = rows[r][0], b = rows[r][1], c2 = rows[r][2], d = rows[r][3];
      _MM_TRANSPOSE4_PS(a, b, c2, d);
      out[4 * r] = a;
      out[4 * r + 1] = b;
      out[4 * r + 2] = c2;
      out[4 * r + 3] = d;
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
      o[axis] = out[axis];
      c[axis] = out[3 + axis];
      n[axis] = out[6 + axis];
      h[axis] = out[9 + axis];
    }
  }
};

__m128 squared_distances(const __m128 (&a)[3], const __m128 (&b)[3]) noexcept {
  const __m128 dx = _mm_sub_ps(a[0], b[0]), dy = _mm_sub_ps(a[1], b[1]), dz = _mm_sub_ps(a[2], b[2]);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
}

// The lanes whose bond N-H(donor) -> C=O(acceptor) lies clearly above the
// cutoff by the test of `clearly_above`, four bonds at once and with the
// same operations in the same order, so that each lane decides as it does.
unsigned clearly_above_lanes(const SiteLanes& acceptor, const SiteLanes& donor, float coupling,
                             float cutoff) noexcept {
  const __m128 on = squared_distances(acceptor.o, donor.n);
  const __m128 ch = squared_distances(acceptor.c, donor.h);
  const __m128 oh = squared_distances(acceptor.o, donor.h);
  const __m128 cn = squared_distances(acceptor.c, donor.n);
  const __m128 floor = _mm_set1_ps(0.25f);
  const __m128 apart = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(on, floor), _mm_cmpge_ps(ch, floor)),
                                  _mm_and_ps(_mm_cmpge_ps(oh, floor), _mm_cmpge_ps(cn, floor)));
  const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_div_ps(one, _mm_sqrt_ps(on)), _mm_div_ps(minus_one, _mm_sqrt_ps(oh))),
                                _mm_add_ps(_mm_div_ps(one, _mm_sqrt_ps(ch)), _mm_div_ps(minus_one, _mm_sqrt_ps(cn))));
  const __m128 above = _mm_cmpge_ps(_mm_mul_ps(_mm_set1_ps(coupling), sum), _mm_set1_ps(cutoff + 0.01f));
  return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(apart, above)));
}
#endif

// The offers below 0.0 of the found pairs (both directions, N-H(i) ->
// C=O(j) first; none for N-H(j) -> C=O(i) when j = i + 1), appended to
// `out`: the energies of `SiteEnergies`, four pairs at a time where the
// single-precision test runs side by side. Pairs closer than the minimum
// separation are not found.
class PairOffers {
 public:
  PairOffers(std::span<const DsspBackbone> backbones, const DsspOptions& options)
      : sites_(backbones, options),
        coupling_(options.coupling_constant),
        coupling_f_(static_cast<float>(coupling_)),
        cutoff_f_(static_cast<float>(options.energy_cutoff)),
        // As in `SiteEnergies`.
        skip_(std::isfinite(coupling_f_) && std::isfinite(cutoff_f_) &&
              std::fabs(coupling_f_ - coupling_) <= 1e-6 * std::fabs(coupling_) &&
              std::fabs(cutoff_f_ - options.energy_cutoff) <= 1e-6 && std::fabs(coupling_) < 100.0) {}

  void offer(std::span<const FoundPair> pairs, std::size_t min_separation, std::vector<Offer>& out) const {
    std::size_t k = 0;
#if defined(__SSE2__)
    if (skip_) {
      for (; k + 4 <= pairs.size(); k += 4) {
        std::array<std::uint32_t, 4> is, js;
        unsigned apart = 0, beyond_next = 0;  // j - i >= min_separation; j != i + 1
        for (unsigned l = 0; l < 4; ++l) {
          is[l] = pairs[k + l].i;
          js[l] = pairs[k + l].j;
          apart |= (js[l] - is[l] >= min_separation ? 1u : 0u) << l;
          beyond_next |= (js[l] != is[l] + 1 ? 1u : 0u) << l;
        }
        const SiteLanes lanes_i(sites_, is), lanes_j(sites_, js);
        const unsigned to_i = apart & ~clearly_above_lanes(lanes_j, lanes_i, coupling_f_, cutoff_f_) & 0xFu;
        const unsigned to_j =
            apart & beyond_next & ~clearly_above_lanes(lanes_i, lanes_j, coupling_f_, cutoff_f_) & 0xFu;
        for (unsigned l = 0; l < 4; ++l) {
          if ((to_i >> l & 1u) != 0) offer_one(js[l], is[l], out);
          if ((to_j >> l & 1u) != 0) offer_one(is[l], js[l], out);
        }
      }
    }
#endif
    for (; k < pairs.size(); ++k) {
      const auto [i, j] = pairs[k];
      if (j - i < min_separation) continue;
      if (!skip_ || !clearly_above_one(j, i)) offer_one(j, i, out);
      if (j != i + 1 && (!skip_ || !clearly_above_one(i, j))) offer_one(i, j, out);
    }
  }

 private:
  bool clearly_above_one(std::size_t acceptor, std::size_t donor) const noexcept {
#if defined(__SSE2__)
    const std::array<std::uint32_t, 4> a{static_cast<std::uint32_t>(acceptor), 0, 0, 0};
    const std::array<std::uint32_t, 4> d{static_cast<std::uint32_t>(donor), 0, 0, 0};
    return (clearly_above_lanes(SiteLanes(sites_, a), SiteLanes(sites_, d), coupling_f_, cutoff_f_) & 1u) != 0;
#else
    return false;
#endif
  }

  // The exact energy of N-H(donor) -> C=O(acceptor), offered when below 0.0
  // (a record without the role has energy 0.0).
  void offer_one(std::uint32_t acceptor, std::uint32_t donor, std::vector<Offer>& out) const {
    if ((sites_.roles(acceptor) & BondSites::kAccepts) == 0 || (sites_.roles(donor) & BondSites::kDonates) == 0) {
      return;
    }
    const double e = sites_.energy(acceptor, donor, coupling_);
    if (e < 0.0) out.push_back({donor, acceptor, e});
  }

  BondSites sites_;
  double coupling_;
  float coupling_f_, cutoff_f_;
  bool skip_;
};

}  // namespace

std::vector<EnergyPair> pair_energies(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                      const DsspOptions& options, core::SharedPool& pool, std::size_t workers) {
  return energies_of<false>(backbones, pairs, options, pool, workers);
}

std::vector<EnergyPair> bonding_energies(std::span<const DsspBackbone> backbones,
                                         std::span<const CandidatePair> pairs, const DsspOptions& options,
                                         core::SharedPool& pool, std::size_t workers) {
  return energies_of<true>(backbones, pairs, options, pool, workers);
}

BondSet best_acceptors(std::span<const CandidatePair> pairs, std::span<const EnergyPair> energies,
                       std::size_t residues, double energy_cutoff) {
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
  BondSet bonds;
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
  const CellGrid<GridResidue> grid = ca_grid(backbones);
  if (grid.empty()) return result;
  const std::size_t jobs = detail::jobs_for(workers, grid.entries().size(), kParallelSearchResidues);
  const GridLanes lanes(grid);
  const auto found = detail::map_blocks(pool, jobs, grid.cell_count(), kCellsPerBlock, [&](std::size_t begin, std::size_t end) {
    FoundPairs found;
    search_cells(grid, lanes, begin, end, found);
    std::vector<CandidatePair> block;
    block.reserve(found.pairs().size());
    for (const auto [i, j] : found.pairs()) block.push_back({i, j});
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
  const CellGrid<GridResidue> grid = ca_grid(backbones, result.entered);
  if (grid.empty()) return result;
  if (grid.layout() == GridLayout::Sparse) {
    for (std::size_t c = 0; c < grid.cell_count(); ++c) result.pairs_by_distance &= !is_extreme_key(grid.cell_key(c));
  }
  const std::size_t jobs = detail::jobs_for(workers, grid.entries().size(), kParallelSearchResidues);
  const GridLanes lanes(grid);
  const PairOffers energies(backbones, options);
  // Only offers below 0.0 can take a slot; the pairs of a block are found
  // first, then their energies taken four pairs at a time.
  const auto offers = detail::map_blocks(pool, jobs, grid.cell_count(), kCellsPerBlock, [&](std::size_t begin, std::size_t end) {
    FoundPairs found;
    search_cells(grid, lanes, begin, end, found);
    std::vector<Offer> block;
    energies.offer(found.pairs(), options.min_separation, block);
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
