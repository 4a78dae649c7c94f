// korvalin.trajectory, shared pieces: the description of a trajectory file to
// stream (`Source`) with the operations that open readers on it, frame
// slices, the argument conversions every trajectory function shares, and the
// Trajectory and FrameSeries objects built from native results.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/io/input_sink.hpp"
#include "python/root/execution.hpp"

#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/reader.hpp"
#include "traj/streaming/selected.hpp"

namespace korvalin::python::trajectory {

// The read limit of a source when the caller gives none, bytes.
inline constexpr std::uint64_t kDefaultMemoryLimit = 100'000'000;
inline constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Selected source frames: start, start + step, ... below stop.
struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t stop = kNoEnd;
    std::uint64_t step = 1;

    // How many frames the range selects from a source of n frames.
    std::uint64_t count(std::uint64_t n) const noexcept;
};

// The attributes of a Python slice, read once (start, stop, step in this
// order, each None or an int within the signed 64-bit range; the host's
// conversion error otherwise). A step below 1 raises KorvalinValueError
// "frame stride must be a positive integer; reverse order is not supported".
struct SliceBounds {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> stop;
    std::int64_t step = 1;

    static SliceBounds read(nanobind::handle slice);
    bool needs_total() const noexcept;
    // Negative bounds count from the end of n frames, clamped at 0.
    FrameRange resolve(std::uint64_t n) const noexcept;
};

// Why a source could not be opened or read: the read dispatch's error or a
// trajectory error. Each is raised with the class its code names; a failure
// that belongs to the file (it cannot be opened, read or decoded) has the
// file's path in front of its message ("md.xtc: invalid xtc trajectory
// record in frame 12 at byte 3456: ...") and as the context item "path".
using SourceError = std::variant<traj::TrajectoryIoError, traj::TrajectoryError>;
nanobind::python_error raise(const std::string& path, const SourceError& failure);
nanobind::python_error read_failure(const std::string& path, const traj::TrajectoryIoError& failure);
// A trajectory error of a read or a streamed body; a spatial failure keeps
// the spatial error's code with the wrapped text "trajectory spatial
// operation failed: ...".
nanobind::python_error stream_failure(const std::string& path, const traj::TrajectoryError& failure);

// Issues every finding as a korvalin.errors.TrajectoryWarning
// "<path>: <message>" (with its code and remedy).
void warn_findings(const std::string& path, std::span<const core::Diagnostic> findings);

// A selected reader, its per-frame byte estimate and the range it reads.
struct Opened {
    traj::SelectedReader reader;
    std::uint64_t frame_bytes = 0;
    FrameRange range;
};

// What a source's first opening settles, shared by its copies and by every
// reader opened on it: the input made ready for the pull readers (a private
// copy of a compressed file or of a pipe), or the frames of a format read
// whole; or why neither could be made.
struct PreparedSource;

// A trajectory file to stream: path, read limit and format (none when no
// format was given and none can be inferred). XTC, TRR and DCD files are
// decoded frame by frame (a gzip or zstd file, or an input that cannot seek,
// from a private copy made once); every other format is read whole at the
// first opening and delivered from memory.
struct Source {
    std::string path;
    std::uint64_t memory_limit = kDefaultMemoryLimit;
    std::optional<traj::TrajectoryFormat> format;
    bool format_given = false;  // by the caller, not inferred from the path
    // What an input that cannot seek, or a compressed one, may take while
    // it is copied or decoded (the context's budget and temporary storage).
    core::InputBounds input_bounds;
    std::shared_ptr<PreparedSource> prepared;

    // A format text is parsed (PolicyError E6104 naming the word and the 22
    // names); without one the format is inferred from the path. The context's
    // memory budget (the automatic one without a context) bounds a copy.
    static Source make(std::string path, const std::optional<std::string>& format,
                       std::optional<std::uint64_t> memory_limit, const PyExecutionContext* context = nullptr);

    // The path the pull readers open (the private copy's when there is one),
    // or none when the source is read whole; the first call prepares the
    // source. Never touches Python objects; it releases the interpreter lock
    // while it waits for the input when the calling thread holds it.
    std::expected<std::optional<std::string>, SourceError> reader_path() const;

    // A pull reader before the first frame; a reader that does not know its
    // frame count and can seek takes `index` (another reader's index of the
    // same file) or builds its frame index now. Never touches Python;
    // callable without the interpreter lock.
    std::expected<traj::BoxedReader, SourceError> open_raw(const traj::FrameIndex* index = nullptr) const;
    // The number of frames of the source (a counting pass when the reader
    // does not know it).
    std::expected<std::uint64_t, SourceError> total() const;
    std::expected<Opened, SourceError> open_slice(const FrameRange& range,
                                                  std::optional<std::vector<std::uint64_t>> atoms,
                                                  const traj::FrameIndex* index = nullptr) const;

    // Up to `count` more readers of the range of `first` and the atoms it was
    // opened with, each taking `first`'s frame index, for decoding on
    // several workers: none when `first` cannot seek or does not know its
    // selected frame count, at most one per selected frame beside `first`,
    // fewer when one fails to open. Never touches Python.
    std::vector<traj::SelectedReader> more_readers(Opened& first,
                                                   const std::optional<std::vector<std::uint64_t>>& atoms,
                                                   std::uint64_t count) const;

    // With the interpreter lock held: the slice resolved (a counting pass only
    // for negative bounds), then open_slice; failures raised.
    Opened open(nanobind::handle slice, std::optional<std::vector<std::uint64_t>> atoms) const;
    FrameRange range_of(nanobind::handle slice) const;
};

// Argument conversions with the "while processing" note.
std::optional<std::string> optional_text(nanobind::handle value, const char* name);
// None or exactly a slice object (TypeError naming `name` otherwise).
nanobind::handle frames_argument(nanobind::handle value, const char* name = "frames");
// None or non-negative integer indices (a sequence or a NumPy integer
// array), order and repeats kept.
std::optional<std::vector<std::uint64_t>> atoms_argument(nanobind::handle value, const char* name = "atoms");
std::uint64_t memory_limit_argument(nanobind::handle value);

// The format text shown to Python: the name with "-" replaced by "_".
std::string python_format_name(traj::TrajectoryFormat format);
std::string python_format_name(std::string_view format);

// A new Trajectory taking over the chunk's buffers.
nanobind::object trajectory_from_chunk(std::string format, traj::DenseChunk chunk);

// A new FrameSeries over three read-only arrays of one length.
nanobind::object frame_series(std::vector<std::uint64_t> frames, std::vector<double> times, std::vector<double> values);
nanobind::object frame_series(std::vector<std::uint64_t> frames, std::vector<double> times,
                              std::vector<std::uint64_t> values);

// Registration of the families, in the submodule's order.
void add_trajectory_class(nanobind::module_& m);  // Trajectory
void add_read(nanobind::module_& m);              // read
void add_chunks(nanobind::module_& m);            // TrajectoryChunks, read_chunks
void add_frame_series(nanobind::module_& m);      // FrameSeries
void add_stream_functions(nanobind::module_& m);  // rmsd_stream .. run_analysis_stream

}  // namespace korvalin::python::trajectory
