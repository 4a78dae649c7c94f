/*
 * Builds the overlap graph in compressed-row form: one array holds the neighbour indices of all
 * atoms, another marks where each atom's row starts. Checked input goes to a pair search with a
 * single cutoff wide enough for two of the largest spheres. Each pair found is then tested again
 * in double precision against its own two radii, counted, and written into both atoms' rows. The
 * rows are finally sorted, freed of repeats and closed up in place.
 */
#include "surface/exposure/neighbourhood.hpp"

#include <algorithm>
#include <cmath>

#include "core/selection/atom_selection.hpp"
#include "spatial/queries/search.hpp"
#include "surface/exposure/checks.hpp"
#include "surface/exposure/sampling.hpp"

namespace korvalin::surface {

SasaResult<std::optional<Neighbourhood>> Neighbourhood::build(spatial::Positions positions,
                                                              std::span<const float> radii,
                                                              const core::ExecutionContext& context, float probe) {
    if (positions.size() != radii.size())
        return std::unexpected(SasaError::radius_count(positions.size(), radii.size()));
    if (auto ok = detail::check_probe_and_radii(probe, radii); !ok) return std::unexpected(ok.error());
    const std::size_t n = positions.size();
    // An empty optional means there were no atoms at all; atoms without overlaps still give a
    // graph, with empty rows.
    if (n == 0) return std::optional<Neighbourhood>{};
    if (auto ok = detail::check_positions(positions); !ok) return std::unexpected(ok.error());

    Neighbourhood out;
    out.positions_ = positions;
    out.expanded_.resize(n);
    out.squared_.resize(n);
    const double p = static_cast<double>(probe);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double R = static_cast<double>(radii[i]) + p;
        out.expanded_[i] = R;
        out.squared_[i] = R * R;
        largest = std::max(largest, R);
    }
    out.offsets_.assign(n + 1, 0);
    // With every expanded radius zero the strict overlap test cannot hold, so the search is
    // skipped and the zeroed offsets already describe empty rows.
    if (largest <= 0.0) return std::optional<Neighbourhood>(std::move(out));
    // Atom indices are stored in 32 bits, so a larger count would wrap in the cast below.
    if (n >= (std::uint64_t{1} << 32)) {
        return std::unexpected(SasaError::from_spatial(spatial::SpatialError::numeric_range()));
    }

    const auto everyone = core::AtomSelection::all(static_cast<std::uint32_t>(n));
    // The cutoff is rounded upwards, so no pair with R_i + R_j up to twice the largest radius is
    // lost to the narrowing to float.
    auto pairs = spatial::pairs_with_order(positions, everyone, everyone, nullptr, doubled_cutoff(largest),
                                           spatial::PairSearchOptions{}, context);
    if (!pairs) return std::unexpected(SasaError::from_spatial(pairs.error()));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> overlapping;
    std::vector<std::uint64_t> degree(n, 0);
    for (const spatial::NeighborPair& pair : *pairs) {
        const auto& a = positions[pair.i];
        const auto& b = positions[pair.j];
        const double dx = static_cast<double>(a[0]) - static_cast<double>(b[0]);
        const double dy = static_cast<double>(a[1]) - static_cast<double>(b[1]);
        const double dz = static_cast<double>(a[2]) - static_cast<double>(b[2]);
        const double reach = out.expanded_[pair.i] + out.expanded_[pair.j];
        // Spheres that merely touch are not neighbours: radii 1.5 and 1.5 at distance 3 give 9 >
        // 9, which is false.
        if (reach * reach > (dx * dx + dy * dy) + dz * dz) {
            overlapping.emplace_back(pair.i, pair.j);
            ++degree[pair.i];
            ++degree[pair.j];
        }
    }
    // Running sum of the degrees: degrees 2, 1, 1 give offsets 0, 2, 3, 4.
    for (std::size_t i = 0; i < n; ++i) out.offsets_[i + 1] = out.offsets_[i] + degree[i];
    out.entries_.resize(out.offsets_[n]);
    // Next free slot of each row, kept apart so that the offsets stay intact while the rows fill.
    std::vector<std::uint64_t> cursor(out.offsets_.begin(), out.offsets_.end() - 1);
    for (const auto& [i, j] : overlapping) {
        out.entries_[cursor[i]++] = j;
        out.entries_[cursor[j]++] = i;
    }
    // Rows sorted and without repeats.
    std::uint64_t write = 0;
    // Old start of the current row. It must be carried separately because offsets_[i] is
    // overwritten with the compacted start, while offsets_[i + 1] still holds the old end when it
    // is read.
    std::uint64_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t end = out.offsets_[i + 1];
        auto first = out.entries_.begin() + static_cast<std::ptrdiff_t>(begin);
        auto last = out.entries_.begin() + static_cast<std::ptrdiff_t>(end);
        std::sort(first, last);
        last = std::unique(first, last);
        const auto kept = static_cast<std::uint64_t>(last - first);
        std::copy(first, last, out.entries_.begin() + static_cast<std::ptrdiff_t>(write));
        out.offsets_[i] = write;
        write += kept;
        begin = end;
    }
    out.offsets_[n] = write;
    out.entries_.resize(write);
    return std::optional<Neighbourhood>(std::move(out));
}

SasaResult<std::optional<Neighbourhood>> Neighbourhood::at_density(spatial::Positions positions,
                                                                   std::span<const float> radii,
                                                                   const core::ExecutionContext& context, float probe,
                                                                   float density) {
    // The density is only validated here; it does not affect the graph.
    if (auto ok = detail::check_density(density); !ok) return std::unexpected(ok.error());
    return build(positions, radii, context, probe);
}

}  // namespace korvalin::surface
