/*
 * Builds small structures from a list of occupancies and reads the occupancies back in chunk
 * order, so a test can compare values before and after an operation. make_structure fills the
 * residue ranges first, then pushes atoms through a chunk builder whose chunks and coordinates
 * become the structure's data. context() builds the three key and value items of an occupancy
 * finding for comparison.
 */
#pragma once

// Small structures for the read-option and occupancy tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/coordinate_store.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"

namespace korvalin::core::fixture {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One atom per value, three atoms per residue; std::nullopt is an absent
// occupancy (its column holds 5 all the same). `chunk_every` closes chunks
// early so that tests can see boundaries kept.
inline Structure make_structure(const std::vector<std::optional<float>>& occupancies, std::uint32_t chunk_every = 0) {
    StructureData data;
    const auto count = static_cast<std::uint32_t>(occupancies.size());
    // The last residue takes what is left: 7 atoms give the ranges 0-3, 3-6 and 6-7. An empty list
    // gives no residue.
    for (std::uint32_t first = 0; first < count; first += 3) {
        EXPECT_TRUE(data.topology.residues.push(ResidueRecord{}, first, std::min(first + 3, count)));
    }
    ChunkBuilder builder;
    for (std::uint32_t i = 0; i < count; ++i) {
        // With chunk_every 2 the builder closes before atoms 2, 4 and so on. Atom 0 is excluded,
        // as there is nothing to close yet.
        if (chunk_every != 0 && i != 0 && i % chunk_every == 0) builder.close();
        AtomRecord record;
        record.position = Vec3f{float(i), 0.0f, 1.0f};
        record.occupancy = occupancies[i].value_or(5.0f);
        record.occupancy_presence = occupancies[i] ? Presence::Present : Presence::Absent;
        record.b_factor = 10.0f + i;
        record.b_factor_presence = Presence::Present;
        record.name = 1;
        // Must agree with the ranges pushed above: atom 6 lies in 6-7 and so belongs to residue 2.
        record.residue = ResidueIndex(i / 3);
        record.atom_site_id = i + 1;
        record.element = Element(6);
        builder.push(record);
    }
    BuiltChunks built = std::move(builder).finish();
    data.chunks = SharedVec<AtomChunk>(std::move(built.chunks));
    data.coordinates = CoordinateStore::shared(std::move(built.coordinates));
    return Structure(std::move(data));
}

inline std::vector<float> occupancies_of(const Structure& s) {
    std::vector<float> values;
    for (const AtomChunk& chunk : s->chunks) {
        // Takes just the first half of each entry, so the list does not tell whether an occupancy
        // was present.
        for (std::uint32_t row = 0; row < chunk.rows(); ++row) values.push_back(chunk.occupancy(row)->first);
    }
    return values;
}

inline std::vector<ContextItem> context(std::string atoms, std::string first, std::string value) {
    return {{"atoms", std::move(atoms)}, {"first_atom", std::move(first)}, {"first_occupancy", std::move(value)}};
}

}  // namespace korvalin::core::fixture
