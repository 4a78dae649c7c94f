/*
 * Keeps positions as packed xyz triples in 16-slot lanes, with a separate length that marks how
 * many slots are in use. Appends and mutable views obtain the lanes through writable_lanes(),
 * which separates them from other blocks first, while reads view the same memory as a flat Vec3f
 * array. A caller that needs the copy charged to a budget must run make_unique_in() before
 * writing, because the copy made by a write is not charged.
 */
#include "core/coords/coordinate_block.hpp"

#include <algorithm>
#include <cstring>

#include "core/execution/context.hpp"

namespace korvalin::core {

CoordinateBlock CoordinateBlock::with_capacity(std::size_t n) {
    CoordinateBlock block;
    // Rounds up without adding to n first, so a huge n cannot wrap: 17 gives 1 + 1 = 2 lanes.
    const std::size_t lanes = n / CoordLane::kSlots + (n % CoordLane::kSlots != 0 ? 1 : 0);
    if (lanes != 0) block.lanes_.mut().reserve(lanes);
    return block;
}

CoordinateBlock CoordinateBlock::from_positions(std::span<const Vec3f> positions) {
    CoordinateBlock block;
    const std::size_t n = std::min<std::size_t>(positions.size(), kMaxLen);
    const std::size_t lanes = n / CoordLane::kSlots + (n % CoordLane::kSlots != 0 ? 1 : 0);
    if (lanes == 0) return block;
    std::vector<CoordLane>& out = block.lanes_.mut();
    out.resize(lanes);
    // The lanes are adjacent arrays of floats holding the triples in order.
    std::memcpy(static_cast<void*>(out.data()), positions.data(), n * sizeof(Vec3f));
    block.len_ = static_cast<std::uint32_t>(n);
    return block;
}

void CoordinateBlock::push(const Vec3f& position) {
    if (len_ == kMaxLen) return;
    std::vector<CoordLane>& lanes = writable_lanes();
    const std::size_t lane = len_ / CoordLane::kSlots;
    const std::size_t slot = len_ % CoordLane::kSlots;
    if (lane == lanes.size()) lanes.emplace_back();
    float* xyz = lanes[lane].xyz.data() + 3 * slot;
    xyz[0] = position[0];
    xyz[1] = position[1];
    xyz[2] = position[2];
    ++len_;
}

void CoordinateBlock::append(std::span<const Vec3f> positions) {
    const std::size_t n = std::min<std::size_t>(positions.size(), kMaxLen - len_);
    if (n == 0) return;
    std::vector<CoordLane>& lanes = writable_lanes();
    const std::size_t end = std::size_t{len_} + n;
    // Lanes added here start zeroed, which keeps the slots past the new end clear.
    lanes.resize(end / CoordLane::kSlots + (end % CoordLane::kSlots != 0 ? 1 : 0));
    // The lanes are adjacent arrays of floats holding the triples in order.
    std::memcpy(reinterpret_cast<float*>(lanes.data()) + 3 * std::size_t{len_}, positions.data(), n * sizeof(Vec3f));
    len_ = static_cast<std::uint32_t>(end);
}

void CoordinateBlock::append_staged(std::span<CoordLane> staged, std::size_t count) {
    constexpr std::size_t kSlots = CoordLane::kSlots;
    const std::size_t n = std::min<std::size_t>(count, kMaxLen - len_);
    if (n == 0) return;
    // With len_ 20 and n 30, lead is 4, base 1, end 50 and end_lanes 4: 12 positions fill lane 1,
    // then staged lanes 1 and 2 become lanes 2 and 3.
    const std::size_t lead = len_ % kSlots;
    const std::size_t base = len_ / kSlots;
    const std::size_t end = std::size_t{len_} + n;
    const std::size_t end_lanes = end / kSlots + (end % kSlots != 0 ? 1 : 0);
    // The insert below adds at the vector's end, so it is right only when the lane count is
    // exactly len_ / 16 rounded up.
    if (lanes_.size() != base + (lead != 0 ? 1 : 0)) {
        // Lanes that do not end at the block's length: the general path.
        append({reinterpret_cast<const Vec3f*>(staged.data()) + lead, n});
        return;
    }
    std::vector<CoordLane>& lanes = writable_lanes();
    // Clears the unused slots in the caller's staged lane before it is copied; in that example,
    // slots 2 to 15 of staged lane 2.
    if (const std::size_t tail = end % kSlots; tail != 0) {
        float* last = staged[end_lanes - 1 - base].xyz.data();
        std::fill(last + 3 * tail, last + 3 * kSlots, 0.0f);
    }
    std::size_t first = 0;
    if (lead != 0) {
        // The rest of the block's open lane, whose free slots are already clear.
        const std::size_t head = std::min(n, kSlots - lead);
        std::memcpy(lanes[base].xyz.data() + 3 * lead, staged[0].xyz.data() + 3 * lead, head * sizeof(Vec3f));
        first = 1;
    }
    lanes.insert(lanes.end(), staged.begin() + static_cast<std::ptrdiff_t>(first),
                 staged.begin() + static_cast<std::ptrdiff_t>(end_lanes - base));
    len_ = static_cast<std::uint32_t>(end);
}

std::vector<CoordLane>& CoordinateBlock::writable_lanes() {
    // An unaccounted copy: the reservation stays with the blocks that still
    // share the original lanes.
    if (lanes_.is_shared()) reservation_.reset();
    return lanes_.mut();
}

std::span<const Vec3f> CoordinateBlock::positions() const noexcept {
    if (len_ == 0 || !is_complete()) return {};
    // The lanes are adjacent arrays of floats; a lane holds exactly 16 triples.
    return {reinterpret_cast<const Vec3f*>(lanes_.data()), len_};
}

std::span<Vec3f> CoordinateBlock::mutable_positions() {
    // Checked before writable_lanes(), so an empty or incomplete block returns without copying
    // shared lanes.
    if (len_ == 0 || !is_complete()) return {};
    return {reinterpret_cast<Vec3f*>(writable_lanes().data()), len_};
}

const Vec3f* CoordinateBlock::position(std::uint32_t i) const noexcept {
    if (i >= len_ || !is_complete()) return nullptr;
    return reinterpret_cast<const Vec3f*>(lanes_.data()) + i;
}

// The budget is asked before the copy is allocated, and the block's members change only after the
// charge is settled, so a refusal leaves it sharing its old lanes. Lanes already unshared succeed
// at once without any charge.
std::expected<void, MemoryBudgetError> CoordinateBlock::make_unique_in(const ExecutionContext& context) {
    if (!lanes_.is_shared()) return {};
    const std::size_t capacity = lane_capacity();
    auto reserved = context.try_reserve(static_cast<std::uint64_t>(capacity) * kLaneBytes);
    if (!reserved) return std::unexpected(reserved.error());

    SharedVec<CoordLane> copy;
    std::vector<CoordLane>& lanes = copy.mut();
    lanes.reserve(capacity);
    lanes.assign(lanes_.begin(), lanes_.end());
    const std::uint64_t allocated = static_cast<std::uint64_t>(lanes.capacity()) * kLaneBytes;
    // The vector may hold more capacity than requested, so the charge is corrected to what was
    // really allocated.
    if (allocated > reserved->bytes()) {
        if (auto grown = reserved->try_grow(allocated - reserved->bytes()); !grown) {
            return std::unexpected(grown.error());
        }
    } else {
        reserved->shrink_to(allocated);
    }
    lanes_ = std::move(copy);
    reservation_ = std::make_shared<MemoryReservation>(std::move(*reserved));
    return {};
}

}  // namespace korvalin::core
