/*
 * Delivers the source frames start, start + stride, start + 2 * stride and so on, below stop, cut
 * down to the chosen atoms. Both read calls take one path: locate brings the source to the target
 * frame, the source decodes it, gather copies the chosen atoms when there is a selection, and
 * hand_over counts the delivery. Two counters drive this: delivered_ decides which frame is
 * wanted, position_ records where the source stands. The dense chunk functions run that path in a
 * loop and append each frame to flat arrays.
 */
#include "traj/streaming/selected.hpp"

#include <algorithm>
#include <limits>

#include "geom/superpose/superpose.hpp"
#include "traj/streaming/saturating.hpp"

namespace korvalin::traj {

namespace {

// Fills the slot of an absent time or cell, so that the arrays keep one entry per frame. Test for
// it with std::isnan, since NaN is unequal even to itself.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// Frames of [start, min(stop, n)) every `stride`.
std::uint64_t range_frames(std::uint64_t start, std::uint64_t stop, std::uint64_t stride, std::uint64_t n) noexcept {
    // Needs a stride above 0, which finish() ensures. With start 2, stop 10, stride 3 and n 9, end
    // is 9 and span 7, so 7 / 3 = 2 plus 1 for the remainder gives 3 frames: 2, 5 and 8. Adding
    // the remainder test, not stride - 1, keeps a huge stride from overflowing.
    const std::uint64_t end = std::min(stop, n);
    if (start >= end) return 0;
    const std::uint64_t span = end - start;
    return span / stride + (span % stride != 0 ? 1 : 0);
}

}  // namespace

// Stores the values unchecked; finish() judges the stride. A start at or past stop is accepted and
// gives a reader that delivers nothing.
SelectedReaderBuilder& SelectedReaderBuilder::range(std::uint64_t start, std::uint64_t stop, std::uint64_t stride) {
    start_ = start;
    stop_ = stop;
    stride_ = stride;
    return *this;
}

SelectedReaderBuilder& SelectedReaderBuilder::atoms(std::vector<std::uint64_t> selection) {
    selection_ = std::move(selection);
    return *this;
}

// Moves the source and the selection out of the builder, so a builder that has succeeded once is
// spent. The selection may be in any order and may repeat atoms; only the upper bound is checked.
// The new reader assumes that the source stands at frame 0, because its position_ starts there.
std::expected<SelectedReader, TrajectoryError> SelectedReaderBuilder::finish() {
    if (stride_ == 0) return std::unexpected(TrajectoryError::invalid_record("frame stride must be positive"));
    if (selection_) {
        const std::uint64_t atoms = reader_->n_atoms();
        for (std::uint64_t atom : *selection_) {
            if (atom >= atoms) return std::unexpected(TrajectoryError::selected_atom_out_of_range(atom, atoms));
        }
    }
    SelectedReader reader;
    reader.reader_ = std::move(reader_);
    reader.selection_ = std::move(selection_);
    reader.start_ = start_;
    reader.stop_ = stop_;
    reader.stride_ = stride_;
    return reader;
}

std::uint64_t SelectedReader::n_atoms() const noexcept { return selection_ ? selection_->size() : reader_->n_atoms(); }

// Counts the whole range, however many frames have been delivered already.
std::optional<std::uint64_t> SelectedReader::selected_frames() const noexcept {
    const auto n = reader_->n_frames();
    if (!n) return std::nullopt;
    return range_frames(start_, stop_, stride_, *n);
}

// The target is start_ + delivered_ * stride_: with start 10, stride 5 and 3 frames delivered it
// is 25. A product or sum that overflows lies beyond every possible stop, so it counts as the end
// of the range, not as an error.
std::expected<std::optional<std::uint64_t>, TrajectoryError> SelectedReader::locate(std::uint64_t limit, bool bounded) {
    std::uint64_t offset = 0;
    std::uint64_t target = 0;
    if (__builtin_mul_overflow(delivered_, stride_, &offset) || __builtin_add_overflow(start_, offset, &target) ||
        target >= stop_) {
        return std::optional<std::uint64_t>();
    }
    if (const auto n = reader_->n_frames(); n && target >= *n) return std::optional<std::uint64_t>();
    // A Sequential source reaches the target by decoding and discarding the frames before it into
    // scratch_. It cannot go back, so whoever lowers the delivered count must first check
    // position_, as worker_loop does.
    if (reader_->random_access() == RandomAccess::Sequential) {
        while (position_ < target) {
            auto skipped = bounded ? reader_->read_next_bounded(scratch_, limit) : reader_->read_next(scratch_);
            if (!skipped) return std::unexpected(skipped.error());
            if (!*skipped) return std::optional<std::uint64_t>();
            // Counted frame by frame, so that an error halfway leaves position_ equal to the
            // frames really consumed.
            ++position_;
        }
    } else if (position_ != target) {
        if (auto moved = reader_->seek(target); !moved) return std::unexpected(moved.error());
        position_ = target;
    }
    return std::optional<std::uint64_t>(target);
}

// Output order follows the selection: {7, 2} puts atom 7 in positions[0] and atom 2 in
// positions[1]. The caller provides room for selection_->size() entries.
std::expected<void, TrajectoryError> SelectedReader::gather(Timestep& out, std::span<Vec3f> positions) {
    const std::vector<Vec3f>& all = scratch_.positions;
    for (std::size_t k = 0; k < selection_->size(); ++k) {
        const std::uint64_t atom = (*selection_)[k];
        // Checked again for each frame, because finish() compared only with the source's declared
        // atom count, while this is the size of the frame just decoded.
        if (atom >= all.size()) return std::unexpected(TrajectoryError::selected_atom_out_of_range(atom, all.size()));
        positions[k] = all[atom];
    }
    out.time = scratch_.time;
    out.dt = scratch_.dt;
    out.cell = scratch_.cell;
    return {};
}

// Comes last in both read calls, so a failed read leaves delivered_ unchanged and the same frame
// is still the wanted one.
void SelectedReader::hand_over(Timestep& out, std::uint64_t target) {
    out.velocities.reset();
    out.forces.reset();
    out.scalars.clear();
    out.step = static_cast<std::int64_t>(target);
    ++delivered_;
}

std::expected<bool, TrajectoryError> SelectedReader::read_selected(Timestep& out, std::uint64_t limit, bool bounded) {
    auto located = locate(limit, bounded);
    if (!located) return std::unexpected(located.error());
    if (!*located) return false;
    const std::uint64_t target = **located;
    // With a selection the full frame goes to scratch_, and `out` receives only the chosen atoms;
    // without one the source decodes into `out` and nothing is copied.
    Timestep& into = selection_ ? scratch_ : out;
    auto got = bounded ? reader_->read_next_bounded(into, limit) : reader_->read_next(into);
    if (!got) return std::unexpected(got.error());
    if (!*got) return false;
    // Set before gather, because the source has passed this frame even if gathering from it fails.
    position_ = target + 1;
    if (selection_) {
        out.positions.resize(selection_->size());
        if (auto gathered = gather(out, out.positions); !gathered) return std::unexpected(gathered.error());
    }
    hand_over(out, target);
    return true;
}

std::expected<bool, TrajectoryError> SelectedReader::read_selected_into(Timestep& out, std::span<Vec3f> positions) {
    // Tested before locate, so a span of the wrong size consumes no frame.
    if (positions.size() != n_atoms()) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(n_atoms(), positions.size()));
    }
    auto located = locate(0, false);
    if (!located) return std::unexpected(located.error());
    if (!*located) return false;
    const std::uint64_t target = **located;
    auto got = selection_ ? reader_->read_next(scratch_) : reader_->read_next_into(out, positions);
    if (!got) return std::unexpected(got.error());
    if (!*got) return false;
    position_ = target + 1;
    if (selection_) {
        if (auto gathered = gather(out, positions); !gathered) return std::unexpected(gathered.error());
    }
    hand_over(out, target);
    return true;
}

std::expected<void, TrajectoryError> require_finite_positions(
    const Timestep& frame, const std::optional<std::vector<std::uint64_t>>& selection) {
    const auto at = geom::first_non_finite(frame.positions);
    if (!at) return {};
    // Positions are numbered in selection order, so the index is translated back: with selection
    // {40, 12, 7} a bad second position is reported as atom 12.
    const std::uint64_t atom = selection && *at < selection->size() ? (*selection)[*at] : *at;
    return std::unexpected(TrajectoryError::non_finite_position(static_cast<std::uint64_t>(frame.step), atom));
}

std::expected<void, TrajectoryError> DenseChunk::push(const Timestep& frame) { return push(frame, frame.positions); }

std::expected<void, TrajectoryError> DenseChunk::push(const Timestep& frame, std::span<const Vec3f> frame_positions) {
    if (frame_positions.size() != n_atoms) {
        return std::unexpected(TrajectoryError::atom_count_mismatch(n_atoms, frame_positions.size()));
    }
    // The insert below reads the positions as one run of floats, which holds only if Vec3f has no
    // padding.
    static_assert(sizeof(Vec3f) == 3 * sizeof(float));
    const float* first = frame_positions.empty() ? nullptr : frame_positions.front().data();
    positions.insert(positions.end(), first, first + 3 * frame_positions.size());
    // push_record ends watching, but here the positions are examined by watch, so the earlier
    // state is put back. A chunk that was already unwatched stays so.
    const bool keep = watched;
    // Must precede push_record: n_frames() is the length of steps, and only until the step is
    // appended does it equal this frame's index.
    watch(n_frames(), frame_positions);
    push_record(frame);
    watched = keep;
    return {};
}

void DenseChunk::watch(std::uint64_t frame, std::span<const Vec3f> frame_positions) noexcept {
    // The lowest frame wins whatever the order of calls: a note for frame 5 is replaced by a
    // finding in frame 3, never by one in frame 8.
    if (non_finite && non_finite->frame <= frame) return;
    if (const auto at = geom::first_non_finite(frame_positions)) non_finite = NonFinitePosition{frame, *at};
}

std::optional<NonFinitePosition> DenseChunk::first_non_finite() const noexcept {
    if (watched) return non_finite;
    const auto* all = reinterpret_cast<const Vec3f*>(positions.data());
    const auto at = geom::first_non_finite({all, positions.size() / 3});
    if (!at || n_atoms == 0) return std::nullopt;
    // The scan counts atoms through the whole chunk: with 4 atoms per frame, index 10 is frame 2,
    // atom 2.
    return NonFinitePosition{*at / n_atoms, *at % n_atoms};
}

void DenseChunk::push_record(const Timestep& frame) {
    watched = false;
    const std::size_t frames_before = steps.size();
    steps.push_back(frame.step);
    times.push_back(frame.time ? *frame.time : kMissing);
    if (frame.cell) {
        // The first cell seen backfills the earlier frames: after 5 frames without one, 30 NaN
        // values precede its six. From then on each frame adds six, so frame f starts at 6 * f.
        if (!cells) cells.emplace(6 * frames_before, kMissing);
        cells->insert(cells->end(), frame.cell->begin(), frame.cell->end());
    } else if (cells) {
        cells->insert(cells->end(), 6, kMissing);
    }
}

ShortChunk read_dense_chunk_until_error(SelectedReader& reader, Timestep& scratch, std::uint64_t max_frames) {
    ShortChunk out;
    DenseChunk& chunk = out.chunk;
    chunk.n_atoms = reader.n_atoms();
    std::uint64_t hint = 0;
    if (const auto n = reader.source().n_frames()) {
        hint = std::min(max_frames, range_frames(reader.start(), reader.stop(), reader.stride(), *n));
    } else {
        // With no known frame count and no real limit nothing is reserved, and the arrays grow as
        // frames arrive.
        hint = max_frames == std::numeric_limits<std::uint64_t>::max() ? 0 : max_frames;
    }
    std::uint64_t floats = 0;
    if (__builtin_mul_overflow(chunk.n_atoms, hint, &floats) || __builtin_mul_overflow(floats, 3, &floats)) {
        out.error = TrajectoryError::storage_limit(kSaturated, 0);
        return out;
    }
    try {
        chunk.positions.reserve(static_cast<std::size_t>(floats));
        chunk.steps.reserve(static_cast<std::size_t>(hint));
        chunk.times.reserve(static_cast<std::size_t>(hint));
    } catch (...) {
        // Four bytes per float, and 16 per frame for its 8-byte step and 8-byte time.
        out.error = TrajectoryError::storage_limit(sat_add(sat_mul(floats, 4), sat_mul(hint, 16)), 0);
        return out;
    }
    while (chunk.n_frames() < max_frames) {
        auto got = reader.read_selected(scratch, 0, false);
        if (!got) {
            out.error = std::move(got.error());
            break;
        }
        // The end of the range or source is no error here: the chunk is just shorter than
        // max_frames.
        if (!*got) break;
        if (auto pushed = chunk.push(scratch); !pushed) {
            out.error = std::move(pushed.error());
            break;
        }
    }
    return out;
}

// Discards the frames read before an error, though the reader has already moved past them.
std::expected<DenseChunk, TrajectoryError> read_dense_chunk(SelectedReader& reader, Timestep& scratch,
                                                            std::uint64_t max_frames) {
    ShortChunk read = read_dense_chunk_until_error(reader, scratch, max_frames);
    if (read.error) return std::unexpected(std::move(*read.error));
    return std::move(read.chunk);
}

}  // namespace korvalin::traj
