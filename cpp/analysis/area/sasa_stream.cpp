/*
 * Measures the total solvent-accessible area of every frame of a trajectory while holding one
 * frame at a time. `create` narrows the topology to the atoms worth measuring and keeps their
 * indices and radii as parallel lists. `run` reads frames that hold just those atoms, pairs
 * position i with radius i and adds one total per frame; `envelope` then wraps the finished series
 * with provenance, coverage and warnings. The reader given to `run` must therefore yield the
 * plan's atoms in the plan's order. Both later steps are const, so one plan can serve several
 * runs. Errors of the lower layers become a SasaStreamError that keeps the source error beside its
 * kind.
 */
#include "analysis/area/sasa_stream.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/area/residue_sasa.hpp"
#include "analysis/governed/surface_area.hpp"
#include "core/diagnostic/render.hpp"
#include "chem/radii/radius_policy.hpp"
#include "core/structure/handles.hpp"
#include "core/structure/structure_data.hpp"
#include "core/topology/residue_table.hpp"
#include "spatial/backends/cell/cell_list.hpp"
#include "spatial/geometry/periodic.hpp"
#include "surface/exposure/checks.hpp"
#include "surface/exposure/sampling_plan.hpp"
#include "traj/streaming/saturating.hpp"
#include "traj/streaming/stream_pipeline.hpp"

namespace korvalin::analysis {
namespace {

// The element of an atom whose file gives none, from its name: the first
// letter (leading digits skipped) within a residue of several atoms, where
// names such as CA and HG name carbon and hydrogen; the name's own rule
// (a leading letter pair that forms a symbol) for a lone atom such as an
// ion.
core::Element element_from_name(std::string_view name, bool lone) {
    if (lone) return core::Element::infer_from_name(name);
    // "1HB2" skips the 1 and yields H; a name that is empty or holds only digits and spaces yields
    // the unknown element.
    const auto first = name.find_first_not_of("0123456789 ");
    if (first == std::string_view::npos) return core::Element::unknown();
    return core::Element::from_symbol(name.substr(first, 1)).value_or(core::Element::unknown());
}

}  // namespace

// Each overload sets the kind together with the one member that kind reads. The other members keep
// their defaults, so a caller must check `kind` before using any of them.
SasaStreamError SasaStreamError::from(traj::TrajectoryError error) {
    SasaStreamError e;
    e.kind = Kind::TrajectoryRead;
    e.trajectory = std::move(error);
    return e;
}

SasaStreamError SasaStreamError::from(surface::SasaError error) {
    SasaStreamError e;
    e.kind = Kind::AreaComputation;
    e.surface = std::move(error);
    return e;
}

SasaStreamError SasaStreamError::from(chem::TableError error) {
    SasaStreamError e;
    e.kind = Kind::RadiusTable;
    e.table = std::move(error);
    return e;
}

std::string SasaStreamError::message() const {
    switch (kind) {
        case Kind::TrajectoryRead: return trajectory.message();
        case Kind::AreaComputation: return surface.message();
        case Kind::RadiusTable: return table.message();
        case Kind::MethodCannotStream:
            return "streamed SASA samples points on each sphere; the lee-richards method cannot stream";
        case Kind::NoMeasurableAtoms: return "the topology has no included atom with a van der Waals radius to measure";
        case Kind::AtomCountMismatch:
            return "the topology has " + std::to_string(topology_atoms) + " atoms but the trajectory has " +
                   std::to_string(trajectory_atoms);
    }
    // Reached only if `kind` holds a value outside the enumerators, since each case above returns.
    return {};
}

core::Diagnostic SasaStreamError::to_diagnostic() const {
    // The starting code is the one for AtomCountMismatch, whose case below just breaks; the other
    // kinds overwrite it.
    core::Code code = core::Code::error(5102);
    switch (kind) {
        case Kind::TrajectoryRead: code = trajectory.to_diagnostic().code; break;
        case Kind::AreaComputation: code = surface.to_diagnostic().code; break;
        case Kind::RadiusTable: code = table.to_diagnostic().code; break;
        case Kind::MethodCannotStream: code = core::Code::error(5101); break;
        case Kind::NoMeasurableAtoms: code = core::Code::error(5103); break;
        case Kind::AtomCountMismatch: break;
    }
    // Only the code is taken from a carried error's diagnostic; the text comes from message(), and
    // any context that diagnostic held is not copied.
    core::Diagnostic d = core::Diagnostic(code).with_message(message());
    if (kind == Kind::NoMeasurableAtoms) {
        // The two counts gathered by `create` choose the remedy, and no context is added when the
        // helper returns none.
        if (auto remedy = no_measurable_atoms_remedy(excluded_residues, missing_radius)) {
            d.with_context(core::kRemedyLabel, std::move(*remedy));
        }
    }
    return d;
}

std::expected<SasaStreamPlan, SasaStreamError> SasaStreamPlan::create(const core::Structure& topology,
                                                                      const surface::SasaOptions& options,
                                                                      const chem::RadiusSelection& selection,
                                                                      const core::AnalysisPolicy& policy) {
    // Doubles as a running tally: the residue loop counts exclusions here, so the counts are
    // already in place if the plan turns out empty.
    SasaStreamError refused;
    if (options.method.kind != surface::SasaMethod::Kind::ShrakeRupley) {
        refused.kind = SasaStreamError::Kind::MethodCannotStream;
        return std::unexpected(refused);
    }
    // Runs before any atom is looked at, so a mismatched radius table is reported ahead of an
    // empty selection. The assumption it returns is kept in the plan and attached to every result
    // by `envelope`.
    auto assumption = governed::radii_assumption(options, selection, policy);
    if (!assumption) return std::unexpected(SasaStreamError::from(std::move(assumption.error())));
    SasaStreamPlan plan(std::move(*assumption), policy);
    plan.radius_set_ = options.policy.vdw->identity.name;
    plan.probe_ = options.probe;
    plan.points_ = options.method.count;
    const core::StructureData& data = topology.data();
    plan.topology_atoms_ = data.atom_count();
    const std::vector<float> radii = chem::policy_radii(topology, options.policy);
    const std::vector<std::uint8_t> included = chem::included_atoms(topology, options.policy.hetero);
    // The shortest of the three lengths bounds every index used below, so `radii[a]` and
    // `included[...]` stay in range even if one list is shorter than the atom count.
    const std::uint64_t n = std::min({radii.size(), included.size(), static_cast<std::size_t>(plan.topology_atoms_)});
    const core::ResidueTable& residues = data.topology.residues;
    for (std::uint32_t r = 0; r < residues.size(); ++r) {
        const std::optional<core::ChildRange> range = residues.atoms(core::ResidueIndex(r));
        // The flag of a residue's first atom decides for the whole residue. Residues without a
        // usable atom range are counted as excluded too.
        if (!range || range->empty() || range->first >= n || included[range->first] == 0) {
            ++refused.excluded_residues;
            continue;
        }
        std::optional<std::string_view> residue_alt;
        for (std::uint32_t a = range->first; a < std::min<std::uint64_t>(range->end, n); ++a) {
            const core::AtomRef atom(data, core::AtomIndex(a));
            const std::optional<std::string_view> alt = atom.alt_label();
            // The first label met in the residue becomes the one to keep, and this happens before
            // the filters below. A labelled hydrogen can therefore settle the choice, even though
            // it is not measured itself.
            if (alt && !residue_alt) residue_alt = alt;
            core::Element element = atom.element().value_or(core::Element::unknown());
            float radius = radii[a];
            if (!element.is_known()) {
                // A lone atom is judged by the residue's full range, not the part below n, so
                // clipping cannot make a larger residue look like an ion.
                element = element_from_name(atom.name().value_or(""), range->end - range->first == 1);
                // The radius is looked up again to match the inferred element. An element the set
                // lacks becomes NaN, which the finite test below rejects and counts as missing.
                radius = options.policy.radius(element).value_or(std::numeric_limits<float>::quiet_NaN());
            }
            // Drops hydrogen and atoms whose element is still unknown. This comes before the
            // radius test, as does the alternate location test, so neither group adds to the
            // missing count or lowers the coverage.
            if (element.atomic_number() <= 1) continue;
            if (alt && *alt != *residue_alt) continue;
            if (!(std::isfinite(radius) && radius > 0.0f)) {
                ++plan.missing_radius_;
                continue;
            }
            // Both lists grow together: entry i of one describes the same atom as entry i of the
            // other, and `run` relies on that when it matches radii to positions.
            plan.atoms_.push_back(a);
            plan.radii_.push_back(radius);
        }
    }
    if (plan.atoms_.empty()) {
        refused.kind = SasaStreamError::Kind::NoMeasurableAtoms;
        refused.missing_radius = plan.missing_radius_;
        return std::unexpected(refused);
    }
    std::sort(plan.atoms_.begin(), plan.atoms_.end());  // residues are in atom order already
    return plan;
}

std::expected<SasaSeries, SasaStreamError> SasaStreamPlan::run(traj::SelectedReader& reader,
                                                               std::uint64_t trajectory_atoms, std::uint64_t allowance,
                                                               const core::ExecutionContext& context) const {
    using Error = SasaStreamError;
    // Compares whole-system sizes, while the next check compares the reader's selected atoms with
    // the plan. Both are needed, because a selection of the right size could still come from a
    // trajectory of another system.
    if (topology_atoms_ != trajectory_atoms) {
        Error e;
        e.kind = Error::Kind::AtomCountMismatch;
        e.topology_atoms = topology_atoms_;
        e.trajectory_atoms = trajectory_atoms;
        return std::unexpected(e);
    }
    if (reader.n_atoms() != radii_.size()) {
        return std::unexpected(Error::from(surface::SasaError::radius_count(reader.n_atoms(), radii_.size())));
    }
    // Built once, because radii, probe and point count stay the same for the whole run; only
    // positions and cells change between frames.
    auto sampler = surface::SasaSampler::create(radii_, points_, context, probe_);
    if (!sampler) return std::unexpected(Error::from(sampler.error()));
    // `held` is not read again, but it must stay in scope until the function returns, since it
    // keeps the reservation alive for the run.
    auto held = traj::streaming::reserve_storage(context, allowance, traj::streaming::budget_available(context));
    if (!held) return std::unexpected(Error::from(held.error()));
    if (context.is_cancelled()) return std::unexpected(Error::from(traj::TrajectoryError::cancelled()));

    SasaSeries series;
    traj::Timestep frame;
    // An identity list 0, 1, 2 and so on. Frames hold only measured atoms, so the cell list
    // indexes the compact positions, not the topology's atom numbers.
    std::vector<std::uint32_t> order(radii_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    while (true) {
        auto got = traj::streaming::next_frame(reader, frame, allowance);
        if (!got) return std::unexpected(Error::from(got.error()));
        if (!*got) break;
        std::optional<spatial::PeriodicBox> box;
        // `box` stays empty here, so the frame is measured without periodic images, and the count
        // lets `envelope` report it.
        if (frame.cell && policy_.periodic == core::contract::PeriodicPolicy::None) {
            ++series.unused_cells;
        } else if (frame.cell) {
            const auto& c = *frame.cell;
            // Rebuilt for each frame, so a cell that changes during the trajectory is followed. A
            // frame without a cell is measured as non-periodic even under a periodic policy.
            auto made = spatial::PeriodicBox::from_cell(c[0], c[1], c[2], c[3], c[4], c[5]);
            if (!made) return std::unexpected(Error::from(surface::SasaError::from_spatial(made.error())));
            box = *made;
        }
        if (frame.positions.size() != radii_.size()) {
            return std::unexpected(
                Error::from(surface::SasaError::radius_count(frame.positions.size(), radii_.size())));
        }
        // Checked again before the costly part of the frame. Cancellation here has kind
        // AreaComputation, while the checks before the loop and at its end give TrajectoryRead, so
        // callers should not rely on a single kind.
        if (context.is_cancelled()) {
            return std::unexpected(Error::from(surface::SasaError::from_spatial(spatial::SpatialError::cancelled())));
        }
        double total = 0.0;
        if (!radii_.empty()) {
            // A position that is not finite is refused naming its frame and atom.
            if (auto finite = traj::require_finite_positions(frame, reader.selection()); !finite) {
                return std::unexpected(Error::from(finite.error()));
            }
            const spatial::PeriodicBox* periodic = box ? &*box : nullptr;
            auto cells = spatial::CellList::build_in(frame.positions, order, periodic, sampler->cutoff(), 2.0f,
                                                     1'000'000, context);
            // The error is only a placeholder; each of the three branches below replaces it.
            surface::SasaResult<std::vector<double>> areas = std::unexpected(surface::SasaError{});
            if (cells) {
                areas = sampler->visit(frame.positions, *cells, periodic);
            } else if (!periodic && cells.error().kind == spatial::SpatialError::Kind::MemoryBudgetExceeded) {
                // Running out of memory budget for the cell list is not final without a box: the
                // slab route is tried instead, with the original error passed along. With a box,
                // or for any other failure, the cell list error ends the run.
                areas = sampler->sample_slabs(frame.positions, cells.error());
            } else {
                areas = std::unexpected(surface::SasaError::from_spatial(cells.error()));
            }
            if (!areas) return std::unexpected(Error::from(areas.error()));
            for (double area : *areas) total += area;
        }
        // The three vectors grow by one entry each per frame, so an index names the same frame in
        // all of them. Nothing is pushed until the frame has been measured.
        series.steps.push_back(static_cast<std::uint64_t>(frame.step));
        series.times.push_back(frame.time.value_or(std::numeric_limits<double>::quiet_NaN()));
        series.areas.push_back(total);
        if (series.steps.size() == std::numeric_limits<std::size_t>::max()) {
            return std::unexpected(Error::from(traj::TrajectoryError::identity_overflow()));
        }
        // Cancelling discards the series gathered so far; no partial result is returned.
        if (context.is_cancelled()) return std::unexpected(Error::from(traj::TrajectoryError::cancelled()));
    }
    return series;
}

core::Analysis<SasaSeries> SasaStreamPlan::envelope(SasaSeries series) const {
    // Read before `series` is moved into the outcome below, because the warning at the end still
    // needs it.
    const std::uint64_t unused_cells = series.unused_cells;
    core::Analysis<SasaSeries> analysis{
        .value = core::contract::Outcome<SasaSeries>::determinate(std::move(series)),
        .status = core::contract::AnalysisStatus::Complete,
        .coverage = {},
        .diagnostics = {},
        .assumptions = {},
        .provenance =
            core::contract::Provenance(policy_)
                .with_algorithm(core::contract::AlgorithmId("streamed-shrake-rupley", "1"))
                .with_parameter("probe", core::contract::ParameterValue::floating(probe_))
                .with_parameter("n_points", core::contract::ParameterValue::integer(points_))
                .with_parameter("radii", core::contract::ParameterValue::text(radius_set_))
                .with_policy_reads({core::contract::PolicyField::VdwRadii, core::contract::PolicyField::Hydrogens,
                                    core::contract::PolicyField::Altloc, core::contract::PolicyField::Periodic}),
        .atom_origin = std::nullopt,
    };
    // Counts are clamped to 32 bits, not wrapped. With 90 atoms measured and 10 lacking a radius,
    // coverage reads intended 100, used 90 and missing 10; hydrogens and excluded residues appear
    // in none of them.
    const auto measured = static_cast<std::uint32_t>(std::min<std::uint64_t>(atoms_.size(), UINT32_MAX));
    const auto missing = static_cast<std::uint32_t>(std::min<std::uint64_t>(missing_radius_, UINT32_MAX));
    const auto intended =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(atoms_.size() + missing_radius_, UINT32_MAX));
    analysis.coverage = core::contract::Coverage{.intended = intended, .used = measured, .missing = missing};
    analysis.assumptions.push_back(assumption_);
    if (missing_radius_ != 0) {
        // Only missing radii lower the status. Unused cells, handled next, add an assumption and a
        // warning but leave it as it is.
        analysis.status = core::contract::AnalysisStatus::Partial;
        analysis.diagnostics.push_back(
            core::Diagnostic(core::Code::warning(6004))
                .with_message("the " + radius_set_ + " radius set has no radius for " +
                              std::to_string(missing_radius_) +
                              " included atoms; they are not measured and do not occlude (choose a set that covers "
                              "them, such as alvarez)")
                .with_field("vdw_radii"));
    }
    if (unused_cells != 0) {
        analysis.assumptions.push_back(core::contract::Assumption{
            core::contract::PolicyField::Periodic,
            "periodic images not applied: the frames' unit cells are ignored and areas are measured as the "
            "coordinates lie",
            core::contract::AssumptionSource::ProfileDefault, core::contract::Impact::unmeasured()});
        analysis.diagnostics.push_back(
            core::Diagnostic(core::Code::warning(6004))
                .with_message(std::to_string(unused_cells) + (unused_cells == 1 ? " frame carries" : " frames carry") +
                              " a unit cell that periodic \"none\" leaves unused, so streamed-sasa counts no "
                              "periodic image (pass AnalysisPolicy(periodic=\"minimum-image\") to measure "
                              "through each frame's cell)")
                .with_field("periodic"));
    }
    return analysis;
}

}  // namespace korvalin::analysis
