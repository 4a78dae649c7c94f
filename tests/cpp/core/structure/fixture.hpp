/*
 * Builds payloads whose values can be predicted from the row number, so that a test can tell where
 * a row came from after edits and merges. small_payload() fills the entity, residue, chain and
 * model tables and pushes one carbon() per atom through a ChunkBuilder. The other helpers make
 * blocks, bonds, tensors or annotations to attach to such a payload. They do not check their
 * indexes or row counts against it, so the caller must keep them in step.
 */
#pragma once

// Small in-memory structures for the structure tests.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bond/bond_table.hpp"
#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core::testing {

// Gives a record with occupancy and B-factor present and the charge absent. An empty position is
// allowed. Fields not set here keep their defaults, and callers overwrite single fields before
// pushing the record.
inline AtomRecord carbon(std::uint32_t residue, std::uint32_t serial, std::optional<Vec3f> position) {
    AtomRecord r;
    r.position = position;
    r.occupancy = 1.0f;
    r.occupancy_presence = Presence::Present;
    r.b_factor = 10.0f;
    r.b_factor_presence = Presence::Present;
    r.name = 5;  // "C"
    r.residue = ResidueIndex(residue);
    r.atom_site_id = serial;
    r.formal_charge_presence = Presence::Absent;
    r.element = Element(6);
    return r;
}

// One model, one entity, one chain "A" of `residues` residues (ALA, numbered
// from 1) with `atoms_per_residue` atoms each at (i, 2i, 3i).
inline StructureData small_payload(std::uint32_t residues, std::uint32_t atoms_per_residue) {
    StructureData data;
    auto& topology = data.topology;
    // The entity sequence has one symbol per residue, the same one used for the residue names
    // below, so the two agree.
    const std::vector<SymbolId> sequence(residues, 118);  // ALA
    (void)topology.entities.push_with_optional_id(NO_SYMBOL, EntityKind::Polymer, NO_SYMBOL, sequence);
    ChunkBuilder builder;
    std::uint32_t atom = 0;
    // The atom counter runs on across residues, so residue r owns the half-open range from r *
    // atoms_per_residue. With three atoms per residue, residue 1 owns atoms 3 to 5.
    for (std::uint32_t r = 0; r < residues; ++r) {
        ResidueRecord record;
        record.name = 118;
        record.number = static_cast<std::int32_t>(r) + 1;
        record.auth_number = record.number;
        (void)topology.residues.push(record, atom, atom + atoms_per_residue);
        for (std::uint32_t k = 0; k < atoms_per_residue; ++k, ++atom) {
            const float f = static_cast<float>(atom);
            // Site ids start at 1 while atom indexes start at 0: atom 5 has id 6 and position (5,
            // 10, 15).
            builder.push(carbon(r, atom + 1, Vec3f{f, 2 * f, 3 * f}));
        }
    }
    ChainRecord chain;
    chain.label = 247 + 7;  // "Z"
    chain.entity = 0;
    chain.polymer_kind = PolymerKind::Protein;
    (void)topology.chains.push(chain, 0, residues);
    (void)topology.models.push(1, 0, 1);
    // Chunks and coordinates come out of the same builder and must be stored together, as both
    // describe the same atom rows. finish() consumes the builder.
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return data;
}

// A block of n positions, position i = (i + offset, 0, 0).
inline CoordinateBlock block_of(std::uint32_t n, float offset = 0.0f) {
    auto block = CoordinateBlock::with_capacity(n);
    for (std::uint32_t i = 0; i < n; ++i) block.push({static_cast<float>(i) + offset, 0.0f, 0.0f});
    return block;
}

// Ends may be given in either order. Finishing with availability true marks the table as
// established, which a default table in a payload is not assumed to be.
inline BondTable bonds_of(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    BondTableBuilder builder;
    for (auto [x, y] : pairs) {
        BondRecord record;
        record.atom_a = AtomIndex(x);
        record.atom_b = AtomIndex(y);
        builder.push(record);
    }
    return std::move(builder).finish_with_availability(true);
}

// An anisotropy table with one (zero) tensor for each listed atom.
inline AnisotropyTable anisotropy_of(const std::vector<std::uint32_t>& atoms) {
    AnisotropyTableBuilder builder;
    for (std::uint32_t a : atoms) {
        AnisotropicDisplacement record;
        record.atom = AtomIndex(a);
        builder.push(record);
    }
    return std::move(builder).finish_with_availability(true);
}

// A real-valued annotation column of `rows` present values.
inline void add_real_annotation(StructureData& data, const std::string& name, std::uint32_t rows) {
    std::vector<std::pair<double, Presence>> entries(rows, {1.0, Presence::Present});
    (void)data.annotations.insert(name, *RealColumn::from_entries(std::move(entries)));
}

}  // namespace korvalin::core::testing
