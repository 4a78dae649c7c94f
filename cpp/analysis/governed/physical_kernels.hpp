#pragma once
// The mapped physical kernels: "membrane-leaflets", "radial-distribution"
// and "coordination-numbers" (atom selections in input rows, minimum-image
// periodicity at most), and "density-map", "linear-density" and
// "pore-profile" (one weight or radius per input row, never periodic). Each
// frame carries the inputs over to the analysed atoms (copies included) and
// calls the analysis on the frame's positions; settings are checked by the
// analysis on every frame, so a bad one fails the first frame while the
// descriptor already records it.
//
// Selections and side inputs are borrowed: the caller keeps them alive and
// unchanged until the run returns.
//
//   const auto kernel = radial_distribution_kernel(oxygens, oxygens, RadialOptions{75, volume, 0, 15});
//   auto rdf = analyse_trajectory(structure, frames, policy, kernel, context);

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "analysis/governed/kernel.hpp"
#include "analysis/governed/physical.hpp"
#include "analysis/interaction/pore_profile.hpp"
#include "analysis/trajectory/coordination.hpp"
#include "analysis/trajectory/density.hpp"
#include "analysis/trajectory/membrane_layers.hpp"
#include "analysis/trajectory/radial_distribution.hpp"

namespace korvalin::analysis::governed {

template <class T, class E>
using MappedResult = std::expected<FrameKernelResult<T>, PhysicalKernelError<E>>;

struct LeafletsBody {
    const core::AtomSelection* sites = nullptr;
    float connection_distance = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    MappedResult<std::vector<Leaflet>, spatial::SpatialError> operator()(const core::Structure& frame,
                                                                         std::span<const std::uint64_t> atom_origin,
                                                                         const core::AnalysisPolicy& policy,
                                                                         const core::ExecutionContext& context) const;
};
using LeafletsKernel =
    MappedClosureStructureKernel<std::vector<Leaflet>, PhysicalKernelError<spatial::SpatialError>, LeafletsBody>;

struct RadialBody {
    const core::AtomSelection* first = nullptr;
    const core::AtomSelection* second = nullptr;
    RadialOptions options;
    MappedResult<std::vector<RadialBin>, RadialError> operator()(const core::Structure& frame,
                                                                 std::span<const std::uint64_t> atom_origin,
                                                                 const core::AnalysisPolicy& policy,
                                                                 const core::ExecutionContext& context) const;
};
using RadialKernel = MappedClosureStructureKernel<std::vector<RadialBin>, PhysicalKernelError<RadialError>, RadialBody>;

struct CoordinationBody {
    const core::AtomSelection* first = nullptr;
    const core::AtomSelection* second = nullptr;
    CoordinationOptions options;
    MappedResult<std::vector<std::uint32_t>, RadialError> operator()(const core::Structure& frame,
                                                                     std::span<const std::uint64_t> atom_origin,
                                                                     const core::AnalysisPolicy& policy,
                                                                     const core::ExecutionContext& context) const;
};
using CoordinationKernel =
    MappedClosureStructureKernel<std::vector<std::uint32_t>, PhysicalKernelError<RadialError>, CoordinationBody>;

struct DensityMapBody {
    std::span<const double> weights;
    DensityGridSpec grid;
    MappedResult<DensityGrid, DensityError> operator()(const core::Structure& frame,
                                                       std::span<const std::uint64_t> atom_origin,
                                                       const core::AnalysisPolicy& policy,
                                                       const core::ExecutionContext& context) const;
};
using DensityMapKernel = MappedClosureStructureKernel<DensityGrid, PhysicalKernelError<DensityError>, DensityMapBody>;

struct LinearDensityBody {
    std::span<const double> weights;
    LinearDensityOptions options;
    MappedResult<std::vector<LinearDensityBin>, DensityError> operator()(const core::Structure& frame,
                                                                         std::span<const std::uint64_t> atom_origin,
                                                                         const core::AnalysisPolicy& policy,
                                                                         const core::ExecutionContext& context) const;
};
using LinearDensityKernel =
    MappedClosureStructureKernel<std::vector<LinearDensityBin>, PhysicalKernelError<DensityError>, LinearDensityBody>;

struct PoreProfileBody {
    std::span<const float> radii;
    PoreProfileOptions options;
    MappedResult<std::vector<PoreSample>, PoreError> operator()(const core::Structure& frame,
                                                                std::span<const std::uint64_t> atom_origin,
                                                                const core::AnalysisPolicy& policy,
                                                                const core::ExecutionContext& context) const;
};
using PoreProfileKernel =
    MappedClosureStructureKernel<std::vector<PoreSample>, PhysicalKernelError<PoreError>, PoreProfileBody>;

// "membrane-leaflets": the connected groups of `sites` (one atom per lipid).
LeafletsKernel leaflets_kernel(const core::AtomSelection& sites, float connection_distance,
                               spatial::SpatialBackend backend);
// "radial-distribution": g(r) between `first` and `second`, normalised by
// the options' volume (never the cell's).
RadialKernel radial_distribution_kernel(const core::AtomSelection& first, const core::AtomSelection& second,
                                        const RadialOptions& options);
// "coordination-numbers": per atom of `first`, the atoms of `second` in the
// distance shell.
CoordinationKernel coordination_numbers_kernel(const core::AtomSelection& first, const core::AtomSelection& second,
                                               float minimum_distance, float maximum_distance,
                                               spatial::SpatialBackend backend);
// As a call of one of the three kernels above under a context of `workers`
// workers (all the process pool's when none is given) is handed to the
// thread that runs it: starts the members of the step crew that the call's
// frame body opens, so that they wake while that thread does. With `stop`,
// the calling thread (one outside the pool that waits for the call) then
// stands in for members that have not come yet, in the call's steps, until
// they have or stop() says so.
void warm_frame_crew(std::optional<std::uint64_t> workers, const std::function<bool()>& stop = {}) noexcept;
// "density-map": `weights` holds one weight per input row.
DensityMapKernel density_map_kernel(std::span<const double> weights, const DensityGridSpec& grid);
// "linear-density": `weights` holds one weight per input row.
LinearDensityKernel linear_density_kernel(std::span<const double> weights, const LinearDensityOptions& options);
// "pore-profile": `radii` holds one radius per input row; the axis, start
// and end are settings but no descriptor parameters.
PoreProfileKernel pore_profile_kernel(std::span<const float> radii, const PoreProfileOptions& options);

}  // namespace korvalin::analysis::governed
