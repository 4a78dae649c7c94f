#include "surface/shape/cavity.hpp"

#include <algorithm>
#include <cmath>

namespace korvalin::surface {

SasaResult<void> ensure_cavity_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t max_workspace_bytes) {
    using detail::add;
    using detail::mul;
    if (cells >= (std::uint64_t{1} << 59) - 1) return std::unexpected(SasaError::grid_index_domain());
    const auto first = mul(24, atoms).and_then([&](std::uint64_t v) { return add(v, cells); });
    const auto second =
        mul(16, atoms).and_then([&](std::uint64_t v) { return add(v, 5 * cells); }).and_then([&](std::uint64_t v) {
            return add(v, 64 * ((cells + 1) / 2));
        });
    if (!first || !second) return std::unexpected(SasaError::grid_index_domain());
    const std::uint64_t peak = std::max(*first, *second);
    if (peak > max_workspace_bytes) return std::unexpected(SasaError::workspace_over_budget(peak, max_workspace_bytes));
    return {};
}

SasaResult<std::vector<Cavity>> collect_cavities(const Grid& grid, std::span<std::uint8_t> labels,
                                                 FloodWorkspace& workspace,
                                                 const core::CancellationToken* cancellation) {
    std::vector<Cavity> out;
    try {
        out.reserve(16);
    } catch (const std::bad_alloc&) {
        return std::unexpected(SasaError::workspace_allocation(512));
    }
    const double h = grid.spacing;
    const double cell_volume = h * h * h;
    const std::size_t cells = labels.size();
    const std::uint8_t* begin = labels.data();
    std::size_t c = 0;
    while (true) {
        c = static_cast<std::size_t>(std::find(begin + c, begin + cells, kCellEmpty) - begin);
        if (c == cells) break;
        const std::uint64_t n =
            flood_from_seed(grid, labels, workspace, static_cast<std::uint32_t>(c), kCellCavity, cancellation);
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        if (out.size() == out.capacity()) {
            const std::size_t added = out.capacity();
            try {
                out.reserve(2 * out.capacity());
            } catch (const std::bad_alloc&) {
                return std::unexpected(SasaError::workspace_allocation(32 * static_cast<std::uint64_t>(added)));
            }
        }
        const std::size_t x = c % grid.nx, y = (c / grid.nx) % grid.ny, z = c / (grid.nx * grid.ny);
        const auto centre = grid.centre(x, y, z);
        out.push_back(
            Cavity{static_cast<double>(n) * cell_volume,
                   n,
                   {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])}});
    }
    std::stable_sort(out.begin(), out.end(), [](const Cavity& a, const Cavity& b) {
        return std::strong_order(a.volume, b.volume) == std::strong_ordering::greater;
    });
    return out;
}

SasaResult<std::vector<Cavity>> cavities_with_options(spatial::Positions positions, std::span<const float> radii,
                                                      const SurfaceGridOptions& options, float probe) {
    auto proceed = check_grid_inputs(positions, radii, probe, options);
    if (!proceed) return std::unexpected(proceed.error());
    if (!*proceed) return std::vector<Cavity>{};
    auto expanded = expanded_radii(radii, probe);
    if (!expanded) return std::unexpected(expanded.error());
    auto grid = Grid::create(positions, *expanded, options.max_cells, options.resolution);
    if (!grid) return std::unexpected(grid.error());
    if (auto ok = ensure_cavity_grid(positions.size(), grid->cells(), options.max_workspace_bytes); !ok) {
        return std::unexpected(ok.error());
    }
    auto labels = paint(*grid, positions, *expanded, options.cancellation);
    if (!labels) return std::unexpected(labels.error());
    std::vector<double>().swap(*expanded);
    auto workspace = FloodWorkspace::create(grid->cells());
    if (!workspace) return std::unexpected(workspace.error());
    if (!flood_exterior(*grid, *labels, *workspace, options.cancellation)) return std::unexpected(grid_cancelled());
    return collect_cavities(*grid, *labels, *workspace, options.cancellation);
}

}  // namespace korvalin::surface
