#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "core/execution/memory.hpp"
#include "core/util/shared_vec.hpp"

namespace korvalin::core {

class ExecutionContext;

// One position: x, y, z in angstrom.
using Vec3f = std::array<float, 3>;
static_assert(sizeof(Vec3f) == 3 * sizeof(float));

// Sixteen positions in three cache lines. Position i of a block lives in slot
// i % 16 of lane i / 16, so the lanes of a block form one contiguous array of
// (x, y, z) triples.
struct alignas(64) CoordLane {
    static constexpr std::uint32_t kSlots = 16;
    std::array<float, 3 * kSlots> xyz{};

    friend bool operator==(const CoordLane&, const CoordLane&) = default;
};
static_assert(sizeof(CoordLane) == 192);

// The positions of one model, indexed by atom. Lanes are shared between
// snapshots and copied on the first write; a copy made under an execution
// context is charged to its memory budget and keeps the reservation with it.
class CoordinateBlock {
public:
    static constexpr std::uint32_t kMaxLen = 0xFFFFFFFFu;
    static constexpr std::size_t kLaneBytes = sizeof(CoordLane);

    CoordinateBlock() = default;

    // An empty block with room for n positions (ceil(n / 16) lanes).
    static CoordinateBlock with_capacity(std::size_t n);
    // A block holding these positions (at most 4,294,967,295 of them).
    static CoordinateBlock from_positions(std::span<const Vec3f> positions);

    // Appends one position; a full block (len 4,294,967,295) ignores it.
    void push(const Vec3f& position);
    // Appends positions in order, as many as fit below that length.
    void append(std::span<const Vec3f> positions);
    // The same for `count` positions staged in lanes laid out as this block
    // continues: position k sits in slot (len() + k) % 16 of staged lane
    // (len() % 16 + k) / 16. Whole staged lanes are copied as they are, so no
    // new lane is cleared only to be overwritten; the staged slots past the
    // last position are cleared first, as a block keeps them.
    void append_staged(std::span<CoordLane> staged, std::size_t count);

    std::uint32_t len() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    std::size_t lane_count() const noexcept { return lanes_.size(); }
    // Lanes the block's lane vector has room for.
    std::size_t lane_capacity() const noexcept { return lanes_.heap_bytes() / kLaneBytes; }
    const SharedVec<CoordLane>& lanes() const noexcept { return lanes_; }

    // True when the lanes hold at least len positions.
    bool is_complete() const noexcept { return static_cast<std::uint64_t>(lanes_.size()) * CoordLane::kSlots >= len_; }

    // The len positions as one contiguous view; empty when the lanes hold fewer
    // than len positions.
    std::span<const Vec3f> positions() const noexcept;
    // Writable view of the positions; copies shared lanes first (without
    // budget accounting).
    std::span<Vec3f> mutable_positions();
    // The position of atom i, when i < len and the lanes hold it.
    const Vec3f* position(std::uint32_t i) const noexcept;

    // Gives the block lanes no other block shares, charging a copy to the
    // context's memory budget (the lane vector's capacity in bytes).
    std::expected<void, MemoryBudgetError> make_unique_in(const ExecutionContext& context);

    bool is_shared() const noexcept { return lanes_.is_shared(); }
    bool shares_lanes_with(const CoordinateBlock& other) const noexcept {
        return lanes_.shares_storage_with(other.lanes_);
    }
    // The reservation accounting for the lanes, when they were copied under a
    // budget.
    const std::shared_ptr<MemoryReservation>& reservation() const noexcept { return reservation_; }

private:
    // The lanes for writing, copied first when shared.
    std::vector<CoordLane>& writable_lanes();

    SharedVec<CoordLane> lanes_;
    std::shared_ptr<MemoryReservation> reservation_;
    std::uint32_t len_ = 0;
};

}  // namespace korvalin::core
