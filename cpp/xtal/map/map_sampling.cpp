#include "xtal/map/map_sampling.hpp"

#include <cmath>
#include <limits>

#include "core/structure/unit_cell.hpp"

namespace korvalin::xtal {

namespace {

using Kind = MapStatisticsError::Kind;

// One axis of a sample: the neighbour offsets from the base index and
// their weights.
struct Axis {
    std::int64_t base = 0;
    double t = 0.0;
};

// Finite coordinates snapped to integers within 1e-9, as base and fraction.
std::optional<std::array<Axis, 3>> prepare(const GridPoint& point) noexcept {
    std::array<Axis, 3> axes{};
    for (int k = 0; k < 3; ++k) {
        double c = point[k];
        if (!std::isfinite(c)) return std::nullopt;
        const double r = std::round(c);
        if (std::fabs(c - r) < 1e-9) c = r;
        const double f = std::floor(c);
        axes[k].t = c - f;
        if (f >= 9223372036854775807.0) axes[k].base = std::numeric_limits<std::int64_t>::max();
        else if (f <= -9223372036854775808.0) axes[k].base = std::numeric_limits<std::int64_t>::min();
        else axes[k].base = static_cast<std::int64_t>(f);
    }
    return axes;
}

// The stored index along one axis of extent n, or nothing outside the grid
// (without wrapping) or on an empty axis.
std::optional<std::size_t> index_along(std::int64_t base, int offset, std::size_t n, bool periodic) noexcept {
    if (n == 0) return std::nullopt;
    const __int128 i = static_cast<__int128>(base) + offset;
    if (periodic) {
        __int128 m = i % static_cast<__int128>(n);
        if (m < 0) m += n;
        return static_cast<std::size_t>(m);
    }
    if (i < 0 || i >= static_cast<__int128>(n)) return std::nullopt;
    return static_cast<std::size_t>(i);
}

// Sums weight x value over the neighbours at the offsets first..first +
// count - 1 of every axis, z outermost; weights(t, offset) gives one axis's
// weight. Neighbours of combined weight zero are skipped unread.
template <int First, int Count, typename Weight>
std::optional<float> sample(const DensityMap& map, const GridPoint& point, bool periodic, Weight weight) noexcept {
    auto axes = prepare(point);
    if (!axes) return std::nullopt;
    double w[3][Count];
    for (int k = 0; k < 3; ++k) {
        for (int o = 0; o < Count; ++o) w[k][o] = weight((*axes)[k].t, First + o);
    }
    const std::size_t nx = map.dimensions[0], ny = map.dimensions[1], nz = map.dimensions[2];
    double sum = 0.0;
    for (int dz = 0; dz < Count; ++dz) {
        for (int dy = 0; dy < Count; ++dy) {
            for (int dx = 0; dx < Count; ++dx) {
                const double combined = w[0][dx] * w[1][dy] * w[2][dz];
                if (combined == 0.0) continue;
                auto i = index_along((*axes)[0].base, First + dx, nx, periodic);
                auto j = index_along((*axes)[1].base, First + dy, ny, periodic);
                auto k = index_along((*axes)[2].base, First + dz, nz, periodic);
                if (!i || !j || !k) return std::nullopt;
                const std::size_t at = *i + nx * (*j + ny * *k);
                if (at >= map.values.size()) return std::nullopt;
                sum += combined * static_cast<double>(map.values[at]);
            }
        }
    }
    return static_cast<float>(sum);
}

}  // namespace

std::string_view MapStatisticsError::message() const noexcept {
    switch (kind) {
    case Kind::EmptySelection: return "density-map statistics require at least one selected voxel";
    case Kind::MaskLength: return "density-map mask length does not match the grid";
    case Kind::NonFiniteVoxel: return "selected density-map voxel is non-finite";
    case Kind::InvalidHistogram: return "density-map histogram range or bin count is invalid";
    }
    return {};
}

std::uint16_t MapStatisticsError::code() const noexcept {
    switch (kind) {
    case Kind::EmptySelection: return 5103;
    case Kind::MaskLength: return 5102;
    case Kind::NonFiniteVoxel: return 5101;
    case Kind::InvalidHistogram: return 5101;
    }
    return 9001;
}

core::Diagnostic to_diagnostic(const MapStatisticsError& error) {
    return core::Diagnostic(core::Code::error(error.code())).with_message(error.message());
}

std::expected<DensityHistogram, MapStatisticsError> histogram(const DensityMap& map, std::size_t bins, float lower,
                                                              float upper) {
    if (bins == 0 || !std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) {
        return std::unexpected(MapStatisticsError{Kind::InvalidHistogram});
    }
    DensityHistogram result{std::vector<std::uint64_t>(bins, 0), lower, upper};
    const double width = static_cast<double>(upper - lower) / static_cast<double>(bins);
    for (float v : map.values) {
        if (!std::isfinite(v)) return std::unexpected(MapStatisticsError{Kind::NonFiniteVoxel});
        if (v < lower || v > upper) continue;
        const double position = std::floor(static_cast<double>(v - lower) / width);
        std::size_t b = 0;
        if (position >= static_cast<double>(bins)) b = bins - 1;
        else if (position > 0.0) b = static_cast<std::size_t>(position);
        result.counts[b] += 1;
    }
    return result;
}

GridPoint DensitySampler::to_grid(const std::array<double, 3>& point) const noexcept {
    const DensityMap& map = *map_;
    bool shifted = false;
    for (double component : map.origin) shifted = shifted || std::fabs(component) > 2.220446049250313e-16;
    std::array<double, 3> p = point;
    if (shifted) {
        for (int k = 0; k < 3; ++k) p[k] -= map.origin[k];
    }
    const auto fractional = transform_.to_fractional(p);
    GridPoint grid{};
    for (int k = 0; k < 3; ++k) {
        grid[k] = static_cast<double>(map.sampling[k]) * fractional[k];
        if (!shifted) grid[k] -= map.starts[k];
    }
    return grid;
}

std::optional<DensitySampler> sampler(const DensityMap& map) {
    const auto& c = map.cell;
    auto transform = CellTransform::make(core::UnitCell{c[0], c[1], c[2], c[3], c[4], c[5]});
    if (!transform) return std::nullopt;
    return DensitySampler(map, *transform);
}

std::optional<float> sample_grid(const DensityMap& map, const GridPoint& point, bool periodic) noexcept {
    return sample<0, 2>(map, point, periodic, [](double t, int offset) { return offset == 0 ? 1.0 - t : t; });
}

std::optional<float> sample_grid_cubic(const DensityMap& map, const GridPoint& point, bool periodic) noexcept {
    return sample<-1, 4>(map, point, periodic, [](double t, int offset) {
        const double t2 = t * t, t3 = t2 * t;
        switch (offset) {
        case -1: return -0.5 * t + t2 - 0.5 * t3;
        case 0: return 1.0 - 2.5 * t2 + 1.5 * t3;
        case 1: return 0.5 * t + 2.0 * t2 - 1.5 * t3;
        default: return -0.5 * t2 + 0.5 * t3;
        }
    });
}

}  // namespace korvalin::xtal
