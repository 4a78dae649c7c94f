#pragma once
// The structural kernels: "chain-interface" (the residues of two chains
// within a cutoff of each other) and "half-sphere-exposure" (alpha carbons
// towards and away from each residue's side chain, coverage counted in
// protein residues).

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "analysis/governed/kernel.hpp"
#include "analysis/interaction/chain_interface.hpp"
#include "analysis/interaction/half_sphere.hpp"
#include "analysis/nucleotide/nucleic_torsions.hpp"

namespace korvalin::analysis::governed {

struct ChainInterfaceBody {
    std::string_view first_chain;   // borrowed for the run
    std::string_view second_chain;  // borrowed for the run
    float cutoff = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    std::expected<FrameKernelResult<std::vector<std::uint32_t>>, InterfaceError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using ChainInterfaceKernel = ClosureStructureKernel<std::vector<std::uint32_t>, InterfaceError, ChainInterfaceBody>;

struct HalfSphereBody {
    float radius = 0.0f;
    spatial::SpatialBackend backend = spatial::SpatialBackend::Auto;
    std::expected<FrameKernelResult<std::vector<HalfSphereExposure>>, HseError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using HalfSphereKernel = ClosureStructureKernel<std::vector<HalfSphereExposure>, HseError, HalfSphereBody>;

// The per-frame body of "nucleic-acid-torsions": the torsions of every
// nucleotide of the frame under the policy's alternate-location rule. The
// front end builds the descriptor.
struct NucleicTorsionsBody {
    std::expected<FrameKernelResult<std::vector<nucleotide::NucleicTorsions>>, nucleotide::NucleicTorsionError>
    operator()(const core::Structure& frame, const core::AnalysisPolicy& policy,
               const core::ExecutionContext& context) const;
};
using NucleicTorsionsKernel = ClosureStructureKernel<std::vector<nucleotide::NucleicTorsions>,
                                                     nucleotide::NucleicTorsionError, NucleicTorsionsBody>;

// The selectors ("label:A", "auth:A" or a bare name) are recorded as given
// and must outlive the run.
ChainInterfaceKernel chain_interface_kernel(std::string_view first_chain, std::string_view second_chain,
                                            spatial::SpatialBackend backend, float cutoff);

// Needs a residue with alpha- and beta-carbon roles; the protein residues
// without both (glycines) are missing coverage and make the frame partial.
HalfSphereKernel half_sphere_exposure_kernel(spatial::SpatialBackend backend, float radius);

}  // namespace korvalin::analysis::governed
