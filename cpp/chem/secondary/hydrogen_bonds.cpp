#include "chem/secondary/hydrogen_bonds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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

CellGrid<GridResidue> ca_grid(std::span<const DsspBackbone> backbones) {
  std::vector<CellKey> keys;
  std::vector<GridResidue> payloads;
  const std::size_t n = std::min<std::size_t>(backbones.size(), std::size_t{1} << 32);
  for (std::size_t i = 0; i < n; ++i) {
    const DsspBackbone& b = backbones[i];
    if (!b.complete()) continue;
    const core::Vec3f& ca = *b.ca;
    if (!std::isfinite(ca[0]) || !std::isfinite(ca[1]) || !std::isfinite(ca[2])) continue;
    const std::optional<CellKey> key = cell_key_divided(ca[0], ca[1], ca[2], kCellEdge);
    if (!key) continue;
    keys.push_back(*key);
    payloads.push_back({static_cast<std::uint32_t>(i), b.model, ca[0], ca[1], ca[2]});
  }
  return CellGrid<GridResidue>::build(keys, std::span<GridResidue>(payloads));
}

// The candidate pairs of the residues of cells [begin, end) of a dense grid,
// as found: each pair of neighbour cells is visited once.
std::vector<CandidatePair> search_dense_cells(const CellGrid<GridResidue>& grid, std::size_t begin,
                                              std::size_t end) {
  std::vector<CandidatePair> found;
  const std::span<const GridResidue> entries = grid.entries();
  const auto cells = grid.dense_cells();
  const std::span<const std::uint32_t> occupied = grid.occupied_cells();
  std::array<EntryRange, 5> forward;
  const auto first = std::lower_bound(occupied.begin(), occupied.end(), begin);
  const auto last = std::lower_bound(first, occupied.end(), end);
  for (auto it = first; it != last; ++it) {
    const std::size_t c = *it;
    const std::size_t z = c % cells.nz, y = (c / cells.nz) % cells.ny, x = c / cells.nz / cells.ny;
    const std::size_t ranges = forward_ranges(cells, x, y, z, forward);
    const std::uint32_t home_end = cells.offsets[c + 1];
    for (std::uint32_t h = cells.offsets[c]; h < home_end; ++h) {
      const GridResidue a = entries[h];
      const auto visit = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = from; k < to; ++k) {
          const GridResidue& b = entries[k];
          const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
          // Most entries fail the distance test: one well-predicted branch.
          if ((dx * dx + dy * dy + dz * dz <= kPairSquared) & (b.model == a.model)) {
            found.push_back({std::min(a.index, b.index), std::max(a.index, b.index)});
          }
        }
      };
      // forward[0] starts where the home cell ends: the residues after h in
      // its cell and those of the next cell are one run.
      visit(h + 1, forward[0].end);
      for (std::size_t r = 1; r < ranges; ++r) visit(forward[r].begin, forward[r].end);
    }
  }
  return found;
}

// The candidate pairs of the residues of cells [begin, end), as found.
std::vector<CandidatePair> search_cells(const CellGrid<GridResidue>& grid, std::size_t begin, std::size_t end) {
  if (grid.layout() == GridLayout::Dense) return search_dense_cells(grid, begin, end);
  std::vector<CandidatePair> found;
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
            found.push_back({a.index, b.index});
          }
        }
      }
    }
  }
  return found;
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

// What the energy stage needs of one record: the donor's N and H, the
// acceptor's C and O.
struct EnergySite {
  core::Vec3f n, h, c, o;
  bool donor = false;     // N present, not a proline
  bool acceptor = false;  // C and O present
};

double site_energy(const EnergySite& acceptor, const EnergySite& donor, double coupling) noexcept {
  if (!donor.donor || !acceptor.acceptor) return 0.0;
  return pair_energy(acceptor.c, acceptor.o, donor.n, donor.h, coupling);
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
std::vector<EnergySite> energy_sites(std::span<const DsspBackbone> backbones, const DsspOptions& options) {
  std::vector<EnergySite> sites(backbones.size());
  for (std::size_t k = 0; k < backbones.size(); ++k) {
    const DsspBackbone& b = backbones[k];
    EnergySite& site = sites[k];
    if (b.c && b.o) {
      site.c = *b.c;
      site.o = *b.o;
      site.acceptor = true;
    }
    if (!b.proline) {
      if (const std::optional<core::Vec3f> h = amide_hydrogen(backbones, k, options.nh_length)) {
        site.n = *b.n;
        site.h = *h;
        site.donor = true;
      }
    }
  }
  return sites;
}

float squared(const core::Vec3f& a, const core::Vec3f& b) noexcept {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Whether the energy of the bond N-H(donor) -> C=O(acceptor) lies clearly
// above the cutoff: its single-precision estimate (the same squared
// distances, roots and quotients in single precision) is within 1e-4 of the
// unrounded energy, so 0.01 above the cutoff is above it after rounding too.
// Atoms closer than 0.5 Å or coordinates that are not finite are left to the
// exact energy.
bool clearly_above(const EnergySite& acceptor, const EnergySite& donor, float coupling, float cutoff) noexcept {
  if (!donor.donor || !acceptor.acceptor) return false;
  const float on = squared(acceptor.o, donor.n), ch = squared(acceptor.c, donor.h);
  const float oh = squared(acceptor.o, donor.h), cn = squared(acceptor.c, donor.n);
  if (!(on >= 0.25f && ch >= 0.25f && oh >= 0.25f && cn >= 0.25f)) return false;
  const float estimate = coupling * (1.0f / std::sqrt(on) + 1.0f / std::sqrt(ch) - 1.0f / std::sqrt(oh) -
                                     1.0f / std::sqrt(cn));
  return estimate >= cutoff + 0.01f;
}

template <bool kSkipAbove>
std::vector<EnergyPair> energies_of(std::span<const DsspBackbone> backbones, std::span<const CandidatePair> pairs,
                                    const DsspOptions& options, core::SharedPool& pool, std::size_t workers) {
  const std::vector<EnergySite> sites = energy_sites(backbones, options);
  const double coupling = options.coupling_constant;
  const auto coupling_f = static_cast<float>(coupling);
  const auto cutoff_f = static_cast<float>(options.energy_cutoff);
  // A coupling or cutoff that single precision cannot hold faithfully is
  // left to the exact energies.
  const bool skip = kSkipAbove && std::isfinite(coupling_f) && std::isfinite(cutoff_f) &&
                    std::fabs(coupling_f - coupling) <= 1e-6 * std::fabs(coupling) &&
                    std::fabs(cutoff_f - options.energy_cutoff) <= 1e-6 && std::fabs(coupling) < 100.0;
  const auto energy = [&](const EnergySite& acceptor, const EnergySite& donor) {
    if (skip && clearly_above(acceptor, donor, coupling_f, cutoff_f)) return kInfinity;
    return site_energy(acceptor, donor, coupling);
  };
  // Every block writes its own range of the result.
  std::vector<EnergyPair> energies(pairs.size());
  detail::map_blocks(pool, workers, pairs.size(), kPairsPerBlock, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const auto [i, j] = pairs[k];
      if (i >= sites.size() || j >= sites.size() || j - i < options.min_separation) {
        energies[k] = {kInfinity, kInfinity};
        continue;
      }
      energies[k] = {energy(sites[j], sites[i]), j == i + 1 ? kInfinity : energy(sites[i], sites[j])};
    }
    return true;
  });
  return energies;
}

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
  const auto found = detail::map_blocks(pool, jobs, grid.cell_count(), kCellsPerBlock,
                                        [&](std::size_t begin, std::size_t end) { return search_cells(grid, begin, end); });
  result.pairs = sorted_pairs(found, backbones.size(), pool, workers);
  const std::vector<EnergyPair> energies = bonding_energies(backbones, result.pairs, options, pool, workers);
  result.bonds = best_acceptors(result.pairs, energies, backbones.size(), options.energy_cutoff);
  return result;
}

}  // namespace korvalin::chem::secondary
