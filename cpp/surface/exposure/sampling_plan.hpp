#pragma once
// The Shrake-Rupley sampler: validated radii, the test directions, the
// search cutoff and the memory they hold, with the two ways of running the
// per-atom kernel over a structure: with one cell list over every atom
// (`visit`), or slab by slab along the longest axis when that list does not
// fit the memory budget (`sample_slabs`). Blocks of 64 atoms run in windows
// on the shared pool and are merged in block order.

#include <cstdint>
#include <span>
#include <vector>

#include "core/execution/context.hpp"
#include "core/execution/memory.hpp"
#include "core/parallel/ordered.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "surface/exposure/accessible_area.hpp"
#include "surface/exposure/sampling.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/exposure/stream.hpp"

namespace korvalin::surface {

// Atoms per block of the sampling windows.
inline constexpr std::size_t kSampleBlock = 64;
// Atoms per slab below which the slab pass stops halving.
inline constexpr std::size_t kSmallestSlab = 256;

class SasaSampler {
public:
    // Checks, in order: points 0 (NoTestPoints), the probe (InvalidProbe),
    // every radius (InvalidRadius), a cancelled context, 2^32 radii or more
    // (numeric range), then reserves 4 n + 24 m bytes (memory budget).
    static SasaResult<SasaSampler> create(std::span<const float> radii, std::uint16_t points,
                                          const core::ExecutionContext& context, float probe);

    SasaSampler(SasaSampler&&) noexcept = default;
    SasaSampler& operator=(SasaSampler&&) noexcept = default;

    std::span<const Direction> directions() const noexcept { return directions_; }
    float cutoff() const noexcept { return cutoff_; }
    double probe() const noexcept { return probe_; }
    std::span<const float> radii() const noexcept { return radii_; }
    const core::ExecutionContext& context() const noexcept { return context_; }

    // The areas of every atom in atom order, with one cell list over all of
    // them (built over `positions`, the sampler's atoms); with `box`, the
    // periodic grid built under that box, distances by minimum image.
    SasaResult<std::vector<double>> visit(spatial::Positions positions, const spatial::CellList& cells,
                                          const spatial::PeriodicBox* box = nullptr) const;
    // The same areas slab by slab; `fallback` is the whole-structure build's
    // memory error, returned unchanged when even a 256-atom slab does not fit.
    SasaResult<std::vector<double>> sample_slabs(spatial::Positions positions,
                                                 const spatial::SpatialError& fallback) const;
    // Runs items [0, count) through the windows; item k is atom_of[k] (or k
    // when `atom_of` is empty), the areas reach `take(k, area)` in item order.
    template <class Take>
    SasaResult<void> sample_blocks(spatial::Positions positions, const spatial::CellList& cells, std::size_t count,
                                   std::span<const std::uint32_t> atom_of, Take&& take,
                                   const spatial::PeriodicBox* box = nullptr) const;

private:
    SasaSampler() = default;
    Sampling view(spatial::Positions positions, const spatial::CellList& cells,
                  const spatial::PeriodicBox* box = nullptr) const;

    std::vector<Direction> directions_;
    std::vector<std::uint16_t> order_;  // the directions in locality order
    core::ExecutionContext context_;
    std::span<const float> radii_;
    core::MemoryReservation reservation_;
    double probe_ = 0.0;
    float cutoff_ = 0.0f;
};

// The charge of one sampling block while its window is in flight, less the
// result slot the window protocol adds itself.
std::uint64_t sample_block_bytes(std::uint64_t directions) noexcept;

template <class Take>
SasaResult<void> SasaSampler::sample_blocks(spatial::Positions positions, const spatial::CellList& cells,
                                            std::size_t count, std::span<const std::uint32_t> atom_of, Take&& take,
                                            const spatial::PeriodicBox* box) const {
    const Sampling sampling = view(positions, cells, box);
    const core::CancellationToken& token = context_.cancellation();
    std::size_t next = 0;
    auto done = core::try_for_each_block_in(
        context_, count, kSampleBlock, sample_block_bytes(directions_.size()),
        [&](std::size_t begin, std::size_t end) {
            return sample_window(
                sampling, [&](std::size_t k) -> std::uint64_t { return atom_of.empty() ? k : atom_of[k]; }, begin, end,
                token);
        },
        [&](std::vector<double>&& areas) {
            for (double area : areas) take(next++, area);
        });
    if (!done) return std::unexpected(from_window_failure(std::move(done.error())));
    return {};
}

}  // namespace korvalin::surface
