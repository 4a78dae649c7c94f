/*
 * Prepares a sampler once from radii and probe, then computes per-atom areas over a given
 * structure. The direct path uses one cell list for all atoms; the slab path sorts atoms along one
 * axis and builds a smaller list for each stretch of them, halving the stretch when memory runs
 * out. Both paths hand their atoms to the same block runner, which delivers areas in item order.
 * The prepared directions, cutoff and radii are read by both and not changed by them.
 */
#include "surface/exposure/sampling_plan.hpp"

#include <algorithm>
#include <numeric>

#include "spatial/model/float_order.hpp"
#include "surface/exposure/checks.hpp"

namespace korvalin::surface {

namespace {

// The cell lists of the sampler: edge = cutoff, growth factor 2, at most a
// million cells, bounds from the indexed atoms.
spatial::SpatialResult<spatial::CellList> build_cells(spatial::Positions positions,
                                                      std::span<const std::uint32_t> atoms, float cutoff,
                                                      const core::ExecutionContext& context) {
    return spatial::CellList::build_in(positions, atoms, nullptr, cutoff, 2.0f, 1'000'000, context);
}

}  // namespace

// Each direction is charged 24 bytes for a scratch point of three doubles, and each started group
// of 64 directions 8 bytes for a word of the buried mask. For 100 directions this is 2560 + 2400 +
// 16 = 4976 bytes.
std::uint64_t sample_block_bytes(std::uint64_t directions) noexcept {
    return 2560 + 24 * directions + 8 * ((directions + 63) / 64);
}

// Flattens the block runner's failure into the surface error type. A block's own error is passed
// on unchanged; a block failure that carries no error is reported as a worker panic.
SasaError from_window_failure(core::BlockExecutionError<SasaError> error) {
    using Kind = core::BlockExecutionError<SasaError>::Kind;
    switch (error.kind) {
        case Kind::Memory: return SasaError::from_spatial(spatial::SpatialError::memory_budget_exceeded(error.memory));
        case Kind::Cancelled: return SasaError::from_spatial(spatial::SpatialError::cancelled());
        case Kind::WorkerPanicked: return SasaError::worker_panicked();
        case Kind::Block: break;
    }
    return error.block ? std::move(*error.block) : SasaError::worker_panicked();
}

SasaResult<SasaSampler> SasaSampler::create(std::span<const float> radii, std::uint16_t points,
                                            const core::ExecutionContext& context, float probe) {
    if (points == 0) return std::unexpected(SasaError::no_test_points());
    if (auto ok = detail::check_probe_and_radii(probe, radii); !ok) return std::unexpected(ok.error());
    if (context.is_cancelled()) return std::unexpected(SasaError::from_spatial(spatial::SpatialError::cancelled()));
    const std::uint64_t n = radii.size();
    if (n >= (std::uint64_t{1} << 32))
        return std::unexpected(SasaError::from_spatial(spatial::SpatialError::numeric_range()));
    // Without atoms no directions are needed, so nothing is charged or generated.
    const std::uint16_t m = n == 0 ? 0 : points;
    // Charged before the directions are allocated, and held by the sampler for as long as it
    // lives: 1000 radii and 100 points take 4000 + 2400 = 6400 bytes.
    auto reservation = context.try_reserve(4 * n + 24 * static_cast<std::uint64_t>(m));
    if (!reservation) {
        return std::unexpected(
            SasaError::from_spatial(spatial::SpatialError::memory_budget_exceeded(reservation.error())));
    }
    SasaSampler sampler;
    sampler.directions_ = fibonacci_sphere(m);
    sampler.order_ = locality_order(sampler.directions_);
    sampler.context_ = context;
    // Only a view is kept, so the caller's radii must outlive the sampler.
    sampler.radii_ = radii;
    sampler.reservation_ = std::move(*reservation);
    sampler.probe_ = static_cast<double>(probe);
    double largest = 0.0;
    for (const float r : radii) largest = std::max(largest, static_cast<double>(r) + sampler.probe_);
    // Two expanded spheres can overlap only when their centres are closer than twice the largest
    // expanded radius, so a search at this cutoff misses no neighbour.
    sampler.cutoff_ = doubled_cutoff(largest);
    return sampler;
}

Sampling SasaSampler::view(spatial::Positions positions, const spatial::CellList& cells,
                           const spatial::PeriodicBox* box) const {
    // When the box is at least two cutoffs wide, at most one image of an atom can lie strictly
    // within the cutoff; a cutoff of 10 needs a width of 20. The kernel can then shift each
    // neighbour once instead of searching images for every point.
    const bool single_image = box != nullptr && box->smallest_width() >= 2.0 * static_cast<double>(cutoff_);
    return Sampling{positions, radii_, directions_, &cells, probe_, box, cutoff_, order_, single_image};
}

SasaResult<std::vector<double>> SasaSampler::visit(spatial::Positions positions, const spatial::CellList& cells,
                                                   const spatial::PeriodicBox* box) const {
    std::vector<double> areas;
    areas.reserve(radii_.size());
    // An empty atom map makes item k atom k, and areas arrive in item order, so appending them
    // puts each at its atom's index.
    auto done = sample_blocks(
        positions, cells, radii_.size(), {}, [&](std::size_t, double area) { areas.push_back(area); }, box);
    if (!done) return std::unexpected(done.error());
    return areas;
}

SasaResult<std::vector<double>> SasaSampler::sample_slabs(spatial::Positions positions,
                                                          const spatial::SpatialError& fallback) const {
    const std::size_t n = radii_.size();
    // Four bytes per atom for the sorted index and eight for its area. If even these are refused,
    // the caller's original memory error is returned.
    auto extra = context_.try_reserve(12 * static_cast<std::uint64_t>(n));
    if (!extra) return std::unexpected(SasaError::from_spatial(fallback));

    // The slab axis: the longest extent, ties to the lower axis.
    spatial::Position lo{positions[0]}, hi{positions[0]};
    for (const auto& p : positions) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    int axis = 0;
    if (hi[1] - lo[1] > hi[0] - lo[0]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;

    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // The binary searches below rely on this order. Equal coordinates are settled by atom index,
    // which makes the slabs reproducible.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto ka = spatial::total_order_key(positions[a][axis]);
        const auto kb = spatial::total_order_key(positions[b][axis]);
        return ka != kb ? ka < kb : a < b;
    });
    auto coordinate = [&](std::size_t sorted) { return static_cast<double>(positions[order[sorted]][axis]); };

    std::vector<double> areas(n, 0.0);
    // Starts with half the atoms, rounded up, since the list over all of them has already failed
    // to fit; 1001 atoms give 501.
    std::size_t size = n - n / 2;
    std::size_t start = 0;
    while (start < n) {
        if (context_.is_cancelled())
            return std::unexpected(SasaError::from_spatial(spatial::SpatialError::cancelled()));
        const std::size_t stop = std::min(start + size, n);
        // The list must reach one cutoff beyond the slab on both sides, or atoms near its faces
        // would lose neighbours and get areas that are too large.
        const double first = coordinate(start) - static_cast<double>(cutoff_);
        const double last = coordinate(stop - 1) + static_cast<double>(cutoff_);
        std::size_t lower = 0, upper = n;
        {
            std::size_t a = 0, b = n;  // first sorted position not below `first`
            while (a < b) {
                const std::size_t mid = a + (b - a) / 2;
                if (coordinate(mid) < first) a = mid + 1;
                else b = mid;
            }
            lower = a;
            a = lower, b = n;  // first sorted position above `last`
            while (a < b) {
                const std::size_t mid = a + (b - a) / 2;
                if (coordinate(mid) <= last) a = mid + 1;
                else b = mid;
            }
            upper = a;
        }
        auto cells = build_cells(positions, std::span(order).subspan(lower, upper - lower), cutoff_, context_);
        if (!cells) {
            // Only a memory refusal can be cured by a smaller slab; other errors end the pass.
            if (cells.error().kind != spatial::SpatialError::Kind::MemoryBudgetExceeded) {
                return std::unexpected(SasaError::from_spatial(cells.error()));
            }
            if (size <= kSmallestSlab) return std::unexpected(SasaError::from_spatial(fallback));
            // Halves without going below the smallest slab: 514 becomes 257, 513 becomes 256. The
            // start is not moved, so the same atoms are tried again, and the smaller size is kept
            // for later slabs.
            size = size < 2 * kSmallestSlab + 2 ? kSmallestSlab : size / 2;
            continue;
        }
        const std::span<const std::uint32_t> slab = std::span(order).subspan(start, stop - start);
        // Item k is the k-th atom of the slab, so its area is written back under the atom's
        // original index. Neighbours from the margins are searched but get no area here.
        auto done = sample_blocks(positions, *cells, slab.size(), slab,
                                  [&](std::size_t k, double area) { areas[slab[k]] = area; });
        if (!done) return std::unexpected(done.error());
        start = stop;
    }
    return areas;
}

}  // namespace korvalin::surface
