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

#include "core/structure/structure.hpp"
#include "traj/dispatch/format.hpp"
#include "traj/dispatch/io_error.hpp"
#include "traj/dispatch/whole_file.hpp"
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
    // Whether the range selects a frame at or after frame `frame`.
    bool reaches(std::uint64_t frame) const noexcept;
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

// A structure file that could not be read as frames: the read's findings
// (raised as findings), or the one refusal of its models (a ragged
// ensemble) raised from its code.
struct StructureFailure {
    std::vector<core::Diagnostic> findings;
    bool read_failed = true;
};

// Why a source could not be opened or read: the read dispatch's error, a
// trajectory error or a structure file's failure. Each is raised with the
// class its code names; a failure that belongs to the file (it cannot be
// opened, read or decoded) has the file's path in front of its message
// ("md.xtc: invalid xtc trajectory record in frame 12 at byte 3456: ...")
// and as the context item "path".
using SourceError = std::variant<traj::TrajectoryIoError, traj::TrajectoryError, StructureFailure>;
nanobind::python_error raise(const std::string& path, const SourceError& failure);
nanobind::python_error read_failure(const std::string& path, const traj::TrajectoryIoError& failure);
// A trajectory error of a read or a streamed body; a spatial failure keeps
// the spatial error's code with the wrapped text "trajectory spatial
// operation failed: ...".
nanobind::python_error stream_failure(const std::string& path, const traj::TrajectoryError& failure);

// KorvalinValueError: an AMBER ASCII trajectory read without its atom count
// (the read names n_atoms= and topology=).
nanobind::python_error missing_amber_atom_count();

// The finding of the first position of `chunk` that is not finite, its
// frame named by its source ordinal and its atom counted in the file
// (through `atoms`, the selection the chunk was read with); none when every
// position is finite.
std::optional<core::Diagnostic> non_finite_in(const traj::DenseChunk& chunk,
                                              const std::optional<std::vector<std::uint64_t>>& atoms);
// That finding, when there is one, as a TrajectoryWarning (warn_findings).
void warn_non_finite(const std::string& path, const traj::DenseChunk& chunk,
                     const std::optional<std::vector<std::uint64_t>>& atoms);

// Issues every finding as a korvalin.errors.TrajectoryWarning
// "<path>: <message>" (with its code and remedy).
void warn_findings(const std::string& path, std::span<const core::Diagnostic> findings);

// What `read` and every streamed road take beside the frames and atoms for
// the formats that need it: the units of a GSD file, the atom count and box
// of an AMBER ASCII trajectory (the box of an AMBER restart), the particles
// group of an H5MD file.
struct FormatOptions {
    std::optional<double> length_unit;  // angstrom per GSD length unit
    std::optional<double> time_step;    // picoseconds per GSD step
    std::optional<std::uint64_t> n_atoms;
    bool n_atoms_of_topology = false;  // counted from `topology=`
    // The atoms of a topology given for another purpose (sasa_stream's):
    // what an AMBER ASCII file is read with when n_atoms is not given, never
    // checked against a file that records its own count.
    std::optional<std::uint64_t> topology_atoms;
    std::optional<bool> box;
    std::string group;  // empty: the file's only particles group

    // From the keyword arguments `group`, `length_unit`, `time_step`,
    // `n_atoms`, `box` and `topology` (a Structure whose atoms are counted),
    // each None (or an invalid handle) when not given; argument errors
    // raised.
    static FormatOptions read(nanobind::handle group, nanobind::handle length_unit, nanobind::handle time_step,
                              nanobind::handle n_atoms, nanobind::handle box, nanobind::handle topology);
    // The options of a whole-file read of the read dispatch with these.
    traj::TrajectoryReadOptions read_options() const;
    // Raises (KorvalinValueError) when `format` needs what was not given: a
    // GSD file its length unit, an AMBER ASCII trajectory its atom count.
    void require(std::optional<traj::TrajectoryFormat> format) const;
    // Raises (KorvalinValueError) when the stated atom count (n_atoms= or
    // topology=) is not `found`, the count a file's frames hold: a file that
    // records its own count is never read against another without a word.
    void check_atoms(std::uint64_t found) const;
};

// The structure route's format word ("pdb", "mmcif", "bcif", ...) for a
// format text, or for the extension of a path given without one (also
// under .gz or .zst); none for a trajectory format.
std::optional<std::string> structure_word(std::optional<std::string> format, const std::string& path);

// The models of a structure file as frames: the positions of every model
// (atoms x 3 floats each), and each model's cell (the CRYST1 of each model
// of a multi-model PDB file, else the structure's cell).
struct StructureFrames {
    core::EnsemblePositions ensemble;
    std::vector<std::optional<traj::Cell>> cells;  // one per frame
    std::uint64_t frames() const noexcept { return cells.size(); }
};
// Reads `path` as a structure (the format told by its content and name, as
// `korvalin.read` does) on `context` (a default context made for the read
// when null). Never touches Python.
std::expected<StructureFrames, StructureFailure> read_structure_frames(const std::string& path,
                                                                       const core::ExecutionContext* context);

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
// format was given and none can be inferred, or for a structure file).
// XTC, TRR and DCD files are decoded frame by frame (a gzip or zstd file, or
// an input that cannot seek, from a private copy made once); every other
// format, and the models of a structure file, are read whole at the first
// opening, as `read` reads them, and delivered from memory.
struct Source {
    std::string path;
    std::uint64_t memory_limit = kDefaultMemoryLimit;
    std::optional<traj::TrajectoryFormat> format;
    bool format_given = false;  // by the caller, not inferred from the path
    // The structure route's word when the file is a structure file.
    std::optional<std::string> structure;
    FormatOptions options;
    // What an input that cannot seek, or a compressed one, may take while
    // it is copied or decoded (the context's budget and temporary storage).
    core::InputBounds input_bounds;
    std::shared_ptr<PreparedSource> prepared;

    // A structure file is told by `format` or, without one, by the path's
    // extension (as `read` tells it); otherwise a format text is parsed
    // (PolicyError E6104 naming the word and the 22 names), or, without
    // one, the format is inferred from the path, and what the format needs
    // of `options` is required (FormatOptions::require). The context's
    // memory budget (the automatic one without a context) bounds a copy.
    static Source make(std::string path, const std::optional<std::string>& format,
                       std::optional<std::uint64_t> memory_limit, const PyExecutionContext* context = nullptr,
                       FormatOptions options = {});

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

    // Raises when the atom count the caller stated is not the one `reader`
    // (opened on this source) holds: FormatOptions::check_atoms.
    void check_atoms(const traj::TrajectoryReader& reader) const;
    // With the interpreter lock held: the slice resolved (a counting pass only
    // for negative bounds), then open_slice and check_atoms; failures raised.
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

// The keyword arguments of FormatOptions, as every trajectory road names
// them (after memory_limit), and their part of the signature text.
#define KORVALIN_FORMAT_OPTION_ARGS                                                                           \
    nanobind::arg("group").none() = nanobind::none(), nanobind::arg("length_unit").none() = nanobind::none(), \
    nanobind::arg("time_step").none() = nanobind::none(), nanobind::arg("n_atoms").none() = nanobind::none(), \
    nanobind::arg("box").none() = nanobind::none(), nanobind::arg("topology").none() = nanobind::none()
#define KORVALIN_FORMAT_OPTION_SIGNATURE                                                                       \
    "group: str | None = None, length_unit: str | float | None = None, time_step: str | float | None = None, " \
    "n_atoms: int | None = None, box: bool | None = None, topology: korvalin.Structure | None = None"

// Registration of the families, in the submodule's order.
void add_trajectory_class(nanobind::module_& m);  // Trajectory
void add_read(nanobind::module_& m);              // read
void add_chunks(nanobind::module_& m);            // TrajectoryChunks, read_chunks
void add_frame_series(nanobind::module_& m);      // FrameSeries
void add_stream_functions(nanobind::module_& m);  // rmsd_stream .. run_analysis_stream

}  // namespace korvalin::python::trajectory
