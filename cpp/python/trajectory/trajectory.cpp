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
#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/crystal/crystal.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/bindings.hpp"
#include "python/trajectory/fillers.hpp"
#include "python/trajectory/trajectory.hpp"
#include "traj/dispatch/materialized.hpp"
#include "traj/dispatch/stream_input.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"
#include "traj/formats/units/units.hpp"
#include "traj/streaming/parallel_frames.hpp"
#include "traj/streaming/prefault.hpp"
#include "core/structure/model_values.hpp"
#include "core/structure/structure_data.hpp"
#include "python/root/structure.hpp"

namespace nb = nanobind;

namespace korvalin::python {

namespace trajectory {
namespace {

// What `trajectory_from_chunk` builds and Python sees as `Trajectory`. The four array handles own
// read-only NumPy arrays whose first axis is the frame, so row i of each describes the same frame.
struct PyTrajectory {
    std::string format;
    nb::object positions;
    nb::object times;
    nb::object frame_indices;
    nb::object cells;  // None when no frame has a cell
    // A C++ copy of the values in `cells`, six doubles per frame, so that `cell_of` can look up a
    // row without going through the NumPy array. It stays empty when `cells` is None.
    std::vector<double> cell_rows;
    std::uint64_t n_frames = 0;
    std::uint64_t n_atoms = 0;
};

// The arrays are Python objects: the class takes part in cyclic collection.
int traverse(PyObject* self, visitproc visit, void* arg) {
    // The collector can run while an instance is allocated but its C++ part is not yet
    // constructed. Reading the handles then would touch uninitialized memory, so such an object
    // reports nothing.
    if (!nb::inst_ready(self)) return 0;
    const PyTrajectory* t = nb::inst_ptr<PyTrajectory>(self);
    for (const nb::object* held : {&t->positions, &t->times, &t->frame_indices, &t->cells}) Py_VISIT(held->ptr());
    // Instances of a heap type hold a reference to their type, and since Python 3.9 the traverse
    // function has to report it. Without this a cycle that runs through the class could not be
    // found.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Breaks a cycle by dropping the array references. The handles are null afterwards, which
// `Py_VISIT` in `traverse` accepts. A new Python-owning field has to be added to both lists, here
// and in `traverse`.
int clear(PyObject* self) {
    PyTrajectory* t = nb::inst_ptr<PyTrajectory>(self);
    for (nb::object* held : {&t->positions, &t->times, &t->frame_indices, &t->cells}) held->reset();
    return 0;
}

// Handed to nanobind when the class is created in `add_trajectory_class`. The zero entry ends the
// list.
PyType_Slot trajectory_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear)},
    {0, nullptr},
};

// Looks up one frame's cell with Python's index rules. Of 10 frames, -1 becomes row 9, while -11
// becomes -1 and raises IndexError. Rows are those of this Trajectory, not ordinals of the source
// file.
nb::object cell_of(const PyTrajectory& self, nb::handle frame_argument) {
    const long long frame = geometry::argument("frame", [&] {
        const long long value = PyLong_AsLongLong(frame_argument.ptr());
        // -1 is both a valid index and the error return of `PyLong_AsLongLong`, so only a pending
        // Python exception tells the two apart.
        if (value == -1 && PyErr_Occurred()) throw nb::python_error();
        return value;
    });
    // Has to come before the row is read: without cells `cell_rows` is empty, and the copy below
    // would run past its end.
    if (self.cells.is_none()) return nb::none();
    const auto n = static_cast<long long>(self.n_frames);
    const long long row = frame < 0 ? frame + n : frame;
    if (row < 0 || row >= n) throw nb::index_error("frame index out of range");
    std::array<double, 6> cell{};
    // Row r occupies elements 6r to 6r+5, so row 2 starts at element 12. The range check above
    // keeps this inside the vector.
    std::copy_n(self.cell_rows.begin() + row * 6, 6, cell.begin());
    // A frame without a cell still has its row in the array, filled with NaN, since other frames
    // of the same trajectory may have one. One NaN among the six values is enough to answer None.
    if (std::any_of(cell.begin(), cell.end(), [](double v) { return std::isnan(v); })) return nb::none();
    return crystal::unit_cell(cell);
}

// The structure route's word of a format text or an extension, if any.
std::optional<std::string> structure_word_of(std::string word) {
    // The cast to unsigned char matters: `std::tolower` is undefined for negative values, which a
    // plain char of a non-ASCII name can hold.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Aliases collapse to one word here, and that word becomes the `format` of the resulting
    // Trajectory: a file read as "ent" reports "pdb", and one read as "cif" reports "mmcif".
    if (word == "pdb" || word == "ent") return "pdb";
    if (word == "cif" || word == "mmcif") return "mmcif";
    if (word == "bcif" || word == "mmtf" || word == "pqr" || word == "pdbqt") return word;
    return std::nullopt;
}

// Finds the word from the file name alone, after lowercasing it and taking off a compression
// suffix. "Model.PDB.gz" becomes "model.pdb.gz", then "model.pdb", and the text after the last dot
// gives "pdb".
std::optional<std::string> structure_word_of_path(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string_view suffix : {".gz", ".zst", ".bz2"}) {
        if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    const auto dot = name.rfind('.');
    // A name without a dot, such as CONFIG, says nothing about its format, so the structure route
    // is not taken.
    if (dot == std::string::npos) return std::nullopt;
    return structure_word_of(name.substr(dot + 1));
}

// Lists the chosen source ordinals in ascending order without repeats; `read_whole` relies on
// both. With start 2, stop 100, step 3 and n 10 it gives 2, 5 and 8, the stop being cut to n.
std::vector<std::uint64_t> selected_indices(const FrameRange& range, std::uint64_t n) {
    std::vector<std::uint64_t> out;
    out.reserve(range.count(n));
    for (std::uint64_t f = range.start; f < std::min(range.stop, n); f += range.step) {
        out.push_back(f);
        // A step larger than n can pick one frame at most. Leaving before the increment keeps a
        // huge step from wrapping the unsigned counter back below the stop, which would add frames
        // again.
        if (range.step > n) break;
    }
    return out;
}

// Rejects an index equal to or beyond `count`, naming the first such index in the list's order. No
// list means every atom and passes. Repeated indices are accepted.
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
    traj::Timestep frame;
    frame.step = static_cast<std::int64_t>(step);
    if (!atoms) {
        // Without a selection the frame is copied whole, in file order.
        frame.positions.assign(positions.begin(), positions.end());
    } else {
        frame.positions.reserve(atoms->size());
        // Follows the order of the list, not of the file, and copies a repeated atom again: the
        // list 5, 2, 5 gives three positions, the first and last equal.
        for (std::uint64_t atom : *atoms) {
            // The callers check indices against one atom count for the whole file, but a later
            // frame may hold fewer atoms. The test keeps the read inside this frame's span; the
            // frame then comes out shorter than the selection.
            if (atom < positions.size()) frame.positions.push_back(positions[atom]);
        }
    }
    return frame;
}

// Turns a refused frame into a Python exception. It must therefore be called with the interpreter
// lock held, as its callers do after `execution::run` has returned.
void push(traj::DenseChunk& chunk, const traj::Timestep& frame) {
    if (auto pushed = chunk.push(frame); !pushed) throw error::kernel(pushed.error());
}

// The structure route: the models are read by `read_structure_frames` on a worker, then slicing,
// atom selection and packing into a chunk happen here on the calling thread. The file is parsed
// whole whatever the selection.
nb::object read_structure(const std::string& path, const std::string& word, nb::handle frames,
                          const std::optional<std::vector<std::uint64_t>>& atoms, nb::handle context) {
    // `std::expected` needs some state before the worker assigns the real outcome, so it begins as
    // an empty failure rather than as an empty success.
    std::expected<StructureFrames, StructureFailure> read = std::unexpected(StructureFailure{});
    // On a worker of its own, so that Ctrl-C and cancel() reach the read
    // (the interrupt is raised here, not by the conversions after it).
    execution::run(context, [&](core::ExecutionContext& ctx) { read = read_structure_frames(path, &ctx); });
    if (!read) throw raise(path, read.error());
    const core::EnsemblePositions& ensemble = read->ensemble;
    // A structure that reports no models still counts as one frame, matching the count made in
    // `read_structure_frames`.
    const std::uint64_t n = std::max<std::uint64_t>(ensemble.models, 1);
    // The slice can be resolved only now, since negative bounds count back from the number of
    // models.
    const FrameRange range = frames.is_none() ? FrameRange{} : SliceBounds::read(frames).resolve(n);
    // Has to come before the copying loop, so that a bad index raises instead of being passed over
    // by `frame_of`.
    check_atoms(atoms, ensemble.atoms);
    traj::DenseChunk chunk;
    chunk.n_atoms = atoms ? atoms->size() : ensemble.atoms;
    // The coordinates lie in one flat block of x, y, z triples, model after model, so frame f
    // starts at triple f times the atom count: with 100 atoms, frame 3 starts at triple 300.
    const auto* all = reinterpret_cast<const traj::Vec3f*>(ensemble.values.data());
    for (std::uint64_t f : selected_indices(range, read->frames())) {
        traj::Timestep frame = frame_of({all + f * ensemble.atoms, ensemble.atoms}, atoms, f);
        // `cells` has an entry for each frame, an empty one where the model has no usable cell, so
        // the source ordinal indexes it directly.
        frame.cell = read->cells[f];
        push(chunk, frame);
    }
    warn_non_finite(path, chunk, atoms);
    return trajectory_from_chunk(word, std::move(chunk));
}

// The route for formats without a streamed reader: the file is decoded on a worker, and the slice
// and selection are applied to the decoded frames. The requested slice is not looked at before the
// decoding is done.
nb::object read_whole(const Source& source, nb::handle frames, const std::optional<std::vector<std::uint64_t>>& atoms,
                      nb::handle context) {
    traj::TrajectoryReadOptions options = source.options.read_options();
    // A format the path alone tells may be settled by the content (.crd).
    options.format = source.format_given ? source.format : std::nullopt;
    // A Trajectory holds positions, times and cells alone, the positions
    // in one block.
    options.packed_positions = true;
    // Readers that can read the selected atoms alone do (AMBER NetCDF).
    options.atoms = atoms;
    // Damage then comes back in `data->damage` beside the complete frames instead of failing the
    // whole read, which lets the test further down decide whether the selection is affected.
    options.frames_before_damage = true;
    // On a worker of its own, so that cancel() and Ctrl-C reach the readers
    // that watch the context's cancellation (DMS queries, the H5MD reading
    // process); the reading process may take the context's memory budget.
    std::expected<traj::TrajectoryData, traj::TrajectoryIoError> data =
        execution::run(context, [&](core::ExecutionContext& ctx) {
            // The cancellation and the memory budget belong to the context and are known only
            // inside the run, so they are set on a copy of the options.
            traj::TrajectoryReadOptions bounded = options;
            bounded.cancellation = ctx.cancellation();
            bounded.memory_budget = ctx.memory_budget().bytes();
            // A pipe or FIFO is taken into memory within the budget first.
            auto input = traj::StreamInput::prepare(source.path, core::InputBounds::of(ctx), false);
            // The failure is returned as the lambda's value, so a failed preparation and a failed
            // read reach the same check after the run.
            if (!input)
                return std::expected<traj::TrajectoryData, traj::TrajectoryIoError>(std::unexpected(input.error()));
            // The reader is then given the path of the copy, which need not carry the extension of
            // the original, so the format worked out for the source is passed on explicitly.
            if (input->copied()) bounded.format = source.format;
            return traj::read_trajectory_materialized(input->path(), bounded);
        });
    if (!data) throw read_failure(source.path, data.error());
    const std::uint64_t n = data->frames.size();
    // The bounds are kept apart from the resolved range because the damage test has to know
    // whether the slice was counted from the end, which the resolved numbers no longer show.
    const std::optional<SliceBounds> bounds =
        frames.is_none() ? std::nullopt : std::optional<SliceBounds>(SliceBounds::read(frames));
    const FrameRange range = bounds ? bounds->resolve(n) : FrameRange{};
    // A text file damaged after n complete frames: a selection that stops
    // before the damage is read, anything else (counting from an end that
    // is not known included) is the error.
    if (data->damage && (!bounds || bounds->needs_total() || range.reaches(n))) {
        // With 50 complete frames before the damage, `slice(0, 20)` goes on, while no slice at
        // all, or `slice(-5, None)`, raises here.
        throw read_failure(source.path, *data->damage);
    }
    std::optional<traj::PackedPositions>& packed = data->packed;
    // The positions of frame f: its own list, or its part of the packed block.
    const auto positions_of = [&](std::uint64_t f) -> std::span<const traj::Vec3f> {
        // Readers may leave the positions in the frames even though a packed block was asked for,
        // so both layouts have to be handled from here on.
        if (!packed) return data->frames[f].positions;
        const auto* all = reinterpret_cast<const traj::Vec3f*>(packed->values.data());
        // A packed block has the same atom count in each frame, so frame f starts at f times
        // `packed->atoms`. The span points into `data` and ends with the move of the block below.
        return {all + f * packed->atoms, static_cast<std::size_t>(packed->atoms)};
    };
    // The file's atom count; the atoms still to pick from each frame (none
    // when the reader gave the selected ones alone).
    const std::uint64_t reference = data->selected_from ? *data->selected_from : n == 0 ? 0 : positions_of(0).size();
    // AMBER ASCII is left out because its reader is told the atom count by the caller, see
    // `read_options`; a comparison would only test that number against itself. Without frames
    // there is no count to compare.
    if (n > 0 && data->format != traj::TrajectoryFormat::AmberAscii) source.options.check_atoms(reference);
    warn_findings(source.path, data->findings);
    // Indices refer to the file's atoms, so they are checked against the file's own count even
    // when the reader has already returned the selected atoms alone.
    check_atoms(atoms, reference);
    // An empty selection with static lifetime, so that `pick` can refer to either list without
    // copying it.
    static const std::optional<std::vector<std::uint64_t>> every_atom;
    // If the reader has already applied the selection, picking again would use file indices on the
    // shortened frames and give wrong atoms or drop them.
    const std::optional<std::vector<std::uint64_t>>& pick = data->selected_from ? every_atom : atoms;
    traj::DenseChunk chunk;
    chunk.n_atoms = atoms ? atoms->size() : reference;
    const std::vector<std::uint64_t> selected = selected_indices(range, n);
    chunk.steps.reserve(selected.size());
    chunk.times.reserve(selected.size());
    // Builds the frame's record without positions, which the branches below supply in different
    // ways. The step is the frame's ordinal in the source, and it ends up in `frame_indices`.
    const auto record_of = [&](std::uint64_t f) {
        traj::Timestep frame;
        frame.step = static_cast<std::int64_t>(f);
        frame.time = data->frames[f].time;
        frame.cell = data->frames[f].cell;
        return frame;
    };
    // The ordinals ascend without repeats, so having n of them means having all the frames in file
    // order. Only then does the block already have the layout of the result and can be taken over
    // without a copy.
    if (packed && !pick && selected.size() == n) {
        // Every frame, every atom to keep: the packed block is the result's.
        chunk.positions = std::move(packed->values);
        // Adds time, step and cell only. `push` would append positions a second time. From here
        // `positions_of` must not be called, as its block has been moved away.
        for (std::uint64_t f : selected) chunk.push_record(record_of(f));
        // What the reader found as it copied them (otherwise looked at once).
        chunk.watched = data->finite_positions;
        warn_non_finite(source.path, chunk, atoms);
        return trajectory_from_chunk(python_format_name(data->format), std::move(chunk));
    }
    // Room for the whole result at once: 100 frames of 5000 atoms need 1,500,000 floats, about 6
    // MB. Without it the vector would grow by reallocating and copying during the loop.
    chunk.positions.reserve(selected.size() * static_cast<std::size_t>(chunk.n_atoms) * 3);
    // Has to follow the reserve, since it works on the memory just allocated. It covers the
    // capacity because the vector's size is still zero.
    traj::prefault_for_writing(chunk.positions.data(), chunk.positions.capacity() * sizeof(float));
    for (std::uint64_t f : selected) {
        traj::Timestep frame = record_of(f);
        if (pick) {
            // Only the positions of the picked frame are used; time and cell stay those of
            // `record_of`.
            frame.positions = frame_of(positions_of(f), pick, f).positions;
            push(chunk, frame);
        } else if (packed) {
            // Hands over a view into the packed block, which spares a temporary copy of the
            // frame's positions.
            if (auto pushed = chunk.push(frame, positions_of(f)); !pushed) throw error::kernel(pushed.error());
        } else {
            // The selected frames ascend: each is taken once, and all of it.
            frame.positions = std::move(data->frames[f].positions);
            push(chunk, frame);
        }
    }
    warn_non_finite(source.path, chunk, atoms);
    return trajectory_from_chunk(python_format_name(data->format), std::move(chunk));
}

// Position bytes (of every atom of the frames read) each reader of a shared
// read must have to itself: below that, opening another reader and handing
// its frames to the pool cost more than decoding them on one. XTC frames are decompressed (the slowest per
// byte), TRR frames may carry velocities and forces beside the positions,
// and DCD frames are mostly copied.
constexpr std::uint64_t k_xtc_bytes_per_reader = std::uint64_t{128} << 10;
// A larger share than for XTC, so TRR reads are split among fewer readers for the same position
// bytes.
constexpr std::uint64_t k_trr_bytes_per_reader = std::uint64_t{1} << 20;
// The default in `readers_worth` for what is neither XTC nor TRR.
constexpr std::uint64_t k_plain_bytes_per_reader = std::uint64_t{8} << 20;

// How many readers the selected frames are worth, at most `workers`.
std::uint64_t readers_worth(const Source& source, const traj::SelectedReader& reader, std::uint64_t frames,
                            std::uint64_t workers) {
    // Example with 100 frames of 1000 atoms, 1,200,000 bytes: XTC divides by 131,072 and gets 9
    // readers, TRR divides by 1,048,576 and gets 1, and the plain share gives 0, raised to 1. With
    // 4 workers the XTC read is cut to 4.
    std::uint64_t per_reader = k_plain_bytes_per_reader;
    if (source.format == traj::TrajectoryFormat::Xtc) per_reader = k_xtc_bytes_per_reader;
    if (source.format == traj::TrajectoryFormat::Trr) per_reader = k_trr_bytes_per_reader;
    // Every atom of a frame is decoded (or passed over) whatever the selection.
    const std::uint64_t bytes = traj::sat_mul(traj::sat_mul(frames, reader.source().n_atoms()), 12);
    // The upper bound is raised to at least 1 because `std::clamp` is undefined when its lower
    // bound exceeds the upper one.
    return std::clamp<std::uint64_t>(bytes / per_reader, 1, std::max<std::uint64_t>(workers, 1));
}

// The selected frames, on one reader per worker of the context (each worker
// decoding runs of frames straight into the result; no more readers than
// the frames are worth, see `readers_worth`) when the source can seek and
// knows the selection's frame count, else frame by frame on `opened` alone.
std::expected<traj::DenseChunk, traj::TrajectoryError> read_frames(
    const Source& source, const std::optional<std::vector<std::uint64_t>>& atoms, Opened& opened,
    const core::ExecutionContext& context) {
    traj::SelectedReader& first = opened.reader;
    // Empty when the source cannot tell how many frames the selection holds; the frames are then
    // read in sequence until they run out.
    const std::optional<std::uint64_t> selected = first.selected_frames();
    const std::uint64_t worth = selected ? readers_worth(source, first, *selected, context.workers()) : 1;
    // The reader already open counts as one of those wanted, hence the minus one. With a worth of
    // 1 no further reader is asked for.
    std::vector<traj::SelectedReader> more = source.more_readers(opened, atoms, worth - 1);
    // An empty `more` alone does not lead here: a single reader over a source that can seek still
    // goes through `read_dense_frames`, which gets the frame count and the context.
    if (!selected || (more.empty() && first.source().random_access() == traj::RandomAccess::Sequential)) {
        traj::Timestep scratch;
        return traj::read_dense_chunk(first, scratch, kNoEnd);
    }
    // The pointers refer to elements of `more`, so that vector must not grow or be destroyed
    // before the read has finished.
    std::vector<traj::SelectedReader*> readers{&first};
    for (traj::SelectedReader& other : more) readers.push_back(&other);
    return traj::read_dense_frames(readers, context, *selected);
}

// The route for formats with a streamed reader. Slice and atoms are given to the reader when it is
// opened, so the chunk that comes back is already the selection and needs no slicing here.
nb::object read_streamed(const Source& source, nb::handle frames, std::optional<std::vector<std::uint64_t>> atoms,
                         nb::handle context) {
    // `opened` stays in this function and the worker uses it by reference, because its reader is
    // asked for its findings and format once the run is over.
    Opened opened = source.open(frames, atoms);
    auto chunk =
        execution::run(context, [&](core::ExecutionContext& ctx) { return read_frames(source, atoms, opened, ctx); });
    // Checked before the warnings, so a failed read raises its error without first reporting
    // findings.
    if (!chunk) throw stream_failure(source.path, chunk.error());
    warn_findings(source.path, opened.reader.source().findings());
    warn_non_finite(source.path, *chunk, atoms);
    return trajectory_from_chunk(python_format_name(opened.reader.source().format()), std::move(*chunk));
}

// A unit: a positive number, or a text `unit_factor` reads as `quantity`.
std::optional<double> unit_argument(nb::handle value, const char* name, traj::Quantity quantity) {
    // A null handle means the caller has no such argument, None that the user left it out. Both
    // give an empty result, which `FormatOptions::require` can tell from a value.
    if (!value.is_valid() || value.is_none()) return std::nullopt;
    double factor = 0.0;
    // Text and number end as the same kind of factor: for a length, "nm" and 10.0 both mean ten
    // angstroms per file unit. A plain number is taken as it is, without conversion.
    if (PyUnicode_Check(value.ptr())) {
        const std::string word = arguments::text(value, name);
        const auto known = traj::unit_factor(word, quantity);
        if (!known) {
            throw error::plain("KorvalinValueError", "\"" + word + "\" is not a unit of " +
                                                         (quantity == traj::Quantity::Time ? "time" : "length") + " (" +
                                                         name + ")");
        }
        factor = *known;
    } else {
        factor = arguments::real(value, name);
    }
    // Applied to words and numbers alike. Written as a negated condition so that NaN, for which
    // comparisons are false, is refused along with zero, negative and infinite values.
    if (!(std::isfinite(factor) && factor > 0.0)) {
        throw error::plain("KorvalinValueError", std::string(name) + " must be finite and positive");
    }
    return factor;
}

// Keeps three states apart: True, False and not given. For `box` the last one leaves the question
// to be settled from the file, so it must not be folded into False.
std::optional<bool> optional_flag(nb::handle value, const char* name) {
    if (!value.is_valid() || value.is_none()) return std::nullopt;
    return arguments::boolean(value, name);
}

// Converts the arguments first, then picks the route. Most bad arguments are therefore reported
// before the trajectory file is opened, whatever its format.
nb::object read(nb::handle path_argument, nb::handle format_argument, nb::handle frames, nb::handle atoms_value,
                nb::handle memory_argument, nb::handle group_argument, nb::handle length_argument,
                nb::handle time_step_argument, nb::handle n_atoms_argument, nb::handle box_argument,
                nb::handle topology_argument, nb::handle context_argument) {
    std::string path = arguments::text_path(path_argument, "path");
    std::optional<std::string> format = optional_text(format_argument, "format");
    frames = frames_argument(frames);
    std::optional<std::vector<std::uint64_t>> atoms = atoms_argument(atoms_value);
    const std::optional<std::uint64_t> memory_limit = arguments::optional_unsigned64(memory_argument, "memory_limit");
    (void)execution::context_from(context_argument);
    // Read before the route is chosen, so wrong options raise for structure files too, even though
    // that route uses none of them but the atom count.
    FormatOptions given = FormatOptions::read(group_argument, length_argument, time_step_argument, n_atoms_argument,
                                              box_argument, topology_argument);
    // Tested before `Source::make`, so structure formats do not reach the trajectory readers.
    // `format` is passed by copy and stays usable below.
    if (const std::optional<std::string> word = structure_word(format, path)) {
        nb::object out = read_structure(path, *word, frames, atoms, context_argument);
        // With a selection, `n_atoms` of the result is the length of the list and not the file's
        // count, so it can be compared only when all atoms were read.
        if (!atoms) given.check_atoms(nb::cast<std::uint64_t>(out.attr("n_atoms")));
        return out;
    }
    // `path` and `given` are moved into the source and must not be used after this; the later
    // steps take both from `source`.
    const Source source = Source::make(std::move(path), format, memory_limit, execution::context_from(context_argument),
                                       std::move(given));
    // XTC, TRR and DCD files are decoded frame by frame, a compressed one or
    // one that cannot seek from a private copy, one framed by 8-byte markers
    // from its frames read whole.
    if (source.format && traj::has_streamed_reader(*source.format)) {
        return read_streamed(source, frames, std::move(atoms), context_argument);
    }
    // Also reached when the format is still unknown at this point: `read_whole` then leaves it to
    // the reader.
    return read_whole(source, frames, atoms, context_argument);
}

}  // namespace

// Gathers the options that files do not state themselves. Handles may be null for callers without
// the argument. An atom count may come from `n_atoms`, from a topology or from both, provided they
// agree.
FormatOptions FormatOptions::read(nb::handle group, nb::handle length_unit, nb::handle time_step, nb::handle n_atoms,
                                  nb::handle box, nb::handle topology) {
    FormatOptions out;
    out.group = optional_text(group, "group").value_or(std::string());
    out.length_unit = unit_argument(length_unit, "length_unit", traj::Quantity::Length);
    out.time_step = unit_argument(time_step, "time_step", traj::Quantity::Time);
    if (n_atoms.is_valid()) out.n_atoms = arguments::optional_unsigned64(n_atoms, "n_atoms");
    out.box = optional_flag(box, "box");
    if (topology.is_valid() && !topology.is_none()) {
        const PyStructure& structure = crystal::structure_argument(topology, "topology");
        const std::uint64_t counted = structure.handle.data().atom_count();
        // Giving both is allowed when they match: `n_atoms=5000` with a topology of 5000 atoms
        // passes, with one of 4998 it raises before the file is read.
        if (out.n_atoms && *out.n_atoms != counted) {
            throw error::plain("KorvalinValueError", "n_atoms is " + std::to_string(*out.n_atoms) +
                                                         " but the topology has " + std::to_string(counted) + " atoms");
        }
        out.n_atoms = counted;
        // Remembers where the number came from, so that `check_atoms` can word its error in terms
        // of what the user passed.
        out.n_atoms_of_topology = true;
    }
    return out;
}

// Translates the options for the readers. Settings for several formats are filled in side by side,
// since the format may not be settled before the content is read.
traj::TrajectoryReadOptions FormatOptions::read_options() const {
    traj::TrajectoryReadOptions options;
    options.gsd_length_scale = length_unit;
    options.gsd_time_step = time_step;
    // An explicit count goes before the one in `topology_atoms`. With neither, `amber_ascii` stays
    // unset, and `require` raises for that format.
    if (const std::optional<std::uint64_t> atoms = n_atoms ? n_atoms : topology_atoms) {
        options.amber_ascii = traj::AmberAsciiOptions{*atoms, box};
    }
    // May be empty, which is different from False: it says that the user did not settle whether a
    // box is present.
    options.amber_restart_box = box;
    options.h5md.particles_group = group;
    options.h5md.file_units = true;
    // The frames of a read are positions, times and cells.
    options.velocities_and_forces = traj::VelocitiesAndForces::Check;
    return options;
}

// Refuses formats that cannot be interpreted without a value from the user. A missing `time_step`
// for GSD is accepted, since it affects the times and not the positions. An unknown format passes.
void FormatOptions::require(std::optional<traj::TrajectoryFormat> format) const {
    if (format == traj::TrajectoryFormat::Gsd && !length_unit) {
        throw error::plain("KorvalinValueError",
                           "GSD files hold lengths without a unit: pass length_unit= (a unit word such as \"nm\", or "
                           "the angstroms in one length unit of the file)");
    }
    if (format == traj::TrajectoryFormat::AmberAscii && !n_atoms && !topology_atoms) throw missing_amber_atom_count();
}

// Compares the stated count with the one found in the file and does nothing if none was stated.
// The message names the topology or `n_atoms`, whichever supplied the number.
void FormatOptions::check_atoms(std::uint64_t found) const {
    if (!n_atoms || *n_atoms == found) return;
    const std::string stated = n_atoms_of_topology ? "the topology has " + std::to_string(*n_atoms) + " atoms"
                                                   : "n_atoms is " + std::to_string(*n_atoms);
    throw error::plain("KorvalinValueError",
                       stated + " but the file's frames hold " + std::to_string(found) + " atoms");
}

std::optional<std::string> structure_word(std::optional<std::string> format, const std::string& path) {
    // A given format decides alone and the name is not consulted: a file called run.pdb read with
    // format "xtc" is not taken as a structure.
    if (format) return format->empty() ? std::nullopt : structure_word_of(std::move(*format));
    return structure_word_of_path(path);
}

// Opens, parses and resolves a structure, then lays out its models as frames with one cell entry
// each. It raises no Python exception itself but returns failures, so it can run on a worker
// without the interpreter lock. The context may be null; the default limits alone then bound the
// input.
std::expected<StructureFrames, StructureFailure> read_structure_frames(const std::string& path,
                                                                       const core::ExecutionContext* context) {
    const core::ReadOptions options;
    // The buffer holds bytes only, so the file name is handed to the parser separately.
    const std::string name = std::filesystem::path(path).filename().string();
    auto input = core::InputBuffer::open(path, context != nullptr ? core::InputBounds::of(*context, options.limits)
                                                                  : core::InputBounds::with_budget(options.limits));
    if (!input) return std::unexpected(StructureFailure{{std::move(input.error())}, true});
    auto outcome = context != nullptr
                       ? engine::facade::read_buffer_in(*input, std::string_view(name), options, *context)
                       : engine::facade::read_buffer(*input, std::string_view(name), options);
    // The flag is true for failures to open or parse the file and false for the two below, where
    // the file was parsed but its models give no usable frames. The caller's `raise` receives it
    // with the diagnostics.
    if (!outcome) return std::unexpected(StructureFailure{std::move(outcome.error().diagnostics), true});
    auto resolved = outcome->structure.require_resolved_model();
    if (!resolved) return std::unexpected(StructureFailure{{std::move(resolved.error())}, false});
    auto ensemble = resolved->ensemble_positions();
    if (!ensemble) return std::unexpected(StructureFailure{{std::move(ensemble.error())}, false});
    StructureFrames out;
    out.ensemble = std::move(*ensemble);
    // Zero models count as one here as well, so that a structure without separate models gives a
    // frame.
    const std::uint64_t models = std::max<std::uint64_t>(out.ensemble.models, 1);
    const std::uint64_t atoms = out.ensemble.atoms;
    // The number of models whose coordinates are really there: 600 floats for 100 atoms make 600 /
    // 3 / 100 = 2. Without atoms the division is impossible, and the model count is taken as it
    // is.
    const std::uint64_t stored = atoms == 0 ? models : out.ensemble.values.size() / 3 / atoms;
    // Each frame's cell: its model's (a simulation's frames each have a box
    // of their own), else the structure's.
    const std::uint64_t frames = std::min(models, stored);
    out.cells.reserve(static_cast<std::size_t>(frames));
    for (std::uint64_t f = 0; f < frames; ++f) {
        const auto cell = core::model_cell(resolved->data(), static_cast<std::uint32_t>(f));
        // A placeholder cell does not describe a real box, so it is treated like a missing one.
        // The empty entry is still added, because the position in `cells` is the frame number.
        if (!cell || cell->is_placeholder()) {
            out.cells.emplace_back();
        } else {
            out.cells.push_back(traj::Cell{cell->a, cell->b, cell->c, cell->alpha, cell->beta, cell->gamma});
        }
    }
    return out;
}

// The last step of the three routes: moves the chunk's buffers into read-only arrays and wraps
// them as a Python object. It creates Python objects, so it needs the interpreter lock.
nb::object trajectory_from_chunk(std::string format, traj::DenseChunk chunk) {
    PyTrajectory out;
    out.format = std::move(format);
    // The counts are taken before the moves below, which empty the vectors of the chunk.
    out.n_frames = chunk.n_frames();
    out.n_atoms = chunk.n_atoms;
    const auto frames = static_cast<std::size_t>(out.n_frames);
    out.positions =
        geometry::owned_readonly_array(std::move(chunk.positions), {frames, static_cast<std::size_t>(out.n_atoms), 3});
    out.times = geometry::owned_readonly_array(std::move(chunk.times), {frames});
    // The chunk keeps steps as signed numbers while Python gets uint64, so the values are
    // converted into a new vector instead of being moved.
    std::vector<std::uint64_t> ordinals(chunk.steps.begin(), chunk.steps.end());
    out.frame_indices = geometry::owned_readonly_array(std::move(ordinals), {frames});
    if (chunk.cells) {
        // Copied first, because the next line moves the same vector into the array. Swapping the
        // two would leave `cell_rows` empty and make `cell_of` read out of bounds.
        out.cell_rows = *chunk.cells;
        out.cells = geometry::owned_readonly_array(std::move(*chunk.cells), {frames, 6});
    } else {
        out.cells = nb::none();
    }
    return nb::cast(std::move(out));
}

// Registers the class with its collector slots. No constructor is bound, so Python code obtains
// instances from functions that return them, such as `read`.
void add_trajectory_class(nb::module_& m) {
    nb::class_<PyTrajectory> cls(declared_scope("korvalin.trajectory"), "Trajectory",
                                 "Frames of one trajectory held in memory as read-only arrays.",
                                 nb::type_slots(trajectory_slots));
    // The properties have no setters, and the getters for arrays return new references to the same
    // objects, so reading `positions` repeatedly copies no coordinates.
    cls.def_prop_ro(
           "format", [](const PyTrajectory& t) { return t.format; }, "Container the frames were read from.")
        .def_prop_ro(
            "positions", [](const PyTrajectory& t) { return t.positions; },
            "Coordinates with shape `(frames, atoms, 3)`.",
            nb::sig("def positions(self, /) -> numpy.typing.NDArray[numpy.float32]"))
        .def_prop_ro(
            "times", [](const PyTrajectory& t) { return t.times; },
            "Simulation time of each frame in picoseconds; `nan` where unrecorded.",
            nb::sig("def times(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "frame_indices", [](const PyTrajectory& t) { return t.frame_indices; }, "Source frame ordinal of each row.",
            nb::sig("def frame_indices(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "cells", [](const PyTrajectory& t) { return t.cells; },
            "Unit cell of each frame as a, b, c, alpha, beta, gamma; `None` when no frame has one.",
            nb::sig("def cells(self, /) -> numpy.typing.NDArray[numpy.float64] | None"))
        .def("cell", &cell_of, nb::arg("frame").none(),
             nb::sig("def cell(self, frame: int) -> korvalin.crystal.UnitCell | None"),
             "The cell of one frame as a `UnitCell`, or `None` when it has none.")
        .def_prop_ro(
            "n_frames", [](const PyTrajectory& t) { return t.n_frames; }, "Number of frames.")
        .def_prop_ro(
            "n_atoms", [](const PyTrajectory& t) { return t.n_atoms; }, "Atoms per frame.")
        .def("__len__", [](const PyTrajectory& t) { return t.n_frames; })
        .def("__repr__", [](const PyTrajectory& t) {
            // Gives, for example, Trajectory(format=xtc, frames=10, atoms=500). The arrays are
            // left out, so the text stays short for large trajectories.
            return "Trajectory(format=" + t.format + ", frames=" + std::to_string(t.n_frames) +
                   ", atoms=" + std::to_string(t.n_atoms) + ")";
        });
    attach(m, cls);
}

void add_read(nb::module_& m) {
    // Arguments after `path` are keyword-only. `.none()` lets None through nanobind's own check,
    // so that `read` and its helpers decide what it means and word the error.
    m.def("read", &read, nb::arg("path").none(), nb::kw_only(), nb::arg("format").none() = nb::none(),
          nb::arg("frames").none() = nb::none(), nb::arg("atoms").none() = nb::none(),
          nb::arg("memory_limit").none() = nb::none(), nb::arg("group").none() = nb::none(),
          nb::arg("length_unit").none() = nb::none(), nb::arg("time_step").none() = nb::none(),
          nb::arg("n_atoms").none() = nb::none(), nb::arg("box").none() = nb::none(),
          nb::arg("topology").none() = nb::none(), nb::arg("context").none() = nb::none(),
          nb::sig("def read(path: str | os.PathLike[str], *, format: str | None = None, frames: slice | None = None, "
                  "atoms: typing.Sequence[int] | numpy.typing.NDArray[numpy.int64] | "
                  "numpy.typing.NDArray[numpy.uint32] | None = None, memory_limit: int | None = None, group: str | "
                  "None = None, length_unit: str | float | None = None, time_step: str | float | None = None, n_atoms: "
                  "int | None = None, box: bool | None = None, topology: korvalin.Structure | None = None, context: "
                  "korvalin.ExecutionContext | None = None) -> korvalin.trajectory.Trajectory"),
          "Reads a trajectory, or a slice of its frames and a subset of its atoms, into a `Trajectory`.\n\n"
          "`frames` is a `slice` of source frames (positive step; negative bounds count from\n"
          "the end); `atoms` lists atom indices (a list or a NumPy integer array) in the order\n"
          "wanted, repeats allowed. The format comes from `format` (any letter case) or from\n"
          "the file name, also under .gz or .zst (bzip2 is refused: decompress it first). A\n"
          "structure file (PDB, mmCIF, BinaryCIF, MMTF, PQR, PDBQT) gives one frame per\n"
          "model, with the cell of each model.\n\n"
          "XTC, TRR and DCD files are decoded frame by frame, only the selected frames, on\n"
          "the workers of `context` (an `ExecutionContext`; all cores when left out), each\n"
          "worker decoding its own runs of frames; `memory_limit` bounds the working memory\n"
          "of each of those readers. Every other format\n"
          "is read whole and sliced afterwards. Formats that do not say everything about\n"
          "themselves take it here: GSD files their `length_unit` (a unit word such as\n"
          "\"nm\", or the angstroms in one file unit) and optionally `time_step` (the time\n"
          "of one step, a word such as \"2 fs\" or picoseconds), AMBER ASCII trajectories\n"
          "`n_atoms` (or a `topology` Structure to count) and `box` (True or False; told by\n"
          "the file when left out), AMBER restarts `box` where their count leaves open\n"
          "whether their values end with a box, H5MD files their particles `group` (the\n"
          "only one when left out; the units the file names are converted to angstrom and\n"
          "picoseconds). A file that records its atom count is checked against `n_atoms`\n"
          "(or `topology`) when given: a count that differs raises.\n\n"
          "A file that ends inside a frame, or a TRR file whose frames hold only velocities\n"
          "or forces, is read with a `korvalin.errors.TrajectoryWarning`. A NaN or infinite\n"
          "position (a simulation that blew up writes them) is read as the file writes it,\n"
          "and a `TrajectoryWarning` names the first such frame and atom among those read;\n"
          "every analysis refuses a frame that holds one (`GeometryError` E5101 naming the\n"
          "frame and the atom). A number beyond the 32-bit float range is refused. A frame that cannot\n"
          "be decoded in the middle of a file raises an error naming the frame and its byte\n"
          "(its line in a text file);\n"
          "the frames before it are still read when `frames` stops before it. An empty file\n"
          "(/dev/null too) raises an error saying so (`KorvalinIOError` E7101), whatever its\n"
          "format; a GRO, XYZ, Tinker XYZ or LAMMPS dump of blank lines alone gives no frames\n"
          "and a `TrajectoryWarning`.\n\n"
          "The formats, the words that name them (\"_\" or \"-\" alike), the extensions they\n"
          "are told by (also under .gz or .zst) and what their frames carry beside the\n"
          "positions: `times` (picoseconds; nan where the file records none) and `cells`.\n\n"
          "  \"xtc\" (.xtc)                times, cells\n"
          "  \"trr\" (.trr)                times, cells where a frame has a box\n"
          "  \"dcd\" (.dcd)                times from the header, cells where the file has them\n"
          "  \"amber_netcdf\" (.nc, .ncdf, .netcdf, restarts .ncrst)\n"
          "                              times and cells where the file has them; a restart\n"
          "                              is one frame\n"
          "  \"tng\" (.tng)                times, cells\n"
          "  \"gsd\" (.gsd)                cells; times with `time_step`\n"
          "  \"h5md\" (.h5md)              times, cells\n"
          "  \"trz\" (.trz)                times, cells\n"
          "  \"namd\" (.coor, .namdbin)    one frame\n"
          "  \"amber_restart\" (.rst7, .inpcrd, .restrt)\n"
          "                              one frame, its time and box where the file has them\n"
          "                              (a NetCDF restart under these names reads as\n"
          "                              \"amber_netcdf\")\n"
          "  \"amber_ascii\" (.trj, .mdcrd, .crdbox)\n"
          "                              cells where the frames end with a box line\n"
          "  \"gro\" (.gro)                cells; times from titles that record them (\"t=\")\n"
          "  \"xyz\" (.xyz)                positions alone (a Tinker file under this name reads\n"
          "                              as \"txyz\")\n"
          "  \"aims\" (.in, .aims)         one frame, a cell from its lattice vectors\n"
          "  \"txyz\" (.txyz, .arc)        cells from box lines\n"
          "  \"dl_poly_config\" (.config)  one frame, its cell\n"
          "  \"dl_poly_history\" (.history)\n"
          "                              times, cells\n"
          "  \"charmm_card\" (.crd)        one frame (a .crd file of AMBER's, a trajectory, a\n"
          "                              restart or NetCDF, reads as its format)\n"
          "  \"gamess\" (.gms, .log, .out) one frame per geometry\n"
          "  \"lammps_dump\" (.lammpsdump, .lammpstrj, .dump)\n"
          "                              cells\n"
          "  \"gromos11\" (.trc)           times from TIMESTEP blocks, cells from GENBOX blocks\n"
          "  \"dms\" (.dms)                one frame, its cell\n"
          "  \"pdb\" (.pdb, .ent), \"mmcif\" (.cif, .mmcif), \"bcif\" (.bcif), \"mmtf\" (.mmtf),\n"
          "  \"pqr\" (.pqr), \"pdbqt\" (.pdbqt)\n"
          "                              structure files: one frame per model, with the\n"
          "                              model's cell\n\n"
          "`frame_indices` are the frames' positions in the file: the step numbers a file\n"
          "records are not among the arrays. A file named without an extension (DL_POLY's\n"
          "CONFIG and HISTORY) needs `format`.");
}

}  // namespace trajectory

// Fills the submodule. `trajectory_from_chunk` casts a `PyTrajectory` to Python, which works only
// once `add_trajectory_class` has registered the type.
void bind_trajectory(nb::module_& m) {
    bind_trajectory_ensembles(m);
    trajectory::add_trajectory_class(m);
    trajectory::add_read(m);
    trajectory::add_chunks(m);
    trajectory::add_frame_series(m);
    trajectory::add_stream_functions(m);
    bind_trajectory_rmsd(m);
    bind_sasa_stream(m);
}

}  // namespace korvalin::python
