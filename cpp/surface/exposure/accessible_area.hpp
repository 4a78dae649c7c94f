#pragma once
// Per-atom solvent-accessible areas by sphere sampling (Shrake-Rupley), the
// exposed test points of every atom, and the block runner they share with
// the slicing method. Areas are in square angstroms, one per atom in input
// order; points and areas do not depend on the number of workers.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/parallel/ordered.hpp"
#include "spatial/model/types.hpp"
#include "surface/exposure/sasa_error.hpp"

namespace korvalin::surface {

// An exposed point of the accessible surface, the unit test direction that
// produced it (its outward normal) and its atom.
struct SurfacePoint {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::uint64_t atom = 0;

    friend bool operator==(const SurfacePoint&, const SurfacePoint&) = default;
};

// The Shrake-Rupley area of every atom with `points` test points per atom.
// Errors, in order: NoTestPoints, InvalidProbe, InvalidRadius, cancellation,
// 2^32 atoms, the sampler's memory, RadiusCount, cancellation,
// NonFiniteCoordinate, then the index build and the windows. When one cell
// list over all atoms does not fit the budget the atoms run in slabs.
SasaResult<std::vector<double>> shrake_rupley(spatial::Positions positions, std::span<const float> radii,
                                              std::uint16_t points, float probe, const core::ExecutionContext& context);

// The exposed points of every atom: for each direction of the `samples`
// point sphere, in order, the point R u + c unless strictly inside a
// neighbour's expanded sphere. Atoms in order; atoms with R <= 0 give none.
SasaResult<std::vector<SurfacePoint>> surface_points(spatial::Positions positions, std::span<const float> radii,
                                                     std::uint16_t samples, float probe,
                                                     const core::ExecutionContext& context);

// The same with ceil(density * 4 pi R^2) directions per atom (at least 1;
// more than 65535 is GridTooLarge with that count). The density, points per
// square angstrom, must be finite and positive (InvalidDensity).
SasaResult<std::vector<SurfacePoint>> surface_points_at_density(spatial::Positions positions,
                                                                std::span<const float> radii,
                                                                const core::ExecutionContext& context, float probe,
                                                                float density);

// The point count of a sphere of expanded radius R at `density` points per
// square angstrom: ceil(density * ((R * 4 pi) * R)), at least 1; more than
// 65535 is GridTooLarge with that count.
SasaResult<std::uint16_t> density_point_count(float density, double R);

// Items per block of the mapped-range runner.
inline constexpr std::size_t kMappedBlock = 512;

// A window failure as a surface error: panics become WorkerPanicked, memory
// and cancellation the spatial errors, a block error itself.
SasaError from_window_failure(core::BlockExecutionError<SasaError> error);

// Runs block(begin, end) -> SasaResult<std::vector<T>> over the items
// [0, n) in blocks of 512 on the shared pool; each block in flight is
// charged 512 * bytes_per_item (released when the block is consumed) plus
// the result slot. The values in item order, or the first error.
template <class Block>
auto try_mapped_blocks(std::size_t n, std::uint64_t bytes_per_item, const core::ExecutionContext& context,
                       Block&& block)
    -> SasaResult<typename std::invoke_result_t<Block&, std::size_t, std::size_t>::value_type> {
    using Values = typename std::invoke_result_t<Block&, std::size_t, std::size_t>::value_type;
    Values out;
    out.reserve(n);
    auto done = core::try_for_each_block_in(context, n, kMappedBlock, kMappedBlock * bytes_per_item, block,
                                            [&](Values&& values) {
                                                for (auto& value : values) out.push_back(std::move(value));
                                            });
    if (!done) return std::unexpected(from_window_failure(std::move(done.error())));
    return out;
}

// The per-item form: f(k) -> SasaResult<T> for every item of a block.
template <class F>
auto try_mapped_ranges(std::size_t n, std::uint64_t bytes_per_item, const core::ExecutionContext& context, F&& f) {
    using T = typename std::invoke_result_t<F&, std::size_t>::value_type;
    return try_mapped_blocks(n, bytes_per_item, context,
                             [&](std::size_t begin, std::size_t end) -> SasaResult<std::vector<T>> {
                                 std::vector<T> values;
                                 values.reserve(end - begin);
                                 for (std::size_t k = begin; k < end; ++k) {
                                     auto value = f(k);
                                     if (!value) return std::unexpected(std::move(value.error()));
                                     values.push_back(std::move(*value));
                                 }
                                 return values;
                             });
}

}  // namespace korvalin::surface
