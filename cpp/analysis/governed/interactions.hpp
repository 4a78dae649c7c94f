#pragma once
// The plain interaction kernels: each frame structure handed to one
// interaction analysis, its table the frame's value. "atom-contacts" and
// "residue-contact-map" read the periodic decision and measure in the box
// of the frame's unit cell; the others never use periodic images.
//
//   const auto kernel = hydrogen_bonds_kernel(HydrogenBondGeometry{120.0, 3.5f});
//   auto bonds = analyse_structure(structure, policy, kernel, context);

#include <cstdint>
#include <expected>

#include "analysis/governed/kernel.hpp"
#include "analysis/governed/physical.hpp"
#include "analysis/interaction/aromatic_stacking.hpp"
#include "analysis/interaction/contact_map.hpp"
#include "analysis/interaction/contact_table.hpp"
#include "analysis/interaction/hbond.hpp"
#include "analysis/interaction/salt_bridges.hpp"
#include "analysis/interaction/water_bridges.hpp"

namespace korvalin::analysis::governed {

template <class T, class E>
using FrameResult = std::expected<FrameKernelResult<T>, E>;

struct AtomContactsBody {
    float cutoff = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    FrameResult<ContactTable, PhysicalKernelError<spatial::SpatialError>> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using AtomContactsKernel =
    ClosureStructureKernel<ContactTable, PhysicalKernelError<spatial::SpatialError>, AtomContactsBody>;

struct ContactMapBody {
    float cutoff = 0.0f;
    std::uint32_t minimum_separation = 0;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    FrameResult<ContactMap, PhysicalKernelError<spatial::SpatialError>> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using ContactMapKernel = ClosureStructureKernel<ContactMap, PhysicalKernelError<spatial::SpatialError>, ContactMapBody>;

struct SaltBridgesBody {
    float maximum_distance = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    FrameResult<SaltBridgeTable, spatial::SpatialError> operator()(const core::Structure& frame,
                                                                   const core::AnalysisPolicy& policy,
                                                                   const core::ExecutionContext& context) const;
};
using SaltBridgesKernel = ClosureStructureKernel<SaltBridgeTable, spatial::SpatialError, SaltBridgesBody>;

struct HydrogenBondsBody {
    HydrogenBondGeometry options;
    FrameResult<HydrogenBondTable, HydrogenBondError> operator()(const core::Structure& frame,
                                                                 const core::AnalysisPolicy& policy,
                                                                 const core::ExecutionContext& context) const;
};
using HydrogenBondsKernel = ClosureStructureKernel<HydrogenBondTable, HydrogenBondError, HydrogenBondsBody>;

struct WaterBridgesBody {
    HydrogenBondGeometry options;
    FrameResult<WaterBridgeTable, HydrogenBondError> operator()(const core::Structure& frame,
                                                                const core::AnalysisPolicy& policy,
                                                                const core::ExecutionContext& context) const;
};
using WaterBridgesKernel = ClosureStructureKernel<WaterBridgeTable, HydrogenBondError, WaterBridgesBody>;

struct CationPiBody {
    CationPiOptions options;
    FrameResult<CationPiTable, CationPiError> operator()(const core::Structure& frame,
                                                         const core::AnalysisPolicy& policy,
                                                         const core::ExecutionContext& context) const;
};
using CationPiKernel = ClosureStructureKernel<CationPiTable, CationPiError, CationPiBody>;

struct PiStackingBody {
    PiStackingOptions options;
    FrameResult<PiStackingTable, PiStackingError> operator()(const core::Structure& frame,
                                                             const core::AnalysisPolicy& policy,
                                                             const core::ExecutionContext& context) const;
};
using PiStackingKernel = ClosureStructureKernel<PiStackingTable, PiStackingError, PiStackingBody>;

// "atom-contacts": every atom pair of the frame within `cutoff`.
AtomContactsKernel contacts_kernel(float cutoff, spatial::SpatialBackend backend);
// "residue-contact-map": residue pairs at least `minimum_separation` apart
// with an atom pair within `cutoff`, each with its closest distance.
ContactMapKernel contact_map_kernel(float cutoff, std::uint32_t minimum_separation, spatial::SpatialBackend backend);
// "salt-bridges": needs charged groups; every frame carries the assumption
// of which groups count as charged.
SaltBridgesKernel salt_bridges_kernel(float maximum_distance, spatial::SpatialBackend backend);
// "hydrogen-bonds" and "water-bridges": need modelled hydrogens and refuse
// hydrogens "exclude".
HydrogenBondsKernel hydrogen_bonds_kernel(const HydrogenBondGeometry& options);
WaterBridgesKernel water_bridges_kernel(const HydrogenBondGeometry& options);
CationPiKernel cation_pi_kernel(const CationPiOptions& options);
// The fixed stacking criteria of the kernel, on top of its options: parallel
// with a mean plane separation of 3.0 to 4.5 and a centroid offset of at
// most 3.5 angstrom; T-shaped with the centre line within 40 degrees of the
// nearer normal. Each is a parameter of the descriptor.
inline constexpr StackingGeometry kStackingGeometry{3.0, 4.5, 3.5, 40.0, false};

// "pi-stacking": the stacking pairs under the options and the fixed criteria.
PiStackingKernel pi_stacking_kernel(const PiStackingOptions& options);

// The four hydrogen-bond parameters, and the two plane-fit parameters.
AnalysisDescriptor with_hydrogen_bond_parameters(AnalysisDescriptor descriptor, const HydrogenBondGeometry& options);
AnalysisDescriptor with_plane_fit(AnalysisDescriptor descriptor, double relative_tolerance,
                                  std::uint64_t maximum_sweeps);

// "charged groups: Asp/Glu carboxylate O, Lys NZ, ...": ProfileDefault,
// unmeasured, on contact_def.
core::contract::Assumption charged_group_assumption();

}  // namespace korvalin::analysis::governed
