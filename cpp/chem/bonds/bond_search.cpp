#include "chem/bonds/bond_search.hpp"

#include <algorithm>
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

}  // namespace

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
      const std::optional<core::ResidueIndex> residue = chunk.residue(row, residues);
      if (residue) {
        facts.residue = residue->value();
        facts.flags |= AtomFacts::kHasResidue;
      }
      facts.component = components[k];
      if (facts.component == core::NO_SYMBOL && residue && residue->index() < residues.name.size()) {
        facts.component = residues.name[residue->index()];
      }
      if (chunk.position_presence(row) == core::Presence::Present) facts.flags |= AtomFacts::kHasPosition;
      out[done + k] = facts;
    }
    done += count;
  }
}

void search_cell(const core::StructureData& data, std::span<const AtomFacts> facts, std::span<const GridAtom> atoms,
                 EntryRange home, std::span<const EntryRange> neighbours, float largest_reach,
                 std::vector<core::BondRecord>& out, ComponentCache& cache) {
  for (std::uint32_t hi = home.begin; hi < home.end; ++hi) {
    const GridAtom& a = atoms[hi];
    if (a.index >= facts.size()) continue;
    const AtomFacts& fa = facts[a.index];
    // No partner of a lies farther than its reach plus the largest one allows:
    // a pair beyond that needs no division. Float rounding is monotonic, so
    // this bound is never below a pair's own limit.
    const float widest = (a.reach + largest_reach) / kReachDivisor;
    const float bound = widest * widest;
    for (const EntryRange range : neighbours) {
      for (std::uint32_t nj = range.begin; nj < range.end; ++nj) {
        const GridAtom& b = atoms[nj];
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 > bound || b.index <= a.index) continue;
        const float limit = (a.reach + b.reach) / kReachDivisor;
        if (!(d2 >= kMinimumSquared) || !(d2 <= limit * limit)) continue;
        if (b.index >= facts.size()) continue;
        const AtomFacts& fb = facts[b.index];
        if (fa.has(AtomFacts::kHydrogen) && fb.has(AtomFacts::kHydrogen)) continue;
        if (fa.alt != 0 && fb.alt != 0 && fa.alt != fb.alt) continue;

        std::uint8_t order = kSingleOrder;
        if (fa.has(AtomFacts::kHasResidue) && fb.has(AtomFacts::kHasResidue) && fa.residue == fb.residue) {
          if (!cache.resolved || cache.component != fa.component) {
            const std::optional<std::string_view> text = data.symbols.resolve(fa.component);
            cache = {fa.component, true, text ? find_standard_residue(*text) : nullptr};
          }
          if (cache.residue != nullptr) {
            const std::optional<std::string_view> name_a = data.symbols.resolve(fa.name);
            const std::optional<std::string_view> name_b = data.symbols.resolve(fb.name);
            if (name_a && name_b) order = standard_bond_order(cache.residue, *name_a, *name_b);
          }
        }
        out.push_back(core::BondRecord{core::AtomIndex(a.index), core::AtomIndex(b.index), core::OptionalSymbol::none(),
                                       static_cast<core::BondOrder>(order), core::BondProvenance::InferredDistance});
      }
    }
  }
}

std::expected<void, core::Diagnostic> add_grid_bonds(const core::StructureData& data,
                                                     std::span<const AtomFacts> facts,
                                                     const CellGrid<GridAtom>& grid,
                                                     const core::ExecutionContext& context,
                                                     std::vector<core::BondRecord>& out) {
  // No entries still make one (empty) cell, so that a cancelled context is
  // seen whatever the grid holds.
  const std::size_t cells = std::max<std::size_t>(grid.cell_count(), 1);
  float largest_reach = 0.0f;
  for (const GridAtom& atom : grid.entries()) largest_reach = std::max(largest_reach, atom.reach);
  const std::size_t atoms = grid.entries().size();
  const std::size_t block_len = atoms >= kParallelSearchAtoms ? kCellsPerSearchBlock : cells;
  const std::size_t blocks = (cells + block_len - 1) / block_len;

  const auto search = [&](std::size_t begin, std::size_t end) -> std::expected<std::vector<core::BondRecord>, int> {
    std::vector<core::BondRecord> bonds;
    std::vector<EntryRange> ranges;
    ranges.reserve(27);
    NeighbourCursor cursor;
    ComponentCache cache;
    const std::size_t stop = std::min(end, grid.cell_count());
    for (std::size_t c = begin; c < stop; ++c) {
      const EntryRange home = grid.cell(c);
      if (home.empty()) continue;
      grid.neighbours(c, cursor, ranges);
      search_cell(data, facts, grid.entries(), home, ranges, largest_reach, bonds, cache);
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
    if (done) return {};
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
  // The budget admits no window: the remaining blocks run here, in order,
  // without a reservation.
  for (std::size_t b = consumed; b < blocks; ++b) {
    const std::size_t begin = b * block_len;
    append(*search(begin, std::min(begin + block_len, cells)));
  }
  if (context.is_cancelled()) return std::unexpected(cancelled());
  return {};
}

}  // namespace korvalin::chem::bonds
