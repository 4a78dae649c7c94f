#include "chem/bonds/bond_perception.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "chem/bonds/bond_search.hpp"
#include "core/parallel/shared_pool.hpp"
#include "core/structure/handles.hpp"

namespace korvalin::chem {

namespace {

using bonds::AtomFacts;
using bonds::GridAtom;
using core::BondRecord;

core::Diagnostic not_dense() {
  return core::Diagnostic(core::Code::error(6008))
      .with_message("default bond perception requires one dense coordinate column");
}

float squared_distance(const core::Vec3f& a, const core::Vec3f& b) noexcept {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

BondRecord inferred(std::uint32_t x, std::uint32_t y, core::BondOrder order) noexcept {
  return BondRecord{core::AtomIndex(std::min(x, y)), core::AtomIndex(std::max(x, y)), core::OptionalSymbol::none(),
                    order, core::BondProvenance::InferredDistance};
}

// The atoms a residue is linked through, each the first of the residue with
// that name (none when the name is not interned or no atom bears it).
struct LinkAtoms {
  std::optional<std::uint32_t> c, n, o3_prime, o3_star, o3, p;
};

struct LinkNames {
  std::optional<core::SymbolId> c, n, o3_prime, o3_star, o3, p;
};

LinkAtoms link_atoms(core::ChildRange range, std::span<const AtomFacts> facts, const LinkNames& names) noexcept {
  LinkAtoms found;
  const auto take = [](std::optional<std::uint32_t>& slot, const std::optional<core::SymbolId>& wanted,
                       core::SymbolId name, std::uint32_t atom) {
    if (!slot && wanted && *wanted == name) slot = atom;
  };
  for (std::uint32_t a = range.first; a < range.end; ++a) {
    if (a >= facts.size()) break;  // atoms past the last chunk do not exist
    const core::SymbolId name = facts[a].name;
    take(found.c, names.c, name, a);
    take(found.n, names.n, name, a);
    take(found.o3_prime, names.o3_prime, name, a);
    take(found.o3_star, names.o3_star, name, a);
    take(found.o3, names.o3, name, a);
    take(found.p, names.p, name, a);
  }
  return found;
}

// Peptide C(k)-N(k+1) and phosphodiester O3'(k)-P(k+1) links between
// consecutive residues of every chain, whatever the residues are.
void add_polymer_links(const core::StructureData& data, std::span<const AtomFacts> facts,
                       std::span<const core::Vec3f> positions, std::vector<BondRecord>& out) {
  const LinkNames names{data.symbols.get("C"),   data.symbols.get("N"),  data.symbols.get("O3'"),
                        data.symbols.get("O3*"), data.symbols.get("O3"), data.symbols.get("P")};
  const auto placed = [&](const std::optional<std::uint32_t>& atom) {
    return atom && *atom < positions.size() && facts[*atom].has(AtomFacts::kHasPosition);
  };
  const core::ChainTable& chains = data.topology.chains;
  const core::ResidueTable& residues = data.topology.residues;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const std::optional<core::ChildRange> range = chains.residues(core::ChainIndex(static_cast<std::uint32_t>(c)));
    if (!range || range->empty()) continue;
    const auto atoms_of = [&](std::uint32_t r) {
      const std::optional<core::ChildRange> atoms = residues.atoms(core::ResidueIndex(r));
      return atoms ? link_atoms(*atoms, facts, names) : LinkAtoms{};
    };
    LinkAtoms current = atoms_of(range->first);
    for (std::uint32_t r = range->first; r + 1 < range->end; ++r) {
      const LinkAtoms next = atoms_of(r + 1);
      if (placed(current.c) && placed(next.n) &&
          squared_distance(positions[*current.c], positions[*next.n]) <= bonds::kPeptideLinkSquared) {
        out.push_back(inferred(*current.c, *next.n, core::BondOrder::PolymerLink));
      }
      const std::optional<std::uint32_t> o3 =
          current.o3_prime ? current.o3_prime : current.o3_star ? current.o3_star : current.o3;
      if (placed(o3) && placed(next.p) &&
          squared_distance(positions[*o3], positions[*next.p]) <= bonds::kPhosphodiesterLinkSquared) {
        out.push_back(inferred(*o3, *next.p, core::BondOrder::PolymerLink));
      }
      current = next;
    }
  }
}

bool pair_less(const BondRecord& x, const BondRecord& y) noexcept {
  return x.atom_a != y.atom_a ? x.atom_a < y.atom_a : x.atom_b < y.atom_b;
}

bool same_pair(const BondRecord& x, const BondRecord& y) noexcept {
  return x.atom_a == y.atom_a && x.atom_b == y.atom_b;
}

// Sorts distance bonds by (first, second) atom. The first atoms are cut into
// ranges; on the pool, blocks of bonds count and then scatter their bonds
// into the ranges, and each range is sorted on its own: a counting pass over
// its first atoms, then the few bonds of each atom by second atom. Equal
// pairs are equal records, so no order among them needs keeping.
std::expected<void, core::Diagnostic> sort_by_pair(std::vector<BondRecord>& bonds, std::uint32_t atoms,
                                                   const core::ExecutionContext& context) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  const std::size_t m = bonds.size();
  if (m < 2) return {};
  const std::size_t ranges = std::clamp<std::size_t>(4 * context.workers(), 1, 256);
  const auto first_atom_of = [&](std::size_t r) {
    return static_cast<std::uint32_t>((std::uint64_t{atoms} * r + ranges - 1) / ranges);
  };
  const auto range_of = [&](const BondRecord& bond) {  // the r with first_atom_of(r) <= a < first_atom_of(r + 1)
    return static_cast<std::size_t>(std::uint64_t{bond.atom_a.value()} * ranges / atoms);
  };
  const std::size_t blocks = (m + kBlock - 1) / kBlock;
  const auto block_bonds = [&](std::size_t b) {
    return std::span<const BondRecord>(bonds).subspan(b * kBlock, std::min(kBlock, m - b * kBlock));
  };
  const std::size_t workers = context.workers();

  auto offsets = context.pool()->map_window(blocks, workers, [&](std::size_t b) {
    std::vector<std::size_t> count(ranges, 0);
    for (const BondRecord& bond : block_bonds(b)) ++count[range_of(bond)];
    return count;
  });
  if (!offsets) return std::unexpected(bonds::worker_panicked());
  // Each range starts after the ranges before it; within a range, block b
  // writes after the blocks before it.
  std::vector<std::size_t> range_start(ranges + 1, 0);
  for (std::size_t r = 0, at = 0; r < ranges; ++r) {
    range_start[r] = at;
    for (std::vector<std::size_t>& count : *offsets) at += std::exchange(count[r], at);
    range_start[r + 1] = at;
  }
  std::vector<BondRecord> scattered(m);
  const auto spread = context.pool()->map_window(blocks, workers, [&](std::size_t b) {
    std::vector<std::size_t>& next = (*offsets)[b];
    for (const BondRecord& bond : block_bonds(b)) scattered[next[range_of(bond)]++] = bond;
    return true;
  });
  if (!spread) return std::unexpected(bonds::worker_panicked());
  const auto sorted = context.pool()->map_window(ranges, workers, [&](std::size_t r) {
    const std::uint32_t low = first_atom_of(r), high = first_atom_of(r + 1);
    const std::span<const BondRecord> in = std::span<const BondRecord>(scattered).subspan(
        range_start[r], range_start[r + 1] - range_start[r]);
    BondRecord* const out = bonds.data() + range_start[r];
    std::vector<std::uint32_t> start(std::size_t{high - low} + 1, 0);
    for (const BondRecord& bond : in) ++start[bond.atom_a.value() - low + 1];
    for (std::size_t a = 0; a + 1 < start.size(); ++a) start[a + 1] += start[a];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (const BondRecord& bond : in) out[next[bond.atom_a.value() - low]++] = bond;
    for (std::size_t a = 0; a + 1 < start.size(); ++a) {
      if (start[a + 1] - start[a] > 1) std::sort(out + start[a], out + start[a + 1], pair_less);
    }
    return true;
  });
  if (!sorted) return std::unexpected(bonds::worker_panicked());
  return {};
}

// The records of the finished table: `kept` (existing bonds, then polymer
// links) sorted stably and merged with the sorted distance bonds, each pair
// once, the first record of a pair winning.
std::expected<std::vector<BondRecord>, core::Diagnostic> merge_records(std::vector<BondRecord> kept,
                                                                       std::vector<BondRecord> found,
                                                                       std::uint32_t atoms,
                                                                       const core::ExecutionContext& context) {
  std::stable_sort(kept.begin(), kept.end(), pair_less);
  if (auto sorted = sort_by_pair(found, atoms, context); !sorted) return std::unexpected(std::move(sorted.error()));
  std::vector<BondRecord> merged;
  merged.reserve(kept.size() + found.size());
  std::size_t i = 0, j = 0;
  while (i < kept.size() || j < found.size()) {
    const bool take_kept = j == found.size() || (i < kept.size() && !pair_less(found[j], kept[i]));
    const BondRecord& next = take_kept ? kept[i++] : found[j++];
    if (merged.empty() || !same_pair(merged.back(), next)) merged.push_back(next);
  }
  return merged;
}

std::optional<std::uint8_t> atomic_number(const core::StructureData& data, std::uint32_t atom) noexcept {
  const std::optional<core::Element> element = core::AtomRef(data, core::AtomIndex(atom)).element();
  return element ? std::optional(element->atomic_number()) : std::nullopt;
}

// The atoms cut into preparation blocks of 16384.
struct AtomBlocks {
  std::uint32_t atoms;

  std::size_t count() const noexcept {
    return (std::size_t{atoms} + bonds::kAtomsPerPreparationBlock - 1) / bonds::kAtomsPerPreparationBlock;
  }
  // The first atom of block b and its atom count.
  std::pair<std::size_t, std::size_t> block(std::size_t b) const noexcept {
    const std::size_t first = b * bonds::kAtomsPerPreparationBlock;
    return {first, std::min<std::size_t>(bonds::kAtomsPerPreparationBlock, atoms - first)};
  }
};

struct Prepared {
  std::unique_ptr<AtomFacts[]> storage;
  std::span<AtomFacts> facts;
  float largest_reach = 0.0f;  // over the atoms with a reach, NaN ignored; 0 when none
  float narrow_reach = 0.0f;   // the same over the reaches up to kNarrowReachLimit
};

// The facts of every atom, gathered in blocks on the context's share of the
// pool.
std::expected<Prepared, core::Diagnostic> prepare(const core::StructureData& data, const BondReach& reach,
                                                  const AtomBlocks& blocks, const core::ExecutionContext& context) {
  Prepared prepared;
  prepared.storage = std::make_unique_for_overwrite<AtomFacts[]>(blocks.atoms);
  prepared.facts = {prepared.storage.get(), blocks.atoms};
  const auto largest = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
    const auto [first, count] = blocks.block(b);
    const std::span<AtomFacts> out = prepared.facts.subspan(first, count);
    bonds::prepare_atoms(data, reach, static_cast<std::uint32_t>(first), out);
    std::pair<float, float> block_largest{0.0f, 0.0f};
    for (const AtomFacts& f : out) {
      if (!f.has(AtomFacts::kHasReach)) continue;
      if (f.reach > block_largest.first) block_largest.first = f.reach;
      if (f.reach > block_largest.second && f.reach <= bonds::kNarrowReachLimit) block_largest.second = f.reach;
    }
    return block_largest;
  });
  if (!largest) return std::unexpected(bonds::worker_panicked());
  for (const auto& [all, narrow] : *largest) {
    prepared.largest_reach = std::max(prepared.largest_reach, all);
    prepared.narrow_reach = std::max(prepared.narrow_reach, narrow);
  }
  return prepared;
}

// The cell of a position, floor(coordinate / edge) on each axis in double
// precision (so that the few ten-thousandths of an edge left beyond the
// bonding limit are not lost to rounding), held within +-2^62.
struct WideKey {
  std::int64_t x, y, z;
};

std::int64_t floor_cell(float coordinate, double reciprocal) noexcept {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  const double q = std::clamp(static_cast<double>(coordinate) * reciprocal, -kLimit, kLimit);
  const auto whole = static_cast<std::int64_t>(q);  // towards zero
  return whole - (static_cast<double>(whole) > q ? 1 : 0);
}

// Keys of one axis made small enough for a cell key: shifted to start at 0,
// or, when they span 2^30 cells or more, renumbered in order with every gap
// of two or more cells shortened to two, which keeps the neighbours of every
// cell and parts no others.
std::vector<std::int32_t> compact_axis(std::span<const WideKey> keys, std::int64_t WideKey::*axis) {
  std::vector<std::int32_t> out(keys.size());
  if (keys.empty()) return out;
  std::int64_t lo = keys[0].*axis, hi = lo;
  for (const WideKey& key : keys) {
    lo = std::min(lo, key.*axis);
    hi = std::max(hi, key.*axis);
  }
  if (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) < (std::uint64_t{1} << 30)) {
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = static_cast<std::int32_t>(keys[i].*axis - lo);
    return out;
  }
  std::vector<std::int64_t> values(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) values[i] = keys[i].*axis;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<std::int32_t> renumbered(values.size(), 0);
  for (std::size_t k = 1; k < values.size(); ++k) {
    const bool adjacent = static_cast<std::uint64_t>(values[k]) - static_cast<std::uint64_t>(values[k - 1]) == 1;
    renumbered[k] = renumbered[k - 1] + (adjacent ? 1 : 2);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto it = std::lower_bound(values.begin(), values.end(), keys[i].*axis);
    out[i] = renumbered[static_cast<std::size_t>(it - values.begin())];
  }
  return out;
}

struct Grid {
  CellGrid<GridAtom> cells;
  std::vector<bonds::WideAtom> wide;
  std::optional<bonds::AtomGroups> groups;  // set when the entries are groups
};

// A cell holding more entries than this is crowded: real structures hold a
// few atoms in a cell two ångström wide, so many more mean atoms that
// coincide (placeholders at one point, a line repeated).
constexpr std::size_t kCrowdedCell = 64;

// The entries gathered into groups of coinciding atoms (see AtomGroups): one
// entry per group, numbered in the order of the groups' keys, with the key
// and payload of its members.
void gather_groups(std::span<const AtomFacts> facts, std::vector<CellKey>& keys, std::vector<GridAtom>& atoms,
                   bonds::AtomGroups& groups) {
  const std::size_t n = atoms.size();
  // What makes atoms coincide, and their index to order the members.
  const auto group_of = [&](std::size_t k) {
    const GridAtom& a = atoms[k];
    const AtomFacts& f = facts[a.index];
    return std::tuple(std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(a.y),
                      std::bit_cast<std::uint32_t>(a.z), std::bit_cast<std::uint32_t>(a.reach),
                      f.has(AtomFacts::kHydrogen), f.alt);
  };
  std::vector<std::uint32_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return std::pair(group_of(x), atoms[x].index) < std::pair(group_of(y), atoms[y].index);
  });
  std::vector<CellKey> group_keys;
  std::vector<GridAtom> group_atoms;
  groups.members.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || group_of(order[k - 1]) != group_of(order[k])) {
      groups.start.push_back(static_cast<std::uint32_t>(k));
      GridAtom entry = atoms[order[k]];
      entry.index = static_cast<std::uint32_t>(group_atoms.size());
      group_atoms.push_back(entry);
      group_keys.push_back(keys[order[k]]);
    }
    groups.members.push_back(atoms[order[k]].index);
  }
  groups.start.push_back(static_cast<std::uint32_t>(n));
  keys = std::move(group_keys);
  atoms = std::move(group_atoms);
}

// The extent of a set of positions.
struct Box {
  std::array<float, 3> low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity()};
  std::array<float, 3> high{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

  void add(const core::Vec3f& p) noexcept {
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  void add(const Box& other) noexcept {
    add(core::Vec3f{other.low[0], other.low[1], other.low[2]});
    add(core::Vec3f{other.high[0], other.high[1], other.high[2]});
  }
  // The cells of edge `edge` that cover the box.
  double cells(double edge) const noexcept {
    double product = 1.0;
    for (int a = 0; a < 3; ++a) {
      product *= std::floor(static_cast<double>(high[a]) / edge) - std::floor(static_cast<double>(low[a]) / edge) + 1.0;
    }
    return product;
  }
};

// The cell edge of the search: the finest one, a little over the limit of two
// narrow atoms, unless the box of `entries` atoms then needs more cells than
// a dense grid may have; then up to four times as long, so that the cells
// stay a dense box walked in order rather than looked up one by one.
double search_edge(double finest, const Box& box, std::size_t entries) {
  const double allowed = static_cast<double>(std::min<std::uint64_t>(16 * std::uint64_t{entries}, 4190208) + 4096);
  double edge = finest;
  for (int step = 0; step < 16 && box.cells(edge) > allowed && edge < 4.0 * finest; ++step) {
    edge = std::min(4.0 * finest, edge * std::max(1.05, std::cbrt(box.cells(edge) / allowed)));
  }
  return box.cells(edge) > allowed ? finest : edge;
}

// The grid of the atoms with a reach and a finite position whose key on a
// grid of `edge` (twice the largest reach over 1.95) is representable,
// entered in ascending atom order, with cells cut for `reach`, whose edge it
// sets. Each block of atoms counts its entries and their box, then writes
// them at its offset.
std::expected<Grid, core::Diagnostic> grid_of(std::span<const AtomFacts> facts, std::span<const core::Vec3f> positions,
                                              float edge, bonds::GridReach& reach, const AtomBlocks& blocks,
                                              const core::ExecutionContext& context) {
  // Coordinates this small have keys on that grid; others are tried.
  const float small = edge * 1073741824.0f;  // 2^30 edges
  const auto enters = [&](std::size_t i) {
    if (!facts[i].has(AtomFacts::kHasReach)) return false;
    const core::Vec3f& p = positions[i];
    if (std::fabs(p[0]) < small && std::fabs(p[1]) < small && std::fabs(p[2]) < small) return true;
    return cell_key_divided(p[0], p[1], p[2], edge).has_value();
  };
  const auto counted = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
    const auto [first, count] = blocks.block(b);
    std::pair<std::size_t, Box> entries{0, Box{}};
    for (std::size_t i = first; i < first + count; ++i) {
      if (!enters(i)) continue;
      ++entries.first;
      entries.second.add(positions[i]);
    }
    return entries;
  });
  if (!counted) return std::unexpected(bonds::worker_panicked());
  std::vector<std::size_t> offsets(blocks.count() + 1, 0);
  Box box;
  for (std::size_t b = 0; b < blocks.count(); ++b) {
    offsets[b + 1] = offsets[b] + (*counted)[b].first;
    box.add((*counted)[b].second);
  }
  const std::size_t n = offsets.back();
  reach.edge = search_edge(reach.edge, box, n);
  std::vector<WideKey> wide_keys(n);
  std::vector<GridAtom> atoms(n);
  const double reciprocal = 1.0 / reach.edge;
  const auto written = context.pool()->map_window(blocks.count(), context.workers(), [&](std::size_t b) {
    const auto [first, count] = blocks.block(b);
    std::size_t at = offsets[b];
    for (std::size_t i = first; i < first + count; ++i) {
      if (!enters(i)) continue;
      const core::Vec3f& p = positions[i];
      wide_keys[at] = {floor_cell(p[0], reciprocal), floor_cell(p[1], reciprocal), floor_cell(p[2], reciprocal)};
      atoms[at++] = GridAtom{static_cast<std::uint32_t>(i), p[0], p[1], p[2], facts[i].reach};
    }
    return at;
  });
  if (!written) return std::unexpected(bonds::worker_panicked());
  const std::vector<std::int32_t> xs = compact_axis(wide_keys, &WideKey::x);
  const std::vector<std::int32_t> ys = compact_axis(wide_keys, &WideKey::y);
  const std::vector<std::int32_t> zs = compact_axis(wide_keys, &WideKey::z);
  std::vector<CellKey> keys(n);
  for (std::size_t k = 0; k < n; ++k) keys[k] = CellKey{xs[k], ys[k], zs[k]};
  // Building a grid copies its payloads (GridAtom is trivially copyable), so
  // `atoms` still holds them afterwards.
  static_assert(std::is_trivially_copyable_v<GridAtom>);
  Grid grid;
  grid.cells = CellGrid<GridAtom>::build(keys, std::span<GridAtom>(atoms));
  if (grid.cells.largest_cell() > kCrowdedCell) {
    grid.groups.emplace();
    gather_groups(facts, keys, atoms, *grid.groups);
    grid.cells = CellGrid<GridAtom>::build(keys, std::span<GridAtom>(atoms));
  }
  for (std::size_t k = 0; k < atoms.size(); ++k) {
    if (reach.wide(atoms[k])) grid.wide.push_back({keys[k], atoms[k]});
  }
  return grid;
}

}  // namespace

bool pair_compatible(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                     std::uint32_t atom_b) noexcept {
  if (atomic_number(a, atom_a) == 1 && atomic_number(b, atom_b) == 1) return false;
  const auto alt_of = [](const core::StructureData& data, std::uint32_t atom) -> std::uint32_t {
    const auto alt = core::AtomRef(data, core::AtomIndex(atom)).alt_id();
    return alt && *alt ? (*alt)->raw() : 0;
  };
  const std::uint32_t x = alt_of(a, atom_a), y = alt_of(b, atom_b);
  return !(x != 0 && y != 0 && x != y);
}

bool covalent_pair(const core::StructureData& a, std::uint32_t atom_a, const core::StructureData& b,
                   std::uint32_t atom_b, const BondReach& reach, float distance_squared) noexcept {
  const std::optional<std::uint8_t> za = atomic_number(a, atom_a), zb = atomic_number(b, atom_b);
  if (!za || !zb) return false;
  const std::optional<BondReach::Entry> ea = reach.entry(*za), eb = reach.entry(*zb);
  if (!ea || !eb || ea->metal || eb->metal) return false;
  const float limit = (ea->reach + eb->reach) / bonds::kReachDivisor;
  if (!(distance_squared >= bonds::kMinimumSquared && distance_squared <= limit * limit)) return false;
  return pair_compatible(a, atom_a, b, atom_b);
}

std::expected<core::Structure, core::Diagnostic> perceive_bonds_in(const core::Structure& structure,
                                                                   const BondReach& reach,
                                                                   const core::ExecutionContext& context) {
  const core::StructureData& data = structure.data();
  const std::uint32_t n = data.atom_count();
  if (data.coordinates.is_ragged()) return std::unexpected(not_dense());
  const core::CoordinateBlock* block = data.coordinates.current_block();
  const std::span<const core::Vec3f> positions = block != nullptr ? block->positions() : std::span<const core::Vec3f>{};
  if (positions.size() != n) return std::unexpected(not_dense());

  // Existing bonds first, so that a pair the input holds keeps its record.
  std::vector<BondRecord> kept = data.bonds.rows();
  for (BondRecord& bond : kept) {
    if (bond.atom_b < bond.atom_a) std::swap(bond.atom_a, bond.atom_b);
  }

  const AtomBlocks blocks{n};
  std::expected<Prepared, core::Diagnostic> prepared = prepare(data, reach, blocks, context);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::span<const AtomFacts> facts = prepared->facts;

  add_polymer_links(data, facts, positions, kept);

  // Twice the largest reach, over 1.95: the limit of the widest pair. An atom
  // whose position has no key on a grid of that edge takes part in no
  // distance bond; the search itself runs on a finer grid, cut for the
  // common reaches (see GridReach).
  const float edge = 2.0f * prepared->largest_reach / bonds::kReachDivisor;
  std::vector<BondRecord> found;
  if (edge > 0.0f && std::isfinite(edge)) {
    bonds::GridReach reach_of_grid;
    reach_of_grid.largest_reach = prepared->largest_reach;
    reach_of_grid.narrow_reach =
        prepared->narrow_reach > 0.0f ? prepared->narrow_reach : prepared->largest_reach;
    const float narrow_limit = (reach_of_grid.narrow_reach + reach_of_grid.narrow_reach) / bonds::kReachDivisor;
    reach_of_grid.edge = static_cast<double>(narrow_limit) * (1.0 + 1.0 / 4096.0);
    std::expected<Grid, core::Diagnostic> grid = grid_of(facts, positions, edge, reach_of_grid, blocks, context);
    if (!grid) return std::unexpected(std::move(grid.error()));
    const std::size_t entries = grid->cells.entries().size();
    found.reserve(entries + entries / 8);
    if (grid->groups) reach_of_grid.groups = &*grid->groups;
    if (auto searched = bonds::add_grid_bonds(data, facts, grid->cells, reach_of_grid, grid->wide, context, found);
        !searched) {
      return std::unexpected(std::move(searched.error()));
    }
  }

  core::BondTableBuilder builder;
  std::expected<std::vector<BondRecord>, core::Diagnostic> merged =
      merge_records(std::move(kept), std::move(found), n, context);
  if (!merged) return std::unexpected(std::move(merged.error()));
  builder.records = std::move(*merged);
  core::StructureData copy = data;
  copy.bonds = std::move(builder).finish_with_availability(true);
  return core::Structure(std::move(copy));
}

}  // namespace korvalin::chem
