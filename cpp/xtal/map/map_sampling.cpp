#include "xtal/map/map_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel/ordered.hpp"
#include "core/structure/unit_cell.hpp"

namespace korvalin::xtal {

namespace {

using StatisticsKind = MapStatisticsError::Kind;

// One axis of a sample: the neighbour offsets from the base index and
// their weights.
struct Axis {
    std::int64_t base = 0;
    double t = 0.0;
};

// Finite coordinates snapped to integers within 1e-9, as base and
// fraction; false for a coordinate that is not finite. A coordinate within
// 1e-9 of an integer is that integer, the one it rounds to; halfway points
// are never that close, so the lower and upper neighbours decide.
inline bool prepare(const GridPoint& point, std::array<Axis, 3>& axes) noexcept {
    for (int k = 0; k < 3; ++k) {
        double c = point[k];
        if (!std::isfinite(c)) return false;
        const double below = std::floor(c);
        if (c - below < 1e-9) {
            c = below;
        } else if ((below + 1.0) - c < 1e-9) {
            c = below + 1.0;
        }
        const double f = std::floor(c);
        axes[k].t = c - f;
        if (f >= 9223372036854775807.0) axes[k].base = std::numeric_limits<std::int64_t>::max();
        else if (f <= -9223372036854775808.0) axes[k].base = std::numeric_limits<std::int64_t>::min();
        else axes[k].base = static_cast<std::int64_t>(f);
    }
    return true;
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

// The stored indices of offsets first..first + count - 1 from `base` along
// an axis of extent n, with whether each lies in the grid: one remainder per
// axis, then steps of one.
template <int First, int Count>
void indices_along(std::int64_t base, std::size_t n, bool periodic, std::size_t (&index)[Count],
                   bool (&inside)[Count]) noexcept {
    constexpr std::int64_t kSafe = std::int64_t{1} << 60;
    if (n == 0 || base < -kSafe || base > kSafe || n > static_cast<std::size_t>(kSafe)) {
        for (int o = 0; o < Count; ++o) {
            const auto at = index_along(base, First + o, n, periodic);
            inside[o] = at.has_value();
            index[o] = at.value_or(0);
        }
        return;
    }
    const auto extent = static_cast<std::int64_t>(n);
    std::int64_t i = base + First;
    if (periodic) {
        i %= extent;
        if (i < 0) i += extent;
    }
    for (int o = 0; o < Count; ++o, ++i) {
        if (periodic && i >= extent) i -= extent;
        inside[o] = periodic || (i >= 0 && i < extent);
        index[o] = inside[o] ? static_cast<std::size_t>(i) : 0;
    }
}

// Sums weight x value over the neighbours at the offsets first..first +
// count - 1 of every axis, z outermost; weights(t, offset) gives one axis's
// weight. Neighbours of combined weight zero are skipped unread.
template <int First, int Count, typename Weight>
[[gnu::always_inline]] inline std::optional<float> sample(const DensityMap& map, const GridPoint& point, bool periodic,
                                                          Weight weight) noexcept {
    std::array<Axis, 3> axes;
    if (!prepare(point, axes)) return std::nullopt;
    // Each axis's weights and stored indices (none outside the grid), found
    // once per axis rather than once per neighbour.
    double w[3][Count];
    std::size_t index[3][Count];
    bool inside[3][Count];
    for (int k = 0; k < 3; ++k) {
        for (int o = 0; o < Count; ++o) w[k][o] = weight(axes[k].t, First + o);
        indices_along<First, Count>(axes[k].base, map.dimensions[k], periodic, index[k], inside[k]);
    }
    const std::size_t nx = map.dimensions[0], ny = map.dimensions[1];
    const std::size_t stored = map.values.size();
    const float* values = map.values.data();
    double sum = 0.0;
    for (int dz = 0; dz < Count; ++dz) {
        for (int dy = 0; dy < Count; ++dy) {
            for (int dx = 0; dx < Count; ++dx) {
                const double combined = w[0][dx] * w[1][dy] * w[2][dz];
                if (combined == 0.0) continue;
                if (!inside[0][dx] || !inside[1][dy] || !inside[2][dz]) return std::nullopt;
                const std::size_t at = index[0][dx] + nx * (index[1][dy] + ny * index[2][dz]);
                if (at >= stored) return std::nullopt;
                sum += combined * static_cast<double>(values[at]);
            }
        }
    }
    return static_cast<float>(sum);
}

}  // namespace

std::string_view MapStatisticsError::message() const noexcept {
    switch (kind) {
        case StatisticsKind::EmptySelection: return "density-map statistics require at least one selected voxel";
        case StatisticsKind::MaskLength: return "density-map mask length does not match the grid";
        case StatisticsKind::NonFiniteVoxel: return "selected density-map voxel is non-finite";
        case StatisticsKind::InvalidHistogram: return "density-map histogram range or bin count is invalid";
    }
    return {};
}

std::uint16_t MapStatisticsError::code() const noexcept {
    switch (kind) {
        case StatisticsKind::EmptySelection: return 5103;
        case StatisticsKind::MaskLength: return 5102;
        case StatisticsKind::NonFiniteVoxel: return 5101;
        case StatisticsKind::InvalidHistogram: return 5101;
    }
    return 9001;
}

core::Diagnostic to_diagnostic(const MapStatisticsError& error) {
    return core::Diagnostic(core::Code::error(error.code())).with_message(error.message());
}

std::expected<DensityHistogram, MapStatisticsError> histogram(const DensityMap& map, std::size_t bins, float lower,
                                                              float upper) {
    if (bins == 0 || !std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) {
        return std::unexpected(MapStatisticsError{StatisticsKind::InvalidHistogram});
    }
    DensityHistogram result{std::vector<std::uint64_t>(bins, 0), lower, upper};
    const double width = static_cast<double>(upper - lower) / static_cast<double>(bins);
    for (float v : map.values) {
        if (!std::isfinite(v)) return std::unexpected(MapStatisticsError{StatisticsKind::NonFiniteVoxel});
        if (v < lower || v > upper) continue;
        const double position = std::floor(static_cast<double>(v - lower) / width);
        std::size_t b = 0;
        if (position >= static_cast<double>(bins)) b = bins - 1;
        else if (position > 0.0) b = static_cast<std::size_t>(position);
        result.counts[b] += 1;
    }
    return result;
}

DensitySampler::DensitySampler(const DensityMap& map, const CellTransform& transform) noexcept
    : map_(&map), transform_(transform) {
    for (double component : map.origin) shifted_ = shifted_ || std::fabs(component) > 2.220446049250313e-16;
}

GridPoint DensitySampler::to_grid(const std::array<double, 3>& point) const noexcept {
    const DensityMap& map = *map_;
    const bool shifted = shifted_;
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

namespace {

// The one-dimensional weights of the trilinear and the Catmull-Rom kernels.
double linear_weight(double t, int offset) noexcept { return offset == 0 ? 1.0 - t : t; }

double cubic_weight(double t, int offset) noexcept {
    const double t2 = t * t, t3 = t2 * t;
    switch (offset) {
        case -1: return -0.5 * t + t2 - 0.5 * t3;
        case 0: return 1.0 - 2.5 * t2 + 1.5 * t3;
        case 1: return 0.5 * t + 2.0 * t2 - 1.5 * t3;
        default: return -0.5 * t2 + 0.5 * t3;
    }
}

}  // namespace

std::optional<float> sample_grid(const DensityMap& map, const GridPoint& point, bool periodic) noexcept {
    return sample<0, 2>(map, point, periodic, linear_weight);
}

std::optional<float> sample_grid_cubic(const DensityMap& map, const GridPoint& point, bool periodic) noexcept {
    return sample<-1, 4>(map, point, periodic, cubic_weight);
}

namespace {

// Asks the memory system for the rows of stored values that sampling at a
// grid point reads (offsets first..first + count - 1 along y and z), when
// the point lies inside the grid; a hint only, it changes no result. Always
// inlined: as a function of its own the compiler finds it without effect
// and drops its calls.
template <int First, int Count>
[[gnu::always_inline]] inline void fetch_ahead(const DensityMap& map, const GridPoint& point) noexcept {
    const std::size_t nx = map.dimensions[0], ny = map.dimensions[1], nz = map.dimensions[2];
    std::int64_t base[3];
    for (int k = 0; k < 3; ++k) {
        if (!(point[k] >= 0.0 && point[k] < static_cast<double>(map.dimensions[k]))) return;
        base[k] = static_cast<std::int64_t>(point[k]);
    }
    const float* values = map.values.data();
    for (int dz = First; dz < First + Count; ++dz) {
        const std::int64_t k = base[2] + dz;
        if (k < 0 || k >= static_cast<std::int64_t>(nz)) continue;
        for (int dy = First; dy < First + Count; ++dy) {
            const std::int64_t j = base[1] + dy;
            if (j < 0 || j >= static_cast<std::int64_t>(ny)) continue;
            const std::size_t at = static_cast<std::size_t>(base[0]) +
                                   nx * (static_cast<std::size_t>(j) + ny * static_cast<std::size_t>(k));
            if (at < map.values.size()) __builtin_prefetch(values + at);
        }
    }
}

}  // namespace

void sample_points(const DensitySampler& sampler, std::span<const std::array<double, 3>> points, std::span<float> out,
                   bool cubic, bool periodic) noexcept {
    const DensityMap& map = sampler.map();
    constexpr std::size_t kAhead = 8;
    GridPoint ahead[kAhead];
    const std::size_t n = std::min(points.size(), out.size());
    // Point i is placed on the grid and fetched kAhead points before it is
    // summed, in the slot it leaves when it is.
    for (std::size_t i = 0; i < n + kAhead; ++i) {
        if (i >= kAhead) {
            const std::size_t at = i - kAhead;
            const GridPoint& g = ahead[at % kAhead];
            const std::optional<float> v =
                cubic ? sample<-1, 4>(map, g, periodic, cubic_weight) : sample<0, 2>(map, g, periodic, linear_weight);
            out[at] = v.value_or(std::numeric_limits<float>::quiet_NaN());
        }
        if (i < n) {
            ahead[i % kAhead] = sampler.to_grid(points[i]);
            if (cubic) {
                fetch_ahead<-1, 4>(map, ahead[i % kAhead]);
            } else {
                fetch_ahead<0, 2>(map, ahead[i % kAhead]);
            }
        }
    }
}

bool sample_points(const DensitySampler& sampler, std::span<const std::array<double, 3>> points, std::span<float> out,
                   bool cubic, bool periodic, const core::ExecutionContext& context) {
    constexpr std::size_t kBlockPoints = std::size_t{1} << 15;
    struct Sampled {};
    struct NoError {};
    const std::size_t n = std::min(points.size(), out.size());
    auto loop = core::try_for_each_block_in(
        context, n, kBlockPoints, 0,
        [&](std::size_t begin, std::size_t end) -> std::expected<Sampled, NoError> {
            sample_points(sampler, points.subspan(begin, end - begin), out.subspan(begin, end - begin), cubic,
                          periodic);
            return Sampled{};
        },
        [](Sampled) {});
    if (loop) return true;
    if (loop.error().kind == core::BlockExecutionError<NoError>::Kind::Cancelled) return false;
    // Only the budget stops blocks that cannot fail: the points are sampled here.
    sample_points(sampler, points, out, cubic, periodic);
    return true;
}

}  // namespace korvalin::xtal
