#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/anisotropy/anisotropy_table.hpp"
#include "core/annotation/atom_annotations.hpp"
#include "core/bond/bond_table.hpp"
#include "core/chunk/atom_chunk.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/extensions.hpp"
#include "core/structure/secondary_table.hpp"
#include "core/structure/unit_cell.hpp"
#include "core/symbol/interner.hpp"
#include "core/topology/topology.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

class MemoryReservation;

// Entry-level descriptive data; every field may be absent.
struct EntryMetadata {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> method;
    std::optional<float> resolution;  // angstrom
    std::optional<std::string> space_group;
    std::optional<std::string> input_name;
    std::optional<std::array<std::uint8_t, 32>> input_sha256;

    friend bool operator==(const EntryMetadata&, const EntryMetadata&) = default;
};

// The whole content of one structure. Built once, then frozen inside a
// Structure; copying it copies the metadata texts and map nodes and shares
// every column, chunk vector, coordinate block, extension value and the symbol
// storage.
struct StructureData {
    EntryMetadata metadata;
    Topology topology;
    SharedVec<AtomChunk> chunks;  // in atom order, contiguous from atom 0
    BondTable bonds;
    AnisotropyTable anisotropy;
    // Per-residue secondary structure and its source (possibly pending).
    SecondaryTable secondary;
    AtomAnnotations annotations;
    ExtensionStore extensions;
    CoordinateStore coordinates;
    Interner symbols;
    std::optional<UnitCell> cell;
    // Committed edits since the structure was read.
    std::uint64_t coordinate_generation = 0;
    // Budget share accounting for this payload's bytes, when charged.
    std::shared_ptr<MemoryReservation> reservation;

    // Default metadata, empty tables, no chunks, a shared store with an empty
    // block, a new symbol table, no cell, generation 0.
    static StructureData empty() { return StructureData{}; }

    // The end atom of the last chunk, 0 without chunks.
    std::uint32_t atom_count() const noexcept { return atom_count_of(chunks.span()); }
};

}  // namespace korvalin::core
