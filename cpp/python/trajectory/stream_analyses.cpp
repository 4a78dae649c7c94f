// korvalin.trajectory streamed per-frame analyses: FrameSeries and the
// functions rmsd_stream, rmsf_stream, contact_counts_stream and
// run_analysis_stream.
//
// Each front end converts its arguments and opens the file on the calling
// thread, then runs its body on one worker thread (execution::run) while the
// calling thread waits with the interpreter lock released, forwarding
// Ctrl-C and the context's cancel(). Only run_analysis_stream takes the lock
// on the worker thread, around each call of the user's function.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "python/common/arguments.hpp"
#include "python/common/array.hpp"
#include "python/common/backend.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/common/coordinates.hpp"
#include "python/trajectory/trajectory.hpp"
#include "traj/streaming/stream_contacts.hpp"
#include "traj/streaming/stream_metrics.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/stream_pipeline.hpp"

namespace nb = nanobind;

namespace korvalin::python::trajectory {

namespace {

// Holds finished NumPy arrays as Python objects, so each property read hands back the same array.
// `values` is float64 or uint64 depending on the analysis, which is why the type itself is not a
// template. `size` is the common length of the three arrays, stored so that len() and repr() need
// not ask NumPy.
struct PyFrameSeries {
    nb::object frames;
    nb::object times;
    nb::object values;
    std::size_t size = 0;
};

// The per-frame values of a stream, in frame order.
template <class T>
struct Collected {
    // The three vectors grow in step: entry i of each belongs to the same frame.
    std::vector<std::uint64_t> frames;
    std::vector<double> times;
    std::vector<T> values;

    // The returned callable captures `this`, so the Collected must outlive the stream and must not
    // be moved while it runs. The appends take no lock and do no sorting, so the stream has to
    // deliver the values one at a time and in frame order.
    traj::streaming::FrameSink<T> sink() {
        return [this](std::uint64_t frame, double time, T value) {
            frames.push_back(frame);
            times.push_back(time);
            values.push_back(value);
        };
    }
    // T picks the frame_series overload (double or std::uint64_t). The vectors are moved out, so
    // this can be called once, and it needs the interpreter lock because it creates Python
    // objects.
    nb::object into_series() { return frame_series(std::move(frames), std::move(times), std::move(values)); }
};

// Each vector is handed over to its array without copying the elements. The length of `frames` is
// used as the shape of all three arrays and nothing is compared here, so callers must pass vectors
// of equal length.
template <class T>
nb::object make_series(std::vector<std::uint64_t> frames, std::vector<double> times, std::vector<T> values) {
    PyFrameSeries series;
    // Has to be read before `frames` is moved from on the next line, since the shapes below depend
    // on it.
    series.size = frames.size();
    series.frames = geometry::owned_readonly_array(std::move(frames), {series.size});
    series.times = geometry::owned_readonly_array(std::move(times), {series.size});
    series.values = geometry::owned_readonly_array(std::move(values), {series.size});
    return nb::cast(std::move(series));
}

// The arguments every streamed function shares, converted in order.
struct Common {
    std::string path;
    std::optional<std::string> format;
    // A handle owns no reference, and neither does `context` below. The arguments of the running
    // Python call keep both objects alive, so a Common must not outlive that call.
    nb::handle frames;
    std::optional<std::vector<std::uint64_t>> atoms;
    std::uint64_t memory_limit = kDefaultMemoryLimit;
    FormatOptions options;
    nb::handle context;

    // Builds a new Source on each call and resolves the context handle again. The functions that
    // need the source later, for the extra readers, keep the result in a local.
    Source source() const {
        return Source::make(path, format, memory_limit, execution::context_from(context), options);
    }
};

// The keyword arguments of FormatOptions, as the functions take them.
struct FormatArguments {
    // Filled by position from a braced list in every front end. All six have the same type, so two
    // swapped entries would still compile and silently exchange their meaning.
    nb::handle group, length_unit, time_step, n_atoms, box, topology;
};

// Converts one argument after another, so when several are wrong the first in this order decides
// which error the user sees. Front ends convert their own leading arguments (path, align, cutoff)
// before this body runs, and no file has been opened yet.
Common tail(std::string path, nb::handle format, nb::handle frames, nb::handle atoms, nb::handle memory_limit,
            const FormatArguments& given, nb::handle context) {
    Common common;
    common.path = std::move(path);
    common.format = optional_text(format, "format");
    common.frames = frames_argument(frames);
    common.atoms = atoms_argument(atoms);
    common.memory_limit = memory_limit_argument(memory_limit);
    common.options =
        FormatOptions::read(given.group, given.length_unit, given.time_step, given.n_atoms, given.box, given.topology);
    (void)execution::context_from(context);
    // The result of the conversion above is dropped; it runs there so that a context it refuses
    // raises before a file is opened. The handle itself is kept because both source() and
    // execution::run start from it.
    common.context = context;
    return common;
}

// The readers beside `opened` that decode frames on the other workers of a
// context (one per worker, as many as open), opened on the worker thread.
struct Decoders {
    std::vector<traj::SelectedReader> readers;
    // Points into `readers`, so that vector must not grow after construction, and a copied
    // Decoders would still point at the readers of the original.
    std::vector<traj::SelectedReader*> pointers;

    // `opened` serves one worker itself, so a context of 8 workers asks for 7 more readers. With
    // one worker the list stays empty; the test also keeps the subtraction from going below zero.
    Decoders(const Source& source, Opened& opened, const std::optional<std::vector<std::uint64_t>>& atoms,
             const core::ExecutionContext& context)
        : readers(context.workers() > 1 ? source.more_readers(opened, atoms, context.workers() - 1)
                                        : std::vector<traj::SelectedReader>()) {
        // `readers` has its final size by now, so the addresses taken here stay valid.
        for (traj::SelectedReader& reader : readers) pointers.push_back(&reader);
    }
};

// True, False or a NumPy bool scalar.
bool flag(nb::handle value, const char* name) {
    // A real bool goes straight to arguments::boolean, as does everything that is not a NumPy
    // bool, so the error for a wrong type comes from one place.
    if (!PyBool_Check(value.ptr())) {
        // Copied into a std::string because the temporary name object is gone at the end of this
        // statement. The type is compared by name, which needs no NumPy header; the two spellings
        // are those of older and newer NumPy releases.
        const std::string type = nb::type_name(value.type()).c_str();
        if (type == "numpy.bool_" || type == "numpy.bool") return PyObject_IsTrue(value.ptr()) == 1;
    }
    return arguments::boolean(value, name);
}

// The reference of rmsd_stream: a source frame (read with the call's atom
// list) or anything NumPy turns into an (atoms, 3) array.
std::vector<traj::Vec3f> reference_points(nb::handle reference, const Source& source,
                                          const std::optional<std::vector<std::uint64_t>>& atoms) {
    // Stays empty unless the reference converts to an unsigned 64-bit integer; empty selects the
    // array route below.
    std::optional<unsigned long long> index;
    // NumPy arrays pass this check too, because their type defines __index__, so the conversion
    // has to be tried. An (atoms, 3) array makes PyNumber_Index fail, and the function carries on
    // with the array route.
    if (PyIndex_Check(reference.ptr())) {
        nb::object number = nb::steal(PyNumber_Index(reference.ptr()));
        if (number.is_valid()) {
            const unsigned long long value = PyLong_AsUnsignedLongLong(number.ptr());
            // The error value of the conversion is also the valid number 2^64 - 1, so only a
            // pending Python error tells the two apart. A reference of -1 sets that error, leaves
            // `index` empty and ends at the shape message below.
            if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) index = value;
        }
        // A failed attempt leaves a Python exception pending, which would disturb the NumPy calls
        // that follow.
        PyErr_Clear();
    }
    if (index) {
        // The largest index let through is 2^63 - 2, so the end of the range built next, one
        // higher, still fits a signed 64-bit integer.
        if (*index >= (std::uint64_t{1} << 63) - 1) throw error::index("reference frame out of range");
        // The end is exclusive: reference 5 reads the range 5 to 6 with step 1. The same atom list
        // is applied as for the stream, so the points match the streamed atoms in number and
        // order.
        auto opened = source.open_slice(FrameRange{*index, *index + 1, 1}, atoms);
        if (!opened) throw raise(source.path, opened.error());
        traj::Timestep scratch;
        auto chunk = traj::read_dense_chunk(opened->reader, scratch, 1);
        if (!chunk) throw stream_failure(source.path, chunk.error());
        // An index past the last frame shows up as an empty chunk rather than as a read error, so
        // it is turned into an index error here.
        if (chunk->n_frames() == 0) throw error::index("reference frame out of range");
        // The chunk stores plain floats, three per atom: 300 floats become 100 points. The copy
        // relies on Vec3f being exactly three packed floats.
        std::vector<traj::Vec3f> points(chunk->positions.size() / 3);
        std::memcpy(points.data(), chunk->positions.data(), points.size() * sizeof(traj::Vec3f));
        return points;
    }
    nb::object numpy = nb::module_::import_("numpy");
    // Brings lists, other dtypes and strided arrays to one layout. An array that is already
    // contiguous float32 may come back as itself, so this can be the user's own memory, which is
    // why the points are copied out below.
    nb::object converted = numpy.attr("ascontiguousarray")(reference, "float32");
    // The conditions are tested from left to right, so shape[1] is only read once the array is
    // known to have two dimensions.
    const bool shaped = nb::hasattr(converted, "ndim") && nb::cast<int>(converted.attr("ndim")) == 2 &&
                        array::dtype_name(converted.attr("dtype")) == "float32" &&
                        nb::cast<std::size_t>(converted.attr("shape")[1]) == 3;
    if (!shaped) throw error::plain("KorvalinValueError", "reference must have shape (atoms, 3)");
    geometry::Borrow borrow(converted);
    const std::size_t rows = nb::cast<std::size_t>(converted.attr("shape")[0]);
    // An array of zero rows skips both this test and the copy and yields an empty vector, so the
    // address of an empty buffer is never used.
    if (rows != 0 && !borrow.contiguous(alignof(float), true)) {
        throw error::plain("KorvalinValueError", "reference must be C-contiguous");
    }
    std::vector<traj::Vec3f> points(rows);
    if (rows != 0) std::memcpy(points.data(), borrow.view().buf, rows * sizeof(traj::Vec3f));
    return points;
}

// Path and `align` are converted first, then the shared arguments, then the reference is loaded,
// and the trajectory is opened last. A bad argument therefore raises before the main reader
// exists.
nb::object rmsd_stream(nb::handle path, nb::handle reference, nb::handle align_argument, nb::handle format,
                       nb::handle frames, nb::handle atoms, nb::handle memory_limit, nb::handle group,
                       nb::handle length_unit, nb::handle time_step, nb::handle n_atoms, nb::handle box,
                       nb::handle topology, nb::handle context) {
    std::string text_path = arguments::text_path(path, "path");
    const bool align = flag(align_argument, "align");
    Common common = tail(std::move(text_path), format, frames, atoms, memory_limit,
                         {group, length_unit, time_step, n_atoms, box, topology}, context);
    const Source source = common.source();
    // A frame index is read through a separate one-frame reader, so `opened` below still starts at
    // the first requested frame even when the reference lies inside the streamed range.
    std::vector<traj::Vec3f> points = reference_points(reference, source, common.atoms);
    Opened opened = source.open(common.frames, common.atoms);
    // Lives on the calling thread's stack and is filled from the body below through a reference,
    // as are `points` and `opened`. This holds because execution::run returns only after the body
    // has finished.
    Collected<double> collected;
    auto done = execution::run(common.context, [&](core::ExecutionContext& ctx) {
        // Local to the body, so the extra readers are closed before the findings of `opened` are
        // read.
        Decoders decoders(source, opened, common.atoms, ctx);
        return traj::streaming::rmsd_stream(opened.reader, points, align, common.memory_limit, ctx, collected.sink(),
                                            decoders.pointers);
    });
    // An error drops the values gathered so far, so no partial series is returned, and the
    // findings are not reported as warnings either.
    if (!done) throw stream_failure(common.path, done.error());
    warn_findings(common.path, opened.reader.source().findings());
    return collected.into_series();
}

// Unlike the per-frame analyses this uses no extra readers and no sink: the frames come through
// `opened` alone and the stream returns its values as one finished vector. The result is a plain
// array instead of a FrameSeries, since its entries belong to atoms and not to frames.
nb::object rmsf_stream(nb::handle path, nb::handle format, nb::handle frames, nb::handle atoms, nb::handle memory_limit,
                       nb::handle group, nb::handle length_unit, nb::handle time_step, nb::handle n_atoms,
                       nb::handle box, nb::handle topology, nb::handle context) {
    Common common = tail(arguments::text_path(path, "path"), format, frames, atoms, memory_limit,
                         {group, length_unit, time_step, n_atoms, box, topology}, context);
    // No more readers are opened later, so the Source can be a temporary that ends with this
    // statement.
    Opened opened = common.source().open(common.frames, common.atoms);
    auto values = execution::run(common.context, [&](core::ExecutionContext& ctx) {
        return traj::streaming::rmsf_stream(opened.reader, common.memory_limit, ctx);
    });
    if (!values) throw stream_failure(common.path, values.error());
    warn_findings(common.path, opened.reader.source().findings());
    const std::size_t n = values->size();
    return geometry::owned_readonly_array(std::move(*values), {n});
}

// Follows the same path as rmsd_stream, with integer counts collected instead of distances. The
// backend argument is converted to text early, but the word is looked up only after the shared
// arguments, and still before the file is opened.
nb::object contact_counts_stream(nb::handle path, nb::handle cutoff_argument, nb::handle backend_argument,
                                 nb::handle format, nb::handle frames, nb::handle atoms, nb::handle memory_limit,
                                 nb::handle group, nb::handle length_unit, nb::handle time_step, nb::handle n_atoms,
                                 nb::handle box, nb::handle topology, nb::handle context) {
    std::string text_path = arguments::text_path(path, "path");
    const double cutoff = arguments::real(cutoff_argument, "cutoff");
    const std::string backend_word = arguments::text(backend_argument, "backend");
    Common common = tail(std::move(text_path), format, frames, atoms, memory_limit,
                         {group, length_unit, time_step, n_atoms, box, topology}, context);
    spatial::SpatialOptions options;
    // The cast carries over the bare number, so backend::parse and SpatialBackend must number the
    // backends alike.
    options.backend = static_cast<spatial::SpatialBackend>(backend::parse(backend_word));
    const Source source = common.source();
    Opened opened = source.open(common.frames, common.atoms);
    Collected<std::uint64_t> collected;
    // The search takes a float, so the cutoff is rounded once here: 4.5 is kept exactly, while 0.1
    // becomes about 0.100000001. Pairs right at the limit are judged by the rounded value.
    const auto narrowed = static_cast<float>(cutoff);
    auto done = execution::run(common.context, [&](core::ExecutionContext& ctx) {
        Decoders decoders(source, opened, common.atoms, ctx);
        return traj::streaming::contact_counts_stream(opened.reader, narrowed, options, common.memory_limit, ctx,
                                                      collected.sink(), decoders.pointers);
    });
    if (!done) throw stream_failure(common.path, done.error());
    warn_findings(common.path, opened.reader.source().findings());
    return collected.into_series();
}

// True when `callback` takes a fourth positional argument (a fourth
// positional parameter, or *args): it is then given each frame's cell too.
// A callback whose signature cannot be told (or that is not callable) is
// called with the three arguments it has always had.
bool takes_cell(nb::handle callback) {
    // inspect.signature raises for objects that are not callable and for some built-in functions.
    // Such an error ends up in the handler below and means three arguments.
    try {
        nb::object inspect = nb::module_::import_("inspect");
        nb::object parameter = inspect.attr("Parameter");
        // For a bound method the signature leaves out `self`, so a method written as (self, frame,
        // time, positions) counts three parameters.
        nb::object parameters = inspect.attr("signature")(callback).attr("parameters").attr("values")();
        std::size_t positional = 0;
        for (nb::handle p : parameters) {
            nb::object kind = p.attr("kind");
            // Returns at once, whatever was counted before, because *args can take the cell.
            if (kind.equal(parameter.attr("VAR_POSITIONAL"))) return true;
            // Keyword-only parameters and **kwargs are not counted, so (frame, time, positions, *,
            // out=None) gets no cell. A default value makes no difference: (frame, time,
            // positions, scale=1.0) counts four and receives the cell as `scale`.
            if (kind.equal(parameter.attr("POSITIONAL_ONLY")) || kind.equal(parameter.attr("POSITIONAL_OR_KEYWORD"))) {
                ++positional;
            }
        }
        return positional >= 4;
    } catch (nb::python_error&) {
        // The handler has taken the exception out of the interpreter, so nothing is left pending
        // for the code that follows.
        return false;
    }
}

// A frame's cell as the callback receives it: a read-only float64 array of
// a, b, c (angstrom), alpha, beta, gamma (degrees), or None without a cell.
nb::object cell_argument(const std::optional<traj::Cell>& cell) {
    if (!cell) return nb::none();
    // The shape is fixed at six, so it depends on Cell holding exactly six numbers.
    return geometry::owned_readonly_array(std::vector<double>(cell->begin(), cell->end()), {6});
}

// Delivers frames from a single reader, one callback at a time. Two things leave the worker
// through locals of this function: the callback's exception and the first non-finite position.
// Both are dealt with on the calling thread after execution::run has returned.
nb::object run_analysis_stream(nb::handle path, nb::handle callback, nb::handle format, nb::handle frames,
                               nb::handle atoms, nb::handle memory_limit, nb::handle group, nb::handle length_unit,
                               nb::handle time_step, nb::handle n_atoms, nb::handle box, nb::handle topology,
                               nb::handle context) {
    Common common = tail(arguments::text_path(path, "path"), format, frames, atoms, memory_limit,
                         {group, length_unit, time_step, n_atoms, box, topology}, context);
    const Source source = common.source();
    Opened opened = source.open(common.frames, common.atoms);
    // Settled once, before the stream starts, while the calling thread still holds the interpreter
    // lock; all frames of a call then get the same number of arguments.
    const bool with_cell = takes_cell(callback);
    // The callback's exception, kept until the calling thread raises it.
    std::optional<nb::python_error> raised;
    // The first position delivered that is not finite.
    std::optional<core::Diagnostic> non_finite;
    auto count = execution::run(common.context, [&](core::ExecutionContext& ctx) {
        return traj::streaming::for_each_frame(
            opened.reader, common.memory_limit, ctx,
            [&](const traj::Timestep& frame) -> std::expected<void, traj::TrajectoryError> {
                // Runs before the lock is taken, so the scan does not hold up other Python
                // threads. After the first finding it is skipped for the remaining frames. The
                // frame is passed to the callback all the same; the finding only becomes a warning
                // at the end.
                if (!non_finite) {
                    if (auto bad = traj::require_finite_positions(frame, opened.reader.selection()); !bad) {
                        non_finite = traj::non_finite_position_finding(bad.error().frame, bad.error().atom);
                    }
                }
                // Declared outside the try block so that the lock is still held in the handler,
                // which moves a Python exception, and while the objects created inside the block
                // are released.
                nb::gil_scoped_acquire locked;
                try {
                    // The array takes over this copy, so the callback may keep `positions` after
                    // the stream has gone on to the next frame. A frame of 100 atoms gives 300
                    // floats.
                    std::vector<float> copy(frame.positions.size() * 3);
                    if (!copy.empty()) std::memcpy(copy.data(), frame.positions.data(), copy.size() * sizeof(float));
                    nb::object positions = geometry::owned_readonly_array(std::move(copy), {frame.positions.size(), 3});
                    nb::object ordinal = nb::steal(PyLong_FromUnsignedLongLong(static_cast<std::uint64_t>(frame.step)));
                    nb::object time = frame.time ? nb::steal(PyFloat_FromDouble(*frame.time)) : nb::none();
                    // A null object among the arguments would end the argument list of the call
                    // below early, so failed conversions are raised first.
                    if (!ordinal.is_valid() || !time.is_valid()) throw nb::python_error();
                    nb::object cell = with_cell ? cell_argument(frame.cell) : nb::object();
                    // The argument list ends at the first null pointer. Without a cell the fourth
                    // entry is null and the callback gets three arguments; with one it gets four,
                    // and the final nullptr ends the list.
                    nb::object result = nb::steal(
                        PyObject_CallFunctionObjArgs(callback.ptr(), ordinal.ptr(), time.ptr(), positions.ptr(),
                                                     with_cell ? cell.ptr() : nullptr, nullptr));
                    // A null result means that the callback raised; python_error picks up the
                    // pending exception. Any other return value is discarded.
                    if (!result.is_valid()) throw nb::python_error();
                } catch (nb::python_error& e) {
                    // The stream only understands its own error type, so the exception is parked
                    // here and a cancelled error is returned to stop the reading.
                    raised.emplace(std::move(e));
                    return std::unexpected(traj::TrajectoryError::cancelled());
                }
                return {};
            });
    });
    // Must come before the test of `count`: after a failing callback the stream's own error is
    // only the cancelled marker, and raising that would hide what the callback raised.
    if (raised) throw std::move(*raised);
    if (!count) throw stream_failure(common.path, count.error());
    warn_findings(common.path, opened.reader.source().findings());
    // Reported after the reader's own findings, as a range of one element that points at the local
    // diagnostic.
    if (non_finite) warn_findings(common.path, {&*non_finite, 1});
    return nb::steal(PyLong_FromUnsignedLongLong(*count));
}

// What every streamed function reads, and how.
#define STREAMS_TAKE                                                                     \
    "Streams XTC, TRR and DCD files (a gzip or zstd one, or a pipe, from a private\n"    \
    "copy); every other format is read whole with `read` and its frames are taken\n"     \
    "from memory, and so are the models of a structure file (multi-model PDB, mmCIF).\n" \
    "`group`, `length_unit`, `time_step`, `n_atoms`, `box` and `topology` mean what\n"   \
    "they do for `read`: what the formats that do not say everything about\n"            \
    "themselves take."

// STREAMS_TAKE is appended by literal concatenation, here and in the three texts below, so a
// change to the macro reaches all four docstrings.
constexpr const char* k_rmsd_doc =
    "RMSD of every streamed frame against one reference, in constant memory.\n"
    "\n"
    "`reference` is an `(atoms, 3)` array (any dtype or strides) or a source frame\n"
    "index. With `align=True` each frame is rigidly fitted onto it first. `frames`,\n"
    "`atoms` and `memory_limit` mean what they do for `read`. On the workers of\n"
    "`context` (every core when left out), each worker decodes and measures its own\n"
    "runs of frames, holding one frame; the values come in frame order all the same.\n"
    "\n" STREAMS_TAKE;
constexpr const char* k_rmsf_doc =
    "Per-atom RMSF over the streamed frames, in constant memory.\n"
    "\n"
    "No alignment is applied: fit the trajectory first if it drifts or rotates.\n"
    "\n" STREAMS_TAKE;
constexpr const char* k_contacts_doc =
    "Unique atom pairs within `cutoff` for every streamed frame, in constant memory.\n"
    "\n"
    "A frame's periodic cell is honoured when it has one. `backend` picks the\n"
    "spatial search (`\"auto\"`, `\"cell-list\"`, ...). On the workers of `context`\n"
    "(every core when left out), each worker decodes and counts its own runs of\n"
    "frames, holding one frame; the counts come in frame order all the same.\n"
    "\n" STREAMS_TAKE;
// The passage on the fourth argument describes the rule implemented by takes_cell and the layout
// built by cell_argument; a change to either needs a change here.
constexpr const char* k_callback_doc =
    "Calls `callback(frame, time, positions)` for every streamed frame; returns the count.\n"
    "\n"
    "`positions` is a read-only `(atoms, 3)` float32 copy that outlives the call. The\n"
    "decode runs with the GIL released and takes it only around each callback, so\n"
    "memory stays at one frame however long the trajectory is. An exception in the\n"
    "callback stops the stream and propagates.\n"
    "\n"
    "A callback that takes a fourth positional argument, `callback(frame, time,\n"
    "positions, cell)` (or `*args`), is also given the frame's own cell: a read-only\n"
    "float64 array of a, b, c (angstrom), alpha, beta, gamma (degrees), as a row of\n"
    "`Trajectory.cells`, or None for a frame without one. Hand it to\n"
    "`CoordinateEditor.set_cell` with the positions, and the analyses run on the\n"
    "committed structure measure through each frame's cell under a periodic policy\n"
    "(`periodic=\"minimum-image\"`); under the default `\"none\"` they leave it unused,\n"
    "with a W6004 note and an `AnalysisWarning`.\n"
    "\n" STREAMS_TAKE;

}  // namespace

// The template behind this sits in the unnamed namespace, so these two overloads are the way to
// build a FrameSeries from other source files. They also limit the values to the two dtypes named
// in the signature of the `values` property.
nb::object frame_series(std::vector<std::uint64_t> frames, std::vector<double> times, std::vector<double> values) {
    return make_series(std::move(frames), std::move(times), std::move(values));
}

// Keeps counts as uint64 instead of converting them to double, which could not hold every integer
// above 2^53 exactly.
nb::object frame_series(std::vector<std::uint64_t> frames, std::vector<double> times,
                        std::vector<std::uint64_t> values) {
    return make_series(std::move(frames), std::move(times), std::move(values));
}

// nb::cast in make_series needs this registration, so it has to run before the first function that
// returns a series is called. No constructor is bound, so Python code obtains a FrameSeries only
// as a result.
void add_frame_series(nb::module_& m) {
    nb::class_<PyFrameSeries> cls(declared_scope("korvalin.trajectory"), "FrameSeries",
                                  "One value per streamed frame, with the frame it belongs to.");
    // The getters return plain objects, from which nanobind could not derive an array type, so
    // each signature is spelled out with its dtype.
    cls.def_prop_ro(
           "frames", [](const PyFrameSeries& s) { return s.frames; }, "Source frame ordinal of every value.",
           nb::sig("def frames(self, /) -> numpy.typing.NDArray[numpy.uint64]"))
        .def_prop_ro(
            "times", [](const PyFrameSeries& s) { return s.times; },
            "Simulation time of every value in picoseconds; `nan` where unrecorded.",
            nb::sig("def times(self, /) -> numpy.typing.NDArray[numpy.float64]"))
        .def_prop_ro(
            "values", [](const PyFrameSeries& s) { return s.values; }, "The analysis value of every frame.",
            nb::sig("def values(self, /) -> numpy.typing.NDArray[numpy.float64] | numpy.typing.NDArray[numpy.uint64]"))
        .def("__len__", [](const PyFrameSeries& s) { return s.size; })
        .def("__repr__", [](const PyFrameSeries& s) { return "FrameSeries(frames=" + std::to_string(s.size) + ")"; });
    attach(m, cls);
}

// The nb::arg entries bind to the C++ parameters by position, so their order must match the
// function, with KORVALIN_FORMAT_OPTION_ARGS standing for the six options between `memory_limit`
// and `context`. Marking arguments with none() lets None through to the converters, which then
// decide what it means.
void add_stream_functions(nb::module_& m) {
    m.def("rmsd_stream", &rmsd_stream, nb::arg("path").none(), nb::arg("reference").none(), nb::kw_only(),
          nb::arg("align").none() = true, nb::arg("format").none() = nb::none(), nb::arg("frames").none() = nb::none(),
          nb::arg("atoms").none() = nb::none(), nb::arg("memory_limit").none() = nb::none(),
          KORVALIN_FORMAT_OPTION_ARGS, nb::arg("context").none() = nb::none(),
          nb::sig("def rmsd_stream(path: str | os.PathLike[str], reference: numpy.typing.ArrayLike "
                  "| int, *, align: bool = True, format: str | None = None, frames: slice | None = None, atoms: "
                  "typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, memory_limit: "
                  "int | None = None, " KORVALIN_FORMAT_OPTION_SIGNATURE
                  ", context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.trajectory.FrameSeries"),
          k_rmsd_doc);
    // Only the path may be given by position; everything after kw_only() must be named.
    m.def("rmsf_stream", &rmsf_stream, nb::arg("path").none(), nb::kw_only(), nb::arg("format").none() = nb::none(),
          nb::arg("frames").none() = nb::none(), nb::arg("atoms").none() = nb::none(),
          nb::arg("memory_limit").none() = nb::none(), KORVALIN_FORMAT_OPTION_ARGS,
          nb::arg("context").none() = nb::none(),
          nb::sig("def rmsf_stream(path: str | os.PathLike[str], *, format: str | None = None, "
                  "frames: slice | None = None, atoms: typing.Sequence[int] | "
                  "numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, memory_limit: int | None = "
                  "None, " KORVALIN_FORMAT_OPTION_SIGNATURE ", "
                  "context: korvalin.ExecutionContext | None = None) -> numpy.typing.NDArray[numpy.float64]"),
          k_rmsf_doc);
    // The default "auto" goes through backend::parse like a word given by the user.
    m.def("contact_counts_stream", &contact_counts_stream, nb::arg("path").none(), nb::arg("cutoff").none(),
          nb::kw_only(), nb::arg("backend").none() = "auto", nb::arg("format").none() = nb::none(),
          nb::arg("frames").none() = nb::none(), nb::arg("atoms").none() = nb::none(),
          nb::arg("memory_limit").none() = nb::none(), KORVALIN_FORMAT_OPTION_ARGS,
          nb::arg("context").none() = nb::none(),
          nb::sig("def contact_counts_stream(path: str | os.PathLike[str], cutoff: float, *, "
                  "backend: str = \"auto\", format: str | None = None, frames: slice | None = None, atoms: "
                  "typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, memory_limit: "
                  "int | None = None, " KORVALIN_FORMAT_OPTION_SIGNATURE
                  ", context: korvalin.ExecutionContext | None = None) -> "
                  "korvalin.trajectory.FrameSeries"),
          k_contacts_doc);
    // The callback is not checked for being callable. Passing None fails with Python's own
    // TypeError at the first frame, after the file has been opened, and a stream that delivers no
    // frame never calls it.
    m.def("run_analysis_stream", &run_analysis_stream, nb::arg("path").none(), nb::arg("callback").none(),
          nb::kw_only(), nb::arg("format").none() = nb::none(), nb::arg("frames").none() = nb::none(),
          nb::arg("atoms").none() = nb::none(), nb::arg("memory_limit").none() = nb::none(),
          KORVALIN_FORMAT_OPTION_ARGS, nb::arg("context").none() = nb::none(),
          nb::sig("def run_analysis_stream(path: str | os.PathLike[str], callback: "
                  "collections.abc.Callable[..., object], *, format: str | None = None, frames: slice | None = None, "
                  "atoms: typing.Sequence[int] | numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, "
                  "memory_limit: int | None = None, " KORVALIN_FORMAT_OPTION_SIGNATURE
                  ", context: korvalin.ExecutionContext | None = None) -> int"),
          k_callback_doc);
}

}  // namespace korvalin::python::trajectory
