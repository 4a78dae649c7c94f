#pragma once
// A uniform cell grid over the site points of one plan level: each point
// carries the index of its candidate, and the points of a cell are found
// without scanning the rest. A dense table of cell offsets while the
// bounding box of the occupied cells is small (at most max(4096, 4 x points)
// cells), else the occupied cells alone in key order with a binary search.

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/coords/coordinate_block.hpp"
#include "core/index/typed_index.hpp"

namespace korvalin::fx {

// A positioned atom that may fill a site.
struct SitePoint {
    core::AtomIndex atom;
    core::Vec3f position;
};

// floor(coordinate / size) per axis in double precision, saturated to the
// signed 64-bit range; NaN gives 0.
using CellKey = std::array<std::int64_t, 3>;
CellKey cell_key(const core::Vec3f& position, double size) noexcept;

struct GridPoint {
    std::uint32_t candidate = 0;
    core::Vec3f position{};
};

struct DenseCells {
    CellKey origin{};                        // the smallest key per axis
    std::array<std::uint64_t, 3> extents{};  // max - min + 1 per axis
    std::vector<std::uint32_t> offsets;      // one more than the number of cells
};

struct SparseCells {
    std::vector<CellKey> keys;          // ascending
    std::vector<std::uint32_t> starts;  // one more than the number of keys
};

struct Grid {
    // Sorted by cell key, then candidate index.
    std::vector<GridPoint> points;
    std::variant<DenseCells, SparseCells> cells = SparseCells{{}, {0}};
    double cell_size = 0.0;

    // The points of every candidate (in candidate order) under this cell size.
    static Grid build(double cell_size, std::span<const std::vector<SitePoint>> per_candidate);

    // The points of one cell (empty when none).
    std::span<const GridPoint> cell(const CellKey& key) const noexcept;
};

}  // namespace korvalin::fx
