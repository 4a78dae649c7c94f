/*
 * Deletes atoms from a copy of a structure and carries its per-atom stores over to the new
 * numbering. delete_from builds one old-to-new map, rebuilds the atom rows and the first
 * coordinate block through a ChunkBuilder, then hands the same map to the coordinate, residue,
 * bond and anisotropy helpers. The hierarchy is compacted last, because it relies on the surviving
 * atom counts that remap_residue_ranges writes. The input is only read, so a failure at any step
 * leaves it as it was.
 */
#include "core/structure/remap.hpp"

#include <limits>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/editor.hpp"
#include "core/structure/model_values.hpp"

namespace korvalin::core {
namespace {

Diagnostic inconsistent() { return Diagnostic(Code::error(3001)); }
Diagnostic bad_atom(std::uint32_t atom) { return Diagnostic(Code::error(3001)).with_context("atom", atom); }
Diagnostic unsupported_store() { return Diagnostic(Code::error(6003)); }

// The length test must come first: it keeps a row past the map's end from being used as an index.
bool deleted(std::span<const std::uint32_t> map, std::uint64_t row) {
    return row >= map.size() || map[row] == kDeletedAtom;
}

// The block read as the structure's positions, or E6003 for a ragged store or
// a per-model store without blocks.
std::expected<const CoordinateBlock*, Diagnostic> positions_source(const CoordinateStore& store) {
    if (store.is_ragged()) return std::unexpected(unsupported_store());
    const CoordinateBlock* block = store.current_block();
    if (block == nullptr) return std::unexpected(unsupported_store());
    return block;
}

std::optional<Vec3f> position_of(const CoordinateBlock& block, std::uint32_t atom) {
    if (!block.is_complete()) return std::nullopt;
    const Vec3f* p = block.position(atom);
    return p ? std::optional<Vec3f>(*p) : std::nullopt;
}

}  // namespace

std::optional<Diagnostic> validate_coordinate_rows(std::uint64_t lane_count, std::uint32_t len,
                                                   std::uint64_t expected_atoms) {
    // A lane covers 16 rows, and a block whose lanes cannot hold its length counts as having no
    // rows: 2 lanes with length 30 give 30, with length 33 give 0.
    const std::uint64_t rows = 16 * lane_count >= len ? len : 0;
    if (rows == expected_atoms) return std::nullopt;
    return Diagnostic(Code::error(6003)).with_context("coordinate rows", rows).with_context("atoms", expected_atoms);
}

std::expected<StructureData, Diagnostic> delete_from(const StructureData& data, const AtomSelection& selection) {
    const std::uint32_t n = data.atom_count();
    if (data.coordinates.is_ragged()) return std::unexpected(unsupported_store());
    if (auto blocked = require_no_extensions(data)) return std::unexpected(std::move(*blocked));

    std::vector<std::uint32_t> map(n, 0);
    for (std::uint32_t i : selection) {
        if (i >= n) return std::unexpected(Diagnostic(Code::error(6009)).with_context("atom", i));
        map[i] = kDeletedAtom;
    }
    // Survivors are numbered in their old order, so deleting atoms 1 and 2 of five gives 0,
    // deleted, deleted, 1, 2. The map starts at zero, so at this point the marker stands only on
    // selected atoms.
    std::uint32_t next = 0;
    for (std::uint32_t& entry : map)
        if (entry != kDeletedAtom) entry = next++;

    auto source = positions_source(data.coordinates);
    if (!source) return std::unexpected(std::move(source.error()));
    const CoordinateBlock& block = **source;

    ChunkBuilder builder;
    const ResidueTable& residues = data.topology.residues;
    for (const AtomChunk& chunk : data.chunks) {
        builder.close();
        for (std::uint32_t atom = chunk.first_atom(); atom < chunk.end_atom(); ++atom) {
            if (atom >= map.size()) return std::unexpected(bad_atom(atom));
            if (map[atom] == kDeletedAtom) continue;
            // The chunk wants a row counted from its own first atom, while the coordinate block is
            // indexed by the atom's number in the whole structure.
            auto record = chunk.record(atom - chunk.first_atom(), residues, position_of(block, atom));
            if (!record) return std::unexpected(bad_atom(atom));
            builder.push(*record);
        }
    }
    BuiltChunks built = std::move(builder).finish();

    // The copy still holds the old tables until each is replaced below. The rebuilt chunks also
    // still name old residue rows, which stay valid until compact_hierarchy renumbers them.
    StructureData copy = data;
    copy.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    auto store = filtered_store(data.coordinates, map, std::move(built.coordinates));
    if (!store) return std::unexpected(std::move(store.error()));
    copy.coordinates = std::move(*store);
    if (auto failed = remap_residue_ranges(copy, map)) return std::unexpected(std::move(*failed));
    copy.bonds = remap_bonds(data.bonds, map);
    copy.anisotropy = remap_anisotropy(data.anisotropy, map);
    auto annotations = data.annotations.filter([&](std::size_t row) { return !deleted(map, row); });
    if (!annotations) return std::unexpected(Diagnostic(Code::error(6009)));
    copy.annotations = std::move(*annotations);
    if (auto failed = compact_hierarchy(copy)) return std::unexpected(std::move(*failed));
    return copy;
}

// The caller's first_block becomes block 0 unchanged, so it must already hold the survivors in map
// order. Later models' blocks are filtered here by the same map, which keeps atom k the same atom
// in each model.
std::expected<CoordinateStore, Diagnostic> filtered_store(const CoordinateStore& store,
                                                          std::span<const std::uint32_t> map,
                                                          CoordinateBlock first_block) {
    if (store.is_ragged() || store.blocks().empty()) return std::unexpected(unsupported_store());
    for (const CoordinateBlock& old : store.blocks()) {
        // Each block is checked against the map before any is rebuilt, so a mismatch in a late
        // model fails before work is done.
        if (auto bad = validate_coordinate_rows(old.lane_count(), old.len(), map.size()))
            return std::unexpected(std::move(*bad));
    }
    if (store.is_shared()) return CoordinateStore::shared(std::move(first_block));
    std::vector<CoordinateBlock> blocks;
    blocks.reserve(store.blocks().size());
    blocks.push_back(std::move(first_block));
    for (std::size_t m = 1; m < store.blocks().size(); ++m) {
        const CoordinateBlock& old = store.blocks()[m];
        CoordinateBlock kept = CoordinateBlock::with_capacity(map.size());
        const std::uint64_t rows = std::min<std::uint64_t>(map.size(), old.len());
        for (std::uint64_t k = 0; k < rows; ++k) {
            if (map[k] == kDeletedAtom) continue;
            const Vec3f* p = old.position(static_cast<std::uint32_t>(k));
            // A survivor without a position still takes a row, filled with zeros; skipping it
            // would shift the atoms after it.
            kept.push(p ? *p : Vec3f{0.0f, 0.0f, 0.0f});
        }
        blocks.push_back(std::move(kept));
    }
    // Each model's own occupancies and B-factors follow its atoms.
    std::vector<std::uint32_t> source;
    if (store.has_model_values()) {
        for (std::size_t k = 0; k < map.size(); ++k) {
            // This inverts the map: entry k is the old row of new atom k, so a map of 0, deleted,
            // 1 gives 0, 2.
            if (map[k] != kDeletedAtom) source.push_back(static_cast<std::uint32_t>(k));
        }
    }
    CoordinateStore kept = CoordinateStore::per_model(std::move(blocks), gather_model_values(store, source));
    // Cells belong to models, not atoms, and no model is removed, so they carry over unfiltered.
    kept.set_model_cells({store.model_cells().begin(), store.model_cells().end()});
    return kept;
}

// Lays the new ranges end to end from 0 in residue order, which agrees with the map as long as the
// old ranges follow atom order without gaps. Ranges (0, 3) and (3, 2) with atoms 1 and 3 deleted
// become (0, 2) and (2, 1). An emptied residue keeps its row with count 0. The columns are
// replaced only after the loop, so a failure changes nothing.
std::optional<Diagnostic> remap_residue_ranges(StructureData& data, std::span<const std::uint32_t> map) {
    ResidueTable& residues = data.topology.residues;
    if (residues.name.size() >= MAX_TABLE_ROWS) return Diagnostic(Code::error(6009));
    const std::size_t rows = std::min(residues.first_atom.size(), residues.atom_count.size());
    std::uint64_t start = 0;
    std::vector<std::uint32_t> first(residues.first_atom.begin(), residues.first_atom.end());
    std::vector<std::uint32_t> count(residues.atom_count.begin(), residues.atom_count.end());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t end = std::uint64_t{first[i]} + count[i];
        if (end > std::numeric_limits<std::uint32_t>::max()) continue;
        if (end > map.size()) return inconsistent();
        std::uint32_t survivors = 0;
        for (std::uint64_t k = first[i]; k < end; ++k)
            if (map[k] != kDeletedAtom) ++survivors;
        if (start + survivors > std::numeric_limits<std::uint32_t>::max()) return Diagnostic(Code::error(6009));
        first[i] = static_cast<std::uint32_t>(start);
        count[i] = survivors;
        start += survivors;
    }
    residues.first_atom = SharedVec<std::uint32_t>(std::move(first));
    residues.atom_count = SharedVec<std::uint32_t>(std::move(count));
    return std::nullopt;
}

// A bond survives only when both its atoms do. An unavailable table stays unavailable, while one
// that loses all its bonds is still available, so the two cases remain distinct.
BondTable remap_bonds(const BondTable& bonds, std::span<const std::uint32_t> map) {
    if (!bonds.available()) return BondTable{};
    BondTableBuilder builder;
    builder.records.reserve(bonds.size());
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        BondRecord row = bonds.row(i);
        if (deleted(map, row.atom_a.value()) || deleted(map, row.atom_b.value())) continue;
        row.atom_a = AtomIndex(map[row.atom_a.value()]);
        row.atom_b = AtomIndex(map[row.atom_b.value()]);
        builder.push(row);
    }
    return std::move(builder).finish_with_availability(true);
}

// Rows name their atom, so only that index is rewritten; since the map preserves order, rows
// sorted by atom stay sorted.
AnisotropyTable remap_anisotropy(const AnisotropyTable& table, std::span<const std::uint32_t> map) {
    if (!table.available()) return AnisotropyTable{};
    AnisotropyTableBuilder builder;
    const std::size_t rows = std::min(table.atoms().size(), table.tensors().size());
    for (std::size_t j = 0; j < rows; ++j) {
        const std::uint32_t atom = table.atoms()[j].value();
        if (deleted(map, atom)) continue;
        builder.push(AnisotropicDisplacement{table.tensors()[j], AtomIndex(map[atom])});
    }
    return std::move(builder).finish_with_availability(true);
}

}  // namespace korvalin::core
