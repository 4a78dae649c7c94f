// korvalin.trajectory streaming sources: `Source` and frame slices, the
// shared argument conversions, and `read_chunks` with its iterator
// `TrajectoryChunks` (sequential, or decoded ahead on background threads
// when an ExecutionContext with several workers allows it).
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "python/common/arguments.hpp"
#include "python/common/class_scope.hpp"
#include "python/common/error.hpp"
#include "python/root/execution.hpp"
#include "python/trajectory/trajectory.hpp"
#include "core/diagnostic/registry.hpp"
#include "core/diagnostic/render.hpp"
#include "traj/dispatch/materialized.hpp"
#include "traj/dispatch/stream.hpp"
#include "traj/dispatch/stream_input.hpp"
#include "traj/dispatch/whole_reader.hpp"
#include "traj/formats/dcd/dcd_reader.hpp"
#include "traj/streaming/findings.hpp"
#include "traj/streaming/saturating.hpp"
#include "traj/streaming/stream_chunks.hpp"

namespace nb = nanobind;

namespace korvalin::python::trajectory {

// Rounds the division up without adding `step - 1`, a sum that could overflow. With start 2, stop
// 11, step 3 and n 10, end is 10 and span 8, so 8 / 3 gives 2 and the remainder adds one: frames
// 2, 5 and 8. An empty or reversed range gives 0. The step must not be zero, which
// `SliceBounds::read` ensures for ranges made from slices.
std::uint64_t FrameRange::count(std::uint64_t n) const noexcept {
    const std::uint64_t end = std::min(stop, n);
    if (start >= end) return 0;
    const std::uint64_t span = end - start;
    return span / step + (span % step != 0 ? 1 : 0);
}

// Tells whether the selection holds a frame numbered `frame` or higher, without knowing the file's
// length. With start 2, stop 10 and step 3, asking for 6 gives gap 4, two steps and first 8, which
// is below 10, so true. Asking for 9 gives gap 7, three steps and first 11, so false.
bool FrameRange::reaches(std::uint64_t frame) const noexcept {
    // Here the first selected frame already lies at or past `frame`, so only an empty range
    // answers no. The early return also keeps `frame - start` below from wrapping round.
    if (start >= frame) return start < stop;
    // The first selected frame at or after `frame`, when it has no overflow.
    const std::uint64_t gap = frame - start;
    const std::uint64_t steps = gap / step + (gap % step != 0 ? 1 : 0);
    std::uint64_t first = 0;
    // A candidate that does not fit in 64 bits lies above every possible `stop`, so overflow means
    // that nothing is reached.
    if (__builtin_mul_overflow(steps, step, &first) || __builtin_add_overflow(first, start, &first)) return false;
    return first < stop;
}

namespace {

// Reads one slice attribute as a signed 64-bit number, with None as an absent bound. A value that
// is no integer, or one too large for 64 bits, leaves a Python exception set, which is passed on
// unchanged.
std::optional<std::int64_t> slice_bound(nb::handle slice, const char* attribute) {
    nb::object value = nb::steal(PyObject_GetAttrString(slice.ptr(), attribute));
    if (!value.is_valid()) throw nb::python_error();
    if (value.is_none()) return std::nullopt;
    const long long number = PyLong_AsLongLong(value.ptr());
    // -1 is both the error return of the conversion and a legal bound, as in `frames[-1:]`, so
    // only the pending exception tells the two apart.
    if (number == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(number);
}

// Turns a Python bound into a frame number counted from 0. With n 10, -3 becomes 7, and -12, which
// reaches before the first frame, is clamped to 0. A bound of zero or more is passed through even
// when it exceeds n.
std::uint64_t from_end(std::int64_t bound, std::uint64_t n) noexcept {
    if (bound >= 0) return static_cast<std::uint64_t>(bound);
    // Negating the smallest int64 would overflow, so one is added before the negation and again
    // after it: for -3 this is -(-2) + 1 = 3.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(-(bound + 1)) + 1;
    return n >= magnitude ? n - magnitude : 0;
}

}  // namespace

// A missing step counts as 1. Zero and negative steps are refused here because `FrameRange`
// divides by the step and `resolve` casts it to unsigned.
SliceBounds SliceBounds::read(nb::handle slice) {
    SliceBounds bounds;
    bounds.start = slice_bound(slice, "start");
    bounds.stop = slice_bound(slice, "stop");
    bounds.step = slice_bound(slice, "step").value_or(1);
    if (bounds.step < 1) {
        throw error::plain("KorvalinValueError",
                           "frame stride must be a positive integer; reverse order is not supported");
    }
    return bounds;
}

// Only a negative bound depends on the number of frames. `range_of` asks this first, because
// counting may mean decoding the whole file.
bool SliceBounds::needs_total() const noexcept { return (start && *start < 0) || (stop && *stop < 0); }

// `n` matters only to negative bounds, so a caller may pass 0 when `needs_total` is false. A stop
// beyond the end stays as it is, and a missing one becomes `kNoEnd`; `FrameRange::count` does the
// clamping.
FrameRange SliceBounds::resolve(std::uint64_t n) const noexcept {
    FrameRange range;
    range.step = static_cast<std::uint64_t>(step);
    range.start = start ? from_end(*start, n) : 0;
    range.stop = stop ? from_end(*stop, n) : kNoEnd;
    return range;
}

namespace {

// Failures that are about the file rather than the analysis.
bool about_the_file(const traj::TrajectoryError& failure) {
    using Kind = traj::TrajectoryError::Kind;
    // These kinds get the path put before their message in `stream_failure`; a kind not listed and
    // not handled earlier there goes to `error::kernel` without a path.
    return failure.kind == Kind::Io || failure.kind == Kind::InvalidRecord || failure.kind == Kind::OmittedFrame ||
           failure.kind == Kind::NonFinitePosition;
}

// Builds the exception and leaves the throwing to the caller. The message is prefixed in any case,
// while a `path` entry already in the context is kept.
nb::python_error with_path(const std::string& path, core::Diagnostic diagnostic) {
    diagnostic.with_message(path + ": " + std::string(diagnostic.message()));
    if (!diagnostic.context_value("path")) diagnostic.with_context("path", path);
    return error::from_diagnostic(diagnostic);
}

// Warning number 42 becomes `KORVALIN-W0042`. The buffer has room for the nine-character prefix,
// the letter, up to five digits and the terminator; a longer number would be cut short by
// `snprintf`.
std::string code_text(const core::Code& code) {
    char text[16];
    std::snprintf(text, sizeof text, "KORVALIN-%c%04u", code.is_warning() ? 'W' : 'E',
                  static_cast<unsigned>(code.number));
    return text;
}

}  // namespace

// Returns the exception for the caller to throw. The order of the tests matters: a bad atom
// selection is blamed on the argument first, then a spatial failure keeps its own diagnostic, and
// only then is the path added for faults of the file.
nb::python_error stream_failure(const std::string& path, const traj::TrajectoryError& failure) {
    // On a file road only the caller's `atoms=` selects atoms of the frames.
    if (failure.kind == traj::TrajectoryError::Kind::SelectedAtomOutOfRange) {
        const std::string count = std::to_string(failure.atoms);
        core::Diagnostic diagnostic = failure.to_diagnostic();
        // The message speaks of the caller's argument: atom 12 against frames of 10 atoms reads
        // "atoms= selects atom 12, but the frames of the file have 10 atoms", and the remedy asks
        // for indices below 10.
        diagnostic.with_message("atoms= selects atom " + std::to_string(failure.atom) +
                                ", but the frames of the file have " + count + " atoms");
        diagnostic.with_context("path", path);
        diagnostic.with_context(core::kRemedyLabel, "give atoms= indices below " + count +
                                                        ", the atom count of the file's frames, counted from 0");
        return error::from_diagnostic(diagnostic);
    }
    if (failure.kind == traj::TrajectoryError::Kind::Spatial && failure.spatial) {
        // The nested diagnostic supplies the code and context, while the text comes from the outer
        // failure.
        return error::from_diagnostic(failure.spatial->to_diagnostic().with_message(failure.message()));
    }
    if (about_the_file(failure)) return with_path(path, failure.to_diagnostic());
    return error::kernel(failure);
}

nb::python_error missing_amber_atom_count() {
    return error::plain("KorvalinValueError",
                        "AMBER ASCII trajectories do not record their atom count: pass n_atoms= or topology= (a "
                        "Structure of the same atoms)");
}

// A `TrajectoryError` carried inside the I/O failure is unwrapped first, so the same fault reads
// alike whether it came up while opening or while streaming.
nb::python_error read_failure(const std::string& path, const traj::TrajectoryIoError& failure) {
    if (const auto* carried = std::get_if<traj::TrajectoryError>(&failure.payload)) {
        return stream_failure(path, *carried);
    }
    // A .crd file told an AMBER ASCII trajectory by its content.
    if (failure.kind == traj::TrajectoryIoError::Kind::MissingAtomCountAndBox) return missing_amber_atom_count();
    core::Diagnostic diagnostic = failure.to_diagnostic();
    // The count of an AMBER restart can leave open whether its values end
    // with a box: `read` takes that from its `box` argument.
    if (const auto* amber = std::get_if<traj::AmberError>(&failure.payload);
        amber && amber->kind == traj::AmberError::Kind::AmbiguousLayout) {
        diagnostic.with_message(std::string(diagnostic.message()) +
                                " with box=True when the values after the coordinates end with a box, box=False "
                                "when they do not");
    }
    return with_path(path, std::move(diagnostic));
}

// Maps each alternative of `SourceError` to a Python exception. It returns the exception, so
// callers must write `throw raise(...)`; calling it alone has no effect.
nb::python_error raise(const std::string& path, const SourceError& failure) {
    if (const auto* io = std::get_if<traj::TrajectoryIoError>(&failure)) return read_failure(path, *io);
    if (const auto* structure = std::get_if<StructureFailure>(&failure)) {
        // The test for an empty list also protects the `front()` call below, which needs at least
        // one finding.
        if (structure->read_failed || structure->findings.empty()) return error::findings_error(structure->findings);
        return error::kernel(structure->findings.front());
    }
    // The third alternative is taken without a test, so a new alternative in `SourceError` needs
    // its own branch above; otherwise `std::get` throws `std::bad_variant_access`.
    return stream_failure(path, std::get<traj::TrajectoryError>(failure));
}

// Finds the first position in the block that is not finite and translates it to the caller's
// numbering; a block without one gives nothing.
std::optional<core::Diagnostic> non_finite_in(const traj::DenseChunk& chunk,
                                              const std::optional<std::vector<std::uint64_t>>& atoms) {
    const auto first = chunk.first_non_finite();
    if (!first) return std::nullopt;
    // The frame is named by the step stored for its row, because the row number alone restarts
    // with each block.
    const auto frame = static_cast<std::uint64_t>(chunk.steps[static_cast<std::size_t>(first->frame)]);
    // With a selection, the atom index counts within the selected atoms. For atoms [4, 9], index 1
    // is reported as atom 9.
    const std::uint64_t atom = atoms ? (*atoms)[static_cast<std::size_t>(first->atom)] : first->atom;
    return traj::non_finite_position_finding(frame, atom);
}

void warn_non_finite(const std::string& path, const traj::DenseChunk& chunk,
                     const std::optional<std::vector<std::uint64_t>>& atoms) {
    if (auto finding = non_finite_in(chunk, atoms)) warn_findings(path, {&*finding, 1});
}

// Issues one Python warning per finding and needs the GIL. When the user's filters turn warnings
// into errors, `warn` raises, the exception leaves this function and the remaining findings are
// not issued.
void warn_findings(const std::string& path, std::span<const core::Diagnostic> findings) {
    if (findings.empty()) return;
    nb::object cls = error::errors_module().attr("TrajectoryWarning");
    nb::module_ warnings = nb::module_::import_("warnings");
    for (const core::Diagnostic& finding : findings) {
        const core::CodeEntry* entry = core::find_code_entry(finding.code);
        const std::optional<std::string_view> own = finding.context_value(core::kRemedyLabel);
        nb::dict kwargs;
        kwargs["code"] = code_text(finding.code);
        // A remedy attached to the finding wins over the general hint of its code; a code without
        // a registry entry gives an empty text.
        kwargs["remedy"] = own ? std::string(*own) : entry != nullptr ? std::string(entry->hint) : std::string();
        const std::string message = path + ": " + std::string(finding.message());
        nb::object args = nb::make_tuple(nb::str(message.data(), message.size()));
        // The warning is built as an object so that it can carry `code` and `remedy`. A null
        // result means that the constructor raised, and that exception is passed on.
        nb::object warning = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
        if (!warning.is_valid()) throw nb::python_error();
        warnings.attr("warn")(warning, nb::arg("stacklevel") = error::caller_stack_level());
    }
}

// The outcome of `prepare`, held through a shared pointer so that copies of a `Source` share it.
// The fields are written under the mutex before `done` is set and not changed afterwards, which is
// why `reader_path` may read them without the lock. `whole` and `input` can both be set, and then
// `whole` wins. `input` is kept because `reader_path` hands out its path on each later call.
struct PreparedSource {
    std::mutex mutex;
    bool done = false;
    std::optional<traj::StreamInput> input;
    std::shared_ptr<const traj::TrajectoryData> whole;
    std::optional<SourceError> failure;
};

namespace {

// The frames of a format without a pull reader, read whole from `path` as
// `read` reads them.
std::expected<std::shared_ptr<const traj::TrajectoryData>, SourceError> read_whole_frames(
    const Source& source, const std::string& path, std::optional<traj::TrajectoryFormat> format) {
    traj::TrajectoryReadOptions options = source.options.read_options();
    options.format = format;
    // The whole read draws on the budget in the source's input bounds, the same bounds that
    // `StreamInput::prepare` receives.
    options.memory_budget = source.input_bounds.memory->budget();
    // A damaged text file gives its frames before the damage, then the error.
    options.frames_before_damage = true;
    auto data = traj::read_trajectory_materialized(path, options);
    if (!data) return std::unexpected(SourceError(std::move(data.error())));
    return std::make_shared<const traj::TrajectoryData>(std::move(*data));
}

// The models of a structure file as the frames of a whole read.
std::expected<std::shared_ptr<const traj::TrajectoryData>, SourceError> read_models(const Source& source) {
    auto read = read_structure_frames(source.path, nullptr);
    if (!read) return std::unexpected(SourceError(std::move(read.error())));
    auto data = std::make_shared<traj::TrajectoryData>();
    const std::uint32_t atoms = read->ensemble.atoms;
    const float* values = read->ensemble.values.data();
    data->frames.resize(static_cast<std::size_t>(read->frames()));
    for (std::uint64_t f = 0; f < read->frames(); ++f) {
        traj::Timestep& frame = data->frames[static_cast<std::size_t>(f)];
        // The values lie frame by frame with three floats per atom, so with 5 atoms frame 2 starts
        // at float 30. `f` is 64 bits wide, which keeps the product from overflowing in 32 bits.
        // The cast relies on `Vec3f` being three packed floats.
        const auto* first = reinterpret_cast<const traj::Vec3f*>(values + f * atoms * 3);
        // The positions are copied, so the frames do not depend on `read`, which is destroyed on
        // return.
        frame.positions.assign(first, first + atoms);
        frame.cell = read->cells[static_cast<std::size_t>(f)];
        // Models are numbered from 0 in file order, and that number serves as the step.
        frame.step = static_cast<std::int64_t>(f);
    }
    return data;
}

// Stores either the frames or the failure, so that `reader_path` has one definite outcome to
// report.
void take(PreparedSource& state, std::expected<std::shared_ptr<const traj::TrajectoryData>, SourceError> whole) {
    if (whole) {
        state.whole = std::move(*whole);
    } else {
        state.failure = std::move(whole.error());
    }
}

// Chooses how the source will be read and records the result in `state`; `reader_path` calls it
// with the mutex held. Structures come first because `Source::make` gives them no trajectory
// format. An unknown format leaves the state empty, so the original path goes on to the reader.
void prepare(const Source& source, PreparedSource& state) {
    if (source.structure) return take(state, read_models(source));
    if (!source.format) return;  // the opening reports the unknown format
    if (!traj::has_streamed_reader(*source.format)) {
        // A pipe or FIFO is taken into memory first. A format given (or the
        // name of a copied input) is read as such; one inferred from the
        // name is settled by the content where the name leaves it open, as
        // `read` does.
        auto input = traj::StreamInput::prepare(source.path, source.input_bounds, false);
        if (!input) {
            state.failure = SourceError(std::move(input.error()));
            return;
        }
        const bool named = source.format_given || input->copied();
        return take(state, read_whole_frames(source, input->path(), named ? source.format : std::nullopt));
    }
    auto input = traj::StreamInput::prepare(source.path, source.input_bounds);
    if (!input) {
        state.failure = SourceError(std::move(input.error()));
        return;
    }
    // The input is stored before the marker test because both the test and a possible whole read
    // use its path, which may be that of a copy.
    state.input = std::move(*input);
    // DCD records framed by 8-byte markers are read whole, as `read` does.
    if (*source.format == traj::TrajectoryFormat::Dcd && traj::dcd_file_has_wide_markers(state.input->path())) {
        // On success `whole` takes precedence over the stored input, so later openings do not try
        // to stream this file.
        take(state, read_whole_frames(source, state.input->path(), traj::TrajectoryFormat::Dcd));
    }
}

}  // namespace

// Prepares the source on first use and then reports the same outcome on each call: an error, an
// empty optional when the frames are in memory, or the path to stream from. If `prepare` throws,
// `done` stays false and the next call tries again.
std::expected<std::optional<std::string>, SourceError> Source::reader_path() const {
    PreparedSource& state = *prepared;
    const auto settle = [&] {
        // The lock spans the whole preparation, so threads arriving together wait for the first
        // one and do not consume a pipe twice.
        std::lock_guard lock(state.mutex);
        if (state.done) return;
        prepare(*this, state);
        state.done = true;
    };
    // Waiting for a pipe's writer, which may be a Python thread.
    if (PyGILState_Check()) {
        // The GIL is dropped before the mutex is taken. Waiting for the mutex with the GIL held
        // would block a Python writer and could deadlock. The check is needed because this runs
        // both with the GIL, from `range_of`, and without it, from `read_chunks`.
        nb::gil_scoped_release unlocked;
        settle();
    } else {
        settle();
    }
    // The failure is copied, not moved, because later calls must still find it.
    if (state.failure) return std::unexpected(*state.failure);
    if (state.whole) return std::optional<std::string>();
    return std::optional<std::string>(state.input ? state.input->path() : path);
}

// Gathers what later openings need. An unknown format word throws here, while a format that cannot
// be inferred from the name is left empty and reported on opening.
Source Source::make(std::string path, const std::optional<std::string>& format,
                    std::optional<std::uint64_t> memory_limit, const PyExecutionContext* context,
                    FormatOptions options) {
    Source source;
    if (context != nullptr) {
        // The context's budget, temporary storage and cancel() switch.
        source.input_bounds = core::InputBounds::of(context->build(context->cancelled));
    } else {
        source.input_bounds = core::InputBounds::with_budget(core::Limits{});
    }
    source.prepared = std::make_shared<PreparedSource>();
    source.structure = structure_word(format, path);
    if (source.structure) {
        // The structure's models are the frames; the format word is the route's.
    } else if (format) {
        auto parsed = traj::parse_format(*format);
        if (!parsed) throw error::kernel(parsed.error());
        source.format = *parsed;
        // Records that the format is the caller's. `prepare` lets the content overrule an inferred
        // format, but not a given one.
        source.format_given = true;
    } else {
        source.format = traj::infer_format(path);
    }
    // The options are checked against the format before they are moved into the source; structures
    // skip this check as they have no trajectory format.
    if (!source.structure) options.require(source.format);
    source.options = std::move(options);
    // The path is moved only now because `structure_word` and `infer_format` above still read it.
    source.path = std::move(path);
    source.memory_limit = memory_limit.value_or(kDefaultMemoryLimit);
    return source;
}

// Opens a fresh reader over the full file, without a slice or atom selection. Failures come back
// as values and no Python exception is created, so it can run without the GIL.
std::expected<traj::BoxedReader, SourceError> Source::open_raw(const traj::FrameIndex* index) const {
    auto where = reader_path();
    if (!where) return std::unexpected(std::move(where.error()));
    // Each such reader shares the frames already in memory, so opening several does not read the
    // file again.
    if (!*where) return std::make_unique<traj::WholeFileReader>(prepared->whole, structure.value_or(std::string()));
    auto opened = traj::read_trajectory(**where, traj::StreamOptions{.memory_limit = memory_limit, .format = format});
    if (!opened) return std::unexpected(SourceError(std::move(opened.error())));
    traj::BoxedReader reader = std::move(*opened);
    // An index from another reader of the same file is offered only when the count is still
    // unknown. The result may be ignored because the next step deals with a reader that still has
    // no count.
    if (index != nullptr && !reader->n_frames()) (void)reader->adopt_index(*index);
    if (!reader->n_frames() && reader->random_access() != traj::RandomAccess::Sequential) {
        // A reader that can jump but has no count yet is sought to frame 0 before it is handed
        // out, so a failure there is reported as a failure to open.
        if (auto sought = reader->seek(0); !sought) return std::unexpected(SourceError(sought.error()));
    }
    return reader;
}

// Uses the reader's own count when it has one. Otherwise it decodes frame after frame to the end,
// so the cost grows with the file and a frame that cannot be read makes the count fail.
std::expected<std::uint64_t, SourceError> Source::total() const {
    auto reader = open_raw();
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (auto n = (*reader)->n_frames()) return *n;
    traj::Timestep frame;
    std::uint64_t count = 0;
    while (true) {
        auto got = (*reader)->read_next(frame);
        if (!got) return std::unexpected(SourceError(got.error()));
        if (!*got) return count;
        ++count;
    }
}

// Opens a reader and narrows it to the range and atoms. Errors are returned as values, which lets
// `read_chunks` call it with the GIL released.
std::expected<Opened, SourceError> Source::open_slice(const FrameRange& range,
                                                      std::optional<std::vector<std::uint64_t>> atoms,
                                                      const traj::FrameIndex* index) const {
    auto raw = open_raw(index);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // An allowance of 64 bytes per atom plus a fixed 16,777,216: 1,000 atoms give 16,841,216. The
    // saturating arithmetic keeps a huge atom count from wrapping to a small figure. It must be
    // computed before `raw` is moved into the builder.
    const std::uint64_t frame_bytes = traj::sat_add(traj::sat_mul((*raw)->n_atoms(), 64), 16'777'216);
    traj::SelectedReaderBuilder builder(std::move(*raw));
    builder.range(range.start, range.stop, range.step);
    if (atoms) builder.atoms(std::move(*atoms));
    auto reader = builder.finish();
    if (!reader) return std::unexpected(SourceError(reader.error()));
    return Opened{std::move(*reader), frame_bytes, range};
}

// Opens further readers over the same selection. The result can be shorter than `count`, or empty,
// so callers must go by its size: a sequential source or an unknown number of frames gives none.
std::vector<traj::SelectedReader> Source::more_readers(Opened& first,
                                                       const std::optional<std::vector<std::uint64_t>>& atoms,
                                                       std::uint64_t count) const {
    std::vector<traj::SelectedReader> more;
    traj::SelectedReader& reader = first.reader;
    const std::optional<std::uint64_t> selected = reader.selected_frames();
    if (!selected || reader.source().random_access() == traj::RandomAccess::Sequential) return more;
    // With 5 selected frames at most 4 readers are added, which makes 5 with the first. The test
    // for zero keeps the unsigned subtraction from wrapping.
    count = std::min(count, *selected > 0 ? *selected - 1 : 0);  // one reader per frame at most
    if (count == 0) return more;
    // The first reader's index is passed to each new one, so `open_raw` can adopt it when the
    // count is not known.
    const std::optional<traj::FrameIndex> index = reader.source().share_index();
    more.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k) {
        auto opened = open_slice(first.range, atoms, index ? &*index : nullptr);
        // A failed opening ends the loop without an error; the readers opened so far are still
        // returned.
        if (!opened) break;
        more.push_back(std::move(opened->reader));
    }
    return more;
}

// Turns a slice into a range and counts the frames only when a bound is negative. For `slice(-10,
// None)` on 25 frames the range starts at 15 and has no end; for `slice(5, 20)` the count stays 0
// and is not used.
FrameRange Source::range_of(nb::handle slice) const {
    if (!slice.is_valid() || slice.is_none()) return FrameRange{};
    const SliceBounds bounds = SliceBounds::read(slice);
    std::uint64_t n = 0;
    if (bounds.needs_total()) {
        auto counted = total();
        if (!counted) throw raise(path, counted.error());
        n = *counted;
    }
    return bounds.resolve(n);
}

// A reader that does not know its frame count is still checked, because an absent count does not
// compare equal to 0.
void Source::check_atoms(const traj::TrajectoryReader& reader) const {
    // An AMBER ASCII file is read with the count; a file without frames holds none.
    if (format == traj::TrajectoryFormat::AmberAscii || reader.n_frames() == std::optional<std::uint64_t>(0)) return;
    options.check_atoms(reader.n_atoms());
}

// The atom count can be checked only after opening, since it comes from the reader. Failures
// become Python exceptions here, so this needs the GIL, unlike `open_slice`.
Opened Source::open(nb::handle slice, std::optional<std::vector<std::uint64_t>> atoms) const {
    const FrameRange range = range_of(slice);
    auto opened = open_slice(range, std::move(atoms));
    if (!opened) throw raise(path, opened.error());
    check_atoms(opened->reader.source());
    return std::move(*opened);
}

std::optional<std::string> optional_text(nb::handle value, const char* name) {
    if (!value.is_valid() || value.is_none()) return std::nullopt;
    return arguments::text(value, name);
}

nb::handle frames_argument(nb::handle value, const char* name) {
    if (!value.is_valid() || value.is_none()) return nb::none();
    if (!PySlice_Check(value.ptr())) arguments::raise_type(value, "slice", name);
    return value;
}

// None gives an empty optional, and `open_slice` then sets no atom selection at all; this differs
// from a list with no entries.
std::optional<std::vector<std::uint64_t>> atoms_argument(nb::handle value, const char* name) {
    std::optional<arguments::IndexList> atoms = arguments::optional_indices(value, name);
    if (!atoms) return std::nullopt;
    return atoms->to_vector();
}

std::uint64_t memory_limit_argument(nb::handle value) {
    return arguments::optional_unsigned64(value, "memory_limit").value_or(kDefaultMemoryLimit);
}

std::string python_format_name(traj::TrajectoryFormat format) { return python_format_name(traj::format_name(format)); }

// Python spells format names with underscores, so a name of the form `a-b` becomes `a_b`.
std::string python_format_name(std::string_view format) {
    std::string name(format);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

namespace {

// The decoding state of one iterator, behind its mutex.
struct ChunkState {
    // Guards the fields below against threads sharing one iterator. `read_chunks` fills either
    // `reader` or `parallel`, and the two modes are told apart by whether `parallel` is set.
    std::mutex mutex;
    // Set once a decoding step throws and not cleared again, so later calls fail instead of
    // reading from a half-updated reader.
    bool poisoned = false;
    std::optional<traj::SelectedReader> reader;  // sequential mode
    traj::Timestep scratch;
    std::optional<traj::ParallelChunks> parallel;
    // The error that cut the last block short, raised by the next call.
    std::optional<traj::TrajectoryError> pending;
};

// The Python object. Its state sits behind a pointer because a mutex cannot be moved, while the
// object itself is moved into Python by `nb::cast`.
struct PyTrajectoryChunks {
    std::string path;
    std::string format;
    std::unique_ptr<ChunkState> state;
    std::uint64_t chunk_frames = 1;
    std::uint64_t n_atoms = 0;
    // The atoms the blocks were read with, and whether a position that is
    // not finite is still to be named (the first delivered is, once).
    std::optional<std::vector<std::uint64_t>> atoms;
    bool watch_finite = false;
};

nb::python_error poisoned() { return error::plain("InternalError", "the chunk reader was poisoned"); }

// Decodes one block without the GIL, then turns the outcome into a Python result or exception once
// the GIL is held again. Inside the unlocked block nothing may touch Python, so outcomes are kept
// in `got` and `was_poisoned`.
nb::object next_chunk(PyTrajectoryChunks& self) {
    std::optional<traj::ChunkResult> got;
    bool was_poisoned = false;
    {
        // The GIL is released before the mutex is awaited, and the declaration order means the
        // mutex is released before the GIL is taken back. A thread in `seek_chunks` that waits for
        // the mutex with the GIL held therefore cannot deadlock with this one.
        nb::gil_scoped_release unlocked;
        std::lock_guard lock(self.state->mutex);
        ChunkState& state = *self.state;
        if (state.poisoned) {
            was_poisoned = true;
        } else {
            try {
                if (state.parallel) {
                    got = state.parallel->next();
                } else if (state.pending) {
                    // The error held back by the previous call is delivered once and then cleared.
                    got = traj::ChunkResult(std::unexpected(std::move(*state.pending)));
                    state.pending.reset();
                } else {
                    // A frame that cannot be read cuts its block short: the
                    // frames before it come first, the error with the next call.
                    traj::ShortChunk read =
                        traj::read_dense_chunk_until_error(*state.reader, state.scratch, self.chunk_frames);
                    // With blocks of 4 and an unreadable frame 6, the calls give frames 0 to 3,
                    // then 4 and 5, then the error. If the bad frame comes first in its block
                    // there is nothing to deliver, and the error is raised at once.
                    if (read.error && read.chunk.n_frames() > 0) {
                        state.pending = std::move(read.error);
                        got = traj::ChunkResult(std::move(read.chunk));
                    } else if (read.error) {
                        got = traj::ChunkResult(std::unexpected(std::move(*read.error)));
                    } else {
                        got = traj::ChunkResult(std::move(read.chunk));
                    }
                }
            } catch (...) {
                // An exception may have left the reader between two frames, so the iterator is
                // closed to further use.
                state.poisoned = true;
                was_poisoned = true;
            }
        }
    }
    if (was_poisoned) throw poisoned();
    // The iterator has two signs for the end: no result at all, and a block with no frames, which
    // is tested below after the error case.
    if (!got) throw nb::stop_iteration();
    if (!*got) throw stream_failure(self.path, got->error());
    if ((*got)->n_frames() == 0) throw nb::stop_iteration();
    if (self.watch_finite) {
        if (auto finding = non_finite_in(**got, self.atoms)) {
            // Cleared before the warning is issued, because `warn_findings` may throw and the
            // finding is to be named only once.
            self.watch_finite = false;
            warn_findings(self.path, {&*finding, 1});
        }
    }
    return trajectory_from_chunk(self.format, std::move(**got));
}

// Moves the sequential reader to a frame of the selection. The mutex keeps this from happening
// while another thread decodes a block.
void seek_chunks(PyTrajectoryChunks& self, std::uint64_t frame) {
    std::lock_guard lock(self.state->mutex);
    ChunkState& state = *self.state;
    if (state.poisoned) throw poisoned();
    if (state.parallel) {
        throw error::plain("KorvalinValueError", "seek is not available on a chunk iterator that decodes in parallel");
    }
    traj::SelectedReader& reader = *state.reader;
    if (reader.source().random_access() == traj::RandomAccess::Sequential) {
        std::uint64_t offset = 0;
        std::uint64_t target = 0;
        // A source without random access can only go forward. With start 10 and stride 5, frame 3
        // is file frame 25: reachable from position 20, refused from position 30. A target too
        // large for 64 bits is refused as well.
        if (__builtin_mul_overflow(frame, reader.stride(), &offset) ||
            __builtin_add_overflow(reader.start(), offset, &target) || target < reader.position()) {
            throw error::kernel(traj::TrajectoryError::random_access_unsupported());
        }
    }
    reader.set_delivered(frame);
}

// Converts and checks the arguments first, then opens the source, and only at the end picks
// sequential or parallel decoding. Bad arguments are therefore reported before the frames are
// opened.
nb::object read_chunks(nb::handle path_argument, nb::handle chunk_argument, nb::handle format_argument,
                       nb::handle frames, nb::handle atoms_argument_value, nb::handle memory_argument, nb::handle group,
                       nb::handle length_unit, nb::handle time_step, nb::handle n_atoms, nb::handle box,
                       nb::handle topology, nb::handle context_argument) {
    std::string path = arguments::text_path(path_argument, "path");
    const std::uint64_t chunk_frames = arguments::unsigned64(chunk_argument, "chunk_frames");
    const std::optional<std::string> format = optional_text(format_argument, "format");
    frames = frames_argument(frames);
    std::optional<std::vector<std::uint64_t>> atoms = atoms_argument(atoms_argument_value);
    const std::uint64_t memory_limit = memory_limit_argument(memory_argument);
    FormatOptions given = FormatOptions::read(group, length_unit, time_step, n_atoms, box, topology);
    const PyExecutionContext* py_context = execution::context_from(context_argument);
    if (chunk_frames == 0) throw error::plain("KorvalinValueError", "chunk_frames must be positive");

    const Source source = Source::make(std::move(path), format, memory_limit, py_context, std::move(given));
    const FrameRange range = source.range_of(frames);
    // A placeholder error gives the variable a value before the unlocked block below assigns the
    // real outcome; its content is not reported.
    std::expected<Opened, SourceError> opened = std::unexpected(SourceError(traj::TrajectoryError()));
    {
        nb::gil_scoped_release unlocked;
        // `atoms` is passed as a copy because it is needed again for `chunks.atoms` and for
        // reopening.
        opened = source.open_slice(range, atoms);
    }
    if (!opened) throw raise(source.path, opened.error());
    source.check_atoms(opened->reader.source());
    traj::SelectedReader reader = std::move(opened->reader);
    // Findings made on opening are issued here, before the first block and outside the iterator.
    warn_findings(source.path, reader.source().findings());

    PyTrajectoryChunks chunks;
    chunks.path = source.path;
    chunks.chunk_frames = chunk_frames;
    // The atom count and format are copied out now because the reader is moved away below.
    chunks.n_atoms = reader.n_atoms();
    chunks.format = python_format_name(reader.source().format());
    chunks.state = std::make_unique<ChunkState>();
    chunks.watch_finite = true;
    chunks.atoms = atoms;

    const std::optional<std::uint64_t> selected = reader.selected_frames();
    std::optional<core::ExecutionContext> context;
    // Decoding ahead needs a known number of selected frames and a source that can jump. Without a
    // context, or with a sequential source, the iterator decodes on demand.
    if (selected && py_context != nullptr && reader.source().random_access() != traj::RandomAccess::Sequential) {
        context.emplace(py_context->build(py_context->cancelled));
    }
    // One worker would gain nothing from decoding ahead, and an empty selection has no blocks to
    // decode.
    if (context && context->workers() >= 2 && *selected >= 1) {
        std::expected<traj::ParallelChunks, SourceError> parallel = traj::ParallelChunks::empty();
        {
            nb::gil_scoped_release unlocked;
            // Opens another reader over the same selection. It refers to locals of this function,
            // so it is valid only while this call runs.
            auto reopen = [&]() -> std::expected<traj::SelectedReader, SourceError> {
                auto more = source.open_slice(range, atoms);
                if (!more) return std::unexpected(std::move(more.error()));
                return std::move(more->reader);
            };
            // The GIL stays released while the parallel reader opens, so other Python threads can
            // run meanwhile; a failure is turned into an exception only after the block.
            parallel = traj::ParallelChunks::open(std::move(reader), reopen, *context, chunk_frames, *selected);
        }
        if (!parallel) throw raise(source.path, parallel.error());
        chunks.state->parallel.emplace(std::move(*parallel));
    } else {
        chunks.state->reader.emplace(std::move(reader));
    }
    return nb::cast(std::move(chunks));
}

}  // namespace

void add_chunks(nb::module_& m) {
    nb::class_<PyTrajectoryChunks> cls(
        declared_scope("korvalin.trajectory"), "TrajectoryChunks",
        "Blocks of at most `chunk_frames` selected frames, each a `Trajectory`, in frame order.");
    // The iterator returns itself, so a second `for` loop continues where the first stopped and
    // does not start over.
    cls.def(
           "__iter__", [](nb::handle self) { return nb::borrow(self); },
           nb::sig("def __iter__(self) -> korvalin.trajectory.TrajectoryChunks"))
        .def("__next__", &next_chunk, nb::sig("def __next__(self) -> korvalin.trajectory.Trajectory"))
        .def(
            "seek",
            [](PyTrajectoryChunks& self, nb::handle frame) {
                // The number is converted before `seek_chunks` takes the mutex, so a bad argument
                // raises without touching the iterator's state.
                seek_chunks(self, arguments::unsigned64(frame, "frame"));
            },
            nb::arg("frame").none(), nb::sig("def seek(self, frame: int) -> None"),
            "Makes selected frame `frame` (counted within the selection) the next one delivered.")
        .def_prop_ro(
            "n_atoms", [](const PyTrajectoryChunks& self) { return self.n_atoms; }, "Atoms per frame.")
        .def_prop_ro(
            "chunk_frames", [](const PyTrajectoryChunks& self) { return self.chunk_frames; },
            "The most frames of one block.")
        .def("__repr__", [](const PyTrajectoryChunks& self) {
            return "TrajectoryChunks(format=" + self.format + ", atoms=" + std::to_string(self.n_atoms) +
                   ", chunk_frames=" + std::to_string(self.chunk_frames) + ")";
        });
    attach(m, cls);
    // The parameters accept None and arrive as plain handles, so the checks and error messages
    // come from the conversions in `read_chunks`. A None for `chunk_frames` therefore reaches
    // `arguments::unsigned64`, while leaving it out gives 256.
    m.def("read_chunks", &read_chunks, nb::arg("path").none(), nb::kw_only(), nb::arg("chunk_frames").none() = 256,
          nb::arg("format").none() = nb::none(), nb::arg("frames").none() = nb::none(),
          nb::arg("atoms").none() = nb::none(), nb::arg("memory_limit").none() = nb::none(),
          KORVALIN_FORMAT_OPTION_ARGS, nb::arg("context").none() = nb::none(),
          nb::sig("def read_chunks(path: str | os.PathLike[str], *, chunk_frames: int = 256, "
                  "format: str | None = None, frames: slice | None = None, atoms: typing.Sequence[int] | "
                  "numpy.typing.NDArray[numpy.integer[typing.Any]] | None = None, memory_limit: int | None = "
                  "None, " KORVALIN_FORMAT_OPTION_SIGNATURE ", "
                  "context: korvalin.ExecutionContext | None = None) -> korvalin.trajectory.TrajectoryChunks"),
          "Reads a trajectory in blocks of at most `chunk_frames` frames.\n\n"
          "XTC, TRR and DCD files are decoded block by block (a gzip or zstd file, or a\n"
          "pipe, from a private copy made once; a pipe's bytes are held within the\n"
          "context's memory budget); every other format is read whole with `read` and\n"
          "delivered in blocks, and so are the models of a structure file.\n\n"
          "`frames`, `atoms` and `memory_limit` mean what they do for `read`, and so do\n"
          "`group`, `length_unit`, `time_step`, `n_atoms`, `box` and `topology`, what the\n"
          "formats that do not say everything about themselves take. Without a\n"
          "`context` the blocks are decoded one after the other on one thread, as they are\n"
          "asked for (where `read` uses every core unless told otherwise). With an\n"
          "`ExecutionContext` of several workers, background threads decode blocks ahead\n"
          "of the consumer within the context's memory budget; blocks still arrive in\n"
          "frame order and `cancel()` stops the decoders. A frame that cannot be decoded\n"
          "ends the blocks: every frame before it is delivered (the block that holds it\n"
          "as a shorter block), then the error naming it is raised.");
}

}  // namespace korvalin::python::trajectory
