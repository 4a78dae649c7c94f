// grid_surface: times one grid solvent-excluded surface or cavity search on
// saved atoms.
//
//     grid_surface --op ses|cavities --resolution H [--probe P] [--repeat K]
//         [--labels PATH] POSITIONS RADII
//
// POSITIONS holds raw little-endian float32 x, y, z per atom, RADII one
// float32 per atom. The cell and workspace limits are lifted. The best of K
// runs is printed as one JSON line with the seconds, the grid and the result
// (area and triangles, or cavities and their cells). --labels writes the
// grid the peers start from as one byte per cell, x fastest: for ses the
// labels after the exterior flood (2 exterior), for cavities the painting
// (1 occupied).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver_args.hpp"
#include "surface/shape/cavity.hpp"
#include "surface/shape/ses.hpp"

namespace {

using namespace korvalin;
using Clock = std::chrono::steady_clock;

int usage() {
    std::fputs(
        "usage: grid_surface --op ses|cavities --resolution H [--probe P] [--repeat K] [--labels PATH] "
        "POSITIONS RADII\n",
        stderr);
    return 2;
}

// The grid of the call and the labels the peers start from.
bool write_labels(const std::string& op, const std::vector<spatial::Position>& positions,
                  const std::vector<float>& radii, float probe, const surface::SurfaceGridOptions& options,
                  const char* path) {
    auto expanded = surface::expanded_radii(radii, probe);
    if (!expanded) return false;
    auto grid = surface::Grid::create(positions, *expanded, options.max_cells, options.resolution);
    if (!grid) return false;
    auto labels = surface::paint(*grid, positions, *expanded);
    if (!labels) return false;
    if (op == "ses") {
        auto workspace = surface::FloodWorkspace::create(grid->cells());
        if (!workspace) return false;
        surface::flood_exterior(*grid, *labels, *workspace);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(labels->data()), static_cast<std::streamsize>(labels->size()));
    std::printf("{\"nx\": %zu, \"ny\": %zu, \"nz\": %zu}\n", grid->nx, grid->ny, grid->nz);
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string op;
    std::size_t repeat = 3;
    float probe = 1.4f, resolution = 0.5f;
    const char* labels = nullptr;
    std::vector<const char*> files;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        if (arg == "--op" && value) {
            op = value, ++k;
        } else if (arg == "--resolution" && value) {
            resolution = std::strtof(value, nullptr), ++k;
        } else if (arg == "--probe" && value) {
            probe = std::strtof(value, nullptr), ++k;
        } else if (arg == "--repeat" && value) {
            if (!bench::parse_count(value, repeat)) return usage();
            ++k;
        } else if (arg == "--labels" && value) {
            labels = value, ++k;
        } else {
            files.push_back(argv[k]);
        }
    }
    if (files.size() != 2 || (op != "ses" && op != "cavities")) return usage();
    auto positions = bench::read_raw<spatial::Position>(files[0]);
    auto radii = bench::read_raw<float>(files[1]);
    if (!positions || !radii) {
        std::fputs("grid_surface: cannot read the atom files\n", stderr);
        return 1;
    }
    const surface::SurfaceGridOptions options{UINT64_MAX, UINT64_MAX, resolution};
    if (labels) return write_labels(op, *positions, *radii, probe, options, labels) ? 0 : 1;
    double best = 1e300;
    std::string result;
    for (std::size_t run = 0; run < repeat; ++run) {
        const auto start = Clock::now();
        char text[160];
        if (op == "ses") {
            const auto surface = surface::solvent_excluded_surface_with_options(*positions, *radii, options, probe);
            if (!surface) {
                std::fprintf(stderr, "grid_surface: %s\n", surface.error().message().c_str());
                return 1;
            }
            std::snprintf(text, sizeof text, "\"area\": %.6f, \"triangles\": %zu", surface->area,
                          surface->triangles.size());
        } else {
            const auto found = surface::cavities_with_options(*positions, *radii, options, probe);
            if (!found) {
                std::fprintf(stderr, "grid_surface: %s\n", found.error().message().c_str());
                return 1;
            }
            std::uint64_t cells = 0;
            for (const auto& c : *found) cells += c.cells;
            std::snprintf(text, sizeof text, "\"cavities\": %zu, \"cavity_cells\": %llu", found->size(),
                          static_cast<unsigned long long>(cells));
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        result = text;
    }
    std::printf("{\"seconds\": %.6f, \"atoms\": %zu, %s}\n", best, positions->size(), result.c_str());
    return 0;
}
