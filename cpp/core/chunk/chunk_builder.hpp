#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/chunk/atom_chunk.hpp"
#include "core/coords/coordinate_block.hpp"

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
    // Rows a residue may run on past a chunk's size before the pending
    // columns of a reserved builder grow.
    static constexpr std::uint32_t kResidueRows = 256;

    ChunkBuilder() = default;

    // Replaces the coordinate block by an empty one with room for n positions;
    // for a fresh builder whose model size is known or guessed.
    void reserve(std::size_t n);
    // Inlined by force: a row is a handful of stores, and a reader whose row
    // loop is large (the mmCIF text rows) would otherwise call out for each.
    [[gnu::always_inline]] void push(const AtomRecord& record) {
        const std::uint32_t residue = record.residue.value();
        if (rows_ >= chunk_rows_ && residue != p_.residues[rows_ - 1]) close();
        const std::uint32_t row = rows_;
        if (row == p_.capacity) grow(row == 0 ? first_rows_ : 2 * std::size_t{row});
        if (record.position) {
            p_.positions[row] = *record.position;
            p_.position_presence[row] = static_cast<std::uint8_t>(Presence::Present);
        } else {
            const float nan = std::bit_cast<float>(0x7FC00000u);
            p_.positions[row] = Vec3f{nan, nan, nan};
            p_.position_presence[row] = static_cast<std::uint8_t>(Presence::Unknown);
        }
        p_.elements[row] = record.element.atomic_number();
        p_.atom_names[row] = record.name;
        p_.auth_names[row] = record.auth_name;
        p_.component_ids[row] = record.component_id;
        p_.alt_ids[row] = record.alt_id.raw();
        p_.residues[row] = residue;
        p_.occupancies[row] = std::bit_cast<std::uint32_t>(record.occupancy);
        p_.occupancy_presence[row] = static_cast<std::uint8_t>(record.occupancy_presence);
        p_.b_factors[row] = std::bit_cast<std::uint32_t>(record.b_factor);
        p_.b_factor_presence[row] = static_cast<std::uint8_t>(record.b_factor_presence);
        p_.formal_charges[row] = record.formal_charge;
        p_.formal_charge_presence[row] = static_cast<std::uint8_t>(record.formal_charge_presence);
        p_.atom_site_ids[row] = record.atom_site_id;
        rows_ = row + 1;
    }
    // The rows as push would take them one after another, copied a run at a
    // time; chunks close at the same rows.
    void append(const RowColumns& rows);
    // Closes the open chunk, if any rows are pending.
    void close();
    BuiltChunks finish() &&;

    std::uint32_t pending_rows() const noexcept { return rows_; }
    // The coordinate block's room in bytes from its start, where the
    // positions of the rows to come are written as chunks close.
    std::pair<const void*, std::size_t> coordinate_room() const noexcept {
        return {coordinates_.lanes().data(), coordinates_.lanes().heap_bytes()};
    }
    std::size_t closed_chunks() const noexcept { return chunks_.size(); }

private:
    // Room for `rows` pending rows in every column.
    void grow(std::size_t rows);
    // The summary of the pending rows; `positions` null when the coordinate
    // block could not take them all.
    ChunkSummary summarise(const Vec3f* positions) const;

    // The pending columns, sized ahead and written by index: the first
    // `rows_` entries of each are the open chunk's rows. They live in one
    // allocation of `capacity` rows, the staged positions' lanes first
    // (aligned for them within it), so that a builder costs one allocation
    // rather than one per column. Positions are staged
    // in lanes laid out as the coordinate block continues (row k in slot
    // (lead + k) % 16, lead being the block's length mod 16), so that they
    // join the block lane by lane when the chunk closes; occupancies and
    // B-factors are kept as their bit patterns, the form their chunk columns
    // keep.
    struct Pending {
        static constexpr std::size_t kRowBytes = 8 * sizeof(std::uint32_t) + 6;

        Pending() = default;
        Pending(const Pending& other) { *this = other; }
        Pending(Pending&& other) noexcept { *this = std::move(other); }
        Pending& operator=(const Pending& other);
        Pending& operator=(Pending&& other) noexcept;
        ~Pending() = default;
        // Room for `rows` rows, the first `keep` rows of each column kept.
        void resize(std::size_t rows, std::size_t keep);
        // Lanes staged for `capacity` rows after `lead` slots.
        static std::size_t staged_lanes(std::size_t rows) noexcept { return rows / CoordLane::kSlots + 2; }
        // Moves the first `keep` staged positions to start at slot `slot`.
        void set_lead(std::uint32_t slot, std::size_t keep) noexcept;

        // A block of the pool (core/util/block_pool.hpp): a small read's
        // pending block is its largest, and one from the heap would send
        // the allocator through its slower bins.
        struct Give {
            std::size_t size;
            void operator()(std::byte* block) const noexcept;
        };
        std::unique_ptr<std::byte[], Give> bytes;
        // The staged lanes, at the start of `bytes` (past its alignment).
        CoordLane* lanes = nullptr;
        std::size_t capacity = 0;
        std::uint32_t lead = 0;
        Vec3f* positions = nullptr;
        std::uint32_t* atom_names = nullptr;
        std::uint32_t* auth_names = nullptr;
        std::uint32_t* component_ids = nullptr;
        std::uint32_t* alt_ids = nullptr;
        std::uint32_t* residues = nullptr;
        std::uint32_t* occupancies = nullptr;
        std::uint32_t* b_factors = nullptr;
        std::uint32_t* atom_site_ids = nullptr;
        std::uint8_t* elements = nullptr;
        std::uint8_t* occupancy_presence = nullptr;
        std::uint8_t* b_factor_presence = nullptr;
        std::int8_t* formal_charges = nullptr;
        std::uint8_t* formal_charge_presence = nullptr;
        std::uint8_t* position_presence = nullptr;
    };

    std::uint32_t rows_ = 0;
    Pending p_;
    CoordinateBlock coordinates_;
    std::vector<AtomChunk> chunks_;
    std::uint32_t chunk_rows_ = kChunkRows;
    std::uint32_t first_rows_ = 16;
};

}  // namespace korvalin::core
