#pragma once
// Cell lists: the atoms of a selection binned into cells at least one cutoff
// wide, so a search within the cutoff compares only atoms of the same and the
// 26 neighbouring cells. Three grids: dense (every cell of the atoms'
// bounding box), sparse (only occupied cells, keyed by a 128-bit number) and
// periodic (the unit cell of a box, with wrap-around).
//
// A build given a context of two workers or more scans, locates and bins a
// long selection in chunks on its pool; the list is the same at any worker
// count. A built list is read-only and may be searched by many threads; it
// views the coordinate array it was built over, which must outlive it and
// must not change meanwhile.

#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/execution/context.hpp"
#include "core/util/numeric_buffer.hpp"
#include "spatial/geometry/periodic.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {

// A cell number of the sparse grid (and, below 2^64, of the dense grid).
using CellKey = unsigned __int128;
// Cell counts or integer cell coordinates along x, y, z (periodic: a, b, c).
using CellDims = std::array<std::uint64_t, 3>;

enum class CellGrid : std::uint8_t { Dense, Sparse, Periodic, Empty };

class CellList {
public:
    // The memory-accounted, cancellable build. In order: a set cancellation
    // token (OperationCancelled); a cutoff that is NaN, infinite or negative
    // (InvalidCutoff); the first selected index not below the number of
    // positions (AtomOutOfBounds); a zero cell limit or a growth factor not
    // above 1 (InvalidOption); then the byte estimate is reserved
    // (MemoryBudgetExceeded, nothing allocated) and lowered to the bytes the
    // list holds once built. With `keep_order` a dense list also keeps, for
    // every place, the atom's position in `selection` (listed_order), charged
    // with the rest, and with `keep_coordinates` the coordinates of every
    // place's atom (take_coordinates), written as the atoms are placed.
    static SpatialResult<CellList> build_in(Positions positions, std::span<const std::uint32_t> selection,
                                            const PeriodicBox* box, float cutoff, float edge_growth_factor,
                                            std::uint64_t maximum_cell_count, const core::ExecutionContext& context,
                                            bool keep_order = false, bool keep_coordinates = false);
    // The build proper: the same checks but no cancellation and no accounting.
    static SpatialResult<CellList> build_with_options(Positions positions, std::span<const std::uint32_t> selection,
                                                      const PeriodicBox* box, float cutoff, float edge_growth_factor,
                                                      std::uint64_t maximum_cell_count);

    CellList(CellList&&) noexcept = default;
    CellList& operator=(CellList&&) noexcept = default;

    CellGrid grid() const noexcept { return grid_; }
    // Lower corner and cell edge of a dense or sparse grid.
    const Position& origin() const noexcept { return origin_; }
    float edge() const noexcept { return edge_; }
    const CellDims& dims() const noexcept { return dims_; }
    // Ascending numbers of the non-empty cells (dense and sparse grids).
    std::span<const CellKey> occupied() const noexcept { return occupied_; }
    // Offsets into atoms(), one per stored cell plus one.
    std::span<const std::uint64_t> starts() const noexcept { return starts_; }
    // Atom indices grouped by cell, each cell in selection order.
    std::span<const std::uint32_t> atoms() const noexcept { return atoms_; }
    // Parallel to atoms(): each atom's position in the selection the list was
    // built over, when a dense list was built to keep it; empty otherwise.
    std::span<const std::uint32_t> listed_order() const noexcept { return order_; }
    // Three columns parallel to atoms(): the coordinates of each place's atom.
    struct Coordinates {
        core::Buffer<float> x;
        core::Buffer<float> y;
        core::Buffer<float> z;
    };
    // The coordinates a dense list was built to keep, handed over to the
    // search that reads them (the list keeps none after); empty columns for a
    // list that kept none.
    Coordinates take_coordinates() noexcept { return std::exchange(coordinates_, Coordinates{}); }
    const PeriodicBox* periodic_box() const noexcept { return box_ ? &*box_ : nullptr; }
    // Drops the box of a periodic list, which the searches must then refuse
    // (DegenerateCell): for the tests of that check.
    void forget_periodic_box() noexcept { box_.reset(); }
    Positions positions() const noexcept { return positions_; }
    // The cutoff the list was built for; searches take any cutoff up to it.
    float cutoff() const noexcept { return cutoff_; }
    // Most atoms in one cell (dense and sparse grids).
    std::uint64_t max_occupancy() const noexcept { return max_occupancy_; }
    // Bytes still charged to the budget (0 when built without accounting).
    std::uint64_t reserved_bytes() const noexcept { return reservation_.bytes(); }
    // Bytes the list's storage holds: 16 per occupied slot, 8 per start, 4 per
    // atom slot, 4 per kept position and 12 per kept coordinate triple
    // (allocated capacity).
    std::uint64_t held_bytes() const noexcept;

    // Every pair of a query atom and a listed atom within `cutoff` (at most the
    // build cutoff), in canonical order. The queries need not be listed.
    SpatialResult<std::vector<NeighborPair>> pairs(std::span<const std::uint32_t> queries, float cutoff) const;

private:
    CellList() = default;
    friend struct CellListBuilder;

    CellGrid grid_ = CellGrid::Empty;
    Position origin_{};
    float edge_ = 0.0f;
    CellDims dims_{};
    // Sized and then written in full by the build (on the workers for a long
    // selection): new entries are left unset rather than zeroed first on the
    // calling thread.
    core::Buffer<CellKey> occupied_;
    core::Buffer<std::uint64_t> starts_;
    core::Buffer<std::uint32_t> atoms_;
    core::Buffer<std::uint32_t> order_;
    Coordinates coordinates_;
    std::optional<PeriodicBox> box_;
    Positions positions_;
    core::MemoryReservation reservation_;
    float cutoff_ = 0.0f;
    std::uint64_t max_occupancy_ = 0;
};

namespace cell {

// The 27 neighbour offsets: dx outermost, then dy, then dz, each -1 to 1;
// (0, 0, 0) is the 14th.
inline constexpr std::array<std::array<int, 3>, 27> kStencil = [] {
    std::array<std::array<int, 3>, 27> out{};
    int k = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) out[k++] = {dx, dy, dz};
        }
    }
    return out;
}();

// The count of finite atoms and their componentwise minimum and maximum.
struct Bounds {
    std::uint64_t count = 0;
    Position min{};
    Position max{};
};

// Checks shared by every search of a built list: the cutoff (finite, not
// negative, not above the build cutoff: InvalidCutoff), then every index
// below the number of positions (AtomOutOfBounds, the first in list order).
std::expected<void, SpatialError> check_search(const CellList& list, std::span<const std::uint32_t> indices,
                                               float cutoff);

}  // namespace cell

namespace cell::geometry {

struct GridLayout {
    enum class Kind : std::uint8_t { Dense, Sparse };
    Kind kind = Kind::Dense;
    float edge = 1.0f;
    CellDims dims{1, 1, 1};
    std::uint64_t cells = 1;  // dense only
};

// Dense over the bounding box when it needs at most min(limit, 8 f + 4096)
// cells, sparse otherwise; a cutoff of 0 gives one dense cell of edge 1.
// NumericRange when a cell count per axis, or the sparse grid's cell count,
// cannot be represented (2^64 per axis, 2^128 in all).
SpatialResult<GridLayout> choose_layout(const Bounds& bounds, std::uint64_t maximum_cell_count, float cutoff);

}  // namespace cell::geometry

namespace cell::coords {

// Integer cell coordinates of a position on a dense or sparse grid; a point
// below the origin lands in cell 0, one beyond the grid in the last cell.
// NumericRange when an axis has no cells or a quotient is not finite or its
// floor lies beyond 2^64. Inline: every atom of a build goes through it.
// DenseKeys (build.cpp) mirrors these rules for the usual position: change
// both together.
inline SpatialResult<CellDims> raw_cell(const Position& origin, const CellDims& dims, const Position& position,
                                        float edge) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    CellDims out{};
    for (int k = 0; k < 3; ++k) {
        const double t =
            (static_cast<double>(position[k]) - static_cast<double>(origin[k])) / static_cast<double>(edge);
        if (t <= 0.0 && std::isfinite(t)) {
            out[k] = 0;
            continue;
        }
        if (dims[k] == 0) return std::unexpected(SpatialError::numeric_range());
        std::uint64_t cell = 0;
        if (t > 0.0 && t < kTwoTo63) {
            // Positive and below 2^63: truncation is the floor (minus infinity
            // and NaN go the checked way below).
            cell = static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
        } else {
            if (!std::isfinite(t)) return std::unexpected(SpatialError::numeric_range());
            const double f = std::floor(t);
            if (!(f >= 0.0 && f < kTwoTo64)) return std::unexpected(SpatialError::numeric_range());
            cell = static_cast<std::uint64_t>(f);
        }
        out[k] = cell < dims[k] - 1 ? cell : dims[k] - 1;
    }
    return out;
}

// The atoms of one cell of a dense or sparse list (empty for an unoccupied
// sparse key); nothing when the key or its offsets are out of range.
std::optional<std::span<const std::uint32_t>> members_of_cell(const CellList& list, CellKey key);

}  // namespace cell::coords

namespace cell::periodic_grid {

// Cells per cell axis, each at least one cutoff thick, widened by the growth
// factor until at most `maximum_cell_count` cells remain.
SpatialResult<CellDims> periodic_dimensions(const PeriodicBox& box, std::uint64_t maximum_cell_count, float cutoff,
                                            float edge_growth_factor);

// The periodic cell of a position (wrapped into the primary cell).
SpatialResult<CellDims> cell(const PeriodicBox& box, const Position& position, const CellDims& dims);

// The linear number of cell + offset with wrap-around on every axis.
SpatialResult<std::uint64_t> periodic_neighbour(const std::array<std::int64_t, 3>& dims,
                                                const std::array<std::int64_t, 3>& cell,
                                                const std::array<std::int64_t, 3>& offset);

}  // namespace cell::periodic_grid

}  // namespace korvalin::spatial
