#pragma once
// The validation checks as policy-governed kernels: each frame's analysed
// structure handed to one check, its findings the frame's value. None reads
// a policy field of its own (so a periodic policy is refused by the
// executor); "chain-completeness" names its chains by the policy's
// identifiers decision.
//
//   const auto kernel = clashes_with_kernel(*ClashOptions::resolve(...));
//   auto tables = analysis::governed::analyse_models(structure, policy, kernel, context);

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "analysis/governed/error.hpp"
#include "analysis/governed/kernel.hpp"
#include "chem/tables/table_kind.hpp"
#include "validate/experimental/conformer_occupancy.hpp"
#include "validate/experimental/scalar_quality.hpp"
#include "validate/geometry/aromatic_planarity.hpp"
#include "validate/geometry/covalent_length.hpp"
#include "validate/geometry/ligand_geometry.hpp"
#include "validate/geometry/coordination_valence.hpp"
#include "validate/geometry/steric_overlap.hpp"
#include "validate/polymer/chain_integrity.hpp"
#include "validate/polymer/peptide_geometry.hpp"

namespace korvalin::validate {

namespace governed = analysis::governed;

template <class T, class E>
using FrameResult = std::expected<governed::FrameKernelResult<T>, E>;

// `value` with the coverage of `intended` items of which `used` were used and
// the rest missing; none when a count passes 32 bits or used > intended.
template <class T>
std::optional<governed::FrameKernelResult<T>> counted(T&& value, std::uint64_t intended, std::uint64_t used) {
    if (intended > 0xFFFF'FFFFu || used > intended) return std::nullopt;
    const auto i = static_cast<std::uint32_t>(intended);
    const auto u = static_cast<std::uint32_t>(used);
    return governed::FrameKernelResult<T>{
        std::move(value), {}, {}, core::contract::Coverage{i, u, i - u, 0}, core::contract::AnalysisStatus::Complete};
}

struct ValenceBody {
    FrameResult<std::vector<ValenceError>, governed::NoKernelFailure> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using ValenceKernel =
    governed::ClosureStructureKernel<std::vector<ValenceError>, governed::NoKernelFailure, ValenceBody>;

struct PlanarityBody {
    PlanarityOptions options;
    FrameResult<std::vector<PlanarityFlag>, PlanarityError> operator()(const core::Structure& frame,
                                                                       const core::AnalysisPolicy& policy,
                                                                       const core::ExecutionContext& context) const;
};
using PlanarityKernel = governed::ClosureStructureKernel<std::vector<PlanarityFlag>, PlanarityError, PlanarityBody>;

struct CisPeptidesBody {
    double threshold_degrees = 30.0;
    FrameResult<std::vector<CisPeptide>, core::Diagnostic> operator()(const core::Structure& frame,
                                                                      const core::AnalysisPolicy& policy,
                                                                      const core::ExecutionContext& context) const;
};
using CisPeptidesKernel = governed::ClosureStructureKernel<std::vector<CisPeptide>, core::Diagnostic, CisPeptidesBody>;

struct ClashesBody {
    ClashOptions options;
    FrameResult<ClashTable, spatial::SpatialError> operator()(const core::Structure& frame,
                                                              const core::AnalysisPolicy& policy,
                                                              const core::ExecutionContext& context) const;
};
using ClashesKernel = governed::ClosureStructureKernel<ClashTable, spatial::SpatialError, ClashesBody>;

struct CompletenessBody {
    FrameResult<std::vector<ChainCompleteness>, CompletenessError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using CompletenessKernel =
    governed::ClosureStructureKernel<std::vector<ChainCompleteness>, CompletenessError, CompletenessBody>;

struct BondLengthDeviationsBody {
    chem::SharedTable<chem::CovalentRadii> radii;
    float tolerance = 0.0f;
    FrameResult<std::vector<BondDeviation>, spatial::SpatialError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using BondLengthDeviationsKernel =
    governed::ClosureStructureKernel<std::vector<BondDeviation>, spatial::SpatialError, BondLengthDeviationsBody>;

// A measured ligand atom without a finite position, or (none) a ligand bond
// count that does not fit the 32-bit coverage counters.
struct LigandGeometryKernelError {
    std::optional<spatial::SpatialError> position;

    // The refusal's text, or "ligand bond count exceeds u32 coverage limits".
    std::string message() const;
    // The refusal's diagnostic (E5101), or E1903 with message() as the message.
    core::Diagnostic to_diagnostic() const;
};

struct LigandGeometryBody {
    chem::SharedTable<chem::CovalentRadii> radii;
    float tolerance = 0.0f;
    FrameResult<LigandGeometryReport, LigandGeometryKernelError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using LigandGeometryKernel =
    governed::ClosureStructureKernel<LigandGeometryReport, LigandGeometryKernelError, LigandGeometryBody>;

// A failed check, or (no check error) counts that do not fit the 32-bit
// coverage counters: "alternate occupancy count exceeds u32 coverage limits",
// E1903.
struct AltlocOccupancyKernelError {
    std::optional<AltlocOccupancyError> occupancy;

    std::string message() const;
    core::Diagnostic to_diagnostic() const;
};

struct AltlocOccupancyBody {
    double expected_sum = 1.0;
    double tolerance = 0.0;
    FrameResult<AltlocOccupancyReport, AltlocOccupancyKernelError> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using AltlocOccupancyKernel =
    governed::ClosureStructureKernel<AltlocOccupancyReport, AltlocOccupancyKernelError, AltlocOccupancyBody>;

struct QualityFlagsBody {
    FrameResult<std::vector<QualityFlag>, governed::NoKernelFailure> operator()(
        const core::Structure& frame, const core::AnalysisPolicy& policy, const core::ExecutionContext& context) const;
};
using QualityFlagsKernel =
    governed::ClosureStructureKernel<std::vector<QualityFlag>, governed::NoKernelFailure, QualityFlagsBody>;

// "bond-length-deviations": covalent_radii (the table's identity) and
// tolerance. A refused tolerance gives every frame an empty list; a measured
// atom without a finite position fails the frame (E5101). Atoms of
// unknown element are missing from the coverage (here and in
// "overvalent-atoms" and "steric-clashes"), with a finding naming them.
BondLengthDeviationsKernel bond_length_deviations_kernel(chem::SharedTable<chem::CovalentRadii> radii, float tolerance);
// "ligand-geometry": as "bond-length-deviations"; the hetero bonds meant
// and able to be measured are the frame's coverage.
LigandGeometryKernel ligand_geometry_kernel(chem::SharedTable<chem::CovalentRadii> radii, float tolerance);
// "altloc-occupancy-sums": expected_sum and tolerance, checked by every
// frame; atom names by the policy's identifiers decision.
AltlocOccupancyKernel altloc_occupancy_sums_kernel(double expected_sum, double tolerance);
// "coordinate-quality-flags": no parameters; cannot fail.
QualityFlagsKernel quality_flags_kernel();
// "overvalent-atoms": no parameters; cannot fail.
ValenceKernel valence_kernel();
// "aromatic-planarity": maximum_deviation, plane_fit_relative_tolerance,
// plane_fit_maximum_sweeps; the deviation is checked on the first frame.
PlanarityKernel planarity_kernel(const PlanarityOptions& options);
// "cis-peptides": threshold_degrees, checked on the first frame.
CisPeptidesKernel cis_peptides_kernel(double threshold_degrees);
// "steric-clashes": exclude_one_four and perceive_bonds as "true"/"false",
// radii_table (the table's identity), spatial_backend, tolerance.
ClashesKernel clashes_with_kernel(ClashOptions options);
// "chain-completeness": no parameters; chains named by the policy's
// identifiers decision.
CompletenessKernel completeness_kernel();

}  // namespace korvalin::validate
