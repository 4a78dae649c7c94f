#pragma once
// Operations on a density map beyond its file: a histogram of the densities
// over a value range, and interpolation at arbitrary points (trilinear or
// Catmull-Rom tricubic), inside the stored grid only or wrapped
// periodically. Samplers are read-only and may be shared between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "xtal/cell/cell_transform.hpp"
#include "xtal/map/density_map.hpp"

namespace korvalin::xtal {

// Failures of statistics over a map's densities. EmptySelection and
// MaskLength serve callers that compute statistics over a mask.
struct MapStatisticsError {
    enum class Kind : std::uint8_t { EmptySelection, MaskLength, NonFiniteVoxel, InvalidHistogram };

    Kind kind;

    // "density-map statistics require at least one selected voxel", ...
    std::string_view message() const noexcept;
    std::uint16_t code() const noexcept;

    friend bool operator==(const MapStatisticsError&, const MapStatisticsError&) = default;
};

// The kind's code, default severity and message, no context.
core::Diagnostic to_diagnostic(const MapStatisticsError& error);

// Bin b covers [lower + b w, lower + (b + 1) w), w = (upper - lower) / bins;
// the last bin also takes upper.
struct DensityHistogram {
    std::vector<std::uint64_t> counts;
    float lower = 0.0f;
    float upper = 0.0f;
};

// Counts the densities in [lower, upper]. A bin count of 0, a non-finite or
// empty range is InvalidHistogram; any non-finite density is
// NonFiniteVoxel.
std::expected<DensityHistogram, MapStatisticsError> histogram(const DensityMap& map, std::size_t bins, float lower,
                                                              float upper);

// Grid coordinates are in units of stored grid points: (i, j, k) is the
// value at i + nx (j + ny k).
using GridPoint = std::array<double, 3>;

// The map with the transform of its cell. The map must outlive it.
class DensitySampler {
public:
    DensitySampler(const DensityMap& map, const CellTransform& transform) noexcept;

    const DensityMap& map() const noexcept { return *map_; }
    const CellTransform& transform() const noexcept { return transform_; }

    // The grid coordinates of a Cartesian point: sampling times the
    // fractional coordinates of (point - origin) when the origin is not zero;
    // otherwise sampling times the fractional coordinates, minus the starts.
    GridPoint to_grid(const std::array<double, 3>& point) const noexcept;

private:
    const DensityMap* map_;
    CellTransform transform_;
    bool shifted_ = false;  // the origin places the grid (not the starts)
};

// A sampler for the map, or nothing when its cell defines no transform.
std::optional<DensitySampler> sampler(const DensityMap& map);

// The trilinear and tricubic values at grid coordinates, or nothing for a
// non-finite point or a needed neighbour outside the grid (without
// wrapping). Neighbours of weight zero are not needed, so grid points
// sample exactly and without the plane beyond them.
std::optional<float> sample_grid(const DensityMap& map, const GridPoint& point, bool periodic) noexcept;
std::optional<float> sample_grid_cubic(const DensityMap& map, const GridPoint& point, bool periodic) noexcept;

// The value at every Cartesian point, in order: to_grid, then the cubic or
// trilinear value, NaN where there is none. The stored values a few points
// ahead are fetched while the current one is summed, since scattered points
// spend their time waiting for memory.
void sample_points(const DensitySampler& sampler, std::span<const std::array<double, 3>> points, std::span<float> out,
                   bool cubic, bool periodic) noexcept;

// The same on the context's workers, a run of points to a block, each block
// writing its own part of `out`: the values of the one pass. False when the
// context was cancelled (`out` is then incomplete). A budget that admits no
// window of blocks leaves the points to the calling thread.
bool sample_points(const DensitySampler& sampler, std::span<const std::array<double, 3>> points, std::span<float> out,
                   bool cubic, bool periodic, const core::ExecutionContext& context);

}  // namespace korvalin::xtal
