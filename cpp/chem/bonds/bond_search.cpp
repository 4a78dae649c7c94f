#include "chem/bonds/bond_search.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "chem/standard/standard_bonds.hpp"
#include "core/parallel/ordered.hpp"

namespace korvalin::chem::bonds {

namespace {

constexpr std::uint32_t kSegment = 1024;

// One chunk's rows [row, row + count) decoded column by column; a column that
// cannot be decoded in one go is read row by row.
template <class T>
void decode_column(const core::EncodedColumn<T>& column, std::uint32_t row, std::span<T> out, T fallback) noexcept {
  if (column.decode(row, out)) return;
  for (std::uint32_t k = 0; k < out.size(); ++k) out[k] = column.get(row + k).value_or(fallback);
}

core::Diagnostic cancelled() {
  return core::Diagnostic(core::Code::error(1904)).with_message("bond perception was cancelled");
}

// The roles of atom names in the multiple bonds of their standard residues
// (`multiple_bond_role`): judged once per residue and canonical name symbol,
// directly for the structure's own symbols.
class StandardRoles {
 public:
  explicit StandardRoles(const core::StructureData& data) : data_(data) { known_.fill(kUnknown); }

  std::uint8_t role(core::SymbolId component, core::SymbolId name) {
    if (component != component_) {
      component_ = component;
      residue_ = standard_residue(component);
    }
    if (residue_ == nullptr || name == core::NO_SYMBOL) return 0;
    if (name >= core::CANONICAL_SYMBOL_COUNT) return judge(name);
    std::uint8_t& known = known_[standard_residue_slot(residue_) * core::CANONICAL_SYMBOL_COUNT + name];
    if (known == kUnknown) known = judge(name);
    return known;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0xFF;

  // The standard residue of a component, judged once per canonical symbol.
  const StandardResidue* standard_residue(core::SymbolId component) {
    if (component < core::CANONICAL_SYMBOL_COUNT && residues_known_[component]) return residues_[component];
    const std::optional<std::string_view> text = data_.symbols.resolve(component);
    const StandardResidue* residue = text ? find_standard_residue(*text) : nullptr;
    if (component < core::CANONICAL_SYMBOL_COUNT) {
      residues_known_[component] = true;
      residues_[component] = residue;
    }
    return residue;
  }

  std::uint8_t judge(core::SymbolId name) const {
    const std::optional<std::string_view> text = data_.symbols.resolve(name);
    return text ? multiple_bond_role(residue_, *text) : 0;
  }

  const core::StructureData& data_;
  core::SymbolId component_ = core::NO_SYMBOL;
  const StandardResidue* residue_ = nullptr;
  std::array<std::uint8_t, kStandardResidueCount * core::CANONICAL_SYMBOL_COUNT> known_;
  std::array<bool, core::CANONICAL_SYMBOL_COUNT> residues_known_{};
  std::array<const StandardResidue*, core::CANONICAL_SYMBOL_COUNT> residues_{};
};

// The last component resolved by a search, so that the atoms of one residue
// look their component up once.
struct ComponentCache {
  core::SymbolId component = core::NO_SYMBOL;
  bool resolved = false;
  const StandardResidue* residue = nullptr;
};

// The order of a bond between two atoms, `first` the one of lower index:
// inside one residue, the standard order of the first atom's component and
// the two names; else single.
std::uint8_t pair_order(const core::StructureData& data, const AtomFacts& first, const AtomFacts& second,
                        ComponentCache& cache) {
  if (!first.has(AtomFacts::kHasResidue) || !second.has(AtomFacts::kHasResidue) || first.residue != second.residue) {
    return kSingleOrder;
  }
  // Two atoms of one component: their roles in it decide.
  if (first.component == second.component) return order_of_roles(first.standard_role, second.standard_role);
  if (!cache.resolved || cache.component != first.component) {
    const std::optional<std::string_view> text = data.symbols.resolve(first.component);
    cache = {first.component, true, text ? find_standard_residue(*text) : nullptr};
  }
  if (cache.residue == nullptr) return kSingleOrder;
  const std::optional<std::string_view> name_a = data.symbols.resolve(first.name);
  const std::optional<std::string_view> name_b = data.symbols.resolve(second.name);
  return name_a && name_b ? standard_bond_order(cache.residue, *name_a, *name_b) : kSingleOrder;
}

float squared_distance(const GridAtom& a, const GridAtom& b) noexcept {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// One bond between atoms x and y, the lower index first.
void append_bond(const core::StructureData& data, std::span<const AtomFacts> facts, std::uint32_t x, std::uint32_t y,
                 std::vector<core::BondRecord>& out, ComponentCache& cache) {
  const std::uint32_t i = std::min(x, y), j = std::max(x, y);
  const std::uint8_t order = pair_order(data, facts[i], facts[j], cache);
  out.push_back(core::BondRecord{core::AtomIndex(i), core::AtomIndex(j), core::OptionalSymbol::none(),
                                 static_cast<core::BondOrder>(order), core::BondProvenance::InferredDistance});
}

// The bonding rule for two grid entries `d2` apart, whatever their order;
// each bond is appended with the lower index first. Entries that are groups
// bond member for member.
[[gnu::noinline]] void consider(const core::StructureData& data, std::span<const AtomFacts> facts,
                                const GridAtom& a, const GridAtom& b, float d2, const AtomGroups* groups,
                                std::vector<core::BondRecord>& out, ComponentCache& cache) {
  const float limit = (a.reach + b.reach) / kReachDivisor;
  if (!(d2 >= kMinimumSquared) || !(d2 <= limit * limit)) return;
  if (groups == nullptr) {
    if (std::max(a.index, b.index) >= facts.size()) return;
    const AtomFacts& fa = facts[a.index];
    const AtomFacts& fb = facts[b.index];
    if (fa.has(AtomFacts::kHydrogen) && fb.has(AtomFacts::kHydrogen)) return;
    if (fa.alt != 0 && fb.alt != 0 && fa.alt != fb.alt) return;
    append_bond(data, facts, a.index, b.index, out, cache);
    return;
  }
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

// The bonds among the narrow atoms of cells [begin, end) of a dense grid and
// their forward neighbours: every pair of them is met once.
void search_dense_cells(const core::StructureData& data, std::span<const AtomFacts> facts,
                        const CellGrid<GridAtom>& grid, std::size_t begin, std::size_t end,
                        const GridReach& reach, std::vector<core::BondRecord>& out, ComponentCache& cache) {
  const GridAtom* atoms = grid.entries().data();
  const float narrow = reach.narrow_reach;
  const auto cells = grid.dense_cells();
  const std::uint32_t* offsets = cells.offsets.data();
  std::array<EntryRange, 5> forward;
  const std::span<const std::uint32_t> occupied = grid.occupied_cells();
  const auto first = std::lower_bound(occupied.begin(), occupied.end(), begin);
  const auto last = std::lower_bound(first, occupied.end(), end);
  for (auto it = first; it != last; ++it) {
    const std::size_t c = *it;
    const std::uint32_t home_begin = offsets[c], home_end = offsets[c + 1];
    const std::size_t z = c % cells.nz, y = (c / cells.nz) % cells.ny, x = c / cells.nz / cells.ny;
    {
      const std::size_t ranges = forward_ranges(cells, x, y, z, forward);
      // forward[0] starts where the home cell ends: the atoms after h in its
      // cell and those of the next cell are one run.
      for (std::uint32_t h = home_begin; h < home_end; ++h) {
        const GridAtom a = atoms[h];
        if (a.reach > narrow) continue;
        const float bound = bound_for(a.reach, narrow);
        const auto visit = [&](std::uint32_t first, std::uint32_t last) {
          for (std::uint32_t k = first; k < last; ++k) {
            const GridAtom& b = atoms[k];
            const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > bound || b.reach > narrow) [[likely]] continue;
            consider(data, facts, a, b, d2, reach.groups, out, cache);
          }
        };
        visit(h + 1, forward[0].end);
        for (std::size_t r = 1; r < ranges; ++r) visit(forward[r].begin, forward[r].end);
      }
    }
  }
}

// The same for a sparse grid, over the 27 cells around the home cell: a pair
// is kept from the atom of lower index.
void search_sparse_cell(const core::StructureData& data, std::span<const AtomFacts> facts,
                        std::span<const GridAtom> atoms, EntryRange home, std::span<const EntryRange> neighbours,
                        const GridReach& reach, std::vector<core::BondRecord>& out, ComponentCache& cache) {
  for (std::uint32_t h = home.begin; h < home.end; ++h) {
    const GridAtom& a = atoms[h];
    if (reach.wide(a)) continue;
    const float bound = bound_for(a.reach, reach.narrow_reach);
    for (const EntryRange range : neighbours) {
      for (std::uint32_t k = range.begin; k < range.end; ++k) {
        const GridAtom& b = atoms[k];
        const float d2 = squared_distance(a, b);
        if (d2 > bound || b.index <= a.index || reach.wide(b)) continue;
        consider(data, facts, a, b, d2, reach.groups, out, cache);
      }
    }
  }
}

// The bonds of the wide atoms: each looks over the cells within its reach;
// a pair of two wide atoms is kept from the one of lower index.
void search_wide(const core::StructureData& data, std::span<const AtomFacts> facts, const CellGrid<GridAtom>& grid,
                 std::span<const WideAtom> wide, const GridReach& reach, std::vector<core::BondRecord>& out) {
  ComponentCache cache;
  const std::span<const GridAtom> atoms = grid.entries();
  for (const WideAtom& w : wide) {
    const GridAtom& a = w.atom;
    const float bound = bound_for(a.reach, reach.largest_reach);
    const std::int64_t span = reach.wide_cells(a);
    for (std::int64_t dx = -span; dx <= span; ++dx) {
      for (std::int64_t dy = -span; dy <= span; ++dy) {
        for (std::int64_t dz = -span; dz <= span; ++dz) {
          const std::int64_t x = w.key.x + dx, y = w.key.y + dy, z = w.key.z + dz;
          constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
          constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
          if (x < lo || x > hi || y < lo || y > hi || z < lo || z > hi) continue;
          const EntryRange range =
              grid.find(CellKey{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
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

void prepare_atoms(const core::StructureData& data, const BondReach& reach, std::uint32_t first,
                   std::span<AtomFacts> out) noexcept {
  const std::span<const core::AtomChunk> chunks = data.chunks.span();
  const core::ResidueTable& residues = data.topology.residues;
  std::uint8_t elements[kSegment];
  std::uint32_t names[kSegment];
  std::uint32_t alts[kSegment];
  std::uint32_t components[kSegment];
  std::uint32_t parents[kSegment];
  StandardRoles roles(data);

  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint32_t atom = first + static_cast<std::uint32_t>(done);
    const std::size_t c = core::find_chunk_index(chunks, atom);
    if (c == chunks.size()) {  // no chunk holds the atom: nothing is known of it
      out[done++] = AtomFacts::unknown();
      continue;
    }
    const core::AtomChunk& chunk = chunks[c];
    const std::uint32_t row0 = atom - chunk.first_atom();
    const std::uint32_t count = static_cast<std::uint32_t>(
        std::min<std::size_t>({out.size() - done, std::size_t{chunk.end_atom() - atom}, kSegment}));
    const core::AtomChunkColumns& columns = chunk.columns();
    decode_column<std::uint8_t>(columns.element, row0, {elements, count}, 0);
    decode_column<std::uint32_t>(columns.atom_name, row0, {names, count}, core::NO_SYMBOL);
    decode_column<std::uint32_t>(columns.alt_id, row0, {alts, count}, 0);
    if (columns.component_id) {
      decode_column<std::uint32_t>(*columns.component_id, row0, {components, count}, core::NO_SYMBOL);
    } else {
      std::fill_n(components, count, core::NO_SYMBOL);
    }
    chunk.parents().resolve_run(row0, chunk.first_atom(), residues, {parents, count});
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t row = row0 + k;
      AtomFacts facts = AtomFacts::unknown();
      const std::uint8_t z = elements[k] > core::Element::MAX_ATOMIC_NUMBER ? 0 : elements[k];
      if (const std::optional<float> r = reach.reach(z)) {
        facts.reach = *r;
        facts.flags |= AtomFacts::kHasReach;
      }
      if (z == 1) facts.flags |= AtomFacts::kHydrogen;
      facts.name = names[k];
      facts.alt = alts[k];
      const std::uint32_t residue = parents[k];
      if (residue != core::ParentMapping::NO_RESIDUE) {
        facts.residue = residue;
        facts.flags |= AtomFacts::kHasResidue;
      }
      facts.component = components[k];
      if (facts.component == core::NO_SYMBOL && residue != core::ParentMapping::NO_RESIDUE &&
          residue < residues.name.size()) {
        facts.component = residues.name[residue];
      }
      facts.standard_role = roles.role(facts.component, facts.name);
      if (chunk.position_presence(row) == core::Presence::Present) facts.flags |= AtomFacts::kHasPosition;
      out[done + k] = facts;
    }
    done += count;
  }
}

std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data,
                                                     std::span<const AtomFacts> facts,
                                                     const CellGrid<GridAtom>& grid, const GridReach& reach,
                                                     std::span<const WideAtom> wide,
                                                     const core::ExecutionContext& context,
                                                     std::vector<core::BondRecord>& out) {
  // No entries still make one (empty) cell, so that a cancelled context is
  // seen whatever the grid holds.
  const std::size_t cells = std::max<std::size_t>(grid.cell_count(), 1);
  const std::size_t atoms = grid.entries().size();
  const std::size_t block_len = atoms >= kParallelSearchAtoms ? kCellsPerSearchBlock : cells;
  const std::size_t blocks = (cells + block_len - 1) / block_len;
  const bool dense = grid.layout() == GridLayout::Dense;

  const auto search = [&](std::size_t begin, std::size_t end) -> std::expected<std::vector<core::BondRecord>, int> {
    std::vector<core::BondRecord> bonds;
    std::vector<EntryRange> ranges;
    ranges.reserve(27);
    NeighbourCursor cursor;
    ComponentCache cache;
    const std::size_t stop = std::min(end, grid.cell_count());
    if (dense) {
      search_dense_cells(data, facts, grid, begin, stop, reach, bonds, cache);
      return bonds;
    }
    for (std::size_t c = begin; c < stop; ++c) {
      const EntryRange home = grid.cell(c);
      if (home.empty()) continue;
      grid.neighbours(c, cursor, ranges);
      search_sparse_cell(data, facts, grid.entries(), home, ranges, reach, bonds, cache);
    }
    return bonds;
  };
  std::size_t consumed = 0;
  const auto append = [&](std::vector<core::BondRecord>&& bonds) {
    out.insert(out.end(), bonds.begin(), bonds.end());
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
        case Kind::Memory:
          serial = true;
          break;
        case Kind::Cancelled:
          return std::unexpected(cancelled());
        case Kind::WorkerPanicked:
        case Kind::Block:
          return std::unexpected(worker_panicked());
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
  search_wide(data, facts, grid, wide, reach, out);
  return {};
}

}  // namespace korvalin::chem::bonds
