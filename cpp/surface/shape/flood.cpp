/*
 * Turns atom spheres grown by the probe radius into a labelled voxel grid and separates the
 * outside from what the spheres enclose. The steps feed one another: inputs are checked, radii
 * widened, a grid sized around the spheres, occupied cells painted, and empty cells reachable from
 * the grid's faces relabelled. The label array is the shared state, and a cell's label doubles as
 * the fill's visited mark, so painting has to finish before flooding starts.
 */
#include "surface/shape/flood.hpp"

#include <cmath>
#include <limits>

#include "surface/exposure/checks.hpp"

namespace korvalin::surface {

SasaResult<bool> check_grid_inputs(spatial::Positions positions, std::span<const float> radii, float probe,
                                   const SurfaceGridOptions& options) {
    if (!(std::isfinite(options.resolution) && options.resolution > 0.0f) || options.max_cells == 0) {
        return std::unexpected(SasaError::invalid_grid());
    }
    if (positions.size() != radii.size())
        return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
    if (auto ok = detail::check_probe_and_radii(probe, radii); !ok) return std::unexpected(ok.error());
    if (auto ok = detail::check_positions(positions); !ok) return std::unexpected(ok.error());
    if (positions.empty()) return false;
    // Twenty-four bytes per atom are charged before anything is allocated: 1,000 atoms need 24,000
    // bytes. A product that overflows 64 bits is reported as UINT64_MAX, so it still reads as over
    // budget.
    const auto peak = detail::mul(24, positions.size());
    if (!peak || *peak > options.max_workspace_bytes) {
        return std::unexpected(
            SasaError::workspace_over_budget(peak.value_or(UINT64_MAX), options.max_workspace_bytes));
    }
    return true;
}

SasaResult<std::vector<double>> expanded_radii(std::span<const float> radii, float probe) {
    auto out = detail::try_vector<double>(radii.size(), 0.0, 8 * static_cast<std::uint64_t>(radii.size()));
    if (!out) return out;
    for (std::size_t i = 0; i < radii.size(); ++i) {
        (*out)[i] = static_cast<double>(radii[i]) + static_cast<double>(probe);
    }
    return out;
}

namespace {

// ceil(extent / h) saturated to u64: below 0 (and NaN) gives 0.
std::uint64_t saturating_count(double value) {
    // Converting a double outside the 64-bit range is undefined behaviour, so both ends are
    // handled before the cast; the negated comparison also catches NaN.
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

SasaResult<Grid> Grid::create(spatial::Positions positions, std::span<const double> expanded, std::uint64_t max_cells,
                              float resolution) {
    const double h = resolution;
    std::array<double, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<double>::infinity());
    hi.fill(-std::numeric_limits<double>::infinity());
    const std::size_t n = std::min(positions.size(), expanded.size());
    for (std::size_t a = 0; a < n; ++a) {
        for (int axis = 0; axis < 3; ++axis) {
            const double c = positions[a][axis];
            const double low = c - expanded[a], high = c + expanded[a];
            if (low < lo[axis]) lo[axis] = low;  // NaN never compares
            if (high > hi[axis]) hi[axis] = high;
        }
    }
    std::array<std::uint64_t, 3> counts{};
    std::uint64_t total = 1;
    for (int axis = 0; axis < 3; ++axis) {
        // One sphere of radius 1 at 0 with h = 0.5 spans -1 to 1; a cell edge on both sides makes
        // that 3 long, or 6 cells, and the extra one added below gives 7.
        const std::uint64_t c = saturating_count(std::ceil(((hi[axis] + h) - (lo[axis] - h)) / h));
        if (c == UINT64_MAX) return std::unexpected(SasaError::grid_index_domain());
        counts[axis] = std::max<std::uint64_t>(c, 2) + 1;
        const auto product = detail::mul(total, counts[axis]);
        if (!product) return std::unexpected(SasaError::grid_index_domain());
        total = *product;
        // The limit is tested after each axis, so the total in the error may cover just the axes
        // multiplied so far.
        if (total > max_cells) return std::unexpected(SasaError::grid_too_large(total, max_cells));
    }
    if (total > std::numeric_limits<std::size_t>::max()) return std::unexpected(SasaError::grid_index_domain());
    Grid grid;
    grid.origin = {lo[0] - h, lo[1] - h, lo[2] - h};
    grid.spacing = h;
    grid.nx = counts[0];
    grid.ny = counts[1];
    grid.nz = counts[2];
    return grid;
}

SasaError grid_cancelled() { return SasaError::from_spatial(spatial::SpatialError::cancelled()); }

// Walks the cells in each sphere's bounding box rather than the whole grid. Spheres may overlap,
// since painting a cell twice leaves the same label. Cancellation returns an error, not a partly
// painted grid.
SasaResult<std::vector<std::uint8_t>> paint(const Grid& grid, spatial::Positions positions,
                                            std::span<const double> expanded,
                                            const core::CancellationToken* cancellation) {
    const std::size_t cells = grid.cells();
    auto labels = detail::try_vector<std::uint8_t>(cells, kCellEmpty, cells);
    if (!labels) return labels;
    std::uint8_t* out = labels->data();
    const double h = grid.spacing;
    const std::array<std::size_t, 3> dims{grid.nx, grid.ny, grid.nz};
    const std::size_t n = std::min(positions.size(), expanded.size());
    for (std::size_t a = 0; a < n; ++a) {
        if (stop_requested(cancellation)) return std::unexpected(grid_cancelled());
        const double R = expanded[a];
        if (!(R > 0.0)) continue;
        std::array<std::size_t, 3> first{}, last{};
        bool paints = true;
        for (int axis = 0; axis < 3 && paints; ++axis) {
            const double c = positions[a][axis];
            // Range of cell indices whose centres fall within R of the atom on this axis. With
            // origin -1.5, h = 0.5, c = 0 and R = 1, high is floor(4.5) = 4 and low is ceil(0.5) =
            // 1, so centres -0.75 to 0.75 are tried.
            double high = std::floor((R + c - grid.origin[axis]) / h - 0.5);
            double low = std::ceil((c - R - grid.origin[axis]) / h - 0.5);
            const double top = static_cast<double>(dims[axis] - 1);
            if (!(high >= 0.0) || !(low <= top)) {  // also a NaN coordinate
                paints = false;
                break;
            }
            // Clamping comes before the casts, because a negative double has no valid std::size_t
            // value.
            low = std::max(low, 0.0);
            high = std::min(high, top);
            if (high < low) {
                paints = false;
                break;
            }
            first[axis] = static_cast<std::size_t>(low);
            last[axis] = static_cast<std::size_t>(high);
        }
        if (!paints) continue;
        const double x = positions[a][0], y = positions[a][1], z = positions[a][2];
        const double R2 = R * R;
        for (std::size_t k = first[2]; k <= last[2]; ++k) {
            const double dz = (static_cast<double>(k) + 0.5) * h + grid.origin[2] - z;
            const double rz = R2 - dz * dz;
            if (!(rz >= 0.0)) continue;
            for (std::size_t j = first[1]; j <= last[1]; ++j) {
                const double dy = (static_cast<double>(j) + 0.5) * h + grid.origin[1] - y;
                const double ry = rz - dy * dy;
                if (!(ry >= 0.0)) continue;
                std::uint8_t* row = out + grid.nx * (j + grid.ny * k);
                for (std::size_t i = first[0]; i <= last[0]; ++i) {
                    const double dx = (static_cast<double>(i) + 0.5) * h + grid.origin[0] - x;
                    if (ry >= dx * dx) row[i] = kCellOccupied;
                }
            }
        }
    }
    return labels;
}

// Cell numbers must fit the 32-bit fields of Span, hence the 2^32 limit. The reservation is made
// once so that flooding from many seeds reuses the same storage.
SasaResult<FloodWorkspace> FloodWorkspace::create(std::uint64_t cells) {
    if (cells >= (std::uint64_t{1} << 32)) return std::unexpected(SasaError::grid_index_domain());
    const std::uint64_t room = (cells + 1) / 2;
    FloodWorkspace workspace;
    try {
        workspace.stack_.reserve(room);
    } catch (const std::bad_alloc&) {
        return std::unexpected(SasaError::workspace_allocation(room * sizeof(Span)));
    }
    return workspace;
}

// Grows the run both ways from the index but not past its x-row: with nx = 5, index 7 is confined
// to cells 5 to 9. The run is labelled as soon as it is found, so a later scan cannot find it
// again. The index must lie inside labels.
std::optional<Span> mark_run(std::size_t nx, std::span<std::uint8_t> labels, std::uint32_t index, std::uint8_t fill) {
    if (labels[index] != kCellEmpty) return std::nullopt;
    const std::size_t row_start = index - index % nx;
    const std::size_t row_end = row_start + nx - 1;
    std::size_t first = index, last = index;
    std::uint8_t* cells = labels.data();
    while (first > row_start && cells[first - 1] == kCellEmpty) --first;
    while (last < row_end && cells[last + 1] == kCellEmpty) ++last;
    std::fill(cells + first, cells + last + 1, fill);
    return Span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
}

// A depth-first fill over whole runs rather than single cells. A run is already as long as it can
// be along x, so just the four neighbouring rows in y and z need scanning. The fill label must
// differ from kCellEmpty, as the labels are what stops a run being pushed twice.
std::uint64_t flood_from_seed(const Grid& grid, std::span<std::uint8_t> labels, FloodWorkspace& workspace,
                              std::uint32_t seed, std::uint8_t fill, const core::CancellationToken* cancellation) {
    if (labels[seed] != kCellEmpty) return 0;
    auto& stack = workspace.stack_;
    stack.clear();
    const Span start = *mark_run(grid.nx, labels, seed, fill);
    stack.push_back(start);
    std::uint64_t filled = start.last - start.first + 1;
    const std::size_t nx = grid.nx, layer = grid.nx * grid.ny;
    const std::uint8_t* cells = labels.data();
    auto scan = [&](std::size_t from, std::size_t to) {
        // Cells from..to (inclusive) of one neighbouring row.
        std::size_t x = from;
        while (x <= to) {
            if (cells[x] == kCellEmpty) {
                // The run may start before `from` or end after `to`, since it grows to its full
                // length; resuming after its last cell skips what was just labelled.
                const Span run = *mark_run(nx, labels, static_cast<std::uint32_t>(x), fill);
                stack.push_back(run);
                filled += run.last - run.first + 1;
                x = static_cast<std::size_t>(run.last) + 1;
            } else {
                ++x;
            }
        }
    };
    // The flag is read once per 4096 runs: a run costs a few cells' work.
    std::uint32_t until_check = 4096;
    while (!stack.empty()) {
        if (--until_check == 0) {
            if (stop_requested(cancellation)) break;
            until_check = 4096;
        }
        const Span span = stack.back();
        stack.pop_back();
        const std::size_t row = span.first / nx;  // y + ny z
        const std::size_t y = row % grid.ny, z = row / grid.ny;
        const std::size_t x0 = span.first % nx, x1 = span.last % nx;
        const std::size_t base = row * nx;
        if (y > 0) scan(base - nx + x0, base - nx + x1);
        if (y + 1 < grid.ny) scan(base + nx + x0, base + nx + x1);
        if (z > 0) scan(base - layer + x0, base - layer + x1);
        if (z + 1 < grid.nz) scan(base + layer + x0, base + layer + x1);
    }
    return filled;
}

// Seeds the six faces of the grid: the x faces in full, then the y faces without the columns
// already seeded, then the z faces without their rims. A seed that is occupied or already reached
// returns at once, so the many calls cost little. Each axis needs at least one cell, as nx - 1
// would wrap at zero.
bool flood_exterior(const Grid& grid, std::span<std::uint8_t> labels, FloodWorkspace& workspace,
                    const core::CancellationToken* cancellation) {
    const std::size_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    auto seed = [&](std::size_t i, std::size_t j, std::size_t k) {
        flood_from_seed(grid, labels, workspace, static_cast<std::uint32_t>(i + nx * (j + ny * k)), kCellExterior,
                        cancellation);
    };
    for (std::size_t k = 0; k < nz; ++k) {
        if (stop_requested(cancellation)) return false;
        for (std::size_t j = 0; j < ny; ++j) {
            seed(0, j, k);
            seed(nx - 1, j, k);
        }
    }
    for (std::size_t k = 0; k < nz; ++k) {
        if (stop_requested(cancellation)) return false;
        for (std::size_t i = 1; i + 1 < nx; ++i) {
            seed(i, 0, k);
            seed(i, ny - 1, k);
        }
    }
    for (std::size_t j = 1; j + 1 < ny; ++j) {
        if (stop_requested(cancellation)) return false;
        for (std::size_t i = 1; i + 1 < nx; ++i) {
            seed(i, j, 0);
            seed(i, j, nz - 1);
        }
    }
    // The fill counts are dropped above, so a fill cut short shows up just through the token; this
    // last read keeps a partial result from being reported as complete.
    return !stop_requested(cancellation);
}

}  // namespace korvalin::surface
