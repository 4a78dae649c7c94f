// korvalin.trajectory.sasa_stream: the Shrake-Rupley total of every frame of
// a trajectory file, with a structure naming the atoms and their radii.
//
// The plan (measured atoms and radii), the radius tables and the opening of
// the file happen on the calling thread; the frames are read and measured
// one by one on a worker thread (execution::run), each frame's atoms in
// blocks on the shared pool, so the totals do not depend on the workers.
#include <optional>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "analysis/area/sasa_stream.hpp"
#include "chem/tables/table_store.hpp"
#include "python/root/analysis_result.hpp"
#include "python/common/arguments.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/analysis/density_and_sasa.hpp"
#include "python/root/policy.hpp"
#include "python/trajectory/fillers.hpp"
#include "python/root/structure.hpp"
#include "python/common/radius_tables.hpp"
#include "python/trajectory/trajectory.hpp"
#include "surface/exposure/structure_sasa.hpp"

namespace nb = nanobind;

namespace korvalin::python {
namespace {

// Turns a trajectory file and its topology into an `Analysis` of per-frame areas. The arguments
// are converted first, then a plan is built from the resolved structure, and only then is the file
// opened: once for its atom count, once with the plan's atoms as the selection. The worker run
// yields a series, which the plan wraps with its policy findings before the values are moved into
// a `FrameSeries`. Failures of the plan and of the run are raised as kernel errors, those of the
// first opening through `raise`, which is given the path.
nb::object sasa_stream(nb::handle path_argument, nb::handle topology_argument, nb::handle probe_argument,
                       nb::handle method_argument, nb::handle points_argument, nb::handle hetero_argument,
                       nb::handle metals_argument, nb::handle radii_argument, nb::handle policy_argument,
                       nb::handle format_argument, nb::handle frames_argument, nb::handle memory_argument,
                       nb::handle group, nb::handle length_unit, nb::handle time_step, nb::handle box,
                       nb::handle context_argument) {
    using namespace trajectory;
    std::string path = arguments::text_path(path_argument, "path");
    const PyStructure& topology = crystal::structure_argument(topology_argument, "topology");
    const governed::SasaKeywords words = governed::SasaKeywords::read(probe_argument, method_argument, points_argument,
                                                                      hetero_argument, metals_argument, radii_argument);
    std::optional<core::AnalysisPolicy> given;
    // `None` leaves `given` empty instead of making a default policy, so the two uses below can
    // still tell an omitted policy from one that was passed.
    if (!policy_argument.is_none()) given = policy::from_argument(policy_argument);
    const std::optional<std::string> format = optional_text(format_argument, "format");
    nb::handle frames = trajectory::frames_argument(frames_argument);
    const std::optional<std::uint64_t> memory_limit = arguments::optional_unsigned64(memory_argument, "memory_limit");
    // The topology's atoms are the trajectory's: they are the atom count of
    // an AMBER ASCII file.
    FormatOptions options = FormatOptions::read(group, length_unit, time_step, nb::handle(), box, nb::handle());
    // This is the count of the whole topology, not of the atoms the plan will measure. It has to
    // be set here because `options` is moved into the source further down.
    options.topology_atoms = topology.handle.data().atom_count();
    (void)execution::context_from(context_argument);

    // An omitted policy goes in as a null pointer, while the plan below receives a default
    // `AnalysisPolicy` in its place.
    const governed::SasaSetup setup = governed::sasa_options(words, given ? &*given : nullptr);
    const core::AnalysisPolicy policy = given ? *given : core::AnalysisPolicy{};
    const core::Structure structure = PyStructure::require_resolved(topology);
    // The plan is made before the file is opened, so a structure or radius it refuses is reported
    // without any trajectory being read. Its atom list also drives the selection of the second
    // opening.
    auto plan = analysis::SasaStreamPlan::create(structure, setup.options, setup.radii.selection, policy);
    if (!plan) throw error::kernel(plan.error());

    // `path` and `options` are moved from here on; later messages must take the path from
    // `source.path`.
    const Source source = Source::make(std::move(path), format, memory_limit, execution::context_from(context_argument),
                                       std::move(options));
    // This opening is without a selection and serves only to learn how many atoms the file itself
    // holds.
    auto raw = source.open_raw();
    if (!raw) throw raise(source.path, raw.error());
    const std::uint64_t trajectory_atoms = (*raw)->n_atoms();
    // The first reader is released before the file is opened again, so the two are not held
    // together. The count was copied out above because the reader is gone after this.
    raw->reset();
    // The reader now delivers only the planned atoms. With a file of 10 atoms of which the plan
    // measures 6, `trajectory_atoms` is 10 while the selection has 6 entries, which is why the run
    // is handed both.
    Opened opened = source.open(frames, plan->atoms());

    // The lambda borrows `plan`, `opened` and the count from this frame. That holds because `run`
    // hands back the finished series before the function goes on.
    auto series = execution::run(context_argument, [&](core::ExecutionContext& ctx) {
        return plan->run(opened.reader, trajectory_atoms, opened.frame_bytes, ctx);
    });
    if (!series) throw error::kernel(series.error());
    core::Analysis<analysis::SasaSeries> governed = plan->envelope(std::move(*series));
    // The record is created without a value while `governed` is still whole; the next line
    // consumes it, so the two cannot be swapped.
    PyAnalysis record = PyAnalysis::create(governed, std::nullopt);
    analysis::SasaSeries values = std::move(governed).into_result().value();
    // The three vectors are moved, not copied, into the Python series, and the record receives it
    // as the value left out above.
    record.with_value(frame_series(std::move(values.steps), std::move(values.times), std::move(values.areas)));
    return std::move(record).finish();
}

constexpr const char* k_doc =
    "Total solvent-accessible area of every streamed frame, in square angstroms.\n"
    "\n"
    "`topology` names the atoms of the trajectory, in its atom order, and so their\n"
    "radii: the same rules as `analysis.sasa` apply (the policy's `vdw_radii`, the\n"
    "errors `E7102`/`E7103`, hydrogens and other conformers left out). Only the\n"
    "measured atoms are read from the trajectory. Returns an `Analysis` whose value\n"
    "is a `FrameSeries`. Only Shrake-Rupley is streamed. Under a periodic policy\n"
    "(`periodic=\"minimum-image\"`) each frame is measured through its own cell; under\n"
    "the default `\"none\"` the cells are left unused, with a W6004 note and an\n"
    "`AnalysisWarning`.\n"
    "\n"
    "Streams XTC, TRR and DCD files (a gzip or zstd one, or a pipe, from a private\n"
    "copy); every other format is read whole with `read` and its frames are taken\n"
    "from memory, and so are the models of a structure file. `group`,\n"
    "`length_unit`, `time_step` and `box` mean what they do for `read`; an AMBER\n"
    "ASCII trajectory is read with the topology's atom count.";

}  // namespace

void bind_sasa_stream(nb::module_& m) {
    // The `nb::arg` entries are matched to the parameters of `sasa_stream` by position, so a new
    // parameter needs its entry at the same place. `.none()` lets `None` through to the function
    // even for `path` and `topology`, so the converters there decide on the error. The `nb::sig`
    // text is written by hand and has to be changed together with the entries.
    m.def("sasa_stream", &sasa_stream, nb::arg("path").none(), nb::arg("topology").none(), nb::kw_only(),
          nb::arg("probe").none() = nb::none(), nb::arg("method").none() = nb::none(),
          nb::arg("n_points").none() = nb::none(), nb::arg("hetero").none() = nb::none(),
          nb::arg("metals").none() = nb::none(), nb::arg("radii").none() = nb::none(),
          nb::arg("policy").none() = nb::none(), nb::arg("format").none() = nb::none(),
          nb::arg("frames").none() = nb::none(), nb::arg("memory_limit").none() = nb::none(),
          nb::arg("group").none() = nb::none(), nb::arg("length_unit").none() = nb::none(),
          nb::arg("time_step").none() = nb::none(), nb::arg("box").none() = nb::none(),
          nb::arg("context").none() = nb::none(),
          nb::sig("def sasa_stream(path: str | os.PathLike[str], topology: korvalin.Structure, *, "
                  "probe: float | None = None, method: str | None = None, n_points: int | None = None, hetero: str | "
                  "None = None, metals: str | None = None, radii: str | None = None, policy: korvalin.AnalysisPolicy | "
                  "None = None, format: str | None = None, frames: slice | None = None, memory_limit: int | None = "
                  "None, group: str | None = None, length_unit: str | float | None = None, time_step: str | float | "
                  "None = None, box: bool | None = None, context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.Analysis[korvalin.trajectory.FrameSeries]"),
          k_doc);
}

}  // namespace korvalin::python
