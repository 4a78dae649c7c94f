// korvalin.trajectory: the Trajectory class and `read`, and the filler of the
// submodule.
//
// `read` takes one of three routes: structure files (pdb, ent, cif, mmcif,
// bcif) are read as structures whose models become frames; XTC, TRR and DCD
// are streamed, decoding only the selected frames and atoms; every other
// format is read whole and sliced afterwards. All three release the
// interpreter lock while they read.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/io/input_buffer.hpp"
#include "core/io/read_options.hpp"
#include "engine/facade/read.hpp"
#include "python/arguments.hpp"
#include "python/class_scope.hpp"
#include "python/crystal.hpp"
#include "python/error.hpp"
#include "python/geometry.hpp"
#include "python/registration.hpp"
#include "python/trajectory.hpp"
#include "traj/dispatch/materialized.hpp"

namespace nb = nanobind;

namespace korvalin::python {

namespace trajectory {
namespace {

// Result object behind the Python class, filled in one go by `trajectory_from_chunk`. Row i of
// `positions`, `times`, `frame_indices` and `cells` belongs to the same frame. A new `nb::object`
// field also has to be listed in `traverse` and `clear`, or the collector can't see the reference
// it holds.
struct PyTrajectory {
    std::string format;
    nb::object positions;
    nb::object times;
    nb::object frame_indices;
    nb::object cells;  // None when no frame has a cell
    // Flat C++ copy of `cells`, six doubles per frame, so `cell_of` can look up a row without
    // going through the Python array. Empty when `cells` is None.
    std::vector<double> cell_rows;
    std::uint64_t n_frames = 0;
    std::uint64_t n_atoms = 0;
};

// The arrays are Python objects: the class takes part in cyclic collection.
int traverse(PyObject* self, visitproc visit, void* arg) {
    // The collector may visit an instance whose C++ part is not constructed yet; its fields must
    // not be read then.
    if (!nb::inst_ready(self)) return 0;
    const PyTrajectory* t = nb::inst_ptr<PyTrajectory>(self);
    // Py_VISIT skips null pointers, so fields already reset by `clear` do no harm here. The
    // objects are reached by pointer because copying an `nb::object` would change the reference
    // counts the collector is examining.
    for (const nb::object* held : {&t->positions, &t->times, &t->frame_indices, &t->cells}) Py_VISIT(held->ptr());
    // Instances of a heap type own a reference to their type, which has to be reported as well.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    PyTrajectory* t = nb::inst_ptr<PyTrajectory>(self);
    // Dropping the references breaks any cycle. The handles are null afterwards, not None; the
    // plain C++ fields hold no Python references and stay as they are.
    for (nb::object* held : {&t->positions, &t->times, &t->frame_indices, &t->cells}) held->reset();
    return 0;
}

// Passed to `nb::class_` through `nb::type_slots`; the zero entry ends the list.
PyType_Slot trajectory_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear)},
    {0, nullptr},
};

// Looks the frame up by row in this trajectory, not by its ordinal in the source file. Negative
// values count from the end: with 10 frames, -1 becomes row 9, whose values start at offset 54 of
// `cell_rows`.
nb::object cell_of(const PyTrajectory& self, nb::handle frame_argument) {
    const long long frame = geometry::argument("frame", [&] {
        const long long value = PyLong_AsLongLong(frame_argument.ptr());
        // -1 is both a valid frame and the error return of PyLong_AsLongLong, so only a pending
        // Python error tells the two apart.
        if (value == -1 && PyErr_Occurred()) throw nb::python_error();
        return value;
    });
    // This comes before the range check: a trajectory without cells answers None for any integer
    // that converts.
    if (self.cells.is_none()) return nb::none();
    const auto n = static_cast<long long>(self.n_frames);
    const long long row = frame < 0 ? frame + n : frame;
    // Tested after the negative shift, so with 10 frames both 10 and -11 are refused, and the copy
    // below stays inside `cell_rows`.
    if (row < 0 || row >= n) throw nb::index_error("frame index out of range");
    std::array<double, 6> cell{};
    std::copy_n(self.cell_rows.begin() + row * 6, 6, cell.begin());
    // A NaN in any of the six values marks a frame without a cell, while other frames of the same
    // trajectory may have one.
    if (std::any_of(cell.begin(), cell.end(), [](double v) { return std::isnan(v); })) return nb::none();
    return crystal::unit_cell(cell);
}

// The structure route's word for a path's extension or a format text, if any.
std::optional<std::string> structure_word(std::string word) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "pdb" || word == "ent") return "pdb";
    if (word == "cif" || word == "mmcif") return "mmcif";
    if (word == "bcif") return "bcif";
    return std::nullopt;
}

// Works on the file name alone, so dots in directory names don't count. A compression suffix is
// taken off first: "Model.PDB.gz" becomes "model.pdb" and gives "pdb". A name without a dot gives
// no word, which sends `read` on to the trajectory routes.
std::optional<std::string> structure_word_of_path(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    if (name.ends_with(".zst")) name.resize(name.size() - 4);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return structure_word(name.substr(dot + 1));
}

// Lists the chosen source ordinals in ascending order without repeats; `read_whole` relies on that
// when it moves positions out. The stop is cut to `n`: start 2, stop 100, step 3 with n = 10 gives
// 2, 5, 8.
std::vector<std::uint64_t> selected_indices(const FrameRange& range, std::uint64_t n) {
    std::vector<std::uint64_t> out;
    out.reserve(range.count(n));
    for (std::uint64_t f = range.start; f < std::min(range.stop, n); f += range.step) {
        out.push_back(f);
        // A step larger than `n` can select one frame at most. Leaving here avoids the unsigned
        // addition wrapping round: from f = 9, a step of 2^64 - 1 would land on 8 and select it
        // too.
        if (range.step > n) break;
    }
    return out;
}

// No selection means all atoms and passes. Otherwise the first index equal to or above `count`
// raises, so with 100 atoms 99 is accepted and 100 is not.
void check_atoms(const std::optional<std::vector<std::uint64_t>>& atoms, std::uint64_t count) {
    if (!atoms) return;
    for (std::uint64_t atom : *atoms) {
        if (atom >= count) {
            throw error::index("atom index " + std::to_string(atom) + " is out of range for " + std::to_string(count) +
                               " atoms");
        }
    }
}

// One frame record of the selected atoms of `positions`.
traj::Timestep frame_of(std::span<const traj::Vec3f> positions, const std::optional<std::vector<std::uint64_t>>& atoms,
                        std::uint64_t step) {
    // Only step and positions are set here; time and cell keep their defaults unless the caller
    // fills them in. Selected atoms are copied in the order given, repeats included.
    traj::Timestep frame;
    frame.step = static_cast<std::int64_t>(step);
    if (!atoms) {
        frame.positions.assign(positions.begin(), positions.end());
    } else {
        frame.positions.reserve(atoms->size());
        for (std::uint64_t atom : *atoms) {
            // `check_atoms` tests against one atom count for the whole file, but this frame may
            // hold fewer atoms. Such indices are skipped instead of read past the end, which
            // leaves the frame shorter than the selection.
            if (atom < positions.size()) frame.positions.push_back(positions[atom]);
        }
    }
    return frame;
}

void push(traj::DenseChunk& chunk, const traj::Timestep& frame) {
    // Turns a refused frame into an exception; both callers hold the interpreter lock when they
    // get here.
    if (auto pushed = chunk.push(frame); !pushed) throw error::kernel(pushed.error());
}

nb::object read_structure(const std::string& path, const std::string& word, nb::handle frames,
                          const std::optional<std::vector<std::uint64_t>>& atoms) {
    const core::ReadOptions options;
    // Declared outside the unlocked block and seeded with an empty error, so the result outlives
    // the block and failures are raised only once the lock is held again.
    std::expected<core::ReadOutcome, core::Findings> outcome = std::unexpected(core::Findings());
    {
        nb::gil_scoped_release unlocked;
        const std::string name = std::filesystem::path(path).filename().string();
        auto input = core::InputBuffer::open(path, options.limits);
        if (!input) {
            outcome = std::unexpected(core::Findings(std::move(input.error())));
        } else {
            outcome = engine::facade::read_buffer(*input, std::string_view(name), options);
        }
    }
    if (!outcome) throw error::findings_error(outcome.error().diagnostics);
    auto resolved = outcome->structure.require_resolved_model();
    if (!resolved) throw error::kernel(resolved.error());
    const core::Structure structure = std::move(*resolved);
    // The optional lets the result be built inside the unlocked block without inventing a
    // placeholder value first.
    std::optional<std::expected<core::EnsemblePositions, core::Diagnostic>> taken;
    {
        nb::gil_scoped_release unlocked;
        taken.emplace(structure.ensemble_positions());
    }
    auto& ensemble = *taken;
    if (!ensemble) throw error::kernel(ensemble.error());
    // A structure that reports zero models still counts as one frame when the slice is resolved.
    const std::uint64_t n = std::max<std::uint64_t>(ensemble->models, 1);
    const FrameRange range = frames.is_none() ? FrameRange{} : SliceBounds::read(frames).resolve(n);
    check_atoms(atoms, ensemble->atoms);
    traj::DenseChunk chunk;
    chunk.n_atoms = atoms ? atoms->size() : ensemble->atoms;
    // Views the flat coordinates as triples without copying. This depends on Vec3f being exactly
    // three consecutive values of the element type of `values`; the pointer is valid only while
    // `ensemble` lives.
    const auto* all = reinterpret_cast<const traj::Vec3f*>(ensemble->values.data());
    // Number of frames the coordinates really cover: 6000 values for 100 atoms make 20. With no
    // atoms the division is avoided and every frame counts as stored. Taking the smaller of `n`
    // and this below keeps the span inside the buffer.
    const std::uint64_t stored = ensemble->atoms == 0 ? n : ensemble->values.size() / 3 / ensemble->atoms;
    for (std::uint64_t f : selected_indices(range, std::min(n, stored))) {
        push(chunk, frame_of({all + f * ensemble->atoms, ensemble->atoms}, atoms, f));
    }
    return trajectory_from_chunk(word, std::move(chunk));
}

nb::object read_whole(const Source& source, nb::handle frames, const std::optional<std::vector<std::uint64_t>>& atoms) {
    traj::TrajectoryReadOptions options;
    options.format = source.format;
    std::expected<traj::TrajectoryData, traj::TrajectoryIoError> data =
        std::unexpected(traj::TrajectoryIoError());
    {
        // The whole file is decoded here, whatever the slice; `frames` and `atoms` are applied
        // only afterwards.
        nb::gil_scoped_release unlocked;
        data = traj::read_trajectory_materialized(source.path, options);
    }
    if (!data) throw error::failure(data.error());
    const std::uint64_t n = data->frames.size();
    const FrameRange range = frames.is_none() ? FrameRange{} : SliceBounds::read(frames).resolve(n);
    // The first frame sets the atom count for checking and for the chunk. A file without frames
    // gives 0, so any atom index is then refused.
    const std::uint64_t reference = n == 0 ? 0 : data->frames.front().positions.size();
    check_atoms(atoms, reference);
    traj::DenseChunk chunk;
    chunk.n_atoms = atoms ? atoms->size() : reference;
    const std::vector<std::uint64_t> selected = selected_indices(range, n);
    chunk.steps.reserve(selected.size());
    chunk.times.reserve(selected.size());
    chunk.positions.reserve(selected.size() * static_cast<std::size_t>(chunk.n_atoms) * 3);
    for (std::uint64_t f : selected) {
        traj::Timestep& source_frame = data->frames[f];
        traj::Timestep frame;
        if (atoms) {
            // The step is the ordinal f, not a step number recorded in the file, because
            // `trajectory_from_chunk` publishes steps as `frame_indices`.
            frame = frame_of(source_frame.positions, atoms, f);
        } else {
            // The selected frames ascend: each is taken once, and all of it.
            frame.step = static_cast<std::int64_t>(f);
            frame.positions = std::move(source_frame.positions);
        }
        frame.time = source_frame.time;
        frame.cell = source_frame.cell;
        push(chunk, frame);
    }
    // Named after the format the reader reports, since `source.format` can be unset on this route.
    return trajectory_from_chunk(python_format_name(data->format), std::move(chunk));
}

nb::object read_streamed(const Source& source, nb::handle frames, std::optional<std::vector<std::uint64_t>> atoms) {
    Opened opened = source.open(frames, std::move(atoms));
    // With no bound, the reader runs to the end of what it was opened for. When it can't tell its
    // frame count, the number of selected frames is worked out from the file's total instead; a
    // total of 10 with step 3 from 0 gives 4.
    std::uint64_t most = kNoEnd;
    if (!opened.reader.source().n_frames()) {
        const FrameRange range = source.range_of(frames);
        auto total = source.total();
        if (!total) throw raise(total.error());
        most = range.count(*total);
    }
    std::expected<traj::DenseChunk, traj::TrajectoryError> chunk = std::unexpected(traj::TrajectoryError());
    {
        nb::gil_scoped_release unlocked;
        traj::Timestep scratch;
        chunk = traj::read_dense_chunk(opened.reader, scratch, most);
    }
    if (!chunk) throw error::kernel(chunk.error());
    return trajectory_from_chunk(std::string(opened.reader.source().format()), std::move(*chunk));
}

// Converts all arguments before touching the file, then picks the route. `memory_limit` is
// converted in every case but goes only to `Source::make`, so the structure route doesn't use it.
nb::object read(nb::handle path_argument, nb::handle format_argument, nb::handle frames, nb::handle atoms_value,
                nb::handle memory_argument) {
    std::string path = arguments::text_path(path_argument, "path");
    std::optional<std::string> format = optional_text(format_argument, "format");
    frames = frames_argument(frames);
    std::optional<std::vector<std::uint64_t>> atoms = atoms_argument(atoms_value);
    const std::optional<std::uint64_t> memory_limit = arguments::optional_unsigned64(memory_argument, "memory_limit");

    // A given format decides alone, and the extension isn't consulted: format "xtc" on "run.pdb"
    // yields no structure word. An empty format yields none either and is left to `Source::make`.
    const std::optional<std::string> word =
        format ? (format->empty() ? std::nullopt : structure_word(*format)) : structure_word_of_path(path);
    if (word) return read_structure(path, *word, frames, atoms);
    const Source source = Source::make(std::move(path), format, memory_limit);
    // `atoms` is moved only in the branch that returns, so it is still intact for `read_whole`.
    if (source.format && traj::has_streamed_reader(*source.format)) return read_streamed(source, frames, std::move(atoms));
    return read_whole(source, frames, atoms);
}

}  // namespace

// Common end of the three routes. The vectors are moved into the arrays, which then own the data,
// so large coordinate sets aren't copied.
nb::object trajectory_from_chunk(std::string format, traj::DenseChunk chunk) {
    PyTrajectory out;
    out.format = std::move(format);
    // Both counts are taken before the chunk's vectors are moved away, and they shape every array
    // below.
    out.n_frames = chunk.n_frames();
    out.n_atoms = chunk.n_atoms;
    const auto frames = static_cast<std::size_t>(out.n_frames);
    out.positions = geometry::owned_readonly_array(std::move(chunk.positions),
                                                   {frames, static_cast<std::size_t>(out.n_atoms), 3});
    out.times = geometry::owned_readonly_array(std::move(chunk.times), {frames});
    // Steps are stored signed in the chunk but published as unsigned ordinals, which needs a
    // converted copy.
    std::vector<std::uint64_t> ordinals(chunk.steps.begin(), chunk.steps.end());
    out.frame_indices = geometry::owned_readonly_array(std::move(ordinals), {frames});
    if (chunk.cells) {
        // The copy must come before the move in the next line, which empties the source vector.
        out.cell_rows = *chunk.cells;
        out.cells = geometry::owned_readonly_array(std::move(*chunk.cells), {frames, 6});
    } else {
        out.cells = nb::none();
    }
    return nb::cast(std::move(out));
}

void add_trajectory_class(nb::module_& m) {
    nb::class_<PyTrajectory> cls(declared_scope("korvalin.trajectory"), "Trajectory",
                                 "Frames of one trajectory held in memory as read-only arrays.",
                                 nb::type_slots(trajectory_slots));
    // No constructor is bound, so Python code gets instances only from functions that return them.
    // The array properties hand out the stored object itself, so repeated access gives the same
    // array and copies no data.
    cls.def_prop_ro(
           "format", [](const PyTrajectory& t) { return t.format; }, "Container the frames were read from.")
        .def_prop_ro(
            "positions", [](const PyTrajectory& t) { return t.positions; },
            "Coordinates with shape `(frames, atoms, 3)`.")
        .def_prop_ro(
            "times", [](const PyTrajectory& t) { return t.times; },
            "Simulation time of each frame in picoseconds; `nan` where unrecorded.")
        .def_prop_ro(
            "frame_indices", [](const PyTrajectory& t) { return t.frame_indices; },
            "Source frame ordinal of each row.")
        .def_prop_ro(
            "cells", [](const PyTrajectory& t) { return t.cells; },
            "Unit cell of each frame as a, b, c, alpha, beta, gamma; `None` when no frame has one.")
        .def("cell", &cell_of, nb::arg("frame").none(), nb::sig("def cell(self, frame)"),
             "The cell of one frame as a `UnitCell`, or `None` when it has none.")
        .def_prop_ro(
            "n_frames", [](const PyTrajectory& t) { return t.n_frames; }, "Number of frames.")
        .def_prop_ro(
            "n_atoms", [](const PyTrajectory& t) { return t.n_atoms; }, "Atoms per frame.")
        .def("__len__", [](const PyTrajectory& t) { return t.n_frames; })
        .def("__repr__", [](const PyTrajectory& t) {
            return "Trajectory(format=" + t.format + ", frames=" + std::to_string(t.n_frames) +
                   ", atoms=" + std::to_string(t.n_atoms) + ")";
        });
    attach(m, cls);
}

void add_read(nb::module_& m) {
    // Each argument allows None so that it reaches `read`, whose own converters decide what None
    // means or which error to raise. Everything after `path` is keyword-only.
    m.def("read", &read, nb::arg("path").none(), nb::kw_only(), nb::arg("format").none() = nb::none(),
          nb::arg("frames").none() = nb::none(), nb::arg("atoms").none() = nb::none(),
          nb::arg("memory_limit").none() = nb::none(),
          nb::sig("def read(path, *, format=None, frames=None, atoms=None, memory_limit=None)"),
          "Reads a trajectory, or a slice of its frames and a subset of its atoms, into a `Trajectory`.\n\n"
          "`frames` is a `slice` of source frames (positive step; negative bounds count from\n"
          "the end); `atoms` lists atom indices in the order wanted, repeats allowed. A\n"
          "structure file (PDB, mmCIF, BinaryCIF) gives one frame per model. `memory_limit`\n"
          "bounds the working memory of the XTC, TRR and DCD readers.\n\n"
          "The format is `format` (a lower-case word, \"_\" or \"-\" alike) or else the file\n"
          "name's extension: \"xtc\", \"trr\", \"dcd\" (decoded frame by frame, only the\n"
          "selected frames), \"amber_netcdf\" (.nc, .ncdf, .netcdf), \"tng\", \"gsd\", \"h5md\",\n"
          "\"trz\", \"namd\" (.coor, .namdbin), \"amber_restart\" (.rst7, .inpcrd, .restrt),\n"
          "\"amber_ascii\" (.trj, .mdcrd, .crdbox), \"gro\", \"xyz\", \"aims\" (.in, .aims),\n"
          "\"txyz\" (.txyz, .arc), \"dl_poly_config\" (.config), \"dl_poly_history\" (.history),\n"
          "\"charmm_card\" (.crd), \"gamess\" (.gms, .log, .out), \"lammps_dump\" (.lammpsdump),\n"
          "\"gromos11\" (.trc) and \"dms\", each read whole and sliced afterwards; and the\n"
          "structure files \"pdb\" (.pdb, .ent), \"mmcif\" (.cif, .mmcif) and \"bcif\". A file\n"
          "named without an extension (DL_POLY's CONFIG and HISTORY) needs `format`. GSD\n"
          "files and AMBER ASCII trajectories need unit and atom-count options that this\n"
          "function does not take, and are refused.");
}

}  // namespace trajectory

void bind_trajectory(nb::module_& m) {
    // The two hooks tested against null are optional parts; when one is null, the module is set up
    // without it.
    if (bind_trajectory_ensembles != nullptr) bind_trajectory_ensembles(m);
    // `trajectory_from_chunk` casts to this class, so it has to be registered before any function
    // returning a trajectory is called.
    trajectory::add_trajectory_class(m);
    trajectory::add_read(m);
    trajectory::add_chunks(m);
    trajectory::add_frame_series(m);
    trajectory::add_stream_functions(m);
    if (bind_trajectory_rmsd != nullptr) bind_trajectory_rmsd(m);
}

}  // namespace korvalin::python
