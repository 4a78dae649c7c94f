#pragma once
// Solvent-accessible area over the frames of a trajectory file: a plan made
// once from a topology (which atoms are measured, with which radius), then
// one Shrake-Rupley total per frame read from the stream, in the memory of
// one frame however long the trajectory.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "chem/radii/radius_selection.hpp"
#include "chem/tables/table_error.hpp"
#include "core/contract/analysis.hpp"
#include "core/contract/policy.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/execution/context.hpp"
#include "core/structure/structure.hpp"
#include "surface/exposure/sasa_error.hpp"
#include "surface/exposure/structure_sasa.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/selected.hpp"

namespace korvalin::analysis {

struct SasaStreamError {
    enum class Kind : std::uint8_t {
        TrajectoryRead,
        AreaComputation,
        RadiusTable,
        MethodCannotStream,
        NoMeasurableAtoms,
        AtomCountMismatch,
    };

    Kind kind = Kind::TrajectoryRead;
    traj::TrajectoryError trajectory;  // TrajectoryRead only
    surface::SasaError surface{};      // AreaComputation only
    chem::TableError table{};          // RadiusTable only
    std::uint64_t topology_atoms = 0;  // AtomCountMismatch only
    std::uint64_t trajectory_atoms = 0;
    std::uint64_t excluded_residues = 0;  // NoMeasurableAtoms only, for the remedy
    std::uint64_t missing_radius = 0;

    static SasaStreamError from(traj::TrajectoryError error);
    static SasaStreamError from(surface::SasaError error);
    static SasaStreamError from(chem::TableError error);

    // The carried error's text; "streamed SASA samples points on each sphere;
    // the lee-richards method cannot stream"; "the topology has no included
    // atom with a van der Waals radius to measure"; "the topology has T atoms
    // but the trajectory has N".
    std::string message() const;
    // The carried error's code, or E5101, E5103, E5102, with message() as the
    // message and no context.
    core::Diagnostic to_diagnostic() const;
};

// One entry per frame read: the frame's step, its time (NaN without one) and
// the total accessible area in square angstroms.
struct SasaSeries {
    std::vector<std::uint64_t> steps;
    std::vector<double> times;
    std::vector<double> areas;
    // Frames whose cell periodic "none" left unused.
    std::uint64_t unused_cells = 0;
};

class SasaStreamPlan {
public:
    // Measures an atom of the topology when its residue is included under the
    // options' hetero policy, it is not hydrogen and has an element (an atom
    // whose file gives none takes the element its name implies: the first
    // letter within a residue of several atoms, the name's own rule for a lone
    // atom), it
    // belongs to its residue's first alternate location (or none), and the
    // radius set gives it a finite positive radius; included atoms refused
    // only for want of a radius are counted. Lee-Richards options are
    // refused before anything else, a radius table that disagrees with the
    // selection checked against the policy next (RadiusTable), a topology with
    // nothing to measure last.
    static std::expected<SasaStreamPlan, SasaStreamError> create(const core::Structure& topology,
                                                                 const surface::SasaOptions& options,
                                                                 const chem::RadiusSelection& selection,
                                                                 const core::AnalysisPolicy& policy);

    std::uint64_t topology_atoms() const noexcept { return topology_atoms_; }
    // Ascending indices of the measured atoms, and their radii.
    const std::vector<std::uint64_t>& atoms() const noexcept { return atoms_; }
    const std::vector<float>& radii() const noexcept { return radii_; }
    std::uint64_t missing_radius() const noexcept { return missing_radius_; }

    // Reads every frame of `reader` (which yields the measured atoms of a
    // trajectory of `trajectory_atoms` atoms) and measures it, through the
    // frame's own cell when the policy is periodic. `allowance`
    // bytes are reserved from the budget for the whole run and bound one
    // frame's storage. The first failure ends the run; the budget is returned
    // whatever the outcome.
    std::expected<SasaSeries, SasaStreamError> run(traj::SelectedReader& reader, std::uint64_t trajectory_atoms,
                                                   std::uint64_t allowance,
                                                   const core::ExecutionContext& context) const;

    // The governed result: provenance, coverage of the measured atoms among the
    // measured and left-out ones (partial when atoms lacked a radius, with
    // W6004 on vdw_radii), the radius-set assumption, and the note of frame
    // cells periodic "none" left unused (W6004 on periodic).
    core::Analysis<SasaSeries> envelope(SasaSeries series) const;

private:
    SasaStreamPlan(core::contract::Assumption assumption, const core::AnalysisPolicy& policy)
        : assumption_(std::move(assumption)), policy_(policy) {}

    core::contract::Assumption assumption_;
    core::AnalysisPolicy policy_;
    std::string radius_set_;
    std::vector<std::uint64_t> atoms_;
    std::vector<float> radii_;
    std::uint64_t topology_atoms_ = 0;
    std::uint64_t missing_radius_ = 0;
    float probe_ = 1.4f;
    std::uint16_t points_ = 960;
};

}  // namespace korvalin::analysis
