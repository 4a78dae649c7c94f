/*
 * Finds the enclosed empty space around a set of atoms on a grid and lists it as cavities, largest
 * first. cavities_with_options drives the run: atoms grown by the probe are painted into a label
 * array, the exterior flood takes what it can reach, and cells still kCellEmpty after that are
 * enclosed. A positive probe continues in collect_voids, a probe of 0 in collect_cavities. Both
 * collectors need the exterior flood to have run first, and both flood piece by piece with the
 * workspace it used.
 */
#include "surface/shape/cavity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "surface/shape/ses.hpp"

namespace korvalin::surface {

namespace {

// Largest first; equal volumes keep their order.
void sort_by_volume(std::vector<Cavity>& cavities) {
    std::stable_sort(cavities.begin(), cavities.end(), [](const Cavity& a, const Cavity& b) {
        // strong_order is a total order over doubles, so the comparator stays valid for the sort
        // whatever the volumes are.
        return std::strong_order(a.volume, b.volume) == std::strong_ordering::greater;
    });
}

std::array<float, 3> cell_centre(const Grid& grid, std::size_t c) {
    // The index runs along x first, then y, then z. With nx = 4 and ny = 3, cell 17 gives x = 1, y
    // = 4 % 3 = 1 and z = 17 / 12 = 1.
    const std::size_t x = c % grid.nx, y = (c / grid.nx) % grid.ny, z = c / (grid.nx * grid.ny);
    const auto centre = grid.centre(x, y, z);
    return {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])};
}

}  // namespace

SasaResult<void> ensure_cavity_grid(std::uint64_t atoms, std::uint64_t cells, std::uint64_t max_workspace_bytes,
                                    bool void_pass) {
    using detail::add;
    using detail::mul;
    // Keeps the plain products below within 64 bits: 64 * ((cells + 1) / 2) is at most 32 * (cells
    // + 1), which stays under 2^64 only while cells + 1 is below 2^59.
    if (cells >= (std::uint64_t{1} << 59) - 1) return std::unexpected(SasaError::grid_index_domain());
    const auto first = mul(24, atoms).and_then([&](std::uint64_t v) { return add(v, cells); });
    // The void pass costs 5 more bytes per cell: 4 for the float distance field and 1 for the void
    // labels. For 1000 atoms and 1,000,000 cells with it, this sum is 16,000 + 10,000,000 +
    // 32,000,000 = 42,016,000 bytes against 1,024,000 for the first, so the second sets the peak.
    const auto second = mul(16, atoms)
                            .and_then([&](std::uint64_t v) { return add(v, (void_pass ? 10 : 5) * cells); })
                            .and_then([&](std::uint64_t v) { return add(v, 64 * ((cells + 1) / 2)); });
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
        // The search can resume at c itself, because the flood has relabelled the seed and its
        // piece. Scanning upwards makes c the lowest index of its piece, which is the cell
        // reported as the centre.
        c = static_cast<std::size_t>(std::find(begin + c, begin + cells, kCellEmpty) - begin);
        if (c == cells) break;
        const std::uint64_t n =
            flood_from_seed(grid, labels, workspace, static_cast<std::uint32_t>(c), kCellCavity, cancellation);
        // The flood hands back just a count, so cancellation is read from the token before that
        // count is used.
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        // Growing by hand keeps the allocation inside the try block, so the push_back below never
        // has to reallocate. A full list of 16 doubles to 32 and a failure reports the 16 added
        // entries, 512 bytes.
        if (out.size() == out.capacity()) {
            const std::size_t added = out.capacity();
            try {
                out.reserve(2 * out.capacity());
            } catch (const std::bad_alloc&) {
                return std::unexpected(SasaError::workspace_allocation(32 * static_cast<std::uint64_t>(added)));
            }
        }
        out.push_back(Cavity{static_cast<double>(n) * cell_volume, n, cell_centre(grid, c)});
    }
    sort_by_volume(out);
    return out;
}

SasaResult<std::vector<Cavity>> collect_voids(const Grid& grid, std::span<const std::uint8_t> labels, float probe,
                                              FloodWorkspace& workspace, const core::CancellationToken* cancellation) {
    const std::size_t cells = labels.size();
    // The squared distance of every cell to the nearest enclosed probe centre.
    auto field = detail::try_vector<float>(cells, 0.0f, 4 * static_cast<std::uint64_t>(cells));
    if (!field) return std::unexpected(field.error());
    for (std::size_t c = 0; c < cells; ++c) {
        (*field)[c] = labels[c] == kCellEmpty ? 0.0f : std::numeric_limits<float>::infinity();
    }
    if (auto done = squared_distance_transform(grid, *field, cancellation); !done) {
        return std::unexpected(done.error());
    }
    // The void: within one probe radius of an enclosed centre, and not a
    // centre the exterior flood reached.
    auto voids = detail::try_vector<std::uint8_t>(cells, kCellOccupied, cells);
    if (!voids) return std::unexpected(voids.error());
    const double h = grid.spacing;
    const double reach = static_cast<double>(probe) * static_cast<double>(probe);
    for (std::size_t c = 0; c < cells; ++c) {
        // The field is in squared cell units, hence the factor h * h. With h = 0.5 and a probe of
        // 1.4 the limit is about 1.96: a value of 7 gives 1.75 and joins the void, 8 gives 2.0 and
        // does not. Cells labelled occupied may join too.
        if (labels[c] != kCellExterior && static_cast<double>((*field)[c]) * h * h <= reach) (*voids)[c] = kCellEmpty;
    }
    // Swapping with an empty vector gives the memory back before the floods; clear() would keep
    // the capacity.
    std::vector<float>().swap(*field);

    std::vector<Cavity> out;
    const double cell_volume = h * h * h;
    // For a probe of 1.4 this is about 11.49; with h = 0.5 a cell holds 0.125, so a piece needs at
    // least 92 cells to be kept.
    const double smallest = 4.0 / 3.0 * std::numbers::pi * reach * static_cast<double>(probe);
    const std::uint8_t* begin = labels.data();
    // Seeds come from the enclosed centres in labels, not from voids, so the reported centre is a
    // place where the probe fits. The labels do not change here, so c has to step past each seed.
    for (std::size_t c = 0;; ++c) {
        c = static_cast<std::size_t>(std::find(begin + c, begin + cells, kCellEmpty) - begin);
        if (c == cells) break;
        if ((*voids)[c] != kCellEmpty) continue;  // in the void of an earlier centre
        const std::uint64_t n =
            flood_from_seed(grid, *voids, workspace, static_cast<std::uint32_t>(c), kCellCavity, cancellation);
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        const double volume = static_cast<double>(n) * cell_volume;
        // A dropped piece stays marked in voids, so its other centres are skipped rather than
        // flooded again.
        if (volume < smallest) continue;
        try {
            out.push_back(Cavity{volume, n, cell_centre(grid, c)});
        } catch (const std::bad_alloc&) {
            return std::unexpected(SasaError::workspace_allocation(sizeof(Cavity) * (out.size() + 1)));
        }
    }
    sort_by_volume(out);
    return out;
}

SasaResult<std::vector<Cavity>> cavities_with_options(spatial::Positions positions, std::span<const float> radii,
                                                      const SurfaceGridOptions& options, float probe) {
    auto proceed = check_grid_inputs(positions, radii, probe, options);
    if (!proceed) return std::unexpected(proceed.error());
    // A successful check that yields false means there is nothing to compute, which gives an empty
    // list and not an error.
    if (!*proceed) return std::vector<Cavity>{};
    auto expanded = expanded_radii(radii, probe);
    if (!expanded) return std::unexpected(expanded.error());
    auto grid = Grid::create(positions, *expanded, options.max_cells, options.resolution);
    if (!grid) return std::unexpected(grid.error());
    const bool void_pass = probe > 0.0f;
    // The budget is checked before paint and the flood workspace allocate anything per cell.
    if (auto ok = ensure_cavity_grid(positions.size(), grid->cells(), options.max_workspace_bytes, void_pass); !ok) {
        return std::unexpected(ok.error());
    }
    auto labels = paint(*grid, positions, *expanded, options.cancellation);
    if (!labels) return std::unexpected(labels.error());
    // The grown radii are not needed after painting, and are released before the flood workspace
    // is created.
    std::vector<double>().swap(*expanded);
    auto workspace = FloodWorkspace::create(grid->cells());
    if (!workspace) return std::unexpected(workspace.error());
    // Without this step the open space around the atoms would still be labelled empty and be
    // listed as a cavity.
    if (!flood_exterior(*grid, *labels, *workspace, options.cancellation)) return std::unexpected(grid_cancelled());
    if (void_pass) return collect_voids(*grid, *labels, probe, *workspace, options.cancellation);
    return collect_cavities(*grid, *labels, *workspace, options.cancellation);
}

}  // namespace korvalin::surface
