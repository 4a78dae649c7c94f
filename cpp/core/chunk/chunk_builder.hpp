#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/coords/coordinate_block.hpp"
#include "core/util/uninitialised.hpp"

namespace korvalin::core {

// The chunks of one model and the coordinate block holding their positions.
struct BuiltChunks {
    std::vector<AtomChunk> chunks;
    CoordinateBlock coordinates;
};

// Rows given column by column: entry k of every span belongs to row k, with
// the values push takes from an AtomRecord (presence bytes hold Presence
// values; a row without position holds the quiet NaN and Unknown). Every span
// has the length of `residues`.
struct RowColumns {
    std::span<const Vec3f> positions;
    std::span<const std::uint8_t> position_presence;
    std::span<const std::uint8_t> elements;
    std::span<const std::uint32_t> names;
    std::span<const std::uint32_t> auth_names;
    std::span<const std::uint32_t> component_ids;
    std::span<const std::uint32_t> alt_ids;
    std::span<const std::uint32_t> residues;
    std::span<const float> occupancies;
    std::span<const std::uint8_t> occupancy_presence;
    std::span<const float> b_factors;
    std::span<const std::uint8_t> b_factor_presence;
    std::span<const std::int8_t> formal_charges;
    std::span<const std::uint8_t> formal_charge_presence;
    std::span<const std::uint32_t> atom_site_ids;
};

// Turns atom records pushed in atom order into atom chunks and one coordinate
// block. A chunk closes at the first residue change after 4,096 rows, so no
// chunk splits a residue. Every pushed row takes one coordinate slot (NaN when
// the row has no position). Pending columns keep their size between chunks,
// so pushing allocates nothing per atom once the first chunk closed.
class ChunkBuilder {
public:
    static constexpr std::uint32_t kChunkRows = 4096;

    ChunkBuilder() = default;

    // Replaces the coordinate block by an empty one with room for n positions;
    // for a fresh builder whose model size is known.
    void reserve(std::size_t n);
    void push(const AtomRecord& record) {
        const std::uint32_t residue = record.residue.value();
        if (rows_ >= chunk_rows_ && residue != residues_[rows_ - 1]) close();
        const std::uint32_t row = rows_;
        if (row == atom_names_.size()) grow(row == 0 ? first_rows_ : 2 * std::size_t{row});
        if (record.position) {
            positions_[row] = *record.position;
            position_presence_[row] = static_cast<std::uint8_t>(Presence::Present);
        } else {
            const float nan = std::bit_cast<float>(0x7FC00000u);
            positions_[row] = Vec3f{nan, nan, nan};
            position_presence_[row] = static_cast<std::uint8_t>(Presence::Unknown);
        }
        elements_[row] = record.element.atomic_number();
        atom_names_[row] = record.name;
        auth_names_[row] = record.auth_name;
        component_ids_[row] = record.component_id;
        alt_ids_[row] = record.alt_id.raw();
        residues_[row] = residue;
        occupancies_[row] = std::bit_cast<std::uint32_t>(record.occupancy);
        occupancy_presence_[row] = static_cast<std::uint8_t>(record.occupancy_presence);
        b_factors_[row] = std::bit_cast<std::uint32_t>(record.b_factor);
        b_factor_presence_[row] = static_cast<std::uint8_t>(record.b_factor_presence);
        formal_charges_[row] = record.formal_charge;
        formal_charge_presence_[row] = static_cast<std::uint8_t>(record.formal_charge_presence);
        atom_site_ids_[row] = record.atom_site_id;
        rows_ = row + 1;
    }
    // The rows as push would take them one after another, copied a run at a
    // time; chunks close at the same rows.
    void append(const RowColumns& rows);
    // Closes the open chunk, if any rows are pending.
    void close();
    BuiltChunks finish() &&;

    std::uint32_t pending_rows() const noexcept { return rows_; }
    std::size_t closed_chunks() const noexcept { return chunks_.size(); }

private:
    // Room for `rows` pending rows in every column.
    void grow(std::size_t rows);
    // The summary of the pending rows; `positions` null when the coordinate
    // block could not take them all.
    ChunkSummary summarise(const Vec3f* positions) const;

    // The pending columns are sized ahead and written by index: the first
    // `rows_` entries of each are the open chunk's rows. Positions join the
    // coordinate block when the chunk closes.
    std::uint32_t rows_ = 0;
    UninitialisedVector<Vec3f> positions_;
    UninitialisedVector<std::uint8_t> elements_;
    UninitialisedVector<std::uint32_t> atom_names_;
    UninitialisedVector<std::uint32_t> auth_names_;
    UninitialisedVector<std::uint32_t> component_ids_;
    UninitialisedVector<std::uint32_t> alt_ids_;
    UninitialisedVector<std::uint32_t> residues_;
    // Occupancies and B-factors as their bit patterns, the form their
    // chunk columns keep.
    UninitialisedVector<std::uint32_t> occupancies_;
    UninitialisedVector<std::uint8_t> occupancy_presence_;
    UninitialisedVector<std::uint32_t> b_factors_;
    UninitialisedVector<std::uint8_t> b_factor_presence_;
    UninitialisedVector<std::int8_t> formal_charges_;
    UninitialisedVector<std::uint8_t> formal_charge_presence_;
    UninitialisedVector<std::uint32_t> atom_site_ids_;
    UninitialisedVector<std::uint8_t> position_presence_;
    CoordinateBlock coordinates_;
    std::vector<AtomChunk> chunks_;
    std::uint32_t chunk_rows_ = kChunkRows;
    std::uint32_t first_rows_ = 16;
};

}  // namespace korvalin::core
