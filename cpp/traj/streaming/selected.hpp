#pragma once
// A streamed reader restricted to an atom selection and a frame range with a
// stride, delivering the selected frames one by one (seeking where the
// source can, reading forward where it cannot), and blocks of such frames
// gathered as flat arrays (DenseChunk).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/util/numeric_buffer.hpp"
#include "traj/streaming/error.hpp"
#include "traj/streaming/reader.hpp"
#include "traj/streaming/timestep.hpp"

namespace korvalin::traj {

class SelectedReader {
public:
    // The next selected frame into `out` (only the selected atoms, in
    // selection order; no velocities, forces or scalars; step = the frame's
    // index in the source): true, false when the range or the source is
    // exhausted, or the source's error unchanged. With `bounded` every read of
    // the source is read_next_bounded with `limit`.
    std::expected<bool, TrajectoryError> read_selected(Timestep& out, std::uint64_t limit, bool bounded);
    // As read_selected (unbounded), with the selected positions written into
    // `positions` (n_atoms() entries) and `out`'s list left as it was; the
    // source decodes straight into them when every atom is selected.
    std::expected<bool, TrajectoryError> read_selected_into(Timestep& out, std::span<Vec3f> positions);

    // Atoms per delivered frame: the selection's length, else the source's.
    std::uint64_t n_atoms() const noexcept;
    // Selected frames of the range when the source knows its frame count.
    std::optional<std::uint64_t> selected_frames() const noexcept;

    TrajectoryReader& source() noexcept { return *reader_; }
    const TrajectoryReader& source() const noexcept { return *reader_; }
    const std::optional<std::vector<std::uint64_t>>& selection() const noexcept { return selection_; }
    std::uint64_t start() const noexcept { return start_; }
    std::uint64_t stop() const noexcept { return stop_; }
    std::uint64_t stride() const noexcept { return stride_; }
    // The source frame the reader returns next.
    std::uint64_t position() const noexcept { return position_; }
    std::uint64_t delivered() const noexcept { return delivered_; }
    // Makes the next delivered frame the selected frame `count` of the range.
    void set_delivered(std::uint64_t count) noexcept { delivered_ = count; }

private:
    friend class SelectedReaderBuilder;
    SelectedReader() = default;
    // Brings the source to the next selected frame: its source index, or none
    // when the range or the source is exhausted.
    std::expected<std::optional<std::uint64_t>, TrajectoryError> locate(std::uint64_t limit, bool bounded);
    // The selected atoms of the scratch frame into `positions`, with its time,
    // time step and cell into `out`.
    std::expected<void, TrajectoryError> gather(Timestep& out, std::span<Vec3f> positions);
    // The frame of source index `target` delivered: velocities, forces and
    // scalars dropped, the index as its step.
    void hand_over(Timestep& out, std::uint64_t target);

    Timestep scratch_;
    std::optional<std::vector<std::uint64_t>> selection_;
    BoxedReader reader_;
    std::uint64_t start_ = 0;
    std::uint64_t stop_ = 0;
    std::uint64_t stride_ = 1;
    std::uint64_t position_ = 0;
    std::uint64_t delivered_ = 0;
};

// Opens a SelectedReader over a source: frames [start, stop) every `stride`,
// and the selected atoms (all when none are given).
class SelectedReaderBuilder {
public:
    explicit SelectedReaderBuilder(BoxedReader reader) : reader_(std::move(reader)) {}
    SelectedReaderBuilder& range(std::uint64_t start, std::uint64_t stop, std::uint64_t stride);
    SelectedReaderBuilder& atoms(std::vector<std::uint64_t> selection);
    // A stride of 0 is InvalidRecord "frame stride must be positive"; a
    // selected atom not below the source's atom count is
    // SelectedAtomOutOfRange.
    std::expected<SelectedReader, TrajectoryError> finish();

private:
    BoxedReader reader_;
    std::uint64_t start_ = 0;
    std::uint64_t stop_ = UINT64_MAX;
    std::uint64_t stride_ = 1;
    std::optional<std::vector<std::uint64_t>> selection_;
};

// What an analysis of a delivered frame (its step its source ordinal)
// requires: every position finite. The first that is not is
// TrajectoryError::non_finite_position with its atom counted in the file
// (through `selection`, the reader's).
std::expected<void, TrajectoryError> require_finite_positions(
    const Timestep& frame, const std::optional<std::vector<std::uint64_t>>& selection);

// Selected frames as flat arrays: frame after frame, atom after atom.
struct DenseChunk {
    std::uint64_t n_atoms = 0;
    std::vector<std::int64_t> steps{};
    // n_atoms * 3 per frame; resizing leaves the new values unwritten, so that
    // the pages of a large block are first touched by the threads that fill it,
    // and a large block lies on whole huge pages, each faulted in once.
    core::Buffer<float> positions{};
    std::vector<double> times{};  // NaN for a frame without time
    // Six values per frame (NaN for a frame without a cell); absent while no
    // frame of the chunk has had a cell.
    std::optional<std::vector<double>> cells{};
    // The first position that is not finite, found as each frame's
    // positions were written (while they are still in cache); meaningful
    // while `watched`, which a frame whose positions were written by the
    // caller (push_record) ends.
    std::optional<NonFinitePosition> non_finite{};
    bool watched = true;

    std::uint64_t n_frames() const noexcept { return steps.size(); }
    // Appends a frame: AtomCountMismatch (nothing appended) when its atom
    // count is not n_atoms.
    std::expected<void, TrajectoryError> push(const Timestep& frame);
    // The same with the frame's positions given apart from it.
    std::expected<void, TrajectoryError> push(const Timestep& frame, std::span<const Vec3f> frame_positions);
    // Appends a frame's step, time and cell alone, for a caller that has put
    // its positions into `positions` itself (the chunk is then no longer
    // watched).
    void push_record(const Timestep& frame);
    // Notes the first position of frame `frame` of the chunk that is not
    // finite, unless an earlier one was noted.
    void watch(std::uint64_t frame, std::span<const Vec3f> frame_positions) noexcept;
    // The first position of the chunk that is not finite: the one noted
    // when watched, else found by looking at every position.
    std::optional<NonFinitePosition> first_non_finite() const noexcept;

    friend bool operator==(const DenseChunk&, const DenseChunk&) = default;
};

// Up to `max_frames` selected frames (fewer only when the range or the source
// ends) read through `scratch`; an allocation that cannot be had is
// StorageLimit with limit 0; the source's errors pass through.
std::expected<DenseChunk, TrajectoryError> read_dense_chunk(SelectedReader& reader, Timestep& scratch,
                                                            std::uint64_t max_frames);

// The same, keeping what was read when a frame cannot be: the frames before
// it, and the error that stopped the chunk.
struct ShortChunk {
    DenseChunk chunk;
    std::optional<TrajectoryError> error;
};
ShortChunk read_dense_chunk_until_error(SelectedReader& reader, Timestep& scratch, std::uint64_t max_frames);

}  // namespace korvalin::traj
